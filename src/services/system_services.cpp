#include "services/system_services.h"

#include "hosts/headless/headless_host.h"
#include "records/player_file.h"
#include "system/board_client/kept_submissions.h"
#include "system/dump.h"
#include "system/named_files.h"
#include "system/record_file.h"
#include "system/signals.h"
#include "system/wall_clock.h"

namespace services {

namespace {

// Why a recording may not go to `name`: a directory, the player file, or the board's kept
// games, which a recording written over would lose.
std::optional<std::string> recordTarget(const std::string& name) {
    if (auto problem = sys::recordTargetProblem(name, records::kPlayerFileName)) return problem;
    if (sys::namesFileHere(name, kKeptFileName))
        return std::string("it is the board's file of kept games ") + kKeptFileName;
    return std::nullopt;
}

std::optional<std::string> dumpTarget(const std::string& dir) {
    if (auto problem = sys::dumpTargetProblem(dir)) return problem;
    if (sys::namesFileHere(dir, kKeptFileName))
        return std::string("it is the board's file of kept games ") + kKeptFileName;
    return std::nullopt;
}

}  // namespace

launcher::Services systemServices() {
    launcher::Services services;
    services.makeHost = [](const launcher::Options&) { return hosts::makeHeadlessHost(); };
    services.makeRecordStore = [] { return std::make_unique<sys::RecordFile>(); };
    services.readScript = [](const std::string& name, std::size_t limit) {
        sys::FileBytes read = sys::readWholeFile(name, limit);
        return launcher::ScriptText{std::move(read.bytes), std::move(read.problem)};
    };
    services.checkRecordTarget = recordTarget;
    services.checkDumpTarget = dumpTarget;
    services.writeRecording = [](const std::string& name,
                                 const std::string& text) -> std::optional<std::string> {
        // asked again: the player file may have come into being since the run began
        if (auto problem = recordTarget(name)) return name + " is not written: " + *problem;
        return sys::writeRecordingFile(name, text);
    };
    services.writeDump = sys::writeDump;
    services.installSignalHandlers = sys::installSignalHandlers;
    services.clockSeconds = sys::clockSeconds;
    return services;
}

}  // namespace services
