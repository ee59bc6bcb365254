/*
 * Draws on a 640 by 400 screen of sixteen colours with two pages and reads the pages back pixel by
 * pixel to check the result. Most tests use a fixture whose screen already has its mode set, with
 * page 0 both drawn on and shown; setScreen then moves either role to the other page. Refused
 * calls are checked by the exact text of the failure and, in many tests, by state that must not
 * have changed. Images go from captureImage or hand-written storage into putImage, where the plain
 * route serves as the reference for the other routes.
 */
#include "machine/graphics_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "machine/failure.h"
#include "machine/pixel_route.h"

namespace machine {
namespace {

// Compares the text, not the pointer, so the message must match in full. Both checks are non-fatal
// and the calling test goes on after a mismatch. An exception of another type is not caught here
// and fails the test by itself.
void expectFailure(const std::function<void()>& call, const char* message) {
    try {
        call();
        ADD_FAILURE() << "no failure, expected " << message;
    } catch (const Failure& f) {
        EXPECT_EQ(std::string(f.what()), message);
    }
}

// GoogleTest builds a new fixture for each test, so no pixels, palette or revision count carry
// over from one test to the next.
class GraphicsScreenTest : public ::testing::Test {
protected:
    void SetUp() override { g.setScreen(0, 0); }

    // Pages are stored row by row, so (5, 2) is element 2 * 640 + 5 = 1285. Nothing checks the
    // range: x = 640 would read column 0 of the next row.
    std::uint8_t at(int x, int y, int pageNumber = 0) const {
        return g.page(pageNumber)[y * kScreenWidth + x];
    }

    // Every pixel of the drawing page gets some colour, so that puts and fills meet
    // all sixteen numbers.
    void scribble() {
        // The pattern depends on the position alone, so two calls give the same picture. At (37,
        // 11) it is 259 + 143 + 12 * 2 = 426, and 426 % 16 = 10. No term is negative, which keeps
        // the remainder within 0 to 15.
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x)
                g.fillBox(x, y, x, y, (x * 7 + y * 13 + (x / 3) * (y / 5)) % 16);
    }

