#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "machine/font.h"

namespace hosts {

// The glyphs of the text layer as one compact file, so that a host without the system's
// fonts (the page) draws exactly what the desktop draws: every narrow glyph, and every
// two-byte glyph a Shift-JIS lead byte 0x81-0xFC and trail byte 0x40-0xFC give.
//
//   "NKGLYPH1"
//   256 bytes: 1 where the narrow glyph is present
//   256 x 16 bytes: the narrow glyphs' rows, bit 7 the left pixel
//   124 x 189 bits, lead by lead, trail by trail, low bit first: 1 where present
//   32 bytes for each present two-byte glyph in that order: 16 rows, high byte first

// The file of `font`'s glyphs.
std::string bakeGlyphFile(const machine::Font& font);
// The font of a glyph file; nothing when the bytes are not one.
std::unique_ptr<machine::Font> loadGlyphFile(std::string_view bytes);

}  // namespace hosts
