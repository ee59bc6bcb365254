#include "services/system_services.h"

#include "hosts/headless/headless_host.h"
#include "records/player_file.h"
#include "system/dump.h"
#include "system/named_files.h"
#include "system/record_file.h"
#include "system/signals.h"
#include "system/wall_clock.h"

namespace services {

launcher::Services systemServices() {
    launcher::Services services;
    services.makeHost = [](const launcher::Options&) { return hosts::makeHeadlessHost(); };
    services.makeRecordStore = [] { return std::make_unique<sys::RecordFile>(); };
    services.readScript = [](const std::string& name, std::size_t limit) {
        sys::FileBytes read = sys::readWholeFile(name, limit);
        return launcher::ScriptText{std::move(read.bytes), std::move(read.problem)};
    };
    services.checkRecordTarget = [](const std::string& name) {
        return sys::recordTargetProblem(name, records::kPlayerFileName);
    };
    services.checkDumpTarget = sys::dumpTargetProblem;
    services.writeRecording = [](const std::string& name,
                                 const std::string& text) -> std::optional<std::string> {
        // asked again: the player file may have come into being since the run began
        if (auto problem = sys::recordTargetProblem(name, records::kPlayerFileName))
            return name + " is not written: " + *problem;
        return sys::writeRecordingFile(name, text);
    };
    services.writeDump = sys::writeDump;
    services.installSignalHandlers = sys::installSignalHandlers;
    services.clockSeconds = sys::clockSeconds;
    return services;
}

}  // namespace services
