// Many random key scripts against random player files, some of them damaged: every run ends
// in time, with exit status 0 or with one of the program's own messages, and the player file
// keeps every record that no write of the game explains.
//
// The generator is seeded, so a failing run replays: NOKNOK_SOAK_ONLY=<run> runs that one.
// NOKNOK_SOAK_EXPORT=<dir> runs nothing and writes each run's inputs into <dir> instead, for
// scripts/compare-dumps: <run>.keys, <run>.args (the other arguments, one a line) and
// <run>.tapo.dat when the run starts with a player file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/player_bytes.h"

namespace {

using namespace testing_support;

constexpr int kRuns = 1000;
// Every run's seed is built from this value. Changing it gives all run numbers new contents, so a
// number noted from an earlier failure would no longer bring that failure back.
constexpr std::uint64_t kSeed = 0x6e6f6b6e6f6bULL;

// Each run owns one of these and takes all its choices from it in sequence. An added, removed or
// moved draw changes everything drawn after it in the same run.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : engine_(seed) {}
    // whole numbers in [0, n): taken from the raw engine, so every library gives the same runs
    std::uint64_t below(std::uint64_t n) { return engine_() % n; }
    // Both ends are included: between(1, 5) takes below(5), which is 0 to 4, and adds 1. High must
    // not be less than low, since high = low - 1 would ask for a remainder by zero.
    int between(int low, int high) {
        return low + static_cast<int>(below(static_cast<std::uint64_t>(high - low + 1)));
    }
    // percent(30) is true for the draws 0 to 29 out of 0 to 99.
    bool percent(int p) { return below(100) < static_cast<std::uint64_t>(p); }
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        // The list must not be empty, as below(0) would divide by zero. The result refers into the
        // list, so a pick from a temporary has to be used within the same expression.
        return items[below(items.size())];
    }

private:
    std::mt19937_64 engine_;
};

// ---- key scripts -----------------------------------------------------------------------

const std::vector<std::string> kDigits = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
const std::vector<std::string> kLetters = {"a", "b", "k", "n", "o", "z", "A", "K", "Z", "Q"};
// In Shift-JIS the half-width katakana takes one byte and the others take two, so names built from
// these mix both widths.
const std::vector<std::string> kJapanese = {"あ", "ア", "漢", "ｱ", "　", "ー"};
// A plain "{" would open a key item in the script, so the brace itself is written {lbrace}.
const std::vector<std::string> kEditing = {"{bs}",   "{del}", "{left}", "{right}",
                                           "{home}", "{ins}", "{tab}",  "{space}",
                                           "{lf}",   ",",     "\"",     "{lbrace}"};
// {ctrl-c} is left out of this list. randomItem gives it a share of its own, 2 in 1000.
const std::vector<std::string> kControls = {"{ctrl-a}", "{ctrl-u}", "{ctrl-z}", "{ctrl-h}",
                                            "{ctrl-m}"};
const std::vector<std::string> kKeypad = {"{kp0}", "{kp1}", "{kp5}", "{kp9}"};

std::string waitItem(Rng& rng) {
    // 70 in 100 waits are short (0 to 10), 25 are medium (10 to 500) and 5 are long (500 to 3000).
    int roll = rng.between(0, 99);
    int n = roll < 70   ? rng.between(0, 10)
            : roll < 95 ? rng.between(10, 500)
                        : rng.between(500, 3000);
    return "{wait " + std::to_string(n) + "}";
}

// One item, weighted towards the keys the screens act on.
std::string randomItem(Rng& rng) {
    // The limits are cumulative, so each share is the gap to the limit before it and the order of
    // the tests matters. A roll of 385 passes 300 and 360 and gives "q", a share of 30 in 1000.
    // Rolls from 752 up, 248 in 1000, become waits.
    int roll = rng.between(0, 999);
    if (roll < 300) return rng.pick(kDigits);
    if (roll < 360) return "0";
    if (roll < 390) return "q";
    if (roll < 470) return "x";
    if (roll < 490) return "Q";
    if (roll < 550) return "{enter}";
    if (roll < 630) return rng.pick(kLetters);
    if (roll < 670) return rng.pick(kJapanese);
    if (roll < 720) return rng.pick(kEditing);
    if (roll < 730) return rng.pick(kControls);
    if (roll < 750) return rng.pick(kKeypad);
    if (roll < 752) return "{ctrl-c}";
    return waitItem(rng);
}

