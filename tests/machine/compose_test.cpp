#include "machine/compose.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "machine/font.h"
#include "machine/graphics_screen.h"
#include "machine/pixel_route.h"
#include "machine/text_screen.h"

namespace machine {
namespace {

// Glyphs with known strokes: every single byte above 0x20 is its two outer columns, every
// two-byte character its two outer columns and nothing in the middle.
class OutlineFont final : public Font {
public:
    OutlineFont() {
        narrow_.rows.fill(0x81);
        narrow_.present = true;
        wide_.rows.fill(0x8001);
        wide_.present = true;
    }
    const Narrow& narrow(std::uint8_t byte) const override {
        return byte > 0x20 ? narrow_ : blank_;
    }
    const Wide& wide(std::uint8_t lead, std::uint8_t trail) const override {
        lastLead = lead;
        lastTrail = trail;
        return wide_;
    }
    mutable std::uint8_t lastLead = 0;
    mutable std::uint8_t lastTrail = 0;

private:
    Narrow narrow_{};
    Narrow blank_{};
    Wide wide_{};
};

constexpr std::uint32_t kGreen = 0x00FF00;

class ComposeTest : public testing::Test {
protected:
    ComposeTest() : rgb(kScreenWidth * kScreenHeight) {
        graphics.setScreen(0, 0);
        graphics.fillBox(0, 0, 639, 399, 2);  // green under everything
    }
    void compose() { composeFrame(graphics, text, font, rgb.data()); }
    std::uint32_t at(int x, int y) const { return rgb[y * kScreenWidth + x]; }

