/*
 * Drives inputLine with prepared keys on a real TextScreen, then checks oneItem, the rule that
 * decides whether a typed line is a single item. The fixture hands out the keys through the LineIo
 * callbacks and notes the cursor each time a key is asked for, so a test can check the returned
 * line, the cells on the screen, the cursor's path and the number of beeps. Running out of keys
 * throws and leftover keys fail the test, so the editor must stop exactly at the last Enter.
 * Screen, beeps and cursor notes last for a whole test, across several calls of input().
 */
#include "machine/line_input.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/sjis.h"
#include "machine/text_screen.h"

namespace machine {
namespace {

// Each key is a one-byte string, because the editor receives keys as text. What a byte must do is
// shown by the cases below.
const std::string kEnter = "\r";
const std::string kBs = "\b";
const std::string kDel = "\x7F";
const std::string kLeft = "\x1D";
const std::string kRight = "\x1C";
const std::string kHome = "\x0B";
const std::string kEnd = "\x0E";
const std::string kWordLeft = "\x02";
const std::string kWordRight = "\x06";
const std::string kEraseToEnd = "\x05";
const std::string kEraseLine = "\x15";
const std::string kIns = "\x12";
const std::string kTab = "\t";
const std::string kFunctionKeys = "\x14";
const std::string kLf = "\n";

// Keys from texts, one key a character (a two-byte Shift-JIS character is one key).
std::vector<std::string> keysOf(std::initializer_list<std::string> texts) {
    std::vector<std::string> keys;
    for (const std::string& t : texts) {
        for (std::size_t i = 0; i < t.size();) {
            const std::size_t len = isLeadByte(static_cast<std::uint8_t>(t[i])) ? 2 : 1;
            keys.push_back(t.substr(i, len));
            i += len;
        }
    }
    return keys;
}

// Both ends are included and columns count from 1. A double-width character fills two cells with
// one byte in each, so the result compares directly with a Shift-JIS string.
std::string cells(const TextScreen& screen, int row, int first, int last) {
    std::string out;
    for (int c = first; c <= last; ++c) out += static_cast<char>(screen.cell(row, c).byte);
    return out;
}

class LineInputTest : public testing::Test {
protected:
    struct Cursor {
        int row, column;
        bool visible;
    };

    // Replaces the waiting keys, runs the editor and checks that it consumed them all. An editor
    // that returned too early would otherwise go unnoticed.
    std::string input(std::vector<std::string> typed, std::string_view prompt = "") {
        keys_.assign(typed.begin(), typed.end());
        std::string line = inputLine(io_, prompt);
        EXPECT_TRUE(keys_.empty()) << keys_.size() << " keys left over";
        return line;
    }

