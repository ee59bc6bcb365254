/*
 * Pins each stage of the generator: a known or seeded state, the state a draw leaves behind, and
 * the float made from it. State has 24 bits and a draw is the new state divided by 2^24, so the
 * integer checks tell a wrong step from a wrong conversion.
 */
#include "machine/random_source.h"

#include <gtest/gtest.h>

#include <cmath>

namespace machine {
namespace {

struct SeedCase {
    float seconds;
    std::uint32_t seededState;
    std::uint32_t firstState;
    float firstDraw;
};

TEST(RandomSourceTest, UnseededSequenceStartsFromItsInitialState) {
    RandomSource r;
    EXPECT_EQ(r.state(), 327680u);
    const std::uint32_t states[] = {1547971, 5541498, 7297877};
    const float draws[] = {0.09226626f, 0.3302990f, 0.4349874f};
    for (int i = 0; i < 3; ++i) {
        float d = r.nextRandom();
        EXPECT_EQ(r.state(), states[i]);
        EXPECT_FLOAT_EQ(d, draws[i]);
        // A state below 2^24 fits a float's 24-bit significand and the divisor is a power of two,
        // so plain equality holds.
        EXPECT_EQ(d, static_cast<float>(states[i]) / 16777216.0f);  // exact
    }
}

TEST(RandomSourceTest, SeedTakesTheUpperWordsOfTheClockAsADouble) {
    const SeedCase cases[] = {
        {43200.5f, 5829888, 3129283, 0.1865198f},  // 12:00:00.50
        {0.0f, 0, 2531011, 0.1508600f},            // midnight
    };
    for (const SeedCase& c : cases) {
        // 43200.5 as a double is 0x40E5181000000000; its top 16-bit words, 0x40E5 and 0x1810, XOR
        // to 0x58F5. Above a new source's low byte of 0 that makes 0x58F500, or 5829888.
        RandomSource r;
        r.seed(c.seconds);
        EXPECT_EQ(r.state(), c.seededState) << c.seconds;
        float d = r.nextRandom();
        EXPECT_EQ(r.state(), c.firstState);
        EXPECT_FLOAT_EQ(d, c.firstDraw);
    }
}

TEST(RandomSourceTest, SeedKeepsTheLowByte) {
    RandomSource r;
    r.setState(0x1234AB);
    r.seed(43200.5f);
    EXPECT_EQ(r.state(), (0x58F5u << 8) | 0xABu);
}

TEST(RandomSourceTest, DrawsStayBelowOneAndFloorsBelowTheirRange) {
    RandomSource r;
    r.setState(16777215);
    for (std::uint32_t s : {0u, 1u, 16777215u, 8388608u}) {
        r.setState(s);
        for (int i = 0; i < 100000; ++i) {
            float d = r.nextRandom();
            ASSERT_LT(d, 1.0f);
            ASSERT_GE(d, 0.0f);
            ASSERT_LT(static_cast<int>(d * 3), 3);
            ASSERT_LT(static_cast<int>(d * 110), 110);
            ASSERT_LT(static_cast<int>(d * 30), 30);
        }
    }
    // the largest draw there is, times the ranges of the game
    float largest = 16777215.0f / 16777216.0f;
    // The product must not round up to n: for 3 it falls 1.79e-7 short, more than half the 2.38e-7
    // float spacing there, so it rounds to below 3.
    for (float n : {3.0f, 30.0f, 50.0f, 70.0f, 90.0f, 110.0f})
        EXPECT_LT(std::floor(largest * n), n);
}

}  // namespace
}  // namespace machine
