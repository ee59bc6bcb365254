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
// missing), each whole or not at all. state.json comes last, saying the run's end and
// `exitStatus`: when another file could not be written it is not written either, and one of
// an earlier run is removed. A picture that cannot be drawn (no font) is left out and the
// state says exit status 1. Gives an error text when the dump is not whole; throws
// std::bad_alloc when memory runs out, with state.json removed.
std::optional<std::string> writeDump(const std::string& dir, const machine::Machine& machine,
                                     machine::EndReason end,
                                     const std::optional<std::string>& messageUtf8, int exitStatus);

// The same from the screens themselves; screen.png is left out (and one of an earlier run
// removed) when font is null.
std::optional<std::string> writeDumpFiles(const std::string& dir,
                                          const machine::GraphicsScreen& graphics,
                                          const machine::TextScreen& text,
                                          const machine::Font* font, machine::EndReason end,
                                          const std::optional<std::string>& messageUtf8,
                                          int exitStatus);

}  // namespace sys
