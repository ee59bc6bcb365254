// The input method's unfinished text as the windowed hosts draw it over the composed frame.
#include "hosts/shared/composition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine/compose.h"
#include "machine/graphics_screen.h"
#include "machine/sjis.h"

namespace {

using machine::kCellHeight;
using machine::kCellWidth;
using machine::kScreenWidth;

constexpr std::uint32_t kUnder = 0x123456;  // what the frame held before

// Narrow glyphs: the left pixel of every row; wide glyphs: the right pixel of every row.
class MarkFont final : public machine::Font {
public:
    MarkFont() {
        narrow_.rows.fill(0x80);
        narrow_.present = true;
        wide_.rows.fill(0x0001);
        wide_.present = true;
    }
    const Narrow& narrow(std::uint8_t) const override { return narrow_; }
    const Wide& wide(std::uint8_t, std::uint8_t) const override { return wide_; }

private:
    Narrow narrow_{};
    Wide wide_{};
};

struct Drawn {
    std::vector<std::uint32_t> frame =
        std::vector<std::uint32_t>(static_cast<std::size_t>(kScreenWidth) * 400, kUnder);
    std::uint32_t at(int x, int y) const {
        return frame[static_cast<std::size_t>(y * kScreenWidth + x)];
    }
};

Drawn drawAt(const char* utf8, int row, int column, int color) {
    machine::TextScreen text;
    text.setTextColor(color);
    text.locate(row, column);
    hosts::Composition composition;
    composition.update(utf8);
    Drawn d;
    composition.draw(text, MarkFont{}, d.frame.data());
    return d;
}

TEST(Composition, NarrowAndWideCellsFromTheCursorInTheTextColourUnderlined) {
    // "A" in one cell, then a two-byte character in two, from row 3, column 5, in red
    const Drawn d = drawAt("Aあ", 3, 5, 2);
    const std::uint32_t ink = machine::kTextColors[2];
    const int x0 = 4 * kCellWidth;
    const int y0 = 2 * kCellHeight;
    for (int r = 0; r < kCellHeight - 1; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d.at(x0, y0 + r), ink);  // the narrow glyph's left pixel
        for (int c = 1; c < kCellWidth; ++c) EXPECT_EQ(d.at(x0 + c, y0 + r), 0u);
        for (int c = 0; c < 2 * kCellWidth - 1; ++c) EXPECT_EQ(d.at(x0 + 8 + c, y0 + r), 0u);
        EXPECT_EQ(d.at(x0 + 8 + 15, y0 + r), ink);  // the wide glyph's right pixel
    }
    for (int c = 0; c < 3 * kCellWidth; ++c) EXPECT_EQ(d.at(x0 + c, y0 + 15), ink);
    // nothing else is touched
    EXPECT_EQ(d.at(x0 - 1, y0), kUnder);
    EXPECT_EQ(d.at(x0 + 3 * kCellWidth, y0), kUnder);
    EXPECT_EQ(d.at(x0, y0 - 1), kUnder);
    EXPECT_EQ(d.at(x0, y0 + kCellHeight), kUnder);
}

TEST(Composition, ACharacterThatWouldPassTheRightEdgeIsLeftOut) {
    // column 79: "A" fits, "あ" would need columns 80 and 81
    const Drawn d = drawAt("Aあ", 1, 79, 7);
    EXPECT_EQ(d.at(78 * kCellWidth, 15), machine::kTextColors[7]);
    EXPECT_EQ(d.at(79 * kCellWidth, 15), kUnder);
    EXPECT_EQ(d.at(kScreenWidth - 1, 0), kUnder);
}

TEST(Composition, UpdateSaysWhetherWhatIsShownChanged) {
    hosts::Composition composition;
    EXPECT_TRUE(composition.empty());
    EXPECT_FALSE(composition.update(""));
    EXPECT_TRUE(composition.update("か"));
    EXPECT_FALSE(composition.update("か"));
    // a character with no Shift-JIS code is left out, so nothing changed
    EXPECT_FALSE(composition.update("か\U0001F600"));
    EXPECT_TRUE(composition.update("かな"));
    EXPECT_FALSE(composition.empty());
    composition.clear();
    EXPECT_TRUE(composition.empty());
}

}  // namespace
