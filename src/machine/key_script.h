#pragma once
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

// One result of a key read: a key (its Shift-JIS text) or a run of empty reads.
struct ScriptItem {
    std::string key;  // empty for a wait
    long waits = 0;   // reads that find no key, when key is empty
};

struct KeyScript {
    std::optional<std::string> clock;  // "HH:MM:SS.CC" from a leading {clock ...}
    std::vector<ScriptItem> items;
};

// A script that breaks the rules; position counts characters from 1.
class ScriptError : public std::runtime_error {
public:
    ScriptError(std::size_t position, const std::string& what);
    std::size_t position;
};

// Reads a key script (UTF-8 text).
KeyScript parseKeyScript(std::string_view utf8);

// Checks "HH:MM:SS.CC" and gives its seconds since midnight as the clock would, or nothing.
std::optional<float> parseClock(std::string_view text);

// Writes the keys read in a run as a key script that replays it.
class KeyRecorder {
public:
    explicit KeyRecorder(std::string clock);
    void key(std::string_view sjis);  // one key read
    void emptyRead();                 // one read that found nothing
    std::string text() const;         // the whole script so far
private:
    static constexpr int kItemsPerLine = 20;
    static constexpr long kLongWait = 100;

    std::string out_;
    long pendingWaits_ = 0;
    int itemsOnLine_ = 0;
};

}  // namespace machine
