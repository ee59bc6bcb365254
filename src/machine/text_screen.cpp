#include "machine/text_screen.h"

#include <algorithm>

#include "machine/sjis.h"

namespace machine {
namespace {

constexpr int kScrollRows = 24;
constexpr int kTabWidth = 8;
constexpr std::uint8_t kBlank = 0x20;

}  // namespace

TextScreen::TextScreen() = default;

void TextScreen::locate(int row, int column) {
    row_ = std::clamp(row, 1, kRows);
    column_ = std::clamp(column, 1, kColumns + 1);
}

void TextScreen::setTextColor(int color) {
    color_ = std::clamp(color, 0, 7);
}

void TextScreen::printText(std::string_view sjis, End end) {
    for (std::size_t i = 0; i < sjis.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(sjis[i]);
        if (byte < 0x20) {
            control(byte);
        } else if (isLeadByte(byte) && i + 1 < sjis.size()) {
            putWide(byte, static_cast<std::uint8_t>(sjis[i + 1]));
            ++i;
        } else {
            // a lead byte cut off at the end of the text still takes its one cell
            put(byte);
        }
    }
    if (end == End::newLine) lineEnd();
}

void TextScreen::printNumber(float value, End end) {
    printText(formatPlain(value), end);
}

void TextScreen::printFormatted(std::string_view format, float value, End end) {
    printText(formatWithFields(format, value), end);
}

void TextScreen::clearRows(int first, int last) {
    first = std::max(first, 1);
    last = std::min(last, kRows);
    for (int r = first; r <= last; ++r) cells_[r - 1].fill(Cell{});
    row_ = 1;
    column_ = 1;
    ++revision_;
}

void TextScreen::setCursorVisible(bool visible) {
    if (visible == cursorVisible_) return;
    cursorVisible_ = visible;
    ++revision_;
}

void TextScreen::put(std::uint8_t byte) {
    if (column_ > kColumns) lineEnd();
    setCell(row_, column_, byte, Kind::single);
    ++column_;
}

void TextScreen::putWide(std::uint8_t lead, std::uint8_t trail) {
    // never half a character at the end of a row
    if (column_ >= kColumns) lineEnd();
    setCell(row_, column_, lead, Kind::lead);
    setCell(row_, column_ + 1, trail, Kind::trail);
    column_ += 2;
}

void TextScreen::lineEnd() {
    column_ = 1;
    if (row_ < kScrollRows) {
        ++row_;
        return;
    }
    // row 25 lies outside the scrolling area: a line end there stays on it
    if (row_ > kScrollRows) return;
    std::move(cells_.begin() + 1, cells_.begin() + kScrollRows, cells_.begin());
    cells_[kScrollRows - 1].fill(Cell{});
    ++revision_;
}

void TextScreen::control(std::uint8_t byte) {
    switch (byte) {
        case 0x07:
            if (beep_) beep_();
            break;
        case 0x09:
            do {
                put(kBlank);
            } while ((column_ - 1) % kTabWidth != 0);
            break;
        case 0x0A:
        case 0x0D:
            lineEnd();
            break;
        case 0x0B:
            row_ = 1;
            column_ = 1;
            break;
        case 0x0C:
            clearRows(1, kScrollRows);
            break;
        case 0x1C:
            column_ = std::clamp(column_ + 1, 1, kColumns);
            break;
        case 0x1D:
            column_ = std::clamp(column_ - 1, 1, kColumns);
            break;
        case 0x1E:
            row_ = std::clamp(row_ - 1, 1, kScrollRows);
            break;
        case 0x1F:
            row_ = std::clamp(row_ + 1, 1, kScrollRows);
            break;
        default:
            // 0x00 and the other control bytes are characters of their own (names read
            // from empty records are full of 0x00)
            put(byte);
            break;
    }
}

void TextScreen::setCell(int row, int column, std::uint8_t byte, Kind kind) {
    auto& line = cells_[row - 1];
    Cell& cell = line[column - 1];
    // the grid never holds half a character: the other half of one we overwrite goes blank
    if (cell.kind == Kind::lead && kind != Kind::lead && column < kColumns &&
        line[column].kind == Kind::trail) {
        line[column] = Cell{kBlank, line[column].color, Kind::single};
    } else if (cell.kind == Kind::trail && kind != Kind::trail && column > 1 &&
               line[column - 2].kind == Kind::lead) {
        line[column - 2] = Cell{kBlank, line[column - 2].color, Kind::single};
    }
    const Cell fresh{byte, static_cast<std::uint8_t>(color_), kind};
    if (cell.byte == fresh.byte && cell.color == fresh.color && cell.kind == fresh.kind) return;
    cell = fresh;
    ++revision_;
}

}  // namespace machine
