#pragma once
#include "game/state.h"
#include "machine/machine.h"
#include "machine/record_store.h"

namespace app {

// The whole program: start-up, then the screens in the order the game fixes, until a way
// out ends it (machine::ProgramEnd) or a failure does (machine::Failure).
void runProgram(machine::Machine& m, machine::RecordStore& store);

void startUp(machine::Machine& m, game::State& s);
game::Screen titleScreen(machine::Machine& m, game::State& s);
game::Screen rulesScreen(machine::Machine& m, game::State& s);
game::Screen levelChoice(machine::Machine& m, game::State& s);
[[noreturn]] void leaveProgram(machine::Machine& m);

}  // namespace app
