#pragma once
#include <cstdint>
#include <vector>

#include "machine/host.h"

namespace machine {
class TextScreen;
}

namespace board {

// The host of one replay: no window, no sound, and a clock of its own that counts the
// game's pauses instead of waiting them out, so that a replay takes no real time and still
// knows how long the run takes at the default pace. Its break is the replay's budget, never a
// signal: a run that plays longer than it may is broken off there.
//
// It also watches the game on the text layer: the appearances counter of a game's screen,
// and the beep of each hit, for the time from a mole's appearance to its first hit.
class ReplayHost final : public machine::Host {
public:
    // The machine counts its pauses in nanoseconds of this host's clock: with a count
    // length of one nanosecond, the clock reads the counts played so far.
    static constexpr std::chrono::nanoseconds kCountLength{1};

    // A run that has played more than `mostCounts` counts is broken off.
    explicit ReplayHost(std::int64_t mostCounts) : mostCounts_(mostCounts) {}

    void present(const machine::GraphicsScreen&, const machine::TextScreen& text) override;
    void pollEvents(machine::Keyboard&, std::chrono::microseconds) override {}
    Time now() override { return Time(counts_); }
    void waitUntil(Time deadline) override {
        if (deadline.count() > counts_) counts_ = deadline.count();
    }
    bool breakRequested() override;
    void setTextEntry(bool, int, int) override {}
    void beep() override;

    // The counts played so far.
    std::int64_t counts() const { return counts_; }
    // Whether the budget broke the run off.
    bool overBound() const { return overBound_; }
    // The counts from each mole's appearance to its first hit in the game since the last
    // call (the mole standing before the game starts left out); the list starts afresh.
    std::vector<std::int64_t> takeReactions();

private:
    void watch(const machine::TextScreen& text);

    std::int64_t mostCounts_;
    std::int64_t counts_ = 0;
    bool overBound_ = false;

    const machine::TextScreen* text_ = nullptr;
    std::uint64_t seenRevision_ = 0;
    int shownAppearances_ = -1;  // the game's counter as last read, -1 off a game's screen
    std::vector<std::int64_t> appearedAt_;  // the count at which appearance n came
    std::vector<bool> hit_;                 // whether mole n has been hit
    std::vector<std::int64_t> reactions_;
};

// The appearances counter of a game's screen ("noknok = N" on row 16), or -1 when the text
// layer shows none.
int appearancesShown(const machine::TextScreen& text);

}  // namespace board
