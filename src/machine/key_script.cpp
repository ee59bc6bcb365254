#include "machine/key_script.h"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "machine/sjis.h"
#include "machine/utf8.h"

namespace machine {
namespace {

// Named keys, in the order the recorder prefers them when a byte has two spellings.
struct NamedKey {
    std::string_view name;
    char byte;
};
constexpr std::array<NamedKey, 10> kNamedKeys{{
    {"space", ' '},
    {"enter", '\x0D'},
    {"bs", '\x08'},
    {"del", '\x7F'},
    {"left", '\x1D'},
    {"right", '\x1C'},
    {"home", '\x0B'},
    {"ins", '\x12'},
    {"tab", '\x09'},
    {"lf", '\x0A'},
}};

constexpr char32_t kByteOrderMark = 0xFEFF;

bool isSeparator(char32_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A whole number of decimal digits that fits 64 bits, or nothing.
std::optional<std::int64_t> parseCount(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::int64_t n = 0;
    for (char d : digits) {
        if (!isDigit(d)) return std::nullopt;
        const int v = d - '0';
        if (n > (std::numeric_limits<std::int64_t>::max() - v) / 10) return std::nullopt;
        n = n * 10 + v;
    }
    return n;
}

// The item inside one pair of braces; throws for anything unknown.
ScriptItem parseBraced(std::string_view inside, std::size_t position, bool first,
                       KeyScript& script) {
    std::string_view body = trimBlanks(inside);
    std::string_view name = body;
    std::string_view argument;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (isBlank(body[i])) {
            name = body.substr(0, i);
            argument = trimBlanks(body.substr(i));
            break;
        }
    }
    const std::string shown = "{" + std::string(inside) + "}";
    if (name == "wait") {
        if (argument.empty()) return ScriptItem{"", 1};
        auto n = parseCount(argument);
        if (!n || *n > kMostWaits) throw ScriptError(position, "bad count in " + shown);
        return ScriptItem{"", *n};
    }
    if (name == "clock") {
        if (!first) throw ScriptError(position, "{clock} must be the first item");
        if (!parseClock(argument)) throw ScriptError(position, "bad time in " + shown);
        script.clock = std::string(argument);
        return ScriptItem{"", 0};
    }
    if (!argument.empty()) throw ScriptError(position, "unknown item " + shown);
    for (const NamedKey& k : kNamedKeys) {
        if (name == k.name) return ScriptItem{std::string(1, k.byte), 0};
    }
    if (name == "lbrace") return ScriptItem{"{", 0};
    if (name.size() == 6 && name.substr(0, 5) == "ctrl-") {
        char letter = name[5];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (letter >= 'A' && letter <= 'Z') {
            return ScriptItem{std::string(1, static_cast<char>(letter - 'A' + 1)), 0};
        }
    }
    if (name.size() == 3 && name.substr(0, 2) == "kp" && isDigit(name[2])) {
        return ScriptItem{std::string(1, name[2]), 0};
    }
    throw ScriptError(position, "unknown item " + shown);
}

bool twoDigits(std::string_view s, std::size_t at, int limit, int& value) {
    if (!isDigit(s[at]) || !isDigit(s[at + 1])) return false;
    value = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return value <= limit;
}

// How one key read is written back: by name where it has one, as its character otherwise.
std::string spell(std::string_view key) {
    if (key.size() == 1) {
        const char b = key[0];
        if (b == '{') return "{lbrace}";
        for (const NamedKey& k : kNamedKeys) {
            if (b == k.byte) return "{" + std::string(k.name) + "}";
        }
        if (b >= 0x01 && b <= 0x1A)
            return std::string("{ctrl-") + static_cast<char>('A' + b - 1) + "}";
        // 0x00, Escape and the up and down keys have no name; like {ctrl-A} they are "any
        // key" to the screens and refused by the line editor, so the replay goes the same way
        if (static_cast<std::uint8_t>(b) < 0x20) return "{ctrl-A}";
        if (static_cast<std::uint8_t>(b) < 0x80) return std::string(key);
    }
    std::string utf8 = sjisToUtf8(key);
    if (utf8.empty() || utf8.find("\xEF\xBF\xBD") != std::string::npos) {
        // not a character of the code page (the keyboard never delivers one): the nearest
        // thing a script can say is an ordinary key that the line editor stores as typed
        return "?";
    }
    return utf8;
}

}  // namespace

ScriptError::ScriptError(std::size_t position, const std::string& what)
    : std::runtime_error("key script, character " + std::to_string(position) + ": " + what),
      position(position) {}

KeyScript parseKeyScript(std::string_view utf8) {
    KeyScript script;
    std::size_t at = 0;
    std::size_t position = 0;  // characters read so far
    bool first = true;
    while (at < utf8.size()) {
        const std::size_t start = at;
        ++position;
        const Utf8Char decoded = decodeUtf8(utf8, at);
        if (decoded.length == 0) throw ScriptError(position, "not UTF-8");
        at += decoded.length;
        const char32_t c = decoded.codePoint;
        // an editor's byte order mark is no key
        if (c == kByteOrderMark && start == 0) continue;
        if (isSeparator(c)) continue;
        if (c != '{') {
            auto sjis = codePointToSjis(c);
            if (!sjis) {
                throw ScriptError(position, "\"" + std::string(utf8.substr(start, at - start)) +
                                                "\" has no Shift-JIS code");
            }
            // a character the code page writes as no bytes (Unicode's tag characters) is no
            // key, as an empty item would read back as a wait
            if (sjis->empty()) continue;
            script.items.push_back(ScriptItem{std::move(*sjis), 0});
            first = false;
            continue;
        }
        const std::size_t itemPosition = position;
        const std::size_t close = utf8.find('}', at);
        const std::size_t newline = utf8.find_first_of("\r\n{", at);
        if (close == std::string_view::npos || newline < close) {
            throw ScriptError(itemPosition, "\"{\" without \"}\"");
        }
        const std::string_view inside = utf8.substr(at, close - at);
        // count the characters inside for the positions of later items
        for (std::size_t i = at; i <= close;) {
            const std::size_t length = utf8Length(utf8, i);
            if (length == 0) throw ScriptError(position + 1, "not UTF-8");
            i += length;
            ++position;
        }
        at = close + 1;
        ScriptItem item = parseBraced(inside, itemPosition, first, script);
        first = false;
        if (item.isWait() && item.waits() == 0) continue;
        script.items.push_back(std::move(item));
    }
    return script;
}

std::optional<float> parseClock(std::string_view text) {
    if (text.size() != 11 || text[2] != ':' || text[5] != ':' || text[8] != '.')
        return std::nullopt;
    int h, m, s, c;
    if (!twoDigits(text, 0, 23, h) || !twoDigits(text, 3, 59, m) || !twoDigits(text, 6, 59, s) ||
        !twoDigits(text, 9, 99, c)) {
        return std::nullopt;
    }
    const long hundredths = ((h * 60L + m) * 60L + s) * 100L + c;
    return static_cast<float>(hundredths) / 100.0f;
}

KeyRecorder::KeyRecorder(std::string clock) : out_("{clock " + clock + "}\n") {}

void KeyRecorder::key(std::string_view sjis) {
    if (sjis.empty()) {
        emptyRead();
        return;
    }
    if (pendingWaits_ > 0) {
        out_ += "{wait " + std::to_string(pendingWaits_) + "}";
        // a long wait is a pause of the player: start the keys after it on a new line
        out_ += pendingWaits_ >= kLongWait ? "\n" : " ";
        itemsOnLine_ = pendingWaits_ >= kLongWait ? 0 : itemsOnLine_ + 1;
        pendingWaits_ = 0;
    }
    out_ += spell(sjis);
    if (++itemsOnLine_ >= kItemsPerLine) {
        out_ += "\n";
        itemsOnLine_ = 0;
    }
}

void KeyRecorder::emptyRead(std::int64_t reads) {
    pendingWaits_ += reads;
}

std::string KeyRecorder::text() const {
    std::string all = out_;
    if (pendingWaits_ > 0) all += "{wait " + std::to_string(pendingWaits_) + "}";
    if (all.back() != '\n') all += "\n";
    return all;
}

}  // namespace machine
