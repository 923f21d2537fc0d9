#include "http_errors.h"
#include "url_target.h"

#include <gtest/gtest.h>

using wknet::HttpError;
using wknet::UrlTarget;

TEST(UrlTarget, KeepsPathAndQueryAndDerivesHost) {
    const struct {
        std::string url;
        bool https;
        const char* host;
        const char* path;
    } cases[] = {
        {"https://hooks.example.com/webhook/abc", true, "hooks.example.com", "/webhook/abc"},
        {"https://hooks.example.com:443/x", true, "hooks.example.com", "/x"},
        {"https://hooks.example.com:8443/x", true, "hooks.example.com:8443", "/x"},
        {"http://hooks.example.com:80/x", false, "hooks.example.com", "/x"},
        {"http://hooks.example.com:443/x", false, "hooks.example.com:443", "/x"},
        {"HTTPS://hooks.example.com", true, "hooks.example.com", "/"},
        {"https://hooks.example.com?a=1", true, "hooks.example.com", "/?a=1"},
        {"https://[::1]:8443/x", true, "[::1]:8443", "/x"},
        {"https://[::1]/x", true, "[::1]", "/x"},
        {"https://h.example/a/../b/./c?x=%2F&y=1#frag", true, "h.example", "/a/../b/./c?x=%2F&y=1"},
        {"https://h.example/p\u00E4th?q=\u00FC", true, "h.example", "/p%C3%A4th?q=%C3%BC"},
        {"https://h.example?q=\u00FC://x", true, "h.example", "/?q=%C3%BC://x"},
        {"https://user:secret@h.example/x", true, "h.example", "/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const UrlTarget target = UrlTarget::Parse(c.url);
        EXPECT_EQ(target.Https, c.https);
        EXPECT_EQ(target.HostHeader, c.host);
        const std::string query = target.Part(CURLUPART_QUERY);
        EXPECT_EQ(target.Part(CURLUPART_PATH) + (query.empty() ? "" : "?" + query), c.path);
        const std::string url = target.Part(CURLUPART_URL);
        EXPECT_EQ(url.find("secret"), std::string::npos);
        EXPECT_EQ(url.find('#'), std::string::npos);
    }
}

TEST(UrlTarget, RefusesWhatIsNotAnHttpUrlWithAHost) {
    for (const std::string_view url :
         {"", "   ", "hooks.example.com/webhook", "127.0.0.1:8080/webhook", "file:///etc/passwd",
          "ftp://127.0.0.1/x", "http://", "https:///path", "mailto:someone@example.com",
          " https://h.example/x", "https://h.example/a b", "https://h.example/\r\nX: y",
          "https:/h.example/x", "https:h.example", "https:/.h/\u00E4/a://h.example/",
          "http://u.example%7f/", "http://u.sfi777%7f77b77f", "https://h%20x.example/",
          "https://h.example%0a/"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(url)));
        try {
            (void)UrlTarget::Parse(url);
            ADD_FAILURE() << "accepted";
        } catch (const HttpError& e) {
            EXPECT_TRUE(e.Message().starts_with("Invalid URL: "));
            EXPECT_GT(e.Message().size(), 13u);
        }
    }
}

// What the checks and the redaction look at: every part as written, whatever the scheme, spaces
// and non-ASCII letters included.
TEST(UrlParts, ReadsEveryPartAsWritten) {
    const struct {
        std::string url;
        wknet::UrlParts parts;
    } cases[] = {
        {"HTTPS://u%40x:p%3Aw@Hooks.Example.COM:8443/a/b?x=1&amp;sig=s%2F#f",
         {"https", "u%40x", "p%3Aw", "hooks.example.com", "8443", "/a/b", "x=1&amp;sig=s%2F"}},
        {"ftp://h.example/file", {"ftp", "", "", "h.example", "", "/file", ""}},
        {"https://h.example/a b?q=\xC3\xBC x",
         {"https", "", "", "h.example", "", "/a b", "q=\xC3\xBC x"}},
        {"https://[::1]/", {"https", "", "", "[::1]", "", "/", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const wknet::UrlParts parts = wknet::UrlParts::Read(c.url);
        EXPECT_EQ(parts.Scheme, c.parts.Scheme);
        EXPECT_EQ(parts.User, c.parts.User);
        EXPECT_EQ(parts.Password, c.parts.Password);
        EXPECT_EQ(parts.Host, c.parts.Host);
        EXPECT_EQ(parts.Port, c.parts.Port);
        EXPECT_EQ(parts.Path, c.parts.Path);
        EXPECT_EQ(parts.Query, c.parts.Query);
    }
    const wknet::UrlParts first = wknet::UrlParts::Read(cases[0].url);
    const auto parameters = first.QueryParameters(); // views into `first`
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[1].first, "sig");
    EXPECT_EQ(parameters[1].second, "s%2F");
    for (const std::string_view url : {"not a url", "", "https://", "://x"})
        EXPECT_THROW((void)wknet::UrlParts::Read(url), HttpError) << url;
}
