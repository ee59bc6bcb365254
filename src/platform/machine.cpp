#include "platform/machine.h"

#include <csignal>
#include <thread>

#include "platform/failure.h"
#include "platform/line_input.h"
#include "platform/sjis.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// A poll that found nothing twice in a row, with nothing drawn since, may sleep this long
// on the window's events: about one display frame, so a key still shows within a frame.
constexpr microseconds kIdleWait{16'000};
constexpr int kIdleReadsBeforeWait = 2;
// Longest stretch a pause sleeps before it looks at the window again.
constexpr microseconds kPauseSlice{4'000};

volatile std::sig_atomic_t gSignal = 0;

void onSignal(int) { gSignal = 1; }

}  // namespace

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    // a write past a file-size limit then fails with EFBIG, which the player file reports,
    // instead of killing the program halfway through a record
    std::signal(SIGXFSZ, SIG_IGN);
}

bool signalReceived() { return gSignal != 0; }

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

void Machine::clearText() { text.clearRows(1, 24); }

void Machine::setTextColor(int color) {
    text.setTextColor(color);
    graphics.setDefaultColor(text.color());
}

void Machine::pump(microseconds wait) {
    if (signalReceived()) throw ProgramEnd{EndReason::breakKey};
    host_.present(graphics, text);
    host_.pollEvents(keyboard, wait);
    if (signalReceived()) throw ProgramEnd{EndReason::breakKey};
}

std::string Machine::readKey() {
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
        line = platform::inputLine(io, promptSjis);
    } catch (...) {
        host_.setTextEntry(false, text.row(), text.column());
        throw;
    }
    host_.setTextEntry(false, text.row(), text.column());
    return line;
}

void Machine::beep() { host_.beep(); }

void Machine::pause(long counts) {
    // the deadline is fixed at the start, so the pace does not follow the machine's speed
    auto deadline = Clock::now() + countLength_ * counts;
    for (;;) {
        pump(microseconds{0});
        auto now = Clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_until(std::min(deadline, now + kPauseSlice));
    }
    // the read that follows a pause is the game's one read per tick; it must not wait
    idleReads_ = 0;
}

void Machine::present() { host_.present(graphics, text); }

void Machine::endProgram() { throw ProgramEnd{EndReason::quit}; }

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

}  // namespace platform