std::string randomName(Rng& rng) {
    std::string name;
    // Up to 26 items are typed although the name takes 20 bytes of a record, so some names run
    // over the end. The editing keys mixed in can also move about in the name or delete from it.
    for (int n = rng.between(0, 26); n > 0; --n) {
        int roll = rng.between(0, 9);
        name += roll < 5   ? std::string(1, static_cast<char>('a' + rng.between(0, 25)))
                : roll < 8 ? rng.pick(kJapanese)
                           : rng.pick(kEditing);
    }
    return name;
}

// A stretch that goes somewhere: a registration or a game, from the level choice on.
std::string purposefulStretch(Rng& rng) {
    // This follows the route of a real session: a key, a level from 1 to 5, and another key to
    // move on. It assumes the script stands at the title. Elsewhere the same keys are just more
    // random input.
    std::string s = "x" + std::to_string(rng.between(1, 5)) + "x";
    if (rng.percent(50)) {
        // "0" opens a registration, the digit is the slot, and the name ends with {enter}. Half of
        // the registrations then go on to choose a slot.
        s += "0" + rng.pick(kDigits) + randomName(rng) + "{enter}";
        if (rng.percent(50)) s += rng.pick(kDigits);
    } else {
        s += rng.pick(kDigits) + "x";
    }
    for (int n = rng.between(0, 12); n > 0; --n)
        s += rng.percent(60) ? rng.pick(kDigits) : waitItem(rng);
    // The long wait gives a game time to run on before the "q". A "q" can also end the program, in
    // which case the rest of the script is never read.
    if (rng.percent(60)) s += "{wait 3000}q" + waitItem(rng) + "x";
    return s;
}

std::string randomScript(Rng& rng) {
    // Most scripts leave the title at once. The other 5 in 100 meet it with whatever keys come
    // first.
    std::string s = rng.percent(95) ? "x" : "";
    for (int n = rng.between(1, 4); n > 0; --n) {
        if (rng.percent(60)) s += purposefulStretch(rng);
        for (int k = rng.between(0, 60); k > 0; --k) s += randomItem(rng);
    }
    return s;
}

std::string randomClock(Rng& rng) {
    // A clock such as 12:34:56.78 is 11 characters and a terminating zero, so 16 bytes are enough.
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", rng.between(0, 23), rng.between(0, 59),
                  rng.between(0, 59), rng.between(0, 99));
    return text;
}

// ---- player files --------------------------------------------------------------------

const std::vector<double> kOddTotals = {std::numeric_limits<double>::quiet_NaN(),
                                        -std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        1e300,
                                        -1e300,
                                        0x1.ffffffp127,
                                        0x1.fffffefffffffp127,
                                        0x1.fffffep127,
                                        3e38,
                                        1e-300,
                                        0x1p-127,
                                        -0.0,
                                        -5,
                                        0.5,
                                        1e10,
                                        16777217,
                                        1e-30};
const std::vector<std::uint8_t> kOddNameBytes = {0x00, 0x01, 0x07, 0x08, 0x0a, 0x0d,
                                                 0x1b, 0x1f, 0x7f, 0x80, 0x81, 0x9f,
                                                 0xa0, 0xe0, 0xef, 0xfc, 0xfd, 0xff};

Bytes validRecord(Rng& rng) {
    std::string name;
    for (int n = rng.between(1, 20); n > 0; --n)
        name +=
            static_cast<char>(rng.percent(80) ? 'A' + rng.between(0, 25) : '0' + rng.between(0, 9));
    double strikes = static_cast<double>(rng.between(0, 20000));
    // Hits are drawn from 0 up to the strikes, so an undamaged record never shows more hits than
    // strikes.
    double hits = static_cast<double>(rng.between(0, static_cast<int>(strikes)));
    Bytes r = makeRecord(name, strikes, hits);
    // Random bytes after the totals make a copied rest distinguishable from a zeroed one, which is
    // how recordProblem tells a registration from a game's write-back.
    if (rng.percent(50))
        for (std::size_t i = kRestAt; i < kRecord; ++i)
            r[i] = static_cast<std::uint8_t>(rng.below(256));
    return r;
}

