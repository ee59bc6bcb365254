#include <optional>
#include <string>
#include <vector>

#include "game/game.h"
#include "game/headings.h"
#include "machine/sjis.h"

namespace game {

using machine::End;

namespace {

constexpr float kAppearancesPerGame = 50;

void printCounter(machine::Machine& m, int row, const char* label, float value) {
    m.locate(row, 3);
    m.printText(label, End::stay);
    m.text.printNumber(value, End::newLine);
}

// The holes as places to click, each posting the key that strikes it: the board lies as a
// numeric keypad does, 7 8 9 over 4 5 6 over 1 2 3.
std::vector<machine::Target> holeTargets(const State& s) {
    std::vector<machine::Target> targets;
    const int rows = static_cast<int>(pictures::HoleGrid.y.size());
    const int columns = static_cast<int>(pictures::HoleGrid.x.size());
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            int key = (rows - 1 - row) * columns + column + 1;
            targets.push_back({pictures::HoleGrid.x[column], pictures::HoleGrid.y[row],
                               s.images.holeImage.width(), s.images.holeImage.height(),
                               std::to_string(key)});
        }
    }
    return targets;
}

// The holes take clicks while the game is played, and only then, however it is left.
class HoleTargets {
public:
    HoleTargets(machine::Machine& m, const State& s) : m_(m) { m_.setTargets(holeTargets(s)); }
    ~HoleTargets() { m_.setTargets({}); }
    HoleTargets(const HoleTargets&) = delete;
    HoleTargets& operator=(const HoleTargets&) = delete;

private:
    machine::Machine& m_;
};

}  // namespace

Screen gameSetUp(machine::Machine& m, State& s) {
    m.clearText();
    pictures::drawBoard(m.graphics, s.images);
    m.graphics.putImage(131, 21, s.images.moleImage);
    m.graphics.putImage(131, 101, s.images.hammerImage);
    s.hammerPos = {130, 100};
    s.molePos = {130, 20};
    s.hits = 0;
    s.appearances = 0;
    s.strikes = 0;

    printLevelHeading(m, 5, 2, 1, s.level);

    m.setTextColor(7);
    m.locate(16, 3);
    m.printText("noknok = 0");
    m.locate(18, 3);
    m.printText("tataki = 0");
    m.locate(20, 3);
    m.printText("hit    = 0");

    m.setTextColor(2);
    m.locate(23, 23);
    m.printText("Push any key");
    m.setTextColor(7);

    const machine::Target any[] = {machine::anyKeyTarget()};
    std::optional<machine::TargetsWhile> tapped(std::in_place, m, any);
    const std::string key = m.pollForKey();
    tapped.reset();
    if (key == "q") return Screen::leave;
    // the start key is used up here: it never strikes
    HoleTargets holes(m, s);

    m.locate(23, 23);
    m.printText(std::string(18, ' '));
    return gameLoop(m, s);
}

bool showCounters(machine::Machine& m, const State& s) {
    printCounter(m, 16, "noknok =", s.appearances);
    printCounter(m, 18, "tataki =", s.strikes);
    printCounter(m, 20, "hit    =", s.hits);
    return s.appearances >= kAppearancesPerGame;
}

void tickPause(machine::Machine& m, const State& s) {
    m.pause(static_cast<long>(2 * s.pauseCount));
}

Screen gameLoop(machine::Machine& m, State& s) {
    for (;;) {
        m.locate(22, 2);
        m.printText(std::string(17, ' '));
        std::string key = m.readKey();
        float spawnDraw =
            static_cast<float>(static_cast<int>(m.random.nextRandom() * s.spawnRange));
        if (spawnDraw == 1 || spawnDraw == 2) moleAppears(m, s);
        // the 50th appearance ends the game before its key is handled: that key is lost
        if (showCounters(m, s)) return Screen::results;
        strike(m, s, key);
        tickPause(m, s);
        if (key == "q") return Screen::leave;
    }
}

}  // namespace game
