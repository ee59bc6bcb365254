#include "board/server/log.h"

#include <cstdio>
#include <mutex>

namespace board_server {

void logLine(const std::string& line) {
    static std::mutex mutex;
    std::string text = "noknok-board: ";
    // a line from the network stays one line of printable text
    for (char c : line) text += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    text += '\n';
    std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace board_server
