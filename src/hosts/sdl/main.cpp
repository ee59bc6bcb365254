// noknok on a Linux desktop: the SDL window, or no window at all with --headless, over the
// system's files, fonts, signals and clock, and a board's client for --board.
#include "app/flow.h"
#include "hosts/headless/headless_host.h"
#include "hosts/sdl/title_note.h"
#include "hosts/sdl/window_host.h"
#include "launcher/launcher.h"
#include "services/system_services.h"
#include "system/board_client/board_client.h"
#include "system/standard_descriptors.h"

int main(int argc, char** argv) {
    // before anything is opened: the player file must never be standard error
    if (!sys::openStandardDescriptors()) return 1;
    launcher::Services system = services::systemServices();
    // the board's answers in the window's title too, which the window sets on its own thread;
    // not on the heap, which the launcher has not yet guarded against running out
    static hosts::TitleNote note;
    system.makeHost = [](const launcher::Options& options) {
        return options.headless ? hosts::makeHeadlessHost() : hosts::makeWindowHost(options, &note);
    };
    system.rankedRun = [](const std::string& url, bool ranked) {
        services::BoardClientSettings settings;
        settings.alsoTo = [](const std::string& line) { note.post(line); };
        return services::makeBoardClient(url, ranked, std::move(settings));
    };
    return launcher::launch(argc, argv, system, app::runProgram);
}