Bytes randomPlayerFile(Rng& rng) {
    // Nearly a third of the files are full. A count of 0 gives an empty file, which is not the
    // same start as having no file.
    int records = rng.percent(30) ? 49 : rng.between(0, 49);
    Bytes file;
    for (int n = 1; n <= records; ++n) {
        // Records 10, 20, 30 and 40 are then overwritten with noise, and recordProblem requires
        // them to come through unchanged, so a stray write to one of them shows up.
        Bytes r = validRecord(rng);
        // the records that are never used hold anything at all
        if (n % 10 == 0)
            for (auto& b : r) b = static_cast<std::uint8_t>(rng.below(256));
        putRecord(file, n, r);
    }
    if (rng.percent(40)) return file;
    for (int damage = rng.between(1, 4); damage > 0; --damage) {
        int n = rng.between(1, 49);
        Bytes r = recordOf(file, n);
        switch (rng.between(0, 5)) {
            case 0:  // cut anywhere, most often to an odd length
                // The draw runs from 0 to the full size, and the | 1 makes it odd: 100 becomes
                // 101. If the draw equals an even size, the file gains one zero byte instead of
                // being cut.
                file.resize(rng.below(file.size() + 1) | (rng.percent(70) ? 1 : 0));
                // The damage here is to the file itself. Going on to putRecord would write the old
                // copy r back over it, so this case and the next skip that step.
                continue;
            case 1:  // longer than the game ever makes it, with an odd tail
                for (int k = rng.between(1, 2000); k > 0; --k)
                    file.push_back(static_cast<std::uint8_t>(rng.below(256)));
                continue;
            case 2:
                // One total goes odd while the other keeps its value, so each of the two is tried
                // on its own. The default case spoils both.
                putTotal(r, rng.percent(50) ? kStrikesAt : kHitsAt, rng.pick(kOddTotals));
                break;
            case 3:
                // The positions 0 to 19 are the name bytes, so the totals stay as they were. The
                // same position can be drawn twice.
                for (int k = rng.between(1, 6); k > 0; --k)
                    r[rng.below(20)] = rng.pick(kOddNameBytes);
                // a lead byte whose second byte is cut off by the list or by the record
                if (rng.percent(50))
                    r[rng.percent(50) ? 14 : 19] =
                        rng.pick(std::vector<std::uint8_t>{0x81, 0x9f, 0xe0, 0xfc});
                break;
            case 4:
                // Noise over the whole record reaches the name, both totals and the rest at once.
                for (auto& b : r) b = static_cast<std::uint8_t>(rng.below(256));
                break;
            default:
                putTotal(r, kStrikesAt, rng.pick(kOddTotals));
                putTotal(r, kHitsAt, rng.pick(kOddTotals));
                break;
        }
        putRecord(file, n, r);
    }
    return file;
}

// This looks at the file as it was before the run. True means an overflow failure is possible, not
// that it must happen, since the script may never reach the level that holds the bad total.
bool hasUntakeableTotal(const Bytes& file) {
    for (int n = 1; n <= kLastRecord; ++n) {
        if (n % 10 == 0) continue;
        Bytes r = recordOf(file, n);
        if (!fitsSingle(totalAt(r, kStrikesAt)) || !fitsSingle(totalAt(r, kHitsAt))) return true;
    }
    return false;
}

// ---- what the file may have become ---------------------------------------------------

