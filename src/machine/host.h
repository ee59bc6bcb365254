#pragma once
#include <chrono>
#include <span>
#include <string>

namespace machine {

class GraphicsScreen;
class TextScreen;
class Keyboard;

// A place on the picture that a click or a tap turns into a key: a rectangle in the
// 640 x 400 picture's pixels, from (x, y) over width x height pixels.
struct Target {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string key;
};

// What stands behind the machine: a window with sound, a page in a browser, or nothing.
// The host also keeps the time: the machine reads no clock and sleeps on no thread of its
// own, so a host that must hand control back to its surroundings while it waits can.
class Host {
public:
    using Time = std::chrono::nanoseconds;  // since an epoch of the host's choosing

    virtual ~Host() = default;
    // Shows the shown page and the text layer if anything changed since the last frame.
    virtual void present(const GraphicsScreen& graphics, const TextScreen& text) = 0;
    // Moves the host's events into the key queue, waiting up to `wait` for one to come.
    // Closing the window throws ProgramEnd{EndReason::window}.
    virtual void pollEvents(Keyboard& keyboard, std::chrono::microseconds wait) = 0;
    // A steady time that never goes back.
    virtual Time now() = 0;
    // Returns at `deadline` (at once when it has passed); events wait for the next poll.
    virtual void waitUntil(Time deadline) = 0;
    // True once the program was asked from outside to stop (a signal): a break.
    virtual bool breakRequested() = 0;
    // Text entry for the line editor (input method on, its box at the cursor cell).
    virtual void setTextEntry(bool on, int row, int column) = 0;
    // A short tone; returns at once.
    virtual void beep() = 0;
    // Tells the player in one line that the program waits for something outside it (empty:
    // it no longer does): on standard error, and a window in its title, never on the game's
    // screen. A host with neither has nothing to do.
    virtual void showWaiting(const std::string& /*word*/) {}
    // A pause that took time has just ended and a key read follows it at once: the end of
    // a tick's pause (a hit's flash is followed by the tick's own pause, not by a read). A
    // page marks it for its measurements; other hosts have nothing to do.
    virtual void tickPauseEnded() {}
    // From now on a press on one of these places posts its key, once a press; an empty list
    // ends that. A host without a pointer has nothing to do.
    virtual void setTargets(std::span<const Target> /*targets*/) {}
};

}  // namespace machine
