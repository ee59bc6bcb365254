#include "hosts/sdl/window_host.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hosts/fit/picture_fit.h"
#include "hosts/keys/key_map.h"
#include "hosts/sdl/beeper.h"
#include "hosts/sdl/display_loss.h"
#include "hosts/shared/composition.h"
#include "hosts/shared/frame_changes.h"
#include "hosts/shared/targets.h"
#include "hosts/shared/typed_text.h"
#include "machine/compose.h"
#include "machine/failure.h"
#include "machine/font.h"
#include "machine/graphics_screen.h"
#include "machine/host.h"
#include "machine/keyboard.h"
#include "machine/sjis.h"
#include "machine/text_screen.h"
#include "system/atomic_file.h"
#include "system/pcf_font.h"
#include "system/png.h"
#include "system/signals.h"
#include "system/wall_clock.h"

namespace hosts {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAutoScaleLimit = 3;
constexpr const char* kTitle = "noknok";
// How long a note stays in the title: long enough to read a line.
constexpr std::chrono::seconds kNoteShown{6};

using namespace machine;
using launcher::Options;

constexpr Size kPicture{kScreenWidth, kScreenHeight};

// A window that cannot be had is a failure like any other: the run still ends with its
// recording and its dump.
[[noreturn]] void giveUp(const char* why) {
    SDL_Quit();
    throw Failure(std::string("noknok: ") + why);
}

KeyPlace placeOf(const SDL_Keysym& key) {
    switch (key.scancode) {
        // the keypad by its place: with Num Lock off its keys report Home, End, ... instead
        case SDL_SCANCODE_KP_0:
            return KeyPlace::keypad0;
        case SDL_SCANCODE_KP_1:
            return KeyPlace::keypad1;
        case SDL_SCANCODE_KP_2:
            return KeyPlace::keypad2;
        case SDL_SCANCODE_KP_3:
            return KeyPlace::keypad3;
        case SDL_SCANCODE_KP_4:
            return KeyPlace::keypad4;
        case SDL_SCANCODE_KP_5:
            return KeyPlace::keypad5;
        case SDL_SCANCODE_KP_6:
            return KeyPlace::keypad6;
        case SDL_SCANCODE_KP_7:
            return KeyPlace::keypad7;
        case SDL_SCANCODE_KP_8:
            return KeyPlace::keypad8;
        case SDL_SCANCODE_KP_9:
            return KeyPlace::keypad9;
        case SDL_SCANCODE_KP_PERIOD:
            return KeyPlace::keypadPeriod;
        case SDL_SCANCODE_KP_DIVIDE:
            return KeyPlace::keypadDivide;
        case SDL_SCANCODE_KP_MULTIPLY:
            return KeyPlace::keypadMultiply;
        case SDL_SCANCODE_KP_MINUS:
            return KeyPlace::keypadMinus;
        case SDL_SCANCODE_KP_PLUS:
            return KeyPlace::keypadPlus;
        case SDL_SCANCODE_KP_ENTER:
            return KeyPlace::keypadEnter;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_RETURN2:
            return KeyPlace::enter;
        case SDL_SCANCODE_BACKSPACE:
            return KeyPlace::backspace;
        case SDL_SCANCODE_TAB:
            return KeyPlace::tab;
        case SDL_SCANCODE_ESCAPE:
            return KeyPlace::escape;
        case SDL_SCANCODE_DELETE:
            return KeyPlace::del;
        case SDL_SCANCODE_INSERT:
            return KeyPlace::insert;
        case SDL_SCANCODE_HOME:
            return KeyPlace::home;
        case SDL_SCANCODE_END:
            return KeyPlace::end;
        case SDL_SCANCODE_LEFT:
            return KeyPlace::left;
        case SDL_SCANCODE_RIGHT:
            return KeyPlace::right;
        case SDL_SCANCODE_UP:
            return KeyPlace::up;
        case SDL_SCANCODE_DOWN:
            return KeyPlace::down;
        case SDL_SCANCODE_F11:
            return KeyPlace::f11;
        case SDL_SCANCODE_F12:
            return KeyPlace::f12;
        case SDL_SCANCODE_LSHIFT:
        case SDL_SCANCODE_RSHIFT:
        case SDL_SCANCODE_LCTRL:
        case SDL_SCANCODE_RCTRL:
        case SDL_SCANCODE_LALT:
        case SDL_SCANCODE_RALT:
        case SDL_SCANCODE_LGUI:
        case SDL_SCANCODE_RGUI:
        case SDL_SCANCODE_MODE:
        case SDL_SCANCODE_CAPSLOCK:
        case SDL_SCANCODE_NUMLOCKCLEAR:
        case SDL_SCANCODE_SCROLLLOCK:
            return KeyPlace::modifier;
        default:
            break;
    }
    bool printable = key.sym >= 0x20 && key.sym != 0x7F && (key.sym & SDLK_SCANCODE_MASK) == 0;
    return printable ? KeyPlace::character : KeyPlace::other;
}

KeyPress pressOf(const SDL_KeyboardEvent& event) {
    KeyPress press;
    press.place = placeOf(event.keysym);
    if (press.place == KeyPlace::character) press.symbol = static_cast<char32_t>(event.keysym.sym);
    // the main row's digits by their place, whatever the layout types with them
    const SDL_Scancode scancode = event.keysym.scancode;
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
        press.digit = static_cast<char>('1' + (scancode - SDL_SCANCODE_1));
    if (scancode == SDL_SCANCODE_0) press.digit = '0';
    Uint16 mod = event.keysym.mod;
    press.mods.shift = (mod & KMOD_SHIFT) != 0;
    press.mods.ctrl = (mod & KMOD_CTRL) != 0;
    press.mods.alt = (mod & KMOD_LALT) != 0;
    press.mods.altGr = (mod & (KMOD_RALT | KMOD_MODE)) != 0;
    press.mods.super = (mod & KMOD_GUI) != 0;
    press.mods.capsLock = (mod & KMOD_CAPS) != 0;
    press.repeat = event.repeat != 0;
    return press;
}

class WindowHost final : public machine::Host {
public:
    WindowHost(const Options& options, TitleNote* note);
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    void present(const GraphicsScreen& graphics, const TextScreen& text) override;
    void pollEvents(Keyboard& keyboard, std::chrono::microseconds wait) override;
    void setTextEntry(bool on, int row, int column) override;
    Time now() override { return Clock::now().time_since_epoch(); }
    void waitUntil(Time deadline) override {
        std::this_thread::sleep_until(
            Clock::time_point(std::chrono::duration_cast<Clock::duration>(deadline)));
    }
    bool breakRequested() override { return sys::signalReceived(); }
    void beep() override { beeper_->beep(); }
    void setTargets(std::span<const Target> targets) override;
    void showWaiting(const std::string& word) override;

private:
    bool changed() const;
    void draw(Clock::time_point now);
    void handle(const SDL_Event& event, Keyboard& keyboard);
    void pressed(const SDL_MouseButtonEvent& event, Keyboard& keyboard);
    void keyDown(const SDL_KeyboardEvent& event, Keyboard& keyboard);
    void typed(const char* utf8, Keyboard& keyboard);
    void composing(const char* utf8);
    void fitPicture();
    void fitFrame();
    void drawPicture();
    bool prepareUpscaled();
    Size outputSize() const;
    void readRefreshRate();
    void createTexture();
    void placeInputBox(int row, int column);
    void toggleFullscreen();
    void screenshot();
    const Font& font();
    void takeNote();
    void showTitle();

