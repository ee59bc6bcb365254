// The click targets of the windowed hosts: which one a pixel of the picture falls in.
#include "hosts/shared/targets.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(TargetAt, ThePixelsOfARectangleFromItsCornerOverItsSize) {
    const std::vector<machine::Target> targets = {{10, 20, 30, 40, "1"}, {35, 50, 20, 20, "2"}};
    struct Case {
        int x, y;
        const char* key;  // nullptr: none
    } const cases[] = {
        {10, 20, "1"},    {39, 59, "1"},     {40, 20, nullptr}, {10, 60, nullptr},
        {9, 20, nullptr}, {10, 19, nullptr}, {36, 55, "1"},  // both hold it: the first one listed
        {45, 65, "2"},    {54, 69, "2"},     {55, 69, nullptr}, {0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const machine::Target* found = hosts::targetAt(targets, c.x, c.y);
        if (!c.key) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->key, c.key);
        }
    }
    EXPECT_EQ(hosts::targetAt({}, 10, 20), nullptr);
}

}  // namespace