// Why record n of `after` is not what some write of the game could have left; "" when it is.
std::string recordProblem(const Bytes& before, const Bytes& after, int n) {
    Bytes old = recordOf(before, n);
    Bytes now = recordOf(after, n);
    if (old == now) return "";
    // A damaged file can be longer than the game's last record, and that tail has to stay as it
    // was too.
    if (n % 10 == 0 || n > kLastRecord) return "a record the game never writes changed";
    // The sign is tested as well because -0.0 == 0 is true. A record whose totals are -0.0 does
    // not pass as a registration.
    bool zeroTotals = totalAt(now, kStrikesAt) == 0 && totalAt(now, kHitsAt) == 0 &&
                      !std::signbit(totalAt(now, kStrikesAt)) &&
                      !std::signbit(totalAt(now, kHitsAt));
    std::string name = nameOf(now);
    // A zero byte cannot come from typing, so a name that holds one must have been in the file
    // already.
    bool typedName = name.find('\0') == std::string::npos;

    // a registration: a typed name, totals 0, the rest of the level's slot 9 as listed
    Bytes slot9 = recordOf(before, (n - 1) / 10 * 10 + 9);
    // A zero rest is accepted too. A game played on slot 9 earlier in the run clears that slot's
    // rest, and a later registration then copies the zeros.
    if (zeroTotals && typedName && (sameRest(now, slot9) || restIsZero(now))) return "";

    // a game's write-back: the name as chosen, the old totals plus the game, the rest zero
    if (!restIsZero(now)) return "bytes 36-127 changed, but not as a registration copies them";
    // Each total must survive a trip through float. 16777217 would come back as 16777216 and be
    // reported, while 0.5 comes back unchanged. NaN is reported as well, since it is unequal to
    // itself.
    double s = totalAt(now, kStrikesAt), h = totalAt(now, kHitsAt);
    if (static_cast<double>(static_cast<float>(s)) != s ||
        static_cast<double>(static_cast<float>(h)) != h)
        return "a total that is not a single";
    // These stay 0 when the name has changed, because a player registered during the run starts
    // from nothing whatever the slot held before.
    float oldS = 0, oldH = 0;
    if (name == nameOf(old)) {
        if (!fitsSingle(totalAt(old, kStrikesAt)) || !fitsSingle(totalAt(old, kHitsAt)))
            return "a player with totals the list cannot take was played";
        // The comparison starts from the totals as the game would have taken them, not from the
        // raw doubles in the file.
        oldS = takenSingle(totalAt(old, kStrikesAt));
        oldH = takenSingle(totalAt(old, kHitsAt));
    } else if (!typedName) {
        return "a new name that was not typed";
    }
    if (s < oldS) return "the strikes went down";
    // With 0 strikes the hits must be 0 too, even if the file had some. Old totals of 0 strikes
    // and 5 hits may therefore become 0 and 0, which is why the next test leaves out s == 0.
    if (s == 0 && h != 0) return "no strikes on record, but hits";
    if (s != 0 && h < oldH) return "the hits went down";
    // Differences can be trusted only for whole numbers below 2^24, where a single is exact.
    // Beyond that, 16777216 + 1 is still 16777216, and the hits could seem to grow faster than the
    // strikes.
    bool exact = std::fabs(s) < 0x1p24 && std::fabs(oldS) < 0x1p24 && std::fabs(h) < 0x1p24 &&
                 std::fabs(oldH) < 0x1p24 && oldS == std::floor(oldS) && oldH == std::floor(oldH);
    // Several games may have been added up, but the rule holds for their sum. From 10 strikes and
    // 4 hits, 13 and 7 is accepted, while 13 and 8 is reported because 4 hits cannot come from 3
    // strikes.
    if (exact && s != 0 && (s != std::floor(s) || h != std::floor(h) || h - oldH > s - oldS))
        return "more hits than strikes in one game";
    return "";
}

std::string fileProblem(bool existed, const Bytes& before, bool exists, const Bytes& after) {
    if (existed && !exists) return "the player file disappeared";
    // No file before and none after is fine, as a script may end before anything creates one.
    if (!exists) return "";
    if (after.size() < before.size()) return "the player file got shorter";
    // An odd length is accepted only if it was there from the start. With records of 128 bytes, a
    // 200-byte file may stay at 200 or grow to 256, but not to 250.
    if (after.size() != before.size() &&
        (after.size() % kRecord != 0 || after.size() > kLastRecord * kRecord))
        return "the player file grew to " + std::to_string(after.size()) + " bytes";
    // The division rounds up so that a partial last record is compared too: 200 bytes count as
    // (200 + 127) / 128 = 2 records.
    int records = static_cast<int>((std::max(before.size(), after.size()) + kRecord - 1) / kRecord);
    for (int n = 1; n <= records; ++n) {
        std::string problem = recordProblem(before, after, n);
        if (!problem.empty()) return "record " + std::to_string(n) + ": " + problem;
    }
    return "";
}

// ---- one run --------------------------------------------------------------------------

struct SoakRun {
    std::string clock;
    std::string script;
    // Kept apart from the bytes because a run may start with a player file of zero length, and
    // that file must still exist afterwards.
    bool withFile = false;
    Bytes file;
};

// The result depends on the index alone. The failure report and the export can therefore build a
// run again instead of keeping it.
SoakRun makeRun(int index) {
    // Run 0 uses kSeed itself. The multiplier is odd and the sum wraps at 64 bits, so different
    // indexes always give different seeds.
    Rng rng(kSeed + static_cast<std::uint64_t>(index) * 0x9e3779b97f4a7c15ULL);
    SoakRun run;
    run.clock = randomClock(rng);
    run.script = randomScript(rng);
    run.withFile = rng.percent(85);
    if (run.withFile) run.file = randomPlayerFile(rng);
    return run;
}

