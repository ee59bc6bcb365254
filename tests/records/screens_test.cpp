// The player list, the registration and the results, run headless end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/random_source.h"
#include "machine/sjis.h"
#include "support/headless_run.h"

namespace {

using machine::sj;
using testing_support::makeRecord;
using testing_support::Outcome;
using testing_support::play;
using testing_support::readBytes;
using testing_support::ScratchDir;
using testing_support::seededState;
using testing_support::textAt;
using testing_support::totalAt;
using testing_support::writeBytes;

// Records are 128 bytes and numbered from 1, so byte 20 of record 3 is at 2 * 128 + 20 = 276.
// Nothing checks the range: the caller must be sure that the file reaches at + n.
std::vector<std::uint8_t> bytesOf(const std::vector<std::uint8_t>& file, std::size_t record,
                                  std::size_t from, std::size_t n) {
    std::size_t at = (record - 1) * 128 + from;
    return {file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n)};
}

std::string nameOf(const std::vector<std::uint8_t>& file, std::size_t record) {
    auto b = bytesOf(file, record, 0, 20);
    return {b.begin(), b.end()};
}

std::string padded(std::string s) {
    s.resize(20, ' ');
    return s;
}

TEST(PlayerListTest, AMissingFileListsNineEmptySlotsAndIsCreatedEmpty) {
    ScratchDir dir;
    Outcome run = play(dir, "x1x");
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "tapo.dat"));
    EXPECT_EQ(run.playerFile.size(), 0u);
    const std::string header = sj("  《 LEVEL ") + " 1 " + sj("》");
    EXPECT_EQ(textAt(run, 3, 4, header.size()), header);
    for (int slot = 1; slot <= 9; ++slot) {
        SCOPED_TRACE(slot);
        int row = slot + 6;
        EXPECT_EQ(textAt(run, row, 4, 5), " " + std::to_string(slot) + "   ");
        EXPECT_EQ(textAt(run, row, 9, 15), std::string(15, '\0'));  // each 0x00 takes a cell
        EXPECT_EQ(textAt(run, row, 24, 27), "       0       0     0.00 %");
    }
    EXPECT_EQ(textAt(run, 18, 5, 47), "Selct player's NO ( 1 - 9 )  or  New name ( 0 )");
    EXPECT_EQ(textAt(run, 20, 5, 11), "Quit ( Q ) ");
}

TEST(PlayerListTest, ListsNamesCutToFifteenBytesAndRates) {
    ScratchDir dir;
    std::vector<std::uint8_t> file;
    auto add = [&](const std::vector<std::uint8_t>& r) {
        file.insert(file.end(), r.begin(), r.end());
    };
    add(makeRecord("ABCDEFGHIJKLMNOPQRST", 3, 1));
    add(makeRecord("Bo", 0, 7));  // no strikes: the rate is 0 whatever the hits
    writeBytes(dir.path() / "tapo.dat", file);
    Outcome run = play(dir, "x1x");
    EXPECT_EQ(textAt(run, 7, 9, 42), "ABCDEFGHIJKLMNO       3       1    33.33 %");
    EXPECT_EQ(textAt(run, 8, 9, 42), "Bo                    0       7     0.00 %");
    EXPECT_EQ(run.playerFile, file);  // listing writes nothing
}

