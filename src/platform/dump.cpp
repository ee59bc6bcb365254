/*
 * Saves the final state of a run as a folder of files: both pages and the text cells as raw bytes,
 * the rest as JSON, and the composed picture as a PNG. writeDump fetches the font first and passes
 * null when that fails, so the other files are still written. One file's failure does not stop the
 * next. Problems come back as text, the first file problem standing for later ones.
 */
#include "platform/dump.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/compose.h"
#include "platform/font.h"
#include "platform/graphics_screen.h"
#include "platform/machine.h"
#include "platform/text_screen.h"

namespace platform {

namespace {

// Written under a temporary name and renamed, so a file of the dump is whole or absent.
bool writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path temporary = path;
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so an error that shows up only then, such as a full disk, is
        // seen by the test below. A failed open ends there too, since it leaves the stream in a
        // failed state.
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        // The removal overwrites error, but by now the result is false either way.
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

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
    // Covers a value outside the enumerators; with no default in the switch, a compiler can still
    // warn about an enumerator that lacks a case.
    return "failure";
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    std::size_t n;
    char32_t cp;
    if (b < 0x80) return 1;
    // The lead ranges leave out 80-BF, which are continuation bytes, C0 and C1, which could only
    // start overlong forms, and F5-FF, which would pass U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to s[i + n - 1] without a check of its own.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    // The bit patterns alone let some bad values through: ED A0 80 gathers to 0xD800, a surrogate,
    // and F0 80 80 80 to 0, which needs no four bytes.
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// A JSON string; a byte that is not well-formed UTF-8 becomes U+FFFD, so the file always
// parses whatever the message holds.
std::string jsonString(std::string_view s) {
    std::string out = "\"";
    // The loop header does not step i; each branch must advance it by the bytes it used, or the
    // loop would not end.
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
            // These three bytes are U+FFFD. Only one input byte is skipped, so decoding can pick
            // up again at the next one; a message ending in the cut-off pair E3 81 yields two
            // replacements.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    out += '"';
    return out;
}

// Builds the JSON by hand in a fixed key order. Only the message goes through jsonString; the
// other values are numbers, digits or fixed names that need no escaping. No message is written as
// null, which keeps it apart from an empty string.
std::string stateJson(const GraphicsScreen& graphics, const TextScreen& text, EndReason end,
                      const std::optional<std::string>& messageUtf8, int exitStatus) {
    std::string json = "{\n";
    json += "  \"end\": \"" + std::string(endName(end)) + "\",\n";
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
            // The mask keeps the colour to one digit, 0-7, so character c - 1 of a row's string
            // belongs to column c.
            json += static_cast<char>('0' + (text.cell(r, c).color & 7));
        }
        // JSON allows no comma after the last element, so the final row goes without.
        json += r < TextScreen::kRows ? "\",\n" : "\"\n";
    }
    json += "  ]\n}\n";
    return json;
}

// Bytes are copied as the cells hold them, with no conversion of two-byte characters. As each row
// ends in a newline, the cell at row r, column c is at offset (r - 1) * (kColumns + 1) + c - 1.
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

// A view of the page's own storage, not a copy, so it must not outlive the page.
std::string_view pageBytes(const Page& page) {
    return {reinterpret_cast<const char*>(page.data()), page.size()};
}

}  // namespace

std::optional<std::string> writeDumpFiles(const std::string& dir, const GraphicsScreen& graphics,
                                          const TextScreen& text, const Font* font, EndReason end,
                                          const std::optional<std::string>& messageUtf8,
                                          int exitStatus) {
    const std::filesystem::path folder = dir;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A folder that already exists is no error, and files of the same names in it are replaced.
    if (error || !std::filesystem::is_directory(folder)) {
        return "dump folder " + dir + " could not be created" +
               (error ? ": " + error.message() : std::string());
    }

    std::optional<std::string> problem;
    const auto note = [&](const std::string& what) {
        // Keeps the first problem only; later ones are dropped.
        if (!problem) problem = what;
    };
    const auto write = [&](const char* name, std::string_view bytes) {
        if (!writeFile(folder / name, bytes))
            note("dump file " + (folder / name).string() + " could not be written");
    };

    write("page0.bin", pageBytes(graphics.page(0)));
    write("page1.bin", pageBytes(graphics.page(1)));
    // The temporary string lives until the call returns, so the view passed to write stays valid.
    write("text.bin", textBytes(text));
    write("state.json", stateJson(graphics, text, end, messageUtf8, exitStatus));
    if (font != nullptr) {
        // Must hold the full screen, because composeFrame gets a bare pointer and no length.
        std::vector<std::uint32_t> rgb(kScreenWidth * kScreenHeight);
        composeFrame(graphics, text, *font, rgb.data());
        const std::string png = (folder / "screen.png").string();
        if (!writePng(png.c_str(), rgb.data(), kScreenWidth, kScreenHeight)) {
            note("dump file " + png + " could not be written");
        }
    }
    return problem;
}

std::optional<std::string> writeDump(const std::string& dir, const Machine& machine, EndReason end,
                                     const std::optional<std::string>& messageUtf8,
                                     int exitStatus) {
    const Font* font = nullptr;
    std::optional<std::string> fontProblem;
    try {
        font = &sharedFont();
    } catch (const Failure& failure) {
        fontProblem = std::string("screen.png not written: ") + failure.what();
    }
    auto problem =
        writeDumpFiles(dir, machine.graphics, machine.text, font, end, messageUtf8, exitStatus);
    // The two causes are independent, so both are told, the font first; with one alone, that one
    // is returned.
    if (problem && fontProblem) return *fontProblem + "; " + *problem;
    return problem ? problem : fontProblem;
}

}  // namespace platform
