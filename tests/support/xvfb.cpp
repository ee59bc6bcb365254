#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace testing_support {

using namespace std::chrono_literals;

bool haveTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// By its process too: the window of the run before may not be gone from the server yet.
// xdotool gives up with BadWindow when a window vanishes while it walks the tree (SDL makes
// and drops one at start-up), so the search is tried again until its time is up.
std::optional<unsigned long> findWindow(const std::string& display, pid_t pid) {
    const std::string command = "DISPLAY=" + display +
                                " timeout 5 xdotool search --sync --all --pid " +
                                std::to_string(pid) + " --name '^noknok$' 2>/dev/null";
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline;) {
        FILE* search = popen(command.c_str(), "r");
        if (!search) return std::nullopt;
        char id[64] = {};
        bool found = std::fgets(id, sizeof id, search) != nullptr;
        pclose(search);
        if (found) return std::strtoul(id, nullptr, 10);
        if (::kill(pid, 0) != 0) return std::nullopt;  // the program is gone
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

Xvfb::Xvfb() {
    int out[2];
    if (pipe(out) != 0) return;
    int devNull = open("/dev/null", O_RDWR);
    const char* argv[] = {"Xvfb",         "-displayfd", "1",   "-screen", "0",
                          "1280x1024x24", "-nolisten",  "tcp", nullptr};
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        dup2(out[1], 1);
        dup2(devNull, 0);
        dup2(devNull, 2);
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    close(out[1]);
    close(devNull);
    if (pid_ > 0) setpgid(pid_, pid_);
    // it writes the display's number once it accepts clients
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{out[0], POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        char c[64];
        ssize_t n = read(out[0], c, sizeof c);
        if (n <= 0) break;
        number.append(c, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (!number.empty() && number.back() == '\n')
        display_ = ":" + number.substr(0, number.size() - 1);
}

Xvfb::~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(20ms);
    ::kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

void Xvfb::kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace testing_support
