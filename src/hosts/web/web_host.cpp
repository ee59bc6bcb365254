#include "hosts/web/web_host.h"

#include <emscripten.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/keys/key_map.h"
#include "hosts/shared/composition.h"
#include "hosts/shared/frame_changes.h"
#include "hosts/shared/targets.h"
#include "hosts/shared/typed_text.h"
#include "hosts/web/page_bridge.h"
#include "hosts/web/page_protocol.h"
#include "machine/compose.h"
#include "machine/dump_content.h"
#include "machine/failure.h"
#include "machine/graphics_screen.h"
#include "machine/keyboard.h"
#include "machine/sjis.h"
#include "machine/text_screen.h"

namespace hosts {
namespace {

using namespace machine;
using std::chrono::duration;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

// A run that never sleeps still hands the browser its events and frames this often: about
// a display frame, since each time costs the unwinding of the whole stack. A script played
// flat out (no count length) hands them over less often: each time the browser draws the
// changed picture, which costs about as much as the run's own work in between.
constexpr double kYieldEveryMs = 16.0;
constexpr double kFlatOutYieldEveryMs = 50.0;
constexpr int kCallsPerClockLook = 8;
// With the keyboard, only an event can change what an idle read finds: its wait lasts until
// one comes (this long at most) rather than the frame the machine allows, so that a page
// left at a prompt wakes once a second, not sixty times.
constexpr double kKeyboardIdleWaitMs = 1000.0;

static_assert(page::picture::width == kScreenWidth && page::picture::height == kScreenHeight);

// The main row's digit at a key's place ("Digit0" ... "Digit9"), or 0 elsewhere.
char digitOfPlace(std::string_view code) {
    constexpr std::string_view kDigit = "Digit";
    if (code.size() != kDigit.size() + 1 || code.substr(0, kDigit.size()) != kDigit) return 0;
    const char d = code.back();
    return d >= '0' && d <= '9' ? d : 0;
}

class WebHost;
WebHost* running = nullptr;  // the page's events go to the host of the run, while there is one
// The page asked the run to end as a closed window would (another tab takes the player file
// over): the next look at the events ends it, between the file's whole writes.
bool closeRequested = false;

class WebHost final : public Host {
public:
    WebHost(const launcher::Options& options, const Font& font)
        : font_(font),
          scripted_(options.keys || options.scriptFile),
          fast_(scripted_ && options.countUs == 0.0),
          frame_(new std::uint32_t[page::kPicturePixels]) {
        nk_set_muted(options.mute ? 1 : 0);
        nk_picture(options.scale, options.aspect ? 1 : 0);
        lastYield_ = nk_now();
        running = this;
    }
    ~WebHost() override {
        // the last screen stays on the page
        draw();
        nk_text_entry(0, 1, 1);
        running = nullptr;
    }
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    void present(const GraphicsScreen& graphics, const TextScreen& text) override {
        graphics_ = &graphics;
        text_ = &text;
        if (!changed()) return;
        // the first picture is shown at once, not a display frame later: the page is blank
        // until then
        if (!shownOnce_) {
            shownOnce_ = true;
            draw();
            return;
        }
        nk_request_frame();
    }

    void pollEvents(Keyboard& keyboard, microseconds wait) override {
        if (pending_.empty() && wait.count() > 0 && !fast_) {
            // a script's empty reads keep the pace of play, as in the window
            nk_wait_events(scripted_ ? static_cast<double>(wait.count()) / 1000.0
                                     : kKeyboardIdleWaitMs);
            lastYield_ = nk_now();
        } else {
            yieldNowAndThen();
        }
        if (closeRequested) throw ProgramEnd{EndReason::window};
        while (!pending_.empty()) {
            keyboard.post(std::move(pending_.front()));
            pending_.pop_front();
        }
    }

    Time now() override {
        return std::chrono::duration_cast<Time>(duration<double, std::milli>(nk_now()));
    }

    void waitUntil(Time deadline) override {
        const double ms = duration<double, std::milli>(deadline).count();
        if (ms <= nk_now()) {
            yieldNowAndThen();
            return;
        }
        nk_sleep_until(ms);
        lastYield_ = nk_now();
    }