    GraphicsScreen g;
};

struct RoundCase {
    float in;
    int out;
};

// The .5 inputs are exact in a float, so they are true ties. Rounding halves away from zero would
// give 131 for 130.5 and -3 for -2.5, and adding a half before flooring would give 1 for 0.5.
TEST(RoundCoordTest, NearestWithHalvesToEven) {
    const RoundCase cases[] = {{130.5f, 130}, {131.5f, 132}, {0.5f, 0},     {1.5f, 2},
                               {-0.5f, 0},    {-1.5f, -2},   {-2.5f, -2},   {2.49f, 2},
                               {2.51f, 3},    {-2.6f, -3},   {639.0f, 639}, {-7.0f, -7}};
    for (const RoundCase& c : cases) EXPECT_EQ(roundCoord(c.in), c.out) << c.in;
}

// Each plane of a row is rounded up to whole bytes. For 99 x 79 that is 13 bytes a plane, 52 a
// row, 4108 for all rows and 4112 with the leading four. Widths 8 and 9 sit on either side of the
// step from one byte to two.
TEST(ImageStorageTest, FourBytesThenFourPlanesARow) {
    const std::pair<std::pair<int, int>, std::size_t> cases[] = {{{99, 79}, 4112},
                                                                 {{101, 101}, 5256},
                                                                 {{99, 19}, 992},
                                                                 {{1, 1}, 8},
                                                                 {{8, 1}, 8},
                                                                 {{9, 1}, 12},
                                                                 {{640, 400}, 4 + 400 * 4 * 80}};
    for (const auto& [size, bytes] : cases)
        EXPECT_EQ(imageStorageBytes(size.first, size.second), bytes)
            << size.first << "x" << size.second;
}

// Needs its own screen, because the fixture's has had setScreen called already. The different page
// numbers also show the argument order: the drawing page first, the shown page second.
TEST(GraphicsScreenModeTest, FirstSetScreenSetsTheMode) {
    GraphicsScreen fresh;
    EXPECT_FALSE(fresh.modeSet());
    fresh.setScreen(1, 0);
    EXPECT_TRUE(fresh.modeSet());
    EXPECT_EQ(fresh.palette(), DefaultPalette);
    EXPECT_EQ(fresh.defaultColor(), 7);
    EXPECT_EQ(fresh.drawPage(), 1);
    EXPECT_EQ(fresh.shownPage(), 0);
    EXPECT_EQ(DefaultPalette[8], 0x777);
    EXPECT_EQ(DefaultPalette[13], 0xA0A);
}

TEST_F(GraphicsScreenTest, LaterSetScreenKeepsPaletteAndPixels) {
    g.setPaletteEntry(0, 0x001);
    g.fillBox(0, 0, 9, 9, 4);
    g.setScreen(1, 0);
    g.setScreen(0, 0);
    EXPECT_EQ(g.palette()[0], 0x001);
    EXPECT_EQ(at(9, 9), 4);
}

// Each pair has one valid number, so both arguments must be checked separately. A refused call
// must not take over its valid half either, hence the look at drawPage afterwards.
TEST_F(GraphicsScreenTest, PagesOtherThanZeroAndOneFail) {
    const std::pair<int, int> cases[] = {{2, 0}, {0, 2}, {-1, 0}, {0, -1}};
    for (auto [draw, shown] : cases)
        expectFailure([&] { g.setScreen(draw, shown); }, messages::kBadArgument);
    EXPECT_EQ(g.drawPage(), 0);
}

// Entry numbers run from 0 to 15 and codes from 0 to 0xFFF, and the cases lie one step outside
// each end. An accepted change raises the revision although no pixel changes, because the shown
// picture looks different.
TEST_F(GraphicsScreenTest, PaletteEntryLimits) {
    const std::pair<int, int> bad[] = {{16, 0}, {-1, 0}, {0, 0x1000}, {0, -1}};
    for (auto [number, code] : bad)
        expectFailure([&] { g.setPaletteEntry(number, code); }, messages::kBadArgument);
    EXPECT_EQ(g.palette(), DefaultPalette);

    auto before = g.shownRevision();
    g.setPaletteEntry(15, 0xFFF);
    g.setPaletteEntry(0, 0x001);
    EXPECT_EQ(g.palette()[15], 0xFFF);
    EXPECT_EQ(g.palette()[0], 0x001);
    EXPECT_GT(g.shownRevision(), before);
}

// shownRevision tells whether the visible picture may have changed, so drawing on page 1 while
// page 0 is shown must not move it. The circle reaches no further than column 80, which leaves
// (50, 50) with the box's colour.
TEST_F(GraphicsScreenTest, DrawingOnTheHiddenPageLeavesTheShownOneAlone) {
    g.setScreen(1, 0);
    auto before = g.shownRevision();
    g.fillBox(0, 0, 639, 399, 3);
    g.drawCircle(100, 100, 20, 5);
    EXPECT_EQ(g.shownRevision(), before);
    EXPECT_EQ(at(50, 50, 0), 0);
    EXPECT_EQ(at(50, 50, 1), 3);

    g.setScreen(0, 0);
    EXPECT_EQ(at(50, 50, 1), 3);
    // Page 0 is now both drawn on and shown, so this line must raise the count above the value
    // taken at the start, and page 1 must keep its 3.
    g.drawLine(0, 0, 5, 5, 2);
    EXPECT_GT(g.shownRevision(), before);
    EXPECT_EQ(at(50, 50, 1), 3);
}

// Both pages are still blank here, so not one pixel differs on view. The revision has to rise
// because of the page switch itself.
TEST_F(GraphicsScreenTest, ShowingTheOtherPageCountsAsAChange) {
    auto before = g.shownRevision();
    g.setScreen(0, 1);
    EXPECT_GT(g.shownRevision(), before);
}

// Page 0 is the shown one at the time of the clear, so a clear that went by the shown page would
// wipe the 5 and leave the 6.
TEST_F(GraphicsScreenTest, ClearDrawingPageLeavesTheOtherPage) {
    g.fillBox(0, 0, 639, 399, 5);
    g.setScreen(1, 0);
    g.fillBox(0, 0, 639, 399, 6);
    g.clearDrawingPage();
    EXPECT_EQ(at(320, 200, 1), 0);
    EXPECT_EQ(at(320, 200, 0), 5);
}

// The last case has a valid fill colour and a bad border colour: paintRegion checks both numbers.
TEST_F(GraphicsScreenTest, ColourNumbersOutsideSixteenFail) {
    expectFailure([&] { g.drawLine(0, 0, 1, 1, 16); }, messages::kBadArgument);
    expectFailure([&] { g.fillBox(0, 0, 1, 1, -1); }, messages::kBadArgument);
    expectFailure([&] { g.paintRegion(5, 5, 3, 16); }, messages::kBadArgument);
}

// Accepted coordinates run from -32768 to 32767. The line between these two extremes takes 65535
// steps, more than a signed 16-bit count holds, and must still cross the visible part of row 200
// from edge to edge.
TEST_F(GraphicsScreenTest, CoordinatesBeyondSixteenBitsOverflow) {
    expectFailure([&] { g.drawLine(0, 0, 40000, 1, 2); }, messages::kOverflow);
    expectFailure([&] { g.drawCircle(-1e9f, 0, 5, 2); }, messages::kOverflow);
    g.drawLine(-32768, 200, 32767, 200, 2);
    EXPECT_EQ(at(0, 200), 2);
    EXPECT_EQ(at(639, 200), 2);
}

// Both corners belong to the box. A second fill starting at (1, 1) therefore leaves the old 9 in
// row 0 and column 0 and still covers (639, 399).
TEST_F(GraphicsScreenTest, FillBoxFromOneOneLeavesRowZeroAndColumnZero) {
    g.fillBox(0, 0, 639, 399, 9);
    g.fillBox(1, 1, 639, 399, 13);
    for (int x = 0; x < kScreenWidth; ++x) EXPECT_EQ(at(x, 0), 9) << x;
    for (int y = 0; y < kScreenHeight; ++y) EXPECT_EQ(at(0, y), 9) << y;
    EXPECT_EQ(at(1, 1), 13);
    EXPECT_EQ(at(639, 399), 13);
}

// Both axes are given high to low and x overshoots both sides, so the result is rows 10 to 20 at
// full width. Rows 9 and 21 catch a box that is one row too tall.
TEST_F(GraphicsScreenTest, FillBoxTakesCornersInEitherOrderAndIsClipped) {
    g.fillBox(700, 20, -50, 10, 4);
    for (int y = 9; y <= 21; ++y)
        for (int x : {0, 320, 639})
            EXPECT_EQ(at(x, y), (y >= 10 && y <= 20) ? 4 : 0) << x << "," << y;
    // If each corner were only clamped to the screen, this box would shrink to the single pixel
    // (639, 399), so that is the pixel to look at.
    g.fillBox(700, 500, 650, 450, 4);  // wholly off the screen
    EXPECT_EQ(at(639, 399), 0);
}

TEST_F(GraphicsScreenTest, DrawBoxIsTheOutlineOnlyAndClipped) {
    g.drawBox(20, 30, 10, 10, 6);
    for (int y = 5; y < 35; ++y)
        for (int x = 5; x < 25; ++x) {
            bool inside = x >= 10 && x <= 20 && y >= 10 && y <= 30;
            bool edge = inside && (x == 10 || x == 20 || y == 10 || y == 30);
            EXPECT_EQ(at(x, y), edge ? 6 : 0) << x << "," << y;
        }
    // Only the right edge at x = 5 and the bottom edge at y = 5 are visible. Clipping must drop
    // the other two rather than move them to row 0 and column 0, so (0, 0), inside the box, stays
    // 0.
    g.drawBox(-10, -10, 5, 5, 3);
    EXPECT_EQ(at(5, 0), 3);
    EXPECT_EQ(at(0, 5), 3);
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(639, 399), 0);
}

