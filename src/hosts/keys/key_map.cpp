#include "hosts/keys/key_map.h"

#include <optional>

#include "machine/sjis.h"
#include "machine/utf8.h"

namespace hosts {
namespace {

KeyMeaning post(std::string text) {
    return {KeyAction::post, std::move(text)};
}
KeyMeaning post(char byte) {
    return post(std::string(1, byte));
}
KeyMeaning nothing() {
    return {};
}

bool isLetter(char32_t c) {
    return c >= 'a' && c <= 'z';
}

// The US layout's shifted characters; other layouts give their own unshifted symbols,
// which is right for the digits and letters the game reads.
char32_t shifted(char32_t c) {
    static constexpr std::string_view kPlain = "`1234567890-=[]\\;',./";
    static constexpr std::string_view kShifted = "~!@#$%^&*()_+{}|:\"<>?";
    if (c < 0x80) {
        std::size_t at = kPlain.find(static_cast<char>(c));
        if (at != std::string_view::npos) return static_cast<unsigned char>(kShifted[at]);
    }
    return c;
}

// The control codes the line editor knows, the same with text entry on or off.
std::optional<char> editingCode(KeyPlace place) {
    switch (place) {
        case KeyPlace::enter:
        case KeyPlace::keypadEnter:
            return '\x0D';
        case KeyPlace::backspace:
            return '\x08';
        case KeyPlace::tab:
            return '\x09';
        case KeyPlace::escape:
            return '\x1B';
        case KeyPlace::del:
            return '\x7F';
        case KeyPlace::insert:
            return '\x12';
        case KeyPlace::home:
            return '\x0B';
        case KeyPlace::end:
            return '\x0E';  // the editor's Ctrl+N, to the end of the line
        case KeyPlace::left:
            return '\x1D';
        case KeyPlace::right:
            return '\x1C';
        case KeyPlace::up:
            return '\x1E';
        case KeyPlace::down:
            return '\x1F';
        default:
            return std::nullopt;
    }
}

std::optional<char> keypadCharacter(KeyPlace place) {
    if (place >= KeyPlace::keypad0 && place <= KeyPlace::keypad9) {
        return static_cast<char>('0' +
                                 (static_cast<int>(place) - static_cast<int>(KeyPlace::keypad0)));
    }
    switch (place) {
        case KeyPlace::keypadPeriod:
            return '.';
        case KeyPlace::keypadDivide:
            return '/';
        case KeyPlace::keypadMultiply:
            return '*';
        case KeyPlace::keypadMinus:
            return '-';
        case KeyPlace::keypadPlus:
            return '+';
        default:
            return std::nullopt;
    }
}

KeyMeaning characterKey(const KeyPress& press, bool textEntry) {
    char32_t c = press.symbol;
    if (isLetter(c) && press.mods.ctrl) return post(static_cast<char>(c - 'a' + 1));
    // with text entry on the character arrives as typed text; Ctrl with anything but a
    // letter types nothing there
    if (textEntry) return nothing();
    // AltGr types a character of the layout that the key's symbol does not tell
    if (press.mods.altGr) return post(kOtherKey);
    // the digit row strikes on every layout (AZERTY's unshifted & é " ' ( ... are its digits
    // here); with Shift it gives the US layout's ! @ # ... on every layout, as SDL names these
    // keys by their digits, which the game takes as any other key
    if (press.digit != 0) {
        return post(press.mods.shift
                        ? static_cast<char>(shifted(static_cast<char32_t>(press.digit)))
                        : press.digit);
    }
    if (press.typed) {
        if (c < 0x20 || c == 0x7F) return post(kOtherKey);
        std::optional<std::string> sjis = machine::codePointToSjis(c);
        return sjis ? post(*sjis) : post(kOtherKey);
    }
    if (isLetter(c)) {
        bool upper = press.mods.shift != press.mods.capsLock;
        return post(static_cast<char>(upper ? c - 'a' + 'A' : c));
    }
    if (press.mods.shift) c = shifted(c);
    if (c < 0x20 || c == 0x7F) return post(kOtherKey);
    std::optional<std::string> sjis = machine::codePointToSjis(c);
    return sjis ? post(*sjis) : post(kOtherKey);
}

}  // namespace

KeyMeaning mapKey(const KeyPress& press, bool textEntry) {
    const KeyMods& mods = press.mods;
    if (press.place == KeyPlace::modifier) return nothing();
    bool enterKey = press.place == KeyPlace::enter || press.place == KeyPlace::keypadEnter;
    if ((mods.alt || mods.altGr) && enterKey)
        return press.repeat ? nothing() : KeyMeaning{KeyAction::toggleFullscreen, {}};
    if (press.place == KeyPlace::f11)
        return press.repeat ? nothing() : KeyMeaning{KeyAction::toggleFullscreen, {}};
    if (press.place == KeyPlace::f12)
        return press.repeat ? nothing() : KeyMeaning{KeyAction::screenshot, {}};
    // Alt and Super combinations belong to the desktop
    if (mods.alt || mods.super) return nothing();
    // the screens poll: a held key counts once, so a held digit does not fill the queue
    // with strikes that go on after it is let go; the line editor repeats as editors do
    if (press.repeat && !textEntry) return nothing();

    if (std::optional<char> code = editingCode(press.place)) return post(*code);
    // the machine's keypad typed its characters whatever the Num Lock state; with text entry
    // on the window also reports the same character as typed text, which it drops
    if (std::optional<char> c = keypadCharacter(press.place)) return post(*c);
    if (press.place == KeyPlace::character) return characterKey(press, textEntry);
    return textEntry ? nothing() : post(kOtherKey);
}

KeyPress browserKeyPress(std::string_view key, std::string_view code, const KeyMods& mods,
                         bool repeat) {
    struct Named {
        std::string_view name;
        KeyPlace place;
    };
    // the keypad by its place: with Num Lock off its keys report Home, End, ... as `key`
    static constexpr Named kCodes[] = {
        {"Numpad0", KeyPlace::keypad0},
        {"Numpad1", KeyPlace::keypad1},
        {"Numpad2", KeyPlace::keypad2},
        {"Numpad3", KeyPlace::keypad3},
        {"Numpad4", KeyPlace::keypad4},
        {"Numpad5", KeyPlace::keypad5},
        {"Numpad6", KeyPlace::keypad6},
        {"Numpad7", KeyPlace::keypad7},
        {"Numpad8", KeyPlace::keypad8},
        {"Numpad9", KeyPlace::keypad9},
        {"NumpadDecimal", KeyPlace::keypadPeriod},
        {"NumpadDivide", KeyPlace::keypadDivide},
        {"NumpadMultiply", KeyPlace::keypadMultiply},
        {"NumpadSubtract", KeyPlace::keypadMinus},
        {"NumpadAdd", KeyPlace::keypadPlus},
        {"NumpadEnter", KeyPlace::keypadEnter},
    };
    static constexpr Named kKeys[] = {
        {"Enter", KeyPlace::enter},
        {"Backspace", KeyPlace::backspace},
        {"Tab", KeyPlace::tab},
        {"Escape", KeyPlace::escape},
        {"Delete", KeyPlace::del},
        {"Insert", KeyPlace::insert},
        {"Home", KeyPlace::home},
        {"End", KeyPlace::end},
        {"ArrowLeft", KeyPlace::left},
        {"ArrowRight", KeyPlace::right},
        {"ArrowUp", KeyPlace::up},
        {"ArrowDown", KeyPlace::down},
        {"F11", KeyPlace::f11},
        {"F12", KeyPlace::f12},
        {"Shift", KeyPlace::modifier},
        {"Control", KeyPlace::modifier},
        {"Alt", KeyPlace::modifier},
        {"AltGraph", KeyPlace::modifier},
        {"Meta", KeyPlace::modifier},
        {"OS", KeyPlace::modifier},
        {"Super", KeyPlace::modifier},
        {"Hyper", KeyPlace::modifier},
        {"Fn", KeyPlace::modifier},
        {"CapsLock", KeyPlace::modifier},
        {"NumLock", KeyPlace::modifier},
        {"ScrollLock", KeyPlace::modifier},
        // half of a character still to come from the input method or a dead key
        {"Process", KeyPlace::modifier},
        {"Dead", KeyPlace::modifier},
    };
    KeyPress press;
    press.mods = mods;
    press.repeat = repeat;
    press.typed = true;
    for (const Named& n : kCodes) {
        if (code == n.name) {
            press.place = n.place;
            return press;
        }
    }
    for (const Named& n : kKeys) {
        if (key == n.name) {
            press.place = n.place;
            return press;
        }
    }
    // a Ctrl letter by its place, so that it is the same control code on every layout
    if (mods.ctrl && code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' &&
        code[3] <= 'Z') {
        press.place = KeyPlace::character;
        press.symbol = static_cast<char32_t>(code[3] - 'A' + 'a');
        return press;
    }
    // one character: the key types it; anything longer names a key without one
    const machine::Utf8Char one = key.empty() ? machine::Utf8Char{} : machine::decodeUtf8(key, 0);
    if (one.length == 0 || one.length != key.size()) return press;
    const char32_t c = one.codePoint;
    if (c < 0x20 || c == 0x7F) return press;
    press.place = KeyPlace::character;
    press.symbol = c;
    if (mods.ctrl && c >= 'A' && c <= 'Z') press.symbol = c - 'A' + 'a';
    return press;
}

TypedKeys typedTextKeys(std::string_view utf8) {
    TypedKeys out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        // a byte that starts no well-formed character is refused on its own
        const machine::Utf8Char c = machine::decodeUtf8(utf8, i);
        const bool valid = c.length > 0;
        i += valid ? c.length : 1;
        std::optional<std::string> sjis;
        if (valid && c.codePoint >= 0x20 && c.codePoint != 0x7F) {
            sjis = machine::codePointToSjis(c.codePoint);
        }
        if (sjis) {
            out.keys.push_back(std::move(*sjis));
        } else {
            ++out.refused;
        }
    }
    return out;
}

}  // namespace hosts
