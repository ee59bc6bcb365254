#include "hosts/fit/picture_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using hosts::Box;
using hosts::PictureFit;
using hosts::PicturePoint;
using hosts::Size;

constexpr Size kPicture{640, 400};

std::string describe(const PictureFit& f) {
    return "{" + std::to_string(f.place.x) + "," + std::to_string(f.place.y) + " " +
           std::to_string(f.place.width) + "x" + std::to_string(f.place.height) + " whole " +
           std::to_string(f.wholeFactor) + " up " + std::to_string(f.upX) + "x" +
           std::to_string(f.upY) + (f.direct ? " direct}" : "}");
}

TEST(PictureFitTest, ShownShapeIsThePictureOrFourByThree) {
    EXPECT_EQ(hosts::shownShape(kPicture, false), (Size{640, 400}));
    EXPECT_EQ(hosts::shownShape(kPicture, true), (Size{640, 480}));
}

TEST(PictureFitTest, FillsTheOutputWholeWhereNearTheFitElseSharp) {
    struct Case {
        Size output;
        bool aspect;
        int forcedScale;
        PictureFit expected;
    };
    const Case cases[] = {
        // a laptop: 1x would be half the fit, so the largest fit drawn sharp from 2x
        {{1366, 768}, false, 0, {{68, 0, 1229, 768}, 0, 2, 2, false}},
        {{1366, 768}, true, 0, {{171, 0, 1024, 768}, 0, 2, 2, false}},
        // 2x is 74 % of the fit (2.7x), 3x does not fit
        {{1920, 1080}, false, 0, {{96, 0, 1728, 1080}, 0, 3, 3, false}},
        // 2x of 4:3 is 89 % of 2.25x: just short of a whole factor
        {{1920, 1080}, true, 0, {{240, 0, 1440, 1080}, 0, 3, 3, false}},
        // phones, upright and on their side: below 1x, a plain linear shrink
        {{390, 844}, false, 0, {{0, 300, 390, 244}, 0, 1, 1, false}},
        {{844, 390}, false, 0, {{110, 0, 624, 390}, 0, 1, 1, false}},
        {{640, 400}, false, 0, {{0, 0, 640, 400}, 1, 1, 1, true}},
        {{640, 400}, true, 0, {{53, 0, 533, 400}, 0, 1, 1, false}},
        {{1280, 800}, false, 0, {{0, 0, 1280, 800}, 2, 2, 2, true}},
        {{1280, 800}, true, 0, {{106, 0, 1067, 800}, 0, 2, 2, false}},
        // 2x is 91 % of the fit (2.1875x): whole, with a border
        {{1400, 880}, false, 0, {{60, 40, 1280, 800}, 2, 2, 2, true}},
        // 4:3 at a whole factor: columns whole, rows blown up to 3 and brought down to 2.4
        {{1600, 1000}, true, 0, {{160, 20, 1280, 960}, 2, 2, 3, false}},
        // a forced scale stays whole, smaller only when the output cannot hold it
        {{1920, 1080}, false, 2, {{320, 140, 1280, 800}, 2, 2, 2, true}},
        {{1366, 768}, false, 3, {{363, 184, 640, 400}, 1, 1, 1, true}},
        {{1920, 1080}, true, 1, {{640, 300, 640, 480}, 1, 1, 2, false}},
        {{390, 844}, false, 2, {{0, 300, 390, 244}, 0, 1, 1, false}},
        // a minimised window
        {{0, 0}, false, 0, {{0, 0, 0, 0}, 0, 1, 1, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.output.width) + "x" + std::to_string(c.output.height) +
                     (c.aspect ? " 4:3" : "") + " scale " + std::to_string(c.forcedScale));
        PictureFit fit = hosts::fitPicture(c.output, kPicture,
                                           hosts::shownShape(kPicture, c.aspect), c.forcedScale);
        EXPECT_EQ(describe(fit), describe(c.expected));
    }
}