// A line has one pixel for each step along its longer axis, plus the starting one. From (33, 13)
// to (60, 27) the distances are 27 and 14, which gives 28 pixels; a line from a point to itself
// gives 1.
TEST_F(GraphicsScreenTest, LinesSetBothEndsAndStepByOnePixel) {
    const std::pair<std::pair<int, int>, std::pair<int, int>> cases[] = {
        {{33, 13}, {60, 27}},  {{105, 16}, {85, 52}}, {{52, 67}, {40, 62}},
        {{10, 90}, {110, 90}}, {{7, 7}, {7, 7}},      {{0, 399}, {639, 0}}};
    for (const auto& [a, b] : cases) {
        // The count below covers the whole page, so the previous case's line has to go first.
        g.clearDrawingPage();
        g.drawLine(a.first, a.second, b.first, b.second, 1);
        EXPECT_EQ(at(a.first, a.second), 1);
        EXPECT_EQ(at(b.first, b.second), 1);
        int set = 0;
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x) set += at(x, y) == 1;
        int steps = std::max(std::abs(b.first - a.first), std::abs(b.second - a.second));
        EXPECT_EQ(set, steps + 1) << a.first << "," << a.second;
    }
}

// In row-by-row storage, x = -1 in row 50 is the same element as (639, 49), and x = 640 in row 300
// is (0, 301). Those two pixels show whether a line ran over into a neighbouring row.
TEST_F(GraphicsScreenTest, LinePixelsOffTheScreenAreNotSet) {
    g.drawLine(-100, 50, 100, 50, 2);
    g.drawLine(600, 300, 700, 300, 2);
    EXPECT_EQ(at(0, 50), 2);
    EXPECT_EQ(at(100, 50), 2);
    EXPECT_EQ(at(639, 49), 0);
    EXPECT_EQ(at(639, 300), 2);
    EXPECT_EQ(at(0, 301), 0);
}

