// The player file under faults: kills at random moments, full disks, read-only files and
// folders, an error at each of the file's system calls in turn (through the preloaded
// tests/support/fault_preload library) and the signals that end the program as a break does.
// Every run ends with its own message or goes on, and the file keeps its records whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_run.h"
#include "support/player_bytes.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---- files and runs ------------------------------------------------------------------

// 45 records: every player with totals and a rest of its own, so copies of the rest show;
// the four records the game never uses hold 0xee.
Bytes baseFile() {
    Bytes file;
    for (int n = 1; n <= 45; ++n) {
        Bytes r = n % 10 == 0 ? Bytes(kRecord, 0xee)
                              : makeRecord("P" + std::to_string(n), n * 10.0, n * 3.0,
                                           static_cast<std::uint8_t>(0x40 + n));
        putRecord(file, n, r);
    }
    return file;
}

// The file after a registration of `name` into a slot: totals 0, the rest of the level's slot 9.
Bytes registered(Bytes file, int level, int slot, const std::string& name) {
    Bytes r = makeRecord(name, 0, 0);
    Bytes slot9 = recordOf(file, (level - 1) * 10 + 9);
    std::copy(slot9.begin() + kRestAt, slot9.end(), r.begin() + kRestAt);
    putRecord(file, (level - 1) * 10 + slot, r);
    return file;
}

struct GameRun {
    ChildResult result;
    bool dumped = true;
    std::optional<Bytes> file;  // nothing when there is no player file
    std::string end;
    std::map<std::string, int> calls;  // from the preload library's report
    std::optional<int> syncedBeforeFault;
};

struct RunSetup {
    std::optional<Bytes> file{};
    std::string keys{};
    std::vector<std::string> extraArgs{};
    // off where the run may not write the dump's files (a file size limit)
    bool dump = true;
    bool preload = false;
    std::string faults{};  // NOKNOK_FAULTS of the preload library
    std::vector<std::string> environment{};
    std::function<void(ChildSpec&, const fs::path&)> adjust{};
};

void readReport(const fs::path& file, GameRun& run) {
    std::istringstream in(readFile(file));
    std::string word;
    while (in >> word) {
        if (word == "fired") {
            std::string kind;
            int k = 0, synced = 0;
            in >> kind >> k >> synced;
            run.syncedBeforeFault = synced;
        } else {
            in >> run.calls[word];
        }
    }
}

GameRun play(const RunSetup& setup) {
    ScratchDir dir;
    fs::path playerFile = dir.path() / "tapo.dat";
    if (setup.file) writeBytes(playerFile, *setup.file);
    ChildSpec childSpec;
    childSpec.dir = dir.path();
    childSpec.args = {"--headless", "--clock", "12:00:00.50", "--keys", setup.keys};
    if (setup.dump)
        childSpec.args.insert(childSpec.args.end(), {"--dump", (dir.path() / "dump").string()});
    childSpec.args.insert(childSpec.args.end(), setup.extraArgs.begin(), setup.extraArgs.end());
    childSpec.environment = setup.environment;
    if (setup.preload) {
        childSpec.environment.push_back(std::string("LD_PRELOAD=") + NOKNOK_FAULT_PRELOAD);
        childSpec.environment.push_back(asanOptions(kPreloadBeforeSanitizer));
        childSpec.environment.push_back("NOKNOK_FAULTS=" + setup.faults);
        childSpec.environment.push_back("NOKNOK_FAULT_REPORT=" + (dir.path() / "report").string());
    }
    if (setup.adjust) setup.adjust(childSpec, dir.path());
    GameRun run;
    run.dumped = setup.dump;
    run.result = runChild(childSpec);
    if (fs::exists(playerFile)) run.file = readBytes(playerFile);
    run.end = dumpEnd(dir.path() / "dump");
    readReport(dir.path() / "report", run);
    return run;
}

