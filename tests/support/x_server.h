#pragma once
// A real X server for the window tests: Xvfb of a chosen size, a window manager where full
// screen needs one, the programs run against it, and screenshots of what it shows.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/xvfb.h"

namespace window_testing {

using testing_support::haveTool;

// A program started in its own process group, its standard output read line by line.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
          const std::filesystem::path& dir);
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of output without its line end; nothing at the end or after the timeout.
    std::optional<std::string> line(std::chrono::milliseconds timeout);
    bool started() const { return pid_ > 0 && out_ >= 0; }
    pid_t pid() const { return pid_; }
    // The exit status once the program ends by itself; nothing when it did not in time or a
    // signal ended it.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    void stop();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

struct Geometry {
    int x = 0;  // on the screen
    int y = 0;
    int width = 0;
    int height = 0;
};

// What the screen shows, 0x00RRGGBB a pixel, row by row.
struct Shot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

class XServer {
public:
    // Starts Xvfb with one screen of that size, and when asked evilwm, which puts a frame of
    // `frame` pixels round each window.
    XServer(int width, int height, bool windowManager, const std::filesystem::path& dir,
            int frame = 0);
    // Empty when the server could not be started; then problem() says why.
    const std::string& display() const { return display_; }
    const std::string& problem() const { return problem_; }
    // Runs an X client of the test against the display; true when it succeeded.
    bool run(const std::string& command) const;
    // The top window named "noknok" of that process, once it shows.
    std::optional<unsigned long> findWindow(pid_t pid) const;
    std::optional<Geometry> geometry(unsigned long window) const;
    Shot grab() const;

private:
    void start(int width, int height, bool windowManager, const std::filesystem::path& dir,
               int frame);

    std::optional<Child> xvfb_;
    std::optional<Child> windowManager_;
    std::string display_;
    std::string problem_;
};

}  // namespace window_testing
