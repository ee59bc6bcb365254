/*
 * Compares the built pictures, and the screens drawn from them, pixel by pixel with colours worked
 * out from the coordinates. A fixture builds the images on page 1 before each test; a test then
 * reads an image directly, or draws it on page 0 and reads that page back. Flash and mole were
 * taken from page position (11, 11), so a page point becomes an image point by subtracting 11.
 * Drawing is by exclusive or, so a second drawing of the same image in the same place restores
 * what was there.
 */
#include "pictures/pictures.h"

#include <gtest/gtest.h>

#include <functional>

namespace pictures {
namespace {

using machine::Image;
using machine::kScreenWidth;

// The start-up sequence: mode set on page 0, images built on the hidden page 1.
class PicturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        g.setScreen(0, 0);
        g.setScreen(1, 0);
        buildImages(g, images);
        // Drawing goes back to page 0, because the tests draw through g and read page 0 by
        // default.
        g.setScreen(0, 0);
    }

    std::uint8_t at(int x, int y, int pageNumber = 0) const {
        // A page holds its pixels row by row, so (3, 2) is element 2 * kScreenWidth + 3. The range
        // is not checked; callers keep x and y on the screen.
        return g.page(pageNumber)[y * kScreenWidth + x];
    }

    machine::GraphicsScreen g;
    Images images;
};

void forEachPixel(const Image& image, const std::function<void(int, int, int)>& f) {
    for (int j = 0; j < image.height(); ++j)
        for (int i = 0; i < image.width(); ++i) f(i, j, image.pixel(i, j));
}

TEST_F(PicturesTest, ImageSizes) {
    struct Case {
        const Image& image;
        int w;
        int h;
    };
    // The sizes follow from inclusive edges: the hole spans 10 to 110, so 101 pixels; inside its
    // lines lie columns 11 to 109 (99), rows 11 to 89 (79) and rows 91 to 109 (19).
    const Case cases[] = {{images.burstImage, 99, 79},
                          {images.moleImage, 99, 79},
                          {images.holeImage, 101, 101},
                          {images.hammerImage, 99, 19}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.image.width(), c.w);
        EXPECT_EQ(c.image.height(), c.h);
    }
    EXPECT_EQ(images.burstImage.storageBytes(), 8804u);
    EXPECT_EQ(images.holeImage.storageBytes(), 11204u);
    EXPECT_EQ(images.hammerImage.storageBytes(), 3204u);
}

TEST_F(PicturesTest, PageOneKeepsOnlyTheHoleAndTheRedCompartment) {
    for (int y = 0; y < machine::kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) {
            bool inBox = x >= 10 && x <= 110 && y >= 10 && y <= 110;
            bool outline = inBox && (x == 10 || x == 110 || y == 10 || y == 110 || y == 90);
            bool lower = x >= 11 && x <= 109 && y >= 91 && y <= 109;
            // The upper compartment, rows 11 to 89, must be 0, so nothing of the flash or the mole
            // may stay behind on the page.
            int expected = outline ? 2 : lower ? 4 : 0;
            ASSERT_EQ(at(x, y, 1), expected) << x << "," << y;
        }
    EXPECT_EQ(g.page(0), machine::Page{});
}

TEST_F(PicturesTest, HammerIsASolidRedBar) {
    forEachPixel(images.hammerImage, [](int i, int j, int c) { ASSERT_EQ(c, 4) << i << "," << j; });
}

TEST_F(PicturesTest, HoleIsItsOutlineAndDividerOnly) {
    forEachPixel(images.holeImage, [](int i, int j, int c) {
        // The page outline moved by 10: the divider at row 90 is image row 80. The red that fills
        // the lower compartment on page 1 must not be in this image.
        bool line = i == 0 || i == 100 || j == 0 || j == 100 || j == 80;
        ASSERT_EQ(c, line ? 2 : 0) << i << "," << j;
    });
}

TEST_F(PicturesTest, FlashAndMoleLeaveTheirBordersEmpty) {
    for (const Image* image : {&images.burstImage, &images.moleImage}) {
        int drawn = 0;
        forEachPixel(*image, [&](int i, int j, int c) {
            drawn += c != 0;
            if (i == 0 || j == 0 || i == 98 || j == 78) {
                ASSERT_EQ(c, 0) << i << "," << j;
            }
        });
        // Without a lower bound on drawn pixels, a blank image would pass the border check.
        EXPECT_GT(drawn, 500);
    }
}

