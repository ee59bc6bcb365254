/*
 * Moves the mole and the hammer over the nine holes and scores the strikes. State holds where each
 * picture stands; drawing a picture again at the same place takes it off, so each move draws at
 * the old position, updates it, then draws at the new one.
 */
#include <array>

#include "game/game.h"

namespace game {

namespace {

struct StrikeKey {
    const char* key;
    Position hammerPos;
};

// Keys in the order they are compared; the holes lie as on a numeric keypad.
constexpr std::array<StrikeKey, 9> StrikeKeyTable{{
    {"1", {130, 320}},
    {"2", {240, 320}},
    {"3", {350, 320}},
    {"4", {130, 210}},
    {"5", {240, 210}},
    {"6", {350, 210}},
    {"7", {130, 100}},
    {"8", {240, 100}},
    {"9", {350, 100}},
}};

constexpr long kHitEffectCounts = 300;

}  // namespace

void moleAppears(machine::Machine& m, State& s) {
    m.graphics.putImage(s.molePos.x + 1, s.molePos.y + 1, s.images.moleImage);
    // The column is drawn before the row; swapping them would change the game that a given random
    // sequence plays. A draw of 0.7 gives column 2, so x = 350. The new hole may be the old one.
    float moleColumn = static_cast<float>(static_cast<int>(m.random.nextRandom() * 3));
    float moleRow = static_cast<float>(static_cast<int>(m.random.nextRandom() * 3));
    s.molePos = {130 + 110 * moleColumn, 20 + 110 * moleRow};
    m.graphics.putImage(s.molePos.x + 1, s.molePos.y + 1, s.images.moleImage);
    s.appearances += 1;
}

void strike(machine::Machine& m, State& s, const std::string& key) {
    for (const StrikeKey& entry : StrikeKeyTable) {
        if (key != entry.key) continue;
        m.graphics.putImage(s.hammerPos.x + 1, s.hammerPos.y + 1, s.images.hammerImage);
        s.hammerPos = entry.hammerPos;
        s.strikes += 1;
        m.graphics.putImage(s.hammerPos.x + 1, s.hammerPos.y + 1, s.images.hammerImage);
        hitTest(m, s);
        return;
    }
}

void hitTest(machine::Machine& m, State& s) {
    // The hammer rests 80 below its hole's mole: key "5" puts it at (240, 210), which hits a mole
    // at (240, 130). Exact comparison works because the coordinates are whole numbers.
    if (s.molePos.x == s.hammerPos.x && s.hammerPos.y == s.molePos.y + 80) {
        s.hits += 1;
        hitEffect(m, s);
    }
}

void hitEffect(machine::Machine& m, State& s) {
    m.beep();
    m.graphics.putImage(s.molePos.x + 1, s.molePos.y + 1, s.images.burstImage);
    m.pause(kHitEffectCounts);
    // The second draw removes the burst and leaves the mole in place, so another strike there
    // scores again.
    m.graphics.putImage(s.molePos.x + 1, s.molePos.y + 1, s.images.burstImage);
}

}  // namespace game