    TextScreen screen_;
    int beeps_ = 0;
    std::vector<Cursor> cursors_;  // where the cursor stood as each key was waited for

private:
    std::deque<std::string> keys_;
    // Declared after screen_ and keys_, which its callbacks use. The cursor is noted before a key
    // is handed over, so in a test's first input() entry n shows the state after n keys. The throw
    // stops an editor that would otherwise keep asking for keys.
    LineIo io_{screen_,
               [this] {
                   cursors_.push_back({screen_.row(), screen_.column(), screen_.cursorVisible()});
                   if (keys_.empty()) throw std::runtime_error("the line editor wants more keys");
                   std::string key = keys_.front();
                   keys_.pop_front();
                   return key;
               },
               [this] { ++beeps_; }};
};

// The name holds blanks and serves only in messages. The line and the shown text are separate
// because a long line does not fit the twelve columns compared.
struct EditCase {
    const char* name;
    std::vector<std::string> keys;
    std::string line;   // what inputLine returns
    std::string shown;  // columns 3-14 of row 1, after the prompt's "? "
    int beeps;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EditCase. Failures then print the name instead of the raw bytes of the struct.
void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class LineEditTest : public LineInputTest, public testing::WithParamInterface<EditCase> {};

TEST_P(LineEditTest, EditsTheLine) {
    const EditCase& c = GetParam();
    EXPECT_EQ(input(c.keys), c.line) << c.name;
    EXPECT_EQ(cells(screen_, 1, 1, 2), "? ") << c.name;
    std::string shown = c.shown;
    // Padding with blanks makes the comparison cover the cells after the text too, so characters
    // left behind by a deletion fail the case.
    shown.resize(12, ' ');
    EXPECT_EQ(cells(screen_, 1, 3, 14), shown) << c.name;
    EXPECT_EQ(beeps_, c.beeps) << c.name;
}

// Each of these is two bytes and two columns, which the column and length sums in the tests below
// count on.
const std::string kA = sj("あ");
const std::string kI = sj("い");

// The key lists are read from left to right. In "backspace in the middle", Left puts the cursor on
// "d" and the backspace removes the "c" before it, giving "abd". In "word left", two jumps from
// the end of "ab cd..ef" stop at "e" and then at "c", which X overwrites, so both a blank and dots
// separate words. A tab after "ab" adds 6 blanks to reach position 8, after eight letters it adds
// 8, and after the "a" of "abc" it pushes "bc" along by 7.
INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditTest,
    testing::Values(
        EditCase{"typing", keysOf({"abc", kEnter}), "abc", "abc", 0},
        EditCase{"empty", keysOf({kEnter}), "", "", 0},
        EditCase{"enter anywhere takes the whole line", keysOf({"abc", kHome, kEnter}), "abc",
                 "abc", 0},
        EditCase{"backspace", keysOf({"abc", kBs, kEnter}), "ab", "ab", 0},
        EditCase{"backspace in the middle", keysOf({"abcd", kLeft, kBs, kEnter}), "abd", "abd", 0},
        EditCase{"backspace at the start", keysOf({"ab", kHome, kBs, kEnter}), "ab", "ab", 0},
        EditCase{"delete", keysOf({"abcdef", kHome, kDel, kEnter}), "bcdef", "bcdef", 0},
        EditCase{"delete at the end", keysOf({"ab", kDel, kEnter}), "ab", "ab", 0},
        EditCase{"overwrite", keysOf({"abc", kHome, "X", kEnter}), "Xbc", "Xbc", 0},
        EditCase{"insert", keysOf({"abc", kHome, kIns, "XY", kEnter}), "XYabc", "XYabc", 0},
        EditCase{"insert twice is overwrite", keysOf({"abc", kHome, kIns, kIns, "X", kEnter}),
                 "Xbc", "Xbc", 0},
        EditCase{"a move ends insert mode", keysOf({"abc", kHome, kIns, "X", kRight, "Y", kEnter}),
                 "XaYc", "XaYc", 0},
        EditCase{"deleting keeps insert mode", keysOf({"abc", kHome, kIns, kDel, "X", kEnter}),
                 "Xbc", "Xbc", 0},
        EditCase{"left and right stop at the ends",
                 keysOf({"ab", kRight, "c", kHome, kLeft, "X", kEnter}), "Xbc", "Xbc", 0},
        EditCase{"end of line", keysOf({"abc", kHome, kEnd, "d", kEnter}), "abcd", "abcd", 0},
        EditCase{"word left", keysOf({"ab cd..ef", kWordLeft, kWordLeft, "X", kEnter}), "ab Xd..ef",
                 "ab Xd..ef", 0},
        EditCase{"word right", keysOf({"ab cd..ef", kHome, kWordRight, kWordRight, "X", kEnter}),
                 "ab cd..Xf", "ab cd..Xf", 0},
        EditCase{"word right to the end", keysOf({"ab", kHome, kWordRight, "c", kEnter}), "abc",
                 "abc", 0},
        EditCase{"erase to the end", keysOf({"abcdef", kLeft, kLeft, kLeft, kEraseToEnd, kEnter}),
                 "abc", "abc", 0},
        EditCase{"erase the line", keysOf({"abcdef", kLeft, kEraseLine, "x", kEnter}), "x", "x", 0},
        EditCase{"erasing ends insert mode",
                 keysOf({"ab", kIns, kEraseLine, "x", kHome, "y", kEnter}), "y", "y", 0},
        EditCase{"tab to the next multiple of 8", keysOf({"ab", kTab, "c", kEnter}), "ab      c",
                 "ab      c", 0},
        EditCase{"tab from a multiple of 8 takes 8", keysOf({"abcdefgh", kTab, "x", kEnter}),
                 "abcdefgh        x", "abcdefgh    ", 0},
        EditCase{"tab inserts", keysOf({"abc", kHome, kRight, kTab, kEnter}), "a       bc",
                 "a       bc", 0},
        EditCase{"line feed is ignored", keysOf({"a", kLf, "b", kEnter}), "ab", "ab", 0},
        EditCase{"other control keys beep",
                 keysOf({"a", "\x01", "\x03", "\x1B", "\x1E", std::string(1, '\0'), "b", kEnter}),
                 "ab", "ab", 5},
        EditCase{"half a character beeps", keysOf({"a", std::string("\x82"), "b", kEnter}), "ab",
                 "ab", 1},
        EditCase{"double width", keysOf({kA, "b", kI, kEnter}), kA + "b" + kI, kA + "b" + kI, 0},
        EditCase{"one key replaces a double-width character", keysOf({kA, kI, kHome, "x", kEnter}),
                 "x" + kI, "x" + kI, 0},
        EditCase{"deleting a double-width character", keysOf({"a", kA, "b", kLeft, kBs, kEnter}),
                 "ab", "ab", 0},
        EditCase{"half-width kana", keysOf({"\xB1\xB2", kEnter}), "\xB1\xB2", "\xB1\xB2", 0},
        EditCase{"a shift-JIS trail byte that looks like a backslash", keysOf({sj("表ソ"), kEnter}),
                 sj("表ソ"), sj("表ソ"), 0}));

// The prompt's 11 characters take columns 5 to 15 and "? " takes 16 and 17, so the echo and the
// first cursor stand at column 18. Afterwards the cursor is hidden at the start of the next row.
TEST_F(LineInputTest, PromptAtItsPlaceEchoesAfterTheQuestionMark) {
    screen_.locate(18, 5);
    screen_.setTextColor(2);
    EXPECT_EQ(input(keysOf({"Taro", kEnter}), "New name = "), "Taro");
    EXPECT_EQ(cells(screen_, 18, 5, 21), "New name = ? Taro");
    EXPECT_EQ(screen_.cell(18, 18).color, 2);
    ASSERT_FALSE(cursors_.empty());
    EXPECT_EQ(cursors_.front().row, 18);
    EXPECT_EQ(cursors_.front().column, 18);
    EXPECT_TRUE(cursors_.front().visible);
    EXPECT_EQ(screen_.row(), 19);
    EXPECT_EQ(screen_.column(), 1);
    EXPECT_FALSE(screen_.cursorVisible());
}

TEST_F(LineInputTest, CursorFollowsTheEditPosition) {
    input(keysOf({"ab", kA, kLeft, kLeft, kEnd, kHome, kEnter}));
    std::vector<int> columns;
    for (const Cursor& c : cursors_) columns.push_back(c.column);
    // The wide character fills columns 5 and 6, so typing it moves the cursor from 5 to 7 and Left
    // goes back to 5 in one step. The last 3 is where Home left the cursor when Enter was read.
    EXPECT_EQ(columns, (std::vector<int>{3, 4, 5, 7, 5, 4, 7, 3}));
}

TEST_F(LineInputTest, TheLineHoldsAtMost255Bytes) {
    std::vector<std::string> keys(255, "a");
    keys.push_back("b");   // refused
    keys.push_back(kA);    // refused: two more bytes
    keys.push_back(kTab);  // refused
    keys.push_back(kBs);
    keys.push_back(kA);  // refused: 256 bytes
    keys.push_back("c");
    // Two steps back from the end put the cursor on the last "a", past the "c". Replacing that one
    // byte by two would make 256.
    keys.push_back(kLeft);
    keys.push_back(kLeft);
    keys.push_back(kI);  // refused: overwriting one byte with two
    keys.push_back(kEnter);
    EXPECT_EQ(input(keys), std::string(254, 'a') + "c");
    // One beep for each refused key: three at the full 255 bytes, one at 254 bytes where two more
    // do not fit, and one for the overwrite.
    EXPECT_EQ(beeps_, 5);
}

TEST_F(LineInputTest, LongLinesWrapWithoutSplittingACharacter) {
    // "? " and 77 letters fill row 1 up to column 79: a double-width character goes whole to row 2
    std::vector<std::string> keys(77, "a");
    keys.push_back(kA);
    keys.push_back("b");
    keys.push_back(kHome);
    keys.push_back(kDel);  // now it fits in columns 79 and 80 of row 1
    keys.push_back(kEnter);
    std::string line = input(keys);
    EXPECT_EQ(line, std::string(76, 'a') + kA + "b");
    // With one letter gone, the 76 left end at column 78 and the wide character moves up into 79
    // and 80. "b" then starts row 2, and the blanks checked after it show that its old place was
    // cleared.
    EXPECT_EQ(cells(screen_, 1, 77, 80), "aa" + kA);
    EXPECT_EQ(cells(screen_, 2, 1, 3), "b  ");
    // before the delete: column 80 of row 1 stood empty and the character was in row 2
    EXPECT_EQ(cursors_[78].row, 2);
    // Index 78 is the wait after 78 keys, the 77 letters and the wide character. That character
    // holds columns 1 and 2 of row 2, so the cursor is at 3.
    EXPECT_EQ(cursors_[78].column, 3);
    EXPECT_EQ(screen_.row(), 3);
    EXPECT_EQ(screen_.column(), 1);
}

TEST_F(LineInputTest, ALineUpToColumn80EndsOnTheRowBelow) {
    // "? " and 78 letters fill row 1 exactly. Enter must then move down one row, not two, although
    // the text reached the last column.
    std::vector<std::string> keys(78, "a");
    keys.push_back(kEnter);
    input(keys);
    EXPECT_EQ(screen_.row(), 2);
    EXPECT_EQ(screen_.column(), 1);
}

TEST_F(LineInputTest, ALineBelowTheLastRowScrollsTheScreenUp) {
    screen_.locate(23, 1);
    screen_.printText("above", End::stay);
    screen_.locate(24, 1);
    // "? " and 78 of the 80 letters fill row 24 and two more need another row, which scrolls the
    // screen once. Enter scrolls it again, so "above" climbs from row 23 to 21 and the line ends
    // in rows 22 and 23.
    std::vector<std::string> keys(80, "x");
    keys.push_back(kEnter);
    EXPECT_EQ(input(keys), std::string(80, 'x'));
    EXPECT_EQ(cells(screen_, 21, 1, 5), "above");
    EXPECT_EQ(cells(screen_, 22, 1, 80), "? " + std::string(78, 'x'));
    EXPECT_EQ(cells(screen_, 23, 1, 3), "xx ");
    EXPECT_EQ(screen_.row(), 24);
    EXPECT_EQ(screen_.column(), 1);
}

TEST_F(LineInputTest, FunctionKeyLineComesAndGoesInRow25) {
    screen_.setTextColor(2);
    input(keysOf({"a", kFunctionKeys, "b", kEnter}));
    EXPECT_NE(cells(screen_, 25, 1, 80), std::string(80, ' '));
    EXPECT_EQ(screen_.cell(25, 2).color, 7);
    EXPECT_EQ(cells(screen_, 1, 1, 4), "? ab");
    // Row 25 was drawn in colour 7, but the text colour set before must still be in force
    // afterwards.
    EXPECT_EQ(screen_.color(), 2);
    // The second call runs on the same screen, where the function key line is still shown, so the
    // same key now takes it away.
    input(keysOf({kFunctionKeys, kEnter}));
    EXPECT_EQ(cells(screen_, 25, 1, 80), std::string(80, ' '));
}

TEST_F(LineInputTest, MoreThanOneItemIsAskedAgain) {
    screen_.locate(5, 1);
    // The comma makes two items, so the first Enter does not end the call. The message and the
    // repeated prompt follow below, and only the second line is returned.
    EXPECT_EQ(input(keysOf({"ABC,DEF", kEnter, "XYZ", kEnter}), "N"), "XYZ");
    EXPECT_EQ(cells(screen_, 5, 1, 10), "N? ABC,DEF");
    EXPECT_EQ(cells(screen_, 6, 1, 80), std::string(80, ' '));
    const std::string again = sj("再入力してください");
    EXPECT_EQ(cells(screen_, 7, 1, static_cast<int>(again.size())), again);
    EXPECT_EQ(cells(screen_, 8, 1, 6), "N? XYZ");
    EXPECT_EQ(screen_.row(), 9);
}

TEST_F(LineInputTest, TheScreenAlwaysShowsTheLine) {
    // random edits of a line without blanks: reading the row's non-blank bytes back must give
    // the line, so every redraw has left nothing stale behind
    const std::vector<std::string> pool = {
        "a",    "b",   "7",  kA,        kI,         "\xB1", kBs,         kDel, kLeft,
        kRight, kHome, kEnd, kWordLeft, kWordRight, kIns,   kEraseToEnd, kLf,  kFunctionKeys};
    // The fixed seed gives the same keys on every run, so a failing round can be repeated. The
    // product wraps at 32 bits, and the higher bits are used because the low bits of such a
    // generator repeat quickly.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 40; ++round) {
        // Assigning into screen_ keeps the object that io_ was built with, so the callbacks and
        // the editor see the fresh screen.
        screen_ = TextScreen();
        screen_.locate(1 + round % 20, 1 + round * 7 % 80);
        std::vector<std::string> keys;
        const bool fill = round % 2 == 0;  // every other round presses against the length limit
        for (int i = 0; i < 400; ++i) {
            const std::uint32_t r = next();
            // The first five pool entries must stay printing characters: in the filling rounds
            // about two thirds of the keys come from them, so the line grows towards 255 bytes.
            keys.push_back(fill && r % 3 != 0 ? pool[r % 5] : pool[r % pool.size()]);
        }
        keys.push_back(kEnter);
        const std::string line = input(keys);
        ASSERT_LE(line.size(), 255u);
        std::string shown;
        // Row 25 is left out because the pool can switch the function key line on, and its text is
        // not part of the line. The blank after the question mark is dropped with the other
        // blanks, hence "?" + line below.
        for (int row = 1; row <= 24; ++row) {
            for (int c = 1; c <= 80; ++c) {
                const std::uint8_t b = screen_.cell(row, c).byte;
                if (b != ' ') shown += static_cast<char>(b);
            }
        }
        EXPECT_EQ(shown, "?" + line) << "round " << round;
    }
}

// An item of nullopt means that the line is not a single item, which differs from an empty string,
// a valid item with no text.
struct ItemCase {
    const char* name;
    std::string line;
    std::optional<std::string> item;
};
void PrintTo(const ItemCase& c, std::ostream* os) {
    *os << c.name;
}

class OneItemTest : public testing::TestWithParam<ItemCase> {};

TEST_P(OneItemTest, TakesOneItem) {
    EXPECT_EQ(oneItem(GetParam().line), GetParam().item) << GetParam().name;
}

const std::string kWideBlank = "\x81\x40";

// Blanks are dropped around an item, not within it, and quotes protect both blanks and commas:
// "A,B" in quotes is one item. After a closing quote only blanks may follow, so a "D" or a comma
// there gives nullopt. Without a closing quote the rest of the line is kept, trailing blank
// included. A quote counts only at the start, so AB"C stays as typed. Bytes must be read as whole
// characters, because the second byte of one can equal the first byte of a full-width blank.
INSTANTIATE_TEST_SUITE_P(
    Rules, OneItemTest,
    testing::Values(
        ItemCase{"blanks around", "  ABC  ", "ABC"},
        ItemCase{"quoted blanks stay", "\"  ABC  \"", "  ABC  "}, ItemCase{"empty", "", ""},
        ItemCase{"only blanks", "   ", ""},
        ItemCase{"only full-width blanks", kWideBlank + " " + kWideBlank, ""},
        ItemCase{"inner blanks stay", " A B ", "A B"},
        ItemCase{"two items", "ABC,DEF", std::nullopt},
        ItemCase{"a trailing comma is a second item", "ABC,", std::nullopt},
        ItemCase{"a comma in quotes", "\"A,B\"", "A,B"},
        ItemCase{"blanks after the closing quote", " \"ABC\"  " + kWideBlank, "ABC"},
        ItemCase{"text after the closing quote", "\"ABC\"D", std::nullopt},
        ItemCase{"a comma after the closing quote", "\"ABC\",", std::nullopt},
        ItemCase{"no closing quote", "  \"AB C ", "AB C "},
        ItemCase{"a quote inside", "AB\"C", "AB\"C"}, ItemCase{"empty quotes", "\"\"", ""},
        ItemCase{"full-width blanks around", kWideBlank + "ABC" + kWideBlank + " ", "ABC"},
        ItemCase{"a full-width blank inside", "A" + kWideBlank + "B", "A" + kWideBlank + "B"},
        ItemCase{"full-width comma and quotes are ordinary", sj("Ａ，Ｂ＂"), sj("Ａ，Ｂ＂")},
        // 0x88 0x81 is one character and the "@" after it is not half of a full-width blank
        ItemCase{"a trail byte is no blank", "\x88\x81@", "\x88\x81@"},
        ItemCase{"a trail byte 0x81 before a blank", " \x88\x81 ", "\x88\x81"},
        ItemCase{"a cut-off lead byte", "A\x81", "A\x81"}, ItemCase{"case is kept", "qQ", "qQ"}));

}  // namespace
}  // namespace machine
