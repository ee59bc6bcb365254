/*
 * Checks how one key press becomes either a code to post or a window action, and how typed text
 * becomes keys. Small builders make the presses, and a table pairs each with the mode it arrives
 * in and the meaning expected; one loop runs the table through `mapKey`. The remaining tests feed
 * UTF-8 to `typedTextKeys` and check the Shift-JIS keys and the refusal count. The two paths
 * complement each other: in text entry a printable main-row press must give nothing, because its
 * character arrives as typed text and would otherwise be entered twice.
 */
#include "hosts/keys/key_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/sjis.h"

namespace hosts {
namespace {

// One row of the table. The rows are brace-initialised by position, so a field added or moved here
// shifts the meaning of every row.
struct Case {
    // Printed with a failed expectation, as the loop gives no other hint which row failed; keep
    // the names distinct.
    const char* name;
    KeyPress press;
    // The same press can differ by this alone: `typing('7')` posts "7" when false and gives
    // nothing when true.
    bool textEntry;
    KeyAction action;
    // The exact bytes posted, empty in the rows whose action is not `post`. It is built from a C
    // string literal, which ends at the first NUL, so a row expecting a zero byte would need an
    // explicit length.
    std::string text;
};

// A key known by its place only: the symbol is 0, so the expected result has to follow from the
// place and the modifiers.
KeyPress key(KeyPlace place, KeyMods mods = {}) {
    return {place, 0, mods, false};
}
// A key known by its symbol, given unshifted even when `mods` holds Shift: `typing('q', kShift)`
// is expected to give "Q". No digit place is set, so '7' here is recognised by its symbol.
KeyPress typing(char32_t symbol, KeyMods mods = {}) {
    return {KeyPlace::character, symbol, mods, false};
}
// A key of the main row's digits: `symbol` is what the layout types with it unshifted.
KeyPress digitKey(char32_t symbol, char digit, KeyMods mods = {}) {
    // `symbol` and `digit` may disagree, which is the point: with '&' and '1' the table expects
    // "1", and with Shift added "!", the US character of that place.
    KeyPress press = typing(symbol, mods);
    press.digit = digit;
    return press;
}
// The same as a browser reports it: the character typed, Shift and the layout applied.
KeyPress typedDigitKey(char32_t typed, char digit, KeyMods mods = {}) {
    KeyPress press = digitKey(typed, digit, mods);
    // Tells the mapping that Shift is already in the symbol. A US Shift+1 is thus '!' here but '1'
    // through `digitKey`, and both must end as "!".
    press.typed = true;
    return press;
}
// Takes the press by value, so it can wrap any of the builders above without altering a shared
// one.
KeyPress held(KeyPress press) {
    press.repeat = true;
    return press;
}

// Designated initialisers must follow the order in which `KeyMods` declares its fields, so `shift`
// stays ahead of `capsLock` and `ctrl`.
constexpr KeyMods kShift{.shift = true};
constexpr KeyMods kCaps{.capsLock = true};
// The two cancel out for letters: 'q' with either one gives "Q", with both "q".
constexpr KeyMods kShiftCaps{.shift = true, .capsLock = true};
constexpr KeyMods kCtrl{.ctrl = true};
constexpr KeyMods kAlt{.alt = true};
// Kept apart from `kAlt` because the results differ: Alt with a letter gives nothing, AltGr with a
// letter posts "\x1B". With Enter both toggle fullscreen.
constexpr KeyMods kAltGr{.altGr = true};
constexpr KeyMods kSuper{.super = true};

// Names for the `textEntry` column: `kPoll` is a program looking for single keys, `kEntry` the
// line editor.
constexpr bool kPoll = false;
constexpr bool kEntry = true;
constexpr KeyAction kPost = KeyAction::post;
constexpr KeyAction kNone = KeyAction::none;
constexpr KeyAction kToggle = KeyAction::toggleFullscreen;
constexpr KeyAction kShot = KeyAction::screenshot;

// A function-local static, built on the first call. Control codes follow the letter's position in
// the alphabet: 'c' is the 3rd, so "\x03", and 'z' the 26th, so "\x1A". "\x1B" is expected both
// for Escape itself and for presses that count as a key but have no code of their own, such as the
// euro sign or a function key outside text entry.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        // the digits, main row and keypad alike, Num Lock on or off
        {"main row 7", typing('7'), kPoll, kPost, "7"},
        {"main row 0", typing('0'), kPoll, kPost, "0"},
        {"keypad 7", key(KeyPlace::keypad7), kPoll, kPost, "7"},
        {"keypad 0", key(KeyPlace::keypad0), kPoll, kPost, "0"},
        {"keypad 9 with Shift", key(KeyPlace::keypad9, kShift), kPoll, kPost, "9"},
        {"keypad period", key(KeyPlace::keypadPeriod), kPoll, kPost, "."},
        {"keypad plus", key(KeyPlace::keypadPlus), kPoll, kPost, "+"},
        {"held digit counts once", held(typing('5')), kPoll, kNone, ""},
        {"held keypad digit counts once", held(key(KeyPlace::keypad5)), kPoll, kNone, ""},
        // the main row's digits by their place, whatever the layout types with them
        {"US 1", digitKey('1', '1'), kPoll, kPost, "1"},
        {"AZERTY 1, which types &", digitKey('&', '1'), kPoll, kPost, "1"},
        {"AZERTY 2, which types é", digitKey(U'\u00E9', '2'), kPoll, kPost, "2"},
        {"AZERTY 0, which types à", digitKey(U'\u00E0', '0'), kPoll, kPost, "0"},
        {"AZERTY Shift 1 is ! as on US", digitKey('&', '1', kShift), kPoll, kPost, "!"},
        {"US Shift 1 stays !", digitKey('1', '1', kShift), kPoll, kPost, "!"},
        {"US Shift 8 stays *", digitKey('8', '8', kShift), kPoll, kPost, "*"},
        {"AZERTY Ctrl with a digit", digitKey('&', '1', kCtrl), kPoll, kPost, "1"},
        {"AZERTY AltGr with a digit", digitKey('(', '5', kAltGr), kPoll, kPost, "\x1B"},
        {"AZERTY held digit counts once", held(digitKey('&', '1')), kPoll, kNone, ""},
        {"a browser's AZERTY 1", typedDigitKey('&', '1'), kPoll, kPost, "1"},
        {"a browser's AZERTY Shift 1 is ! as on US", typedDigitKey('1', '1', kShift), kPoll, kPost,
         "!"},
        {"a browser's US Shift 1 stays !", typedDigitKey('!', '1', kShift), kPoll, kPost, "!"},
        // letters in the case typed
        {"q", typing('q'), kPoll, kPost, "q"},
        {"Shift q", typing('q', kShift), kPoll, kPost, "Q"},
        {"Caps Lock q", typing('q', kCaps), kPoll, kPost, "Q"},
        {"Shift with Caps Lock q", typing('q', kShiftCaps), kPoll, kPost, "q"},
        {"Shift 1 on the US layout", typing('1', kShift), kPoll, kPost, "!"},
        {"Shift slash", typing('/', kShift), kPoll, kPost, "?"},
        {"Caps Lock leaves digits", typing('1', kCaps), kPoll, kPost, "1"},
        {"space", typing(' '), kPoll, kPost, " "},
        {"the yen key of a Japanese layout", typing(U'\u00A5'), kPoll, kPost, "\x5C"},
        {"a symbol with no code", typing(U'\u20AC'), kPoll, kPost, "\x1B"},
        {"AltGr types what the symbol does not tell", typing('q', kAltGr), kPoll, kPost, "\x1B"},
        // control keys
        {"Ctrl+C is the break", typing('c', kCtrl), kPoll, kPost, "\x03"},
        {"Ctrl+Shift+A", typing('a', {.shift = true, .ctrl = true}), kPoll, kPost, "\x01"},
        {"Ctrl+Z", typing('z', kCtrl), kPoll, kPost, "\x1A"},
        {"Ctrl with a digit types the digit", typing('3', kCtrl), kPoll, kPost, "3"},
        {"Enter", key(KeyPlace::enter), kPoll, kPost, "\r"},
        {"keypad Enter", key(KeyPlace::keypadEnter), kPoll, kPost, "\r"},
        {"Backspace", key(KeyPlace::backspace), kPoll, kPost, "\x08"},
        {"Escape", key(KeyPlace::escape), kPoll, kPost, "\x1B"},
        {"Tab", key(KeyPlace::tab), kPoll, kPost, "\t"},
        {"up", key(KeyPlace::up), kPoll, kPost, "\x1E"},
        {"down", key(KeyPlace::down), kPoll, kPost, "\x1F"},
        {"a function key ends a wait for any key", key(KeyPlace::other), kPoll, kPost, "\x1B"},
        {"Shift alone", key(KeyPlace::modifier, kShift), kPoll, kNone, ""},
        {"Alt with a letter", typing('x', kAlt), kPoll, kNone, ""},
        {"Super with a digit", typing('5', kSuper), kPoll, kNone, ""},
        // the window's own keys
        {"F11", key(KeyPlace::f11), kPoll, kToggle, ""},
        {"F11 held", held(key(KeyPlace::f11)), kPoll, kNone, ""},
        {"F11 in the line editor", key(KeyPlace::f11), kEntry, kToggle, ""},
        {"Alt+Enter", key(KeyPlace::enter, kAlt), kPoll, kToggle, ""},
        {"right Alt+Enter", key(KeyPlace::enter, kAltGr), kPoll, kToggle, ""},
        {"Alt+keypad Enter", key(KeyPlace::keypadEnter, kAlt), kEntry, kToggle, ""},
        {"Alt+Enter held", held(key(KeyPlace::enter, kAlt)), kPoll, kNone, ""},
        {"F12", key(KeyPlace::f12), kPoll, kShot, ""},
        {"F12 in the line editor", key(KeyPlace::f12), kEntry, kShot, ""},
        {"F12 held", held(key(KeyPlace::f12)), kPoll, kNone, ""},
        // the line editor: printable keys come as typed text, editing keys as codes
        {"entry: letter", typing('a'), kEntry, kNone, ""},
        {"entry: Shift letter", typing('a', kShift), kEntry, kNone, ""},
        {"entry: digit", typing('7'), kEntry, kNone, ""},
        {"entry: space", typing(' '), kEntry, kNone, ""},
        {"entry: keypad 7", key(KeyPlace::keypad7), kEntry, kPost, "7"},
        {"entry: keypad period", key(KeyPlace::keypadPeriod), kEntry, kPost, "."},
        {"entry: keypad minus", key(KeyPlace::keypadMinus), kEntry, kPost, "-"},
        {"entry: Enter", key(KeyPlace::enter), kEntry, kPost, "\r"},
        {"entry: keypad Enter", key(KeyPlace::keypadEnter), kEntry, kPost, "\r"},
        {"entry: Backspace", key(KeyPlace::backspace), kEntry, kPost, "\x08"},
        {"entry: Backspace held repeats", held(key(KeyPlace::backspace)), kEntry, kPost, "\x08"},
        {"entry: Delete", key(KeyPlace::del), kEntry, kPost, "\x7F"},
        {"entry: left", key(KeyPlace::left), kEntry, kPost, "\x1D"},
        {"entry: right", key(KeyPlace::right), kEntry, kPost, "\x1C"},
        {"entry: Home", key(KeyPlace::home), kEntry, kPost, "\x0B"},
        {"entry: End is Ctrl+N", key(KeyPlace::end), kEntry, kPost, "\x0E"},
        {"entry: Insert", key(KeyPlace::insert), kEntry, kPost, "\x12"},
        {"entry: Tab", key(KeyPlace::tab), kEntry, kPost, "\t"},
        {"entry: Ctrl+C", typing('c', kCtrl), kEntry, kPost, "\x03"},
        {"entry: Ctrl+N", typing('n', kCtrl), kEntry, kPost, "\x0E"},
        {"entry: Ctrl+B", typing('b', kCtrl), kEntry, kPost, "\x02"},
        {"entry: Ctrl+F", typing('f', kCtrl), kEntry, kPost, "\x06"},
        {"entry: Ctrl+E", typing('e', kCtrl), kEntry, kPost, "\x05"},
        {"entry: Ctrl+U", typing('u', kCtrl), kEntry, kPost, "\x15"},
        {"entry: Ctrl+T", typing('t', kCtrl), kEntry, kPost, "\x14"},
        {"entry: Ctrl with a digit", typing('1', kCtrl), kEntry, kNone, ""},
        // in the name line a digit key gives what it types, which comes as typed text
        {"entry: AZERTY 1", digitKey('&', '1'), kEntry, kNone, ""},
        {"entry: a browser's AZERTY 1", typedDigitKey('&', '1'), kEntry, kNone, ""},
        {"entry: a function key", key(KeyPlace::other), kEntry, kNone, ""},
        {"entry: Alt with a letter", typing('a', kAlt), kEntry, kNone, ""},
    };
    return all;
}

