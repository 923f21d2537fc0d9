#include "text_codec.h"

#include <gtest/gtest.h>

using wknet::TextCodec;

TEST(TextCodec, Utf16ToUtf8EncodesEveryPlaneAndReplacesLoneSurrogates) {
    const struct {
        std::u16string text;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"Meine Nachricht", "Meine Nachricht"},
        {u"\u00E4\u00F6\u00FC\u00DF", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string(1, char16_t{0}), std::string(1, '\0')},
        {std::u16string{u'a', char16_t{0xD83D}, u'b'}, "a\xEF\xBF\xBD"
                                                       "b"},
        {std::u16string{u'a', char16_t{0xDE00}}, "a\xEF\xBF\xBD"},
        {std::u16string{char16_t{0xDE00}, char16_t{0xD83D}}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::u16string{char16_t{0xD83D}, char16_t{0xD83D}, char16_t{0xDE00}},
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(TextCodec::Utf16ToUtf8(c.text), c.utf8);
    }
}

TEST(TextCodec, DecodeReplacesInvalidAndTruncatedSequences) {
    const struct {
        std::string bytes;
        const char* charset;
        std::string text;
    } cases[] = {
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "UTF-8",
         "Gr\u00FC\u00DF"
         "e"},
        {"a\xFF"
         "b",
         "utf-8",
         "a\uFFFD"
         "b"},
        {"a\xC3", "UTF-8", "a\uFFFD"},
        {"\xED\xA0\x80", "UTF-8", "\uFFFD\uFFFD\uFFFD"},
        {std::string("\x00\x41\xD8\x00\x00\x42", 6), "UTF-16BE",
         "A\uFFFD"
         "B"},
        {std::string("\x41\x00\x42", 3), "UTF-16LE", "A\uFFFD"},
        {"\xC0\xAF", "UTF-8", "\uFFFD\uFFFD"}, // overlong
        {"\xF0\x9F\x98\x80", "utf8", "\U0001F600"},
        {"\xF0\x9F\x98", "UTF-8", "\uFFFD"}, // one replacement for a cut sequence
        {"\xE2\x28\xA1", "UTF-8", "\uFFFD(\uFFFD"},
        {"\xF5\x80", "UTF-8", "\uFFFD\uFFFD"},
        {std::string("\xFF\xFE\x00\x00\x41\x00\x00\x00", 8), "UTF-32", "A"},
        {std::string("\x00\x00\x00\x41\x00\x11\x00\x00\x00", 9), "UTF-32BE", "A\uFFFD\uFFFD"},
        {std::string("\xDC\x00\x00\x41", 4), "UTF-16BE", "\uFFFDA"},
        {"\xA4", "ISO-8859-15", "\u20AC"},
        {"a\x80", "US-ASCII", "a\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        std::string text;
        ASSERT_TRUE(TextCodec::TryDecode(c.bytes, c.charset, text));
        EXPECT_EQ(text, c.text);
    }
}

TEST(TextCodec, DecodeRefusesUnknownAndInstructionLikeCharsetNames) {
    for (const char* charset :
         {"x-no-such-charset", "", "UTF-8//IGNORE", "UTF-8//TRANSLIT", "UTF 8"}) {
        SCOPED_TRACE(charset);
        std::string text = "unchanged";
        EXPECT_FALSE(TextCodec::TryDecode("abc", charset, text));
        EXPECT_EQ(text, "unchanged");
    }
}