    GraphicsScreen graphics;
    TextScreen text;
    OutlineFont font;
    std::vector<std::uint32_t> rgb;
};

TEST_F(ComposeTest, PaletteCodesSpreadOverFullIntensity) {
    struct Case {
        int code;
        std::uint32_t rgb;
    } cases[] = {
        {0x001, 0x000011},  // the game's colour 0
        {0x002, 0x000022},  // the game's colour 13
        {0x000, 0x000000}, {0xFFF, 0xFFFFFF}, {0xF00, 0xFF0000},
        {0x0A0, 0x00AA00}, {0x777, 0x777777}, {0x123, 0x112233},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        graphics.setPaletteEntry(5, c.code);
        graphics.fillBox(100, 100, 101, 100, 5);
        compose();
        EXPECT_EQ(at(100, 100), c.rgb);
        EXPECT_EQ(at(101, 100), c.rgb);
        EXPECT_EQ(at(102, 100), kGreen);
    }
}

TEST_F(ComposeTest, DefaultPaletteColours) {
    const std::uint32_t expected[16] = {0x000000, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF,
                                        0xFFFF00, 0xFFFFFF, 0x777777, 0x0000AA, 0x00AA00, 0x00AAAA,
                                        0xAA0000, 0xAA00AA, 0xAAAA00, 0xAAAAAA};
    for (int n = 0; n < 16; ++n) graphics.fillBox(n, 0, n, 0, n);
    compose();
    for (int n = 0; n < 16; ++n) EXPECT_EQ(at(n, 0), expected[n]) << n;
}

TEST_F(ComposeTest, ShowsTheShownPageNotTheDrawingPage) {
    graphics.setScreen(1, 0);
    graphics.fillBox(0, 0, 639, 399, 4);
    compose();
    EXPECT_EQ(at(320, 200), kGreen);
    graphics.setScreen(1, 1);
    compose();
    EXPECT_EQ(at(320, 200), 0xFF0000u);
}

TEST_F(ComposeTest, OnlyStrokesCoverTheGraphics) {
    text.setTextColor(4);
    text.locate(2, 3);
    text.printText("X \x01", End::stay);  // cell (2,3) strokes; blank and 0x01 beside it
    compose();
    for (int y = 16; y < 32; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(at(16, y), 0xFF0000u);  // the cell's left column
        EXPECT_EQ(at(23, y), 0xFF0000u);  // its right column
        for (int x = 17; x < 23; ++x) EXPECT_EQ(at(x, y), kGreen);
        for (int x = 24; x < 40; ++x) EXPECT_EQ(at(x, y), kGreen);
    }
    EXPECT_EQ(at(16, 15), kGreen);
    EXPECT_EQ(at(16, 32), kGreen);
}

TEST_F(ComposeTest, TextColoursAtFullIntensity) {
    const std::uint32_t expected[8] = {0x000000, 0x0000FF, 0x00FF00, 0x00FFFF,
                                       0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    graphics.setPaletteEntry(2, 0x001);
    text.locate(1, 1);
    for (int color = 0; color < 8; ++color) {
        text.setTextColor(color);
        text.printText("X", End::stay);
    }
    compose();
    for (int color = 0; color < 8; ++color) {
        EXPECT_EQ(kTextColors[color], expected[color]);
        EXPECT_EQ(at(color * 8, 0), expected[color]) << color;
    }
}

TEST_F(ComposeTest, TwoByteCharacterSpansTwoCells) {
    text.setTextColor(7);
    text.locate(5, 10);
    text.printText("\x88\x9F", End::stay);  // 亜
    compose();
    EXPECT_EQ(font.lastLead, 0x88);
    EXPECT_EQ(font.lastTrail, 0x9F);
    const int x0 = 72;
    for (int y = 64; y < 80; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(at(x0, y), 0xFFFFFFu);
        EXPECT_EQ(at(x0 + 15, y), 0xFFFFFFu);
        for (int x = x0 + 1; x < x0 + 15; ++x) EXPECT_EQ(at(x, y), kGreen);
        EXPECT_EQ(at(x0 + 16, y), kGreen);
    }
}

TEST_F(ComposeTest, VisibleCursorIsAnUnderlineInTheTextColour) {
    text.locate(3, 5);
    text.setTextColor(6);
    compose();
    EXPECT_EQ(at(32, 47), kGreen);  // hidden

    text.setCursorVisible(true);
    compose();
    for (int x = 32; x < 40; ++x) {
        EXPECT_EQ(at(x, 46), 0xFFFF00u);
        EXPECT_EQ(at(x, 47), 0xFFFF00u);
        EXPECT_EQ(at(x, 45), kGreen);
    }
    EXPECT_EQ(at(31, 47), kGreen);
    EXPECT_EQ(at(40, 47), kGreen);
}

TEST_F(ComposeTest, CursorPastTheLineEndIsNotDrawn) {
    text.setCursorVisible(true);
    text.locate(3, 81);
    compose();
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) ASSERT_EQ(at(x, y), kGreen) << x << ' ' << y;
    }
}

// Glyphs of scattered strokes, different for every byte and every pair, some of them absent.
class SpeckledFont final : public Font {
public:
    SpeckledFont() : wide_(new Wide[65536]) {
        std::mt19937 random(16);
        for (Narrow& glyph : narrow_) {
            glyph.present = random() % 8 != 0;
            for (std::uint8_t& row : glyph.rows)
                row = glyph.present ? static_cast<std::uint8_t>(random()) : 0;
        }
        for (int i = 0; i < 65536; ++i) {
            wide_[i].present = random() % 8 != 0;
            for (std::uint16_t& row : wide_[i].rows)
                row = wide_[i].present ? static_cast<std::uint16_t>(random()) : 0;
        }
    }
    const Narrow& narrow(std::uint8_t byte) const override { return narrow_[byte]; }
    const Wide& wide(std::uint8_t lead, std::uint8_t trail) const override {
        return wide_[lead << 8 | trail];
    }

private:
    Narrow narrow_[256];
    std::unique_ptr<Wide[]> wide_;
};

// Every route the processor has gives the plain route's frame, byte for byte, over random
// pages, palettes and text layers: every text colour, single bytes and two-byte characters,
// halves of characters left alone by an overwrite, and the cursor anywhere.
TEST(ComposeRoutesTest, EveryRouteGivesThePlainFrame) {
    const SpeckledFont font;
    std::mt19937 random(400);
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE(trial);
        GraphicsScreen graphics;
        graphics.setScreen(trial % 2, trial % 2);
        for (int y = 0; y < kScreenHeight; ++y) {
            for (int x = 0; x < kScreenWidth;) {
                const int run = 1 + below(trial < 3 ? 3 : 40);
                graphics.fillBox(x, y, x + run - 1, y, below(16));
                x += run;
            }
        }
        for (int n = 0; n < 16; ++n) graphics.setPaletteEntry(n, below(0x1000));
        TextScreen text;
        for (int r = 1; r <= TextScreen::kRows; ++r) {
            if (trial >= 4 && r % 3 != 0) continue;  // rows of blanks between the written ones
            text.locate(r, 1);
            for (int c = 1; c <= TextScreen::kColumns; ++c) {
                text.setTextColor(below(8));
                std::string bytes;
                switch (below(4)) {
                    case 0:
                        bytes = " ";
                        break;
                    case 1:  // a pair: lead 0x81-0x9F or 0xE0-0xEF, trail 0x40-0xFC
                        bytes += static_cast<char>(below(2) ? 0x81 + below(31) : 0xE0 + below(16));
                        bytes += static_cast<char>(0x40 + below(0xBD));
                        break;
                    default:  // a printable single byte, ASCII or kana
                        bytes +=
                            static_cast<char>(below(2) ? 0x21 + below(0x5E) : 0xA1 + below(0x3F));
                        break;
                }
                text.locate(r, c);
                text.printText(bytes, End::stay);
            }
        }
        // single bytes over the halves of some pairs
        for (int k = 0; k < 200; ++k) {
            text.locate(1 + below(TextScreen::kRows), 1 + below(TextScreen::kColumns));
            text.printText("x", End::stay);
        }
        text.setTextColor(below(8));
        text.locate(1 + below(TextScreen::kRows), 1 + below(TextScreen::kColumns + 1));
        text.setCursorVisible(trial != 5);

        std::vector<std::uint32_t> plain(kScreenWidth * kScreenHeight, 0xDEADBEEF);
        composeFrame(graphics, text, font, plain.data(), PixelRoute::plain);
        for (PixelRoute route : availableRoutes()) {
            SCOPED_TRACE(static_cast<int>(route));
            std::vector<std::uint32_t> rgb(kScreenWidth * kScreenHeight, 0x01234567);
            composeFrame(graphics, text, font, rgb.data(), route);
            ASSERT_EQ(rgb, plain);
        }
        std::vector<std::uint32_t> quickest(kScreenWidth * kScreenHeight);
        composeFrame(graphics, text, font, quickest.data());
        ASSERT_EQ(quickest, plain);
    }
}

}  // namespace
}  // namespace machine
