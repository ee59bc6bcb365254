/*
 * Builds the bytes of a dump in memory and opens no file: a JSON text with the run's end and the
 * screens' settings, the text cells as raw bytes, and a page as a view of its own pixels. The JSON
 * is put together by hand in a fixed order of keys, so the free text of the message goes through
 * the escaping function first.
 */
#include "machine/dump_content.h"

#include <cstdio>

#include "machine/graphics_screen.h"
#include "machine/text_screen.h"
#include "machine/utf8.h"

namespace machine {

const char* endName(EndReason end) {
    switch (end) {
        case EndReason::quit:
            return "quit";
        case EndReason::window:
            return "window";
        case EndReason::script:
            return "script";
        case EndReason::breakKey:
            return "break";
        case EndReason::failure:
            return "failure";
    }
    // Reached only by a value that is none of the enumerators, so a caller gets a usable name
    // whatever it passes.
    return "failure";
}

std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
            ++i;
        } else if (b < 0x20 || b == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
            out += escaped;
            ++i;
        } else if (const std::size_t n = utf8Length(s, i); n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // Only the one bad byte is passed over, so the next byte is tried as a fresh start:
            // 'A', 0xFF, 'B' gives A, U+FFFD, B.
            ++i;
        }
    }
    out += '"';
    return out;
}

std::string stateJson(const GraphicsScreen& graphics, const TextScreen& text, EndReason end,
                      const std::optional<std::string>& messageUtf8, int exitStatus) {
    std::string json = "{\n";
    json += "  \"end\": \"" + std::string(endName(end)) + "\",\n";
    // No message gives a bare null, while an empty one gives "", so a reader can tell them apart.
    json += "  \"message\": " + (messageUtf8 ? jsonString(*messageUtf8) : "null") + ",\n";
    json += "  \"exit_status\": " + std::to_string(exitStatus) + ",\n";
    json += "  \"palette\": [";
    for (std::size_t i = 0; i < graphics.palette().size(); ++i) {
        if (i > 0) json += ", ";
        json += std::to_string(graphics.palette()[i]);
    }
    json += "],\n";
    json += "  \"draw_page\": " + std::to_string(graphics.drawPage()) + ",\n";
    json += "  \"shown_page\": " + std::to_string(graphics.shownPage()) + ",\n";
    json += "  \"cursor\": [" + std::to_string(text.row()) + ", " + std::to_string(text.column()) +
            "],\n";
    json += "  \"text_color\": " + std::to_string(text.color()) + ",\n";
    json += "  \"colors\": [\n";
    for (int r = 1; r <= TextScreen::kRows; ++r) {
        json += "    \"";
        for (int c = 1; c <= TextScreen::kColumns; ++c) {
            // The mask keeps the number to one digit, so a string's index is the column less one.
            json += static_cast<char>('0' + (text.cell(r, c).color & 7));
        }
        json += r < TextScreen::kRows ? "\",\n" : "\"\n";
    }
    json += "  ]\n}\n";
    return json;
}

std::string textBytes(const TextScreen& text) {
    std::string out;
    out.reserve(TextScreen::kRows * (TextScreen::kColumns + 1));
    for (int r = 1; r <= TextScreen::kRows; ++r) {
        for (int c = 1; c <= TextScreen::kColumns; ++c) {
            out += static_cast<char>(text.cell(r, c).byte);
        }
        out += '\n';
    }
    return out;
}

std::string_view pageBytes(const Page& page) {
    // Nothing is copied: the view is good only while the page lives, and it shows later drawing
    // too.
    return {reinterpret_cast<const char*>(page.data()), page.size()};
}

}  // namespace machine
