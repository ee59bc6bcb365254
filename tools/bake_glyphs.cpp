// Bakes the web build's glyph file from the PCF fonts of xfonts-base, through the same
// reader the desktop draws with:  bake_glyphs OUTPUT [FONT-DIR]
#include <exception>
#include <iostream>

#include "hosts/web/glyph_file.h"
#include "machine/failure.h"
#include "system/atomic_file.h"
#include "system/pcf_font.h"
#include "system/standard_descriptors.h"

int main(int argc, char** argv) {
    if (!sys::openStandardDescriptors()) return 1;
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: bake_glyphs OUTPUT [FONT-DIR]\n";
        return 2;
    }
    try {
        auto font = argc == 3 ? sys::loadPcfFont(argv[2]) : sys::loadPcfFont();
        if (auto error = sys::writeFileAtomically(argv[1], hosts::bakeGlyphFile(*font))) {
            std::cerr << "bake_glyphs: " << *error << "\n";
            return 1;
        }
    } catch (const machine::Failure& e) {
        std::cerr << "bake_glyphs: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
