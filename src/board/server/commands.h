#pragma once
// The operator commands: migrate, list, hide, unhide, delete, reverify, backup. Each prints
// what it did and returns the exit status (0 done, 1 not possible).
#include "board/server/options.h"

namespace board_server {

int runOperatorCommand(const CommandLine& commandLine);

}  // namespace board_server