// What a run that ended with `message` must show: status 1, the message alone on standard
// error, a dump that says so.
void expectFailure(const GameRun& run, const std::string& message) {
    EXPECT_FALSE(run.result.timedOut);
    EXPECT_EQ(run.result.signal, 0);
    EXPECT_EQ(run.result.exitStatus, 1) << run.result.err;
    EXPECT_EQ(run.result.err, message + "\n");
    if (run.dumped) {
        EXPECT_EQ(run.end, "failure");
    }
}

void expectFile(const GameRun& run, const std::optional<Bytes>& expected) {
    // no file before the run: the listing may have created it empty
    if (!expected && run.file) {
        EXPECT_TRUE(run.file->empty()) << run.file->size() << " bytes";
        return;
    }
    ASSERT_EQ(run.file.has_value(), expected.has_value());
    if (!expected) return;
    ASSERT_EQ(run.file->size(), expected->size());
    for (int n = 1; n <= static_cast<int>((expected->size() + kRecord - 1) / kRecord); ++n)
        EXPECT_EQ(hex(recordOf(*run.file, n)), hex(recordOf(*expected, n))) << "record " << n;
}

// ---- one session, fault by fault -----------------------------------------------------

// A session with two writes: a registration, then a game's results. Its states: before,
// after the registration, after the results.
struct Session {
    const char* name;
    std::optional<Bytes> initial;
    std::string keys;
    int level, registeredSlot, playedRecord;
};

const Session kNoFile = {"no file", std::nullopt, "x5x02abc{enter}2x7{wait 20000}qxxq", 5, 2, 42};
// the registration writes in place, the results beyond the end of the file
const Session kFullFile = {
    "45 records", baseFile(), "x1x03abc{enter}q5x9x7{wait 20000}qxxq", 1, 3, 49};

std::vector<std::optional<Bytes>> statesOf(const Session& s, const GameRun& clean) {
    Bytes afterRegistration =
        registered(s.initial.value_or(Bytes{}), s.level, s.registeredSlot, "abc");
    return {s.initial, afterRegistration, clean.file};
}

class FaultTest : public ::testing::TestWithParam<Session> {};

TEST_P(FaultTest, TheCleanSessionWritesTheRegistrationAndTheResults) {
    const Session& s = GetParam();
    GameRun clean = play({.file = s.initial, .keys = s.keys, .preload = true});
    ASSERT_EQ(clean.result.exitStatus, 0) << clean.result.err;
    EXPECT_EQ(clean.end, "quit");
    ASSERT_TRUE(clean.file);
    Bytes expected = registered(s.initial.value_or(Bytes{}), s.level, s.registeredSlot, "abc");
    Bytes played = recordOf(*clean.file, s.playedRecord);
    EXPECT_EQ(nameOf(played), nameOf(recordOf(expected, s.playedRecord)));
    EXPECT_EQ(totalAt(played, kStrikesAt), 1);
    EXPECT_TRUE(restIsZero(played));
    putRecord(expected, s.playedRecord, played);
    EXPECT_EQ(hex(*clean.file), hex(expected));
    EXPECT_EQ(clean.calls["pwrite"], 2);
    EXPECT_EQ(clean.calls["ftruncate"], 0);
}

// Each call on the file in turn fails with EIO (or is cut off halfway, for writes): the run
// ends with the message of an I/O error and the file holds exactly the writes that finished.
TEST_P(FaultTest, AnIoErrorAtAnyCallKeepsTheWritesThatFinished) {
    const Session& s = GetParam();
    GameRun clean = play({.file = s.initial, .keys = s.keys, .preload = true});
    ASSERT_EQ(clean.result.exitStatus, 0) << clean.result.err;
    std::vector<std::optional<Bytes>> states = statesOf(s, clean);

    std::vector<std::string> faults;
    for (const auto& [kind, count] : clean.calls)
        for (int k = 1; k <= count; ++k) faults.push_back(kind + ":" + std::to_string(k) + ":5");
    for (int k = 1; k <= clean.calls["pwrite"]; ++k)
        faults.push_back("pwrite:" + std::to_string(k) + ":5:torn");
    ASSERT_GE(faults.size(), 30u);

    std::vector<GameRun> runs(faults.size());
    forEachInParallel(static_cast<int>(faults.size()), [&](int i) {
        runs[static_cast<std::size_t>(i)] = play({.file = s.initial,
                                                  .keys = s.keys,
                                                  .preload = true,
                                                  .faults = faults[static_cast<std::size_t>(i)]});
    });
    for (std::size_t i = 0; i < faults.size(); ++i) {
        SCOPED_TRACE(faults[i]);
        const GameRun& run = runs[i];
        expectFailure(run, kIoErrorMessage);
        ASSERT_TRUE(run.syncedBeforeFault);
        ASSERT_LE(*run.syncedBeforeFault, 2);
        expectFile(run, states[static_cast<std::size_t>(*run.syncedBeforeFault)]);
    }
}

