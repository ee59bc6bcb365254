#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace sys {

// Encodes width x height pixels of 0x00RRGGBB, row by row, as the bytes of an RGB PNG
// file; nothing for a size that has no picture. Throws std::bad_alloc when memory runs out.
std::optional<std::string> encodePng(const std::uint32_t* rgb, int width, int height);

// Encodes and writes the picture whole or not at all; gives the reason when it could not.
// Throws std::bad_alloc as encodePng does.
std::optional<std::string> writePng(const std::string& path, const std::uint32_t* rgb, int width,
                                    int height);

}  // namespace sys