    Size shown_;  // the picture's shape: its own, or 4:3
    int forcedScale_;
    PictureFit fit_;
    Size usable_;
    Size startSize_;
    bool frameFitted_ = true;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    // the picture blown up by whole factors for a sharp fit, brought down to the fit linearly
    SDL_Texture* upscaled_ = nullptr;
    Size upscaledSize_;
    std::vector<Target> targets_;
    std::optional<BackgroundBeeper> beeper_;
    std::vector<std::uint32_t> frame_;

    // the screens of the last present, for frames that fall due while events are polled
    const GraphicsScreen* graphics_ = nullptr;
    const TextScreen* text_ = nullptr;
    FrameChanges shownFrame_;  // stale when exposed, resized, or the composition changed
    Clock::time_point lastPresent_{};
    Clock::duration frameInterval_ = std::chrono::microseconds(16667);

    bool textEntry_ = false;
    int boxRow_ = 0;
    int boxColumn_ = 0;
    Composition composition_;
    // the text event that SDL sends right after a key press: dropped after Alt or Super,
    // and when it repeats what the press itself posted (the keypad)
    bool dropNextText_ = false;
    std::string postedByKey_;

    // the title: the program's name, then what it waits for, else a note for a while
    TitleNote* note_;
    std::string waiting_;
    std::string noted_;
    Clock::time_point notedUntil_{};
};

WindowHost::WindowHost(const Options& options, TitleNote* note)
    : shown_(shownShape(kPicture, options.aspect)),
      forcedScale_(std::min(options.scale, 8)),
      frame_(kScreenWidth * kScreenHeight),
      note_(note) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    // a tap arrives as a press of the left button, and only so: touch events are not taken
    SDL_SetHintWithPriority(SDL_HINT_TOUCH_MOUSE_EVENTS, "1", SDL_HINT_OVERRIDE);
    constexpr const char* kNoDisplay = "no display found (set DISPLAY, or run with --headless)";
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) giveUp(kNoDisplay);
    // without a display SDL may quietly fall back on a driver that shows nothing
    std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (driver.empty() || driver == "offscreen" || driver == "dummy") giveUp(kNoDisplay);

    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {};
    Size size = startingSize({usable.w, usable.h}, shown_, forcedScale_, kAutoScaleLimit);
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_ = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width,
                               size.height, flags);
    if (!window_) giveUp("could not open a window");
    endRunWhenDisplayLost(window_);
    SDL_SetWindowMinimumSize(window_, shown_.width / 4, shown_.height / 4);
    if (forcedScale_ <= 0 && !options.fullscreen && usable.w > 0) {
        usable_ = {usable.w, usable.h};
        startSize_ = size;
        frameFitted_ = false;
    }
    // no vsync: present must never hold up the game's pace; frames are limited by time
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) giveUp("could not draw in the window");
    createTexture();
    fitPicture();
    readRefreshRate();
    // SDL starts with text input on; an active input method would swallow the digits
    SDL_StopTextInput();
    // the audio device opens beside the first frames, not before them
    beeper_.emplace(options.mute);
}

