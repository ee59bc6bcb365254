#pragma once
#include <memory>
#include <string>

#include "machine/font.h"

namespace sys {

// The text layer's glyphs from the PCF fonts of xfonts-base, read through FreeType: the
// narrow set rendered at once, each two-byte glyph on first use.
// Both throw machine::Failure naming the package when a file is missing, and
// std::bad_alloc when memory runs out (a glyph rendered later too).
std::unique_ptr<machine::Font> loadPcfFont();
// The same from another folder holding 8x16rk.pcf.gz and jiskan16.pcf.gz.
std::unique_ptr<machine::Font> loadPcfFont(const std::string& dir);

// The fonts, loaded on first use and kept for the run, for the window and the dump alike;
// throws as loadPcfFont() does (and tries again on the next call).
const machine::Font& sharedFont();

}  // namespace sys
