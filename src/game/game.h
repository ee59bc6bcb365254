#pragma once
#include <string>

#include "game/state.h"
#include "machine/machine.h"

namespace game {

// One game of 50 appearances: the board, the start prompt, then ticks until the 50th
// appearance (results) or a "q" (leave).
Screen gameSetUp(machine::Machine& m, State& s);
Screen gameLoop(machine::Machine& m, State& s);
// Prints the three counter lines; true once the 50th appearance has come.
bool showCounters(machine::Machine& m, const State& s);
void tickPause(machine::Machine& m, const State& s);

// The mole leaves its hole for a hole drawn at random; counts an appearance.
void moleAppears(machine::Machine& m, State& s);
// A key "1"-"9" brings the hammer down on its hole; every other key string does nothing.
void strike(machine::Machine& m, State& s, const std::string& key);
void hitTest(machine::Machine& m, State& s);
// The beep and the flash over the mole, shown for 300 counts.
void hitEffect(machine::Machine& m, State& s);

}  // namespace game
