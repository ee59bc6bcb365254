// The whole program, run headless with key scripts and fixed clocks, checked in its dumps.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "machine/random_source.h"
#include "machine/sjis.h"
#include "support/child_run.h"
#include "support/game_model.h"
#include "support/headless_run.h"

namespace {

using testing_support::Outcome;
using testing_support::pixel;
using testing_support::play;
using testing_support::playModel;
using testing_support::readBytes;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::seededState;
using testing_support::textAt;
using testing_support::totalAt;

// title, the level, the level prompt, slot 1, the start key
constexpr const char* kToLevel5Game = "x5x1x";
// Level 5 slot 1 is record 41, so 40 records of 128 bytes come before it and it starts at byte
// 5120. The tests read the strikes 20 bytes into the record and the hits 28 bytes in.
constexpr std::size_t kSlot1Level5 = 40 * 128;

// The keys of a game, one item a tick, then empty reads until well past its end.
std::string gameScript(const std::vector<std::string>& tickKeys) {
    // An empty entry becomes one {wait}, so it still uses up a tick. Without it every later key
    // would arrive a tick early and the program would no longer match a model fed the same list.
    std::string s = kToLevel5Game;
    for (const std::string& k : tickKeys) s += k.empty() ? "{wait}" : k;
    return s + "{wait 20000}";
}

// The list is captured by copy because callers pass temporaries such as keysOf({"7"}), which are
// gone before the model asks for its first key. Ticks past the end of the list give "", meaning no
// key.
std::function<std::string(int)> keysOf(const std::vector<std::string>& tickKeys) {
    return [tickKeys](int tick) {
        return tick < static_cast<int>(tickKeys.size()) ? tickKeys[static_cast<std::size_t>(tick)]
                                                        : "";
    };
}

// One sample pixel decides. For the hole at (130, 20) it is (180, 83), and any colour but 14 there
// counts as no mole.
bool hasMole(const Outcome& run, float holeX, float holeY) {
    // the mole's large disc is dark yellow (14) below its eyes and whiskers
    int x = static_cast<int>(holeX) + 50, y = static_cast<int>(holeY) + 63;
    return pixel(run, x, y) == 14;
}

TEST(ProgramTest, QAtTheTitleLeavesTheScreenAsItStands) {
    ScratchDir dir;
    Outcome run = play(dir, "q");
    EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
    EXPECT_NE(run.state.find("\"end\": \"quit\""), std::string::npos) << run.state;
    EXPECT_EQ(textAt(run, 23, 23, 13), "Push any key.");
    // the frame: surround 13, outer line 6, play field 0, row 0 untouched
    EXPECT_EQ(pixel(run, 0, 0), 0);
    EXPECT_EQ(pixel(run, 1, 1), 6);
    EXPECT_EQ(pixel(run, 5, 5), 13);
    EXPECT_EQ(pixel(run, 9, 9), 6);
    EXPECT_EQ(pixel(run, 200, 200), 0);
    EXPECT_EQ(pixel(run, 600, 380), 13);
}

TEST(ProgramTest, QAtTheLevelPromptClearsTheScreen) {
    ScratchDir dir;
    Outcome run = play(dir, "x5q");
    EXPECT_EQ(run.result.exitStatus, 0);
    EXPECT_NE(run.state.find("\"end\": \"quit\""), std::string::npos);
    // ASSERT stops at the first lit pixel, where EXPECT would print a failure for each one on the
    // page.
    for (std::uint8_t p : run.page0) ASSERT_EQ(p, 0);
    for (char c : run.text) ASSERT_TRUE(c == ' ' || c == '\n');
}

TEST(ProgramTest, OnlyALevelKeyEndsTheFirstLevelWait) {
    ScratchDir dir;
    // "q" and "9" are passed over at the first wait; "3" chooses; "q" then leaves
    Outcome run = play(dir, "xq93q");
    EXPECT_EQ(run.result.exitStatus, 0);
    EXPECT_NE(run.state.find("\"end\": \"quit\""), std::string::npos);
    for (std::uint8_t p : run.page0) ASSERT_EQ(p, 0);
}

TEST(ProgramTest, ALevelFiveGameWithNoKeysRunsToItsFiftiethMole) {
    ScratchDir dir;
    // The model plays the same keyless game as the program, and its last mole position is what the
    // screen is compared with below. A model that quit early would give a position from the middle
    // of a game, hence the assertion that follows.
    auto model = playModel(seededState(), 30, keysOf({}));
    ASSERT_FALSE(model.quit);
    Outcome run = play(dir, gameScript({}));
    EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
    // The end is "script" because the keys ran out while the program was still running. A "q" that
    // it acted on would give "quit".
    EXPECT_NE(run.state.find("\"end\": \"script\""), std::string::npos);
    // still waiting for "q" on the game's screen
    EXPECT_EQ(textAt(run, 16, 3, 12), "noknok = 50 ");
    EXPECT_EQ(textAt(run, 18, 3, 11), "tataki = 0 ");
    EXPECT_EQ(textAt(run, 20, 3, 11), "hit    = 0 ");
    EXPECT_EQ(textAt(run, 23, 23, 19), "Push  Q  key       ");
    // The nine holes lie 110 apart in both directions. Each is compared both ways, so a mole left
    // standing in a second hole fails as surely as a missing one.
    for (float x : {130.0f, 240.0f, 350.0f})
        for (float y : {20.0f, 130.0f, 240.0f})
            EXPECT_EQ(hasMole(run, x, y), x == model.moleX && y == model.moleY) << x << "," << y;
    // the hammer bar where the game started it
    EXPECT_EQ(pixel(run, 131 + 50, 101 + 10), 4);
}

TEST(ProgramTest, StrikesAndHitsFollowTheModel) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;
    };
    auto first = playModel(seededState(), 30, keysOf({}));
    (void)first;
    const Case cases[] = {
        {"seven first", {"7"}},
        {"seven again and again", {"7", "7", "7", "7"}},
        {"other holes", {"5", "1", "9", "3"}},
        {"Q and 0 do nothing", {"Q", "0", "a", ""}},
        {"every key", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "7", "7", "8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case means no player file is carried over, so the totals read
        // below come from this game alone.
        ScratchDir dir;
        auto model = playModel(seededState(), 30, keysOf(c.keys));
        // The long wait in the script lets the game finish and write its totals before this last
        // "q" leaves the program.
        Outcome run = play(dir, gameScript(c.keys) + "q");
        ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
        // level 5, slot 1: record 41
        ASSERT_EQ(run.playerFile.size(), 41 * 128u);
        // These are bytes 5140 and 5148 of a 5248-byte file. The size is asserted first because a
        // shorter file would put the reads past its end.
        EXPECT_EQ(totalAt(run.playerFile, kSlot1Level5 + 20), model.strikes);
        EXPECT_EQ(totalAt(run.playerFile, kSlot1Level5 + 28), model.hits);
    }
}

