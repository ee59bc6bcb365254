#pragma once
#include <optional>
#include <string>

#include "machine/failure.h"

namespace machine {
class Machine;
class GraphicsScreen;
class TextScreen;
class Font;
}  // namespace machine

namespace sys {

// Writes screen.png, page0.bin, page1.bin, text.bin and state.json into dir (created when
// missing). Gives an error text when it could not.
std::optional<std::string> writeDump(const std::string& dir, const machine::Machine& machine,
                                     machine::EndReason end,
                                     const std::optional<std::string>& messageUtf8, int exitStatus);

// The same from the screens themselves; screen.png is left out when font is null.
std::optional<std::string> writeDumpFiles(const std::string& dir,
                                          const machine::GraphicsScreen& graphics,
                                          const machine::TextScreen& text,
                                          const machine::Font* font, machine::EndReason end,
                                          const std::optional<std::string>& messageUtf8,
                                          int exitStatus);

}  // namespace sys