// The circle's pixels, relative to its centre, drawn alone on a cleared page.
std::set<std::pair<int, int>> circlePixels(GraphicsScreen& g, float r) {
    // Clears the drawing page but reads page 0, so callers must have page 0 selected for drawing.
    // With the centre at (320, 200), a radius up to 199 fits on the screen whole: rows 1 to 399.
    g.clearDrawingPage();
    g.drawCircle(320, 200, r, 2);
    std::set<std::pair<int, int>> pixels;
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x)
            if (g.page(0)[y * kScreenWidth + x] == 2) pixels.insert({x - 320, y - 200});
    return pixels;
}

TEST_F(GraphicsScreenTest, CirclesAreSymmetricAndClosed) {
    std::vector<int> radii;
    for (int r = 0; r <= 40; ++r) radii.push_back(r);
    radii.insert(radii.end(), {57, 100, 150, 199});
    for (int r : radii) {
        SCOPED_TRACE(r);
        auto pixels = circlePixels(g, static_cast<float>(r));
        ASSERT_FALSE(pixels.empty());
        EXPECT_TRUE(pixels.count({r, 0}) && pixels.count({0, -r}));
        for (auto [x, y] : pixels) {
            // Swapping the axes and flipping each of them, asked of every pixel in the set,
            // together give the full eightfold symmetry.
            for (auto m : {std::pair{y, x}, std::pair{-x, y}, std::pair{x, -y}})
                EXPECT_TRUE(pixels.count(m)) << x << "," << y;
            double d = std::hypot(x, y);
            EXPECT_LT(std::abs(d - r), 1.0) << x << "," << y;
            // Radius 0 draws the centre alone, which has no neighbours to count.
            if (r == 0) continue;
            // Diagonal contact counts. A ring in which each pixel touches at least two others has
            // no loose end where a fill could start to leak out.
            int neighbours = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    neighbours += (dx || dy) && pixels.count({x + dx, y + dy});
            EXPECT_GE(neighbours, 2) << x << "," << y;
        }
    }
}

