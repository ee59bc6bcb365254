/*
 * Prints the level heading piece by piece on one row and computes a hit percentage.
 */
#include "game/headings.h"

#include <string>

#include "machine/sjis.h"

namespace game {

void printLevelHeading(machine::Machine& m, int row, int column, int indent, float level) {
    // The colour stays at 4 afterwards, so callers set their own before printing more.
    m.setTextColor(4);
    m.locate(row, column);
    m.printText(std::string(static_cast<std::size_t>(indent), ' ') + machine::sj("《 LEVEL "),
                machine::End::stay);
    m.text.printNumber(level, machine::End::stay);
    m.printText(machine::sj("》"), machine::End::newLine);
}

float hitRate(float strikes, float hits) {
    // 3 hits in 4 strikes give 300 / 4 = 75.
    return strikes != 0 ? hits * 100 / strikes : 0;
}

}  // namespace game
