/*
 * Pins the range of clockSeconds(), 0 up to but not including 86400, and the 15-character shape of
 * timeStamp().
 */
#include "system/wall_clock.h"

#include <gtest/gtest.h>

namespace sys {
namespace {

TEST(WallClockTest, ClockSecondsIsATimeOfDay) {
    float s = clockSeconds();
    EXPECT_GE(s, 0.0f);
    EXPECT_LT(s, 86400.0f);
}

TEST(WallClockTest, TheTimeStampIsADateAndATime) {
    const std::string stamp = timeStamp();
    ASSERT_EQ(stamp.size(), 15u);
    EXPECT_EQ(stamp[8], '-');
}

}  // namespace
}  // namespace sys
