#pragma once
#include "game/state.h"
#include "platform/machine.h"

namespace app {

// The whole program: start-up, then the screens in the order the game fixes, until a way
// out ends it (platform::ProgramEnd) or a failure does (platform::Failure).
void runProgram(platform::Machine& m);

void startUp(platform::Machine& m, game::State& s);
game::Screen titleScreen(platform::Machine& m, game::State& s);
game::Screen rulesScreen(platform::Machine& m, game::State& s);
game::Screen levelChoice(platform::Machine& m, game::State& s);
[[noreturn]] void leaveProgram(platform::Machine& m);

}  // namespace app