WindowHost::~WindowHost() {
    // the audio ends before SDL_Quit; audio left running keeps SDL up until the process ends
    const bool quitSdl = beeper_->end();
    if (upscaled_) SDL_DestroyTexture(upscaled_);
    if (texture_) SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    if (quitSdl) SDL_Quit();
}

void WindowHost::createTexture() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (upscaled_) SDL_DestroyTexture(upscaled_);
    upscaled_ = nullptr;
    upscaledSize_ = {};
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 kScreenWidth, kScreenHeight);
    if (!texture_) giveUp("could not draw in the window");
    // the composed pixels carry no alpha
    SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
}

Size WindowHost::outputSize() const {
    int w = 0;
    int h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    return {w, h};
}

// The picture fills the window: a whole factor where one comes near the fit, else sharp.
void WindowHost::fitPicture() {
    fit_ = hosts::fitPicture(outputSize(), kPicture, shown_, forcedScale_);
    if (textEntry_) placeInputBox(boxRow_, boxColumn_);
}

// The frame the window manager puts round the window takes its part of the desktop too. It is
// known only once the window manager has framed the window, and only a window that still has
// its first size is made to fit it.
void WindowHost::fitFrame() {
    if (frameFitted_) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    int top = 0, left = 0, bottom = 0, right = 0;
    if (Size{w, h} != startSize_ ||
        SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) {
        frameFitted_ = true;
        return;
    }
    if (top + left + bottom + right == 0) return;
    frameFitted_ = true;
    Size framed = startingSize({usable_.width - left - right, usable_.height - top - bottom},
                               shown_, 0, kAutoScaleLimit);
    if (framed == startSize_) return;
    SDL_SetWindowSize(window_, framed.width, framed.height);
    SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

// Nearest neighbour straight to the output at a whole factor. Otherwise the picture is blown
// up by whole factors and brought down to the fit with linear filtering: every pixel keeps
// its width and only the edges between pixels blend.
void WindowHost::drawPicture() {
    SDL_Texture* source = texture_;
    if (!fit_.direct && prepareUpscaled()) {
        SDL_SetRenderTarget(renderer_, upscaled_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_SetRenderTarget(renderer_, nullptr);
        source = upscaled_;
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    const SDL_Rect place{fit_.place.x, fit_.place.y, fit_.place.width, fit_.place.height};
    SDL_RenderCopy(renderer_, source, nullptr, &place);
}

// The blown-up picture's texture at the fit's factors, within what the renderer holds;
// false where there can be none (the picture is then drawn with nearest neighbour).
bool WindowHost::prepareUpscaled() {
    SDL_RendererInfo info{};
    if (!SDL_RenderTargetSupported(renderer_) || SDL_GetRendererInfo(renderer_, &info) != 0)
        return false;
    Size size{kScreenWidth * fit_.upX, kScreenHeight * fit_.upY};
    if (info.max_texture_width > 0)
        size.width =
            kScreenWidth * std::max(1, std::min(fit_.upX, info.max_texture_width / kScreenWidth));
    if (info.max_texture_height > 0)
        size.height = kScreenHeight *
                      std::max(1, std::min(fit_.upY, info.max_texture_height / kScreenHeight));
    if (size == upscaledSize_) return upscaled_ != nullptr;
    if (upscaled_) SDL_DestroyTexture(upscaled_);
    upscaledSize_ = size;
    upscaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                  size.width, size.height);
    if (!upscaled_) return false;
    SDL_SetTextureBlendMode(upscaled_, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(upscaled_, SDL_ScaleModeLinear);
    return true;
}

void WindowHost::readRefreshRate() {
    SDL_DisplayMode mode{};
    int display = SDL_GetWindowDisplayIndex(window_);
    int hz = display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 ? mode.refresh_rate : 0;
    if (hz <= 0) hz = 60;
    frameInterval_ =
        std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(1000000 / hz));
}

const Font& WindowHost::font() {
    return sys::sharedFont();
}

bool WindowHost::changed() const {
    return shownFrame_.changed(*graphics_, *text_);
}

void WindowHost::present(const GraphicsScreen& graphics, const TextScreen& text) {
    graphics_ = &graphics;
    text_ = &text;
    if (!changed()) return;
    Clock::time_point now = Clock::now();
    // a change sooner than a frame after the last one waits for a later present or poll
    if (now - lastPresent_ < frameInterval_) return;
    draw(now);
}

void WindowHost::draw(Clock::time_point now) {
    composeFrame(*graphics_, *text_, font(), frame_.data());
    if (textEntry_) {
        if (text_->row() != boxRow_ || text_->column() != boxColumn_)
            placeInputBox(text_->row(), text_->column());
        if (!composition_.empty()) composition_.draw(*text_, font(), frame_.data());
    }
    SDL_UpdateTexture(texture_, nullptr, frame_.data(),
                      kScreenWidth * static_cast<int>(sizeof frame_[0]));
    drawPicture();
    SDL_RenderPresent(renderer_);
    shownFrame_.drawn(*graphics_, *text_);
    lastPresent_ = now;
}

void WindowHost::placeInputBox(int row, int column) {
    boxRow_ = row;
    boxColumn_ = column;
    // the cell's corners from the picture through the fit to the window's points
    Size output = outputSize();
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if (output.width <= 0 || output.height <= 0) return;
    const Box& p = fit_.place;
    auto windowX = [&](int x) {
        return static_cast<int>(
            std::lround((p.x + double(x) * p.width / kScreenWidth) * w / output.width));
    };
    auto windowY = [&](int y) {
        return static_cast<int>(
            std::lround((p.y + double(y) * p.height / kScreenHeight) * h / output.height));
    };
    int left = windowX((column - 1) * kCellWidth);
    int top = windowY((row - 1) * kCellHeight);
    SDL_Rect box{left, top, std::max(1, windowX(column * kCellWidth) - left),
                 std::max(1, windowY(row * kCellHeight) - top)};
    SDL_SetTextInputRect(&box);
}

void WindowHost::showWaiting(const std::string& word) {
    if (!word.empty()) std::cerr << word << "\n";
    waiting_ = word;
    showTitle();
}

void WindowHost::showTitle() {
    const std::string& line = waiting_.empty() ? noted_ : waiting_;
    SDL_SetWindowTitle(window_,
                       line.empty() ? kTitle : (std::string(kTitle) + ": " + line).c_str());
}

// A note posted since the last poll goes into the title; one shown long enough goes.
void WindowHost::takeNote() {
    if (!note_) return;
    if (std::optional<std::string> line = note_->take()) {
        noted_ = std::move(*line);
        notedUntil_ = Clock::now() + kNoteShown;
        showTitle();
    } else if (!noted_.empty() && Clock::now() >= notedUntil_) {
        noted_.clear();
        showTitle();
    }
}

void WindowHost::setTargets(std::span<const Target> targets) {
    targets_.clear();
    for (const Target& t : targets)
        if (!t.forTouch) targets_.push_back(t);
}

// A press of the left button (or a tap) on a target posts its key; elsewhere it does nothing.
void WindowHost::pressed(const SDL_MouseButtonEvent& event, Keyboard& keyboard) {
    if (event.button != SDL_BUTTON_LEFT || targets_.empty()) return;
    Size output = outputSize();
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if (w <= 0 || h <= 0) return;
    // the middle of the point pressed, in the output's pixels
    double x = (event.x + 0.5) * output.width / w;
    double y = (event.y + 0.5) * output.height / h;
    std::optional<PicturePoint> at = pictureAt(fit_, kPicture, x, y);
    if (!at) return;
    if (const Target* target = targetAt(targets_, at->x, at->y)) keyboard.post(target->key);
}

// Called before every key wait of the line editor: only a change acts, since starting text
// input again resets the input method and would throw away a composition in progress.
void WindowHost::setTextEntry(bool on, int row, int column) {
    if (on == textEntry_) {
        if (on && (row != boxRow_ || column != boxColumn_)) placeInputBox(row, column);
        return;
    }
    if (on) {
        SDL_StartTextInput();
        textEntry_ = true;
        placeInputBox(row, column);
    } else {
        SDL_StopTextInput();
        textEntry_ = false;
        if (!composition_.empty()) shownFrame_.invalidate();
        composition_.clear();
    }
    dropNextText_ = false;
    postedByKey_.clear();
}

void WindowHost::pollEvents(Keyboard& keyboard, std::chrono::microseconds wait) {
    SDL_Event event;
    if (wait.count() > 0) {
        Clock::time_point deadline = Clock::now() + wait;
        for (;;) {
            Clock::time_point now = Clock::now();
            if (graphics_) present(*graphics_, *text_);
            Clock::time_point until = deadline;
            // a frame held back by the frame limit is shown when it falls due, not after the wait
            if (graphics_ && changed()) until = std::min(deadline, lastPresent_ + frameInterval_);
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(
                std::max(until - now, Clock::duration::zero()));
            if (SDL_WaitEventTimeout(&event, static_cast<int>(ms.count()))) {
                handle(event, keyboard);
                break;
            }
            if (Clock::now() >= deadline) break;
        }
    }
    while (SDL_PollEvent(&event)) handle(event, keyboard);
    takeNote();
    fitFrame();
    if (graphics_) present(*graphics_, *text_);
}

void WindowHost::handle(const SDL_Event& event, Keyboard& keyboard) {
    if (event.type != SDL_TEXTINPUT) {
        dropNextText_ = false;
        postedByKey_.clear();
    }
    switch (event.type) {
        case SDL_QUIT:
            throw ProgramEnd{EndReason::window};
        case SDL_KEYDOWN:
            keyDown(event.key, keyboard);
            break;
        case SDL_TEXTINPUT:
            typed(event.text.text, keyboard);
            break;
        case SDL_TEXTEDITING:
            composing(event.edit.text);
            break;
        case SDL_TEXTEDITING_EXT:
            composing(event.editExt.text);
            SDL_free(event.editExt.text);
            break;
        case SDL_MOUSEBUTTONDOWN:
            pressed(event.button, keyboard);
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    throw ProgramEnd{EndReason::window};
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    fitPicture();
                    shownFrame_.invalidate();
                    break;
                case SDL_WINDOWEVENT_DISPLAY_CHANGED:
                    readRefreshRate();
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                    shownFrame_.invalidate();
                    break;
                default:
                    break;
            }
            break;
        case SDL_RENDER_DEVICE_RESET:
            createTexture();
            shownFrame_.invalidate();
            break;
        case SDL_RENDER_TARGETS_RESET:
            shownFrame_.invalidate();
            break;
        default:
            break;
    }
}

void WindowHost::keyDown(const SDL_KeyboardEvent& event, Keyboard& keyboard) {
    KeyPress press = pressOf(event);
    // the text that such a press types is a shortcut's, not the player's
    dropNextText_ = press.mods.alt || press.mods.super;
    KeyMeaning meaning = mapKey(press, textEntry_);
    switch (meaning.action) {
        case KeyAction::post:
            // keys that reach us while a composition is open belong to the input method
            if (textEntry_ && !composition_.empty()) break;
            postedByKey_ = meaning.text;
            keyboard.post(std::move(meaning.text));
            break;
        case KeyAction::toggleFullscreen:
            toggleFullscreen();
            break;
        case KeyAction::screenshot:
            screenshot();
            break;
        case KeyAction::none:
            break;
    }
}

void WindowHost::typed(const char* utf8, Keyboard& keyboard) {
    bool drop = dropNextText_ || !textEntry_ || postedByKey_ == utf8;
    dropNextText_ = false;
    postedByKey_.clear();
    if (drop) return;
    if (!postTypedText(utf8, [&keyboard](std::string key) { keyboard.post(std::move(key)); }))
        beep();
}

void WindowHost::composing(const char* utf8) {
    if (!textEntry_) return;
    if (composition_.update(utf8)) shownFrame_.invalidate();
}

void WindowHost::toggleFullscreen() {
    bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    fitPicture();
    shownFrame_.invalidate();
}

void WindowHost::screenshot() {
    if (!graphics_) return;
    // the native picture, without the input method's composition
    composeFrame(*graphics_, *text_, font(), frame_.data());
    shownFrame_.invalidate();
    const std::optional<std::string> png =
        sys::encodePng(frame_.data(), kScreenWidth, kScreenHeight);
    if (!png) return;
    // a new file: two shots within one second, or whatever else stands under the name, are
    // never written over
    const std::string stamp = sys::timeStamp();
    std::optional<std::string> error;
    for (int n = 1; n <= 100; ++n) {
        const std::string name =
            "noknok-" + stamp + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".png";
        bool taken = false;
        error = sys::writeNewFileAtomically(name, *png, taken);
        if (!taken) break;
    }
    if (error) std::fprintf(stderr, "noknok: screenshot %s\n", error->c_str());
}

}  // namespace

std::unique_ptr<machine::Host> makeWindowHost(const Options& options, TitleNote* note) {
    return std::make_unique<WindowHost>(options, note);
}

}  // namespace hosts
