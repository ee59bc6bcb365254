#pragma once
#include <string>

#include "pictures/pictures.h"

namespace game {

struct Position {
    float x = 0;
    float y = 0;
};

// The program-wide values, named as the game names them. Every number is a single that
// only ever holds whole values.
struct State {
    float level = 0;
    float spawnRange = 0;
    float pauseCount = 0;
    float listRow = 0;
    float totalStrikes = 0;
    float totalHits = 0;
    std::string playerName;  // 20 bytes once chosen
    float chosenRecordNumber = 0;
    std::string newName;

    float appearances = 0;
    float strikes = 0;
    float hits = 0;
    Position molePos;
    Position hammerPos;

    pictures::Images images;
};

// The screens, each a routine that names the next one.
// `leave` is leaveProgram: the screen is cleared and the program ends.
enum class Screen {
    title,
    rules,
    levelChoice,
    playerList,
    registration,
    gameSetUp,
    results,
    leave
};

}  // namespace game
