#pragma once
#include <cstdint>
#include <vector>

namespace testing_support {

// Reads a PNG file as 0x00RRGGBB pixels row by row; empty when it could not.
std::vector<std::uint32_t> readPng(const char* path, int& width, int& height);

}  // namespace testing_support
