#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>

#include "machine/failure.h"
#include "system/pcf_font.h"

namespace sys {
namespace {

using namespace machine;

int strokes(const Font::Narrow& glyph) {
    int n = 0;
    for (std::uint8_t row : glyph.rows) n += std::popcount(row);
    return n;
}

int strokes(const Font::Wide& glyph) {
    int n = 0;
    for (std::uint16_t row : glyph.rows) n += std::popcount(row);
    return n;
}

class FontTest : public testing::Test {
protected:
    static void SetUpTestSuite() { font_ = sys::loadPcfFont().release(); }
    static void TearDownTestSuite() {
        delete font_;
        font_ = nullptr;
    }
    static const Font& font() { return *font_; }

private:
    static inline Font* font_ = nullptr;
};

TEST_F(FontTest, PrintableSingleBytesHaveStrokes) {
    for (std::uint8_t b : {std::uint8_t{0x41}, std::uint8_t{0x30}, std::uint8_t{0x7E},
                           std::uint8_t{0xB1}, std::uint8_t{0xDF}}) {
        SCOPED_TRACE(b);
        EXPECT_TRUE(font().narrow(b).present);
        EXPECT_GT(strokes(font().narrow(b)), 0);
    }
}

TEST_F(FontTest, BlankAndControlBytesShowNothing) {
    for (int b = 0; b <= 0x20; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(strokes(font().narrow(static_cast<std::uint8_t>(b))), 0);
    }
}

TEST_F(FontTest, GlyphsSitOnTheBaseline) {
    // "A" reaches neither the top row nor the two descender rows; "g" hangs below the
    // baseline where "A" stops.
    const Font::Narrow& a = font().narrow('A');
    const Font::Narrow& g = font().narrow('g');
    EXPECT_EQ(a.rows[0], 0);
    EXPECT_NE(a.rows[13], 0);
    EXPECT_EQ(a.rows[14] | a.rows[15], 0);
    EXPECT_NE(g.rows[15], 0);
}

TEST_F(FontTest, KanjiIsSixteenPixelsWide) {
    // 亜 is 0x889F in Shift-JIS, JIS 0x3021: its strokes reach both outer columns.
    const Font::Wide& glyph = font().wide(0x88, 0x9F);
    ASSERT_TRUE(glyph.present);
    std::uint16_t columns = 0;
    for (std::uint16_t row : glyph.rows) columns |= row;
    EXPECT_TRUE(columns & 0x8000);
    EXPECT_TRUE(columns & 0x0001);
    EXPECT_GT(strokes(glyph), 40);
}

TEST_F(FontTest, ShiftJisPairsMapToTheirJisGlyphs) {
    // Pairs at the edges of the trail ranges, which split each lead into two JIS rows.
    struct Case {
        std::uint8_t lead, trail;
    } cases[] = {
        {0x82, 0xA0},  // あ, row 4 cell 2
        {0x82, 0x60},  // Ａ, row 3 cell 33
        {0x83, 0x80},  // ム, row 5 cell 64 (0x7F is skipped)
        {0x83, 0x7E},  // ミ, row 5 cell 63
        {0x88, 0xA0},  // 唖
        {0xE0, 0x40},  // row 63, cell 1
        {0xEA, 0xA2},  // 0x7424, the last glyph of the font
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.lead} << ' ' << int{c.trail});
        EXPECT_TRUE(font().wide(c.lead, c.trail).present);
        EXPECT_GT(strokes(font().wide(c.lead, c.trail)), 0);
    }
    // Different codes give different glyphs: ミ and ム differ.
    EXPECT_NE(font().wide(0x83, 0x7E).rows, font().wide(0x83, 0x80).rows);
}

TEST_F(FontTest, PairsOutsideTheGridAreAbsent) {
    struct Case {
        std::uint8_t lead, trail;
    } cases[] = {
        {0x88, 0x7F},                              // 0x7F is never a trail byte
        {0x88, 0x3F}, {0x88, 0xFD}, {0xF0, 0x40},  // user-defined rows
        {0x41, 0x41},                              // not a lead byte
        {0x85, 0x40},                              // row 9: empty in JIS X 0208
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.lead} << ' ' << int{c.trail});
        EXPECT_FALSE(font().wide(c.lead, c.trail).present);
        EXPECT_EQ(strokes(font().wide(c.lead, c.trail)), 0);
    }
}

TEST(FontLoadTest, MissingFileNamesItAndThePackage) {
    const std::string dir = testing::TempDir() + "/no-fonts-here";
    std::filesystem::create_directories(dir);
    try {
        loadPcfFont(dir);
        FAIL() << "a missing font loaded";
    } catch (const Failure& failure) {
        const std::string message = failure.what();
        EXPECT_NE(message.find(dir + "/8x16rk.pcf.gz"), std::string::npos) << message;
        EXPECT_NE(message.find("xfonts-base"), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace sys
