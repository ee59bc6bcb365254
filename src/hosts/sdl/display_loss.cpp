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

[[noreturn]] void endRun() {
    const int status = launcher::endRunAtOnce(machine::messages::kDeviceFault);
    std::fflush(nullptr);
    std::_Exit(status);
}

// Called by Xlib with the connection gone; returning would go back into Xlib.
[[noreturn]] void displayLost(Display*, void*) {
    endRun();
}

// The game's window, and the handler that was there before ours.
SDL_Window* gWindow = nullptr;
XErrorHandler gPreviousHandler = nullptr;

// The window as the X server knows it now: SDL makes it anew when a renderer needs another
// kind of window, so it is asked each time.
XID xWindowOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
        info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

// A window destroyed by another client (a window manager's kill, xdotool windowclose)
// makes every later request on it an error, which Xlib's default handler answers by
// exiting with nothing written: the game's window gone is its display gone. Errors about
// anything else are for the handler that was there before.
int windowError(Display* display, XErrorEvent* error) {
    const XID window = xWindowOf(gWindow);
    if (window != 0 && error->resourceid == window) endRun();
    return gPreviousHandler != nullptr ? gPreviousHandler(display, error) : 0;
}

}  // namespace

void endRunWhenDisplayLost(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    XSetIOErrorHandler(quietIoError);
    XSetIOErrorExitHandler(info.info.x11.display, displayLost, nullptr);
    // after SDL's own handler, which is then kept for every other error
    gWindow = window;
    XErrorHandler previous = XSetErrorHandler(windowError);
    if (previous != windowError) gPreviousHandler = previous;
}

}  // namespace hosts
