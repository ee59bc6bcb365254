#pragma once
#include <chrono>
#include <memory>

namespace platform {

class GraphicsScreen;
class TextScreen;
class Keyboard;
struct Options;

// What stands behind the machine: a window with sound, or nothing (headless).
class Host {
public:
    virtual ~Host() = default;
    // Shows the shown page and the text layer if anything changed since the last frame.
    virtual void present(const GraphicsScreen& graphics, const TextScreen& text) = 0;
    // Moves window events into the key queue, waiting up to `wait` for one to come.
    // Closing the window throws ProgramEnd{EndReason::window}.
    virtual void pollEvents(Keyboard& keyboard, std::chrono::microseconds wait) = 0;
    // Text entry for the line editor (input method on, its box at the cursor cell).
    virtual void setTextEntry(bool on, int row, int column) = 0;
    // A short tone; returns at once.
    virtual void beep() = 0;
    virtual bool headless() const = 0;
};

// A host with no window and no sound.
std::unique_ptr<Host> makeHeadlessHost();
// The SDL window; throws Failure (or exits with a message) when no display is found.
std::unique_ptr<Host> makeWindowHost(const Options& options);

}  // namespace platform
