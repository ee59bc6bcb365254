#include "launcher/terminal_text.h"

#include <cstdint>

#include "machine/utf8.h"

namespace launcher {
namespace {

// The bidirectional marks, embeddings, overrides and isolates, and the line and paragraph
// separators: a terminal shows the text after them reversed or on another line.
bool reorders(std::string_view character) {
    if (character.size() < 2) return false;
    const char32_t c = machine::decodeUtf8(character, 0).codePoint;
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string terminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](std::string_view bytes) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (const char c : bytes) {
            const auto b = static_cast<std::uint8_t>(c);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t n = machine::utf8Length(text, i);
        if (n == 0) n = 1;
        const std::string_view character = text.substr(i, n);
        // C0, DEL and the C1 controls (U+0080-U+009F), which terminals may also obey, and the
        // characters that turn the direction of the text around them or break its line
        const bool control =
            lead < 0x20 || lead == 0x7F ||
            (lead == 0xC2 && n == 2 && static_cast<std::uint8_t>(text[i + 1]) < 0xA0) ||
            reorders(character);
        if (control || machine::utf8Length(text, i) == 0)
            escape(character);
        else
            out += character;
        i += n;
    }
    return out;
}

}  // namespace launcher
