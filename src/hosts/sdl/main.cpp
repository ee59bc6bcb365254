// noknok on a Linux desktop: the SDL window, or no window at all with --headless, over the
// system's files, fonts, signals and clock.
#include <fstream>
#include <iostream>
#include <iterator>

#include "app/flow.h"
#include "hosts/headless/headless_host.h"
#include "hosts/sdl/window_host.h"
#include "launcher/launcher.h"
#include "system/atomic_file.h"
#include "system/dump.h"
#include "system/record_file.h"
#include "system/signals.h"
#include "system/wall_clock.h"

namespace {

std::optional<std::string> readScript(const std::string& name) {
    if (name == "-") {
        return std::string(std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>());
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

launcher::Services desktopServices() {
    launcher::Services services;
    services.makeHost = [](const launcher::Options& options) {
        return options.headless ? hosts::makeHeadlessHost() : hosts::makeWindowHost(options);
    };
    services.makeRecordStore = [] { return std::make_unique<sys::RecordFile>(); };
    services.readScript = readScript;
    services.writeRecording = sys::writeFileAtomically;
    services.writeDump = sys::writeDump;
    services.installSignalHandlers = sys::installSignalHandlers;
    services.clockSeconds = sys::clockSeconds;
    return services;
}

}  // namespace

int main(int argc, char** argv) {
    return launcher::launch(argc, argv, desktopServices(), app::runProgram);
}
