// What the redactor hides: secret parameters by their names, user information, path identifiers,
// in one pass however many times they stand.

#include "redact.h"

#include <gtest/gtest.h>

#include <string>

// A one-letter secret is hidden where it stands in its URL, and nowhere else.
// A parameter is a secret by what its decoded name contains, whatever the case, and whether
// '&' or ';' separates it; what names no secret stays.
TEST(WebhookSendRedaction, SecretNamesByPattern) {
    const struct {
        std::string parameter;
        bool hidden;
    } cases[] = {
        {"client_secret", true}, {"api-key", true},    {"X-Amz-Signature", true},
        {"access-token", true},  {"auth_token", true}, {"private_token", true},
        {"pwd", true},           {"PassPhrase", true}, {"credential_id", true},
        {"%73ig", true},         {"api%2Dkey", true},  {"id_jwt", true},
        {"x-hmac", true},        {"SessionId", true},  {"sp", false},
        {"api-version", false},  {"format", false},    {"sv", false},
    };
    for (const auto& c : cases) {
        for (const char separator : {'&', ';'}) {
            const std::string value = "v4lue" + std::to_string(c.hidden);
            const std::string query =
                "?a=1" + std::string(1, separator) + c.parameter + "=" + value;
            // A fragment's parameters are read alike.
            const wkgate::Redactor fragment("https://h.example/x#" + c.parameter + "=" + value);
            EXPECT_EQ(fragment.Apply("at " + value + ".").find(value) == std::string::npos,
                      c.hidden);
            const wkgate::Redactor redact("https://h.example/x" + query);
            const std::string shown = redact.Apply("POST /x" + query + " HTTP/1.0");
            EXPECT_EQ(shown.find(value) == std::string::npos, c.hidden) << shown;
        }
    }
}

// Redaction takes one pass over the text: an answer echoing the secret a million times is
// redacted whole, each echo replaced.
TEST(WebhookSendRedaction, ManyEchoes) {
    const wkgate::Redactor redact("https://h.example/x?sig=0123456789abcdef");
    std::string echoes;
    for (int i = 0; i < 1000000; ++i)
        echoes += "0123456789abcdef ";
    const std::string shown = redact.Apply(echoes);
    EXPECT_EQ(shown.find("0123"), std::string::npos);
    EXPECT_EQ(shown.size(), echoes.size() - 1000000 * (16 - 3));
}

// What is hidden and what is not, from the text of an argument alone: no URL parser is needed
// (one that refuses the text still has its secrets found), a short secret is hidden wherever it
// stands whole, and nothing but secrets is touched.
TEST(WebhookSendRedaction, WhatIsHidden) {
    const struct {
        std::string source;
        bool webhook;
        std::string text;
        std::string shown;
    } cases[] = {
        // A value too short to protect by hiding it is hidden as its parameter alone, and no
        // text is refused for holding it: a "1" stands in every version number.
        {"https://h.example/x?sig=k3y", true, "invalid signature k3y.", "invalid signature k3y."},
        {"https://h.example/x?sig=k3y", true, "POST /x?sig=k3y HTTP/1.1",
         "POST /x?sig=*** HTTP/1.1"},
        {"https://h.example/x?sig=1", true, "Host: 127.0.0.1, \"version\": \"1.4\"",
         "Host: 127.0.0.1, \"version\": \"1.4\""},
        {"https://h.example/x?sig=1", true, "https://h.example/x?sig=1&api-version=1",
         "https://h.example/x?sig=***&api-version=1"},
        {"https://h.example/x?sig=k3yz", true, "k3yzboard, xk3yz", "k3yzboard, xk3yz"},
        // Found by fuzz_checks: a stand-in that keeps its name never shows a secret in it.
        {"https://h.example/?xSECRETVALUE1sig=ab&token=SECRETVALUE1", false, "?xSECRETVALUE1sig=ab",
         "?***"},
        {"https:host.example/p?sig=SECRETVALUE1234", false,
         "Value https:host.example/p?sig=SECRETVALUE1234 not in range",
         "Value https:host.example/p?sig=*** not in range"},
        {"HTTPS:\\\\host.example\\p?sig=S3CRETVAL", false, "\"S3CRETVAL\"", "\"***\""},
        {"http://us3r:pa55w0rd@proxy.example:3128", false,
         "Proxy-Authorization: Basic dXMzcjpwYTU1dzByZA==, us3r, pa55w0rd",
         "Proxy-Authorization: Basic ***, ***, ***"},
        // Percent-encoded, decoded and JSON-escaped forms.
        {"https://h.example/x?token=a%2Fb%2Fc%2Fd%2Fe", false, "a/b/c/d/e and a\\/b\\/c\\/d\\/e",
         "*** and ***"},
        {"https://h.example/x?token=%C3%A9t%C3%A9s3cret", false, R"(\u00e9t\u00e9s3cret)", "***"},
        {"https://h.example/x?token=%C3%A9t%C3%A9s3cret", false, "\xC3\xA9t\xC3\xA9s3cret", "***"},
        // Nothing else: file names, link texts, long folder names, other schemes.
        {"/tmp/averyveryverylongfolder/card.json", false,
         "\"/tmp/averyveryverylongfolder/card.json\"",
         "\"/tmp/averyveryverylongfolder/card.json\""},
        {"Open=ftp://ci.example.com/1", false, "--link \"Open=ftp://ci.example.com/1\"",
         "--link \"Open=ftp://ci.example.com/1\""},
        {"Owner=alice@example.com", false, "Owner=alice@example.com", "Owner=alice@example.com"},
        // A webhook URL's long path identifiers, its start kept.
        {"https://h.example/webhookb2/0123456789abcdef0123@tenant/IncomingWebhook/x", true,
         "POST /webhookb2/0123456789abcdef0123@tenant/IncomingWebhook/x",
         "POST /webhookb2/0123.../IncomingWebhook/x"},
        // Overlapping secrets leave no byte of either.
        {"https://h.example/x?sig=abcdefgh12&token=gh12ijklmnop", false, "abcdefgh12ijklmnop.",
         "***."},
        // Read as a parser that allows spaces reads it: the name "x sig", the value up to '&'.
        {"https://h.example/?x sig=ABCDEFGHIJ", false, "[ABCDEFGHIJ]", "[***]"},
        {"https://h.example/?sig=ABCD EFGH&a=1", false, "'ABCD EFGH' ABCD", "'***' ***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        wkgate::Redactor redact;
        redact.AddSource(c.source, c.webhook);
        EXPECT_EQ(redact.Apply(c.text), c.shown);
        // What is hidden is held, but for a parameter too short to protect.
        EXPECT_EQ(redact.Holds(c.text), c.text != c.shown &&
                                            c.source.find("sig=k3y") == std::string::npos &&
                                            c.source.find("sig=1") == std::string::npos);
    }
}
