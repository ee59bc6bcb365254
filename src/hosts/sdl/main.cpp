// noknok on a Linux desktop: the SDL window, or no window at all with --headless, over the
// system's files, fonts, signals and clock.
#include "app/flow.h"
#include "hosts/headless/headless_host.h"
#include "hosts/sdl/window_host.h"
#include "launcher/launcher.h"
#include "services/system_services.h"
#include "system/standard_descriptors.h"

int main(int argc, char** argv) {
    // before anything is opened: the player file must never be standard error
    if (!sys::openStandardDescriptors()) return 1;
    launcher::Services system = services::systemServices();
    system.makeHost = [](const launcher::Options& options) {
        return options.headless ? hosts::makeHeadlessHost() : hosts::makeWindowHost(options);
    };
    return launcher::launch(argc, argv, system, app::runProgram);
}
