#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace sys {

// Writes bytes under the name `path` whole or not at all: into a new temporary file of
// the same folder (created exclusively, never through a link), flushed and closed with
// every error checked, then renamed over the name. On failure the file of that name is
// left as it was, no temporary file stays behind, and the reason is given.
std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace sys
