// The launcher's side of a ranked run, in this process with a board that only listens: the
// clock it seeds the run with, and what it hands over at each results write-back.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "app/flow.h"
#include "hosts/headless/headless_host.h"
#include "launcher/launcher.h"
#include "services/system_services.h"
#include "support/files.h"
#include "support/player_bytes.h"

namespace {

using testing_support::Bytes;
using testing_support::InScratchDir;
using testing_support::readBytes;
using testing_support::readFile;

// What the launcher told the board. It lives in the test, because the board object belongs to the
// launcher and may be gone when the run returns.
struct Told {
    bool asked = false;  // for the seed's clock
    // Still empty after a run in which the launcher never asked for a board.
    std::optional<bool> ranked;
    std::vector<std::pair<Bytes, std::string>> games;  // start file, recording
    int ended = 0;
};

// Writes each call down in the test's Told and sends nothing, so a run needs no server. Told must
// outlive it, as it is held by reference.
class ListeningBoard final : public launcher::RankedRun {
public:
    ListeningBoard(Told& told, std::optional<std::string> clock)
        : told_(told), clock_(std::move(clock)) {}
    std::optional<std::string> seedClock() override {
        told_.asked = true;
        // No value plays a board that gave no challenge.
        return clock_;
    }
    void gameWrittenBack(std::span<const std::uint8_t> startFile, std::string recording) override {
        // The span only borrows the launcher's bytes, so they are copied to be compared after the
        // run.
        told_.games.emplace_back(Bytes(startFile.begin(), startFile.end()), std::move(recording));
    }
    void runEnded() override { ++told_.ended; }

private:
    Told& told_;
    std::optional<std::string> clock_;
};

// Runs the program here in the current directory with a board that gives `clock`.
int run(std::vector<std::string> args, Told& told, std::optional<std::string> clock,
        std::string* errors = nullptr) {
    // Begins with the real services and replaces those that would reach outside the test: the
    // host, the signal handlers, the time and the board.
    launcher::Services services = services::systemServices();
    services.makeHost = [](const launcher::Options&) { return hosts::makeHeadlessHost(); };
    services.installSignalHandlers = [] {};
    // 3600 seconds after midnight is 01:00:00.00, the time the last case of the unranked test
    // looks for.
    services.clockSeconds = [] { return 3600.0f; };
    services.rankedRun = [&](const std::string& url, bool ranked) {
        EXPECT_EQ(url, "http://127.0.0.1:9/");
        // Whether the run counts as ranked is decided by the launcher before it asks for the
        // board; the tests check that decision here.
        told.ranked = ranked;
        return std::make_unique<ListeningBoard>(told, clock);
    };
    args.insert(args.begin(), "noknok");
    // The pointers go into the strings of args, which must not change from here on. The closing
    // null follows the rule for argv and is not counted in the size passed below.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::ostringstream caught;
    std::streambuf* old = std::cerr.rdbuf(caught.rdbuf());
    const int status =
        launcher::launch(static_cast<int>(args.size()), argv.data(), services, app::runProgram);
    // Put back before caught goes out of scope, or std::cerr would go on writing to a buffer that
    // no longer exists.
    std::cerr.rdbuf(old);
    if (errors) *errors = caught.str();
    return status;
}

// Two games, the second player registered during the run: each ends with its write-back.
const std::string kFirstGame = "x5x1x{wait 900}7{wait 900}q";
// Used only after kFirstGame in the same script. JIRO is not in the starting file, which knows
// TARO alone, so the player file changes during the run.
const std::string kSecondGame = "x5x02JIRO{enter}2x{wait 1800}q";

Bytes startingFile() {
    Bytes file;
    testing_support::putRecord(file, 41, testing_support::makeRecord("TARO", 10, 4));
    return file;
}

TEST(RankedRun, EachWriteBackHandsOverTheStartingFileAndExactlyTheRecordingSoFar) {
    std::vector<std::string> recordings;
    // The first script is the beginning of the second, which lets the two runs be compared up to
    // the end of the first game.
    for (const std::string& keys : {kFirstGame, kFirstGame + kSecondGame}) {
        // A new folder for each pass: the second run must begin with the same player file and not
        // with the one the first run wrote back.
        InScratchDir dir;
        testing_support::writeBytes(dir.path() / "tapo.dat", startingFile());
        Told told;
        ASSERT_EQ(run({"--headless", "--board", "http://127.0.0.1:9/", "--keys", keys, "--record",
                       "run.keys"},
                      told, "21:04:05.06"),
                  0);
        EXPECT_TRUE(told.asked);
        EXPECT_EQ(told.ranked, true);
        EXPECT_EQ(told.ended, 1);
        const std::string recorded = readFile(dir.path() / "run.keys");
        // rfind with position 0 only looks at the very beginning, so this asks whether the
        // recording starts with the clock.
        EXPECT_EQ(recorded.rfind("{clock 21:04:05.06}\n", 0), 0u) << "the board's clock seeds it";
        ASSERT_FALSE(told.games.empty());
        // the script ends right after the last write-back: --record wrote what it was given
        EXPECT_EQ(told.games.back().second, recorded);
        // The second game, too, comes with the file as it was before the run and not as the first
        // write-back left it, because its recording also starts there.
        for (const auto& [file, recording] : told.games) EXPECT_EQ(file, startingFile());
        recordings.push_back(told.games.front().second);
        if (keys != kFirstGame) {
            // Recordings grow through the run: the second holds the first game as well, so the two
            // must differ.
            ASSERT_EQ(told.games.size(), 2u);
            EXPECT_NE(told.games[0].second, told.games[1].second);
        }
    }
    // the first game's hand-over in the longer run is the whole recording of the shorter one
    EXPECT_EQ(recordings[0], recordings[1]);
}

TEST(RankedRun, AGivenClockOrNoChallengeLeavesTheRunUnrankedAndItsGamesUnsent) {
    {
        InScratchDir dir;
        Told told;
        // A clock from the command line settles the time, so the board's is never asked for,
        // although this board would have given one.
        ASSERT_EQ(run({"--headless", "--board", "http://127.0.0.1:9/", "--clock", "10:00:00.00",
                       "--keys", kFirstGame, "--record", "run.keys"},
                      told, "21:04:05.06"),
                  0);
        EXPECT_EQ(told.ranked, false);
        EXPECT_FALSE(told.asked);
        EXPECT_TRUE(told.games.empty());
        EXPECT_EQ(told.ended, 1) << "what earlier runs kept is still sent";
        EXPECT_EQ(readFile(dir.path() / "run.keys").rfind("{clock 10:00:00.00}\n", 0), 0u);
    }
    {
        InScratchDir dir;
        Told told;
        // The same with the clock at the head of the script in place of the option.
        ASSERT_EQ(run({"--headless", "--board", "http://127.0.0.1:9/", "--keys",
                       "{clock 11:00:00.00}" + kFirstGame},
                      told, "21:04:05.06"),
                  0);
        EXPECT_EQ(told.ranked, false);
        EXPECT_TRUE(told.games.empty());
    }
    {
        InScratchDir dir;
        Told told;
        // Here the board is asked and has no challenge to give, so the run goes on with the local
        // clock and hands nothing over.
        ASSERT_EQ(run({"--headless", "--board", "http://127.0.0.1:9/", "--keys", kFirstGame,
                       "--record", "run.keys"},
                      told, std::nullopt),
                  0);
        EXPECT_TRUE(told.asked);
        EXPECT_TRUE(told.games.empty());
        EXPECT_EQ(readFile(dir.path() / "run.keys").rfind("{clock 01:00:00.00}\n", 0), 0u)
            << "the local clock";
    }
}

// The board's file of kept games is no more a target than the player file.
TEST(RankedRun, TheKeptGamesFileIsNoRecordingOrDump) {
    InScratchDir dir;
    testing_support::writeBytes(dir.path() / "tapo.board", Bytes{'{', '}', '\n'});
    // The second spelling names the same file by another path, so comparing the bare text of the
    // names would not catch it. No --board is given: the refusal does not depend on one.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--record", "tapo.board"}, {"--record", "./tapo.board"}, {"--dump", "tapo.board"}}) {
        // Tried with the file there and without it: it must neither be overwritten nor be created
        // by a refused run.
        for (bool exists : {true, false}) {
            if (!exists) std::filesystem::remove(dir.path() / "tapo.board");
            Told told;
            std::string errors;
            std::vector<std::string> all = {"--headless", "--keys", "x"};
            all.insert(all.end(), args.begin(), args.end());
            EXPECT_EQ(run(all, told, std::nullopt, &errors), 2) << args[1];
            EXPECT_NE(errors.find("tapo.board"), std::string::npos) << errors;
            if (exists) {
                EXPECT_EQ(readFile(dir.path() / "tapo.board"), "{}\n");
            } else {
                EXPECT_FALSE(std::filesystem::exists(dir.path() / "tapo.board"));
            }
            // Restores the file for the next arguments, since the pass without it has removed it.
            testing_support::writeBytes(dir.path() / "tapo.board", Bytes{'{', '}', '\n'});
        }
    }
}

}  // namespace
