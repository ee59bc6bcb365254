#include "board/replay_host.h"

#include <string_view>

#include "machine/text_screen.h"

namespace board {

namespace {

constexpr int kCounterRow = 16;
constexpr int kCounterColumn = 3;
constexpr std::string_view kCounterLabel = "noknok =";

// The pause of a tick, in counts.
constexpr std::int64_t kTickCounts = 300;

bool isDigit(std::uint8_t b) {
    return b >= '0' && b <= '9';
}

// The game's "Push any key" on row 23, which the first tick blanks.
bool showsStartPrompt(const machine::TextScreen& text) {
    constexpr std::string_view kPrompt = "Push any key";
    int column = 23;
    for (char c : kPrompt) {
        if (text.cell(23, column++).byte != static_cast<std::uint8_t>(c)) return false;
    }
    return true;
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

void ReplayWatch::shown(const machine::TextScreen& text) {
    text_ = &text;
    watch(text);
}

void ReplayWatch::key(std::string_view sjis) {
    ++reads_;
    lastStrike_ = 0;
    // a game's tick reads one key; its start prompt's key never strikes
    if (text_ == nullptr || shownAppearances_ < 0 || showsStartPrompt(*text_)) return;
    if (sjis.size() != 1 || sjis[0] < '1' || sjis[0] > '9') return;
    lastStrike_ = sjis[0] - '0';
    const auto hole = static_cast<std::size_t>(lastStrike_);
    struckBefore_[hole] = struckAt_[hole];
    struckAt_[hole] = counts_;
}

void ReplayWatch::beeped() {
    // the counter may have moved since the last frame
    if (text_ == nullptr) return;
    watch(*text_);
    const int n = shownAppearances_;
    // off a game's screen (the line editor's beep), or the mole that stood at the start
    if (n < 1 || static_cast<std::size_t>(n) >= appearedAt_.size() || lastStrike_ == 0) return;
    const auto mole = static_cast<std::size_t>(n);
    if (hit_[mole]) return;
    hit_[mole] = true;
    const std::int64_t appeared = appearedAt_[mole];
    const std::int64_t before = struckBefore_[static_cast<std::size_t>(lastStrike_)];
    if (before != kNever && appeared - before <= kCoveringTicks * kTickCounts) return;
    reactions_.push_back(counts_ - appeared);
}

void ReplayWatch::newGame() {
    appearedAt_.assign(1, counts_);
    hit_.assign(1, false);
    reactions_.clear();
    lastStrike_ = 0;
    struckAt_.fill(kNever);
    struckBefore_.fill(kNever);
}

void ReplayWatch::watch(const machine::TextScreen& text) {
    if (text.revision() == seenRevision_) return;
    seenRevision_ = text.revision();
    const int n = appearancesShown(text);
    if (n == shownAppearances_) return;
    if (n < 0) {
        // the results clear the game's screen: what was watched stays until it is taken
        shownAppearances_ = -1;
        return;
    }
    if (n == 0) {
        newGame();
    } else if (static_cast<std::size_t>(n) == appearedAt_.size()) {
        appearedAt_.push_back(counts_);
        hit_.push_back(false);
    }
    shownAppearances_ = n;
}

std::vector<std::int64_t> ReplayWatch::takeReactions() {
    std::vector<std::int64_t> taken;
    taken.swap(reactions_);
    appearedAt_.clear();
    hit_.clear();
    return taken;
}

}  // namespace board
