/*
 * Scripts of typed keys are run through board::replayRun, and the games it reports are checked
 * against what the real program shows and writes for the same keys. RunScript builds such a script
 * from a model of the game's random state, so each player function knows the tick and hole of
 * every mole before the keys are typed. playInProcess and resultsOf then play a script in the
 * program itself and read strikes, hits and name from its dump and player file. The remaining
 * tests cover breaks, failures, refused scripts, time and read bounds, threads, suspiciously fast
 * play and names. Every script begins with the clock item, because that clock seeds the moles and
 * both sides must meet the same ones.
 */
#include "board/replay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "machine/failure.h"
#include "machine/random_source.h"
#include "machine/sjis.h"
#include "support/files.h"
#include "support/headless_run.h"
#include "support/mole_schedule.h"
#include "support/player_bytes.h"
#include "system/signals.h"

namespace {

using board::ReplayBounds;
using board::ReplayedGame;
using board::ReplayResult;
using board::ReplayVerdict;
using testing_support::Outcome;
using testing_support::ScratchDir;

using testing_support::Bytes;
using testing_support::kHitsAt;
using testing_support::kStrikesAt;
using testing_support::putTotal;

// A player file whose record `n` (from 1) is `record`, those before it all zeros.
Bytes fileWith(int n, const Bytes& record) {
    // Record numbers run through the levels in tens, (level - 1) * 10 + slot, so record 43 is
    // level 5, slot 3, and record 35 is level 4, slot 5.
    Bytes file;
    testing_support::putRecord(file, n, record);
    return file;
}

// A day's life allows 5,400,000 reads, far more than the scripts here need, so a test that uses it
// is not about the bounds unless its script asks for huge waits.
const ReplayBounds kDayBounds = board::boundsForLife(std::chrono::hours(24));

// the same clock as the in-process runs of the test support
const std::string kClockItem = std::string("{clock ") + testing_support::kClock + "}";

using testing_support::Schedule;
using testing_support::scheduleOf;
using testing_support::strikeAfter;
using testing_support::TickKeys;
using testing_support::ticksText;
using Player = TickKeys (*)(const Schedule&);

// One empty string for each tick of the schedule: the game runs its full length with nothing
// struck, so its hits and strikes are zero.
TickKeys idle(const Schedule& s) {
    return TickKeys(s.holeKey.size());
}

// A delay of 0 puts the key in the very tick its mole comes up, which no person could do; the
// suspect test relies on that.
TickKeys atOnce(const Schedule& s) {
    return strikeAfter(s, 0);
}
// Four ticks are 240 ms at level 5's 60 ms a tick, slow enough to pass for a person.
TickKeys quick(const Schedule& s) {
    return strikeAfter(s, 4);
}

// A player who strikes about: every third tick, the holes in turn, and the 7 at once.
TickKeys about(const Schedule& s) {
    TickKeys keys(s.holeKey.size());
    // Tick 0 is written without a check, so the schedule must have at least one tick.
    keys[0] = "7";
    // t / 3 % 9 + 1 walks the holes in turn: tick 3 gives key 2, tick 24 gives 9, and tick 27
    // comes round to 1.
    for (std::size_t t = 3; t < keys.size(); t += 3) keys[t] = std::to_string(t / 3 % 9 + 1);
    return keys;
}

// A run put together game by game, as a player would type it from the title on. Each game
// ends with its results written back, the results' "Push any key." still to come.
class RunScript {
public:
    // The model starts from the state the shared test clock seeds. text() puts that same clock in
    // front of the keys, and the two must agree or the strikes would miss their moles.
    RunScript() : state_(testing_support::seededState()) {}