TEST_F(PicturesTest, FlashIsARedStarOutlinedInBlue) {
    int red = 0, blue = 0, other = 0;
    forEachPixel(images.burstImage, [&](int, int, int c) {
        red += c == 4;
        blue += c == 1;
        other += c != 0 && c != 1 && c != 4;
    });
    EXPECT_EQ(images.burstImage.pixel(60 - 11, 50 - 11), 4);
    EXPECT_GT(red, blue);
    EXPECT_GT(blue, 100);
    EXPECT_EQ(other, 0);
    // The outline points are page coordinates. Each must be blue, so the red filling may not cover
    // a corner.
    for (const Point& p : burstOutline) EXPECT_EQ(images.burstImage.pixel(p.x - 11, p.y - 11), 1);
}

TEST_F(PicturesTest, MoleLargeDiscCoversTheRingedDiscs) {
    // Page (60, 60) is image (49, 49); distance 14 lies inside the radius-15 outline.
    int centres = 0;
    forEachPixel(images.moleImage, [&](int i, int j, int c) {
        int dx = i - 49, dy = j - 49;
        // Squared distances avoid a root: dx = 10, dy = 9 gives 181, within 196, so that pixel
        // belongs to the large disc.
        if (dx * dx + dy * dy <= 14 * 14) {
            ASSERT_TRUE(c != 2 && c != 5) << i << "," << j;
        } else {
            centres += c == 5;
        }
    });
    EXPECT_GT(centres, 0);  // the ringed discs still show at the upper left and right
    EXPECT_EQ(images.moleImage.pixel(55 - 11, 60 - 11), 0);
    EXPECT_EQ(images.moleImage.pixel(60 - 11, 60 - 11), 7);
    EXPECT_EQ(images.moleImage.pixel(60 - 11, 73 - 11), 14);
    EXPECT_EQ(images.moleImage.pixel(60 - 11, 75 - 11), 10);
}

TEST_F(PicturesTest, FlashOverTheMoleAndAwayAgain) {
    g.putImage(131, 21, images.moleImage);
    auto mole = g.page(0);
    g.putImage(131, 21, images.burstImage);
    // The images sit 120 right of and 10 below where they were built, so star centre (60, 50)
    // lands on (180, 60), which is image pixel (49, 39) of both.
    EXPECT_EQ(at(60 + 120, 50 + 10), 4 ^ images.moleImage.pixel(49, 39));
    g.putImage(131, 21, images.burstImage);
    EXPECT_EQ(g.page(0), mole);
}

TEST_F(PicturesTest, FramePixels) {
    // A colour the frame does not use shows which pixels drawFrame leaves alone: column 0 and row
    // 0 must still be 9.
    g.fillBox(0, 0, 639, 399, 9);
    drawFrame(g);
    for (int y = 0; y < machine::kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) {
            bool outer = x == 1 || x == 639 || y == 1 || y == 399;
            bool inner = (x >= 9 && x <= 501 && (y == 9 || y == 351)) ||
                         (y >= 9 && y <= 351 && (x == 9 || x == 501));
            bool field = x >= 10 && x <= 500 && y >= 10 && y <= 350;
            int expected = (x == 0 || y == 0) ? 9 : (outer || inner) ? 6 : field ? 0 : 13;
            ASSERT_EQ(at(x, y), expected) << x << "," << y;
        }
}

TEST_F(PicturesTest, BoardPutsNineHolesAndASecondBoardTakesThemAway) {
    drawFrame(g);
    auto frame = g.page(0);
    drawBoard(g, images);
    for (int y : HoleGrid.y)
        for (int x : HoleGrid.x)
            forEachPixel(images.holeImage, [&](int i, int j, int c) {
                ASSERT_EQ(at(x + i, y + j), c) << x << "," << y;
            });
    EXPECT_EQ(at(129, 20), 0);
    EXPECT_EQ(at(231, 20), 0);
    EXPECT_EQ(at(451, 341), 0);
    drawBoard(g, images);
    EXPECT_EQ(g.page(0), frame);
}

TEST_F(PicturesTest, ImagesFillTheirCompartmentsExactly) {
    drawFrame(g);
    drawBoard(g, images);
    const int x = HoleGrid.x[1], y = HoleGrid.y[2];
    // Lines lie at rows 0, 80 and 100 of a hole, so the hammer's 19 rows fill 81 to 99 and the
    // mole's 79 fill 1 to 79. An image one pixel off would change a line's colour, for example 2 ^
    // 4 = 6.
    g.putImage(x + 1, y + 81, images.hammerImage);
    g.putImage(x + 1, y + 1, images.moleImage);
    for (int i = 0; i <= 100; ++i) {
        EXPECT_EQ(at(x + i, y), 2);
        EXPECT_EQ(at(x + i, y + 80), 2);
        EXPECT_EQ(at(x + i, y + 100), 2);
    }
    for (int i = 1; i <= 99; ++i) EXPECT_EQ(at(x + i, y + 90), 4);
}

}  // namespace
}  // namespace pictures
