#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "machine/failure.h"
#include "machine/graphics_screen.h"

namespace machine {

class TextScreen;

// The files of a dump, as bytes, whoever stores them: a folder of the system's, or the
// page of the browser build.

// "quit", "window", "script", "break" or "failure".
const char* endName(EndReason end);
// A JSON string; a byte that is not well-formed UTF-8 becomes U+FFFD, so the file always
// parses whatever the text holds.
std::string jsonString(std::string_view s);
// state.json: the end, the message, the exit status, the palette, the pages, the cursor
// and the colours of the text cells.
std::string stateJson(const GraphicsScreen& graphics, const TextScreen& text, EndReason end,
                      const std::optional<std::string>& messageUtf8, int exitStatus);
// text.bin: 25 rows of 80 cell bytes, each row ended by a line feed.
std::string textBytes(const TextScreen& text);
// page0.bin and page1.bin: a colour number a byte, row by row.
std::string_view pageBytes(const Page& page);

}  // namespace machine
