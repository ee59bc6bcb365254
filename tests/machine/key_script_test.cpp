/*
 * Checks the text form of keyboard input in both directions. parseKeyScript turns a script into
 * keys and counted waits, with an optional starting clock, or reports the position of the first
 * error. KeyRecorder writes such a script from live keys and empty reads, and its tests feed the
 * text back to the parser and compare the items. One test goes on to hand a parsed form to
 * Keyboard, which plays it back read by read.
 */
#include "machine/key_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/keyboard.h"
#include "machine/sjis.h"

namespace machine {
namespace {

// Items in a readable form: a key as its bytes, a wait as "~N".
std::vector<std::string> describe(const std::vector<ScriptItem>& items) {
    // The key "~" comes out as a bare "~", so it cannot be mistaken for a wait, which has digits
    // after it.
    std::vector<std::string> out;
    for (const ScriptItem& item : items) {
        out.push_back(item.isWait() ? "~" + std::to_string(item.waits()) : item.key());
    }
    return out;
}

struct ParseCase {
    const char* script;
    std::vector<std::string> items;
};
// GoogleTest finds this overload by argument type and uses it to show the parameter. PrintToString
// escapes control characters, which keeps scripts with line breaks or odd bytes legible in the
// test output.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << testing::PrintToString(std::string(c.script));
}

class KeyScriptParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(KeyScriptParseTest, GivesItsItems) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(describe(parseKeyScript(c.script).items), c.items) << c.script;
}

// Blanks and line breaks between keys only separate them, so a space that is meant as a key needs
// {space}. A bare {wait} counts as one read and {wait 0} yields no item. Scripts are UTF-8, but
// keys come out as Shift-JIS bytes, and the largest wait is the largest signed 64-bit number.
INSTANTIATE_TEST_SUITE_P(
    Items, KeyScriptParseTest,
    testing::Values(
        ParseCase{"", {}}, ParseCase{" \t\r\n", {}}, ParseCase{"1q Q", {"1", "q", "Q"}},
        ParseCase{"5\n{wait 300}\n5", {"5", "~300", "5"}}, ParseCase{"{wait}{wait 0}", {"~1"}},
        // the longest wait: 2^31 reads, more than any run makes
        ParseCase{"{wait 2147483648}", {"~2147483648"}},
        ParseCase{"{wait 4294967296}", {"~4294967296"}},
        ParseCase{"{wait 9223372036854775807}", {"~9223372036854775807"}},
        ParseCase{"{wait  007 }", {"~7"}},
        ParseCase{"{space}{enter}{bs}{del}{left}{right}{home}{ins}{tab}{lf}",
                  {" ", "\r", "\b", "\x7F", "\x1D", "\x1C", "\x0B", "\x12", "\t", "\n"}},
        ParseCase{"{ctrl-A}{ctrl-c}{ctrl-Z}{ctrl-z}", {"\x01", "\x03", "\x1A", "\x1A"}},
        ParseCase{"{kp0}{kp7}{kp9}", {"0", "7", "9"}}, ParseCase{"{lbrace}}", {"{", "}"}},
        // U+3000 is a key, not a separator; katakana both full and half width
        ParseCase{"あ\u3000ｱ", {"\x82\xA0", "\x81\x40", "\xB1"}},
        ParseCase{"\xEF\xBB\xBF"
                  "1",
                  {"1"}},  // a byte order mark is no key
        // nor a tag character, which the code page writes as no bytes
        ParseCase{"1\xF3\xA0\x80\x80"
                  "2",
                  {"1", "2"}},
        ParseCase{"～－", {"\x81\x60", "\x81\x7C"}}));  // code page 932's own mappings

// Blanks may come before the clock. It is returned apart from the items, so only the key "1" is
// listed, and a script without a clock leaves the optional empty.
TEST(KeyScriptTest, LeadingClockIsTheSeedTime) {
    KeyScript s = parseKeyScript("\n  {clock 23:59:59.99} 1");
    ASSERT_TRUE(s.clock.has_value());
    EXPECT_EQ(*s.clock, "23:59:59.99");
    EXPECT_EQ(describe(s.items), std::vector<std::string>{"1"});
    EXPECT_FALSE(parseKeyScript("1").clock.has_value());
}

struct ErrorCase {
    const char* script;
    // Counted from 1 in characters. For a bad item in braces it is the place of the opening brace:
    // in "ab{foo}" that is 3.
    std::size_t position;
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << testing::PrintToString(std::string(c.script));
}

class KeyScriptErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(KeyScriptErrorTest, NamesThePosition) {
    const ErrorCase& c = GetParam();
    try {
        parseKeyScript(c.script);
        ADD_FAILURE() << "accepted: " << c.script;
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.position, c.position) << c.script << ": " << e.what();
    }
}

// Undecodable bytes are reported where they stand, even inside braces: in "1{w" followed by bad
// bytes the answer is 4, not the brace at 2. In "あ{wait}" plus a bad byte, the first character is
// 1 and the braces take 2 to 7, which leaves 8. A clock is accepted only before any key or wait.
INSTANTIATE_TEST_SUITE_P(
    Errors, KeyScriptErrorTest,
    testing::Values(ErrorCase{"{", 1}, ErrorCase{"12{wait 3", 3}, ErrorCase{"1{wait\n3}", 2},
                    ErrorCase{"{a{wait}", 1}, ErrorCase{"ab{foo}", 3}, ErrorCase{"{}", 1},
                    ErrorCase{"{Enter}", 1}, ErrorCase{"{ctrl-1}", 1}, ErrorCase{"{ctrl-AB}", 1},
                    ErrorCase{"{kp10}", 1}, ErrorCase{"{space 2}", 1}, ErrorCase{"{wait -1}", 1},
                    ErrorCase{"{wait 1.5}", 1}, ErrorCase{"{wait 99999999999999999999}", 1},
                    ErrorCase{"1{wait 9223372036854775808}", 2},
                    ErrorCase{"1 {clock 12:00:00.00}", 3}, ErrorCase{"{clock 24:00:00.00}", 1},
                    ErrorCase{"{clock}", 1}, ErrorCase{"{wait}{clock 12:00:00.00}", 7},
                    // positions count characters, not bytes
                    ErrorCase{"ああ{x}", 3}, ErrorCase{"あ{wait}\xFF", 8}, ErrorCase{"1\xC3(", 2},
                    ErrorCase{"\xE0\x80\x80", 1},  // overlong
                    ErrorCase{"\xED\xA0\x80", 1},  // a surrogate
                    ErrorCase{"ab\xF4\x90\x80\x80", 3}, ErrorCase{"\xE3\x81", 1},
                    ErrorCase{"1{w\xC0\x80}", 4}, ErrorCase{"{wait}\xC1\x81", 7},
                    ErrorCase{"12\u00E9", 3},  // no Shift-JIS code
                    ErrorCase{"\xF0\x9F\x98\x80", 1}));

// An empty optional means that parseClock must refuse the text.
struct ClockCase {
    const char* text;
    std::optional<float> seconds;
};
void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.text;
}

class ClockTest : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockTest, ReadsOrRefuses) {
    EXPECT_EQ(parseClock(GetParam().text), GetParam().seconds) << GetParam().text;
}

// Expected values are hundredths of a second divided by 100: 12:34:56.78 is 45296.78 seconds, or
// 4529678 hundredths. Whole numbers of this size are exact in a float, so only the division
// rounds, and the comparison can ask for equality. The format is fixed too: two digits in each
// field and both decimals present.
INSTANTIATE_TEST_SUITE_P(Clocks, ClockTest,
                         testing::Values(ClockCase{"00:00:00.00", 0.0f},
                                         ClockCase{"00:00:01.50", 1.5f},
                                         ClockCase{"12:34:56.78", 4529678.0f / 100.0f},
                                         ClockCase{"23:59:59.99", 8639999.0f / 100.0f},
                                         ClockCase{"24:00:00.00", {}}, ClockCase{"12:60:00.00", {}},
                                         ClockCase{"12:00:60.00", {}}, ClockCase{"1:00:00.00", {}},
                                         ClockCase{"12:00:00", {}}, ClockCase{"12:00:00.000", {}},
                                         ClockCase{"12-00-00.00", {}}, ClockCase{"12:00:00.0a", {}},
                                         ClockCase{"", {}}));

TEST(KeyRecorderTest, WritesTheClockAndEachRunOfEmptyReadsOnce) {
    KeyRecorder recorder("07:08:09.10");
    recorder.emptyRead();
    recorder.emptyRead();
    recorder.key("1");
    recorder.key("{");
    recorder.key(" ");
    recorder.emptyRead();
    recorder.key("\r");
    recorder.emptyRead();
    const std::string text = recorder.text();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the text begins with the clock.
    EXPECT_EQ(text.rfind("{clock 07:08:09.10}", 0), 0u) << text;
    KeyScript back = parseKeyScript(text);
    EXPECT_EQ(back.clock, "07:08:09.10");
    EXPECT_EQ(describe(back.items),
              (std::vector<std::string>{"~2", "1", "{", " ", "~1", "\r", "~1"}));
    // Looks at the spelling itself, which a round trip alone would not show: a brace and a space
    // must be written by name, because the parser gives both a meaning of their own.
    EXPECT_NE(text.find("{lbrace}{space}{wait 1} {enter}"), std::string::npos) << text;
}