// Puts the fill colour and a third colour inside before painting, so the fill has to pass over
// both. At radius 1 the half radius is 0 and both land on the starting pixel itself.
TEST_F(GraphicsScreenTest, PaintInsideACircleStaysInsideAndPaintsOver) {
    for (int r : {1, 2, 3, 5, 8, 15, 31, 64, 150}) {
        SCOPED_TRACE(r);
        g.fillBox(0, 0, 639, 399, 9);
        // the fill colour and another one already inside
        g.fillBox(320 - r / 2, 200, 320 + r / 2, 200, 5);
        g.fillBox(320, 200 - r / 2, 320, 200 - r / 2, 3);
        g.drawCircle(320, 200, static_cast<float>(r), 2);
        g.paintRegion(320, 200, 5, 2);
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x) {
                // The ring lies within one pixel of the radius, so pixels from r - 1 to r + 1 are
                // left unchecked. Beyond that band the 9 must survive, and within it everything
                // must have turned to 5.
                double d = std::hypot(x - 320, y - 200);
                std::uint8_t p = at(x, y);
                if (d > r + 1) {
                    ASSERT_EQ(p, 9) << x << "," << y;
                }
                if (d < r - 1) {
                    ASSERT_EQ(p, 5) << x << "," << y;
                }
            }
    }
}

TEST_F(GraphicsScreenTest, RadiusRoundsAndIsChecked) {
    auto eight = circlePixels(g, 8);
    EXPECT_EQ(circlePixels(g, 7.5f), eight);  // an exact half goes to the even 8
    EXPECT_EQ(circlePixels(g, 8.4f), eight);
    // A negative radius is a bad argument, while one past 32767 is an overflow: two different
    // failures for one parameter. The largest legal radius just has to return, since its ring lies
    // far off the screen.
    expectFailure([&] { g.drawCircle(100, 100, -1, 2); }, messages::kBadArgument);
    expectFailure([&] { g.drawCircle(100, 100, 32768, 2); }, messages::kOverflow);
    g.drawCircle(100, 100, 32767, 2);
}

// Painting starts left of both inner lines. The pixels at 160 and 199 are reached only by crossing
// them, and (170, 150) shows that the second line is itself painted over.
TEST_F(GraphicsScreenTest, PaintGoesThroughTheFillColourAndStopsOnlyAtTheBorder) {
    g.drawBox(100, 100, 200, 200, 2);
    g.drawLine(150, 101, 150, 199, 5);  // a wall of the fill colour is no wall
    g.drawLine(170, 101, 170, 199, 7);  // nor is one of another colour
    g.paintRegion(120, 150, 5, 2);
    EXPECT_EQ(at(160, 150), 5);
    EXPECT_EQ(at(199, 199), 5);
    EXPECT_EQ(at(170, 150), 5);
    EXPECT_EQ(at(100, 150), 2);
    EXPECT_EQ(at(99, 150), 0);
    EXPECT_EQ(at(201, 201), 0);
}

TEST_F(GraphicsScreenTest, PaintFromTheBorderOrOffTheScreenDoesNothing) {
    g.drawBox(100, 100, 200, 200, 2);
    // Declared with auto, this is a copy of the page, not a reference to it, so the comparison at
    // the end really sets old pixels against new ones.
    auto before = g.page(0);
    g.paintRegion(100, 150, 5, 2);
    g.paintRegion(-1, 10, 5, 2);
    g.paintRegion(10, 400, 5, 2);
    // Far outside the 16-bit range. drawCircle fails with an overflow for such a coordinate, but a
    // paint that starts off the screen returns quietly.
    g.paintRegion(1e20f, 10, 5, 2);
    EXPECT_EQ(g.page(0), before);
}

// The line cuts the screen into columns 0 to 9 and the rest. Stepping left from (0, 1) without an
// edge check would reach (639, 0), and the fill would spread over the right side from there.
TEST_F(GraphicsScreenTest, PaintIsBoundedByTheScreenEdgeWithoutWrapping) {
    g.drawLine(10, 0, 10, 399, 2);
    g.paintRegion(5, 5, 4, 2);
    EXPECT_EQ(at(0, 399), 4);
    EXPECT_EQ(at(9, 0), 4);
    EXPECT_EQ(at(639, 0), 0);
    EXPECT_EQ(at(11, 200), 0);
}

