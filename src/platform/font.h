#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The glyphs of the text layer: 8 x 16 for single bytes, 16 x 16 for two-byte characters,
// from the PCF fonts of xfonts-base, rendered once and kept.
class Font {
  public:
    struct Narrow {
        std::array<std::uint8_t, 16> rows;
        bool present;
    };  // bit 7 = left pixel
    struct Wide {
        std::array<std::uint16_t, 16> rows;
        bool present;
    };  // bit 15 = left pixel

    // Loads both fonts; throws Failure naming the package when a file is missing.
    static std::unique_ptr<Font> load();
    // The same from another folder holding 8x16rk.pcf.gz and jiskan16.pcf.gz.
    static std::unique_ptr<Font> loadFrom(const std::string& dir);
    virtual ~Font() = default;
    virtual const Narrow& narrow(std::uint8_t byte) const = 0;
    virtual const Wide& wide(std::uint8_t lead, std::uint8_t trail) const = 0;
};

// The fonts, loaded on first use and kept for the run; throws as Font::load() does (and
// tries again on the next call).
const Font& sharedFont();

}  // namespace platform
