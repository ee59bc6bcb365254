#include "board/server/log.h"

#include <cstdio>
#include <mutex>

#include "board/replay.h"
#include "machine/utf8.h"

namespace board_server {

void logLine(const std::string& line) {
    static std::mutex mutex;
    std::string text = "noknok-board: ";
    // a line from the network stays one line of printable UTF-8: a control character (the
    // names' own rule), or a byte that is no part of a well-formed sequence, is a '?'
    for (std::size_t i = 0; i < line.size();) {
        const machine::Utf8Char c = machine::decodeUtf8(line, i);
        if (c.length == 0 || board::isControl(c.codePoint)) {
            text += '?';
            ++i;
        } else {
            text.append(line, i, c.length);
            i += c.length;
        }
    }
    text += '\n';
    std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace board_server
