#pragma once
// The board's log: one line a event on standard error, whole even from many threads.
#include <string>

namespace board_server {

void logLine(const std::string& line);

}  // namespace board_server
