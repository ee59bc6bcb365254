#include "launcher/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

struct Case {
    std::string text;
    std::string shown;
};

TEST(TerminalTextTest, ControlsAndBadBytesAreShownAsHexAndTextStays) {
    const Case cases[] = {
        {"--scale", "--scale"},
        {"あいう ｱ 亜", "あいう ｱ 亜"},  // Japanese, half-width katakana included
        {"\x1B[2J", "\\x1B[2J"},
        {"a\nb\tc\rd\x7F", "a\\x0Ab\\x09c\\x0Dd\\x7F"},
        {std::string("\0z", 2), "\\x00z"},
        {"\xC2\x9B"
         "31m",
         "\\xC2\\x9B31m"},                         // the C1 CSI, well-formed but obeyed
        {"\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},  // no-break space and (c) are printable
        {"\xFF\xFE", "\\xFF\\xFE"},
        {"\xE3\x81", "\\xE3\\x81"},           // a character cut short
        {"\xE0\x80\x80", "\\xE0\\x80\\x80"},  // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"ok\xE3\x81z", "ok\\xE3\\x81z"},
        // text that turns the direction around, or breaks the line, of what a terminal shows
        {"5\u202E", "5\\xE2\\x80\\xAE"},
        {"\u200F\u061C\u2066\u2069", "\\xE2\\x80\\x8F\\xD8\\x9C\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},
        {"a\u2028b\u2029", "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9"},
        {"\u202F\u200D", "\u202F\u200D"},  // a narrow no-break space and a joiner stay
    };
    for (const Case& c : cases) EXPECT_EQ(terminalText(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace launcher
