/*
 * Finds the target under a pixel by searching in list order, so the earlier of overlapping ones
 * wins.
 */
#include "hosts/shared/targets.h"

namespace hosts {

const machine::Target* targetAt(std::span<const machine::Target> targets, int x, int y) {
    for (const machine::Target& t : targets) {
        // Right and bottom edges are outside: x 10 with width 5 covers 10 to 14.
        if (x >= t.x && x < t.x + t.width && y >= t.y && y < t.y + t.height) return &t;
    }
    return nullptr;
}

}  // namespace hosts
