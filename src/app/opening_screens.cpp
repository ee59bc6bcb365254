#include <array>
#include <string>
#include <vector>

#include "app/flow.h"
#include "build_info.h"
#include "machine/sjis.h"

namespace app {

using game::Screen;
using machine::End;
using machine::sj;

namespace {

struct LevelEntry {
    const char* key;
    float level;
    float spawnRange;
};

// A smaller range makes moles come more often: level 5 is the fastest.
constexpr std::array<LevelEntry, 5> LevelTable{{
    {"1", 1, 110},
    {"2", 2, 90},
    {"3", 3, 70},
    {"4", 4, 50},
    {"5", 5, 30},
}};

const LevelEntry* levelFor(const std::string& key) {
    for (const LevelEntry& entry : LevelTable)
        if (key == entry.key) return &entry;
    return nullptr;
}

// A key read where "Push any key" stands: a click on the picture is one too.
std::string pollAnyKey(machine::Machine& m) {
    const machine::Target any[] = {machine::anyKeyTarget()};
    const machine::TargetsWhile tapped(m, any);
    return m.pollForKey();
}

// The rules' key table, "[ 7 ] [ 8 ] [ 9 ]" on row 7 to "[ 1 ] [ 2 ] [ 3 ]" on row 9 from
// column 15, eight columns a key: at the level choice its 1 to 5 choose the level.
std::vector<machine::Target> levelTargets() {
    std::vector<machine::Target> targets;
    for (int level = 1; level <= 5; ++level) {
        const int row = 9 - (level - 1) / 3;
        const int column = 15 + 8 * ((level - 1) % 3);
        targets.push_back(machine::textTarget(row, column, 8, std::to_string(level)));
    }
    return targets;
}

void printAt(machine::Machine& m, int row, int column, const std::string& sjis) {
    m.locate(row, column);
    m.printText(sjis);
}

// The title's own lines: the name in a box, the mole it is named after, the version.
void printTitle(machine::Machine& m) {
    m.setTextColor(6);
    printAt(m, 5, 9, sj("┏━━━━━━━━━━━━━━━━━━━━━━┓"));
    printAt(m, 6, 9, sj("┃                                            ┃"));
    printAt(m, 7, 9, sj("┃           Ｎ  Ｏ  Ｋ  Ｎ  Ｏ  Ｋ           ┃"));
    printAt(m, 8, 9, sj("┃                                            ┃"));
    printAt(m, 9, 9, sj("┗━━━━━━━━━━━━━━━━━━━━━━┛"));
    m.setTextColor(7);
    printAt(m, 12, 17, sj("穴から顔を出す NOKNOK を叩こう！"));
    printAt(m, 14, 14, sj("テンキーの 1 ～ 9 で九つの穴を叩きます"));
    m.setTextColor(5);
    printAt(m, 21, 23, std::string("noknok  Version ") + build_info::kVersion);
    m.setTextColor(7);
}

}  // namespace

Screen titleScreen(machine::Machine& m, game::State& s) {
    printTitle(m);
    m.setScreen(1, 0);
    pictures::buildImages(m.graphics, s.images);
    m.setTextColor(2);
    printAt(m, 23, 23, "Push any key.");
    m.setTextColor(7);
    // "q" leaves with the title still standing: no clearing
    if (pollAnyKey(m) == "q") m.endProgram();
    m.setScreen(0, 0);
    m.clearText();
    return Screen::rules;
}

Screen rulesScreen(machine::Machine& m, game::State& s) {
    m.setTextColor(7);
    printAt(m, 3, 15, sj("     《 ルール説明 》"));
    printAt(m, 5, 15, sj("       使用する KEY "));
    printAt(m, 7, 15, "  [ 7 ]   [ 8 ]   [ 9 ] ");
    printAt(m, 8, 15, "  [ 4 ]   [ 5 ]   [ 6 ] ");
    printAt(m, 9, 15, "  [ 1 ]   [ 2 ]   [ 3 ] ");
    s.pauseCount = 150;
    m.graphics.putImage(50, 130, s.images.moleImage);
    printAt(m, 12, 23, sj("左図の　NOKNOK を  "));
    m.graphics.putImage(50, 220, s.images.hammerImage);
    printAt(m, 15, 25, sj(" で叩いて下さい。 "));
    return Screen::levelChoice;
}

Screen levelChoice(machine::Machine& m, game::State& s) {
    m.setTextColor(2);
    printAt(m, 17, 16, "Select your level  ( 1 - 5 )");
    m.setTextColor(7);
    // level 0 must never reach the list or the game: until a level has been chosen in
    // this run, only "1"-"5" end the first wait
    bool firstChoice = s.level == 0;
    const std::vector<machine::Target> levels = levelTargets();
    const machine::TargetsWhile tapped(m, levels);
    for (;;) {
        const std::string key = m.pollForKey();
        const LevelEntry* entry = levelFor(key);
        if (entry) {
            s.level = entry->level;
            s.spawnRange = entry->spawnRange;
        }
        if (entry || !firstChoice) break;
    }
    printAt(m, 21, 15, sj("中止する時は Q を押して下さい。"));
    m.setTextColor(2);
    printAt(m, 23, 23, " Push any key.");
    m.setTextColor(7);
    if (pollAnyKey(m) == "q") return Screen::leave;
    m.clearScreen();
    pictures::drawFrame(m.graphics);
    return Screen::playerList;
}

}  // namespace app
