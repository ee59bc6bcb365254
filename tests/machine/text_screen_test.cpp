/*
 * Drives a screen of 25 rows and 80 columns through its printing calls and reads back cells,
 * cursor and revision. Text is written at the cursor, which locate sets and printing moves, in the
 * colour set last. Three rules recur: the cursor may wait in column 81 until something more is
 * printed, rows 1 to 24 scroll while row 25 stays, and the lead and trail cells of a double-width
 * character stand or fall together.
 */
#include "machine/text_screen.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "machine/sjis.h"

namespace machine {
namespace {

using Kind = TextScreen::Kind;

// The bytes of columns first..last of one row.
std::string cells(const TextScreen& screen, int row, int first, int last) {
    std::string out;
    for (int c = first; c <= last; ++c) out += static_cast<char>(screen.cell(row, c).byte);
    return out;
}

std::string blanks(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}

TEST(TextScreen, StartsBlankWhiteAtHome) {
    TextScreen screen;
    EXPECT_EQ(screen.row(), 1);
    EXPECT_EQ(screen.column(), 1);
    EXPECT_EQ(screen.color(), 7);
    EXPECT_FALSE(screen.cursorVisible());
    for (int r = 1; r <= TextScreen::kRows; ++r) {
        EXPECT_EQ(cells(screen, r, 1, 80), blanks(80));
    }
    EXPECT_EQ(screen.cell(25, 80).color, 7);
}

// The cursor is put at row and column, text is printed, and the last pair is where it must end. A
// wanted column of 81 means the row is full and the wrap still pending.
struct CursorCase {
    const char* name;
    int row, column;
    std::string text;
    End end;
    int wantRow, wantColumn;
};

class TextScreenCursor : public ::testing::TestWithParam<CursorCase> {};

TEST_P(TextScreenCursor, EndsWhereExpected) {
    const CursorCase& c = GetParam();
    TextScreen screen;
    screen.locate(c.row, c.column);
    screen.printText(c.text, c.end);
    EXPECT_EQ(screen.row(), c.wantRow) << c.name;
    EXPECT_EQ(screen.column(), c.wantColumn) << c.name;
}

// Wrapping waits for the next character: "abcd" from column 78 fills 78 to 80, waits at 81, then d
// goes to row 4, column 1. A double-width character needs two cells, so from 80 or 81 it starts in
// the next row. Tab stops are 1, 9, 17 and so on: 12 goes to 17 and 75 to 81, while from 81 the
// wrap comes first and the tab then reaches 9. A carriage return starts a new row too. Moves by
// control code stop at row 24 and column 80, one short of what locate allows.
INSTANTIATE_TEST_SUITE_P(
    Writing, TextScreenCursor,
    ::testing::Values(
        CursorCase{"stay", 3, 5, "abc", End::stay, 3, 8},
        CursorCase{"newLine", 3, 5, "abc", End::newLine, 4, 1},
        CursorCase{"up to column 80 waits past the end", 3, 78, "abc", End::stay, 3, 81},
        CursorCase{"a line end after column 80 advances one row", 3, 78, "abc", End::newLine, 4, 1},
        CursorCase{"lazy wrap", 3, 78, "abcd", End::stay, 4, 2},
        CursorCase{"double width", 3, 5, "\x83\x6D", End::stay, 3, 7},
        CursorCase{"double width from column 80", 3, 80, "\x83\x6D", End::stay, 4, 3},
        CursorCase{"double width from column 81", 3, 81, "\x83\x6D", End::stay, 4, 3},
        CursorCase{"cut-off lead byte", 3, 5, "\x83", End::stay, 3, 6},
        CursorCase{"zero bytes take cells", 3, 5, std::string("\0\0x", 3), End::stay, 3, 8},
        CursorCase{"bell takes no cell", 3, 5, "\x07", End::stay, 3, 5},
        CursorCase{"tab from 1", 3, 1, "\t", End::stay, 3, 9},
        CursorCase{"tab from 9", 3, 9, "\t", End::stay, 3, 17},
        CursorCase{"tab from 12", 3, 12, "\t", End::stay, 3, 17},
        CursorCase{"tab at the end of a row", 3, 75, "\t", End::stay, 3, 81},
        CursorCase{"tab past the end", 3, 81, "\t", End::stay, 4, 9},
        CursorCase{"carriage return", 3, 5, "a\rb", End::stay, 4, 2},
        CursorCase{"line feed", 3, 5, "a\nb", End::stay, 4, 2},
        CursorCase{"home", 3, 5, "a\x0B", End::stay, 1, 1},
        CursorCase{"clear", 3, 5, "a\x0C", End::stay, 1, 1},
        CursorCase{"right", 3, 5, "\x1C", End::stay, 3, 6},
        CursorCase{"left", 3, 5, "\x1D", End::stay, 3, 4},
        CursorCase{"up", 3, 5, "\x1E", End::stay, 2, 5},
        CursorCase{"down", 3, 5, "\x1F", End::stay, 4, 5},
        CursorCase{"moves stop at the top left", 1, 1, "\x1D\x1E", End::stay, 1, 1},
        CursorCase{"moves stop at the bottom right", 24, 80, "\x1C\x1F", End::stay, 24, 80},
        CursorCase{"left from past the end", 3, 81, "\x1D", End::stay, 3, 80},
        CursorCase{"line end on row 24 scrolls", 24, 5, "a", End::newLine, 24, 1},
        CursorCase{"row 25 does not scroll", 25, 5, "a", End::newLine, 25, 1}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in a parameter name and needs the
        // names distinct, so two cases may not differ in punctuation alone. "tab from 1" becomes
        // tab_from_1.
        std::string name;
        for (char ch : std::string(info.param.name)) name += std::isalnum(ch) ? ch : '_';
        return name;
    });

TEST(TextScreen, CharactersTakeTheCurrentColour) {
    TextScreen screen;
    screen.setTextColor(2);
    screen.printText("ab", End::stay);
    screen.setTextColor(4);
    screen.printText("c", End::stay);
    EXPECT_EQ(cells(screen, 1, 1, 3), "abc");
    EXPECT_EQ(screen.cell(1, 1).color, 2);
    EXPECT_EQ(screen.cell(1, 2).color, 2);
    EXPECT_EQ(screen.cell(1, 3).color, 4);
}

TEST(TextScreen, ColourAndPositionAreClamped) {
    TextScreen screen;
    screen.setTextColor(9);
    EXPECT_EQ(screen.color(), 7);
    screen.setTextColor(-1);
    EXPECT_EQ(screen.color(), 0);
    screen.locate(0, 0);
    EXPECT_EQ(screen.row(), 1);
    EXPECT_EQ(screen.column(), 1);
    // Column 100 becomes 81, not 80, since the place past the end is a valid cursor position.
    screen.locate(30, 100);
    EXPECT_EQ(screen.row(), 25);
    EXPECT_EQ(screen.column(), 81);
}

TEST(TextScreen, WrappedTextContinuesOnTheNextRow) {
    TextScreen screen;
    screen.locate(3, 78);
    screen.printText("abcd", End::stay);
    EXPECT_EQ(cells(screen, 3, 78, 80), "abc");
    EXPECT_EQ(screen.cell(4, 1).byte, 'd');
}

TEST(TextScreen, DoubleWidthCharacterNeverStraddlesRows) {
    TextScreen screen;
    screen.locate(5, 80);
    screen.printText(sj("ノ"), End::stay);
    EXPECT_EQ(screen.cell(5, 80).byte, ' ');
    EXPECT_EQ(screen.cell(6, 1).kind, Kind::lead);
    EXPECT_EQ(screen.cell(6, 2).kind, Kind::trail);
    EXPECT_EQ(cells(screen, 6, 1, 2), sj("ノ"));
}

TEST(TextScreen, CutOffLeadByteIsOneSingleCell) {
    TextScreen screen;
    screen.printText("\x83", End::stay);
    EXPECT_EQ(screen.cell(1, 1).byte, 0x83);
    // Marked single, as a lead cell would claim column 2 for its other half.
    EXPECT_EQ(screen.cell(1, 1).kind, Kind::single);
    EXPECT_EQ(screen.cell(1, 2).byte, ' ');
}

TEST(TextScreen, OverwritingHalfACharacterBlanksTheOtherHalf) {
    TextScreen screen;
    screen.printText(sj("ノク"), End::stay);  // columns 1-4
    screen.locate(1, 1);
    screen.printText("x", End::stay);  // over the lead of ノ
    screen.locate(1, 4);
    screen.printText("y", End::stay);  // over the trail of ク
    // x leaves the trail in column 2 without its lead, and y leaves the lead in column 3 without
    // its trail; both turn into blanks.
    EXPECT_EQ(cells(screen, 1, 1, 4), "x  y");
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(screen.cell(1, c).kind, Kind::single) << c;

    screen.locate(2, 1);
    screen.printText(sj("ノク"), End::stay);
    screen.locate(2, 2);
    // ト takes columns 2 and 3, the trail of ノ and the lead of ク, which orphans columns 1 and 4.
    screen.printText(sj("ト"), End::stay);  // across both
    EXPECT_EQ(cells(screen, 2, 1, 4), " " + sj("ト") + " ");
    EXPECT_EQ(screen.cell(2, 1).kind, Kind::single);
    EXPECT_EQ(screen.cell(2, 2).kind, Kind::lead);
    EXPECT_EQ(screen.cell(2, 3).kind, Kind::trail);
    EXPECT_EQ(screen.cell(2, 4).kind, Kind::single);
}

TEST(TextScreen, ZeroBytesKeepTheFollowingColumnsInPlace) {
    TextScreen screen;
    screen.printText(std::string("\0\0\0|", 4), End::stay);
    EXPECT_EQ(screen.cell(1, 1).byte, 0x00);
    EXPECT_EQ(screen.cell(1, 3).byte, 0x00);
    EXPECT_EQ(screen.cell(1, 4).byte, '|');
}

TEST(TextScreen, TabWritesBlanks) {
    TextScreen screen;
    screen.printText("abcdefghijk", End::stay);
    screen.locate(1, 3);
    // The tab erases c to h in columns 3 to 8 and moves to 9, where Z replaces i; j in column 10
    // stays.
    screen.printText("\tZ", End::stay);
    EXPECT_EQ(cells(screen, 1, 1, 10), "ab      Zj");
}

TEST(TextScreen, LineEndOnRow24ScrollsRowsOneTo24) {
    TextScreen screen;
    screen.locate(1, 1);
    screen.printText("first", End::stay);
    screen.locate(2, 1);
    screen.printText("second", End::stay);
    screen.locate(25, 1);
    screen.printText("bottom", End::stay);
    screen.locate(24, 1);
    // Row 1 is lost, rows 2 to 24 move up by one, and row 24 comes back blank with the cursor in
    // it.
    screen.printText("last", End::newLine);
    EXPECT_EQ(cells(screen, 1, 1, 6), "second");
    EXPECT_EQ(cells(screen, 23, 1, 4), "last");
    EXPECT_EQ(cells(screen, 24, 1, 80), blanks(80));
    EXPECT_EQ(cells(screen, 25, 1, 6), "bottom");
    EXPECT_EQ(screen.row(), 24);
    EXPECT_EQ(screen.column(), 1);
}

TEST(TextScreen, FullLastRowScrollsOnce) {
    TextScreen screen;
    screen.locate(24, 1);
    // The 80th x leaves the cursor waiting at 81, so the line end is the one advance. Had the row
    // wrapped at once, there would be two scrolls and the text would stand in row 22.
    screen.printText(std::string(80, 'x'), End::newLine);
    EXPECT_EQ(cells(screen, 23, 1, 80), std::string(80, 'x'));
    EXPECT_EQ(cells(screen, 22, 1, 80), blanks(80));
    EXPECT_EQ(screen.row(), 24);
}

TEST(TextScreen, FormFeedClearsRowsOneTo24) {
    TextScreen screen;
    screen.locate(25, 1);
    screen.printText("keep", End::stay);
    screen.locate(10, 10);
    screen.setTextColor(4);
    screen.printText("gone\x0C", End::stay);
    EXPECT_EQ(cells(screen, 10, 10, 13), blanks(4));
    EXPECT_EQ(screen.cell(10, 10).color, 7);
    EXPECT_EQ(cells(screen, 25, 1, 4), "keep");
}

TEST(TextScreen, ClearRowsBlanksInWhiteAndHomes) {
    TextScreen screen;
    screen.setTextColor(2);
    for (int r = 1; r <= 25; ++r) {
        screen.locate(r, 1);
        screen.printText(sj("ノ") + "x", End::stay);
    }
    // An explicit range may take in row 25, which a form feed leaves alone. The cursor goes home
    // even though row 1 isn't in the range.
    screen.clearRows(3, 25);
    EXPECT_EQ(cells(screen, 2, 3, 3), "x");
    for (int r = 3; r <= 25; ++r) {
        EXPECT_EQ(cells(screen, r, 1, 3), "   ");
        EXPECT_EQ(screen.cell(r, 1).color, 7);
        EXPECT_EQ(screen.cell(r, 1).kind, Kind::single);
    }
    EXPECT_EQ(screen.row(), 1);
    EXPECT_EQ(screen.column(), 1);
}

TEST(TextScreen, BellCallsTheBeep) {
    TextScreen screen;
    int beeps = 0;
    screen.setBeep([&] { ++beeps; });
    screen.printText("a\x07\x07", End::stay);
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(cells(screen, 1, 1, 2), "a ");
    TextScreen silent;
    silent.printText("\x07", End::stay);  // no beep set: nothing happens
}

TEST(TextScreen, RevisionGrowsWithChanges) {
    TextScreen screen;
    auto seen = screen.revision();
    screen.printText("a", End::stay);
    EXPECT_GT(screen.revision(), seen);
    seen = screen.revision();
    // Moving the cursor while it's hidden leaves the revision alone, and so does setting a
    // visibility that already holds.
    screen.locate(5, 5);
    EXPECT_EQ(screen.revision(), seen);
    screen.setCursorVisible(true);
    EXPECT_GT(screen.revision(), seen);
    seen = screen.revision();
    screen.setCursorVisible(true);
    EXPECT_EQ(screen.revision(), seen);
    screen.clearRows(1, 24);
    EXPECT_GT(screen.revision(), seen);
}

TEST(TextScreen, NumbersFollowTheirRules) {
    TextScreen screen;
    screen.locate(2, 1);
    screen.printNumber(5.0f, End::stay);
    EXPECT_EQ(screen.column(), 4);
    // A number prints with a place for the sign before it and a space after: " 5 " fills columns 1
    // to 3 and " 1E+07 " fills 4 to 10.
    screen.printNumber(10000000.0f, End::newLine);
    EXPECT_EQ(cells(screen, 2, 1, 10), " 5  1E+07 ");
    EXPECT_EQ(screen.row(), 3);

    screen.locate(4, 1);
    // In Shift-JIS the label is 8 bytes, then come 3 spaces, = in column 12 and a space, so
    // ####.## covers 14 to 20 and the last space 21.
    screen.printFormatted(sj("ヒット率   = ####.## "), 0.0f, End::stay);
    EXPECT_EQ(cells(screen, 4, 14, 21), "   0.00 ");
    EXPECT_EQ(screen.column(), 22);
}

TEST(TextScreen, CounterGrowsWithoutLeavingDigits) {
    TextScreen screen;
    screen.locate(5, 3);
    screen.printText("noknok =", End::stay);
    screen.printNumber(9.0f, End::newLine);
    EXPECT_EQ(cells(screen, 5, 11, 13), " 9 ");
    EXPECT_EQ(screen.cell(5, 12).byte, '9');
    screen.locate(5, 3);
    screen.printText("noknok =", End::stay);
    // The label ends in column 10 and the number starts at 11, so 10 puts its 1 over the old 9 in
    // column 12 and its trailing space in 14.
    screen.printNumber(10.0f, End::newLine);
    EXPECT_EQ(cells(screen, 5, 1, 16), "  noknok = 10   ");
}

TEST(TextScreen, ResultLabelsPutEveryFieldInColumn14) {
    // Columns count Shift-JIS bytes, two for each kana, kanji and full-width space: 総ヒット数 is 10
    // plus one space, 叩き数 with its full-width space is 8 plus three. Both come to 11, with = in
    // column 12, and a changed label has to be padded to 11 again.
    for (const char* format :
         {"ノクノク   = #######", "叩き数　   = #######", "ヒット数   = #######",
          "総叩き数   = #######", "総ヒット数 = #######"}) {
        TextScreen screen;
        screen.locate(7, 1);
        screen.printFormatted(sj(format), 50.0f, End::newLine);
        EXPECT_EQ(cells(screen, 7, 14, 21), "     50 ") << format;
        EXPECT_EQ(cells(screen, 7, 12, 13), "= ") << format;
    }
}

}  // namespace
}  // namespace machine
