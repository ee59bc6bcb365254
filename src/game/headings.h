#pragma once
#include "machine/machine.h"

namespace game {

// "《 LEVEL n》" in red at row, column, after `indent` blanks; the cursor goes to the next row.
void printLevelHeading(machine::Machine& m, int row, int column, int indent, float level);

// Hits per hundred strikes, multiplied first and divided second in single precision;
// 0 with no strikes.
float hitRate(float strikes, float hits);

}  // namespace game
