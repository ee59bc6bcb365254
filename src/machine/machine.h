#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "graphics_screen.h"
#include "host.h"
#include "key_script.h"
#include "keyboard.h"
#include "random_source.h"
#include "text_screen.h"

namespace machine {

// The small machine the game runs on: graphics, text, keys, chance and counted time.
// The screens call these operations and nothing below them.
class Machine {
public:
    Machine(Host& host, std::chrono::nanoseconds countLength);

    GraphicsScreen graphics;
    TextScreen text;
    Keyboard keyboard;
    RandomSource random;

    // Chooses pages; the first call also sets the mode and blanks text rows 1-24.
    void setScreen(int drawPage, int shownPage);
    void clearScreen();            // text rows 1-25 and the drawing page
    void clearText();              // text rows 1-24
    void setTextColor(int color);  // also the graphics default colour
    void locate(int row, int column) { text.locate(row, column); }
    void printText(std::string_view sjis, End end = End::newLine) { text.printText(sjis, end); }

    // The oldest key or the empty text, at once (a run of empty reads in a window waits
    // for events up to a frame, so that polling costs nothing). A break ends the program.
    std::string readKey();
    // Reads keys until one comes: each empty read is one read as above (in a script, one
    // {wait} used up).
    std::string pollForKey();
    // Waits for a key (the line editor, the break prompt); scripted waits are passed over.
    std::string waitKey();
    std::string inputLine(std::string_view promptSjis);
    void beep();
    // Places on the picture that a click turns into their keys, until the next call.
    void setTargets(std::span<const Target> targets) { host_.setTargets(targets); }
    // Waits `counts` counts of the count length, the window kept live and keys queued.
    void pause(long counts);
    // Shows the frame now if anything changed.
    void present();
    // Asks `ready` at once and then in short steps of real time until it gives true, the
    // window kept live meanwhile (its events handled, its keys queued); from a second on the
    // host shows `waitingWord`. A signal, a closed window or a typed break ends the program
    // here as anywhere else. False when `limit` has passed first.
    bool waitUntilReady(const std::function<bool()>& ready, const std::string& waitingWord,
                        Host::Time limit);
    [[noreturn]] void endProgram();  // throws ProgramEnd{quit}
    [[noreturn]] void breakProgram();

    // The time of day that seeds the random numbers, read once at start-up (or given).
    float clockSeconds() const { return clockSeconds_; }
    void setClockSeconds(float seconds) { clockSeconds_ = seconds; }
    // Told of every key read from now on: the recorder, say.
    void setRecorder(KeyReadListener* recorder) { recorder_ = recorder; }
    KeyReadListener* recorder() const { return recorder_; }

private:
    void pump(std::chrono::microseconds wait);

    Host& host_;
    std::chrono::nanoseconds countLength_;
    KeyReadListener* recorder_ = nullptr;
    float clockSeconds_ = 0;
    int idleReads_ = 0;
    std::uint64_t lastSeen_ = 0;
    bool pauseJustEnded_ = false;  // a pause that took time, with no read since
};

// Places on the picture that a click turns into their keys while the value lives (none
// after it): host-side only, nothing of the game's changes.
class TargetsWhile {
public:
    TargetsWhile(Machine& m, std::span<const Target> targets) : m_(m) { m_.setTargets(targets); }
    ~TargetsWhile() { m_.setTargets({}); }
    TargetsWhile(const TargetsWhile&) = delete;
    TargetsWhile& operator=(const TargetsWhile&) = delete;

private:
    Machine& m_;
};

// A click anywhere on the picture: "any key" (Enter) where a "Push any key" prompt stands.
inline Target anyKeyTarget() {
    return Target{0,    0,   TextScreen::kColumns * kCellWidth, TextScreen::kRows * kCellHeight,
                  "\r", true};
}

// Text cells [column, column + columns) of a row (both counted from 1, as locate counts)
// as a place that posts `key`.
inline Target textTarget(int row, int column, int columns, std::string key) {
    return Target{(column - 1) * kCellWidth,
                  (row - 1) * kCellHeight,
                  columns * kCellWidth,
                  kCellHeight,
                  std::move(key),
                  true};
}

}  // namespace machine
