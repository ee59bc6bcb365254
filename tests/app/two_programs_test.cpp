// Two programs on one player file at once: each results screen adds its game to the totals
// the record holds at that moment, so no game is lost, whichever program writes first. The
// preloaded tests/support/fault_preload library holds back every write to the file, so that
// without the results' lock the other program's read would fall between a read and its write.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "machine/sjis.h"
#include "support/child_run.h"
#include "support/player_bytes.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using machine::sj;
namespace fs = std::filesystem;

constexpr int kLevel = 5;
constexpr int kSlot = 1;
constexpr int kRecordNumber = (kLevel - 1) * 10 + kSlot;
// long enough that both programs have read the record before either could write it
constexpr int kWriteDelayMs = 300;

// Games on level 5, slot 1, ended at the results' last prompt: one strike, and two.
const std::string kOneStrike = "x5x1x7{wait 20000}q";
const std::string kTwoStrikes = "x5x1x79{wait 20000}q";

struct Totals {
    double strikes = 0;
    double hits = 0;
    bool operator==(const Totals&) const = default;
};

Totals operator+(Totals a, Totals b) {
    return {a.strikes + b.strikes, a.hits + b.hits};
}

std::ostream& operator<<(std::ostream& out, const Totals& t) {
    return out << t.strikes << " strikes, " << t.hits << " hits";
}

Totals totalsOf(const Bytes& record) {
    return {totalAt(record, kStrikesAt), totalAt(record, kHitsAt)};
}

// A run of the game in `dir`, its dump in `dumpName`; with the delay, through the preload.
ChildSpec gameIn(const fs::path& dir, const std::string& keys, const std::string& dumpName,
                 bool delayWrites) {
    ChildSpec child;
    child.dir = dir;
    child.args = {"--headless",
                  "--clock",
                  "12:00:00.50",
                  "--keys",
                  keys,
                  "--dump",
                  (dir / dumpName).string()};
    if (delayWrites) {
        child.environment = {std::string("LD_PRELOAD=") + NOKNOK_FAULT_PRELOAD,
                             asanOptions(kPreloadBeforeSanitizer),
                             "NOKNOK_DELAY_BEFORE_WRITE_MS=" + std::to_string(kWriteDelayMs)};
    }
    child.timeout = 60s;
    return child;
}

