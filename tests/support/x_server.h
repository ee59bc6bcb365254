#pragma once
// A real X server of the test's own for runs in a window: Xvfb of a chosen size, a window
// manager where full screen needs one, the programs run against it, and screenshots of what
// it shows.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/child_run.h"

namespace testing_support {

// True when the program is on the PATH.
bool haveTool(const std::string& name);

// The top window named "noknok" of that process on the display, once it shows (within 30 s);
// nothing when the process ends first.
std::optional<unsigned long> findWindow(const std::string& display, pid_t pid);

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
    // `frame` pixels round each window; stopped with their process groups.
    explicit XServer(int width = 1280, int height = 1024, bool windowManager = false,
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
    // Kills the server at once, as a crash of it would end it.
    void kill();

private:
    void start(int width, int height, bool windowManager, int frame);

    std::optional<RunningChild> xvfb_;
    std::optional<RunningChild> windowManager_;
    std::string display_;
    std::string problem_;
};

}  // namespace testing_support