    // From the level choice: the level, the list, the slot (registering `name` into it first
    // when given), the start key, the game's ticks, and the "q" that writes the results.
    RunScript& game(int level, int slot, Player player, const std::string& name = "") {
        // The schedule is drawn from the state the previous game left, and its end state is kept
        // for the next one. Games must therefore be added in the order they are played: changing
        // one can change the moles of all that follow.
        const Schedule s = scheduleOf(state_, level);
        state_ = s.endState;
        // the title's key before the first game, the results' "Push any key." before the others
        std::string text = "x" + std::to_string(level) + "x";
        // Slot 2 with the name Taro at level 5 gives "x5x02Taro{enter}2x": the 0 opens the
        // registration, and the slot is then typed a second time to choose the player just
        // entered.
        if (!name.empty()) text += "0" + std::to_string(slot) + name + "{enter}";
        text += std::to_string(slot) + "x" + ticksText(player(s)) + "{wait 5}q";
        // The end is noted before the text is appended, so it is the old length plus this game's
        // length. It points just past the "q", where the results have been written.
        gameEnds_.push_back(text_.size() + text.size());
        text_ += text;
        ticks_.push_back(s.holeKey.size());
        // Returning the script itself lets games be chained in one expression.
        return *this;
    }
    // Keys typed after the games so far.
    RunScript& then(const std::string& keys) {
        // The model's state does not move for these keys. A game() added after keys that play a
        // game would be scheduled from an outdated state, so these belong at the end.
        text_ += keys;
        return *this;
    }