TEST_P(FaultTest, ShortWritesStillWriteWholeRecords) {
    const Session& s = GetParam();
    GameRun clean = play({.file = s.initial, .keys = s.keys, .preload = true});
    GameRun shortened = play({.file = s.initial,
                              .keys = s.keys,
                              .preload = true,
                              .environment = {"NOKNOK_SHORT_WRITES=1"}});
    EXPECT_EQ(shortened.result.exitStatus, 0) << shortened.result.err;
    EXPECT_GT(shortened.calls["pwrite"], clean.calls["pwrite"]);
    expectFile(shortened, clean.file);
}

INSTANTIATE_TEST_SUITE_P(Sessions, FaultTest, ::testing::Values(kNoFile, kFullFile),
                         [](const auto& info) { return info.index == 0 ? "NoFile" : "FullFile"; });

// Which message each kind of error gives, and where the file is left.
TEST(FaultMessageTest, EachErrorEndsWithItsOwnMessage) {
    struct Case {
        const Session* session;
        const char* fault;
        const char* message;
        int state;  // 0 before the session, 1 after the registration
    };
    const Case cases[] = {
        {&kFullFile, "pwrite:1:28", kDiskFullMessage, 0},        // ENOSPC
        {&kFullFile, "pwrite:1:122", kDiskFullMessage, 0},       // EDQUOT
        {&kFullFile, "pwrite:1:27", kDiskFullMessage, 0},        // EFBIG
        {&kFullFile, "fallocate:1:28", kDiskFullMessage, 0},     // ENOSPC before a byte is written
        {&kFullFile, "fdatasync:2:28", kDiskFullMessage, 1},     // the results do not stay
        {&kFullFile, "pwrite:1:30", kWriteProtectedMessage, 0},  // EROFS
        {&kFullFile, "pwrite:1:6", kNotReadyMessage, 0},         // ENXIO
        {&kFullFile, "pwrite:1:123", kNotReadyMessage, 0},       // ENOMEDIUM
        {&kFullFile, "pwrite:1:13", kAccessRefusedMessage, 0},   // EACCES
        {&kFullFile, "pwrite:2:5", kIoErrorMessage, 1},          // EIO
        {&kNoFile, "open:1:24", kTooManyFilesMessage, 0},        // EMFILE
        {&kNoFile, "open:1:23", kTooManyFilesMessage, 0},        // ENFILE
        {&kNoFile, "open:1:123", kNotReadyMessage, 0},           // ENOMEDIUM
        {&kNoFile, "open:2:28", kTooManyFilesMessage, 0},        // ENOSPC at the create: no entry
        {&kNoFile, "open:2:30", kWriteProtectedMessage, 0},      // EROFS
        {&kNoFile, "open:2:13", kAccessRefusedMessage, 0},       // EACCES
    };
    std::vector<GameRun> runs(std::size(cases));
    forEachInParallel(static_cast<int>(std::size(cases)), [&](int i) {
        const Case& c = cases[i];
        runs[static_cast<std::size_t>(i)] = play({.file = c.session->initial,
                                                  .keys = c.session->keys,
                                                  .preload = true,
                                                  .faults = c.fault});
    });
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.fault);
        expectFailure(runs[i], c.message);
        const Session& s = *c.session;
        expectFile(runs[i], c.state == 0 ? s.initial
                                         : registered(s.initial.value_or(Bytes{}), s.level,
                                                      s.registeredSlot, "abc"));
    }
}

