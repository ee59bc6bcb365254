// Every other way into the program, tried as a hostile user would: scripts that cannot be
// read or never end, FIFOs with no other end, targets that are devices, links, the player
// file or a full disk, scarce memory and stack, a closed pipe on standard error, bytes that
// a terminal would obey, a window without its fonts or its X server. Each row runs the real
// binary in a scratch directory and checks the ending it must have: a clear message, its
// exit status, no signal, and nothing written where it should not be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_run.h"
#include "support/player_bytes.h"
#include "support/x_server.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro under -fsanitize=address. That build reserves a very large range of
// addresses for its own bookkeeping, so the runs under a tight RLIMIT_AS test this flag and skip
// themselves instead of failing for a reason that has nothing to do with the game.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// 16 << 20 is 16777216 bytes, the "16 MiB" of the refusal message. The rows probe both sides of
// it: a file of exactly this size must be read to its quit, and one byte more must be refused with
// status 2.
constexpr std::size_t kScriptLimit = std::size_t{16} << 20;
// OutOfMemoryTest looks for this text both ways: a run that ends with status 1 must have it on
// standard error, and a run that the loader ended with 127 must not.
constexpr const char* kOutOfMemory = "メモリが足りません(ERR=7)";

// The effective user decides, since making a device node and mounting in a new namespace depend on
// the privileges the process has now. Tests that need root skip themselves when this is false.
bool isRoot() {
    return geteuid() == 0;
}

void writeText(const fs::path& file, const std::string& text) {
    writeBytes(file, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The names in a folder, dot files too, links not followed.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code passed, a folder that cannot be opened gives an end iterator instead of
    // an exception, so the result is an empty list and the caller's comparison fails with a
    // readable difference.
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.push_back(entry.path().filename());
    // A directory is listed in no fixed order, so the names are sorted. The lists that callers
    // compare with must be written in sorted order too, such as "page0.bin", "page1.bin",
    // "screen.png", "text.bin".
    std::sort(names.begin(), names.end());
    return names;
}

// A plain text search, not a JSON parser: the value is what stands between the key and the next
// comma or newline. From `"exit_status": 1,` it takes `1`; a string value keeps its quotes, which
// is why callers compare with "\"...\"". A value holding a comma would be cut there. A key that is
// not found gives an empty string, which OutOfMemoryTest reads as "no state was written".
std::string stateField(const fs::path& dump, const std::string& name) {
    const std::string state = readFile(dump / "state.json");
    const std::string key = "\"" + name + "\": ";
    std::size_t at = state.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    // When neither a comma nor a newline follows, npos - at is a huge count, and substr cuts it at
    // the end of the text.
    return state.substr(at, state.find_first_of(",\n", at) - at);
}

// The writing end of a FIFO once a reader has it open (within 20 s), blocking from then on;
// -1 when none came.
int fifoWriter(const fs::path& fifo) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Opening a FIFO for writing with O_NONBLOCK fails at once while nobody has it open for
        // reading, so the loop can try again and still keep its deadline. A blocking open here
        // could hang the helper thread, and with it the join after the run.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // Back to blocking, so that a write to a full pipe waits for the reader. Left
            // non-blocking, the endless writer would take the first full pipe for a failure and
            // close its end long before the script limit is reached.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        std::this_thread::sleep_for(5ms);
    }
    return -1;
}