    // The clock item is added here and not stored in text_, which keeps the offsets in gameEnds_
    // free of its length.
    std::string text() const { return kClockItem + text_; }
    // The script up to the end of game `place`.
    std::string upToGame(std::size_t place) const {
        // An index past the games added throws from at() instead of giving a wrong prefix.
        return kClockItem + text_.substr(0, gameEnds_.at(place));
    }
    std::size_t ticks(std::size_t place) const { return ticks_.at(place); }

private:
    // The random state after the games added so far.
    std::uint32_t state_;
    std::string text_;
    // Offsets into text_, one for each game, each just past that game's closing "q".
    std::vector<std::size_t> gameEnds_;
    std::vector<std::size_t> ticks_;
};

// What the results screen of a run's last game shows, read from the real program's dump.
struct Shown {
    // No real count is negative, so -1 marks a number that was not found and cannot match a
    // replayed game by accident.
    long long strikes = -1, hits = -1;
    std::string nameSjis;
};

long long numberShown(const Outcome& run, int row) {
    // The row is read from column 24, where the label stands, and the number is whatever follows
    // the equals sign; std::stoll skips the blanks that pad it.
    const std::string line = testing_support::textAt(run, row, 24, 56);
    const auto equals = line.find('=');
    if (equals == std::string::npos) return -1;
    return std::stoll(line.substr(equals + 1));
}

Outcome playInProcess(const std::string& script, const Bytes& startFile) {
    ScratchDir dir;
    // An empty start file means that no file is written at all, so the program starts in a
    // directory without one. The directory goes away on return, and what callers need is already
    // in the Outcome.
    if (!startFile.empty()) testing_support::writeBytes(dir.path() / "tapo.dat", startFile);
    return testing_support::play(dir, script);
}

Shown resultsOf(const std::string& script, const Bytes& startFile, int level, int slot) {
    Outcome run = playInProcess(script, startFile);
    // These are EXPECT checks because an ASSERT cannot be used in a function that returns a value.
    // A failed run therefore still gives a Shown, usually with -1 in it.
    EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
    // This heading shows that the script really stopped on the results screen; rows 7 and 9 mean
    // nothing on another one.
    EXPECT_EQ(testing_support::textAt(run, 5, 5, 10), machine::sj("今回の成績"));
    Shown shown;
    shown.strikes = numberShown(run, 7);
    shown.hits = numberShown(run, 9);
    // The name comes from the player file and not from the screen, so it has the record's own
    // bytes, padding included, as ReplayedGame::nameSjis has.
    shown.nameSjis =
        testing_support::nameOf(testing_support::recordOf(run.playerFile, (level - 1) * 10 + slot));
    return shown;
}

// Used both as a failure message and to compare two results. It leaves out end, failure,
// playSeconds and suspect, so tests that care about those compare them separately.
std::string describe(const ReplayResult& r) {
    std::string s = "verdict " + std::to_string(static_cast<int>(r.verdict)) + " " + r.problem;
    for (const ReplayedGame& g : r.games)
        s += "\n  game " + std::to_string(g.place) + ": level " + std::to_string(g.level) +
             " slot " + std::to_string(g.slot) + " '" + g.nameUtf8 + "' " +
             std::to_string(g.strikes) + "/" + std::to_string(g.hits);
    return s;
}

struct GameCase {
    int level, slot;
    Player player;
    std::string name;  // registered into the slot first when given
};

// An empty startFile stands for a run that begins with no player file.
struct RunCase {
    const char* what;
    std::vector<GameCase> games;
    Bytes startFile;
};

// The order matters: one test takes index 7, the several games in one run, and another takes the
// last entry for its starting file. Add new cases before neither of them without changing those
// tests.
std::vector<RunCase> runCases() {
    return {
        {"level 1, nobody strikes", {{1, 1, idle, ""}}, {}},
        {"level 2, struck about", {{2, 4, about, ""}}, {}},
        {"level 3, struck quickly", {{3, 9, quick, ""}}, {}},
        {"level 4, struck about", {{4, 2, about, ""}}, {}},
        {"level 5, struck quickly", {{5, 1, quick, ""}}, {}},
        {"a registration, then its game", {{5, 2, about, "Taro"}}, {}},
        {"a Japanese name", {{3, 7, quick, machine::sjisToUtf8(machine::sj("山田　花子"))}}, {}},
        {"several games in one run",
         {{5, 1, quick, ""}, {3, 3, about, "Ken"}, {5, 1, about, ""}, {1, 9, idle, ""}},
         {}},
        {"a given starting file",
         {{5, 3, quick, ""}, {5, 3, about, ""}},
         fileWith(43, testing_support::makeRecord("Hanako", 1000, 400))},
    };
}

RunScript scriptOf(const RunCase& c) {
    RunScript script;
    for (const GameCase& g : c.games) script.game(g.level, g.slot, g.player, g.name);
    return script;
}

TEST(ReplayTest, TheReplaysGamesAreTheResultsScreensGames) {
    // Each case is replayed once as a whole; then, for every game in it, the program plays the
    // script up to that game's end. The results screen shows one game at a time, so a separate run
    // is needed for each.
    for (const RunCase& c : runCases()) {
        SCOPED_TRACE(c.what);
        const RunScript script = scriptOf(c);
        const ReplayResult whole = board::replayRun(script.text(), c.startFile, kDayBounds);
        ASSERT_EQ(whole.verdict, ReplayVerdict::played) << describe(whole);
        EXPECT_EQ(whole.clock, testing_support::kClock);
        // The script ends at the results' last prompt, so the replay stops because its keys ran
        // out and not by a quit or a break.
        EXPECT_EQ(whole.end, machine::EndReason::script);
        ASSERT_EQ(whole.games.size(), c.games.size()) << describe(whole);

        for (std::size_t place = 0; place < c.games.size(); ++place) {
            SCOPED_TRACE("game " + std::to_string(place));
            const GameCase& expected = c.games[place];
            const std::string upTo = script.upToGame(place);
            const Shown shown = resultsOf(upTo, c.startFile, expected.level, expected.slot);
            const ReplayedGame& game = whole.games[place];
            EXPECT_EQ(game.place, static_cast<int>(place));
            EXPECT_EQ(game.level, expected.level);
            EXPECT_EQ(game.slot, expected.slot);
            EXPECT_EQ(game.strikes, shown.strikes);
            EXPECT_EQ(game.hits, shown.hits);
            EXPECT_EQ(game.nameSjis, shown.nameSjis);
            // Without a registration the slot has the starting file's name or none, and the
            // comparison of nameSjis above already covers that.
            if (!expected.name.empty()) {
                EXPECT_EQ(game.nameUtf8, expected.name);
            }

            // the recording up to this game: the same games, in the same places
            const ReplayResult shorter = board::replayRun(upTo, c.startFile, kDayBounds);
            ASSERT_EQ(shorter.games.size(), place + 1) << describe(shorter);
            for (std::size_t earlier = 0; earlier <= place; ++earlier) {
                EXPECT_EQ(shorter.games[earlier].place, whole.games[earlier].place);
                EXPECT_EQ(shorter.games[earlier].strikes, whole.games[earlier].strikes);
                EXPECT_EQ(shorter.games[earlier].hits, whole.games[earlier].hits);
                // Exact equality is meant: the same keys must add up the same pauses, and keys
                // that come later must not reach back into finished games.
                EXPECT_EQ(shorter.games[earlier].playSeconds, whole.games[earlier].playSeconds);
            }
        }
    }
}

TEST(ReplayTest, TheProgramsOwnRecordingReplaysToTheSameGames) {
    const RunCase c = runCases()[7];  // several games, a registration among them
    const RunScript script = scriptOf(c);
    ScratchDir dir;
    const std::string recording = (dir.path() / "run.keys").string();
    const Outcome run = testing_support::play(dir, script.text(), {"--record", recording});
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
    const std::string recorded = testing_support::readFile(recording);
    // rfind from position 0 tests for a prefix. The replay refuses a script whose clock is not
    // first, so the recording has to begin with it.
    ASSERT_EQ(recorded.rfind(kClockItem, 0), 0u) << recorded.substr(0, 40);

    const ReplayResult fromScript = board::replayRun(script.text(), {}, kDayBounds);
    const ReplayResult fromRecording = board::replayRun(recorded, {}, kDayBounds);
    EXPECT_EQ(fromRecording.verdict, ReplayVerdict::played) << fromRecording.problem;
    ASSERT_EQ(fromRecording.games.size(), c.games.size());
    // Keys may be written differently in a recording than in the script, so the two are compared
    // by the games they give and not by their text.
    EXPECT_EQ(describe(fromRecording), describe(fromScript));
    for (std::size_t g = 0; g < c.games.size(); ++g)
        EXPECT_EQ(fromRecording.games[g].playSeconds, fromScript.games[g].playSeconds);
}

TEST(ReplayTest, TheStartingFilesNameComesThroughAndItsTotalsDoNot) {
    const RunCase c = runCases().back();
    const ReplayResult r = board::replayRun(scriptOf(c).text(), c.startFile, kDayBounds);
    ASSERT_EQ(r.games.size(), 2u) << describe(r);
    EXPECT_EQ(r.games[0].nameUtf8, "Hanako");
    // Six letters and fourteen blanks make the 20 bytes of a name field: nameSjis keeps the
    // padding that nameUtf8 drops.
    EXPECT_EQ(r.games[0].nameSjis, "Hanako" + std::string(14, ' '));
    // The record starts with 1000 strikes, so a count below that shows the game's own strikes and
    // not the new total.
    EXPECT_LT(r.games[0].strikes, 1000);
    EXPECT_GT(r.games[0].hits, 0);
}

TEST(ReplayTest, PlayTimeCountsTheTicksAndTheHitsFlashesAtTheDefaultPace) {
    // The first player hits moles and the second does not, so the first figure tests ticks and
    // flashes together and the second tests ticks alone.
    const RunScript script = RunScript().game(5, 1, quick).game(5, 2, idle);
    const ReplayResult r = board::replayRun(script.text(), {}, kDayBounds);
    ASSERT_EQ(r.games.size(), 2u) << describe(r);
    // nothing before the first game pauses; each tick is 300 counts but the last (the 50th
    // mole ends the game at once), each hit 300 more
    const double first = static_cast<double>(script.ticks(0) - 1 + r.games[0].hits) * 300 * 200e-6;
    EXPECT_NEAR(r.games[0].playSeconds, first, 1e-9);
    // playSeconds runs on from the start of the run: the second game's figure includes the first.
    // A tick is 300 * 200e-6 = 0.06 s, so 101 ticks without a hit would add 100 * 0.06 = 6 s.
    const double second = first + static_cast<double>(script.ticks(1) - 1) * 300 * 200e-6;
    EXPECT_NEAR(r.games[1].playSeconds, second, 1e-9);
}

TEST(ReplayTest, ABreakOrAFailureKeepsTheGamesFinishedBeforeIt) {
    struct Case {
        const char* what;
        std::string after;  // typed after the first game
        Bytes startFile;
        machine::EndReason end;
        std::optional<std::string> failure;
    };
    // level 4's list reads every record of level 4: a total that is no number fails it
    Bytes damaged = testing_support::makeRecord("Broken", 0, 0);
    // The bad total is in record 35, which is level 4, slot 5. The first game is on level 5, whose
    // list does not read it, so that game can finish before the failure comes.
    putTotal(damaged, kHitsAt, std::numeric_limits<double>::quiet_NaN());
    const Case cases[] = {
        {"a break in the next game",
         "x5x1x{wait 40}7{ctrl-c}x",
         {},
         machine::EndReason::breakKey,
         std::nullopt},
        {"a break at the results' prompt",
         "{ctrl-c}",
         {},
         machine::EndReason::breakKey,
         std::nullopt},
        {"a damaged record on the next list", "x4x", fileWith(35, damaged),
         machine::EndReason::failure, std::string(machine::messages::kOverflow)},
        {"q at the level choice", "x5q", {}, machine::EndReason::quit, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunScript script;
        script.game(5, 1, about).then(c.after);
        const ReplayResult r = board::replayRun(script.text(), c.startFile, kDayBounds);
        // A break, a quit or a failure of the game is still a run that was played; how it ended is
        // told by end and failure, not by the verdict.
        EXPECT_EQ(r.verdict, ReplayVerdict::played) << describe(r);
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(r.failure, c.failure);
        ASSERT_EQ(r.games.size(), 1u) << describe(r);
        // The expected counts come from the script cut at the first game's end, since the dump of
        // the full script would show a later screen.
        const Shown shown = resultsOf(script.upToGame(0), c.startFile, 5, 1);
        EXPECT_EQ(r.games[0].strikes, shown.strikes);
        EXPECT_EQ(r.games[0].hits, shown.hits);

        // the program itself ends the same way
        const Outcome run = playInProcess(script.text(), c.startFile);
        // Only a failure gives exit status 1; a break and a quit both end with 0.
        EXPECT_EQ(run.result.exitStatus, c.failure ? 1 : 0);
    }
}

TEST(ReplayTest, AFailureBeforeAnyResultsFinishesNoGame) {
    Bytes damaged = testing_support::makeRecord("Broken", 0, 0);
    putTotal(damaged, kStrikesAt, std::numeric_limits<double>::infinity());
    // Record 44 is level 5, slot 4. The game asks for slot 1, but the list reads the whole level
    // first, so the infinite total stops the run before any mole appears.
    const ReplayResult r =
        board::replayRun(kClockItem + "x5x1x{wait 9000}q", fileWith(44, damaged), kDayBounds);
    EXPECT_EQ(r.verdict, ReplayVerdict::played);
    EXPECT_EQ(r.end, machine::EndReason::failure);
    EXPECT_EQ(r.failure, std::string(machine::messages::kOverflow));
    EXPECT_TRUE(r.games.empty()) << describe(r);
}

// A signal to the process (a server told to stop) leaves the replays in hand to finish: the
// replay's break is its budget alone. In a child process, whose signal flag stays set.
TEST(ReplayDeathTest, ASignalToTheProcessBreaksNoReplay) {
    const std::string script = RunScript().game(5, 1, about).then("x5x2x{wait 90}").text();
    // The undisturbed result is made before the child process starts, so it is there to compare
    // with. The last keys leave a second game unfinished, which gives a break something to cut
    // short.
    const ReplayResult calm = board::replayRun(script, {}, kDayBounds);
    ASSERT_EQ(calm.end, machine::EndReason::script);
    // The signal is raised before the replay begins, so its flag is set throughout. The child
    // exits with 0 only if the flag was seen and the replay still matches; end is compared on its
    // own because describe() leaves it out.
    EXPECT_EXIT(
        {
            sys::installSignalHandlers();
            std::raise(SIGTERM);
            const ReplayResult r = board::replayRun(script, {}, kDayBounds);
            const bool same = describe(r) == describe(calm) && r.end == calm.end;
            std::exit(sys::signalReceived() && same ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ReplayTest, ScriptsThatAreNoRunsAreRefusedWhenRead) {
    struct Case {
        const char* what;
        std::string script;
        ReplayBounds bounds;
    };
    // The short life of 60 s allows 3750 reads, and two waits of 3000 ask for 6000. In the
    // wrapping case the waits add up to 2^64 + 7, which would look like 7 in a 64-bit sum and pass
    // even the largest bound.
    const Case cases[] = {
        {"no clock", "x5x1x{wait 9000}q", kDayBounds},
        {"the clock not first", "x{clock 12:00:00.50}", kDayBounds},
        {"an unknown item", kClockItem + "x{jump}", kDayBounds},
        {"a bad clock", "{clock 25:00:00.00}x", kDayBounds},
        {"a huge wait", kClockItem + "x{wait 2000000000}", kDayBounds},
        {"waits that would wrap a count of 64 bits around",
         kClockItem + "x{wait 9223372036854775807}{wait 9223372036854775807}{wait 9}",
         ReplayBounds{std::numeric_limits<std::uint64_t>::max()}},
        {"waits past a short life", kClockItem + "x{wait 3000}{wait 3000}",
         board::boundsForLife(std::chrono::seconds(60))},
        // the first level wait passes over a 9
        {"keys past a small bound", kClockItem + "x" + std::string(14, '9'), ReplayBounds{14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReplayResult r = board::replayRun(c.script, {}, c.bounds);
        EXPECT_EQ(r.verdict, ReplayVerdict::badScript);
        EXPECT_FALSE(r.problem.empty());
        // The problem must fit on one line, whatever the script held.
        EXPECT_EQ(r.problem.find('\n'), std::string::npos) << r.problem;
        EXPECT_TRUE(r.games.empty());
    }
    // exactly the bound is still a run
    const ReplayResult atBound =
        board::replayRun(kClockItem + "x" + std::string(14, '9'), {}, ReplayBounds{15});
    // The x and fourteen nines are 15 keys: refused with a bound of 14 and played with 15. The
    // clock item does not count as a read.
    EXPECT_EQ(atBound.verdict, ReplayVerdict::played) << atBound.problem;
    EXPECT_EQ(atBound.end, machine::EndReason::script);
}

TEST(ReplayTest, BoundsFollowTheLifeAtAboutSixtyReadsASecond) {
    EXPECT_EQ(board::boundsForLife(std::chrono::seconds(0)).mostReads, 0u);
    // 3750 reads in 60 s is 62.5 a second, or 16 ms for each; the same rate over 86,400 s gives
    // the 5,400,000 below.
    EXPECT_EQ(board::boundsForLife(std::chrono::seconds(60)).mostReads, 3750u);
    EXPECT_EQ(board::boundsForLife(std::chrono::hours(24)).mostReads, 5'400'000u);
}

TEST(ReplayTest, ARunThatPlaysLongerThanTheLifeIsStoppedThere) {
    // a level 1 game takes over two minutes of ticks in a few thousand reads: within the
    // reads of a 60 s life, but not within its time
    const RunScript script = RunScript().game(5, 1, about).game(1, 1, idle);
    const std::string text = script.text();
    const ReplayBounds minute = board::boundsForLife(std::chrono::seconds(60));
    const ReplayResult r = board::replayRun(text, {}, minute);
    // The verdict tells this stop apart from a break typed in the script, since both end with
    // breakKey.
    EXPECT_EQ(r.verdict, ReplayVerdict::overBound) << describe(r);
    EXPECT_FALSE(r.problem.empty());
    EXPECT_EQ(r.end, machine::EndReason::breakKey);
    // the level 5 game (about 45 s) was finished within the minute
    ASSERT_EQ(r.games.size(), 1u) << describe(r);
    EXPECT_LT(r.games[0].playSeconds, 60);

    // with the time of a day it plays through
    EXPECT_EQ(board::replayRun(text, {}, kDayBounds).games.size(), 2u);
}

TEST(ReplayTest, ReplaysOnManyThreadsAtOnceGiveTheSameGames) {
    std::vector<std::pair<std::string, Bytes>> runs;
    for (const RunCase& c : runCases()) runs.emplace_back(scriptOf(c).text(), c.startFile);
    // These results are made one after another before any thread starts, as the standard for the
    // threaded ones.
    std::vector<ReplayResult> alone;
    for (const auto& [script, file] : runs)
        alone.push_back(board::replayRun(script, file, kDayBounds));

    constexpr int kThreads = 6;
    constexpr int kRounds = 2;
    // The outer vector has its full size before the threads start, and each thread appends to its
    // own entry alone, so no lock is needed.
    std::vector<std::vector<ReplayResult>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t i = 0; i < runs.size(); ++i) {
                    // each thread in its own order
                    const auto& [script, file] =
                        runs[(i + static_cast<std::size_t>(t)) % runs.size()];
                    seen[static_cast<std::size_t>(t)].push_back(
                        board::replayRun(script, file, kDayBounds));
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t k = 0; k < seen[static_cast<std::size_t>(t)].size(); ++k) {
            const ReplayResult& got = seen[static_cast<std::size_t>(t)][k];
            // This undoes the thread's shifted order. With nine runs, thread 2's result 16 is 16 %
            // 9 = 7 in its second round, and (7 + 2) % 9 = 0, so it is compared with run 0.
            const ReplayResult& want =
                alone[(k % runs.size() + static_cast<std::size_t>(t)) % runs.size()];
            EXPECT_EQ(describe(got), describe(want));
            ASSERT_EQ(got.games.size(), want.games.size());
            for (std::size_t g = 0; g < got.games.size(); ++g) {
                EXPECT_EQ(got.games[g].playSeconds, want.games[g].playSeconds);
                // playSeconds and suspect are checked here because describe() does not contain
                // them.
                EXPECT_EQ(got.games[g].suspect, want.games[g].suspect);
            }
        }
    }
}

TEST(ReplayTest, HitsFasterThanAPersonReactsMakeAGameSuspect) {
    struct Case {
        const char* what;
        Player player;
        bool suspect;
    };
    // The two and three tick cases lie on either side of the limit. The later cases show that
    // speed alone is not enough: nine instant hits are too few, and keys struck blindly over the
    // same holes are not reactions.
    const Case cases[] = {
        {"every mole struck the tick it comes up", atOnce, true},
        {"every mole struck a tick later", [](const Schedule& s) { return strikeAfter(s, 1); },
         true},
        {"every mole struck two ticks later (120 ms)",
         [](const Schedule& s) { return strikeAfter(s, 2); }, true},
        {"every mole struck three ticks later (180 ms)",
         [](const Schedule& s) { return strikeAfter(s, 3); }, false},
        {"every mole struck four ticks later", quick, false},
        {"only nine moles struck at once", [](const Schedule& s) { return strikeAfter(s, 0, 9); },
         false},
        {"one hole struck every tick",
         [](const Schedule& s) { return TickKeys(s.holeKey.size(), "5"); }, false},
        {"the top row struck in turn, a key every tick",
         [](const Schedule& s) {
             TickKeys keys(s.holeKey.size());
             // t % 3 gives keys 7, 8, 9 and then 7 again, so each hole of the row is struck every
             // third tick.
             for (std::size_t t = 0; t < keys.size(); ++t) keys[t] = std::to_string(7 + t % 3);
             return keys;
         },
         false},
        {"struck about, the first mole at once", about, false},
        {"nobody strikes", idle, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same player plays two levels in one run, so the judgement is tested for each game
        // separately and not for the run as a whole.
        const RunScript script = RunScript().game(5, 1, c.player).game(4, 1, c.player);
        const ReplayResult r = board::replayRun(script.text(), {}, kDayBounds);
        ASSERT_EQ(r.games.size(), 2u) << describe(r);
        for (const ReplayedGame& game : r.games) {
            EXPECT_EQ(game.suspect, c.suspect)
                << game.hits << " hits, median " << game.medianReactionSeconds << " s over "
                << game.reactionsMeasured;
        }
    }
}

TEST(ReplayTest, AFirstHitIsMeasuredFromItsMolesAppearance) {
    const RunScript script =
        RunScript().game(5, 1, [](const Schedule& s) { return strikeAfter(s, 3); });
    const ReplayResult r = board::replayRun(script.text(), {}, kDayBounds);
    ASSERT_EQ(r.games.size(), 1u);
    // three ticks of 60 ms
    EXPECT_NEAR(r.games[0].medianReactionSeconds, 0.180, 1e-9);
    // Enough reactions must be measured for the median to count, but there can be fewer than the
    // hits, since a hit on a hole already being struck is not measured.
    EXPECT_GE(r.games[0].reactionsMeasured, board::kFewestReactions);
    EXPECT_LE(r.games[0].reactionsMeasured, r.games[0].hits);
}

TEST(ReplayTest, HitsOnHolesStruckAlreadyAnswerNoMole) {
    // striking one hole, or a few in turn, meets the moles there at once: no reaction at all
    const RunScript camping =
        RunScript().game(1, 1, [](const Schedule& s) { return TickKeys(s.holeKey.size(), "8"); });
    const ReplayResult r = board::replayRun(camping.text(), {}, kDayBounds);
    ASSERT_EQ(r.games.size(), 1u);
    // The hits must be there, or the zero reactions below would prove nothing.
    EXPECT_GT(r.games[0].hits, 0);
    EXPECT_EQ(r.games[0].reactionsMeasured, 0);
    EXPECT_FALSE(r.games[0].suspect);
}

TEST(ReplayTest, NamesAsTheBoardShowsAndTakesThem) {
    EXPECT_EQ(board::nameForBoard("Taro" + std::string(16, ' ')), "Taro");
    // The length is given because the text holds NUL bytes; without it the string would end at the
    // first one. Blanks and NULs at the end are dropped, even when mixed.
    EXPECT_EQ(board::nameForBoard(std::string("Taro  \0\0 ", 9)), "Taro");
    // Leading and inner blanks belong to the name; only the end is trimmed.
    EXPECT_EQ(board::nameForBoard(" Ta ro" + std::string(14, ' ')), " Ta ro");
    EXPECT_EQ(board::nameForBoard(machine::sj("山田") + "  "), "山田");
    // a lead byte with no second byte, and a byte that is no character
    EXPECT_EQ(board::nameForBoard("ab\x81"), "ab\xEF\xBF\xBD");
    // A field of nothing but blanks gives an empty name, which nameAcceptable refuses below.
    EXPECT_EQ(board::nameForBoard(std::string(20, ' ')), "");

    struct Case {
        std::string name;
        bool acceptable;
    };
    // A name needs something other than blanks, the wide one included, and may hold no control
    // characters or broken UTF-8. The replacement character is accepted, so a name that
    // nameForBoard had to repair can still be taken.
    const Case cases[] = {
        {"Taro", true},           {"山田　花子", true},
        {" Ta ro", true},         {"", false},
        {"   ", false},           {"\xE3\x80\x80", false},  // U+3000 alone
        {"Ta\x1bro", false},      {"Ta\tro", false},
        {"Ta\x7Fro", false},      {"Ta\xC2\x85ro", false},  // U+0085
        {"Ta\xFFro", false},                                // not UTF-8
        {"ab\xEF\xBF\xBD", true},
    };
    for (const Case& c : cases) EXPECT_EQ(board::nameAcceptable(c.name), c.acceptable) << c.name;
}

TEST(ReplayTest, TheEngineBuildIsACommitOrUnknown) {
    const std::string build(board::engineBuild());
    // A commit is 40 lowercase hex digits; a shortened or uppercase one fails here.
    const bool commit =
        build.size() == 40 && build.find_first_not_of("0123456789abcdef") == std::string::npos;
    EXPECT_TRUE(commit || build == "unknown") << build;
}

}  // namespace
