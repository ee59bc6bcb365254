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
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/run_program.h"

extern char** environ;

namespace testing_support {

namespace {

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

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

ChildResult runChild(const ChildSpec& childSpec) {
    std::vector<std::string> argv = {childSpec.program};
    argv.insert(argv.end(), childSpec.args.begin(), childSpec.args.end());
    std::vector<std::string> env = childEnvironment(childSpec.environment);
    std::vector<char*> argvp = pointers(argv);
    std::vector<char*> envp = pointers(env);
    std::string dir = childSpec.dir.string();
    struct rlimit limit {};
    if (childSpec.fileSizeLimit) limit.rlim_cur = limit.rlim_max = *childSpec.fileSizeLimit;
    std::vector<std::pair<int, struct rlimit>> limits;
    for (const auto& [resource, value] : childSpec.limits) {
        struct rlimit l {};
        l.rlim_cur = l.rlim_max = value;
        limits.emplace_back(resource, l);
    }

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int input = -1;
    if (childSpec.input) {
        input = open(childSpec.input->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (input < 0) throw std::runtime_error("cannot open " + childSpec.input->string());
        // the child reads as from any file: blocking
        fcntl(input, F_SETFL, fcntl(input, F_GETFL) & ~O_NONBLOCK);
    }
    int text[2] = {-1, -1};
    if (!childSpec.input && childSpec.inputText) {
        if (pipe2(text, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // a child that stops reading early is not written the rest, and the test goes on
        signal(SIGPIPE, SIG_IGN);
    }
    int closedErr[2] = {-1, -1};
    if (childSpec.closedStandardError) {
        if (pipe2(closedErr, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        close(closedErr[0]);
    }
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // only async-signal-safe calls from here on: the parent may have other threads
        dup2(input >= 0 ? input : text[0] >= 0 ? text[0] : devNull, 0);
        dup2(out[1], 1);
        dup2(childSpec.closedStandardError ? closedErr[1] : err[1], 2);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) signal(s, SIG_DFL);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        if (childSpec.fileSizeLimit && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        for (const auto& [resource, l] : limits)
            if (setrlimit(resource, &l) != 0) _exit(125);
        if (childSpec.group && (setgroups(0, nullptr) != 0 || setgid(*childSpec.group) != 0))
            _exit(125);
        if (childSpec.user && setuid(*childSpec.user) != 0) _exit(125);
        execve(argvp[0], argvp.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    close(devNull);
    if (input >= 0) close(input);
    if (closedErr[1] >= 0) close(closedErr[1]);
    if (text[1] >= 0) {
        close(text[0]);
        const std::string& bytes = *childSpec.inputText;
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = write(text[1], bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        close(text[1]);
    }

    std::thread watcher;
    if (childSpec.watcher) watcher = std::thread([&childSpec, pid] { childSpec.watcher(pid); });

    ChildResult result;
    result.timedOut =
        collectOutput(out[0], err[0], pid, std::chrono::steady_clock::now() + childSpec.timeout,
                      result.out, result.err);
    // the pipes can close before the exit (a child that closes its output); the watcher
    // then sees the child still running, so it must end on its own
    if (watcher.joinable()) watcher.join();
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

bool childRunning(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // the state follows the command name in parentheses, which may itself hold ") "
    std::size_t close = stat.rfind(") ");
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

bool childHasOpen(pid_t pid, const std::string& fileName) {
    std::error_code ec;
    std::filesystem::path fdDir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fdDir, ec)) {
        std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target.filename() == fileName) return true;
    }
    return false;
}

bool waitUntilBlockedIn(pid_t pid, long number, std::chrono::milliseconds timeout) {
    const std::string prefix = std::to_string(number) + " ";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (childRunning(pid) && std::chrono::steady_clock::now() < deadline) {
        if (readFile("/proc/" + std::to_string(pid) + "/syscall").rfind(prefix, 0) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void forEachInParallel(int count, const std::function<void(int)>& body) {
    unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            for (int i = next++; i < count; i = next++) body(i);
        });
    for (auto& t : pool) t.join();
}

const std::vector<std::string>& programMessages() {
    static const std::vector<std::string> messages = {
        kOverflowMessage,     kIoErrorMessage,
        kDiskFullMessage,     "レコード番号が不適切です(ERR=63)",
        kTooManyFilesMessage, kWriteProtectedMessage,
        kNotReadyMessage,     kAccessRefusedMessage,
    };
    return messages;
}

std::string dumpEnd(const std::filesystem::path& dumpDir) {
    std::string state = readFile(dumpDir / "state.json");
    const std::string key = "\"end\": \"";
    std::size_t at = state.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return state.substr(at, state.find('"', at) - at);
}

}  // namespace testing_support
