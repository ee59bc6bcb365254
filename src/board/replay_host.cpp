#include "board/replay_host.h"

#include <string_view>

#include "machine/text_screen.h"

namespace board {

namespace {

constexpr int kCounterRow = 16;
constexpr int kCounterColumn = 3;
constexpr std::string_view kCounterLabel = "noknok =";

bool isDigit(std::uint8_t b) {
    return b >= '0' && b <= '9';
}

}  // namespace

int appearancesShown(const machine::TextScreen& text) {
    int column = kCounterColumn;
    for (char c : kCounterLabel) {
        if (text.cell(kCounterRow, column++).byte != static_cast<std::uint8_t>(c)) return -1;
    }
    while (column <= machine::TextScreen::kColumns && text.cell(kCounterRow, column).byte == ' ')
        ++column;
    int value = 0;
    int digits = 0;
    for (; column <= machine::TextScreen::kColumns && digits < 6; ++column, ++digits) {
        const std::uint8_t b = text.cell(kCounterRow, column).byte;
        if (!isDigit(b)) break;
        value = value * 10 + (b - '0');
    }
    return digits > 0 ? value : -1;
}

void ReplayHost::present(const machine::GraphicsScreen&, const machine::TextScreen& text) {
    text_ = &text;
    watch(text);
}

bool ReplayHost::breakRequested() {
    if (counts_ > mostCounts_) overBound_ = true;
    return overBound_;
}

void ReplayHost::beep() {
    // a hit beeps in the same tick as its strike, before the frame is shown: the counter
    // may have moved since the last frame
    if (text_ == nullptr) return;
    watch(*text_);
    const int n = shownAppearances_;
    // off a game's screen (the line editor's beep), or the mole that stood at the start
    if (n < 1 || static_cast<std::size_t>(n) >= appearedAt_.size()) return;
    if (hit_[static_cast<std::size_t>(n)]) return;
    hit_[static_cast<std::size_t>(n)] = true;
    reactions_.push_back(counts_ - appearedAt_[static_cast<std::size_t>(n)]);
}

void ReplayHost::watch(const machine::TextScreen& text) {
    if (text.revision() == seenRevision_) return;
    seenRevision_ = text.revision();
    const int n = appearancesShown(text);
    if (n == shownAppearances_ || n < 0) {
        // the results clear the game's screen: what was watched stays until it is taken
        if (n < 0) shownAppearances_ = -1;
        return;
    }
    if (n == 0) {
        // a new game's screen
        appearedAt_.assign(1, counts_);
        hit_.assign(1, false);
        reactions_.clear();
    } else if (static_cast<std::size_t>(n) == appearedAt_.size()) {
        appearedAt_.push_back(counts_);
        hit_.push_back(false);
    }
    shownAppearances_ = n;
}

std::vector<std::int64_t> ReplayHost::takeReactions() {
    std::vector<std::int64_t> taken;
    taken.swap(reactions_);
    appearedAt_.clear();
    hit_.clear();
    return taken;
}

}  // namespace board