// No pixel has the border colour 15, so only the screen's edges stop the fill.
TEST_F(GraphicsScreenTest, PaintOfTheWholeScreenWorks) {
    g.paintRegion(320, 200, 3, 15);
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) ASSERT_EQ(at(x, y), 3);
}

// The path is about 128,000 pixels long with hardly a branch. A fill that made one nested call for
// each pixel would go that deep on the stack.
TEST_F(GraphicsScreenTest, PaintOfAScreenWideMazeWorks) {
    // Walls on every odd column, open at the top and the bottom in turn: one path that
    // winds across the whole screen.
    for (int x = 1; x < kScreenWidth; x += 2) {
        // Column 1 gives 0, so its wall covers rows 0 to 398 and opens at row 399; column 3 gives
        // 1 and opens at row 0.
        bool openAtTop = (x / 2) % 2 == 1;
        g.drawLine(x, openAtTop ? 1 : 0, x, openAtTop ? 399 : 398, 2);
    }
    // Scatters the fill colour along the first column, the starting pixel included, so pixels that
    // already have it must not end the fill.
    for (int y = 0; y < kScreenHeight; y += 3) g.fillBox(0, y, 0, y, 6);
    g.paintRegion(0, 0, 6, 2);
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x)
            ASSERT_TRUE(at(x, y) == 2 || at(x, y) == 6) << x << "," << y;
}

// Putting an image combines it with the page by exclusive or, so a second put at the same place
// cancels the first. The image comes from page 0 and is put on page 1: it carries no tie to its
// source page.
TEST_F(GraphicsScreenTest, PuttingTwiceRestoresWhateverLayBeneath) {
    scribble();
    Image image(3000);
    g.captureImage(37, 11, 137, 111, image);
    g.setScreen(1, 0);
    g.fillBox(0, 0, 639, 399, 0);
    scribble();
    g.fillBox(0, 0, 300, 0, 15);
    auto before = g.page(1);
    g.putImage(5, 0, image);
    // Without this check, a putImage that did nothing at all would pass the test.
    EXPECT_NE(g.page(1), before);
    g.putImage(5, 0, image);
    EXPECT_EQ(g.page(1), before);
}

// At the corner it was captured from, each pixel meets its own value, and a number combined with
// itself by exclusive or is 0. The widths lie on and around multiples of eight, where a row's last
// plane byte is full or partly used.
TEST_F(GraphicsScreenTest, CaptureThenPutAtItsCornerClears) {
    scribble();
    for (int w : {1, 7, 8, 9, 16, 17, 101, 640}) {
        SCOPED_TRACE(w);
        int h = w == 640 ? 400 : 23;
        Image image(imageStorageBytes(w, h) / 4 + 1);
        // Keeps the right column at 600 for each narrow width, with the lower edge on the last
        // row: width 101 covers columns 500 to 600.
        int x0 = w == 640 ? 0 : 601 - w;
        int y0 = w == 640 ? 0 : 377;
        g.captureImage(x0, y0, x0 + w - 1, y0 + h - 1, image);
        ASSERT_EQ(image.width(), w);
        ASSERT_EQ(image.height(), h);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) ASSERT_EQ(image.pixel(i, j), at(x0 + i, y0 + j));
        auto before = g.page(0);
        g.putImage(x0, y0, image);
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x) {
                bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
                ASSERT_EQ(at(x, y), inside ? 0 : before[y * kScreenWidth + x]) << x << "," << y;
            }
        // Puts the captured pixels back over the zeros, so that the next width again captures the
        // pattern and not a blank area.
        g.putImage(x0, y0, image);
    }
}

TEST_F(GraphicsScreenTest, ReversedCornersCaptureTheSameImage) {
    scribble();
    const std::pair<int, int> far[] = {{110, 110}, {10, 110}, {110, 10}};
    Image inOrder(3000);
    g.captureImage(10, 10, 110, 110, inOrder);
    for (auto [x, y] : far) {
        Image reversed(3000);
        // Works out the corner opposite the given one: (110, 10) is paired with (10, 110). The raw
        // bytes are compared, so the stored size and the unused bits at each row's end must agree
        // as well as the pixels.
        g.captureImage(x, y, x == 10 ? 110 : 10, y == 10 ? 110 : 10, reversed);
        EXPECT_TRUE(std::equal(inOrder.bytes(), inOrder.bytes() + inOrder.storageBytes(),
                               reversed.bytes()));
    }
}