// A write cut off halfway past the end of the file, and then the truncation that would take
// the half back fails too: nothing can put the file back, but every record that was there
// before stays as it was.
TEST(FaultMessageTest, AFailedUndoOfAWritePastTheEndKeepsTheEarlierRecords) {
    const Session& s = kFullFile;
    GameRun run = play({.file = s.initial,
                        .keys = s.keys,
                        .preload = true,
                        .faults = "pwrite:2:5:torn,ftruncate:1:5"});
    expectFailure(run, kIoErrorMessage);
    ASSERT_TRUE(run.file);
    Bytes before = registered(*s.initial, s.level, s.registeredSlot, "abc");
    ASSERT_GE(run.file->size(), before.size());
    EXPECT_EQ(hex(Bytes(run.file->begin(),
                        run.file->begin() + static_cast<std::ptrdiff_t>(before.size()))),
              hex(before));
}

// ---- limits, full and read-only disks ------------------------------------------------

// 40 records: a registration on level 1 writes in place, one on level 5 grows the file.
const char* const kInPlaceThenGrow = "x1x01abc{enter}q5x01def{enter}q5q";

TEST(DiskFullTest, AFileSizeLimitRefusesTheWriteThatWouldCrossIt) {
    Bytes forty = baseFile();
    forty.resize(40 * kRecord);
    for (std::uint64_t limit : {40 * kRecord, 40 * kRecord + 64, 41 * kRecord - 1}) {
        SCOPED_TRACE(limit);
        GameRun run = play({.file = forty,
                            .keys = kInPlaceThenGrow,
                            .dump = false,
                            .adjust = [limit](ChildSpec& childSpec, const fs::path&) {
                                childSpec.fileSizeLimit = limit;
                            }});
        expectFailure(run, kDiskFullMessage);
        expectFile(run, registered(forty, 1, 1, "abc"));
    }
    // no file and no room at all: the listing still makes it, the first write is refused
    GameRun empty = play(
        {.keys = "x1x01abc{enter}",
         .dump = false,
         .adjust = [](ChildSpec& childSpec, const fs::path&) { childSpec.fileSizeLimit = 0; }});
    expectFailure(empty, kDiskFullMessage);
    expectFile(empty, Bytes{});
}

// Runs the game with its folder on a file system of its own, mounted in a private mount
// namespace by `prepare` (shell commands with $DISK the folder); the file is copied out.
struct MountedRun {
    bool mounted = false;
    GameRun run;
};

MountedRun playMounted(const Bytes& initial, const std::string& keys, const std::string& prepare) {
    ScratchDir dir;
    fs::path disk = dir.path() / "disk";
    fs::create_directory(disk);
    writeBytes(dir.path() / "initial.dat", initial);
    const std::string script =
        "set -e\n" + prepare +
        "\ntouch \"$OUT/mounted\"\n"
        "cd \"$DISK\"\n"
        "set +e\n"
        "\"$GAME\" --headless --clock 12:00:00.50 --keys \"$KEYS\" --dump \"$OUT/dump\" "
        "2>\"$OUT/err\"\n"
        "echo $? >\"$OUT/status\"\n"
        "cp tapo.dat \"$OUT/after.dat\" 2>/dev/null\n"
        "exit 0\n";
    ChildSpec childSpec;
    childSpec.program = "/usr/bin/unshare";
    childSpec.args = {"--mount", "--propagation", "private", "/bin/sh", "-c", script};
    childSpec.dir = dir.path();
    childSpec.environment = {"DISK=" + disk.string(), "OUT=" + dir.path().string(), "KEYS=" + keys,
                             std::string("GAME=") + NOKNOK_BINARY};
    MountedRun m;
    ChildResult shell = runChild(childSpec);
    m.mounted = fs::exists(dir.path() / "mounted");
    if (!m.mounted) return m;
    m.run.result.exitStatus = std::atoi(readFile(dir.path() / "status").c_str());
    m.run.result.err = readFile(dir.path() / "err");
    m.run.result.timedOut = shell.timedOut;
    if (fs::exists(dir.path() / "after.dat")) m.run.file = readBytes(dir.path() / "after.dat");
    m.run.end = dumpEnd(dir.path() / "dump");
    return m;
}

