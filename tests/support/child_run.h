#pragma once
// Runs of the game binary (or another program) as a child: its input, limits, another user,
// extra environment, a watcher that signals the child while it runs. The one place the tests
// start a process; safe to call from several threads at once: everything the child needs is
// prepared before the fork.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"

namespace testing_support {

struct ChildSpec {
    // a name without a slash is looked up on the PATH
    std::string program = NOKNOK_BINARY;
    std::vector<std::string> args;
    std::filesystem::path dir;
    // NAME=VALUE sets, NAME alone removes
    std::vector<std::string> environment;
    std::optional<std::uint64_t> fileSizeLimit;
    // further limits, as prlimit sets them: RLIMIT_AS, RLIMIT_STACK, ...
    std::vector<std::pair<int, std::uint64_t>> limits;
    // standard input from this file (a folder, a FIFO, a device...) instead of /dev/null;
    // opened without blocking, so a FIFO need not have a writer yet
    std::optional<std::filesystem::path> input;
    // else from a pipe that holds these bytes and then closes
    std::optional<std::string> inputText;
    // standard error is a pipe whose reading end is already closed
    bool closedStandardError = false;
    // run as this user and group, with no supplementary groups
    std::optional<uid_t> user;
    std::optional<gid_t> group;
    std::chrono::milliseconds timeout{20000};
    // Runs on a thread of its own while the child runs; the child is not reaped before it
    // returns, so the pid stays the child's.
    std::function<void(pid_t)> watcher;
};

struct ChildResult {
    int exitStatus = -1;  // when the child exited
    int signal = 0;       // when a signal ended it
    bool timedOut = false;
    std::string out;
    std::string err;
};

ChildResult runChild(const ChildSpec& childSpec);

// The result of one run of the game binary in short: a signal that ended it is 128 + its number.
struct RunResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// runChild's short form: the noknok binary with args in dir, standard input from `input`.
RunResult runProgram(const std::vector<std::string>& args, const std::filesystem::path& dir,
                     const std::string& input = "", int timeoutSeconds = 120);

// A program that runs beside the test (an X server, a window manager, the game in a window),
// started as runChild starts one but in a process group of its own, its standard output read
// line by line and its standard error thrown away; stopped with its group when the value
// goes away.
class RunningChild {
public:
    // argv[0] is the program (looked up on the PATH as ChildSpec's); environment as
    // ChildSpec's; dir empty for the test's own
    RunningChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::filesystem::path& dir = {});
    ~RunningChild() { stop(); }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    // The next line of output without its line end; nothing at the end or after the timeout.
    std::optional<std::string> line(std::chrono::milliseconds timeout);
    bool started() const { return pid_ > 0 && out_ >= 0; }
    pid_t pid() const { return pid_; }
    // The exit status once the program ends by itself; nothing when it did not in time or a
    // signal ended it.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    // SIGTERM to the group, SIGKILL after two seconds.
    void stop();
    // SIGKILL to the group at once, as a crash would end it.
    void kill();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// ASAN_OPTIONS for a child: the test's own, then `added` (e.g. kPreloadBeforeSanitizer).
std::string asanOptions(const std::string& added);
// the fault library comes before the sanitizer's runtime, which it then calls on to
inline constexpr const char* kPreloadBeforeSanitizer = "verify_asan_link_order=0";
// the libraries SDL loads for X (and unloads before exit) leave allocations that the leak
// checker reports from an unknown module
inline constexpr const char* kNoLeakCheck = "detect_leaks=0";

// True while the child has not ended (a zombie has ended).
bool childRunning(pid_t pid);
// True when the child holds a descriptor open on a file of that name.
bool childHasOpen(pid_t pid, const std::string& fileName);
// Waits up to `timeout` until the child is blocked in the system call `number` (SYS_openat,
// SYS_read, ...); false when it ended or the time ran out first.
bool waitUntilBlockedIn(pid_t pid, long number, std::chrono::milliseconds timeout);

// Calls body(0) ... body(count - 1) on a few threads, as many as the machine has cores (2 to
// 8), so that runs of the game overlap.
void forEachInParallel(int count, const std::function<void(int)>& body);

// The texts the program may end with (status 1), in UTF-8 as on standard error.
const std::vector<std::string>& programMessages();
inline constexpr const char* kIoErrorMessage = "I/O デバイス に異常があります(ERR=57)";
inline constexpr const char* kDiskFullMessage = "ディスクに書き込むスペースがありません(ERR=61)";
inline constexpr const char* kOverflowMessage = "計算結果がオーバーフローしました(ERR=6)";
inline constexpr const char* kWriteProtectedMessage = "ファイル･ディスクが書き込み禁止です(ERR=70)";
inline constexpr const char* kNotReadyMessage = "ディスクが準備されていません(ERR=71)";
inline constexpr const char* kTooManyFilesMessage = "ファイルが多すぎます(ERR=67)";
inline constexpr const char* kAccessRefusedMessage = "パス名が不適切です(ERR=75)";

// The value of "end" in a dump's state.json, or "" when there is none.
std::string dumpEnd(const std::filesystem::path& dumpDir);

}  // namespace testing_support
