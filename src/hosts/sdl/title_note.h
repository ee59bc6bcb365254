#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace hosts {

// A line that another thread has for the player, which the window shows for a few seconds in
// its title after the program's name. The window takes it on its own thread, the one that
// may change its title.
class TitleNote {
public:
    // From any thread: the line replaces one not yet taken.
    void post(std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        line_ = std::move(line);
        pending_ = true;
    }
    // The line posted since the last take, if any; cheap when there is none.
    std::optional<std::string> take() {
        if (!pending_.load(std::memory_order_acquire)) return std::nullopt;
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = false;
        return std::move(line_);
    }

private:
    std::mutex mutex_;
    std::string line_;
    std::atomic<bool> pending_{false};
};

}  // namespace hosts
