#include "board/replay.h"

#include <gtest/gtest.h>

namespace {

TEST(ReplayTest, Smoke) {
    auto r = board::replayRun("{clock 12:00:00.50}x5x1x{wait 3000}q", {},
                              board::boundsForLife(std::chrono::seconds(86400)));
    ASSERT_EQ(r.verdict, board::ReplayVerdict::played) << r.problem;
    ASSERT_EQ(r.games.size(), 1u);
    EXPECT_EQ(r.games[0].level, 5);
    EXPECT_EQ(r.games[0].slot, 1);
    std::printf("%lld %lld %f '%s'\n", r.games[0].strikes, r.games[0].hits, r.games[0].playSeconds,
                r.games[0].nameUtf8.c_str());
}

}  // namespace