TEST(KeyMap, MapsEachPress) {
    // The checks are EXPECT, not ASSERT, so one wrong row does not hide the rows after it.
    for (const Case& c : cases()) {
        KeyMeaning meaning = mapKey(c.press, c.textEntry);
        EXPECT_EQ(meaning.action, c.action) << c.name;
        EXPECT_EQ(meaning.text, c.text) << c.name;
    }
}

TEST(KeyMap, TypedTextGivesOneKeyPerCharacter) {
    TypedKeys typed = typedTextKeys("aQ7 \u3042\u30A2\uFF71\u3000");
    // One entry per character, not per byte: the half-width katakana U+FF71 is the single byte B1,
    // while the ideographic space U+3000 is the pair 81 40. Splitting that pair would leave 40,
    // which on its own reads as '@'.
    std::vector<std::string> expected = {
        "a", "Q", "7", " ", machine::sj("あ"), machine::sj("ア"), "\xB1", "\x81\x40"};
    EXPECT_EQ(typed.keys, expected);
    EXPECT_EQ(typed.refused, 0);
}

// An AZERTY press of the key in the digit 1's place, which types '&': outside the line editor
// it strikes 1; in the name line the press gives nothing and its text gives '&'.
TEST(KeyMap, AnAzertyDigitKeyStrikesItsDigitAndTypesItsCharacter) {
    const KeyPress press = digitKey('&', '1');
    EXPECT_EQ(mapKey(press, kPoll).text, "1");
    // Only the action is compared here; the table's row for the same press also checks that the
    // text is empty.
    EXPECT_EQ(mapKey(press, kEntry).action, kNone);
    EXPECT_EQ(typedTextKeys("&").keys, std::vector<std::string>{"&"});
}

