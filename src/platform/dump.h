#pragma once
#include <optional>
#include <string>

#include "failure.h"

namespace platform {

class Machine;

// Writes screen.png, page0.bin, page1.bin, text.bin and state.json into dir (created when
// missing). Gives an error text when it could not.
std::optional<std::string> writeDump(const std::string& dir, const Machine& machine, EndReason end,
                                     const std::optional<std::string>& messageUtf8, int exitStatus);

}  // namespace platform