TEST(KeyRecorderTest, EveryKindOfKeyReplaysAsTheSameBytes) {
    std::vector<std::string> keys;
    // Leaves out 0x1B, 0x1E and 0x1F, which do not come back as the same bytes and have their own
    // test below.
    for (int b = 0x01; b <= 0x1A; ++b) keys.emplace_back(1, static_cast<char>(b));
    for (int b = 0x20; b <= 0x7F; ++b) keys.emplace_back(1, static_cast<char>(b));
    for (int b = 0xA1; b <= 0xDF; ++b)
        keys.emplace_back(1, static_cast<char>(b));  // half-width kana
    keys.push_back("\x1C");
    keys.push_back("\x1D");
    // Two-byte keys. 表 and ソ end in the byte that is also the ASCII backslash, and the full-width
    // space must come back as a key, not vanish as a separator.
    for (const char* s : {"あ", "ン", "　", "，", "＂", "表", "ソ", "漢", "～", "①"})
        keys.push_back(sj(s));

    KeyRecorder recorder("12:34:56.78");
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Varies the run before each key: none at index 0, one at index 1, 250 at index 3 and none
        // again at index 5. A run of zero leaves no item in the script, so none is expected for
        // it.
        const long waits = static_cast<long>(i % 7 == 3 ? 250 : i % 5);
        for (long w = 0; w < waits; ++w) recorder.emptyRead();
        if (waits > 0) expected.push_back("~" + std::to_string(waits));
        recorder.key(keys[i]);
        expected.push_back(keys[i]);
    }
    KeyScript back = parseKeyScript(recorder.text());
    EXPECT_EQ(back.clock, "12:34:56.78");
    EXPECT_EQ(describe(back.items), expected);
}

TEST(KeyRecorderTest, KeysWithoutASpellingReplayAsAKeyOfTheSameEffect) {
    // Escape and the up and down arrows: "any key" at a prompt, refused by the line editor
    KeyRecorder recorder("00:00:00.00");
    // All three come back as 0x01, the byte that {ctrl-A} stands for, so the number of keys is
    // kept even though their codes are not.
    for (const char* key : {"\x1B", "\x1E", "\x1F"}) recorder.key(std::string(key, 1));
    EXPECT_EQ(describe(parseKeyScript(recorder.text()).items),
              (std::vector<std::string>{"\x01", "\x01", "\x01"}));
}

// Counts past 32 bits, given as counts: reading them one at a time would take minutes.
TEST(KeyRecorderTest, RunsOfEmptyReadsPast32BitsAreReadBack) {
    constexpr std::int64_t kRun = std::int64_t{1} << 32;
    KeyRecorder recorder("00:00:00.00");
    // Two halves with no key between them must merge into one wait of 4294967296. Cut to 32 bits
    // that would be 0, and the later run of one more would be 1.
    recorder.emptyRead(kRun / 2);
    recorder.emptyRead(kRun / 2);
    recorder.key("q");
    recorder.emptyRead(kRun + 1);
    const KeyScript back = parseKeyScript(recorder.text());
    EXPECT_EQ(describe(back.items), (std::vector<std::string>{"~4294967296", "q", "~4294967297"}));

    // the keyboard counts such a run down whole: not cut to its low 32 bits (a single read)
    Keyboard keyboard;
    keyboard.useScript(KeyScript{std::nullopt, {ScriptItem{"", kRun + 1}, ScriptItem{"q", 0}}});
    // Each take uses up one read of the wait. If the count were cut to 1, the second call would
    // already return "q". With true, take passes over the billions of reads still left and returns
    // the key at once.
    EXPECT_EQ(keyboard.take(), "");
    EXPECT_EQ(keyboard.take(), "");
    EXPECT_EQ(keyboard.take(true), "q");
}

TEST(KeyRecorderTest, KeepsLinesShort) {
    KeyRecorder recorder("00:00:00.00");
    for (int i = 0; i < 1000; ++i) recorder.key("5");
    const std::string text = recorder.text();
    std::size_t longest = 0;
    std::size_t start = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        longest = std::max(longest, nl - start);
        start = nl + 1;
    }
    EXPECT_LE(longest, 100u);
    // The line breaks the recorder adds are mere separators to the parser, so the thousand keys
    // come back as a thousand items.
    EXPECT_EQ(parseKeyScript(text).items.size(), 1000u);
}

}  // namespace
}  // namespace machine
