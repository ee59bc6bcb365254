#pragma once

struct SDL_Window;

namespace hosts {

// When the X display of `window` goes away (the server killed, the connection cut), the run
// ends there as a failure with the message of a faulty device: its recording and its dump
// are written, then the process exits. Xlib would otherwise end it with status 1 and
// nothing written, and no exception may pass back through it. Does nothing on other video
// drivers. A window of the game's destroyed by another X client ends the run the same way;
// X errors about anything else go to the handler that was there before.
void endRunWhenDisplayLost(SDL_Window* window);

}  // namespace hosts
