// Opens the window host and prints each key text it reads as hex bytes, one line a key,
// until the window is closed; the window test types into it under Xvfb.
//   window_probe [--text-entry]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "hosts/sdl/window_host.h"
#include "launcher/options.h"
#include "machine/failure.h"
#include "machine/graphics_screen.h"
#include "machine/host.h"
#include "machine/keyboard.h"
#include "machine/text_screen.h"

int main(int argc, char** argv) {
    bool textEntry = argc > 1 && std::strcmp(argv[1], "--text-entry") == 0;
    launcher::Options options;
    options.scale = 1;
    options.mute = true;
    std::unique_ptr<machine::Host> host = hosts::makeWindowHost(options);
    machine::GraphicsScreen graphics;
    machine::TextScreen text;
    machine::Keyboard keyboard;
    graphics.setScreen(0, 0);
    if (textEntry) {
        text.locate(18, 18);
        host->setTextEntry(true, 18, 18);
    }
    host->present(graphics, text);
    std::printf("ready\n");
    std::fflush(stdout);
    try {
        for (;;) {
            // as the line editor does before every key wait
            if (textEntry) host->setTextEntry(true, text.row(), text.column());
            host->pollEvents(keyboard, std::chrono::milliseconds(20));
            while (keyboard.queued() > 0) {
                std::string key = keyboard.take();
                for (unsigned char byte : key) std::printf("%02x", byte);
                std::printf("\n");
                std::fflush(stdout);
                // echo, so that the frame changes as the line editor's would
                if (textEntry) text.printText(key, machine::End::stay);
            }
            host->present(graphics, text);
        }
    } catch (const machine::ProgramEnd& end) {
        std::printf("end %s\n", end.reason == machine::EndReason::window ? "window" : "other");
    }
    return 0;
}
