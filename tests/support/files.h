#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// The result of one run of the game binary.
struct RunResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// A fresh scratch directory, removed when the value goes away.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Reads a child's standard output and error until both close or the deadline passes, when
// the child is killed; true when it was.
bool collectOutput(int outFd, int errFd, int pid, std::chrono::steady_clock::time_point deadline,
                   std::string& out, std::string& err);

// A scratch directory that is the current directory until the value goes away.
class InScratchDir {
public:
    InScratchDir() : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir_.path());
    }
    ~InScratchDir() { std::filesystem::current_path(old_); }
    InScratchDir(const InScratchDir&) = delete;
    InScratchDir& operator=(const InScratchDir&) = delete;
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    ScratchDir dir_;
    std::filesystem::path old_;
};

// Runs the noknok binary with args in dir, standard input from `input`.
RunResult runProgram(const std::vector<std::string>& args, const std::filesystem::path& dir,
                     const std::string& input = "", int timeoutSeconds = 120);

std::string readFile(const std::filesystem::path& file);
std::vector<std::uint8_t> readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

}  // namespace testing_support
