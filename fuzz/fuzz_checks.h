#pragma once
#include <cstdio>
#include <cstdlib>

#include "platform/text_screen.h"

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
inline void checkGrid(const platform::TextScreen& text) {
    using Kind = platform::TextScreen::Kind;
    for (int row = 1; row <= platform::TextScreen::kRows; ++row) {
        for (int column = 1; column <= platform::TextScreen::kColumns; ++column) {
            const Kind kind = text.cell(row, column).kind;
            if (kind == Kind::lead) {
                check(column < platform::TextScreen::kColumns &&
                          text.cell(row, column + 1).kind == Kind::trail,
                      "a lead cell without its trail cell");
            } else if (kind == Kind::trail) {
                check(column > 1 && text.cell(row, column - 1).kind == Kind::lead,
                      "a trail cell without its lead cell");
            }
        }
    }
    check(text.row() >= 1 && text.row() <= platform::TextScreen::kRows, "cursor row out of range");
    check(text.column() >= 1 && text.column() <= platform::TextScreen::kColumns + 1,
          "cursor column out of range");
}

}  // namespace fuzz