TEST(KeyMap, TypedTextRefusesWhatShiftJisCannotHold) {
    // an emoji, a Hangul syllable, a broken UTF-8 lead byte and a control character
    TypedKeys typed = typedTextKeys("x\U0001F600\uAC00y\xE3z\x01");
    // The 'z' must survive: the lead byte E3 lacks its continuation bytes, and only that byte is
    // dropped, not the character after it.
    EXPECT_EQ(typed.keys, (std::vector<std::string>{"x", "y", "z"}));
    // One each for the emoji, the syllable, the stray E3 and the 01. A well-formed character
    // counts once however many bytes it takes, so the four-byte emoji adds 1.
    EXPECT_EQ(typed.refused, 4);
}

TEST(KeyMap, TypedTextRefusesEachByteOfWhatIsNotUtf8) {
    // an overlong "A", a surrogate and a code point past U+10FFFF
    TypedKeys typed = typedTextKeys("\xC1\x81x\xED\xA0\x80y\xF4\x90\x80\x80");
    EXPECT_EQ(typed.keys, (std::vector<std::string>{"x", "y"}));
    // The bytes of C1 81, ED A0 80 and F4 90 80 80, counted singly since none of them forms a
    // valid character: 9 in all.
    EXPECT_EQ(typed.refused, 2 + 3 + 4);
}

}  // namespace
}  // namespace hosts