// Returns "" for a good run and otherwise the first problem found. How the process ended is judged
// before the player file is looked at.
std::string check(const SoakRun& run) {
    ScratchDir dir;
    std::filesystem::path playerFile = dir.path() / "tapo.dat";
    if (run.withFile) writeBytes(playerFile, run.file);
    ChildSpec childSpec;
    childSpec.args = {"--headless",
                      "--clock",
                      run.clock,
                      "--keys",
                      run.script,
                      "--dump",
                      (dir.path() / "dump").string()};
    childSpec.dir = dir.path();
    ChildResult result = runChild(childSpec);
    // A run that timed out or died by a signal has no exit status worth reading, so these two come
    // first.
    if (result.timedOut) return "did not end within 20 s";
    if (result.signal != 0)
        return "ended by signal " + std::to_string(result.signal) + ": " + result.err;
    std::string end = dumpEnd(dir.path() / "dump");
    if (result.exitStatus == 0) {
        if (!result.err.empty()) return "exit 0 with this on standard error: " + result.err;
        if (end != "quit" && end != "script" && end != "break")
            return "exit 0 with end '" + end + "'";
    } else if (result.exitStatus == 1) {
        // Only the first line is matched. Without a line break, find gives npos and substr keeps
        // the whole text.
        std::string message = result.err.substr(0, result.err.find('\n'));
        const auto& known = programMessages();
        if (std::find(known.begin(), known.end(), message) == known.end())
            return "exit 1 with a message that is not the program's: " + result.err;
        // Of the known messages only the overflow is accepted, and only when the starting file
        // holds a total that could cause it. The lookup above just gives an unknown message a
        // clearer report.
        if (message != kOverflowMessage || !hasUntakeableTotal(run.file))
            return "a failure with nothing to fail on: " + message;
        if (end != "failure") return "exit 1 with end '" + end + "'";
    } else {
        return "exit status " + std::to_string(result.exitStatus) + ": " + result.err;
    }
    // This is reached after an overflow failure as well as after exit 0, so a run that fails must
    // also leave the records in order.
    bool exists = std::filesystem::exists(playerFile);
    return fileProblem(run.withFile, run.file, exists, exists ? readBytes(playerFile) : Bytes{});
}

// Covers the runs from first up to but not including last, the same range the test would have run.
void exportRuns(const std::filesystem::path& dir, int first, int last) {
    std::filesystem::create_directories(dir);
    for (int n = first; n < last; ++n) {
        SoakRun run = makeRun(n);
        std::string args = "--clock\n" + run.clock + "\n";
        // The script is written byte for byte with no line break added, since an extra byte could
        // count as one more key.
        writeBytes(dir / (std::to_string(n) + ".keys"),
                   Bytes(run.script.begin(), run.script.end()));
        writeBytes(dir / (std::to_string(n) + ".args"), Bytes(args.begin(), args.end()));
        if (run.withFile) writeBytes(dir / (std::to_string(n) + ".tapo.dat"), run.file);
    }
}

TEST(SoakTest, RandomScriptsOnRandomFilesEndWellAndKeepTheRecords) {
    int first = 0, last = kRuns;
    if (const char* only = std::getenv("NOKNOK_SOAK_ONLY")) {
        // atoi gives 0 for text that is not a number, which selects run 0. Numbers from kRuns up
        // work too, since makeRun takes any index.
        first = std::atoi(only);
        last = first + 1;
    }
    // This is read after NOKNOK_SOAK_ONLY, so setting both exports that single run. The skip then
    // leaves the test before any program is started.
    if (const char* dir = std::getenv("NOKNOK_SOAK_EXPORT")) {
        exportRuns(dir, first, last);
        GTEST_SKIP() << "runs " << first << " to " << last - 1 << " written into " << dir;
    }
    std::mutex lock;
    std::vector<std::pair<int, std::string>> failures;
    // The child runs outside the lock, which is held only while a failure is added, so the runs do
    // not wait for one another. The list is read below without the lock, so this call must not
    // return before every run is done.
    forEachInParallel(last - first, [&](int k) {
        std::string problem = check(makeRun(first + k));
        if (problem.empty()) return;
        std::lock_guard<std::mutex> guard(lock);
        failures.emplace_back(first + k, problem);
    });
    // Failures arrive in the order the runs finish, which varies. Sorting puts the lowest run
    // numbers first, so the same failures give the same report.
    std::sort(failures.begin(), failures.end());
    // Ten reports at most, because each can print a whole player file in hex. The final check
    // still gives the full count.
    for (std::size_t f = 0; f < failures.size() && f < 10; ++f) {
        SoakRun run = makeRun(failures[f].first);
        ADD_FAILURE() << "run " << failures[f].first << " (NOKNOK_SOAK_ONLY=" << failures[f].first
                      << "): " << failures[f].second << "\n  --clock " << run.clock << " --keys '"
                      << run.script << "'\n  player file "
                      << (run.withFile
                              ? std::to_string(run.file.size()) + " bytes: " + hex(run.file)
                              : "none");
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << last - first << " runs failed";
}

}  // namespace
