#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace machine {

// How a print ends: the cursor goes to column 1 of the next row, or stays after the text.
enum class End { newLine, stay };

// The size of a text cell on the 640 x 400 screen, in pixels.
inline constexpr int kCellWidth = 8;
inline constexpr int kCellHeight = 16;

// The 80 x 25 text layer: Shift-JIS bytes and colours 0-7 in cells, a cursor and a colour.
// Rows and columns count from 1; rows 1-24 scroll.
class TextScreen {
public:
    static constexpr int kRows = 25;
    static constexpr int kColumns = 80;
    enum class Kind : std::uint8_t { single, lead, trail };
    struct Cell {
        std::uint8_t byte = 0x20;
        std::uint8_t color = 7;
        Kind kind = Kind::single;
    };

    TextScreen();

    void locate(int row, int column);  // column may be 81 (past the end of a line)
    void setTextColor(int color);
    void printText(std::string_view sjis, End end);
    void printNumber(float value, End end);
    void printFormatted(std::string_view format, float value, End end);
    void clearRows(int first, int last);  // blanks in white; the cursor goes to row 1, column 1

    // Called for the bell byte 0x07.
    void setBeep(std::function<void()> beep) { beep_ = std::move(beep); }
    // A visible cursor is drawn by the display (the line editor shows one).
    void setCursorVisible(bool visible);

    int row() const { return row_; }
    int column() const { return column_; }
    int color() const { return color_; }
    bool cursorVisible() const { return cursorVisible_; }
    const Cell& cell(int row, int column) const { return cells_[row - 1][column - 1]; }
    // Grows with every change of the cells or of the visible cursor.
    std::uint64_t revision() const { return revision_; }

private:
    void put(std::uint8_t byte);
    void putWide(std::uint8_t lead, std::uint8_t trail);
    void lineEnd();
    void control(std::uint8_t byte);
    void setCell(int row, int column, std::uint8_t byte, Kind kind);

    std::array<std::array<Cell, kColumns>, kRows> cells_{};
    int row_ = 1;
    int column_ = 1;
    int color_ = 7;
    bool cursorVisible_ = false;
    std::uint64_t revision_ = 1;
    std::function<void()> beep_;
};

// The number rules, as text (Shift-JIS bytes for formats with double-width labels).
std::string formatPlain(float value);
std::string formatWithFields(std::string_view format, float value);

}  // namespace machine