TEST(PictureFitTest, NinetyPercentOfTheFitIsEnoughForAWholeFactor) {
    // a 90-pixel picture: 1x is exactly 90 % of the fit of 100 pixels, and short of 101
    constexpr Size picture{90, 90};
    EXPECT_EQ(hosts::fitPicture({100, 100}, picture, picture).wholeFactor, 1);
    EXPECT_EQ(hosts::fitPicture({100, 1000}, picture, picture).wholeFactor, 1);
    EXPECT_EQ(hosts::fitPicture({101, 101}, picture, picture).wholeFactor, 0);
}

TEST(PictureFitTest, StartingSizeIsAWholeFactorUpToThreeElseTheLargestFit) {
    struct Case {
        Size usable;
        bool aspect;
        int forcedScale;
        Size expected;
    };
    const Case cases[] = {
        {{1366, 768}, false, 0, {1229, 768}},
        // with a panel: about 1.8x
        {{1366, 736}, false, 0, {1178, 736}},
        {{1366, 736}, true, 0, {981, 736}},
        {{1920, 1080}, false, 0, {1280, 800}},
        {{1280, 1024}, false, 0, {1280, 800}},
        {{1280, 1024}, true, 0, {1280, 960}},
        {{1400, 880}, false, 0, {1280, 800}},
        {{2560, 1440}, false, 0, {1920, 1200}},
        {{3840, 2160}, false, 0, {1920, 1200}},
        {{390, 844}, false, 0, {390, 244}},
        // a forced scale is the window's size, whatever the desktop
        {{1366, 768}, false, 2, {1280, 800}},
        {{1366, 768}, true, 2, {1280, 960}},
        // no usable area known
        {{0, 0}, false, 0, {640, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.usable.width) + "x" + std::to_string(c.usable.height) +
                     (c.aspect ? " 4:3" : "") + " scale " + std::to_string(c.forcedScale));
        EXPECT_EQ(
            hosts::startingSize(c.usable, hosts::shownShape(kPicture, c.aspect), c.forcedScale),
            c.expected);
    }
}

TEST(PictureFitTest, EveryPixelsPlaceInTheOutputMapsBackToIt) {
    struct Case {
        Size output;
        bool aspect;
    };
    const Case cases[] = {{{1366, 768}, false}, {{1366, 768}, true}, {{1920, 1080}, false},
                          {{390, 844}, false},  {{640, 400}, true},  {{1280, 800}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.output.width) + "x" + std::to_string(c.output.height) +
                     (c.aspect ? " 4:3" : ""));
        PictureFit fit =
            hosts::fitPicture(c.output, kPicture, hosts::shownShape(kPicture, c.aspect));
        const Box& p = fit.place;
        auto centreX = [&](int x) { return p.x + (x + 0.5) * p.width / kPicture.width; };
        auto centreY = [&](int y) { return p.y + (y + 0.5) * p.height / kPicture.height; };
        int wrong = 0;
        for (int x = 0; x < kPicture.width; ++x)
            wrong += hosts::pictureAt(fit, kPicture, centreX(x), centreY(x % 400)) !=
                     PicturePoint{x, x % 400};
        EXPECT_EQ(wrong, 0);
        // the picture's edges are in, a hair past them is out
        EXPECT_EQ(hosts::pictureAt(fit, kPicture, p.x, p.y), (PicturePoint{0, 0}));
        EXPECT_EQ(hosts::pictureAt(fit, kPicture, p.x + p.width - 0.01, p.y + p.height - 0.01),
                  (PicturePoint{639, 399}));
        EXPECT_FALSE(hosts::pictureAt(fit, kPicture, p.x - 0.01, p.y));
        EXPECT_FALSE(hosts::pictureAt(fit, kPicture, p.x, p.y - 0.01));
        EXPECT_FALSE(hosts::pictureAt(fit, kPicture, p.x + p.width, p.y));
        EXPECT_FALSE(hosts::pictureAt(fit, kPicture, p.x, p.y + p.height));
    }
    EXPECT_FALSE(hosts::pictureAt(hosts::fitPicture({0, 0}, kPicture, kPicture), kPicture, 0, 0));
}

}  // namespace