TEST_F(GraphicsScreenTest, CaptureRefusesStorageTooSmall) {
    Image exact(imageStorageBytes(99, 79) / 4);  // 4112 bytes, 1028 elements
    g.captureImage(11, 11, 109, 89, exact);
    EXPECT_EQ(exact.width(), 99);
    // One element, four bytes, short of what 99 x 79 needs. The refused capture must not leave a
    // size behind, so the image still reports width 0.
    Image small(imageStorageBytes(99, 79) / 4 - 1);
    expectFailure([&] { g.captureImage(11, 11, 109, 89, small); }, messages::kBadArgument);
    EXPECT_EQ(small.width(), 0);
    Image none(0);
    expectFailure([&] { g.captureImage(0, 0, 0, 0, none); }, messages::kBadArgument);
}

// Capturing does not clip as drawing does. Column 640 is just one past the edge and already fails.
TEST_F(GraphicsScreenTest, CaptureOffTheScreenFails) {
    Image image(3000);
    expectFailure([&] { g.captureImage(-1, 0, 10, 10, image); }, messages::kBadArgument);
    expectFailure([&] { g.captureImage(630, 0, 640, 10, image); }, messages::kBadArgument);
}

// The image is 101 pixels square, so 539 and 299 are the last positions that fit: 539 + 100 = 639
// and 299 + 100 = 399. On a blank page a put leaves the image's own colours, which the last pixel
// confirms.
TEST_F(GraphicsScreenTest, PutThatWouldLeaveTheScreenFailsAndDrawsNothing) {
    scribble();
    Image image(3000);
    g.captureImage(0, 0, 100, 100, image);
    g.fillBox(0, 0, 639, 399, 0);
    const std::pair<int, int> bad[] = {{540, 0}, {-1, 0}, {0, -1}, {0, 300}, {540, 300}};
    for (auto [x, y] : bad) {
        expectFailure([&] { g.putImage(x, y, image); }, messages::kBadArgument);
        EXPECT_EQ(g.page(0), Page{}) << x << "," << y;
    }
    g.putImage(539, 299, image);
    EXPECT_EQ(at(639, 399), image.pixel(100, 100));
    // Has storage but was never captured into, so it has no size and putImage refuses it.
    Image empty(100);
    expectFailure([&] { g.putImage(0, 0, empty); }, messages::kBadArgument);
}

// An image of w x h pixels straight in its storage, every plane bit random, the bits past the
// width in each row's last plane byte too (putImage leaves those alone).
Image randomImage(int w, int h, std::mt19937& random) {
    Image image(imageStorageBytes(w, h) / 4);
    std::uint8_t* bytes = image.bytes();
    // The size takes two 16-bit numbers, low byte first: width 640 becomes 0x80, 0x02. The random
    // bytes start after them at index 4, or they would overwrite it.
    bytes[0] = static_cast<std::uint8_t>(w & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(w >> 8);
    bytes[2] = static_cast<std::uint8_t>(h & 0xFF);
    bytes[3] = static_cast<std::uint8_t>(h >> 8);
    for (std::size_t i = 4; i < imageStorageBytes(w, h); ++i)
        bytes[i] = static_cast<std::uint8_t>(random());
    return image;
}

// Every route the processor has puts what the plain route puts, at every column and every
// row up to the page's edges, and leaves every pixel outside the image as it was.
TEST(PutImageRoutesTest, EveryRouteGivesThePlainPage) {
    std::mt19937 random(101);
    GraphicsScreen plain;
    plain.setScreen(0, 0);
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; x += 5)
            plain.fillBox(x, y, x + 4, y, static_cast<int>(random() % 16));
    for (PixelRoute route : availableRoutes()) {
        SCOPED_TRACE(static_cast<int>(route));
        // The reference screen keeps changing from one route to the next, so each route has to
        // start from a copy taken here, not from the first picture.
        GraphicsScreen fast = plain;
        // The widths gather around 8, 16, 32 and 64, where code working on blocks of that many
        // pixels changes from whole blocks to a remainder.
        for (int w : {1, 5, 8, 13, 16, 17, 31, 32, 33, 63, 64, 65, 101, 255, 639, 640}) {
            SCOPED_TRACE(w);
            const int h = w == 101 ? 101 : 3;
            const Image image = randomImage(w, h, random);
            std::vector<std::pair<int, int>> places;
            for (int x = 0; x <= kScreenWidth - w; ++x)
                for (int y : {0, 200, kScreenHeight - h}) places.push_back({x, y});
            for (int y = 0; y <= kScreenHeight - h; ++y)
                for (int x : {0, (kScreenWidth - w) / 2, kScreenWidth - w})
                    places.push_back({x, y});
            for (auto [x, y] : places) {
                // The pages are not reset between puts. Both screens get the same sequence, so
                // they must stay equal, and comparing after each put names the first position
                // where a route goes wrong.
                plain.putImage(x, y, image, PixelRoute::plain);
                fast.putImage(x, y, image, route);
                ASSERT_EQ(std::memcmp(plain.page(0).data(), fast.page(0).data(), sizeof(Page)), 0)
                    << x << "," << y;
            }
        }
        ASSERT_EQ(fast.page(1), plain.page(1));
    }
}

