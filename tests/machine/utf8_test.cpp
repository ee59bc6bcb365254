/*
 * Checks decoding, length and appending of single UTF-8 characters: first by boundary cases, then
 * at offsets inside a text, then by sending every scalar value through appendUtf8 and back through
 * decodeUtf8. A decoded length of 0 is the sign of bytes that aren't well-formed.
 */
#include "machine/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace machine {
namespace {

struct DecodeCase {
    const char* what;
    std::string text;
    char32_t codePoint;  // of a well-formed first character
    std::size_t length;  // 0: not well-formed
};

TEST(Utf8Test, DecodesTheFirstCharacter) {
    // The cases stand on both sides of the limits: E0 A0 80 is U+0800, the first to need three
    // bytes, while E0 9F BF would spell U+07FF, which fits in two, and is refused.
    const std::vector<DecodeCase> cases = {
        {"NUL", std::string(1, '\0'), 0, 1},
        {"ASCII, the rest left alone", "A\xFF", 'A', 1},
        {"the last one-byte", "\x7F", 0x7F, 1},
        {"the first two-byte", "\xC2\x80", 0x80, 2},
        {"the last two-byte", "\xDF\xBF", 0x7FF, 2},
        {"the first three-byte", "\xE0\xA0\x80", 0x800, 3},
        {"just before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
        {"just after the surrogates", "\xEE\x80\x80", 0xE000, 3},
        {"the last three-byte", "\xEF\xBF\xBF", 0xFFFF, 3},
        {"the first four-byte", "\xF0\x90\x80\x80", 0x10000, 4},
        {"the last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"a continuation byte", "\x80", 0, 0},
        {"an overlong NUL", std::string("\xC0\x80", 2), 0, 0},
        {"an overlong two-byte", "\xC1\xBF", 0, 0},
        {"an overlong three-byte", "\xE0\x9F\xBF", 0, 0},
        {"an overlong four-byte", "\xF0\x8F\xBF\xBF", 0, 0},
        {"the first surrogate", "\xED\xA0\x80", 0, 0},
        {"the last surrogate", "\xED\xBF\xBF", 0, 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"a lead byte past F4", "\xF5\x80\x80\x80", 0, 0},
        {"0xFF", "\xFF", 0, 0},
        {"cut short by the end", "\xE3\x81", 0, 0},
        {"cut short by ASCII",
         "\xE3\x81"
         "A",
         0, 0},
        {"cut short by a lead byte", "\xC3\xC3\xA9", 0, 0},
    };
    for (const DecodeCase& c : cases) {
        const Utf8Char got = decodeUtf8(c.text, 0);
        EXPECT_EQ(got.length, c.length) << c.what;
        EXPECT_EQ(utf8Length(c.text, 0), c.length) << c.what;
        // With length 0 the code point isn't checked, so callers have to look at the length first.
        if (c.length > 0) {
            EXPECT_EQ(got.codePoint, c.codePoint) << c.what;
        }
    }
}

TEST(Utf8Test, DecodesWhereItIsAsked) {
    // The characters start at bytes 0, 1, 3 and 6; byte 7 is the emoji's second and can start
    // nothing.
    const std::string text = "a\u00E9\u3042\U0001F600";
    EXPECT_EQ(decodeUtf8(text, 1).codePoint, 0xE9u);
    EXPECT_EQ(decodeUtf8(text, 3).codePoint, 0x3042u);
    EXPECT_EQ(decodeUtf8(text, 6).codePoint, 0x1F600u);
    EXPECT_EQ(decodeUtf8(text, 7).length, 0u);  // inside a character
}

TEST(Utf8Test, EveryScalarValueMakesTheRoundTrip) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string text;
        appendUtf8(text, c);
        const Utf8Char back = decodeUtf8(text, 0);
        ASSERT_EQ(back.codePoint, c) << std::hex << static_cast<unsigned>(c);
        // Equal lengths show that appendUtf8 wrote one character and nothing after it.
        ASSERT_EQ(back.length, text.size()) << std::hex << static_cast<unsigned>(c);
    }
}

}  // namespace
}  // namespace machine
