/*
 * Replays one game's ticks in plain arithmetic, giving a second calculation of the counters,
 * positions and final random state to hold against a real run. Each tick takes its key, draws for
 * a mole, then judges the strike, so a strike can hit a mole that came up in the same tick.
 */
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "machine/random_source.h"

namespace testing_support {

// An independent model of one game's ticks: what the random draws and the keys make of
// the counters and positions. Keys are given per tick, counted from 0.
struct ModelGame {
    int ticks = 0;
    float appearances = 0;
    float strikes = 0;
    float hits = 0;
    float moleX = 130, moleY = 20;
    float hammerX = 130, hammerY = 100;
    bool quit = false;
    std::uint32_t state = 0;
};

inline ModelGame playModel(std::uint32_t state, float spawnRange,
                           const std::function<std::string(int)>& keyAt) {
    machine::RandomSource r;
    r.setState(state);
    ModelGame g;
    static const char* kKeys = "123456789";
    static const float kHoleX[] = {130, 240, 350, 130, 240, 350, 130, 240, 350};
    static const float kHoleY[] = {320, 320, 320, 210, 210, 210, 100, 100, 100};
    for (;; ++g.ticks) {
        std::string key = keyAt(g.ticks);
        // The cast drops the fraction: with a range of 30, a draw of 0.05 gives 1 and a mole comes
        // up. Two more draws follow only then, column before row, and that order decides the hole.
        int spawn = static_cast<int>(r.nextRandom() * spawnRange);
        if (spawn == 1 || spawn == 2) {
            int c = static_cast<int>(r.nextRandom() * 3);
            int row = static_cast<int>(r.nextRandom() * 3);
            g.moleX = 130.0f + 110.0f * static_cast<float>(c);
            g.moleY = 20.0f + 110.0f * static_cast<float>(row);
            g.appearances += 1;
        }
        // The fiftieth mole ends the game before that tick's key is looked at, though the tick
        // still counts.
        if (g.appearances >= 50) {
            ++g.ticks;
            break;
        }
        if (key.size() == 1 && key[0] >= '1' && key[0] <= '9') {
            int k = key[0] - '1';
            (void)kKeys;
            g.hammerX = kHoleX[k];
            g.hammerY = kHoleY[k];
            g.strikes += 1;
            // Key 8 puts the hammer at (240, 100), which hits a mole at (240, 20).
            if (g.moleX == g.hammerX && g.hammerY == g.moleY + 80) g.hits += 1;
        }
        if (key == "q") {
            ++g.ticks;
            g.quit = true;
            break;
        }
    }
    g.state = r.state();
    return g;
}

}  // namespace testing_support
