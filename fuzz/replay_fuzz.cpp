// The board's replay: any script and any starting file give a verdict, and a played run's
// games are games the program can finish, the same each time the run is replayed.
// Input: one byte, the starting file's records (0-49; 50 and up: no file), those records'
// bytes, then the key script (a {clock} item put before it when it has none).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "board/replay.h"
#include "fuzz_checks.h"

namespace {

constexpr std::size_t kRecordBytes = 128;
constexpr std::size_t kMostRecords = 49;

// Ten minutes of a challenge's life: enough for a few games, and a bound on each input's
// reads and play.
const board::ReplayBounds kBounds = board::boundsForLife(std::chrono::seconds(600));

void checkGames(const board::ReplayResult& r) {
    double played = 0;
    for (std::size_t i = 0; i < r.games.size(); ++i) {
        const board::ReplayedGame& g = r.games[i];
        fuzz::check(g.place == static_cast<int>(i), "games out of their places");
        fuzz::check(g.level >= 1 && g.level <= 5, "a game at no level");
        fuzz::check(g.slot >= 1 && g.slot <= 9, "a game in no slot");
        fuzz::check(g.hits >= 0 && g.hits <= g.strikes, "more hits than strikes");
        fuzz::check(g.nameSjis.size() == 20, "a name that is not 20 bytes");
        fuzz::check(g.nameUtf8 == board::nameForBoard(g.nameSjis), "a name shown otherwise");
        fuzz::check(g.playSeconds >= played, "a game that ends before the one before it");
        played = g.playSeconds;
        fuzz::check(g.reactionsMeasured >= 0 && g.reactionsMeasured <= g.hits,
                    "more first hits than hits");
        fuzz::check(!g.suspect || g.reactionsMeasured >= board::kFewestReactions,
                    "a suspect game judged over too few hits");
    }
}

bool sameGames(const board::ReplayResult& a, const board::ReplayResult& b) {
    if (a.verdict != b.verdict || a.end != b.end || a.failure != b.failure ||
        a.games.size() != b.games.size())
        return false;
    for (std::size_t i = 0; i < a.games.size(); ++i) {
        const board::ReplayedGame& x = a.games[i];
        const board::ReplayedGame& y = b.games[i];
        if (x.level != y.level || x.slot != y.slot || x.nameSjis != y.nameSjis ||
            x.strikes != y.strikes || x.hits != y.hits || x.playSeconds != y.playSeconds ||
            x.suspect != y.suspect)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t records = data[0] <= kMostRecords ? data[0] : 0;
    const bool hasFile = data[0] <= kMostRecords;
    const std::size_t fileBytes = std::min(records * kRecordBytes, size - 1);
    const std::span<const std::uint8_t> file(data + 1, fileBytes);
    std::string script(reinterpret_cast<const char*>(data + 1 + fileBytes), size - 1 - fileBytes);
    if (script.rfind("{clock ", 0) != 0) script = "{clock 12:00:00.50}" + script;

    // an empty file given is no file, as the board is handed one
    const std::span<const std::uint8_t> start = hasFile ? file : std::span<const std::uint8_t>();
    const board::ReplayResult r = board::replayRun(script, start, kBounds);
    if (r.verdict == board::ReplayVerdict::badScript) {
        fuzz::check(r.games.empty(), "games from a script refused when read");
        fuzz::check(!r.problem.empty() && r.problem.find('\n') == std::string::npos,
                    "a refusal without its one line");
        return 0;
    }
    fuzz::check(r.clock.has_value(), "a played run without its clock");
    checkGames(r);
    fuzz::check(sameGames(r, board::replayRun(script, start, kBounds)),
                "a replay that plays otherwise the second time");
    return 0;
}
