// The machine against a host of the test's own whose clock moves only when the machine waits
// on it (or when a poll is told to take time): the pause's slices and fixed deadline, the
// idle reads that may wait on events, and the break from outside or from the keyboard.
#include "machine/machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "machine/failure.h"
#include "machine/sjis.h"

namespace {

using machine::EndReason;
using machine::Host;
using machine::Machine;
using machine::ProgramEnd;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using Time = Host::Time;

class FakeHost final : public Host {
public:
    struct Poll {
        microseconds wait;
        Time at;
    };

    void present(const machine::GraphicsScreen&, const machine::TextScreen&) override {
        ++presents;
    }
    void pollEvents(machine::Keyboard& keyboard, microseconds wait) override {
        polls.push_back({wait, clock});
        clock += pollTakes;
        for (const std::string& key : keys) keyboard.post(key);
        keys.clear();
        if (onPoll) onPoll(polls.size());
    }
    Time now() override { return clock; }
    void waitUntil(Time deadline) override {
        waits.push_back(deadline);
        if (deadline > clock) clock = deadline;
    }
    bool breakRequested() override { return breakAsked; }
    void setTextEntry(bool on, int, int) override { textEntry.push_back(on); }
    void beep() override { ++beeps; }
    void tickPauseEnded() override { tickEnds.push_back(polls.size()); }

