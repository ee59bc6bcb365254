#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/options.h"

namespace platform {

class Machine;

// A parsed command line: options, or a request for help or the version, or an error.
struct CommandLine {
    Options options;
    bool help = false;
    bool version = false;
    std::optional<std::string> error;  // names the bad option or value
};

CommandLine parseCommandLine(const std::vector<std::string>& args);
std::string usageText();

// Runs `program` on a machine set up from the command line, however it ends: keys from the
// keyboard or a script, the recording, the dump, the failure message. Gives the exit status.
int launch(int argc, char** argv, const std::function<void(Machine&)>& program);

}  // namespace platform
