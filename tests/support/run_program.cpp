/*
 * Starts the program as a child process with its three standard streams on pipes, feeds it the
 * input, gathers its output until both pipes close or the deadline passes, and turns its end into
 * an exit status. Scratch directories and the reading and writing of whole files are here as well.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace testing_support {

ScratchDir::ScratchDir() {
    // mkdtemp overwrites the six X's in place, so it needs a writable string, which then holds the
    // real path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "noknok-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

RunResult runProgram(const std::vector<std::string>& args, const std::filesystem::path& dir,
                     const std::string& input, int timeoutSeconds) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The spare copies must go: while the child held in[1] itself, its standard input would
        // never reach its end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        std::string binary = NOKNOK_BINARY;
        argv.push_back(binary.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    // If the parent kept its copies of the write ends, the reads below would never see the end of
    // the output.
    close(out[1]);
    close(err[1]);
    // A child that ends without reading its input would otherwise take the test down with SIGPIPE.
    // The setting lasts for the rest of the process.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty()) {
        ssize_t unused = write(in[1], input.data(), input.size());
        (void)unused;
    }
    close(in[1]);
    RunResult result;
    collectOutput(out[0], err[0], pid,
                  std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds),
                  result.out, result.err);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed at the deadline by SIGKILL (9) gives 137, as a shell reports it.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Returns true when the deadline passed. It closes both descriptors either way and leaves the
// killed child for the caller to reap.
bool collectOutput(int outFd, int errFd, int pid, std::chrono::steady_clock::time_point deadline,
                   std::string& out, std::string& err) {
    bool timedOut = false;
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // A timeout or an interrupted wait goes round again, where the time left is worked out
        // afresh.
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other pipe can still be waited for.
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

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& file) {
    std::string s = readFile(file);
    return {s.begin(), s.end()};
}

void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testing_support
