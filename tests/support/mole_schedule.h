#pragma once
// Where the moles of one game come up, tick by tick, and the keys of a player who strikes
// each of them a given number of ticks after it came up: the suspect flag's fixtures.
#include <cstdint>
#include <string>
#include <vector>

#include "machine/random_source.h"

namespace testing_support {

inline float spawnRangeOf(int level) {
    static const float kRanges[] = {110, 90, 70, 50, 30};
    return kRanges[level - 1];
}

// The keys of a game never change the draws, so a game's appearances follow from the state
// its first tick starts from.
struct Schedule {
    std::vector<int> holeKey;  // for each tick, the key of the hole a mole came up in, or 0
    std::uint32_t endState = 0;
};

inline Schedule scheduleOf(std::uint32_t state, int level) {
    machine::RandomSource r;
    r.setState(state);
    Schedule s;
    int appearances = 0;
    while (appearances < 50) {
        const int spawn = static_cast<int>(r.nextRandom() * spawnRangeOf(level));
        int key = 0;
        if (spawn == 1 || spawn == 2) {
            const int column = static_cast<int>(r.nextRandom() * 3);
            const int row = static_cast<int>(r.nextRandom() * 3);
            // the top row of holes is struck with 7 8 9, the bottom one with 1 2 3
            key = (2 - row) * 3 + column + 1;
            ++appearances;
        }
        s.holeKey.push_back(key);
    }
    s.endState = r.state();
    return s;
}

using TickKeys = std::vector<std::string>;  // one key a tick, "" for none

// Each mole struck `delay` ticks after it came up, while it is still there.
inline TickKeys strikeAfter(const Schedule& s, std::size_t delay, std::size_t moles = 50) {
    TickKeys keys(s.holeKey.size());
    std::size_t struck = 0;
    for (std::size_t t = 0; t < s.holeKey.size() && struck < moles; ++t) {
        if (s.holeKey[t] == 0) continue;
        const std::size_t at = t + delay;
        bool stillThere = at < s.holeKey.size();
        for (std::size_t u = t + 1; stillThere && u <= at; ++u) stillThere = s.holeKey[u] == 0;
        if (!stillThere) continue;
        keys[at] = std::to_string(s.holeKey[t]);
        ++struck;
    }
    return keys;
}

// The keys as a key script: a key a tick, the ticks between as waits.
inline std::string ticksText(const TickKeys& keys) {
    std::string text;
    int waits = 0;
    for (const std::string& key : keys) {
        if (key.empty()) {
            ++waits;
            continue;
        }
        if (waits > 0) text += "{wait " + std::to_string(waits) + "}";
        waits = 0;
        text += key;
    }
    if (waits > 0) text += "{wait " + std::to_string(waits) + "}";
    return text;
}

}  // namespace testing_support
