// Build-time tool: draws the game's images exactly as the game does and writes its mole as
// a square desktop icon.
//
//   noknok_make_icon SIZE FILE.png
//
// The mole is cropped to the pixels it covers, enlarged by the largest whole factor that fits
// SIZE (nearest neighbour, so every pixel of the 640 x 400 original stays a crisp square) and
// centred on the play field's near-black blue. Its colours are the monitor's: the mole is
// shown on a page and composed into pixels as every host shows the game.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "machine/compose.h"
#include "machine/font.h"
#include "machine/graphics_screen.h"
#include "machine/text_screen.h"
#include "pictures/pictures.h"
#include "system/png.h"
#include "system/standard_descriptors.h"

namespace {

constexpr int kSmallestSize = 16;
constexpr int kLargestSize = 1024;

struct Box {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// No glyph at all: the icon has no text over it.
class NoGlyphs final : public machine::Font {
public:
    const Narrow& narrow(std::uint8_t) const override { return narrow_; }
    const Wide& wide(std::uint8_t, std::uint8_t) const override { return wide_; }

private:
    Narrow narrow_{};
    Wide wide_{};
};

// The image alone on the shown page at its top left corner, as the monitor shows it.
std::vector<std::uint32_t> shownAlone(machine::GraphicsScreen& graphics,
                                      const machine::Image& image) {
    graphics.setScreen(0, 0);
    graphics.clearDrawingPage();
    graphics.putImage(0, 0, image);
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(machine::kScreenWidth) *
                                     machine::kScreenHeight);
    machine::composeFrame(graphics, machine::TextScreen{}, NoGlyphs{}, frame.data());
    return frame;
}

// The smallest rectangle holding every pixel of the image that is not colour 0.
Box drawnPart(const machine::Image& image) {
    int left = image.width();
    int top = image.height();
    int right = -1;
    int bottom = -1;
    for (int j = 0; j < image.height(); ++j) {
        for (int i = 0; i < image.width(); ++i) {
            if (image.pixel(i, j) == 0) continue;
            if (i < left) left = i;
            if (i > right) right = i;
            if (j < top) top = j;
            if (j > bottom) bottom = j;
        }
    }
    if (right < 0) return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

// The box of the shown frame enlarged onto a square of the frame's colour 0 (its bottom right
// corner, which the image does not reach).
std::vector<std::uint32_t> iconPixels(const std::vector<std::uint32_t>& frame, const Box& box,
                                      int size) {
    const int side = box.width > box.height ? box.width : box.height;
    const int factor = size / side;
    const int offsetX = (size - box.width * factor) / 2;
    const int offsetY = (size - box.height * factor) / 2;
    const std::uint32_t background = frame.back();
    std::vector<std::uint32_t> rgb(static_cast<std::size_t>(size) * size, background);
    for (int y = 0; y < box.height * factor; ++y) {
        const std::size_t row =
            static_cast<std::size_t>(box.top + y / factor) * machine::kScreenWidth;
        for (int x = 0; x < box.width * factor; ++x) {
            rgb[static_cast<std::size_t>(offsetY + y) * size + offsetX + x] =
                frame[row + box.left + x / factor];
        }
    }
    return rgb;
}

int run(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: noknok_make_icon SIZE FILE.png\n");
        return 2;
    }
    char* end = nullptr;
    const long size = std::strtol(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0' || size < kSmallestSize || size > kLargestSize) {
        std::fprintf(stderr, "noknok_make_icon: bad size '%s' (%d-%d)\n", argv[1], kSmallestSize,
                     kLargestSize);
        return 2;
    }

    // the start-up of the game: its two dark blues, then the images built on hidden page 1
    machine::GraphicsScreen graphics;
    graphics.setScreen(1, 0);
    graphics.setPaletteEntry(13, 0x002);
    graphics.setPaletteEntry(0, 0x001);
    pictures::Images images;
    pictures::buildImages(graphics, images);

    const Box box = drawnPart(images.moleImage);
    const int side = box.width > box.height ? box.width : box.height;
    if (side == 0 || side > size) {
        std::fprintf(stderr, "noknok_make_icon: the mole (%d x %d) does not fit %ld x %ld\n",
                     box.width, box.height, size, size);
        return 1;
    }
    const std::vector<std::uint32_t> frame = shownAlone(graphics, images.moleImage);
    const int n = static_cast<int>(size);
    const std::vector<std::uint32_t> rgb = iconPixels(frame, box, n);
    if (sys::writePng(argv[2], rgb.data(), n, n)) {
        std::fprintf(stderr, "noknok_make_icon: cannot write '%s'\n", argv[2]);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!sys::openStandardDescriptors()) return 1;
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "noknok_make_icon: %s\n", e.what());
        return 1;
    }
}
