#pragma once
#include <cstdio>
#include <cstdlib>

#include "machine/text_screen.h"

namespace fuzz {

// A broken invariant: say which and abort, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// The text layer never holds half a double-width character: every lead cell has its trail
// cell right after it on the same row, and every trail cell its lead cell right before it.
inline void checkGrid(const machine::TextScreen& text) {
    using Kind = machine::TextScreen::Kind;
    for (int row = 1; row <= machine::TextScreen::kRows; ++row) {
        for (int column = 1; column <= machine::TextScreen::kColumns; ++column) {
            const Kind kind = text.cell(row, column).kind;
            if (kind == Kind::lead) {
                check(column < machine::TextScreen::kColumns &&
                          text.cell(row, column + 1).kind == Kind::trail,
                      "a lead cell without its trail cell");
            } else if (kind == Kind::trail) {
                check(column > 1 && text.cell(row, column - 1).kind == Kind::lead,
                      "a trail cell without its lead cell");
            }
        }
    }
    check(text.row() >= 1 && text.row() <= machine::TextScreen::kRows, "cursor row out of range");
    check(text.column() >= 1 && text.column() <= machine::TextScreen::kColumns + 1,
          "cursor column out of range");
}

}  // namespace fuzz
