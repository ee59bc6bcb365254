// Apart from the window host: Xlib's headers define names (KeyPress, Window, ...) that the
// host's own code uses.
#include "hosts/sdl/display_loss.h"

#include <SDL.h>
// Debian's SDL headers leave the X11 part of the window-manager info out unless asked
#define SDL_VIDEO_DRIVER_X11 1
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

#include "launcher/launcher.h"
#include "machine/failure.h"

namespace hosts {
namespace {

// Xlib's own handler prints its diagnosis; the run's message says what happened.
int quietIoError(Display*) {
    return 0;
}

// Called by Xlib with the connection gone; returning would go back into Xlib.
[[noreturn]] void displayLost(Display*, void*) {
    const int status = launcher::endRunAtOnce(machine::messages::kDeviceFault);
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

void endRunWhenDisplayLost(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    XSetIOErrorHandler(quietIoError);
    XSetIOErrorExitHandler(info.info.x11.display, displayLost, nullptr);
}

}  // namespace hosts
