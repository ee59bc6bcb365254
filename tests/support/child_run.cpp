/*
 * Starts child processes for the tests and watches them. startChild prepares streams, environment,
 * limits and identity before the fork, since the child may do very little after it. runChild uses
 * it for a child that runs to its end: it feeds the input, collects both outputs up to a deadline
 * and then reaps the child. RunningChild keeps one going beside the test in a process group of its
 * own, to be read line by line and waited for or stopped. The process checks further down read
 * Linux's /proc.
 */
#include "support/child_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program that uses it.
extern char** environ;

namespace testing_support {

namespace {

// Copies this process's environment and applies the changes in order: "A=1" replaces or adds A, a
// bare "A" removes it. Matching on the name with its "=" keeps a change of A from touching AB.
std::vector<std::string> childEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& change : changes) {
        std::string name = change.substr(0, change.find('='));
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
        if (change.find('=') != std::string::npos) env.push_back(change);
    }
    return env;
}

// The result points into the strings, which must outlive it unchanged. The null at the end is how
// execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Reads a child's standard output and error until both close or the deadline passes, when
// the child is killed; true when it was.
bool collectOutput(int outFd, int errFd, int pid, std::chrono::steady_clock::time_point deadline,
                   std::string& out, std::string& err) {
    bool timedOut = false;
    // Both pipes are watched together: reading one to its end first could leave the child stuck on
    // the other once that is full.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        // Worked out anew on each round, so that output arriving in small pieces cannot push the
        // deadline back.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            // Only kills; runChild reaps the child afterwards. What was read so far stays in out
            // and err.
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe reports POLLHUP, perhaps with bytes still in it, so it is read until
            // read itself gives 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished pipe can keep its place in the
                // array.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    return timedOut;
}

// The program as exec runs it: a name without a slash is looked up on the PATH, as a shell
// does; one not found stays as it is, so the exec fails with 127.
std::string programPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    // Going on while from equals the size visits an empty last folder: in "/bin:" the colon is at
    // 4, from becomes 5, the size, and the empty name found there means the current folder.
    for (std::size_t from = 0; from <= folders.size();) {
        std::size_t to = folders.find(':', from);
        if (to == std::string::npos) to = folders.size();
        std::string folder = folders.substr(from, to - from);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        from = to + 1;
    }
    return program;
}

// A started child's ends of its pipes; text is where its input text goes (-1 for none).
struct Started {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    // The caller must close this end, or a child that reads to the end of its input never gets
    // there.
    int text = -1;
};

