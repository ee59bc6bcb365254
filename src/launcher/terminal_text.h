#pragma once
#include <string>
#include <string_view>

namespace launcher {

// Text from outside (the command line, a key script, a file name) as it may be shown on a
// terminal: control characters and bytes that are not well-formed UTF-8 are written as
// \xNN, one a byte; printable text, Japanese included, stays as it is.
std::string terminalText(std::string_view text);

}  // namespace launcher
