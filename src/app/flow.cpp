#include "app/flow.h"

#include "game/game.h"
#include "records/player_file.h"
#include "records/screens.h"

namespace app {

using game::Screen;

void startUp(machine::Machine& m, game::State& s) {
    m.setScreen(0, 0);
    m.graphics.setPaletteEntry(13, 0x002);
    m.graphics.setPaletteEntry(0, 0x001);
    m.clearScreen();
    s.totalStrikes = 0;
    s.totalHits = 0;
    s.listRow = 0;
    s.level = 0;
    s.spawnRange = 0;
    m.random.seed(m.clockSeconds());
    pictures::drawFrame(m.graphics);
}

void leaveProgram(machine::Machine& m) {
    m.clearScreen();
    m.endProgram();
}

void runProgram(machine::Machine& m, machine::RecordStore& store) {
    game::State s;
    // open only inside the player list, the registration and the results' write-back;
    // unwinding out of here closes it and writes nothing more
    records::PlayerFile playerFile(store);
    startUp(m, s);
    Screen next = Screen::title;
    for (;;) {
        switch (next) {
            case Screen::title:
                next = titleScreen(m, s);
                break;
            case Screen::rules:
                next = rulesScreen(m, s);
                break;
            case Screen::levelChoice:
                next = levelChoice(m, s);
                break;
            case Screen::playerList:
                next = records::playerList(m, s, playerFile);
                break;
            case Screen::registration:
                next = records::registration(m, s, playerFile);
                break;
            case Screen::gameSetUp:
                next = game::gameSetUp(m, s);
                break;
            case Screen::results:
                next = records::resultsScreen(m, s, playerFile);
                break;
            case Screen::leave:
                leaveProgram(m);
        }
    }
}

}  // namespace app
