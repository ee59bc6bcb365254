#pragma once
#include "game/state.h"
#include "machine/machine.h"
#include "records/player_file.h"

namespace records {

// The nine players of the level with their totals; a choice, a registration or "q".
game::Screen playerList(machine::Machine& m, game::State& s, PlayerFile& file);
// A new name into a slot, with totals 0; back to the list.
game::Screen registration(machine::Machine& m, game::State& s, PlayerFile& file);
// This game beside the totals, written back into the player's record.
game::Screen resultsScreen(machine::Machine& m, game::State& s, PlayerFile& file);

}  // namespace records
