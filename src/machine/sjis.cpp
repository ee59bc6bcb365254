#include "machine/sjis.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "machine/cp932_table.h"
#include "machine/utf8.h"

namespace machine {
namespace {

// Code page 932, not plain Shift-JIS: it takes the characters people type every day
// (the full-width tilde, the wave dash, NEC's extra symbols) that SHIFT_JIS refuses. The
// tables are the C library's converter, written out (tools/make_cp932_table.cpp).

constexpr char32_t kReplacement = 0xFFFD;

// The character of a lead and a trail byte, or 0.
char32_t pairCharacter(std::uint8_t lead, std::uint8_t trail) {
    if (!isTrailByte(trail)) return 0;
    return cp932::kPairs[cp932::leadIndex(lead)][trail - cp932::kFirstTrail];
}

// Appends the code of c; false when c has none.
bool appendCode(std::string& out, char32_t c) {
    const cp932::Encoding* begin = cp932::kEncodings;
    const cp932::Encoding* end = begin + cp932::kEncodingCount;
    const cp932::Encoding* at = std::lower_bound(
        begin, end, c, [](const cp932::Encoding& e, char32_t v) { return e.character < v; });
    if (at == end || at->character != c) return false;
    if (at->code == cp932::kNoBytes) return true;  // the converter drops Unicode's tag characters
    if (at->code > 0xFF) out += static_cast<char>(at->code >> 8);
    out += static_cast<char>(at->code & 0xFF);
    return true;
}

}  // namespace

std::optional<std::string> utf8ToSjis(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Char c = decodeUtf8(utf8, i);
        if (c.length == 0 || !appendCode(out, c.codePoint)) return std::nullopt;
        i += c.length;
    }
    return out;
}

std::string sjisToUtf8(std::string_view sjis) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(sjis[i]); };
    std::string out;
    for (std::size_t i = 0; i < sjis.size();) {
        const std::uint16_t single = cp932::kSingleBytes[byte(i)];
        if (single == cp932::kLeadByte && i + 1 < sjis.size()) {
            if (const char32_t c = pairCharacter(byte(i), byte(i + 1)); c != 0) {
                appendUtf8(out, c);
                i += 2;
                continue;
            }
        }
        // a byte that is no character, a lead byte at the end or one that makes no pair with
        // the byte after it: U+FFFD in its place, and on from the next byte
        const bool bad = single == cp932::kLeadByte || single == cp932::kNoCharacter;
        appendUtf8(out, bad ? kReplacement : single);
        ++i;
    }
    return out;
}

std::optional<std::string> codePointToSjis(char32_t c) {
    std::string out;
    if (!appendCode(out, c)) return std::nullopt;
    return out;
}

const std::string& sj(const char* utf8) {
    static std::mutex lock;
    static std::unordered_map<const char*, std::string> cache;
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find(utf8);
    if (it == cache.end()) {
        // the program's own texts are all in the code page; anything else is a typo here
        it = cache.emplace(utf8, utf8ToSjis(utf8).value_or("?")).first;
    }
    return it->second;
}

}  // namespace machine
