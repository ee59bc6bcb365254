#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "launcher/options.h"
#include "machine/failure.h"
#include "machine/key_script.h"

namespace machine {
class Host;
class Machine;
class RecordStore;
}  // namespace machine

namespace launcher {

// The most a key script may hold; a longer one is refused before anything runs.
inline constexpr std::size_t kScriptSizeLimit = std::size_t{16} << 20;

// A key script's text, or why there is none.
struct ScriptText {
    std::optional<std::string> text;
    std::string problem;  // "No such file or directory", "larger than 16 MiB", ...
};

// A run played for a board (--board): asked at the start for the time of day that seeds it,
// told of each game the results write back, and told when the run is over. What it sends
// and how is its own; the run never waits on it but at the start and at the end.
class RankedRun {
public:
    virtual ~RankedRun() = default;
    // The seed's time of day, "HH:MM:SS.CC", as the board gives it; nothing when it gives
    // none in good time, and the run is then unranked on the local clock.
    virtual std::optional<std::string> seedClock() = 0;
    // A game's results were written back: `startFile` is the player file as the run first
    // read it (empty: there was none), `recording` what --record would write at this moment.
    // Returns at once.
    virtual void gameWrittenBack(std::span<const std::uint8_t> startFile,
                                 std::string recording) = 0;
    // The run is over, however it ended; returns when what it has in hand is dealt with.
    virtual void runEnded() = 0;
};

// What a run needs from outside the machine, handed in by the host's main: the host, the
// player file's store, the files of the command line, the signals and the wall clock.
struct Services {
    // Makes the host the options ask for; throws machine::Failure when it cannot start.
    std::function<std::unique_ptr<machine::Host>(const Options&)> makeHost;
    std::function<std::unique_ptr<machine::RecordStore>()> makeRecordStore;
    // The text of a key script file ("-" for standard input) of at most `limit` bytes, or
    // why there is none.
    std::function<ScriptText(const std::string& name, std::size_t limit)> readScript;
    // Why the recording or the dump may not go where the command line names (a directory
    // for the recording, the player file, ...), asked before the run; nothing when it may.
    // Either may be left empty: nothing is then refused before the run.
    std::function<std::optional<std::string>(const std::string& name)> checkRecordTarget;
    std::function<std::optional<std::string>(const std::string& dir)> checkDumpTarget;
    // Writes a recording whole; gives the reason when it could not.
    std::function<std::optional<std::string>(const std::string& name, const std::string& text)>
        writeRecording;
    // Writes the dump, its state last, saying `exitStatus`; gives the reason when the dump
    // is not whole.
    std::function<std::optional<std::string>(
        const std::string& dir, const machine::Machine& machine, machine::EndReason end,
        const std::optional<std::string>& messageUtf8, int exitStatus)>
        writeDump;
    // Called first of all, before the command line is read.
    std::function<void()> installSignalHandlers;
    // The time of day for the seed when neither the command line nor the script gives one.
    std::function<float()> clockSeconds;
    // The board at `url` for this run (--board); `ranked` is false when the command line or
    // the script gives the clock. May be left empty: --board then plays an unranked run.
    std::function<std::unique_ptr<RankedRun>(const std::string& url, bool ranked)> rankedRun;
};

// The whole program, run on a machine with its player file's store.
using Program = std::function<void(machine::Machine&, machine::RecordStore&)>;

// Runs `program` on a machine set up from the command line, however it ends: keys from the
// keyboard or a script, the recording, the dump, the failure message. Gives the exit status.
// Memory that runs out anywhere ends it with the out-of-memory message and status 1.
int launch(int argc, char** argv, const Services& services, const Program& program);

// How a run ended: the reason, the failure's message (UTF-8) and the exit status the
// program would end with.
struct RunOutcome {
    machine::EndReason end = machine::EndReason::quit;
    std::optional<std::string> message;
    int exitStatus = 0;
};

// What a run starts from once its command line is read: the time of day for the seed and
// the key script, if any, in place of the keyboard.
struct RunStart {
    float clockSeconds = 0;
    std::optional<machine::KeyScript> script;
};

// One run of `program`, as launch runs it after reading the command line: the host the
// services make for `options`, the recording and the dump when `options` name them, the
// messages on `errors`. It keeps nothing outside itself (no signal handlers, no memory
// reserve, no current run for endRunAtOnce), so runs may go on at once on many threads,
// each with its own services' host and store.
RunOutcome runOnce(const Services& services, const Options& options, RunStart start,
                   machine::RecordStore& store, const Program& program, std::ostream& errors);

// For a host that loses its device inside a library's callback, where no exception may
// pass: ends the run that is going on as a failure with `messageUtf8` (the message, the
// recording and the dump; nothing more is shown) and gives the exit status, which the
// caller exits with at once.
int endRunAtOnce(const std::string& messageUtf8);

}  // namespace launcher
