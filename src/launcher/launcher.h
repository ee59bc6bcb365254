#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "launcher/options.h"
#include "machine/failure.h"

namespace machine {
class Host;
class Machine;
class RecordStore;
}  // namespace machine

namespace launcher {

// What a run needs from outside the machine, handed in by the host's main: the host, the
// player file's store, the files of the command line, the signals and the wall clock.
struct Services {
    // Makes the host the options ask for; throws machine::Failure when it cannot start.
    std::function<std::unique_ptr<machine::Host>(const Options&)> makeHost;
    std::function<std::unique_ptr<machine::RecordStore>()> makeRecordStore;
    // The text of a key script file ("-" for standard input), or nothing.
    std::function<std::optional<std::string>(const std::string& name)> readScript;
    // Writes a recording whole; gives the reason when it could not.
    std::function<std::optional<std::string>(const std::string& name, const std::string& text)>
        writeRecording;
    // Writes the dump; gives the reason when it could not.
    std::function<std::optional<std::string>(
        const std::string& dir, const machine::Machine& machine, machine::EndReason end,
        const std::optional<std::string>& messageUtf8, int exitStatus)>
        writeDump;
    std::function<void()> installSignalHandlers;
    // The time of day for the seed when neither the command line nor the script gives one.
    std::function<float()> clockSeconds;
};

// The whole program, run on a machine with its player file's store.
using Program = std::function<void(machine::Machine&, machine::RecordStore&)>;

// Runs `program` on a machine set up from the command line, however it ends: keys from the
// keyboard or a script, the recording, the dump, the failure message. Gives the exit status.
int launch(int argc, char** argv, const Services& services, const Program& program);

}  // namespace launcher
