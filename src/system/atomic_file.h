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

// The same under a name that must be new: whatever stands there already (a link included)
// is kept, and `taken` says that this was why nothing was written.
std::optional<std::string> writeNewFileAtomically(const std::string& path, std::string_view bytes,
                                                  bool& taken);

}  // namespace sys
