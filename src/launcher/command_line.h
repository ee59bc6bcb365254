#pragma once
#include <optional>
#include <string>
#include <vector>

#include "launcher/options.h"

namespace launcher {

// A parsed command line: options, or a request for help or the version, or an error.
struct CommandLine {
    Options options;
    bool help = false;
    bool version = false;
    std::optional<std::string> error;  // names the bad option or value
};

CommandLine parseCommandLine(const std::vector<std::string>& args);
std::string usageText();

}  // namespace launcher
