#include "response_text.h"

#include <gtest/gtest.h>

#include <clocale>

using wknet::ResponseText;

TEST(ResponseText, DecodesByContentType) {
    const struct {
        const char* contentType;
        std::string body;
        std::string text;
    } cases[] = {
        // No charset, or one nobody knows: each byte is its own character.
        {"", "Gr\xC3\xBC\xC3\x9F", "Gr\u00C3\u00BC\u00C3\u009F"},
        {"text/plain", "\xE4", "\u00E4"},
        {"text/html", "\xC3\xA4", "\u00C3\u00A4"},
        {"text/plain; charset=x-unknown", "\xE4", "\u00E4"},
        {"text/plain; charset=utf-8//IGNORE", "\xE4", "\u00E4"},
        // A named charset.
        {"text/plain; charset=utf-8", "1", "1"},
        {"text/plain;charset=UTF-8", "Gr\xC3\xBC\xC3\x9F", "Gr\u00FC\u00DF"},
        {"text/plain; charset=\"utf-8\"", "\xC3\xA4", "\u00E4"},
        {"application/json; foo=bar; Charset=utf-8", "\xC3\xA4", "\u00E4"},
        {"text/plain; charset=utf-8",
         "a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"text/plain; charset=windows-1252", "\x80", "\u20AC"},
        {"text/plain; charset=utf-16", std::string("\xFE\xFF\x00\x41", 4), "A"},
        {"text/plain; charset=utf-16", std::string("\xFF\xFE\x41\x00", 4), "A"},
        {"text/plain; charset=utf-16", std::string("\x00\x41", 2), "A"},
        {"text/plain; charset=utf-16le", std::string("\x41\x00", 2), "A"},
        // JSON types without a charset: UTF-8, as JSON between systems always is.
        {"application/json", "Ung\xC3\xBCltig \xE2\x80\x93", "Ung\u00FCltig \u2013"},
        {"Application/JSON", "\xC3\xA4", "\u00E4"},
        {"application/problem+json", "\xC3\xA4", "\u00E4"},
        {"application/json; charset=iso-8859-1", "\xC3\xA4", "\u00C3\u00A4"},
        {"text/json", "\xC3\xA4", "\u00C3\u00A4"},
        // Application XML types: byte-order mark, then declaration, then UTF-8.
        {"application/xml", "<a>\xC3\xBC</a>", "<a>\u00FC</a>"},
        {"application/xml; charset=iso-8859-1", "<a>\xC3\xBC</a>", "<a>\u00FC</a>"},
        {"application/atom+xml", "\xEF\xBB\xBF<a/>", "<a/>"},
        {"image/svg+xml", std::string("\xFF\xFE<\0/\0>\0", 8), "</>"},
        {"application/xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xFC</a>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\u00FC</a>"},
        {"application/xml", "<?xml version='1.0' encoding='x-unknown'?>\xC3\xBC",
         "<?xml version='1.0' encoding='x-unknown'?>\u00FC"},
        {"application/xml", std::string("<\0?\0x\0", 6), "<?x"},
        // Text XML types without a charset: US-ASCII.
        {"text/xml", "<a>\xC3\xBC</a>", "<a>\uFFFD\uFFFD</a>"},
        {"text/xml; charset=utf-8", "<a>\xC3\xBC</a>", "<a>\u00FC</a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType);
        EXPECT_EQ(ResponseText::Decode(c.body, c.contentType), c.text);
    }
}

// Media types and charset names are ASCII whatever the user's locale says: under a Turkish one
// the C library lowers 'I' to something other than 'i'.
TEST(ResponseText, IgnoresTheUsersLocale) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
#ifdef _WIN32
    constexpr const char* kTurkish = "Turkish_Turkey.1254";
#else
    constexpr const char* kTurkish = "tr_TR.UTF-8";
#endif
    ASSERT_NE(std::setlocale(LC_ALL, kTurkish), nullptr)
        << "the " << kTurkish << " locale is missing (the set-up script generates it)";
    const struct {
        const char* contentType;
        std::string body;
        std::string text;
    } cases[] = {
        {"APPLICATION/XML", "<a>\xC3\xBC</a>", "<a>\u00FC</a>"},
        {"text/plain; CHARSET=UTF-8", "\xC3\xBC", "\u00FC"},
        {"text/plain; charset=ISO-8859-1", "\xFC", "\u00FC"},
        {"TEXT/XML", "<a>\xC3\xBC</a>", "<a>\uFFFD\uFFFD</a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType);
        EXPECT_EQ(ResponseText::Decode(c.body, c.contentType), c.text);
    }
    std::setlocale(LC_ALL, before.c_str());
}
