#pragma once
#include <optional>
#include <string>

#include "failure.h"

namespace platform {

class Machine;
class GraphicsScreen;
class TextScreen;
class Font;

// Writes screen.png, page0.bin, page1.bin, text.bin and state.json into dir (created when
// missing). Gives an error text when it could not.
std::optional<std::string> writeDump(const std::string& dir, const Machine& machine, EndReason end,
                                     const std::optional<std::string>& messageUtf8, int exitStatus);

// The same from the screens themselves; screen.png is left out when font is null.
std::optional<std::string> writeDumpFiles(const std::string& dir, const GraphicsScreen& graphics,
                                          const TextScreen& text, const Font* font, EndReason end,
                                          const std::optional<std::string>& messageUtf8,
                                          int exitStatus);

}  // namespace platform
