#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace machine {
class TextScreen;
}

namespace records {

// A game's results written back into its player's record.
struct ResultsWriteBack {
    int record;               // the record written, from 1
    int level, slot;          // 1..5, 1..9
    long long strikes, hits;  // this game's, as the results screen shows them
};

// Whether a write of `data` at `offset` into the player file, made while `text` stands, is
// the results screen's write-back: a whole record written while the screen shows this game's
// numbers (the registration's write has no results on the screen). Gives the game's numbers
// as the screen shows them.
std::optional<ResultsWriteBack> resultsWriteBack(const machine::TextScreen& text,
                                                 std::int64_t offset,
                                                 std::span<const std::uint8_t> data);

}  // namespace records