bool canUnshare() {
    return fs::exists("/usr/bin/unshare") && fs::exists("/bin/sh");
}

TEST(DiskFullTest, AFullFileSystemRefusesTheWriteThatNeedsABlock) {
    if (!canUnshare()) GTEST_SKIP() << "unshare is not installed";
    // 32 records fill one page of the file system exactly; the rest of it is taken by a filler
    Bytes page = baseFile();
    page.resize(32 * kRecord);
    MountedRun m = playMounted(page, "x1x01abc{enter}q4x03def{enter}q4q",
                               "mount -t tmpfs -o size=64k noknok \"$DISK\"\n"
                               "cp \"$OUT/initial.dat\" \"$DISK/tapo.dat\"\n"
                               "cat /dev/zero >\"$DISK/fill\" 2>/dev/null || true");
    if (!m.mounted) GTEST_SKIP() << "a tmpfs cannot be mounted here (no CAP_SYS_ADMIN)";
    expectFailure(m.run, kDiskFullMessage);
    expectFile(m.run, registered(page, 1, 1, "abc"));
}

TEST(ReadOnlyTest, AReadOnlyFileSystemIsWriteProtection) {
    if (!canUnshare()) GTEST_SKIP() << "unshare is not installed";
    Bytes file = baseFile();
    MountedRun m = playMounted(file, "x1x01abc{enter}",
                               "cp \"$OUT/initial.dat\" \"$DISK/tapo.dat\"\n"
                               "mount --bind \"$DISK\" \"$DISK\"\n"
                               "mount -o remount,bind,ro \"$DISK\"");
    if (!m.mounted) GTEST_SKIP() << "a read-only bind mount cannot be made here";
    expectFailure(m.run, kWriteProtectedMessage);
    expectFile(m.run, file);

    // with no file there, the create is refused the same way
    MountedRun none = playMounted({}, "x1x01abc{enter}",
                                  "mount --bind \"$DISK\" \"$DISK\"\n"
                                  "mount -o remount,bind,ro \"$DISK\"");
    ASSERT_TRUE(none.mounted);
    expectFailure(none.run, kWriteProtectedMessage);
    EXPECT_FALSE(none.run.file);
}

// As root every file may be written, so these runs drop to the unprivileged user.
class ReadOnlyAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(dumps_.path(), fs::perms::all);
        if (geteuid() != 0) return;
        // the binary must be reachable for that user, and setuid allowed
        ScratchDir probe;
        fs::permissions(probe.path(), fs::perms::all);
        ChildSpec childSpec;
        childSpec.args = {"--version"};
        childSpec.dir = probe.path();
        asNobody(childSpec);
        ChildResult r = runChild(childSpec);
        if (r.exitStatus != 0)
            GTEST_SKIP() << "cannot run the game as user 65534 (exit " << r.exitStatus
                         << "); the read-only tests need an unprivileged user";
    }

    static void asNobody(ChildSpec& childSpec) {
        if (geteuid() != 0) return;
        childSpec.user = 65534;
        childSpec.group = 65534;
    }

    // The game run in `folder` with dumps in a folder it may write.
    GameRun playIn(const fs::path& folder, const std::string& keys) {
        ChildSpec childSpec;
        childSpec.dir = folder;
        childSpec.args = {"--headless",
                          "--clock",
                          "12:00:00.50",
                          "--keys",
                          keys,
                          "--dump",
                          (dumps_.path() / "dump").string()};
        asNobody(childSpec);
        GameRun run;
        run.result = runChild(childSpec);
        if (fs::exists(folder / "tapo.dat")) run.file = readBytes(folder / "tapo.dat");
        run.end = dumpEnd(dumps_.path() / "dump");
        return run;
    }

    ScratchDir dumps_;
    ScratchDir dir_;
};

