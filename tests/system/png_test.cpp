/*
 * Two paths of the picture output are tested here. The first draws a letter with the real font,
 * composes it over a graphics screen and compares lit pixels with the glyph's set bits. The second
 * writes a small picture as PNG, reads it back and looks at the raw header, then checks that a
 * failed write leaves nothing behind.
 */
#include "system/png.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/compose.h"
#include "machine/graphics_screen.h"
#include "machine/text_screen.h"
#include "support/read_png.h"
#include "system/pcf_font.h"

namespace sys {
namespace {

using namespace machine;

TEST(ComposeRealFontTest, LetterStrokesShowInItsColour) {
    const auto font = sys::loadPcfFont();
    GraphicsScreen graphics;
    graphics.setScreen(0, 0);
    TextScreen text;
    text.setTextColor(1);
    text.locate(1, 1);
    text.printText("A", End::stay);
    std::vector<std::uint32_t> rgb(kScreenWidth * kScreenHeight);
    composeFrame(graphics, text, *font, rgb.data());
    int blue = 0;
    // Position 1, 1 is the top left cell, so the letter covers rows 0 to 15 and columns 0 to 7 of
    // the row-by-row frame. Each comparison adds 0 or 1.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) blue += rgb[y * kScreenWidth + x] == 0x0000FF;
    }
    int strokes = 0;
    for (std::uint8_t row : font->narrow('A').rows) strokes += std::popcount(row);
    // Without this lower bound a blank glyph and a blank frame would agree at 0.
    EXPECT_GT(strokes, 10);
    EXPECT_EQ(blue, strokes);
}

TEST(WritePngTest, WritesAnRgbPictureThatReadsBack) {
    const std::string dir = testing::TempDir() + "/system_png";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/picture.png";
    const std::vector<std::uint32_t> rgb = {0x000011, 0xFF0000, 0x00FF00,
                                            0x0000FF, 0xFFFFFF, 0x123456};
    // Three wide and two high: the second row starts at 0x0000FF. The six distinct values expose
    // swapped channels, rows or columns.
    ASSERT_EQ(writePng(path, rgb.data(), 3, 2), std::nullopt);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1)
        << "a temporary file was left";

    int width = 0;
    int height = 0;
    EXPECT_EQ(testing_support::readPng(path.c_str(), width, height), rgb);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);

    // The header: 8 bits a channel, colour type 2 (RGB without alpha).
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    // 8 signature bytes, 4 of length, 4 of type, 13 of data and 4 of checksum make 33. The data
    // starts at 16 with two 4-byte sizes, which puts the depth at 24 and the colour type at 25.
    ASSERT_GE(bytes.size(), 33u);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
    EXPECT_EQ(bytes[24], 8);
    EXPECT_EQ(bytes[25], 2);
}

TEST(WritePngTest, FailsWithoutLeavingAFile) {
    const std::string path = testing::TempDir() + "/no/such/folder/picture.png";
    const std::uint32_t pixel = 0;
    EXPECT_NE(writePng(path, &pixel, 1, 1), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace sys