// Starts the child. Beside the test (ownGroup), it gets a process group of its own and its
// standard error goes to /dev/null.
Started startChild(const ChildSpec& childSpec, bool ownGroup) {
    std::vector<std::string> argv = {programPath(childSpec.program)};
    argv.insert(argv.end(), childSpec.args.begin(), childSpec.args.end());
    std::vector<std::string> env = childEnvironment(childSpec.environment);
    std::vector<char*> argvp = pointers(argv);
    std::vector<char*> envp = pointers(env);
    std::string dir = childSpec.dir.string();
    struct rlimit limit {};
    // Soft and hard limit are the same, so an unprivileged child cannot raise its own again.
    if (childSpec.fileSizeLimit) limit.rlim_cur = limit.rlim_max = *childSpec.fileSizeLimit;
    std::vector<std::pair<int, struct rlimit>> limits;
    for (const auto& [resource, value] : childSpec.limits) {
        struct rlimit l {};
        l.rlim_cur = l.rlim_max = value;
        limits.emplace_back(resource, l);
    }

    int out[2], err[2] = {-1, -1};
    // Close-on-exec on every descriptor leaves the program only the copies made by dup2. A pipe
    // end that leaked into another child would keep the reader waiting after this one had ended.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (!ownGroup && pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int input = -1;
    if (childSpec.input) {
        // O_NONBLOCK is for the open alone: on a FIFO without a writer it would otherwise wait,
        // here in the test.
        input = open(childSpec.input->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (input < 0) throw std::runtime_error("cannot open " + childSpec.input->string());
        // the child reads as from any file: blocking
        fcntl(input, F_SETFL, fcntl(input, F_GETFL) & ~O_NONBLOCK);
    }
    int text[2] = {-1, -1};
    // The text is used only for a child the test runs to its end, and an input file goes before
    // it.
    if (!ownGroup && !childSpec.input && childSpec.inputText) {
        if (pipe2(text, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // a child that stops reading early is not written the rest, and the test goes on
        signal(SIGPIPE, SIG_IGN);
    }
    int closedErr[2] = {-1, -1};
    if (childSpec.closedStandardError) {
        if (pipe2(closedErr, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // With the reading end closed, whatever the child writes to its standard error fails with
        // EPIPE or raises SIGPIPE.
        close(closedErr[0]);
    }
    // A closed standard error goes before the choice between /dev/null and the pipe.
    const int errorTo = childSpec.closedStandardError ? closedErr[1] : ownGroup ? devNull : err[1];
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // only async-signal-safe calls from here on: the parent may have other threads
        if (ownGroup) setpgid(0, 0);
        // Input file, text or /dev/null, in this order. The copies dup2 makes do not have
        // close-on-exec, so they survive the execve.
        dup2(input >= 0 ? input : text[0] >= 0 ? text[0] : devNull, 0);
        dup2(out[1], 1);
        dup2(errorTo, 2);
        // Blocked and ignored signals pass through execve. Without this reset the child would
        // inherit the SIGPIPE ignored above and whatever mask the calling thread has.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) signal(s, SIG_DFL);
        // The exit status tells which step failed: 126 for the folder, 125 for limits or identity,
        // 127 for the program itself.
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        if (childSpec.fileSizeLimit && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        for (const auto& [resource, l] : limits)
            if (setrlimit(resource, &l) != 0) _exit(125);
        // The groups come before the user: after setuid to an ordinary user the process may no
        // longer change them. setgroups with 0 also drops the extra groups it inherited.
        if (childSpec.group && (setgroups(0, nullptr) != 0 || setgid(*childSpec.group) != 0))
            _exit(125);
        if (childSpec.user && setuid(*childSpec.user) != 0) _exit(125);
        execve(argvp[0], argvp.data(), envp.data());
        _exit(127);
    }
    // both sides set the group, so that it exists before either goes on
    if (ownGroup) setpgid(pid, pid);
    // The parent must let go of its copies of the child's ends. While it held the writing ends,
    // reading the output would never come to an end.
    close(out[1]);
    if (err[1] >= 0) close(err[1]);
    close(devNull);
    if (input >= 0) close(input);
    if (closedErr[1] >= 0) close(closedErr[1]);
    if (text[0] >= 0) close(text[0]);
    return {pid, out[0], err[0], text[1]};
}

}  // namespace

ChildResult runChild(const ChildSpec& childSpec) {
    const Started child = startChild(childSpec, false);
    const pid_t pid = child.pid;
    if (child.text >= 0) {
        const std::string& bytes = *childSpec.inputText;
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = write(child.text, bytes.data() + at, bytes.size() - at);
            // A child that no longer reads gives EPIPE here, as SIGPIPE is ignored; the rest of
            // its input is then left out.
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        close(child.text);
    }

    std::thread watcher;
    // The thread borrows childSpec, which is sound because it is joined before this function
    // returns.
    if (childSpec.watcher) watcher = std::thread([&childSpec, pid] { childSpec.watcher(pid); });

    ChildResult result;
    result.timedOut =
        collectOutput(child.out, child.err, pid,
                      std::chrono::steady_clock::now() + childSpec.timeout, result.out, result.err);
    // the pipes can close before the exit (a child that closes its output); the watcher
    // then sees the child still running, so it must end on its own
    if (watcher.joinable()) watcher.join();
    int status = 0;
    // Reaped only after the watcher has finished. Until then the pid stays the child's, even if
    // that has exited, so a signal sent by the watcher cannot reach some other process.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

RunResult runProgram(const std::vector<std::string>& args, const std::filesystem::path& dir,
                     const std::string& input, int timeoutSeconds) {
    ChildSpec run;
    run.args = args;
    run.dir = dir;
    run.inputText = input;
    run.timeout = std::chrono::seconds(timeoutSeconds);
    const ChildResult ended = runChild(run);
    // One number for both ways of ending, as shells have it: a child killed by SIGKILL, also at
    // the timeout, gives 128 + 9 = 137.
    return {ended.signal != 0 ? 128 + ended.signal : ended.exitStatus, ended.out, ended.err};
}

RunningChild::RunningChild(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment,
                           const std::filesystem::path& dir) {
    ChildSpec childSpec;
    // at throws when argv is empty, before anything is started.
    childSpec.program = argv.at(0);
    childSpec.args.assign(argv.begin() + 1, argv.end());
    childSpec.environment = environment;
    childSpec.dir = dir;
    // In this mode there is no pipe for errors or input, so the pid and the output are all there
    // is to keep.
    const Started child = startChild(childSpec, true);
    pid_ = child.pid;
    out_ = child.out;
}

// Gives the next line without its newline, from the buffer if one is there already. After "a\nb"
// has arrived, the first call gives "a" and "b" stays until its newline comes. Nothing is returned
// both when time runs out and when the output has closed, and an unfinished last line is never
// given.
std::optional<std::string> RunningChild::line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string text = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return text;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0) return std::nullopt;
        pollfd fd{out_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            // Marks the output as closed and goes round again; the next pass finds no whole line
            // and returns nothing.
            close(out_);
            out_ = -1;
        } else {
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
}

// The status of a child that exited by itself. Nothing is returned for a timeout, a death by
// signal or a child already reaped; running tells the first from the others.
std::optional<int> RunningChild::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    for (auto deadline = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < deadline;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the pid may be given to another process, so it must not be waited for
            // or signalled again.
            pid_ = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Asking has a side effect: a child found to have ended is reaped here and its exit status is
// lost, so a later wait returns nothing.
bool RunningChild::running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

// Asks the whole group to end, which the negative pid addresses, so processes started by the child
// are reached too. Later calls do nothing, as pid_ is then -1.
void RunningChild::stop() {
    if (out_ >= 0) close(out_);
    out_ = -1;
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    // At most 100 rounds of 20 ms, about two seconds, and less if the child ends sooner. The
    // SIGKILL after it also goes to members of the group that outlived the child.
    for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, WNOHANG);
    pid_ = -1;
}

void RunningChild::kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    // Can wait without a limit, because SIGKILL can be neither caught nor ignored.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Gives a change in the form childEnvironment takes. With "a=1" set already and "b=2" added it is
// "ASAN_OPTIONS=a=1:b=2"; an unset or empty variable leaves no colon in front.
std::string asanOptions(const std::string& added) {
    const char* given = std::getenv("ASAN_OPTIONS");
    return "ASAN_OPTIONS=" + (given && *given ? std::string(given) + ":" : std::string()) + added;
}

bool childRunning(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // the state follows the command name in parentheses, which may itself hold ") "
    std::size_t close = stat.rfind(") ");
    // For "42 (a) b) S 1" the last ") " is the one before S, so the letter two further on is the
    // state. A zombie (Z) has ended and only waits to be reaped, so it does not count as running,
    // nor does an empty text.
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

bool childHasOpen(pid_t pid, const std::string& fileName) {
    std::error_code ec;
    std::filesystem::path fdDir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fdDir, ec)) {
        // Each entry is a link to what the descriptor has open. One closed between listing and
        // reading sets ec and is passed over. Only the last part of the path is compared, so the
        // folder does not matter.
        std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target.filename() == fileName) return true;
    }
    return false;
}

bool waitUntilBlockedIn(pid_t pid, long number, std::chrono::milliseconds timeout) {
    // The kernel's syscall file starts with the number of the call a process is blocked in. The
    // space after it keeps 7 from matching 73.
    const std::string prefix = std::to_string(number) + " ";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Also ends when the child does, so a test need not sit out the timeout for a process that can
    // no longer block.
    while (childRunning(pid) && std::chrono::steady_clock::now() < deadline) {
        if (readFile("/proc/" + std::to_string(pid) + "/syscall").rfind(prefix, 0) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void forEachInParallel(int count, const std::function<void(int)>& body) {
    // hardware_concurrency may return 0 when it does not know; the clamp makes that two threads.
    unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            // The atomic counter hands each index from 0 to count - 1 to one thread, in no fixed
            // order, so body must bear being called from several threads at once. An exception
            // leaving it would end the program.
            for (int i = next++; i < count; i = next++) body(i);
        });
    for (auto& t : pool) t.join();
}

const std::vector<std::string>& programMessages() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid; C++ makes this initialization safe between threads.
    static const std::vector<std::string> messages = {
        kOverflowMessage,     kIoErrorMessage,
        kDiskFullMessage,     "レコード番号が不適切です(ERR=63)",
        kTooManyFilesMessage, kWriteProtectedMessage,
        kNotReadyMessage,     kAccessRefusedMessage,
    };
    return messages;
}

// Finds the value by plain text search, so the file must have exactly one space after the colon.
// From "end": "quit" it takes what lies before the next quote, quit; without the key it returns an
// empty string.
std::string dumpEnd(const std::filesystem::path& dumpDir) {
    std::string state = readFile(dumpDir / "state.json");
    const std::string key = "\"end\": \"";
    std::size_t at = state.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return state.substr(at, state.find('"', at) - at);
}

}  // namespace testing_support
