#pragma once
#include <array>
#include <cstdint>

namespace machine {

// The glyphs of the text layer: 8 x 16 for single bytes, 16 x 16 for two-byte characters,
// as the display draws them (the system gives them from its fonts).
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

    virtual ~Font() = default;
    virtual const Narrow& narrow(std::uint8_t byte) const = 0;
    virtual const Wide& wide(std::uint8_t lead, std::uint8_t trail) const = 0;
};

}  // namespace machine
