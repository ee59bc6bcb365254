#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace machine {

// The program's texts are written in UTF-8 and shown as Shift-JIS (code page 932).
// A text literal of the program, converted once and kept.
const std::string& sj(const char* utf8);
// Whole-text conversions; nothing when a character has no code on the other side.
std::optional<std::string> utf8ToSjis(std::string_view utf8);
std::string sjisToUtf8(std::string_view sjis);  // an unconvertible byte becomes U+FFFD
// One code point as Shift-JIS (1 or 2 bytes, none for Unicode's tag characters), or nothing.
std::optional<std::string> codePointToSjis(char32_t c);

// True for a byte that starts a two-byte character.
constexpr bool isLeadByte(std::uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
// True for a byte that can end a two-byte character.
constexpr bool isTrailByte(std::uint8_t b) {
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

}  // namespace machine