TEST(ProgramTest, SevenBeforeTheFirstAppearanceIsAHit) {
    // Only the model runs here. It pins down a rule that the "seven first" case above relies on
    // when it compares the program with the model.
    auto model = playModel(seededState(), 30, keysOf({"7"}));
    // this seed brings no mole in the first tick
    ASSERT_EQ(model.strikes, 1);
    ASSERT_EQ(model.hits, 1);
}

TEST(ProgramTest, TheKeyOfTheFiftiethTickIsDropped) {
    // A game without keys tells how many ticks there are. If it took 200, last would be 199: the
    // empty entries fill ticks 0 to 198 and the key lands on tick 199, the final one.
    auto quiet = playModel(seededState(), 30, keysOf({}));
    int last = quiet.ticks - 1;
    std::vector<std::string> keys(static_cast<std::size_t>(last), "");
    keys.push_back("7");
    ScratchDir dir;
    Outcome run = play(dir, gameScript(keys) + "q");
    ASSERT_EQ(run.result.exitStatus, 0);
    // The file holds a finished game, yet the strike total is still 0, so the "7" was not counted.
    EXPECT_EQ(totalAt(run.playerFile, kSlot1Level5 + 20), 0.0);

    // a "q" there does not end the program either: the results still come
    keys.back() = "q";
    // A second directory is needed because the first already holds a file of the expected size,
    // which would let the check below pass without a write.
    ScratchDir dir2;
    Outcome run2 = play(dir2, gameScript(keys) + "q");
    ASSERT_EQ(run2.result.exitStatus, 0);
    EXPECT_EQ(run2.playerFile.size(), 41 * 128u);
}

TEST(ProgramTest, QDuringAGameEndsTheProgramAfterTheTick) {
    ScratchDir dir;
    // The "q" comes on the second tick, well before the game could finish, so nothing is added to
    // the player file.
    Outcome run = play(dir, gameScript({"", "q"}));
    EXPECT_EQ(run.result.exitStatus, 0);
    EXPECT_NE(run.state.find("\"end\": \"quit\""), std::string::npos);
    for (std::uint8_t p : run.page0) ASSERT_EQ(p, 0);
    EXPECT_EQ(run.playerFile.size(), 0u);  // the list created it; the game wrote nothing
}

TEST(ProgramTest, ARecordedRunReplaysTheSameGame) {
    ScratchDir dir;
    std::string keys = gameScript({"7", "", "5", "", "", "3", "8"}) + "q";
    // The recording goes beside the first run's player file, and the replay below reads it from
    // there.
    Outcome first = play(dir, keys, {"--record", (dir.path() / "run.keys").string()});
    ASSERT_EQ(first.result.exitStatus, 0);
    std::string recording = readFile(dir.path() / "run.keys");
    ASSERT_NE(recording.find("{clock 12:00:00.50}"), std::string::npos) << recording;

    // The replay must start without a player file. In the first directory it would add its game to
    // the totals already saved, and the files would differ.
    ScratchDir again;
    // No clock argument is given here. The recording carries its own {clock} item, which is why
    // the assertion above looks for it.
    RunResult replay = runProgram({"--headless", "--script", (dir.path() / "run.keys").string(),
                                   "--dump", (again.path() / "dump").string()},
                                  again.path());
    ASSERT_EQ(replay.exitStatus, 0) << replay.err;
    EXPECT_EQ(readBytes(again.path() / "tapo.dat"), first.playerFile);
    EXPECT_EQ(readBytes(again.path() / "dump" / "page0.bin"), first.page0);
    EXPECT_EQ(readFile(again.path() / "dump" / "text.bin"), first.text);
}

TEST(ProgramTest, BadCommandLinesExitWithStatusTwo) {
    ScratchDir dir;
    // The cases cover a value out of range, an unknown option, a malformed key item, an impossible
    // hour, a negative count and an option without its value. The usage text must come on standard
    // error.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"--scale", "9"},
                                               {"--bogus"},
                                               {"--keys", "{nope}"},
                                               {"--clock", "25:00:00.00"},
                                               {"--count-us", "-1"},
                                               {"--script"}}) {
        RunResult r = runProgram(args, dir.path());
        EXPECT_EQ(r.exitStatus, 2) << args[0];
        EXPECT_NE(r.err.find("Usage"), std::string::npos);
    }
    // Help that was asked for is a success, so its text goes to standard output and the status is
    // 0.
    RunResult help = runProgram({"--help"}, dir.path());
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("--dump DIR"), std::string::npos);
}

}  // namespace
