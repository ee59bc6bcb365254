// noknok on a Linux desktop: the SDL window, or no window at all with --headless, over the
// system's files, fonts, signals and clock, and a board's client for --board.
#include <memory>

#include "app/flow.h"
#include "hosts/headless/headless_host.h"
#include "hosts/sdl/title_note.h"
#include "hosts/sdl/window_host.h"
#include "launcher/launcher.h"
#include "services/board_client.h"
#include "services/system_services.h"
#include "system/standard_descriptors.h"

int main(int argc, char** argv) {
    // before anything is opened: the player file must never be standard error
    if (!sys::openStandardDescriptors()) return 1;
    launcher::Services system = services::systemServices();
    // the board's answers in the window's title too, which the window sets on its own thread
    auto note = std::make_shared<hosts::TitleNote>();
    system.makeHost = [note](const launcher::Options& options) {
        return options.headless ? hosts::makeHeadlessHost() : hosts::makeWindowHost(options, note);
    };
    system.rankedRun = [note](const std::string& url, bool ranked) {
        services::BoardClientSettings settings;
        settings.alsoTo = [note](const std::string& line) { note->post(line); };
        return services::makeBoardClient(url, ranked, std::move(settings));
    };
    return launcher::launch(argc, argv, system, app::runProgram);
}