void expectRanToTheEnd(const ChildResult& result) {
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

// Row r, from column c, n bytes of a dump's text layer.
std::string textAt(const fs::path& dump, int row, int column, std::size_t n) {
    return readFile(dump / "text.bin")
        .substr(static_cast<std::size_t>((row - 1) * 81 + (column - 1)), n);
}

std::string field(double value, std::size_t width) {
    std::string digits = std::to_string(static_cast<long long>(value));
    return std::string(width - digits.size(), ' ') + digits;
}

// The results screen of a dump shows that player with those totals.
void expectShown(const fs::path& dump, const std::string& name, Totals totals) {
    EXPECT_EQ(textAt(dump, 3, 24, 29), sj("挑戦者   ") + name);
    EXPECT_EQ(textAt(dump, 15, 24, 20), sj("総叩き数   = ") + field(totals.strikes, 7));
    EXPECT_EQ(textAt(dump, 17, 24, 20), sj("総ヒット数 = ") + field(totals.hits, 7));
}

// What one game adds, played alone on a file of its own.
Totals gameAlone(const std::string& keys) {
    ScratchDir dir;
    ChildResult result = runChild(gameIn(dir.path(), keys, "dump", false));
    expectRanToTheEnd(result);
    return totalsOf(recordOf(readBytes(dir.path() / "tapo.dat"), kRecordNumber));
}

// How many calls of that kind a trace of the preload library holds.
int callsIn(const std::string& trace, const std::string& kind) {
    int n = 0;
    for (std::size_t at = 0; (at = trace.find(kind + "\n", at)) != std::string::npos; ++at)
        if (at == 0 || trace[at - 1] == '\n') ++n;
    return n;
}

const std::string kPlayer = "PAIR                ";

Bytes fileWithPlayer(Totals totals) {
    Bytes file;
    putRecord(file, kRecordNumber, makeRecord(kPlayer, totals.strikes, totals.hits, 0x77));
    return file;
}

TEST(TwoProgramsTest, TwoGamesOnOneSlotAtOnceBothCount) {
    const Totals one = gameAlone(kOneStrike);
    const Totals two = gameAlone(kTwoStrikes);
    ASSERT_EQ(one.strikes, 1);
    ASSERT_EQ(two.strikes, 2);
    const Totals before{120, 45};

    constexpr int kPairs = 20;
    struct Pair {
        ScratchDir dir;
        ChildResult first, second;
    };
    std::vector<Pair> pairs(kPairs);
    forEachInParallel(kPairs, [&](int i) {
        Pair& pair = pairs[static_cast<std::size_t>(i)];
        writeBytes(pair.dir.path() / "tapo.dat", fileWithPlayer(before));
        std::thread other(
            [&] { pair.second = runChild(gameIn(pair.dir.path(), kTwoStrikes, "second", true)); });
        pair.first = runChild(gameIn(pair.dir.path(), kOneStrike, "first", true));
        other.join();
    });

    int lost = 0;
    for (int i = 0; i < kPairs; ++i) {
        SCOPED_TRACE("pair " + std::to_string(i));
        const Pair& pair = pairs[static_cast<std::size_t>(i)];
        expectRanToTheEnd(pair.first);
        expectRanToTheEnd(pair.second);
        Bytes file = readBytes(pair.dir.path() / "tapo.dat");
        ASSERT_EQ(file.size(), static_cast<std::size_t>(kRecordNumber) * kRecord);
        Bytes record = recordOf(file, kRecordNumber);
        EXPECT_EQ(nameOf(record), kPlayer);
        EXPECT_TRUE(restIsZero(record));
        const Totals after = totalsOf(record);
        if (after != before + one + two) ++lost;
        EXPECT_EQ(after, before + one + two);
        // each screen shows the totals its program wrote: the later one both games
        const fs::path first = pair.dir.path() / "first";
        const fs::path second = pair.dir.path() / "second";
        const bool firstWroteFirst =
            textAt(first, 15, 24, 20) == sj("総叩き数   = ") + field(before.strikes + 1, 7);
        expectShown(first, kPlayer, firstWroteFirst ? before + one : after);
        expectShown(second, kPlayer, firstWroteFirst ? after : before + two);
    }
    EXPECT_EQ(lost, 0) << "pairs that lost a game, of " << kPairs;
}

// One program is held between choosing its player and its results while another uses the
// same slot: the results go to the record as the other left it.
TEST(TwoProgramsTest, TheResultsGoToTheSlotAsItIsWhenTheyAreWritten) {
    const Totals one = gameAlone(kOneStrike);
    const Totals two = gameAlone(kTwoStrikes);
    const Totals before{120, 45};
    const std::string newcomer = "NEW                 ";
    struct Case {
        const char* meanwhile;
        std::string keys;
        std::string name;  // who holds the slot at the results
        Totals totals;     // what the results write and show
    };
    const Case cases[] = {
        // a new player registered into the slot keeps it, and is given the game
        {"a registration", "x5x01NEW{enter}", newcomer, one},
        {"a game of the same player", kTwoStrikes, kPlayer, before + two + one},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meanwhile);
        ScratchDir dir;
        writeBytes(dir.path() / "tapo.dat", fileWithPlayer(before));
        const fs::path trace = dir.path() / "trace";
        ChildSpec held = gameIn(dir.path(), kOneStrike, "held", false);
        held.environment = {std::string("LD_PRELOAD=") + NOKNOK_FAULT_PRELOAD,
                            asanOptions(kPreloadBeforeSanitizer),
                            "NOKNOK_FAULT_TRACE=" + trace.string()};
        // slow enough that the stop comes in the game
        held.args.insert(held.args.end(), {"--count-us", "10"});
        ChildResult other;
        bool stopped = false;
        held.watcher = [&](pid_t pid) {
            // the list closes the file once the player is chosen
            auto deadline = std::chrono::steady_clock::now() + 30s;
            while (childRunning(pid) && std::chrono::steady_clock::now() < deadline) {
                if (readFile(trace).find("close\n") != std::string::npos) {
                    stopped = kill(pid, SIGSTOP) == 0;
                    break;
                }
                std::this_thread::sleep_for(1ms);
            }
            other = runChild(gameIn(dir.path(), c.keys, "other", false));
            kill(pid, SIGCONT);
        };
        ChildResult result = runChild(held);
        ASSERT_TRUE(stopped);
        expectRanToTheEnd(other);
        expectRanToTheEnd(result);
        EXPECT_EQ(callsIn(readFile(trace), "pwrite"), 1) << "the held program writes once";
        Bytes record = recordOf(readBytes(dir.path() / "tapo.dat"), kRecordNumber);
        EXPECT_EQ(nameOf(record), c.name);
        EXPECT_EQ(totalsOf(record), c.totals);
        EXPECT_TRUE(restIsZero(record));
        expectShown(dir.path() / "held", c.name, c.totals);
    }
}

}  // namespace
