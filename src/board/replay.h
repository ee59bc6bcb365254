#pragma once
// The board's replay: a run's key script played again by the real program, headless, on a
// player file held in memory, and the games it finished. No number a client sends is taken:
// every number here is the program's own.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/failure.h"

namespace board {

// How far a replay may go. A script that holds more reads than `mostReads` (its keys and
// its {wait N} items together) is refused when it is read. The replay itself stops (verdict
// overBound) once the run has made more reads than that, which a script that passed cannot
// make, or has played longer, at the default pace, than `mostReads` idle reads in a window
// take (kIdleReadSeconds each): a run no player could have made in that time.
struct ReplayBounds {
    std::uint64_t mostReads;  // reads of the keyboard a run may make
};

// An idle read in a window waits for the window's events for about a display frame (16 ms)
// before it reads again: about 60 reads a second, the fastest a run reads while nobody types.
inline constexpr double kIdleReadSeconds = 0.016;
// One count of the game's pause at the default pace: a tick of 300 counts is 60 ms.
inline constexpr double kCountSeconds = 200e-6;

// What a run can make during a challenge's life at the default pace: a prompt's idle reads
// in a window for the whole life.
ReplayBounds boundsForLife(std::chrono::seconds challengeLife);

struct ReplayedGame {
    int place;             // the game's place in the run, 0 for the first results written back
    int level, slot;       // 1..5, 1..9
    std::string nameSjis;  // the record's 20 name bytes as the results wrote them
    std::string
        nameUtf8;  // trailing blanks and NULs trimmed, a byte that is not Shift-JIS as U+FFFD
    long long strikes, hits;  // this game's, as the results screen shows them
    double playSeconds;  // how long the run up to the end of this game takes at the default pace
                         // (200 µs a count)
    bool suspect;        // hits faster than a person reacts (see kFastestMedianReaction)
    // The median time from a mole's appearance to its first hit, at the default pace, over
    // the game's first hits that answer their mole (the mole that stands before the game
    // starts left out, and a hit on a hole that was being struck already); 0 when none.
    double medianReactionSeconds = 0;
    int reactionsMeasured = 0;  // the first hits that median is taken over
};

enum class ReplayVerdict { played, badScript, overBound };

struct ReplayResult {
    ReplayVerdict verdict = ReplayVerdict::played;
    std::string problem;               // for badScript/overBound: one line
    std::optional<std::string> clock;  // the script's {clock} item, "HH:MM:SS.CC"
    std::vector<ReplayedGame> games;   // every game finished, in order (even when the run then
                                       // ended in a failure or a break)
    // How the run ended (for a played script: quit, script, breakKey or failure; overBound
    // ends as a break), and the failure's message in UTF-8.
    machine::EndReason end = machine::EndReason::script;
    std::optional<std::string> failure;
};

// Replays `script` (UTF-8 key script text as --record writes it, starting with its
// {clock HH:MM:SS.CC}) on a player file that starts as `startFile` (empty: no file).
// Safe to call on many threads at once: a replay shares nothing with another.
ReplayResult replayRun(std::string_view script, std::span<const std::uint8_t> startFile,
                       const ReplayBounds& bounds);

// The engine's build: the commit the program was built from (a configure-time value,
// "unknown" outside git), stored with each game.
std::string_view engineBuild();

// The 20 name bytes as the board shows them: trailing blanks and NULs trimmed, a byte that
// is not Shift-JIS as U+FFFD.
std::string nameForBoard(std::string_view nameSjis);

// Whether the board takes a name (UTF-8): refused when it is empty after trimming its
// blanks, holds a control character, or is not well-formed UTF-8.
bool nameAcceptable(const std::string& utf8);
// A character that breaks or steers a line of text: C0 and C1 controls, DEL, and the line and
// paragraph separators.
bool isControl(char32_t c);

// The smallest median reaction, at the default pace, of a game that is not suspect.
// A first hit k ticks after its mole appeared (a tick is 300 counts, 60 ms) comes from a key
// typed within k ticks of the mole being shown: the mole is drawn after the tick's key was
// read, and a key typed meanwhile is read at the next tick. Human simple reaction time is
// about 150-200 ms at best, and striking one of nine holes is a choice, slower still. A
// median below 150 ms (the first hits of half the moles within two ticks, 120 ms) would take
// a player who reacts faster than anyone does, on every other mole; an honest fast player's
// first hits come three or more ticks after the mole, and a player who strikes about at
// random lands at once only now and then, which moves a median little.
inline constexpr double kFastestMedianReaction = 0.150;
// A median over fewer first hits says too little: such a game is never suspect. Only the
// first hits that answer their mole count (a hole struck just before its mole came up is no
// reaction to it: board::ReplayWatch::kCoveringTicks), so a player who keeps striking a few
// holes, and meets the moles there at once, is not measured at all.
inline constexpr int kFewestReactions = 10;

}  // namespace board
