#pragma once
// An X server of the test's own for runs of the game in a window.
#include <sys/types.h>

#include <optional>
#include <string>

namespace testing_support {

// True when the program is on the PATH.
bool haveTool(const std::string& name);

// The top window named "noknok" of that process on the display, once it shows (within 30 s);
// nothing when the process ends first.
std::optional<unsigned long> findWindow(const std::string& display, pid_t pid);

// Xvfb on a display of its own choosing, stopped with its process group.
class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Empty when the server could not be started.
    const std::string& display() const { return display_; }
    // Kills the server at once, as a crash of it would end it.
    void kill();

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace testing_support