TEST_F(ReadOnlyAccessTest, AReadOnlyFileIsListedAndItsFirstWriteRefused) {
    fs::permissions(dir_.path(), fs::perms::all);
    Bytes file = baseFile();
    writeBytes(dir_.path() / "tapo.dat", file);
    fs::permissions(dir_.path() / "tapo.dat",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // the list shows; choosing and playing needs no write until the results
    GameRun run = playIn(dir_.path(), "x1x01abc{enter}");
    expectFailure(run, kAccessRefusedMessage);
    expectFile(run, file);
    GameRun game = playIn(dir_.path(), "x5x1x{wait 20000}q");
    expectFailure(game, kAccessRefusedMessage);
    expectFile(game, file);
}

TEST_F(ReadOnlyAccessTest, AReadOnlyFolderRefusesTheNewFileButWritesAnOldOne) {
    const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir_.path(), readOnly);
    GameRun none = playIn(dir_.path(), "x1x01abc{enter}");
    expectFailure(none, kAccessRefusedMessage);
    EXPECT_FALSE(none.file);

    // a file that may be written needs nothing of its folder
    fs::permissions(dir_.path(), fs::perms::owner_all);
    Bytes file = baseFile();
    writeBytes(dir_.path() / "tapo.dat", file);
    fs::permissions(dir_.path() / "tapo.dat", fs::perms::all);
    fs::permissions(dir_.path(), readOnly);
    GameRun written = playIn(dir_.path(), "x1x01abc{enter}");
    EXPECT_EQ(written.result.exitStatus, 0) << written.result.err;
    EXPECT_EQ(written.end, "script");
    expectFile(written, registered(file, 1, 1, "abc"));
    fs::permissions(dir_.path(), fs::perms::owner_all);
}

// ---- kills -----------------------------------------------------------------------------

