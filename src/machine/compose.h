#pragma once
#include <cstdint>

#include "machine/pixel_route.h"

namespace machine {

class GraphicsScreen;
class TextScreen;
class Font;

// Text colours 0-7 at full intensity, as 0xRRGGBB.
extern const std::uint32_t kTextColors[8];

// What the monitor shows, 640 x 400 pixels of 0x00RRGGBB: the shown page through the
// palette, the strokes of the text layer over it (and the cursor when it is visible).
void composeFrame(const GraphicsScreen& graphics, const TextScreen& text, const Font& font,
                  std::uint32_t* rgb);
// The same by the route given, which must be one of availableRoutes().
void composeFrame(const GraphicsScreen& graphics, const TextScreen& text, const Font& font,
                  std::uint32_t* rgb, PixelRoute route);

}  // namespace machine
