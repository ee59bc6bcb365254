#pragma once
#include <optional>
#include <string>

namespace launcher {

// The command line of shared settings: display, pace and automation (no rule of the game).
struct Options {
    int scale = 0;  // 0: the picture fills the window
    bool fullscreen = false;
    bool aspect = false;
    std::optional<double> countUs;
    bool mute = false;
    bool headless = false;
    std::optional<std::string> scriptFile;  // "-" for standard input
    std::optional<std::string> keys;
    std::optional<std::string> recordFile;
    std::optional<std::string> clock;
    std::optional<std::string> dumpDir;
    std::optional<std::string> boardUrl;  // http:// or https://, checked
};

}  // namespace launcher