    Time clock{0};
    Time pollTakes{0};                        // how long each poll keeps the host busy
    std::vector<std::string> keys;            // typed before the next poll
    std::function<void(std::size_t)> onPoll;  // called with the number of polls so far
    bool breakAsked = false;
    int presents = 0;
    int beeps = 0;
    std::vector<Poll> polls;
    std::vector<Time> waits;
    std::vector<bool> textEntry;
    std::vector<std::size_t> tickEnds;  // the number of polls before each tick's pause ended
};

constexpr std::chrono::nanoseconds kCount = microseconds(200);

std::string row(const Machine& m, int r) {
    std::string s;
    for (int c = 1; c <= machine::TextScreen::kColumns; ++c) s += char(m.text.cell(r, c).byte);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// ---- pauses ---------------------------------------------------------------------------------

TEST(MachinePause, WaitsInSlicesUpToADeadlineFixedAtItsStart) {
    FakeHost host;
    host.clock = Time(milliseconds(1000));
    Machine m(host, kCount);
    m.pause(50);  // 10 ms: slices of 4, 4 and the 2 left
    const Time start = Time(milliseconds(1000));
    EXPECT_EQ(host.waits, (std::vector<Time>{start + milliseconds(4), start + milliseconds(8),
                                             start + milliseconds(10)}));
    EXPECT_EQ(host.clock, start + milliseconds(10));
    // the window is looked at before every slice and once the time is up, never waited on
    ASSERT_EQ(host.polls.size(), 4u);
    for (const FakeHost::Poll& p : host.polls) EXPECT_EQ(p.wait, microseconds(0));
    EXPECT_EQ(host.presents, 4);
}

TEST(MachinePause, ASlowHostDoesNotLengthenIt) {
    // every poll takes 3 ms of the pause's 10: the deadline stays where it was set
    FakeHost host;
    host.pollTakes = milliseconds(3);
    Machine m(host, kCount);
    m.pause(50);
    // polled at 0, waited from 3 to 7, polled again to 10: over at once
    EXPECT_EQ(host.waits, std::vector<Time>{Time(milliseconds(7))});
    EXPECT_EQ(host.clock, Time(milliseconds(10)));

    // a poll that alone outlasts the pause ends it with no wait at all
    FakeHost stalled;
    stalled.pollTakes = milliseconds(25);
    Machine late(stalled, kCount);
    late.pause(50);
    EXPECT_TRUE(stalled.waits.empty());
    EXPECT_EQ(stalled.polls.size(), 1u);
}

TEST(MachinePause, WithNoCountLengthOnlyLooksAtTheWindow) {
    for (long counts : {0L, 1L, 300L, -5L}) {
        SCOPED_TRACE(counts);
        FakeHost host;
        Machine m(host, std::chrono::nanoseconds(0));
        m.pause(counts);
        EXPECT_TRUE(host.waits.empty());
        EXPECT_EQ(host.clock, Time(0));
        ASSERT_EQ(host.polls.size(), 1u);
        EXPECT_EQ(host.polls[0].wait, microseconds(0));
    }
}

TEST(MachinePause, KeysTypedDuringItStayQueued) {
    FakeHost host;
    host.keys = {"a", "b"};
    Machine m(host, kCount);
    m.pause(50);
    EXPECT_EQ(m.keyboard.queued(), 2u);
    EXPECT_EQ(m.readKey(), "a");
    EXPECT_EQ(m.readKey(), "b");
}

TEST(MachinePause, TheHostHearsOfATicksPauseAtTheReadThatFollowsIt) {
    FakeHost host;
    Machine m(host, kCount);
    m.pause(300);  // a hit's flash: the tick's own pause follows, not a read
    m.pause(300);
    EXPECT_TRUE(host.tickEnds.empty());
    const std::size_t polled = host.polls.size();
    m.readKey();
    m.readKey();
    EXPECT_EQ(host.tickEnds, std::vector<std::size_t>{polled});

    Machine flatOut(host, std::chrono::nanoseconds{0});  // a pause that takes no time
    host.tickEnds.clear();
    flatOut.pause(300);
    flatOut.readKey();
    EXPECT_TRUE(host.tickEnds.empty());
}

// ---- idle reads -----------------------------------------------------------------------------

std::vector<microseconds> waitsOf(const FakeHost& host) {
    std::vector<microseconds> w;
    for (const FakeHost::Poll& p : host.polls) w.push_back(p.wait);
    return w;
}

TEST(MachineIdleReads, TheThirdEmptyReadInARowWaitsAboutAFrame) {
    FakeHost host;
    Machine m(host, kCount);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.readKey(), "");
    const microseconds frame(16'000);
    EXPECT_EQ(waitsOf(host), (std::vector<microseconds>{{}, {}, frame, frame}));
}

TEST(MachineIdleReads, AChangeOnTheScreenAPauseOrAKeyMakesTheNextReadsQuickAgain) {
    const microseconds frame(16'000);
    const microseconds none(0);
    struct Case {
        const char* name;
        std::function<void(Machine&, FakeHost&)> between;
        std::vector<microseconds> expected;  // the reads' waits after the three idle ones
    };
    const std::vector<Case> cases = {
        {"nothing", [](Machine&, FakeHost&) {}, {frame, frame}},
        {"text printed", [](Machine& m, FakeHost&) { m.printText("A"); }, {none, none, frame}},
        {"page shown", [](Machine& m, FakeHost&) { m.setScreen(0, 1); }, {none, none, frame}},
        // the pause's own poll comes first, then the tick's read, which must not wait
        {"a pause", [](Machine& m, FakeHost&) { m.pause(0); }, {none, none, none, frame}},
        {"a key", [](Machine&, FakeHost& h) { h.keys = {"k"}; }, {frame, none, none, frame}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        Machine m(host, std::chrono::nanoseconds(0));
        m.setScreen(0, 0);
        for (int i = 0; i < 3; ++i) m.readKey();
        host.polls.clear();
        c.between(m, host);
        for (std::size_t i = host.polls.size(); i < c.expected.size() - 1; ++i) m.readKey();
        m.readKey();
        EXPECT_EQ(waitsOf(host), c.expected);
    }
}

TEST(MachineIdleReads, PollForKeyReadsUntilAKeyComes) {
    FakeHost host;
    host.onPoll = [&host](std::size_t n) {
        if (n == 5) host.keys.push_back("z");
    };
    Machine m(host, kCount);
    machine::KeyRecorder recorder("12:00:00.50");
    m.setRecorder(&recorder);
    EXPECT_EQ(m.pollForKey(), "z");
    // the key posted in the fifth poll is taken by the sixth read
    EXPECT_EQ(host.polls.size(), 6u);
    machine::KeyRecorder expected("12:00:00.50");
    for (int i = 0; i < 5; ++i) expected.emptyRead();
    expected.key("z");
    EXPECT_EQ(recorder.text(), expected.text());
}

// ---- the break ------------------------------------------------------------------------------

EndReason endOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const ProgramEnd& end) {
        return end.reason;
    }
    ADD_FAILURE() << "the program did not end";
    return EndReason::quit;
}

TEST(MachineBreak, AskedFromOutsideEndsReadsAndPausesAtOnce) {
    const std::vector<std::pair<const char*, std::function<void(Machine&)>>> calls = {
        {"readKey", [](Machine& m) { m.readKey(); }},
        {"pollForKey", [](Machine& m) { m.pollForKey(); }},
        {"pause", [](Machine& m) { m.pause(300); }},
        {"waitKey", [](Machine& m) { m.waitKey(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        FakeHost before;
        before.breakAsked = true;
        Machine m(before, kCount);
        EXPECT_EQ(endOf([&] { call(m); }), EndReason::breakKey);
        // nothing shown or polled once the break was asked
        EXPECT_EQ(before.presents, 0);
        EXPECT_TRUE(before.polls.empty());

        // asked while the host polled: the poll's end is where it is seen
        FakeHost during;
        during.onPoll = [&during](std::size_t) { during.breakAsked = true; };
        Machine later(during, kCount);
        EXPECT_EQ(endOf([&] { call(later); }), EndReason::breakKey);
        EXPECT_EQ(during.polls.size(), 1u);
        EXPECT_TRUE(during.waits.empty());
    }
}

TEST(MachineBreak, TheBreakKeyShowsThePromptWaitsForAKeyAndEnds) {
    FakeHost host;
    host.keys = {"\x03", "x", "y"};
    host.onPoll = [&host](std::size_t n) {
        if (n == 2) host.keys.push_back("q");
    };
    Machine m(host, kCount);
    m.setScreen(0, 0);
    m.printText("AB", machine::End::stay);
    machine::KeyRecorder recorder("12:00:00.50");
    m.setRecorder(&recorder);
    EXPECT_EQ(endOf([&] { m.readKey(); }), EndReason::breakKey);
    EXPECT_EQ(row(m, 1), "AB");
    EXPECT_EQ(row(m, 2), "*Break*");
    EXPECT_EQ(row(m, 3), machine::sj("何かキーを押してください"));
    // the keys typed before the prompt are dropped; the one that answers it is recorded
    machine::KeyRecorder expected("12:00:00.50");
    expected.key("\x03");
    expected.key("q");
    EXPECT_EQ(recorder.text(), expected.text());
    EXPECT_EQ(m.keyboard.queued(), 0u);
    ASSERT_FALSE(host.textEntry.empty());
    EXPECT_FALSE(host.textEntry.back());
    EXPECT_FALSE(m.text.cursorVisible());
}

TEST(MachineBreak, AWindowClosedAtThePromptIsStillABreak) {
    FakeHost host;
    host.keys = {"\x03"};
    host.onPoll = [](std::size_t n) {
        if (n > 1) throw ProgramEnd{EndReason::window};
    };
    Machine m(host, kCount);
    m.setScreen(0, 0);
    EXPECT_EQ(endOf([&] { m.readKey(); }), EndReason::breakKey);
}

}  // namespace
