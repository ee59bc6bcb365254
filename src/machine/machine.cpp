#include "machine/machine.h"

#include <algorithm>

#include "machine/failure.h"
#include "machine/line_input.h"
#include "machine/sjis.h"

namespace machine {
namespace {

using std::chrono::microseconds;

// A poll that found nothing twice in a row, with nothing drawn since, may sleep this long
// on the window's events: about one display frame, so a key still shows within a frame.
constexpr microseconds kIdleWait{16'000};
constexpr int kIdleReadsBeforeWait = 2;
// Longest stretch a pause sleeps before it looks at the window again.
constexpr microseconds kPauseSlice{4'000};
// How often a wait for something outside asks again, and when it says that it waits.
constexpr microseconds kReadyStep{50'000};
constexpr std::chrono::seconds kTellWaitingAfter{1};

}  // namespace

Machine::Machine(Host& host, std::chrono::nanoseconds countLength)
    : host_(host), countLength_(countLength) {
    text.setBeep([this] { beep(); });
}

void Machine::setScreen(int drawPage, int shownPage) {
    bool first = !graphics.modeSet();
    graphics.setScreen(drawPage, shownPage);
    if (first) {
        text.clearRows(1, 24);
        text.setTextColor(7);
    }
}

void Machine::clearScreen() {
    text.clearRows(1, 25);
    graphics.clearDrawingPage();
}

void Machine::clearText() {
    text.clearRows(1, 24);
}

void Machine::setTextColor(int color) {
    text.setTextColor(color);
    graphics.setDefaultColor(text.color());
}

void Machine::pump(microseconds wait) {
    if (host_.breakRequested()) throw ProgramEnd{EndReason::breakKey};
    host_.present(graphics, text);
    host_.pollEvents(keyboard, wait);
    if (host_.breakRequested()) throw ProgramEnd{EndReason::breakKey};
}

std::string Machine::readKey() {
    if (pauseJustEnded_) {
        pauseJustEnded_ = false;
        host_.tickPauseEnded();
    }
    std::uint64_t seen = graphics.shownRevision() + text.revision();
    if (seen != lastSeen_) idleReads_ = 0;
    lastSeen_ = seen;
    pump(idleReads_ >= kIdleReadsBeforeWait ? kIdleWait : microseconds{0});
    std::string key = keyboard.take();
    if (key.empty()) {
        ++idleReads_;
        if (recorder_) recorder_->emptyRead();
        return key;
    }
    idleReads_ = 0;
    if (recorder_) recorder_->key(key);
    if (key == "\x03") breakProgram();
    return key;
}

std::string Machine::pollForKey() {
    for (;;) {
        std::string key = readKey();
        if (!key.empty()) return key;
    }
}

std::string Machine::waitKey() {
    for (;;) {
        host_.setTextEntry(text.cursorVisible(), text.row(), text.column());
        pump(microseconds{0});
        std::string key = keyboard.take(true);
        if (!key.empty()) {
            if (recorder_) recorder_->key(key);
            return key;
        }
        pump(kIdleWait);
    }
}

std::string Machine::inputLine(std::string_view promptSjis) {
    LineIo io{text,
              [this] {
                  std::string key = waitKey();
                  if (key == "\x03") breakProgram();
                  return key;
              },
              [this] { beep(); }};
    std::string line;
    try {
        line = machine::inputLine(io, promptSjis);
    } catch (...) {
        host_.setTextEntry(false, text.row(), text.column());
        throw;
    }
    host_.setTextEntry(false, text.row(), text.column());
    return line;
}

void Machine::beep() {
    host_.beep();
}

void Machine::pause(long counts) {
    const Host::Time length = countLength_ * counts;
    pauseJustEnded_ = false;
    if (length <= Host::Time::zero()) {
        // nothing to wait for (no count length): only the pause's look at the window
        pump(microseconds{0});
    } else {
        // the deadline is fixed at the start, so the pace does not follow the machine's speed
        const Host::Time deadline = host_.now() + length;
        for (;;) {
            pump(microseconds{0});
            const Host::Time now = host_.now();
            if (now >= deadline) break;
            host_.waitUntil(std::min(deadline, now + Host::Time(kPauseSlice)));
        }
        pauseJustEnded_ = true;
    }
    // the read that follows a pause is the game's one read per tick; it must not wait
    idleReads_ = 0;
}

void Machine::present() {
    host_.present(graphics, text);
}

bool Machine::waitUntilReady(const std::function<bool()>& ready, const std::string& waitingWord,
                             Host::Time limit) {
    if (ready()) return true;
    // the word goes on every way out of the wait
    struct Told {
        Host& host;
        bool on = false;
        void clear() {
            if (on) host.showWaiting("");
            on = false;
        }
        ~Told() { clear(); }
    } told{host_};
    const Host::Time start = host_.now();
    for (;;) {
        const Host::Time stepEnd = host_.now() + kReadyStep;
        pump(kReadyStep);
        // a break typed meanwhile is not read by any screen before the wait ends; it is
        // taken here as a read would take it
        if (!keyboard.scripted() && keyboard.holds("\x03")) {
            told.clear();
            if (recorder_) recorder_->key("\x03");
            breakProgram();
        }
        host_.waitUntil(stepEnd);
        if (ready()) return true;
        const Host::Time waited = host_.now() - start;
        if (!told.on && waited >= kTellWaitingAfter) {
            host_.showWaiting(waitingWord);
            told.on = true;
        }
        if (waited >= limit) return false;
    }
}

void Machine::endProgram() {
    throw ProgramEnd{EndReason::quit};
}

void Machine::breakProgram() {
    keyboard.discardQueued();
    text.setCursorVisible(false);
    host_.setTextEntry(false, text.row(), text.column());
    if (text.column() != 1) text.printText("", End::newLine);
    text.printText("*Break*", End::newLine);
    text.printText(sj("何かキーを押してください"), End::newLine);
    try {
        waitKey();
    } catch (const ProgramEnd&) {
        // the window closed or the script ran out while the prompt stood: still a break
    }
    throw ProgramEnd{EndReason::breakKey};
}

}  // namespace machine