    void tickPauseEnded() override { nk_mark("noknok-tick"); }

    bool breakRequested() override { return false; }

    // Only a change acts, as in the window: focusing the input again would end a
    // composition in progress.
    void setTextEntry(bool on, int row, int column) override {
        if (on == textEntry_ && (!on || (row == row_ && column == column_))) return;
        textEntry_ = on;
        row_ = row;
        column_ = column;
        if (!on && !composition_.empty()) {
            composition_.clear();
            shownFrame_.invalidate();
            nk_request_frame();
        }
        nk_text_entry(on ? 1 : 0, row, column);
    }

    void beep() override { nk_beep(); }

    void setTargets(std::span<const Target> targets) override {
        targets_.assign(targets.begin(), targets.end());
    }

    // --- the page's events ---

    // a page::keyResult
    int key(const char* key, const char* code, int mods, bool repeat) {
        KeyMods m;
        m.shift = (mods & page::mod::shift) != 0;
        m.ctrl = (mods & page::mod::ctrl) != 0;
        m.alt = (mods & page::mod::alt) != 0;
        m.altGr = (mods & page::mod::altGr) != 0;
        m.super = (mods & page::mod::meta) != 0;
        m.capsLock = (mods & page::mod::capsLock) != 0;
        // Outside the line editor the main row's digits are the game's digits whatever the
        // layout (unshifted, AZERTY's row types & é " ' ( ...), as the keypad's are; with
        // Shift they type what they type (on a US layout "!", which the game passes over).
        const char digit = digitOfPlace(code);
        const bool plain = !m.shift && !m.ctrl && !m.alt && !m.altGr && !m.super;
        const std::string digitKey(1, digit);
        if (!textEntry_ && digit != 0 && plain) key = digitKey.c_str();
        const KeyPress press = browserKeyPress(key, code, m, repeat);
        KeyMeaning meaning = mapKey(press, textEntry_);
        switch (meaning.action) {
            case KeyAction::post: {
                // keys that come while a composition is open belong to the input method
                if (textEntry_ && !composition_.empty()) return page::keyResult::nothing;
                pending_.push_back(std::move(meaning.text));
                // F1-F10 and the like, and Ctrl with anything but C outside the line
                // editor, are any key to the game and still the browser's shortcuts
                const bool shortcut = press.place == KeyPlace::other ||
                                      (!textEntry_ && m.ctrl && meaning.text != "\x03");
                return shortcut ? page::keyResult::postedShared : page::keyResult::posted;
            }
            case KeyAction::toggleFullscreen:
                nk_toggle_fullscreen();
                return page::keyResult::fullscreen;
            case KeyAction::screenshot:
                screenshot();
                return page::keyResult::screenshot;
            case KeyAction::none:
                break;
        }
        return page::keyResult::nothing;
    }

    void typed(const char* utf8) {
        if (!textEntry_) return;
        if (!postTypedText(utf8, [this](std::string k) { pending_.push_back(std::move(k)); }))
            beep();
    }

    void composing(const char* utf8) {
        if (!textEntry_) return;
        if (!composition_.update(utf8)) return;
        shownFrame_.invalidate();
        nk_request_frame();
    }

    // A press of the pointer at a pixel of the picture: the key of the target there, if any.
    bool press(int x, int y) {
        const Target* target = targetAt(targets_, x, y);
        if (!target) return false;
        pending_.push_back(target->key);
        return true;
    }

    bool hasEvents() const { return !pending_.empty(); }

    // whether a game is being played: its holes take presses
    bool inGame() const {
        return std::any_of(targets_.begin(), targets_.end(),
                           [](const Target& t) { return !t.forTouch; });
    }

    // text.bin of the screen as it stands, for a test to follow the run
    const std::string& textLayer() {
        textLayer_ = text_ ? textBytes(*text_) : std::string();
        return textLayer_;
    }