TEST(KillTest, AKillAtAnyMomentLeavesTheFileAsItWasAfterSomeWrite) {
    // registrations over and over, on several levels, growing the file past its 45 records
    std::mt19937_64 rng(0x6b696c6cULL);
    Bytes initial = baseFile();
    std::vector<Bytes> states = {initial};
    std::string keys;
    int level = 0;
    for (int i = 0; i < 40; ++i) {
        int nextLevel = static_cast<int>(rng() % 5) + 1;
        int slot = static_cast<int>(rng() % 9) + 1;
        if (nextLevel != level) keys += (level == 0 ? "x" : "q") + std::to_string(nextLevel) + "x";
        level = nextLevel;
        std::string name = "kill" + std::to_string(i);
        keys += "0" + std::to_string(slot) + name + "{enter}";
        states.push_back(registered(states.back(), level, slot, name));
    }

    auto session = [&](std::optional<std::chrono::microseconds> killAfter) {
        RunSetup setup{.file = initial, .keys = keys, .extraArgs = {"--count-us", "0"}};
        if (killAfter)
            setup.adjust = [delay = *killAfter](ChildSpec& childSpec, const fs::path&) {
                childSpec.watcher = [delay](pid_t pid) {
                    std::this_thread::sleep_for(delay);
                    kill(pid, SIGKILL);
                };
            };
        return play(setup);
    };

    auto started = std::chrono::steady_clock::now();
    GameRun whole = session(std::nullopt);
    auto length = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    ASSERT_EQ(whole.result.exitStatus, 0) << whole.result.err;
    ASSERT_TRUE(whole.file);
    ASSERT_EQ(hex(*whole.file), hex(states.back()));

    // the delays spread over the whole session, so the kills land in every phase of it
    constexpr int kKills = 200;
    std::vector<std::chrono::microseconds> delays;
    std::uint64_t span = static_cast<std::uint64_t>(std::max<std::int64_t>(length.count(), 50'000));
    for (int i = 0; i < kKills; ++i) delays.emplace_back(rng() % span);
    std::vector<GameRun> runs(kKills);
    forEachInParallel(kKills, [&](int i) {
        runs[static_cast<std::size_t>(i)] = session(delays[static_cast<std::size_t>(i)]);
    });

    for (int i = 0; i < kKills; ++i) {
        const GameRun& run = runs[static_cast<std::size_t>(i)];
        SCOPED_TRACE("killed after " + std::to_string(delays[static_cast<std::size_t>(i)].count()) +
                     " us");
        EXPECT_TRUE(run.result.signal == SIGKILL || run.result.exitStatus == 0) << run.result.err;
        ASSERT_TRUE(run.file);
        bool known = false;
        for (const Bytes& state : states) known = known || *run.file == state;
        EXPECT_TRUE(known) << "the file is not the state after any number of registrations: "
                           << run.file->size() << " bytes";
    }
}

// ---- signals ---------------------------------------------------------------------------

// Waits until the preload library's trace of file calls satisfies `ready` (or the child has
// ended, or 30 s have passed), then a little longer, then sends the signal.
std::function<void(pid_t)> signalWhen(const fs::path& trace, int signal,
                                      std::function<bool(const std::string&)> ready) {
    return [=](pid_t pid) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (childRunning(pid) && std::chrono::steady_clock::now() < deadline) {
            if (ready(readFile(trace))) {
                std::this_thread::sleep_for(100ms);
                kill(pid, signal);
                return;
            }
            std::this_thread::sleep_for(2ms);
        }
    };
}

int countOf(const std::string& trace, const std::string& call) {
    int n = 0;
    for (std::size_t at = trace.find(call + "\n"); at != std::string::npos;
         at = trace.find(call + "\n", at + 1))
        if (at == 0 || trace[at - 1] == '\n') ++n;
    return n;
}

// During the name input the line editor takes scripted keys without end, so that case is
// in window_close_test.cpp, where a real keyboard leaves the program waiting at the prompt.
TEST(SignalTest, InterruptTerminateAndHangUpDuringAGameEndTheProgramAsABreakDoes) {
    struct Phase {
        const char* name;
        std::vector<std::string> args;
        // when the trace shows that this phase has begun
        std::function<bool(const std::string&)> begun;
        int row;
        const char* shown;
    };
    // the game lasts about 45 s at this pace; the list has closed the file before it starts
    const Phase phases[] = {
        {"a game",
         {"--keys", "x5x1x{wait 100000}", "--count-us", "200"},
         [](const std::string& t) { return countOf(t, "close") >= 1; },
         16,
         "noknok = "},
    };
    Bytes file = baseFile();
    for (const Phase& phase : phases) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(phase.name) + ", signal " + std::to_string(signal));
            ScratchDir dir;
            writeBytes(dir.path() / "tapo.dat", file);
            ChildSpec childSpec;
            childSpec.dir = dir.path();
            childSpec.args = {"--headless", "--clock", "12:00:00.50", "--dump",
                              (dir.path() / "dump").string()};
            childSpec.args.insert(childSpec.args.end(), phase.args.begin(), phase.args.end());
            fs::path trace = dir.path() / "trace";
            childSpec.environment = {std::string("LD_PRELOAD=") + NOKNOK_FAULT_PRELOAD,
                                     asanOptions(kPreloadBeforeSanitizer),
                                     "NOKNOK_FAULT_TRACE=" + trace.string()};
            childSpec.watcher = signalWhen(trace, signal, phase.begun);
            childSpec.timeout = 60s;
            ChildResult result = runChild(childSpec);
            EXPECT_EQ(result.signal, 0);
            EXPECT_EQ(result.exitStatus, 0) << result.err;
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(dumpEnd(dir.path() / "dump"), "break");
            std::string text = readFile(dir.path() / "dump" / "text.bin");
            std::size_t row = static_cast<std::size_t>(phase.row - 1) * 81;
            EXPECT_NE(text.substr(row, 80).find(phase.shown), std::string::npos)
                << text.substr(row, 80);
            EXPECT_EQ(countOf(readFile(trace), "pwrite"), 0);
            EXPECT_EQ(hex(readBytes(dir.path() / "tapo.dat")), hex(file));
        }
    }
}

}  // namespace
