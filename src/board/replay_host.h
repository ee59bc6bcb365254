#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "machine/host.h"
#include "machine/key_script.h"

namespace machine {
class TextScreen;
}

namespace board {

// What one replay's host keeps, outliving the host the run owns: a clock that counts the
// game's pauses instead of waiting them out, the reads made, the budget the run may go to,
// and the game watched on the text layer (the appearances counter of a game's screen), in
// the keys read (the strikes) and in the beeps (the hits), for the time from a mole's
// appearance to its first hit.
class ReplayWatch final : public machine::KeyReadListener {
public:
    // A run that has made more than `mostReads` reads, or played more than `mostCounts`
    // counts, is broken off.
    ReplayWatch(std::uint64_t mostReads, std::int64_t mostCounts)
        : mostReads_(mostReads), mostCounts_(mostCounts) {}

    // The counts played so far.
    std::int64_t counts() const { return counts_; }
    void waitUntil(std::int64_t count) {
        if (count > counts_) counts_ = count;
    }
    std::uint64_t reads() const { return reads_; }
    // Whether the budget has broken the run off.
    bool overBound() {
        if (counts_ > mostCounts_ || reads_ > mostReads_) overBound_ = true;
        return overBound_;
    }

    // A frame of the text layer, and a beep: a hit beeps in the same tick as its strike,
    // before the frame is shown.
    void shown(const machine::TextScreen& text);
    void beeped();
    // Every read, from the machine.
    void key(std::string_view sjis) override;
    void emptyRead() override { ++reads_; }

    // The counts from each mole's appearance to its first hit, in the game since the last
    // call, for the hits that answer the mole (see kCoveringTicks); the list starts afresh.
    std::vector<std::int64_t> takeReactions();

    // A first hit on a hole that was struck in the 9 ticks (540 ms at the default pace)
    // before its mole came up answers no mole: the player was striking that hole already.
    // One who keeps striking a few holes meets each mole there at once, reacting to nothing;
    // a script that strikes each mole as it comes up strikes its holes for their moles alone,
    // and a player who reacts strikes a hole when its mole is there.
    static constexpr int kCoveringTicks = 9;

private:
    static constexpr std::int64_t kNever = -1;

    void watch(const machine::TextScreen& text);
    void newGame();

    std::uint64_t mostReads_;
    std::int64_t mostCounts_;
    std::int64_t counts_ = 0;
    std::uint64_t reads_ = 0;
    bool overBound_ = false;

    const machine::TextScreen* text_ = nullptr;
    std::uint64_t seenRevision_ = 0;
    int shownAppearances_ = -1;             // the counter as last read, -1 off a game's screen
    std::vector<std::int64_t> appearedAt_;  // the count at which appearance n came
    std::vector<bool> hit_;                 // whether mole n has been hit
    std::vector<std::int64_t> reactions_;
    int lastStrike_ = 0;  // the hole (its key, 1-9) of the game's last key read, 0 for none
    // for each hole, when it was struck last and the time before that
    std::array<std::int64_t, 10> struckAt_{};
    std::array<std::int64_t, 10> struckBefore_{};
};

// The host of one replay: no window, no sound, and the watch's clock, so that a replay takes
// no real time and still knows how long the run takes at the default pace. Its break is the
// replay's budget, never a signal: a run that goes further than it may is broken off there.
class ReplayHost final : public machine::Host {
public:
    // The machine counts its pauses in nanoseconds of this host's clock: with a count
    // length of one nanosecond, the clock reads the counts played so far.
    static constexpr std::chrono::nanoseconds kCountLength{1};

    explicit ReplayHost(ReplayWatch& watch) : watch_(watch) {}

    void present(const machine::GraphicsScreen&, const machine::TextScreen& text) override {
        watch_.shown(text);
    }
    void pollEvents(machine::Keyboard&, std::chrono::microseconds) override {}
    Time now() override { return Time(watch_.counts()); }
    void waitUntil(Time deadline) override { watch_.waitUntil(deadline.count()); }
    bool breakRequested() override { return watch_.overBound(); }
    void setTextEntry(bool, int, int) override {}
    void beep() override { watch_.beeped(); }

private:
    ReplayWatch& watch_;
};

// The appearances counter of a game's screen ("noknok = N" on row 16), or -1 when the text
// layer shows none.
int appearancesShown(const machine::TextScreen& text);

}  // namespace board
