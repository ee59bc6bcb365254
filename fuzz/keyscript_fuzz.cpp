// Key scripts: any bytes either parse or are refused with a ScriptError, and what parses
// survives being recorded and read back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.h"
#include "machine/key_script.h"

namespace {

using machine::ScriptItem;

// Waits are replayed one empty read at a time, so long ones are cut down to keep a run fast.
constexpr std::int64_t kMostWaitsPerItem = 4096;

// The recorder writes the control keys that have no name (0x00, Escape, up, down) as
// {ctrl-A}: the screens and the line editor treat them all alike.
std::string asRecorded(const std::string& key) {
    if (key.size() == 1) {
        const auto b = static_cast<unsigned char>(key[0]);
        if (b == 0x00 || b == 0x1B || b == 0x1E || b == 0x1F) return "\x01";
    }
    return key;
}

// Items as a recording reads back: neighbouring waits run together.
void append(std::vector<ScriptItem>& items, const ScriptItem& item) {
    if (item.isWait() && !items.empty() && items.back().isWait()) {
        items.back() = ScriptItem{"", items.back().waits() + item.waits()};
    } else {
        items.push_back(item);
    }
}

bool sameItems(const std::vector<ScriptItem>& a, const std::vector<ScriptItem>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].key() != b[i].key() || a[i].waits() != b[i].waits()) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    machine::KeyScript script;
    try {
        script = machine::parseKeyScript(text);
    } catch (const machine::ScriptError& e) {
        fuzz::check(e.position >= 1 && e.position <= size, "error position outside the script");
        return 0;
    }

    const std::string clock = script.clock.value_or("12:34:56.78");
    if (script.clock) fuzz::check(machine::parseClock(*script.clock).has_value(), "bad clock kept");
    machine::KeyRecorder recorder(clock);
    std::vector<ScriptItem> expected;
    for (const ScriptItem& item : script.items) {
        if (item.isWait()) {
            fuzz::check(item.waits() > 0, "a wait of no reads");
            const std::int64_t waits = std::min(item.waits(), kMostWaitsPerItem);
            for (std::int64_t i = 0; i < waits; ++i) recorder.emptyRead();
            append(expected, ScriptItem{"", waits});
        } else {
            recorder.key(item.key());
            append(expected, ScriptItem{asRecorded(item.key()), 0});
        }
    }

    const std::string recorded = recorder.text();
    machine::KeyScript replay;
    try {
        replay = machine::parseKeyScript(recorded);
    } catch (const machine::ScriptError& e) {
        std::fprintf(stderr, "recording:\n%s\n%s\n", recorded.c_str(), e.what());
        fuzz::fail("a recording that does not parse");
    }
    if (!replay.clock || *replay.clock != clock) fuzz::fail("the recording lost its clock");
    if (!sameItems(replay.items, expected)) {
        std::fprintf(stderr, "recording:\n%s\n", recorded.c_str());
        fuzz::fail("the recording replays other items");
    }
    return 0;
}