// What a route keeps of an image it has put goes when the image's storage changes: captured
// again, or written through a pointer kept from before the put.
TEST(PutImageRoutesTest, AnImageChangedAfterAPutIsPutAsItNowIs) {
    std::mt19937 random(7);
    for (PixelRoute route : availableRoutes()) {
        SCOPED_TRACE(static_cast<int>(route));
        GraphicsScreen plain;
        plain.setScreen(0, 0);
        for (int y = 0; y < kScreenHeight; ++y)
            plain.fillBox(0, y, 639, y, static_cast<int>(random() % 16));
        GraphicsScreen fast = plain;
        Image image(imageStorageBytes(80, 60) / 4);
        plain.captureImage(10, 10, 49, 39, image);
        std::uint8_t* kept = image.bytes();
        // A failed ASSERT leaves only this lambda, so the remaining steps of the test still run.
        auto putBoth = [&](int x, int y) {
            plain.putImage(x, y, image, PixelRoute::plain);
            fast.putImage(x, y, image, route);
            ASSERT_EQ(fast.page(0), plain.page(0));
        };
        // Gives the route a chance to keep something of the image. The pixel change that follows
        // goes through the pointer fetched earlier, with no call on the image to announce it.
        putBoth(3, 4);
        kept[4 + 5] ^= 0x10;  // one pixel of the first row's plane 0
        putBoth(3, 4);
        plain.captureImage(100, 100, 120, 110, image);
        putBoth(200, 300);
        plain.captureImage(0, 0, 79, 59, image);  // a larger image in the same storage
        putBoth(500, 300);
    }
}

// An image partly off the page is refused by every route, with the page untouched.
TEST(PutImageRoutesTest, EveryRouteRefusesAnImagePartlyOffThePage) {
    std::mt19937 random(5);
    for (PixelRoute route : availableRoutes()) {
        SCOPED_TRACE(static_cast<int>(route));
        for (int w : {1, 32, 101, 640}) {
            const int h = w == 640 ? 400 : 20;
            const Image image = randomImage(w, h, random);
            GraphicsScreen g;
            g.setScreen(0, 0);
            // Each position is one pixel too far: 641 - w puts the last column at 640, and 401 - h
            // the last row at 400. The page can be compared with a blank one because every image
            // size gets a new screen.
            const std::pair<int, int> bad[] = {
                {-1, 0}, {0, -1}, {641 - w, 0}, {0, 401 - h}, {641 - w, 401 - h}, {-1, 401 - h}};
            for (auto [x, y] : bad) {
                expectFailure([&] { g.putImage(x, y, image, route); }, messages::kBadArgument);
                EXPECT_EQ(g.page(0), Page{}) << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace machine