// What a FIFO's writer puts in it before it closes (within 20 s).
std::string readFifo(const fs::path& fifo) {
    // Opening the reading end with O_NONBLOCK succeeds even before a writer has come, and it is
    // this open that lets the game's own open for writing go on.
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (fd >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // The poll tells "no writer yet" from "writer gone". A read before the first writer would
        // return 0 and look like the end of the data; poll just times out after 50 ms and the loop
        // goes round. Once a writer has closed, poll reports the hang-up and the read below
        // returns the 0 that ends the loop.
        if (poll(&p, 1, 50) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    if (fd >= 0) close(fd);
    return text;
}

// ---- the table ---------------------------------------------------------------------------

enum class Needs { nothing, root, plainBuild };

// One row's run: the scratch directory (the game's current directory) and the child.
struct Scene {
    fs::path dir;
    // Its program is left as ChildSpec sets it up, and inOwnMount and throughShell read it before
    // they put a shell or unshare in its place. What they wrap is therefore whatever program and
    // arguments the scene holds at that moment.
    ChildSpec child;
    std::vector<std::thread> helpers;  // the other ends of FIFOs, joined after the run
};

// The table fills this in by position, so the order of the fields matters. An empty `prepare` or
// `check` is tested for before it is called, and an empty `errHas` is found in any text, so rows
// that read standard error elsewhere leave it empty.
struct Row {
    const char* name;
    Needs needs;
    std::vector<std::string> args;
    std::function<void(Scene&)> prepare;
    int status;
    std::string errHas;  // a part of standard error
    std::function<void(const Scene&, const ChildResult&)> check = {};
};

// The game run in a mount namespace of its own, with `mountCommands` (shell, $DISK the
// folder) run before it; the folder's files are copied to `out` afterwards.
void inOwnMount(Scene& scene, const std::string& mountCommands) {
    // Both folders are made outside the namespace. What gets mounted on `disk` is visible only
    // inside it and goes away with it, so the shell has to copy the files to `out` before it exits
    // or the checks would find nothing.
    fs::create_directory(scene.dir / "disk");
    fs::create_directory(scene.dir / "out");
    // While the disk is prepared, `set -e` stops at the first failure, so the game does not run on
    // a half-made disk. It is turned off again before the game, whose failure is expected and must
    // not skip the copy. The status is saved first because cp would overwrite $?.
    const std::string script = "set -e\n" + mountCommands +
                               "\nset +e\n\"$@\"\nstatus=$?\ncp -a \"$DISK/.\" \"$OUT/\"\n"
                               "exit $status\n";
    // The "sh" after the script becomes $0 and the game's program $1, so "$@" in the script
    // expands to the whole game command with its words unsplit. Private propagation keeps the
    // mount from spreading out of the namespace.
    std::vector<std::string> args = {"--mount", "--propagation", "private", "/bin/sh",
                                     "-c",      script,          "sh",      scene.child.program};
    args.insert(args.end(), scene.child.args.begin(), scene.child.args.end());
    scene.child.program = "/usr/bin/unshare";
    scene.child.args = args;
    scene.child.environment.push_back("DISK=" + (scene.dir / "disk").string());
    scene.child.environment.push_back("OUT=" + (scene.dir / "out").string());
}

// The game started by a shell that first applies `redirections` to it ("2>&-" closes its
// standard error, "2>err.txt" sends it to a file).
void throughShell(Scene& scene, const std::string& redirections) {
    // The program is passed as $0 and its arguments as "$@", so no argument needs quoting. The
    // exec matters: the game takes over the shell's process, so the pid that a watcher signals or
    // inspects is the game's and not that of a shell waiting for it.
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" " + redirections,
                                     scene.child.program};
    args.insert(args.end(), scene.child.args.begin(), scene.child.args.end());
    scene.child.program = "/bin/sh";
    scene.child.args = args;
}

// Polls a file (within 30 s) until it holds `text`.
bool waitForText(const fs::path& file, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (readFile(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The rows look for this word in err.txt and on standard error, and the window test expects it in
// the title after "noknok: ". All of them compare the exact text.
constexpr const char* kWaitingWord = "waiting for the player file, which another program holds";

// A player file: ALICE at level 1, BOB in level 5's slot 2, and `level5Slot1` at its slot 1.
Bytes playersWith(const Bytes& level5Slot1) {
    // Record numbers count from 1 and run through the levels in tens: level 1 slot 1 is record 1,
    // level 5 slot 1 is (5 - 1) * 10 + 1 = 41, and slot 2 is 42. In bytes, record 42 therefore
    // starts at 41 * kRecord, the offset used when BOB's totals are altered.
    Bytes file;
    putRecord(file, 1, makeRecord("ALICE", 100, 50));
    putRecord(file, 41, level5Slot1);
    putRecord(file, 42, makeRecord("BOB", 10, 5, 0x42));
    return file;
}

Bytes goodPlayers() {
    return playersWith(makeRecord("CAROL", 20, 8));
}

// The NaN goes into the level 5 record beside BOB, while ALICE's level 1 stays sound. A run that
// goes to level 5 must end with the overflow message, and a run that lists level 1 in the same
// file must still succeed.
Bytes nanPlayers() {
    Bytes nan = makeRecord("NAN", 1, 1);
    putTotal(nan, kStrikesAt, std::numeric_limits<double>::quiet_NaN());
    return playersWith(nan);
}

// Another program's lock on the scene's player file, held from the scene's preparation
// until `release` (or the end of the row).
struct HeldLock {
    // There is no O_CREAT, so the player file must be written before the lock is taken. The lock
    // belongs to this open file, and O_CLOEXEC keeps the child from inheriting it and holding it
    // on. It is advisory: other code can still write the file while it is held, which the rows
    // rely on when they alter the file under a waiting game.
    explicit HeldLock(const fs::path& file) : fd(open(file.c_str(), O_RDWR | O_CLOEXEC)) {
        held = fd >= 0 && flock(fd, LOCK_EX) == 0;
    }
    ~HeldLock() {
        if (fd >= 0) close(fd);
    }
    void release() { flock(fd, LOCK_UN); }
    int fd;
    // False when the open or the lock failed. Callers assert on it before they start the game,
    // since without the lock there would be no wait to observe.
    bool held = false;
};

// The level 5 game of BOB to its results, which wait for the lock, then on to the end.
const std::string kToTheResults = "x5x2x7{wait 20000}qxxq";

// A row whose player file's lock another program holds; once the program has said that it
// waits (on standard error, sent to err.txt), `meanwhile` acts on it (its pid) and the lock.
std::function<void(Scene&)> lockHeldElsewhere(
    std::function<void(pid_t, HeldLock&, const fs::path& dir)> meanwhile) {
    // The watcher's closure shares ownership of the lock, so it stays held after this function
    // returns and for as long as the scene keeps the watcher. Owned by `prepare` alone, it would
    // be dropped before the game had even started.
    return [meanwhile](Scene& s) {
        writeBytes(s.dir / "tapo.dat", goodPlayers());
        auto lock = std::make_shared<HeldLock>(s.dir / "tapo.dat");
        ASSERT_TRUE(lock->held);
        // Standard error goes to a file because the watcher has to read it while the game is still
        // running. The checks of these rows read err.txt for the same reason, and their `errHas`
        // is empty.
        throughShell(s, "2>err.txt");
        const fs::path dir = s.dir;
        s.child.watcher = [lock, meanwhile, dir](pid_t pid) {
            // If the word does not appear within the 30 s, `meanwhile` is not called and the run
            // ends as it may; the row's status and checks then show the failure.
            if (waitForText(dir / "err.txt", kWaitingWord)) meanwhile(pid, *lock, dir);
        };
    };
}

// Signals the child once it waits in an open (of a FIFO with no other end).
std::function<void(pid_t)> signalInOpen(int signal) {
    return [signal](pid_t pid) {
        // Waiting until the child is blocked in openat makes sure that the signal interrupts the
        // open itself. Sent earlier, it could arrive during start-up and exercise some other
        // ending. When the child does not get there within 20 s, no signal is sent.
        if (waitUntilBlockedIn(pid, SYS_openat, 20s)) kill(pid, signal);
    };
}

// An earlier run's dump and recording, to be kept when this run cannot replace them.
void earlierRun(const fs::path& dir, const fs::path& dump, const fs::path& recording) {
    // This run uses another clock, 01:02:03.04 against the 12:00:00.50 that the rows run with, so
    // a recording left over from it can be told from one that the later run wrote.
    ChildSpec child;
    child.dir = dir;
    child.args = {"--headless", "--clock",     "01:02:03.04", "--keys",          "x1x{wait 5}q",
                  "--dump",     dump.string(), "--record",    recording.string()};
    ChildResult r = runChild(child);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
}

// File names in the arguments are relative because the game runs in the scene's folder. The test
// puts `--clock 12:00:00.50` in front of each row's arguments, and that is where the `{clock
// 12:00:00.50}` at the head of the expected recordings comes from.
std::vector<Row> table() {
    return {
        // ---- scripts that cannot be read, or never end
        {"ScriptIsADirectory",
         Needs::nothing,
         {"--headless", "--script", "folder"},
         [](Scene& s) { fs::create_directory(s.dir / "folder"); },
         2,
         "cannot read the key script 'folder': Is a directory"},
        {"ScriptCannotBeRead",
         Needs::nothing,
         {"--headless", "--script", "/proc/self/mem"},
         {},
         2,
         "cannot read the key script '/proc/self/mem': Input/output error"},
        {"StandardInputIsADirectory",
         Needs::nothing,
         {"--headless", "--script", "-"},
         [](Scene& s) { s.child.input = s.dir; },
         2,
         "cannot read the key script from standard input: Is a directory"},
        {"ScriptFifoWithoutWriterEndsAtAnInterrupt",
         Needs::nothing,
         {"--headless", "--script", "keys.fifo"},
         [](Scene& s) {
             mkfifo((s.dir / "keys.fifo").c_str(), 0600);
             s.child.watcher = signalInOpen(SIGINT);
         },
         2,
         "cannot read the key script 'keys.fifo': interrupted"},
        {"ScriptFifoWithoutWriterEndsAtATerminate",
         Needs::nothing,
         {"--headless", "--script", "keys.fifo"},
         [](Scene& s) {
             mkfifo((s.dir / "keys.fifo").c_str(), 0600);
             s.child.watcher = signalInOpen(SIGTERM);
         },
         2,
         "cannot read the key script 'keys.fifo': interrupted"},
        {"ScriptFifoIsReadOnceItsWriterComes",
         Needs::nothing,
         {"--headless", "--script", "keys.fifo", "--dump", "dump"},
         [](Scene& s) {
             const fs::path fifo = s.dir / "keys.fifo";
             mkfifo(fifo.c_str(), 0600);
             // The writer needs a thread of its own, as its open can succeed only once the game,
             // started later by runChild, has opened the reading end. The path is captured by
             // value, so the thread depends on nothing in this function's frame.
             s.helpers.emplace_back([fifo] {
                 const int fd = fifoWriter(fifo);
                 if (fd < 0) return;
                 EXPECT_EQ(write(fd, "x5q", 3), 3);
                 // The close is what ends the script: a reader of a FIFO sees the end of its input
                 // only when the last writer has gone.
                 close(fd);
             });
         },
         0,
         "",
         [](const Scene& s, const ChildResult&) { EXPECT_EQ(dumpEnd(s.dir / "dump"), "quit"); }},
        {"RecordingFifoWithoutReaderEndsAtATerminate",
         Needs::nothing,
         {"--headless", "--keys", "x5q", "--record", "keys.fifo", "--dump", "dump"},
         [](Scene& s) {
             mkfifo((s.dir / "keys.fifo").c_str(), 0600);
             // The recording is opened once the keys have been played, so status 1 tells of a run
             // that took place but could not be recorded. The script rows above end with 2, as
             // there no run could begin.
             s.child.watcher = signalInOpen(SIGTERM);
         },
         1,
         "noknok: recording keys.fifo could not be opened: interrupted",
         [](const Scene& s, const ChildResult&) {
             // the dump comes after the recording, and says how the process ended
             EXPECT_EQ(dumpEnd(s.dir / "dump"), "quit");
             EXPECT_EQ(stateField(s.dir / "dump", "exit_status"), "1");
         }},
        {"RecordingFifoIsWrittenOnceItsReaderComes",
         Needs::nothing,
         {"--headless", "--keys", "x5q", "--record", "keys.fifo"},
         [](Scene& s) {
             const fs::path fifo = s.dir / "keys.fifo";
             mkfifo(fifo.c_str(), 0600);
             // The helper copies what came through the FIFO into read.keys. It is joined before
             // the checks run, so the file is complete by the time it is compared.
             s.helpers.emplace_back(
                 [fifo, dir = s.dir] { writeText(dir / "read.keys", readFifo(fifo)); });
         },
         0,
         "",
         [](const Scene& s, const ChildResult&) {
             // rfind with position 0 can match only at the very start, so a result of 0 means
             // "begins with". The same idiom checks the head of recordings and messages throughout
             // these tests.
             EXPECT_EQ(readFile(s.dir / "read.keys").rfind("{clock 12:00:00.50}\nx5q", 0), 0u)
                 << readFile(s.dir / "read.keys");
             // The path must still be a FIFO. A recorder that wrote a temporary file and renamed
             // it over the name would leave a regular file here, and the reader would have got
             // nothing.
             EXPECT_EQ(fs::status(s.dir / "keys.fifo").type(), fs::file_type::fifo);
         }},
        {"EndlessDeviceAsScript",
         Needs::nothing,
         {"--headless", "--script", "/dev/zero"},
         {},
         2,
         "cannot read the key script '/dev/zero': larger than 16 MiB"},
        {"EndlessPipeOnStandardInput",
         Needs::nothing,
         {"--headless", "--script", "-"},
         [](Scene& s) {
             // yes x | noknok --headless --script -
             const fs::path fifo = s.dir / "endless.fifo";
             mkfifo(fifo.c_str(), 0600);
             s.child.input = fifo;
             s.helpers.emplace_back([fifo] {
                 const int fd = fifoWriter(fifo);
                 // Each write offers 4096 keys and blocks while the pipe is full, so the writer
                 // keeps pace with the game. When the game gives up past 16 MiB and closes its
                 // end, write returns -1 and the loop stops. That needs SIGPIPE ignored in this
                 // process, which the test body sees to. With no reader at all, fd is -1 and the
                 // loop is not entered.
                 const std::string lines(4096, 'x');
                 // until the reader goes (EPIPE)
                 while (fd >= 0 && write(fd, lines.data(), lines.size()) > 0) {
                 }
                 if (fd >= 0) close(fd);
             });
         },
         2,
         "cannot read the key script from standard input: larger than 16 MiB"},
        {"ScriptFileOneBytePastTheLimit",
         Needs::nothing,
         {"--headless", "--script", "big.keys"},
         [](Scene& s) {
             writeText(s.dir / "big.keys", "q");
             // Growing the file fills it with zero bytes without writing 16 MiB. The size alone,
             // 16777217 bytes, must get it refused, so what follows the "q" does not matter.
             fs::resize_file(s.dir / "big.keys", kScriptLimit + 1);
         },
         2,
         "cannot read the key script 'big.keys': larger than 16 MiB"},
        {"ScriptAtTheLimitCostsAFewBytesAKey",
         Needs::plainBuild,
         {"--headless", "--script", "big.keys", "--dump", "dump"},
         [](Scene& s) {
             // sixteen million keys in far less address space than 40 bytes a key would take
             writeText(s.dir / "big.keys", "q" + std::string(kScriptLimit - 1, 'x'));
             // 384 MiB shared among 16777216 keys leaves 24 bytes for each, with the program and
             // its libraries to be paid out of that as well. At 40 bytes a key the list alone
             // would take 640 MiB and the run would fail.
             s.child.limits.emplace_back(RLIMIT_AS, std::uint64_t{384} << 20);
             // This replaces the 30 s that the test body sets before it calls `prepare`.
             s.child.timeout = 120s;
         },
         0,
         "",
         [](const Scene& s, const ChildResult&) { EXPECT_EQ(dumpEnd(s.dir / "dump"), "quit"); }},
        {"HeadlessWithoutKeys",
         Needs::nothing,
         {"--headless"},
         {},
         2,
         "noknok: --headless needs --keys or --script"},
        {"WaitPastWhatARunCouldUse",
         Needs::nothing,
         {"--headless", "--keys", "x{wait 9223372036854775808}"},
         {},
         2,
         "bad count in {wait 9223372036854775808}"},
        // what two {wait 2147483648} recorded run together into, and the most a recording
        // can count
        {"WaitsPast32BitsAreRead",
         Needs::nothing,
         {"--headless", "--keys", "q{wait 4294967296}{wait 9223372036854775807}", "--dump", "dump"},
         {},
         0,
         "",
         [](const Scene& s, const ChildResult&) { EXPECT_EQ(dumpEnd(s.dir / "dump"), "quit"); }},
        // standard input closed: opened onto /dev/null, an empty script, which ends at once
        {"ScriptFromAClosedStandardInput",
         Needs::nothing,
         {"--headless", "--script", "-", "--dump", "dump"},
         [](Scene& s) { throughShell(s, "<&-"); },
         0,
         "",
         [](const Scene& s, const ChildResult&) { EXPECT_EQ(dumpEnd(s.dir / "dump"), "script"); }},
        {"SmallStack",
         Needs::nothing,
         {"--headless", "--keys", "x5x1x{wait 30}q", "--dump", "dump"},
         [](Scene& s) { s.child.limits.emplace_back(RLIMIT_STACK, std::uint64_t{512} << 10); },
         0,
         "",
         [](const Scene& s, const ChildResult&) { EXPECT_EQ(dumpEnd(s.dir / "dump"), "quit"); }},
        {"ClosedPipeOnStandardError",
         Needs::nothing,
         {"--headless", "--keys", "x5x", "--record", "run.keys", "--dump", "dump"},
         [](Scene& s) {
             // a player file that cannot be opened: the failure message goes to the pipe
             fs::create_directory(s.dir / "tapo.dat");
             s.child.closedStandardError = true;
         },
         1,
         "",
         [](const Scene& s, const ChildResult&) {
             // With nobody left to read the message, the run must still end in order: status 1
             // rather than death by SIGPIPE, with the recording and the dump both written.
             EXPECT_EQ(dumpEnd(s.dir / "dump"), "failure");
             EXPECT_EQ(readFile(s.dir / "run.keys").rfind("{clock 12:00:00.50}", 0), 0u);
         }},

        // ---- a closed standard error: the player file must never become it
        {"ClosedStandardErrorLeavesThePlayerFileAsItWas",
         Needs::nothing,
         {"--headless", "--keys", "x5x", "--dump", "dump"},
         [](Scene& s) {
             writeBytes(s.dir / "tapo.dat", nanPlayers());
             // With descriptor 2 closed, the next file the program opens takes the lowest free
             // number, which is 2. If that were the player file, the overflow message would be
             // written into the records, so the program has to fill the gap before it opens
             // anything.
             throughShell(s, "2>&-");
         },
         1,
         "",
         [](const Scene& s, const ChildResult&) {
             // The whole file is compared, since a stray message could land at any offset. Hex
             // makes a difference readable where raw record bytes would not be.
             EXPECT_EQ(hex(readBytes(s.dir / "tapo.dat")), hex(nanPlayers()));
             // As standard error is closed, the dump is the one place where the message can be
             // checked.
             EXPECT_EQ(stateField(s.dir / "dump", "message"),
                       "\"計算結果がオーバーフローしました(ERR=6)\"");
             // and a later list still reads
             ChildSpec again;
             again.dir = s.dir;
             again.args = {"--headless", "--keys", "x1xq", "--dump", "again"};
             EXPECT_EQ(runChild(again).exitStatus, 0);
             EXPECT_EQ(dumpEnd(s.dir / "again"), "script");
         }},
        {"ClosedStandardErrorWithAnOverflowPlantedBeforeTheResults",
         Needs::nothing,
         {"--headless", "--keys", kToTheResults, "--dump", "dump"},
         [](Scene& s) {
             writeBytes(s.dir / "tapo.dat", goodPlayers());
             auto lock = std::make_shared<HeldLock>(s.dir / "tapo.dat");
             ASSERT_TRUE(lock->held);
             throughShell(s, "2>&-");
             const fs::path dat = s.dir / "tapo.dat";
             // the list has read BOB; the results, held by the lock, read him again
             s.child.watcher = [lock, dat](pid_t pid) {
                 // There is no standard error here to show the waiting word, so the system call is
                 // the sign instead: a game asleep in clock_nanosleep is taken to be pausing
                 // between tries for the lock.
                 if (!waitUntilBlockedIn(pid, SYS_clock_nanosleep, 30s)) return;
                 Bytes planted = goodPlayers();
                 // Record 42, BOB's, starts after 41 whole records. His hits become infinite, so
                 // the results that read him again must overflow although the list before them
                 // read a good record.
                 putTotal(planted, 41 * kRecord + kHitsAt, std::numeric_limits<double>::infinity());
                 writeBytes(dat, planted);
                 // The release comes after the write. The other way round, the game could take the
                 // lock, read the good record and finish its results before the infinity was
                 // there.
                 lock->release();
             };
         },
         1,
         "",
         [](const Scene& s, const ChildResult&) {
             // The same bytes are built afresh, because those made in the watcher are gone by now.
             // Equality shows that the game neither wrote its results over the altered record nor
             // let a message into the file.
             Bytes planted = goodPlayers();
             putTotal(planted, 41 * kRecord + kHitsAt, std::numeric_limits<double>::infinity());
             EXPECT_EQ(hex(readBytes(s.dir / "tapo.dat")), hex(planted));
             EXPECT_EQ(stateField(s.dir / "dump", "message"),
                       "\"計算結果がオーバーフローしました(ERR=6)\"");
         }},

        // the word of the lock's wait is written while the file is open
        {"ClosedStandardErrorWhileTheLockIsWaitedFor",
         Needs::nothing,
         {"--headless", "--keys", kToTheResults, "--dump", "dump"},
         [](Scene& s) {
             writeBytes(s.dir / "tapo.dat", goodPlayers());
             auto lock = std::make_shared<HeldLock>(s.dir / "tapo.dat");
             ASSERT_TRUE(lock->held);
             throughShell(s, "2>&-");
             // The watcher does nothing, but its capture is the last owner of the lock once
             // `prepare` returns. Without it the lock would be dropped before the game started,
             // and the wait that this row is about would not happen.
             s.child.watcher = [lock](pid_t) {};
         },
         1,
         "",
         [](const Scene& s, const ChildResult&) {
             EXPECT_EQ(hex(readBytes(s.dir / "tapo.dat")), hex(goodPlayers()));
             EXPECT_EQ(dumpEnd(s.dir / "dump"), "failure");
         }},

        // ---- the player file's lock held by another program
        {"HeldLockGivenUpAfterItsLimit",
         Needs::nothing,
         {"--headless", "--keys", kToTheResults, "--dump", "dump"},
         lockHeldElsewhere([](pid_t, HeldLock&, const fs::path&) {}),
         1,
         "",
         [](const Scene& s, const ChildResult&) {
             const std::string err = readFile(s.dir / "err.txt");
             // The whole of standard error is compared: the waiting word exactly once, however
             // long the wait lasted, then the I/O error.
             EXPECT_EQ(err, std::string(kWaitingWord) + "\n" + kIoErrorMessage + "\n");
             EXPECT_EQ(hex(readBytes(s.dir / "tapo.dat")), hex(goodPlayers()));
             EXPECT_EQ(dumpEnd(s.dir / "dump"), "failure");
         }},
        {"HeldLockLetGoThenWritten",
         Needs::nothing,
         {"--headless", "--keys", kToTheResults, "--dump", "dump"},
         lockHeldElsewhere([](pid_t, HeldLock& lock, const fs::path&) { lock.release(); }),
         0,
         "",
         [](const Scene& s, const ChildResult&) {
             EXPECT_EQ(dumpEnd(s.dir / "dump"), "quit");
             const Bytes record = recordOf(readBytes(s.dir / "tapo.dat"), 42);
             EXPECT_EQ(nameOf(record), "BOB                 ");
             // BOB was put in the file with 10 and now has 11, so the results were added once,
             // after the lock was released. A lost update would leave 10.
             EXPECT_EQ(totalAt(record, kStrikesAt), 11);
         }},
        {"HeldLockDuringARegistrationOfAReplacedFile",
         Needs::nothing,
         {"--headless", "--keys", "x5x03NEW{enter}q", "--dump", "dump"},
         lockHeldElsewhere([](pid_t, HeldLock& lock, const fs::path& dir) {
             // renamed over the file the program has open, which it must not write
             writeBytes(dir / "new.dat", goodPlayers());
             fs::rename(dir / "new.dat", dir / "tapo.dat");
             // The rename has to come first. It leaves the game holding the old file, whose lock
             // this releases, while the name already leads to the new one. Released earlier, the
             // game could register NEW and finish before the swap.
             lock.release();
         }),
         1,
         "",
         [](const Scene& s, const ChildResult&) {
             EXPECT_NE(readFile(s.dir / "err.txt").find(kIoErrorMessage), std::string::npos);
             // This reads the file that now has the name. It must be the replacement, byte for
             // byte, without the registration.
             EXPECT_EQ(hex(readBytes(s.dir / "tapo.dat")), hex(goodPlayers()));
             EXPECT_EQ(dumpEnd(s.dir / "dump"), "failure");
         }},

        // ---- targets that must not be written over
        {"RecordingOntoADeviceNode",
         Needs::root,
         {"--headless", "--keys", "x5q", "--record", "null"},
         [](Scene& s) { mknod((s.dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)); },
         0,
         "",
         [](const Scene& s, const ChildResult&) {
             // The name must still be the same character device, 1:3, which is /dev/null on Linux.
             // A recorder that renamed a finished file over it would leave a regular file, and as
             // root it would have the right to do so.
             struct stat st {};
             ASSERT_EQ(stat((s.dir / "null").c_str(), &st), 0);
             EXPECT_TRUE(S_ISCHR(st.st_mode));
             EXPECT_EQ(st.st_rdev, makedev(1, 3));
             // and nothing beside it
             for (const std::string& name : namesIn(s.dir))
                 EXPECT_TRUE(name == "null" || name == "tapo.dat") << name;
         }},
        {"RecordingOntoThePlayerFile",
         Needs::nothing,
         {"--headless", "--keys", "x5q", "--record", "tapo.dat"},
         [](Scene& s) { writeText(s.dir / "tapo.dat", "records"); },
         2,
         "cannot record into 'tapo.dat': it is the player file tapo.dat",
         [](const Scene& s, const ChildResult&) {
             EXPECT_EQ(readFile(s.dir / "tapo.dat"), "records");
         }},
        {"RecordingOntoALinkToThePlayerFile",
         Needs::nothing,
         {"--headless", "--keys", "x5q", "--record", "other.keys"},
         [](Scene& s) {
             writeText(s.dir / "tapo.dat", "records");
             // The target is relative, so it resolves within the scene's folder. The refusal must
             // rest on which file the name leads to, as "other.keys" itself gives no hint of the
             // player file.
             fs::create_symlink("tapo.dat", s.dir / "other.keys");
         },
         2,
         "cannot record into 'other.keys': it is the player file tapo.dat",
         [](const Scene& s, const ChildResult&) {
             EXPECT_EQ(readFile(s.dir / "tapo.dat"), "records");
         }},
        {"RecordingOntoThePlayerFileYetToCome",
         Needs::nothing,
         {"--headless", "--keys", "x5q", "--record", "./tapo.dat"},
         {},
         2,
         "cannot record into './tapo.dat': it is the player file tapo.dat",
         [](const Scene& s, const ChildResult&) { EXPECT_FALSE(fs::exists(s.dir / "tapo.dat")); }},
        {"RecordingOntoADirectory",
         Needs::nothing,
         {"--headless", "--keys", "x5q", "--record", "folder"},
         [](Scene& s) { fs::create_directory(s.dir / "folder"); },
         2,
         "cannot record into 'folder': it is a directory"},
        {"DumpOntoAFile",
         Needs::nothing,
         {"--headless", "--keys", "x5q", "--dump", "file"},
         [](Scene& s) { writeText(s.dir / "file", "mine"); },
         2,
         "cannot dump into 'file': it is not a directory",
         [](const Scene& s, const ChildResult&) { EXPECT_EQ(readFile(s.dir / "file"), "mine"); }},
        {"PlantedLinksAreNeverFollowed",
         Needs::nothing,
         {"--headless", "--keys", "x5q", "--record", "run.keys", "--dump", "dump"},
         [](Scene& s) {
             writeText(s.dir / "victim", "not yours");
             fs::create_directory(s.dir / "dump");
             for (const char* name :
                  {"page0.bin", "page1.bin", "text.bin", "screen.png", "state.json"}) {
                 // Both shapes of temporary name are taken, `page0.bin.part` and `.page0.bin.tmp`,
                 // each by a link to the victim. Opening one of them without refusing links would
                 // truncate the victim or write into it.
                 fs::create_symlink(s.dir / "victim",
                                    s.dir / "dump" / (std::string(name) + ".part"));
                 fs::create_symlink(s.dir / "victim",
                                    s.dir / "dump" / (std::string(".") + name + ".tmp"));
             }
             // under the final name itself the link is replaced, not written through
             fs::create_symlink(s.dir / "victim", s.dir / "dump" / "page0.bin");
             fs::create_symlink(s.dir / "victim", s.dir / "run.keys.tmp");
             fs::create_symlink(s.dir / "victim", s.dir / ".run.keys.tmp");
         },
         0,
         "",
         [](const Scene& s, const ChildResult&) {
             EXPECT_EQ(readFile(s.dir / "victim"), "not yours");
             // symlink_status looks at the name itself and does not follow it. fs::status would
             // call a link to the victim a regular file too, and this check would pass for the
             // wrong reason.
             EXPECT_EQ(fs::symlink_status(s.dir / "dump" / "page0.bin").type(),
                       fs::file_type::regular);
             EXPECT_EQ(fs::file_size(s.dir / "dump" / "page0.bin"), 256000u);
             EXPECT_EQ(dumpEnd(s.dir / "dump"), "quit");
             // The planted link is still there: the program got its dump out without using or
             // removing a name that was not its own.
             EXPECT_EQ(fs::symlink_status(s.dir / "dump" / "screen.png.part").type(),
                       fs::file_type::symlink);
             EXPECT_EQ(readFile(s.dir / "run.keys").rfind("{clock", 0), 0u);
         }},
        {"FileSizeLimitKeepsTheEarlierDump",
         Needs::nothing,
         {"--headless", "--keys", "x5q", "--record", "run.keys", "--dump", "dump"},
         [](Scene& s) {
             earlierRun(s.dir, s.dir / "dump", s.dir / "run.keys");
             fs::copy(s.dir / "dump", s.dir / "before", fs::copy_options::recursive);
             // the recording fits, a page does not
             s.child.fileSizeLimit = 100000;
         },
         1,
         "noknok: dump file dump/page0.bin could not be written: File too large",
         [](const Scene& s, const ChildResult&) {
             for (const char* name : {"page0.bin", "page1.bin", "text.bin", "screen.png"})
                 EXPECT_EQ(readFile(s.dir / "dump" / name), readFile(s.dir / "before" / name))
                     << name;
             // The pictures still show the earlier run, but its state.json must be gone: left in
             // place, it would describe a run other than the one that has just ended.
             EXPECT_FALSE(fs::exists(s.dir / "dump" / "state.json"));
             // The exact list also shows that the page cut short by the limit left no temporary
             // file behind.
             EXPECT_EQ(
                 namesIn(s.dir / "dump"),
                 (std::vector<std::string>{"page0.bin", "page1.bin", "screen.png", "text.bin"}));
             // The clock in the head is that of the second run, so the recording was replaced
             // although the dump after it failed. Each output stands or falls by itself.
             EXPECT_EQ(readFile(s.dir / "run.keys").rfind("{clock 12:00:00.50}\nx5q", 0), 0u);
         }},
        {"FullDiskKeepsTheEarlierDumpAndRecording",
         Needs::root,
         {"--headless", "--keys", "x5x1x{wait 20}q", "--record", "disk/run.keys", "--dump",
          "disk/dump"},
         [](Scene& s) {
             // The commands mount a 2 MiB disk, make an earlier dump and recording on it, copy
             // both out for comparison, and then fill what is left with zeros. The cat is bound to
             // end with "No space left", so `|| true` keeps `set -e` from stopping the script
             // there.
             inOwnMount(s,
                        "mount -t tmpfs -o size=2m noknok \"$DISK\"\n"
                        "\"$GAME\" --headless --clock 01:02:03.04 --keys 'x1x{wait 5}q' "
                        "--dump \"$DISK/dump\" --record \"$DISK/run.keys\"\n"
                        "cp -a \"$DISK/dump\" \"$OUT/before\"\ncp \"$DISK/run.keys\" "
                        "\"$OUT/before.keys\"\n"
                        "cat /dev/zero >\"$DISK/fill\" 2>/dev/null || true");
             // The shell runs the game once by itself before it reaches "$@", so it needs the
             // program's path under a name of its own.
             s.child.environment.push_back(std::string("GAME=") + NOKNOK_BINARY);
         },
         1,
         "could not be written: No space left on device",
         [](const Scene& s, const ChildResult&) {
             const fs::path out = s.dir / "out";
             // If the mount or the earlier run failed, `set -e` ended the script before anything
             // was copied. The assertion keeps that from being reported as a string of missing
             // files.
             ASSERT_TRUE(fs::exists(out / "before")) << "the disk was not prepared";
             for (const char* name : {"page0.bin", "page1.bin", "text.bin", "screen.png"})
                 EXPECT_EQ(readFile(out / "dump" / name), readFile(out / "before" / name)) << name;
             EXPECT_FALSE(fs::exists(out / "dump" / "state.json"));
             // Here even the recording does not fit, so the earlier one must come through whole,
             // unlike in the row with the file size limit.
             EXPECT_EQ(readFile(out / "run.keys"), readFile(out / "before.keys"));
             // no temporary file stays behind
             EXPECT_EQ(namesIn(out), (std::vector<std::string>{"before", "before.keys", "dump",
                                                               "fill", "run.keys"}));
             EXPECT_EQ(namesIn(out / "dump"), (std::vector<std::string>{"page0.bin", "page1.bin",
                                                                        "screen.png", "text.bin"}));
         }},

        // ---- the command line itself
        {"WordAfterTheEndOfTheOptions",
         Needs::nothing,
         {"--headless", "--keys", "q", "--", "x"},
         {},
         2,
         "noknok: unexpected argument: 'x'"},
        {"NothingAfterTheEndOfTheOptions",
         Needs::nothing,
         {"--headless", "--keys", "q", "--"},
         {},
         0,
         ""},
        {"EscapeSequencesAreShownAsBytes",
         Needs::nothing,
         {"--headless", "--keys",
          "x{\x1B]0;owned\x07\xC2\x9B"
          "2J}"},
         {},
         2,
         "unknown item {\\x1B]0;owned\\x07\\xC2\\x9B2J}",
         [](const Scene&, const ChildResult& r) {
             // The message must not only show the bytes as text, which `errHas` checks; the raw
             // escape and bell must be absent, or a terminal would still act on them.
             EXPECT_EQ(r.err.find('\x1B'), std::string::npos);
             EXPECT_EQ(r.err.find('\x07'), std::string::npos);
         }},
        {"CountPastItsLimitNamesTheLimit",
         Needs::nothing,
         {"--headless", "--keys", "q", "--count-us", "10000001"},
         {},
         2,
         "noknok: bad value for --count-us: '10000001' (a real number from 0 to 10000000)"},
        {"BidirectionalCharactersAreShownAsBytes",
         Needs::nothing,
         {"--headless", "--keys", "q", "--scale", "5\u202E\u2066x"},
         {},
         2,
         "bad value for --scale: '5\\xE2\\x80\\xAE\\xE2\\x81\\xA6x'"},
        {"BadBytesAndJapaneseInAnOption",
         Needs::nothing,
         {"--あいう\xFF\xFE"},
         {},
         2,
         "unknown option: '--あいう\\xFF\\xFE'"},
    };
}

// Each ending of the program (SIGTERM, SIGINT, SIGHUP) ends the lock's wait as it ends the
// program anywhere: a break, status 0, nothing written.
std::vector<Row> signalRows() {
    std::vector<Row> rows;
    for (const auto& [name, signal] : {std::pair{"HeldLockEndedByATerminate", SIGTERM},
                                       std::pair{"HeldLockEndedByAnInterrupt", SIGINT},
                                       std::pair{"HeldLockEndedByAHangUp", SIGHUP}}) {
        // A plain copy, because C++17 does not let a lambda capture a structured binding.
        const int sent = signal;
        rows.push_back(
            {name,
             Needs::nothing,
             {"--headless", "--keys", kToTheResults, "--dump", "dump"},
             lockHeldElsewhere([sent](pid_t pid, HeldLock&, const fs::path&) { kill(pid, sent); }),
             0,
             "",
             [](const Scene& s, const ChildResult&) {
                 // Only the waiting word may be there. An I/O error after it would mean that the
                 // interrupted wait was taken for a failed one.
                 EXPECT_EQ(readFile(s.dir / "err.txt"), std::string(kWaitingWord) + "\n");
                 EXPECT_EQ(hex(readBytes(s.dir / "tapo.dat")), hex(goodPlayers()));
                 EXPECT_EQ(dumpEnd(s.dir / "dump"), "break");
             }});
    }
    // blanks on either side of a number are refused by every numeric option
    struct Blank {
        const char* name;
        const char* option;
        const char* value;
    };
    for (const Blank& b :
         {Blank{"BlankBeforeACount", "--count-us", " 5"},
          Blank{"BlankAfterACount", "--count-us", "5 "},
          Blank{"TabBeforeACount", "--count-us", "\t5"},
          Blank{"BlankBeforeAScale", "--scale", " 5"}, Blank{"BlankAfterAScale", "--scale", "5 "},
          Blank{"BlankBeforeAClock", "--clock", " 12:00:00.50"},
          Blank{"BlankAfterAClock", "--clock", "12:00:00.50 "}}) {
        // The keys and the other arguments are sound, so the blank alone can cause status 2. Only
        // the start of the message is compared, up to the option's name, which lets one
        // expectation serve options that describe their values differently.
        rows.push_back({b.name,
                        Needs::nothing,
                        {"--headless", "--keys", "q", b.option, b.value},
                        {},
                        2,
                        std::string("bad value for ") + b.option});
    }
    return rows;
}

const std::vector<Row>& allRows() {
    // Built on the first call and kept, so the returned reference stays valid. The rows of
    // signalRows can be moved from because the loop owns that temporary vector.
    static const std::vector<Row> all = [] {
        std::vector<Row> rows = table();
        for (Row& row : signalRows()) rows.push_back(std::move(row));
        return rows;
    }();
    return all;
}

// GoogleTest finds this by the type of its argument, so it must stay in Row's namespace. Without
// it, a failure would print the row as raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class HostileTest : public ::testing::TestWithParam<Row> {};

TEST_P(HostileTest, EndsSoundly) {
    const Row& row = GetParam();
    if (row.needs == Needs::root && !isRoot())
        GTEST_SKIP() << "skipped: needs root (mknod, or unshare -m for a file system of its own)";
    if (row.needs == Needs::plainBuild && kSanitized)
        GTEST_SKIP() << "skipped in the sanitizer build, which reserves too much address space";
    // This holds for the whole test process. By default, a helper writing into a FIFO whose reader
    // has gone would be ended by the signal, and all remaining tests with it; ignored, the write
    // returns an error instead.
    signal(SIGPIPE, SIG_IGN);  // the helpers write into FIFOs whose reader may go
    // Declared before the scene and so destroyed after it: locks owned by the scene's watcher are
    // closed while the folder's owner still exists.
    ScratchDir scratch;
    Scene scene;
    scene.dir = scratch.path();
    scene.child.dir = scene.dir;
    scene.child.timeout = 30s;
    // The fixed clock makes recordings repeatable. It stands before the row's own arguments, so a
    // row that tests `--clock` gives its value later on the command line.
    scene.child.args = {"--clock", "12:00:00.50"};
    scene.child.args.insert(scene.child.args.end(), row.args.begin(), row.args.end());
    // This runs after the arguments are complete, because throughShell and inOwnMount wrap the
    // list as they find it; arguments added later would go to the shell instead.
    if (row.prepare) row.prepare(scene);
    // A failed ASSERT inside `prepare` leaves only that function, so the test has to stop here by
    // itself. A `prepare` that asserts must do so before it starts a helper: returning with an
    // unjoined thread would end the process through std::terminate.
    if (HasFatalFailure()) return;
    const ChildResult result = runChild(scene.child);
    // The helpers' opens give up after 20 s, so a game that did not open its end cannot block the
    // join for good. Joining before the checks also makes the files and expectations of the
    // helpers complete.
    for (auto& helper : scene.helpers) helper.join();

    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, row.status) << result.err;
    EXPECT_NE(result.err.find(row.errHas), std::string::npos) << result.err;
    if (row.check) row.check(scene, result);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores; GoogleTest refuses anything else.
INSTANTIATE_TEST_SUITE_P(Cases, HostileTest, ::testing::ValuesIn(allRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- memory that runs out ----------------------------------------------------------------

// The address-space limits at which the run starts to fail lie somewhere in the range below,
// wherever the build puts them: every run ends with the out-of-memory message or goes on, and
// a state.json never says an exit status that the process did not have.
TEST(OutOfMemoryTest, EveryLimitEndsWithTheMessageOrARun) {
    if (kSanitized) GTEST_SKIP() << "skipped: the sanitizer build reserves too much address space";
    ScratchDir scratch;
    std::string keys = "x5x1x";
    // 200 rounds of a short wait and a digit from 1 to 9 in turn: i = 8 gives 9, i = 9 gives 1
    // again. They keep the game busy long enough for memory to run out in play as well as at the
    // start.
    for (int i = 0; i < 200; ++i) keys += "{wait 3}" + std::to_string(i % 9 + 1);
    writeText(scratch.path() / "game.keys", keys + "{wait 2000}q");

    // From 12 MiB to 48 MiB in steps of 128 KiB, both ends included, makes 36 MiB / 128 KiB + 1 =
    // 289 runs. Small steps matter, as each moves the failure to another allocation.
    constexpr std::uint64_t kFrom = 12u << 20;
    constexpr std::uint64_t kTo = 48u << 20;
    constexpr std::uint64_t kStep = 128u << 10;
    std::vector<std::uint64_t> limits;
    for (std::uint64_t limit = kFrom; limit <= kTo; limit += kStep) limits.push_back(limit);
    struct Outcome {
        ChildResult result;
        std::string stateStatus;
    };
    // Sized before the parallel part, so each task writes only its own element and no lock is
    // needed. Growing the vector from the tasks would move elements under one another.
    std::vector<Outcome> outcomes(limits.size());
    forEachInParallel(static_cast<int>(limits.size()), [&](int i) {
        // Each run has a folder of its own, since the runs overlap in time and would otherwise
        // share a player file, a recording and a dump. Only the script, one folder up, is common
        // to them.
        const fs::path dir = scratch.path() / std::to_string(i);
        fs::create_directory(dir);
        ChildSpec child;
        child.dir = dir;
        child.args = {"--headless", "--clock",  "12:00:00.50", "--script", "../game.keys",
                      "--record",   "run.keys", "--dump",      "dump"};
        child.limits.emplace_back(RLIMIT_AS, limits[static_cast<std::size_t>(i)]);
        Outcome& o = outcomes[static_cast<std::size_t>(i)];
        o.result = runChild(child);
        o.stateStatus = stateField(dir / "dump", "exit_status");
    });

    int ran = 0;
    int outOfMemory = 0;
    for (std::size_t i = 0; i < limits.size(); ++i) {
        const Outcome& o = outcomes[i];
        SCOPED_TRACE("address space " + std::to_string(limits[i] >> 10) + " KiB");
        ASSERT_FALSE(o.result.timedOut);
        EXPECT_EQ(o.result.signal, 0) << o.result.err;
        if (o.result.exitStatus == 127) {
            // the system's loader could not even map the libraries: no program ran
            EXPECT_EQ(o.result.err.find(kOutOfMemory), std::string::npos);
            continue;
        }
        if (o.result.exitStatus == 0) {
            ++ran;
            EXPECT_EQ(o.result.err, "");
        } else {
            // Once the program has started, these are the only two endings allowed: a clean run
            // with an empty standard error, or status 1 with the message. A crash, a silent
            // failure or another status fails the limit named in the trace.
            EXPECT_EQ(o.result.exitStatus, 1);
            EXPECT_NE(o.result.err.find(kOutOfMemory), std::string::npos) << o.result.err;
            ++outOfMemory;
        }
        // An empty text means that no status could be read, which is accepted when memory was too
        // short for a dump. One that is there must agree with the real exit, so a dump saying 0
        // before a late failure is caught.
        if (!o.stateStatus.empty()) {
            EXPECT_EQ(o.stateStatus, std::to_string(o.result.exitStatus));
        }
    }
    // the range must reach from too little memory to enough
    EXPECT_GT(outOfMemory, 0);
    EXPECT_GT(ran, 0);
}

// ---- in a window ---------------------------------------------------------------------------

class WindowHostileTest : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, so the bodies can rely on a server with a
    // display name.
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool"})
            if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        xvfb_.emplace();
        if (xvfb_->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    }

    // The window tests share this start, with a fixed scale and clock. SDL's dummy audio driver
    // lets them run on a machine without a sound device. The caller still has to set the watcher.
    ChildSpec windowed(const std::vector<std::string>& args) {
        ChildSpec child;
        child.dir = dir_.path();
        child.args = {"--mute", "--scale", "1", "--clock", "12:00:00.50"};
        child.args.insert(child.args.end(), args.begin(), args.end());
        child.environment = {"DISPLAY=" + xvfb_->display(), "SDL_AUDIODRIVER=dummy", "XMODIFIERS",
                             asanOptions(kNoLeakCheck)};
        child.timeout = 60s;
        return child;
    }

    // True once the game's window is on the display.
    bool windowShows(pid_t pid) {
        // `--all` requires the pid and the title to match together, so a helper window of the same
        // process does not count. `--sync` waits for a match, and `timeout 5` bounds that wait so
        // that the loop can see that the child has ended.
        const std::string command = "DISPLAY=" + xvfb_->display() +
                                    " timeout 5 xdotool search --sync --all --pid " +
                                    std::to_string(pid) + " --name '^noknok$' >/dev/null 2>&1";
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline && childRunning(pid)) {
            if (std::system(command.c_str()) == 0) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Runs an X client on the test's display; true when it succeeded.
    bool onDisplay(const std::string& command) {
        // The assignment in front applies to the one command after it, so `command` must be a
        // single program with its arguments, not a chain.
        return std::system(
                   ("DISPLAY=" + xvfb_->display() + " " + command + " >/dev/null 2>&1").c_str()) ==
               0;
    }
    bool xdotool(const std::string& command) { return onDisplay("xdotool " + command); }

    unsigned long windowOf(pid_t pid) {
        return testing_support::findWindow(xvfb_->display(), pid).value_or(0);
    }

    // True once the game's window has that title (within 30 s).
    bool titleBecomes(pid_t pid, const std::string& title) {
        // The window is looked up once, before the loop, so it must already be showing; otherwise
        // the number is 0 and no title can match.
        const std::string command = "DISPLAY=" + xvfb_->display() + " xdotool getwindowname " +
                                    std::to_string(windowOf(pid)) + " 2>/dev/null";
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline && childRunning(pid)) {
            std::string name;
            if (FILE* p = popen(command.c_str(), "r")) {
                char line[256];
                while (std::fgets(line, sizeof line, p)) name += line;
                pclose(p);
            }
            // xdotool ends the title with a newline. Comparing the whole line makes "noknok"
            // differ from "noknok: waiting...", which the test with the held lock needs to see the
            // word come and go.
            if (name == title + "\n") return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    ScratchDir dir_;
    // Optional because the server is to be started only after SetUp has found the tools.
    std::optional<XServer> xvfb_;
};

TEST_F(WindowHostileTest, TheXServerGoneMidGameEndsWithTheDeviceMessage) {
    // The long wait after the keys keeps the game in play, so that the server goes away under a
    // running game and not after its end.
    ChildSpec child =
        windowed({"--keys", "x5x1x{wait 100000}", "--record", "run.keys", "--dump", "dump"});
    bool shown = false;
    child.watcher = [&](pid_t pid) {
        shown = windowShows(pid);
        std::this_thread::sleep_for(500ms);
        xvfb_->kill();
    };
    const ChildResult r = runChild(child);
    ASSERT_TRUE(shown) << "the game's window did not show";
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, 1);
    // The whole of standard error is compared, so a message printed by the X library itself would
    // fail the test too.
    EXPECT_EQ(r.err, "I/O デバイス に異常があります(ERR=57)\n");
    EXPECT_EQ(dumpEnd(dir_.path() / "dump"), "failure");
    EXPECT_EQ(stateField(dir_.path() / "dump", "message"),
              "\"I/O デバイス に異常があります(ERR=57)\"");
    EXPECT_TRUE(fs::exists(dir_.path() / "dump" / "screen.png"));
    EXPECT_EQ(readFile(dir_.path() / "run.keys").rfind("{clock 12:00:00.50}\nx5x1x", 0), 0u);
}

// A window destroyed by another X client: every later request on it is an error, which
// ends the run as a lost display does, with its message and its dump.
TEST_F(WindowHostileTest, AWindowDestroyedByAnotherClientEndsWithTheDeviceMessage) {
    ChildSpec child = windowed({"--keys", "x5x1x{wait 100000}", "--dump", "dump"});
    bool shown = false;
    child.watcher = [&](pid_t pid) {
        shown = windowShows(pid);
        // xdotool's windowclose destroys the window outright and does not ask the program, unlike
        // the closer used in the lock test below, which asks as a close button does.
        xdotool("windowclose " + std::to_string(windowOf(pid)));
    };
    const ChildResult r = runChild(child);
    ASSERT_TRUE(shown) << "the game's window did not show";
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "I/O デバイス に異常があります(ERR=57)\n");
    EXPECT_EQ(dumpEnd(dir_.path() / "dump"), "failure");
    EXPECT_TRUE(fs::exists(dir_.path() / "dump" / "screen.png"));
}

// The registration waits for a lock another program holds with the window live: the word
// in its title (and on standard error), and closing the window or a typed break end the
// wait as they end the program anywhere, with nothing written.
TEST_F(WindowHostileTest, AHeldLockIsWaitedForWithTheWindowLive) {
    for (const bool typedBreak : {false, true}) {
        SCOPED_TRACE(typedBreak ? "a break typed" : "the window closed");
        const fs::path dat = dir_.path() / "tapo.dat";
        writeBytes(dat, Bytes(5 * kRecord, 0));
        // Both passes dump into the same folder. Without this, the second could read the ending
        // left by the first.
        fs::remove_all(dir_.path() / "dump");
        HeldLock lock(dat);
        ASSERT_TRUE(lock.held);
        ChildSpec child = windowed({"--dump", "dump"});
        // The pass that closes the window does not look for the title's return, so `untitled`
        // starts true and only the typed break can make it false.
        bool titled = false, untitled = true;
        child.watcher = [&](pid_t pid) {
            if (!windowShows(pid)) return;
            const std::string window = std::to_string(windowOf(pid));
            // The keys that follow go to whichever window has the focus, and this server has no
            // window manager to give it, so the focus is set by hand and waited for.
            xdotool("windowfocus --sync " + window);
            // the keys are typed: a script would stand for the whole keyboard
            xdotool("type --delay 100 x5x03ab");
            xdotool("key Return");
            titled = titleBecomes(pid, std::string("noknok: ") + kWaitingWord);
            if (!titled) return;
            if (!typedBreak) {
                // as the window manager's close button asks
                onDisplay(std::string(NOKNOK_WINDOW_CLOSER) + " " + window);
                return;
            }
            xdotool("key ctrl+c");
            // the break's prompt takes the word back, then waits for any key
            untitled = titleBecomes(pid, "noknok");
            xdotool("key x");
        };
        const ChildResult r = runChild(child);
        EXPECT_TRUE(titled) << "the title never told of the wait";
        EXPECT_TRUE(untitled);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(dumpEnd(dir_.path() / "dump"), typedBreak ? "break" : "window");
        EXPECT_NE(r.err.find(kWaitingWord), std::string::npos) << r.err;
        EXPECT_EQ(hex(readBytes(dat)), hex(Bytes(5 * kRecord, 0)));
    }
}

// F12 over names already taken (here by links planted for every second the run may take):
// the screenshot goes under a new name and nothing is written through a link.
TEST_F(WindowHostileTest, AScreenshotNeverWritesOverATakenName) {
    const fs::path dir = dir_.path();
    writeText(dir / "victim", "not yours");
    // Taken before the game starts, so no screenshot can carry an earlier second than the first
    // planted name. The 40 names cover the seconds from `start` to `start + 39`.
    const std::time_t start = std::time(nullptr);
    std::vector<std::string> planted;
    for (std::time_t t = start; t < start + 40; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        planted.push_back(std::string("noknok-") + stamp + ".png");
        fs::create_symlink(dir / "victim", dir / planted.back());
    }
    ChildSpec child = windowed({"--keys", "x{wait 100000}"});
    bool shot = false;
    child.watcher = [&](pid_t pid) {
        if (!windowShows(pid)) return;
        const std::string x = "DISPLAY=" + xvfb_->display() + " ";
        const int typed =
            std::system((x + "xdotool search --pid " + std::to_string(pid) +
                         " --name '^noknok$' windowfocus --sync key F12 >/dev/null 2>&1")
                            .c_str());
        EXPECT_EQ(typed, 0) << "xdotool could not press F12 in the window";
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!shot && std::chrono::steady_clock::now() < deadline) {
            for (const auto& entry : fs::directory_iterator(dir))
                if (!entry.is_symlink() && entry.is_regular_file() &&
                    entry.path().extension() == ".png")
                    shot = true;
            std::this_thread::sleep_for(50ms);
        }
        // The script's wait is far longer than the test, so the game is ended here. SIGTERM counts
        // as an orderly break, hence the status 0 expected below.
        kill(pid, SIGTERM);
    };
    const ChildResult r = runChild(child);
    ASSERT_TRUE(shot) << "no screenshot was written: " << r.err;
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(readFile(dir / "victim"), "not yours");
    for (const std::string& name : planted)
        EXPECT_EQ(fs::symlink_status(dir / name).type(), fs::file_type::symlink) << name;
    int shots = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_symlink() && entry.path().extension() == ".png") {
            ++shots;
            // The plain name for that second was taken by a link, so the picture must have moved
            // on to the name with "-2". Exactly one such file shows that F12 neither failed at the
            // taken name nor wrote twice.
            EXPECT_NE(entry.path().filename().string().find("-2.png"), std::string::npos)
                << entry.path();
        }
    }
    EXPECT_EQ(shots, 1);
}

TEST_F(WindowHostileTest, MissingFontsEndWithTheirMessageAndADumpWithoutThePicture) {
    if (!isRoot()) GTEST_SKIP() << "skipped: needs root (unshare -m to hide the fonts)";
    ChildSpec game =
        windowed({"--keys", "x5x1x{wait 100}q", "--record", "run.keys", "--dump", "dump"});
    // the fonts hidden for the game alone: the X server has its own
    ChildSpec child = game;
    // Only the command is replaced; folder, environment and timeout stay those of the windowed
    // game. An empty file system mounted over the font folder hides the fonts inside the new
    // namespace, and exec then puts the game in the shell's place.
    child.program = "/usr/bin/unshare";
    child.args = {"--mount", "--propagation",
                  "private", "/bin/sh",
                  "-c",      "mount -t tmpfs noknok /usr/share/fonts/X11/misc && exec \"$@\"",
                  "sh",      game.program};
    child.args.insert(child.args.end(), game.args.begin(), game.args.end());
    const ChildResult r = runChild(child);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(r.err.rfind("font /usr/share/fonts/X11/misc/", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("install the Debian package xfonts-base"), std::string::npos);
    EXPECT_EQ(dumpEnd(dir_.path() / "dump"), "failure");
    EXPECT_EQ(stateField(dir_.path() / "dump", "exit_status"), "1");
    // The picture cannot be drawn without the fonts, yet the rest of the dump must be there, with
    // page0.bin at its full size, and the recording as well.
    EXPECT_FALSE(fs::exists(dir_.path() / "dump" / "screen.png"));
    EXPECT_EQ(fs::file_size(dir_.path() / "dump" / "page0.bin"), 256000u);
    EXPECT_EQ(readFile(dir_.path() / "run.keys").rfind("{clock 12:00:00.50}", 0), 0u);
}

}  // namespace
