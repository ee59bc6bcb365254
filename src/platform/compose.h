#pragma once
#include <cstdint>
#include <vector>

namespace platform {

class GraphicsScreen;
class TextScreen;
class Font;

// Text colours 0-7 at full intensity, as 0xRRGGBB.
extern const std::uint32_t kTextColors[8];

// What the monitor shows, 640 x 400 pixels of 0x00RRGGBB: the shown page through the
// palette, the strokes of the text layer over it (and the cursor when it is visible).
void composeFrame(const GraphicsScreen& graphics, const TextScreen& text, const Font& font,
                  std::uint32_t* rgb);

// Writes 640 x 400 0x00RRGGBB pixels as a PNG file; false when it could not.
bool writePng(const char* path, const std::uint32_t* rgb, int width, int height);

// Reads a PNG file as 0x00RRGGBB pixels row by row; empty when it could not.
std::vector<std::uint32_t> readPng(const char* path, int& width, int& height);

}  // namespace platform