    void draw() {
        if (!graphics_ || !changed()) return;
        composeFrame(*graphics_, *text_, font_, frame_.get());
        if (textEntry_ && !composition_.empty()) composition_.draw(*text_, font_, frame_.get());
        // the canvas's byte order, here rather than in the page's script: a frame's first
        // drawing is then a copy, not a loop the browser has yet to compile (each drawing
        // and screenshot composes the frame afresh)
        for (std::uint32_t& pixel :
             std::span(frame_.get(), static_cast<std::size_t>(page::kPicturePixels))) {
            pixel = 0xFF000000u | (pixel & 0xFFu) << 16 | (pixel & 0xFF00u) | (pixel >> 16 & 0xFFu);
        }
        nk_show_frame(frame_.get(), page::kPicturePixels);
        shownFrame_.drawn(*graphics_, *text_);
    }

    void screenshot() {
        if (!graphics_) return;
        // the machine's own picture, without the input method's composition
        composeFrame(*graphics_, *text_, font_, frame_.get());
        nk_save_screenshot(frame_.get(), page::kPicturePixels);
        shownFrame_.invalidate();
        nk_request_frame();
    }

private:
    bool changed() const { return shownFrame_.changed(*graphics_, *text_); }

    void yieldNowAndThen() {
        // the clock is a call out of the program: a run that goes flat out looks at it only
        // every few calls, each of which takes microseconds
        if (++sinceClock_ < kCallsPerClockLook) return;
        sinceClock_ = 0;
        if (nk_now() - lastYield_ < (fast_ ? kFlatOutYieldEveryMs : kYieldEveryMs)) return;
        nk_yield();
        lastYield_ = nk_now();
    }

    const Font& font_;
    const bool scripted_;
    const bool fast_;
    // 0x00RRGGBB as composed, then the canvas's order; each drawing composes every pixel, so
    // the frame is not zeroed first (the page's start waits on it)
    const std::unique_ptr<std::uint32_t[]> frame_;
    std::deque<std::string> pending_;
    std::vector<Target> targets_;
    double lastYield_ = 0;
    int sinceClock_ = 0;

    const GraphicsScreen* graphics_ = nullptr;
    const TextScreen* text_ = nullptr;
    FrameChanges shownFrame_;
    bool shownOnce_ = false;

    bool textEntry_ = false;
    int row_ = 0;
    int column_ = 0;
    Composition composition_;
    std::string textLayer_;
};

}  // namespace

std::unique_ptr<Host> makeWebHost(const launcher::Options& options, const Font* font) {
    if (!font) throw Failure("noknok: the glyph file could not be loaded");
    return std::make_unique<WebHost>(options, *font);
}

}  // namespace hosts

// The page's events, called by the page's modules (site/run.js) between the run's waits. A
// key's result tells the page what it was: a page::keyResult.
extern "C" {
EMSCRIPTEN_KEEPALIVE int noknok_key(const char* key, const char* code, int mods, int repeat) {
    return hosts::running ? hosts::running->key(key, code, mods, repeat != 0) : 0;
}
EMSCRIPTEN_KEEPALIVE void noknok_text(const char* utf8) {
    if (hosts::running) hosts::running->typed(utf8);
}
EMSCRIPTEN_KEEPALIVE void noknok_composition(const char* utf8) {
    if (hosts::running) hosts::running->composing(utf8);
}
// A press at the picture's pixel (x, y): 1 when it posted a target's key.
EMSCRIPTEN_KEEPALIVE int noknok_press(int x, int y) {
    return hosts::running && hosts::running->press(x, y) ? 1 : 0;
}
// 1 while a game is being played (the holes take presses).
EMSCRIPTEN_KEEPALIVE int noknok_in_game() {
    return hosts::running && hosts::running->inGame() ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE void noknok_close() {
    hosts::closeRequested = true;
}
EMSCRIPTEN_KEEPALIVE int noknok_has_events() {
    return hosts::running && hosts::running->hasEvents() ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE const char* noknok_text_layer(int* length) {
    if (!hosts::running) return nullptr;
    const std::string& bytes = hosts::running->textLayer();
    *length = static_cast<int>(bytes.size());
    return bytes.data();
}
EMSCRIPTEN_KEEPALIVE void noknok_draw() {
    if (hosts::running) hosts::running->draw();
}
EMSCRIPTEN_KEEPALIVE int noknok_screenshot() {
    if (!hosts::running) return 0;
    hosts::running->screenshot();
    return 1;
}
}
