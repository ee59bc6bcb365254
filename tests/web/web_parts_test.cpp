/*
 * Checks the points where the browser page and the program have to agree, mostly by running tables
 * of cases through the hosts code. A key event goes through browserKeyPress and then mapKey; a
 * query is split into pairs by queryParameters, and such pairs become a command line in pageRun.
 * The font, protocol and fit tests read real files whose paths come in as build macros, so they
 * need those files at run time. Each test builds its own input and leaves nothing behind for
 * another.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/fit/picture_fit.h"
#include "hosts/keys/key_map.h"
#include "hosts/web/glyph_file.h"
#include "hosts/web/page_parameters.h"
#include "hosts/web/page_protocol.h"
#include "machine/dump_content.h"
#include "machine/graphics_screen.h"
#include "system/pcf_font.h"

namespace {

using hosts::KeyAction;
using hosts::KeyMods;

// --- the browser's keys through the desktop's table ---

struct BrowserKey {
    // The event's key value, which is a character or a key's name. With code it decides the
    // meaning: "Home" at "Numpad7" is expected to post "7".
    const char* key;
    const char* code;
    KeyMods mods;
    // Passed to mapKey as its second argument. F5 posts the other-key text when this is false and
    // does nothing when it is true.
    bool textEntry;
    KeyAction action;
    // The bytes expected in the post, in Shift-JIS and not in UTF-8. It is empty in the rows whose
    // action is not post.
    std::string text;
};

// Sets one flag on a default KeyMods, so that a table row can name its modifier in place; a row's
// {} leaves the defaults.
KeyMods shift() {
    KeyMods m;
    m.shift = true;
    return m;
}
KeyMods ctrl() {
    KeyMods m;
    m.ctrl = true;
    return m;
}
KeyMods alt() {
    KeyMods m;
    m.alt = true;
    return m;
}
// A flag apart from ctrl and alt: "@" typed with it is expected as the other key, not as a Ctrl
// letter.
KeyMods altGr() {
    KeyMods m;
    m.altGr = true;
    return m;
}
KeyMods capsLock() {
    KeyMods m;
    m.capsLock = true;
    return m;
}

TEST(BrowserKeyTest, KeysMeanWhatTheyMeanInTheWindow) {
    // The count constructor gives a string of length one whatever the character's value, even for
    // NUL.
    const std::string other(1, hosts::kOtherKey);
    // The Ctrl rows expect the letter's number in the alphabet: C is 3, hence \x03, and H is 8,
    // hence \x08, the same byte that Backspace posts.
    const std::vector<BrowserKey> cases = {
        // the character typed, case and Shift as the browser applied them
        {"a", "KeyA", {}, false, KeyAction::post, "a"},
        {"A", "KeyA", shift(), false, KeyAction::post, "A"},
        {"A", "KeyA", capsLock(), false, KeyAction::post, "A"},
        {"!", "Digit1", shift(), false, KeyAction::post, "!"},
        {" ", "Space", {}, false, KeyAction::post, " "},
        // main-row and keypad digits alike, the keypad whatever Num Lock says
        {"7", "Digit7", {}, false, KeyAction::post, "7"},
        {"7", "Numpad7", {}, false, KeyAction::post, "7"},
        {"Home", "Numpad7", {}, false, KeyAction::post, "7"},
        {"Enter", "NumpadEnter", {}, false, KeyAction::post, "\r"},
        {"-", "NumpadSubtract", {}, false, KeyAction::post, "-"},
        // a character of another script: its Shift-JIS text, or any key without one
        {"あ", "", {}, false, KeyAction::post, "\x82\xa0"},
        {"한", "", {}, false, KeyAction::post, other},
        {"@", "KeyQ", altGr(), false, KeyAction::post, other},
        // Ctrl letters by their place, on every layout; Ctrl+C is the break
        {"c", "KeyC", ctrl(), false, KeyAction::post, "\x03"},
        {"C", "KeyC", ctrl(), false, KeyAction::post, "\x03"},
        {"с", "KeyC", ctrl(), false, KeyAction::post, "\x03"},
        {"h", "KeyH", ctrl(), true, KeyAction::post, "\x08"},
        // the editing keys
        {"Enter", "Enter", {}, false, KeyAction::post, "\r"},
        {"Backspace", "Backspace", {}, true, KeyAction::post, "\x08"},
        {"ArrowLeft", "ArrowLeft", {}, true, KeyAction::post, "\x1d"},
        {"Delete", "Delete", {}, true, KeyAction::post, "\x7f"},
        // the page's own keys
        {"Enter", "Enter", alt(), false, KeyAction::toggleFullscreen, ""},
        {"F11", "F11", {}, false, KeyAction::toggleFullscreen, ""},
        {"F12", "F12", {}, false, KeyAction::screenshot, ""},
        // keys without a character of their own are any key outside the line editor
        {"F5", "F5", {}, false, KeyAction::post, other},
        {"PageUp", "PageUp", {}, false, KeyAction::post, other},
        {"Unidentified", "", {}, false, KeyAction::post, other},
        {"F5", "F5", {}, true, KeyAction::none, ""},
        // modifiers, dead keys and the input method's keys do nothing
        {"Shift", "ShiftLeft", shift(), false, KeyAction::none, ""},
        {"Dead", "Quote", {}, false, KeyAction::none, ""},
        {"Process", "KeyA", {}, true, KeyAction::none, ""},
        // with text entry on, the characters come as typed text instead
        {"a", "KeyA", {}, true, KeyAction::none, ""},
        {"7", "Digit7", {}, true, KeyAction::none, ""},
        {"7", "Numpad7", {}, true, KeyAction::post, "7"},
    };
    for (const BrowserKey& c : cases) {
        // A failure inside the loop reports the same source line for every row, so the trace tells
        // which key it was.
        SCOPED_TRACE(std::string(c.key) + " / " + c.code);
        // The last argument, false, marks a first press; the next test passes true for a held key.
        const auto meaning =
            hosts::mapKey(hosts::browserKeyPress(c.key, c.code, c.mods, false), c.textEntry);
        EXPECT_EQ(meaning.action, c.action);
        EXPECT_EQ(meaning.text, c.text);
    }
}

// The same "7" that posts on a first press must give no action when it repeats, while a repeated
// Backspace in text entry still posts its byte.
TEST(BrowserKeyTest, AHeldKeyCountsOnceOutsideTheLineEditor) {
    EXPECT_EQ(hosts::mapKey(hosts::browserKeyPress("7", "Digit7", {}, true), false).action,
              KeyAction::none);
    EXPECT_EQ(hosts::mapKey(hosts::browserKeyPress("Backspace", "Backspace", {}, true), true).text,
              "\x08");
}

// --- the page's parameters ---

struct Parameters {
    // A list of pairs and not a map, because order and duplicates matter: of scale=3 and scale=9
    // the first has to win.
    std::vector<std::pair<std::string, std::string>> given;
    // A switch such as mute adds one element, an option with a value adds two.
    std::vector<std::string> args;
    // The key script itself travels here; args carry only "--script" and the word "keys" in its
    // place.
    std::optional<std::string> keys;
    // Separate from file so that an empty "file=" (true, no contents) differs from no such
    // parameter (false, no contents).
    bool fileGiven;
    // The decoded bytes. "AAEC_w" is base64 in the URL alphabet without padding: "AAEC" gives 00
    // 01 02 and "_w" gives 63 and 48, whose first eight bits are FF. "+" and "/" belong to the
    // other alphabet and are refused.
    std::optional<std::string> file;
    // Only the beginning of the message, so that its wording may go on after the value. When it is
    // set, the row's other expectations are not compared.
    std::optional<std::string> errorStart;
};

TEST(PageParametersTest, ParametersBecomeTheCommandLine) {
    const std::vector<Parameters> cases = {
        {{}, {}, std::nullopt, false, std::nullopt, std::nullopt},
        {{{"keys", "x5q"}, {"clock", "12:00:00.00"}, {"count-us", "0"}, {"scale", "2"}},
         {"--script", "keys", "--clock", "12:00:00.00", "--count-us", "0", "--scale", "2"},
         "x5q",
         false,
         std::nullopt,
         std::nullopt},
        {{{"mute", ""}, {"aspect", "1"}},
         {"--mute", "--aspect"},
         std::nullopt,
         false,
         std::nullopt,
         std::nullopt},
        {{{"mute", "0"}, {"aspect", "0"}}, {}, std::nullopt, false, std::nullopt, std::nullopt},
        // the first of a name counts, unknown names are passed over
        {{{"utm_source", "x"}, {"scale", "3"}, {"scale", "9"}},
         {"--scale", "3"},
         std::nullopt,
         false,
         std::nullopt,
         std::nullopt},
        // a script's NUL is a key like any other
        {{{"keys", std::string("x\0q", 3)}},
         {"--script", "keys"},
         std::string("x\0q", 3),
         false,
         std::nullopt,
         std::nullopt},
        // values are the launcher's to judge
        {{{"scale", "9"}}, {"--scale", "9"}, std::nullopt, false, std::nullopt, std::nullopt},
        {{{"file", ""}}, {}, std::nullopt, true, std::nullopt, std::nullopt},
        {{{"file", "AAEC_w"}},
         {},
         std::nullopt,
         true,
         std::string("\x00\x01\x02\xff", 4),
         std::nullopt},
        {{{"mute", "yes"}}, {}, std::nullopt, false, std::nullopt, "bad value for mute: 'yes'"},
        // the board's address is the launcher's to judge, as --board is; the sharing answer
        // is the page's own
        {{{"board", "ftp://x/"}, {"board-share", "1"}},
         {"--board", "ftp://x/"},
         std::nullopt,
         false,
         std::nullopt,
         std::nullopt},
        {{{"board-share", "0"}}, {}, std::nullopt, false, std::nullopt, std::nullopt},
        {{{"board-share", "yes"}},
         {},
         std::nullopt,
         false,
         std::nullopt,
         "bad value for board-share: 'yes'"},
        {{{"board-share", ""}}, {}, std::nullopt, false, std::nullopt, "bad value for board-share"},
        {{{"file", "AA+/"}}, {}, std::nullopt, true, std::nullopt, "bad value for file: 'AA+/'"},
        {{{"file", std::string(40, 'A') + "!"}},
         {},
         std::nullopt,
         true,
         std::nullopt,
         "bad value for file: 'AAAAAAAAAAAAAAAAAAAAAAAA...'"},
    };
    for (const Parameters& c : cases) {
        const hosts::PageRun run = hosts::pageRun(c.given);
        if (c.errorStart) {
            // Has to be an ASSERT, since the next line dereferences the error.
            ASSERT_TRUE(run.error);
            // Searching backwards from position 0 can match only at 0, which makes this a
            // starts-with test.
            EXPECT_EQ(run.error->rfind(*c.errorStart, 0), 0u) << *run.error;
            continue;
        }
        // The streamed text is evaluated only on failure, when the error is set, so the
        // dereference never meets an empty optional.
        EXPECT_FALSE(run.error) << *run.error;
        EXPECT_EQ(run.args, c.args);
        EXPECT_EQ(run.keys, c.keys);
        EXPECT_EQ(run.fileGiven, c.fileGiven);
        EXPECT_EQ(run.file, c.file);
    }
}

TEST(PageParametersTest, TheQueryIsDecodedAsTheBrowserDecodesAForm) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Also covered here: an empty part between two "&" is dropped, "a=1=2" splits at its first
    // "=", and "=b" keeps an empty name.
    const std::vector<std::pair<std::string, Pairs>> cases = {
        {"", {}},
        {"?", {}},
        {"?keys=x5q&mute", {{"keys", "x5q"}, {"mute", ""}}},
        {"keys=a%7Bwait%203%7D&&scale=02", {{"keys", "a{wait 3}"}, {"scale", "02"}}},
        {"?a=1=2&=b", {{"a", "1=2"}, {"", "b"}}},
        // a blank as "+" or %20, a "+" as %2B
        {"?keys=a+b%20c%2Bd", {{"keys", "a b c+d"}}},
        // a NUL, UTF-8 (山), a byte that is none (U+FFFD), a "%" that is no escape
        {"?keys=%00x&n=%E5%B1%B1&bad=%FF&p=100%&q=%zz",
         {{"keys", std::string("\0x", 2)},
          {"n", "\xE5\xB1\xB1"},
          {"bad", "\xEF\xBF\xBD"},
          {"p", "100%"},
          {"q", "%zz"}}},
    };
    for (const auto& [query, expected] : cases) {
        EXPECT_EQ(hosts::queryParameters(query), expected) << query;
    }
}

// Error texts written for the command line lose the "--" at each option named, not just the first;
// a text naming none comes back unchanged.
TEST(PageParametersTest, OptionsAreNamedAsParameters) {
    EXPECT_EQ(hosts::asParameterNames("bad value for --clock: '25' (HH:MM:SS.CC)"),
              "bad value for clock: '25' (HH:MM:SS.CC)");
    EXPECT_EQ(hosts::asParameterNames("--scale and --scale"), "scale and scale");
    EXPECT_EQ(hosts::asParameterNames("bad key script: at 3"), "bad key script: at 3");
}

// --- the glyph file ---

TEST(GlyphFileTest, TheBakedFileDrawsWhatTheSystemsFontsDraw) {
    auto pcf = sys::loadPcfFont(NOKNOK_FONT_DIR_FOR_TESTS);
    // Baked from the very font it is compared with, so a difference can come only from the baking
    // or the loading.
    const std::string file = hosts::bakeGlyphFile(*pcf);
    auto baked = hosts::loadGlyphFile(file);
    ASSERT_TRUE(baked);
    int wide = 0;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the
    // loop.
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        EXPECT_EQ(baked->narrow(byte).present, pcf->narrow(byte).present) << b;
        EXPECT_EQ(baked->narrow(byte).rows, pcf->narrow(byte).rows) << b;
    }
    for (int lead = 0; lead < 256; ++lead) {
        for (int trail = 0; trail < 256; ++trail) {
            const auto l = static_cast<std::uint8_t>(lead);
            const auto t = static_cast<std::uint8_t>(trail);
            // ASSERT stops at the first wrong pair; with 65536 pairs, EXPECT could flood the
            // output.
            ASSERT_EQ(baked->wide(l, t).present, pcf->wide(l, t).present) << lead << " " << trail;
            ASSERT_EQ(baked->wide(l, t).rows, pcf->wide(l, t).rows) << lead << " " << trail;
            // Adds 1 for a glyph that is present and 0 otherwise.
            wide += baked->wide(l, t).present;
        }
    }
    // the whole double-width set of jiskan16: JIS X 0208's 6877 characters
    EXPECT_GE(wide, 6877);
}

TEST(GlyphFileTest, ABrokenFileIsNoFont) {
    auto pcf = sys::loadPcfFont(NOKNOK_FONT_DIR_FOR_TESTS);
    const std::string file = hosts::bakeGlyphFile(*pcf);
    EXPECT_FALSE(hosts::loadGlyphFile(""));
    // Only the first eight bytes change, so this shows that the header alone can refuse a file.
    EXPECT_FALSE(hosts::loadGlyphFile("NKGLYPH2" + file.substr(8)));
    // One byte too few here and one too many in the next check: the length has to match exactly.
    EXPECT_FALSE(hosts::loadGlyphFile(file.substr(0, file.size() - 1)));
    EXPECT_FALSE(hosts::loadGlyphFile(file + "x"));
    EXPECT_FALSE(hosts::loadGlyphFile(file.substr(0, 1000)));
}

// --- what crosses between the page and the program, named on both sides ---

std::string fileText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    // ASSERT cannot be used in a function that returns a value. After a failed open the result is
    // an empty string, and the caller goes on with that.
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// protocol.js's groups, `export const group = Object.freeze({name: value, ...})`, as
// "group.name" and the value's text (a string's without its quotes)
std::map<std::string, std::string> pageProtocol() {
    // Kept in a variable because the regex matches point into it; body below is kept for the same
    // reason.
    const std::string text = fileText(NOKNOK_PAGE_PROTOCOL_JS);
    // The body runs to the first "}", which must be followed by ");". Groups therefore have to be
    // flat: one with a nested object would not match at all.
    const std::regex group(R"(export const (\w+) = Object\.freeze\(\{([^}]*)\}\);)");
    // Takes whole decimal numbers and single-quoted strings. An entry with a double-quoted value
    // is not collected, and its name would then be lacking in the comparison.
    const std::regex entry(R"((\w+):\s*(-?\d+|'[^']*'))");
    std::map<std::string, std::string> names;
    for (auto g = std::sregex_iterator(text.begin(), text.end(), group);
         g != std::sregex_iterator(); ++g) {
        const std::string body = (*g)[2];
        for (auto e = std::sregex_iterator(body.begin(), body.end(), entry);
             e != std::sregex_iterator(); ++e) {
            std::string value = (*e)[2];
            // The pattern guarantees the closing quote, so 'abc' with its five characters becomes
            // the three in the middle, and '' becomes empty.
            if (value.front() == '\'') value = value.substr(1, value.size() - 2);
            names[(*g)[1].str() + "." + (*e)[1].str()] = value;
        }
    }
    return names;
}

// Splits the page's entries in two: the "end." group is compared as a set of values, everything
// else by name and number.
TEST(PageProtocolTest, ThePagesNumbersAreTheProgramsOnes) {
    std::map<std::string, std::string> page = pageProtocol();
    std::set<std::string> ends;
    for (auto it = page.begin(); it != page.end();) {
        if (it->first.rfind("end.", 0) == 0) {
            ends.insert(it->second);
            // erase returns the following entry, so the iterator is advanced only in the other
            // branch.
            it = page.erase(it);
        } else {
            ++it;
        }
    }
    std::map<std::string, std::string> program;
    for (const hosts::page::Number& n : hosts::page::kNumbers) {
        // Numbers are compared as text, so the page has to write them in plain decimal, without
        // leading zeros.
        program[std::string(n.group) + "." + std::string(n.name)] = std::to_string(n.value);
    }
    // Equality of whole maps works in both directions: a name known to one side only fails as
    // well.
    EXPECT_EQ(page, program);
    EXPECT_EQ(program.at("picture.width"), std::to_string(machine::kScreenWidth));
    EXPECT_EQ(program.at("picture.height"), std::to_string(machine::kScreenHeight));

    // This ending has no EndReason of its own, so it is put in by hand before the reasons' names.
    std::set<std::string> programEnds{std::string(hosts::page::kBadParametersEnd)};
    // The reasons are listed by hand; a new one that the page also names has to be added here or
    // the sets differ.
    for (machine::EndReason e :
         {machine::EndReason::quit, machine::EndReason::window, machine::EndReason::script,
          machine::EndReason::breakKey, machine::EndReason::failure}) {
        programEnds.insert(machine::endName(e));
    }
    EXPECT_EQ(ends, programEnds);
}

// --- the picture's fit: the table the page's fit passes too ---

TEST(PictureFitTableTest, TheProgramsFitIsTheTables) {
    std::istringstream table(fileText(NOKNOK_FIT_CASES));
    int cases = 0;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        int width, height, aspect, whole, shownWidth, shownHeight;
        // A row needs six whole numbers, and the test stops at one that has fewer, since the
        // values would be unusable.
        ASSERT_TRUE(row >> width >> height >> aspect >> whole >> shownWidth >> shownHeight) << line;
        const hosts::Size picture{machine::kScreenWidth, machine::kScreenHeight};
        // The table's aspect column is a flag: any value but 0 passes true to shownShape.
        const hosts::PictureFit fit =
            hosts::fitPicture({width, height}, picture, hosts::shownShape(picture, aspect != 0));
        EXPECT_EQ(fit.wholeFactor, whole) << line;
        EXPECT_EQ(fit.place.width, shownWidth) << line;
        EXPECT_EQ(fit.place.height, shownHeight) << line;
        ++cases;
    }
    // Without this, a table that is empty or could not be read would run no comparison at all.
    EXPECT_GT(cases, 0);
}

}  // namespace