TEST(RegistrationTest, TheTypedLineBecomesTheSlotsName) {
    struct Case {
        const char* typed;
        std::string stored;
    };
    // Blanks around an unquoted line are dropped, while quotes keep them and let a comma through.
    // A comma outside quotes refuses the line, so only the CD typed next is stored. Sixteen
    // letters are stored whole though the list shows 15, and twenty-five are cut to 20. ノクノク takes
    // 8 bytes in Shift-JIS, then 12 blanks.
    const Case cases[] = {
        {"{enter}", padded("")},
        {"ABC{enter}", padded("ABC")},
        {"{space}{space}ABC{space}{space}{enter}", padded("ABC")},
        {"ABCDEFGHIJKLMNOP{enter}", padded("ABCDEFGHIJKLMNOP")},
        {"ABCDEFGHIJKLMNOPQRSTUVWXY{enter}", "ABCDEFGHIJKLMNOPQRST"},
        {"\"{space}A,B{space}\"{enter}", padded(" A,B ")},
        {"A,B{enter}CD{enter}", padded("CD")},
        {"ノクノク{enter}", padded(sj("ノクノク"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ScratchDir dir;
        Outcome run = play(dir, std::string("x1x03") + c.typed);
        ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
        // The file starts out missing, so writing slot 3 alone makes it 3 * 128 = 384 bytes long,
        // with records 1 and 2 as a gap before it.
        ASSERT_EQ(run.playerFile.size(), 3 * 128u);
        EXPECT_EQ(nameOf(run.playerFile, 3), c.stored);
        EXPECT_EQ(totalAt(run.playerFile, 2 * 128 + 20), 0.0);
        EXPECT_EQ(totalAt(run.playerFile, 2 * 128 + 28), 0.0);
        // back on the redrawn list, the name cut to 15 bytes
        EXPECT_EQ(textAt(run, 9, 9, 15), c.stored.substr(0, 15));
    }
}

TEST(RegistrationTest, ACommaAsksAgain) {
    ScratchDir dir;
    Outcome run = play(dir, "x1x01A,B{enter}");
    EXPECT_NE(run.text.find(sj("再入力してください")), std::string::npos);
    EXPECT_EQ(run.playerFile.size(), 0u);
}

TEST(RegistrationTest, ReplacesAPlayerAndKeepsTheLastListedRecordsTail) {
    ScratchDir dir;
    std::vector<std::uint8_t> file;
    for (int slot = 1; slot <= 9; ++slot) {
        // The last argument fills the tail of a record. It differs from slot to slot, so the tail
        // found in record 1 afterwards tells which record it came from.
        auto r = makeRecord(slot == 1 ? "OLD" : "", slot == 1 ? 120 : 0, slot == 1 ? 45 : 0,
                            static_cast<std::uint8_t>(slot == 9 ? 0xAB : slot));
        file.insert(file.end(), r.begin(), r.end());
    }
    writeBytes(dir.path() / "tapo.dat", file);
    Outcome run = play(dir, "x1x01NEW{enter}");
    ASSERT_EQ(run.result.exitStatus, 0);
    // The registration replaces only the name and the totals in the record that the list read
    // last. Record 1 therefore gets the 0xAB of slot 9, not the 1 it had before.
    auto expected = makeRecord("NEW", 0, 0, 0xAB);
    EXPECT_EQ(bytesOf(run.playerFile, 1, 0, 128), expected);
    EXPECT_EQ(bytesOf(run.playerFile, 2, 0, 128), bytesOf(file, 2, 0, 128));
    EXPECT_EQ(textAt(run, 7, 9, 42), "NEW                   0       0     0.00 %");
}

TEST(RegistrationTest, QGoesBackToTheListAndTheListsQToTheLevels) {
    ScratchDir dir;
    Outcome run = play(dir, "x1x0q");
    EXPECT_EQ(textAt(run, 18, 5, 47), "Selct player's NO ( 1 - 9 )  or  New name ( 0 )");
    ScratchDir dir2;
    Outcome back = play(dir2, "x1xq");
    EXPECT_EQ(textAt(back, 17, 16, 28), "Select your level  ( 1 - 5 )");
    EXPECT_EQ(textAt(back, 7, 4, 3), "   ");
}

TEST(RegistrationTest, ABreakDuringTheNameWritesNothing) {
    ScratchDir dir;
    std::vector<std::uint8_t> file = makeRecord("KEEP", 5, 2);
    writeBytes(dir.path() / "tapo.dat", file);
    // AB is typed without enter when the break comes, and the x after it answers the request to
    // press a key.
    Outcome run = play(dir, "x1x01AB{ctrl-c}x");
    EXPECT_EQ(run.result.exitStatus, 0);
    EXPECT_NE(run.state.find("\"end\": \"break\""), std::string::npos) << run.state;
    EXPECT_NE(run.text.find("*Break*"), std::string::npos);
    EXPECT_NE(run.text.find(sj("何かキーを押してください")), std::string::npos);
    EXPECT_EQ(run.playerFile, file);
}

// Keys for a level-5 game that make exactly `hits` hits among `strikes` strikes, worked out
// from the random sequence the game will draw.
std::string gameKeys(std::uint32_t& state, int strikes, int hits) {
    // The state goes in and out: the plan starts at the draw where the last one ended and leaves
    // the state ready for a following game.
    machine::RandomSource r;
    r.setState(state);
    float moleX = 130, moleY = 20, appearances = 0;
    int s = 0, h = 0;
    std::string keys;
    const char* keyOf[3][3] = {{"7", "8", "9"}, {"4", "5", "6"}, {"1", "2", "3"}};
    for (;;) {
        // One draw is made per tick, and a spawn takes two more, column before row. Another number
        // or order of draws would put the plan out of step with the game. With even draws 2 ticks
        // in 30 spawn, so 50 appearances take about 750 ticks.
        int spawn = static_cast<int>(r.nextRandom() * 30);
        if (spawn == 1 || spawn == 2) {
            moleX = 130 + 110.0f * static_cast<float>(static_cast<int>(r.nextRandom() * 3));
            moleY = 20 + 110.0f * static_cast<float>(static_cast<int>(r.nextRandom() * 3));
            appearances += 1;
        }
        if (appearances >= 50) break;
        int c = static_cast<int>((moleX - 130) / 110), row = static_cast<int>((moleY - 20) / 110);
        // Hits are spent first, then misses, then waits, with one entry per pass so that the keys
        // keep pace with the draws. hits must not exceed strikes, because this branch does not
        // look at strikes.
        if (h < hits) {
            keys += keyOf[row][c];
            ++h;
            ++s;
        } else if (s < strikes) {
            // A miss strikes the hole one row down in the same column, and the bottom row wraps to
            // the top, so it can't be the mole's own.
            keys += keyOf[(row + 1) % 3][c];
            ++s;
        } else {
            keys += "{wait}";
        }
    }
    state = r.state();
    return keys + "{wait 100}q";
}

TEST(ResultsTest, AddsTheGameToTheTotalsAndWritesThemBack) {
    ScratchDir dir;
    // Forty empty records put PLAYER in record 41, which is slot 1 of level 5.
    std::vector<std::uint8_t> file(40 * 128, 0);
    auto p = makeRecord("PLAYER", 120, 45, 0x5A);
    file.insert(file.end(), p.begin(), p.end());
    writeBytes(dir.path() / "tapo.dat", file);
    std::uint32_t state = seededState();
    // The 120 strikes and 45 hits on record become 150 and 65. The game's own rate is 20 / 30 =
    // 66.67 % and the total's is 65 / 150 = 43.33 %.
    Outcome run = play(dir, "x5x1x" + gameKeys(state, 30, 20));
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
    EXPECT_EQ(textAt(run, 3, 5, 12), sj("《 LEVEL ") + " 5 ");
    EXPECT_EQ(textAt(run, 3, 24, 29), sj("挑戦者   ") + padded("PLAYER"));
    EXPECT_EQ(textAt(run, 5, 24, 20), sj("ノクノク   =      50"));
    EXPECT_EQ(textAt(run, 7, 24, 20), sj("叩き数　   =      30"));
    EXPECT_EQ(textAt(run, 9, 24, 20), sj("ヒット数   =      20"));
    EXPECT_EQ(textAt(run, 11, 24, 22), sj("ヒット率 　=   66.67 %"));
    EXPECT_EQ(textAt(run, 15, 24, 20), sj("総叩き数   =     150"));
    EXPECT_EQ(textAt(run, 17, 24, 20), sj("総ヒット数 =      65"));
    EXPECT_EQ(textAt(run, 19, 24, 22), sj("ヒット率   =   43.33 %"));
    EXPECT_EQ(textAt(run, 23, 23, 13), "Push any key.");
    // the record: the same name, the new totals, and a tail of zeros from a fresh buffer
    EXPECT_EQ(bytesOf(run.playerFile, 41, 0, 128), makeRecord("PLAYER", 150, 65));
    EXPECT_EQ(bytesOf(run.playerFile, 1, 0, 40 * 128), std::vector<std::uint8_t>(40 * 128, 0));
}

TEST(ResultsTest, TwoGamesAccumulateAndAGameWithNoStrikesShowsNoRate) {
    ScratchDir dir;
    std::uint32_t state = seededState();
    // a never-registered slot: its name of zero bytes is kept
    std::string first = gameKeys(state, 4, 1);
    // The second plan goes on from the state the first one left, which holds only while nothing
    // between the two games draws a number.
    std::string second = gameKeys(state, 3, 3);
    Outcome run = play(dir, "x5x1x" + first + "x5x1x" + second);
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
    // 4 + 3 strikes and 1 + 3 hits make totals of 7 and 4, a rate of 4 / 7 = 57.14 %.
    EXPECT_EQ(bytesOf(run.playerFile, 41, 0, 128), makeRecord(std::string(20, '\0'), 7, 4));
    EXPECT_EQ(textAt(run, 19, 24, 22), sj("ヒット率   =   57.14 %"));

    ScratchDir idle;
    std::uint32_t s2 = seededState();
    Outcome none = play(idle, "x5x1x" + gameKeys(s2, 0, 0));
    // this game's "%" in column 45; with no strikes on record, the total's in column 46
    EXPECT_EQ(textAt(none, 11, 24, 22), sj("ヒット率 　=    0.00 %"));
    EXPECT_EQ(textAt(none, 19, 24, 23), sj("ヒット率   =    0.00  %"));
    EXPECT_EQ(bytesOf(none.playerFile, 41, 20, 16), std::vector<std::uint8_t>(16, 0));
}

TEST(ResultsTest, OnlyLowerCaseQLeavesTheBoard) {
    ScratchDir dir;
    std::uint32_t state = seededState();
    std::string keys = gameKeys(state, 0, 0);
    keys.resize(keys.size() - 1);  // no "q": "Q" and others instead
    Outcome run = play(dir, "x5x1x" + keys + "Qx1");
    EXPECT_EQ(textAt(run, 23, 23, 19), "Push  Q  key       ");
    // The list has created the file, but the totals are written only once the board is left, so it
    // is still empty.
    EXPECT_EQ(run.playerFile.size(), 0u);
}

}  // namespace
