#include "platform/compose.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/font.h"
#include "platform/graphics_screen.h"
#include "platform/text_screen.h"

namespace platform {

const std::uint32_t kTextColors[8] = {0x000000, 0x0000FF, 0x00FF00, 0x00FFFF,
                                      0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

namespace {

constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;

// A 12-bit code's levels 0-15 spread evenly over 0-255 (15 gives full intensity).
std::uint32_t codeToRgb(std::uint16_t code) {
    const std::uint32_t r = (code >> 8) & 0xF;
    const std::uint32_t g = (code >> 4) & 0xF;
    const std::uint32_t b = code & 0xF;
    return (r * 17) << 16 | (g * 17) << 8 | (b * 17);
}

void drawPage(const Page& page, const Palette& palette, std::uint32_t* rgb) {
    // Two pixels at a time through a table of all 256 pairs of colour numbers: half the
    // lookups of a pixel-by-pixel loop, and each one a single 8-byte store.
    std::uint64_t pairs[256];
    std::uint32_t single[16];
    for (int i = 0; i < 16; ++i) single[i] = codeToRgb(palette[i]);
    for (int hi = 0; hi < 16; ++hi) {
        for (int lo = 0; lo < 16; ++lo) {
            pairs[hi << 4 | lo] = static_cast<std::uint64_t>(single[hi]) << 32 | single[lo];
        }
    }
    const std::uint8_t* src = page.data();
    const std::size_t n = page.size();
    for (std::size_t i = 0; i < n; i += 2) {
        // The first pixel goes to the lower address, so the low half on this little-endian
        // layout; a colour number above 15 is masked rather than read past the table.
        const std::uint64_t v = pairs[(src[i + 1] & 0xF) << 4 | (src[i] & 0xF)];
        std::memcpy(rgb + i, &v, sizeof v);
    }
}

void drawNarrow(const Font::Narrow& glyph, std::uint32_t color, int x0, int y0,
                std::uint32_t* rgb) {
    for (int y = 0; y < kCellHeight; ++y) {
        const unsigned bits = glyph.rows[y];
        if (bits == 0) continue;
        std::uint32_t* out = rgb + (y0 + y) * kScreenWidth + x0;
        for (int x = 0; x < kCellWidth; ++x) {
            if (bits & (0x80u >> x)) out[x] = color;
        }
    }
}

// One half of a two-byte glyph: `shift` 8 picks the left cell's columns, 0 the right's.
void drawWideHalf(const Font::Wide& glyph, int shift, std::uint32_t color, int x0, int y0,
                  std::uint32_t* rgb) {
    for (int y = 0; y < kCellHeight; ++y) {
        const unsigned bits = (glyph.rows[y] >> shift) & 0xFF;
        if (bits == 0) continue;
        std::uint32_t* out = rgb + (y0 + y) * kScreenWidth + x0;
        for (int x = 0; x < kCellWidth; ++x) {
            if (bits & (0x80u >> x)) out[x] = color;
        }
    }
}

void drawText(const TextScreen& text, const Font& font, std::uint32_t* rgb) {
    using Kind = TextScreen::Kind;
    for (int r = 1; r <= TextScreen::kRows; ++r) {
        const int y0 = (r - 1) * kCellHeight;
        for (int c = 1; c <= TextScreen::kColumns; ++c) {
            const TextScreen::Cell& cell = text.cell(r, c);
            const int x0 = (c - 1) * kCellWidth;
            const std::uint32_t color = kTextColors[cell.color & 7];
            switch (cell.kind) {
                case Kind::single:
                    // Blanks and control bytes have no strokes; most cells are blanks.
                    if (cell.byte > 0x20) drawNarrow(font.narrow(cell.byte), color, x0, y0, rgb);
                    break;
                case Kind::lead:
                    if (c < TextScreen::kColumns && text.cell(r, c + 1).kind == Kind::trail) {
                        const TextScreen::Cell& next = text.cell(r, c + 1);
                        const Font::Wide& glyph = font.wide(cell.byte, next.byte);
                        drawWideHalf(glyph, 8, color, x0, y0, rgb);
                        drawWideHalf(glyph, 0, kTextColors[next.color & 7], x0 + kCellWidth, y0,
                                     rgb);
                        ++c;
                    }
                    break;
                case Kind::trail:
                    // a trail byte without its lead (half overwritten) shows nothing
                    break;
            }
        }
    }
}

void drawCursor(const TextScreen& text, std::uint32_t* rgb) {
    const int r = text.row();
    const int c = text.column();
    if (r < 1 || r > TextScreen::kRows || c < 1 || c > TextScreen::kColumns) return;
    const std::uint32_t color = kTextColors[text.color() & 7];
    for (int y = r * kCellHeight - 2; y < r * kCellHeight; ++y) {
        std::uint32_t* out = rgb + y * kScreenWidth + (c - 1) * kCellWidth;
        for (int x = 0; x < kCellWidth; ++x) out[x] = color;
    }
}

}  // namespace

void composeFrame(const GraphicsScreen& graphics, const TextScreen& text, const Font& font,
                  std::uint32_t* rgb) {
    drawPage(graphics.page(graphics.shownPage()), graphics.palette(), rgb);
    drawText(text, font, rgb);
    if (text.cursorVisible()) drawCursor(text, rgb);
}

bool writePng(const char* path, const std::uint32_t* rgb, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    // SDL only reads the pixels here; the surface's non-const pointer is its API's.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint32_t*>(rgb), width, height, 32, width * 4, SDL_PIXELFORMAT_RGB888);
    if (surface == nullptr) return false;
    // A crash or a full disk never leaves half a picture under the real name.
    const std::string target = path;
    const std::string temporary = target + ".part";
    const bool saved = IMG_SavePNG(surface, temporary.c_str()) == 0;
    SDL_FreeSurface(surface);
    if (!saved || std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

std::vector<std::uint32_t> readPng(const char* path, int& width, int& height) {
    width = height = 0;
    SDL_Surface* loaded = IMG_Load(path);
    if (loaded == nullptr) return {};
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
    SDL_FreeSurface(loaded);
    if (converted == nullptr) return {};
    std::vector<std::uint32_t> rgb(static_cast<std::size_t>(converted->w) * converted->h);
    for (int y = 0; y < converted->h; ++y) {
        const auto* row =
            static_cast<const std::uint8_t*>(converted->pixels) + y * converted->pitch;
        for (int x = 0; x < converted->w; ++x) {
            std::uint32_t v;
            std::memcpy(&v, row + x * 4, 4);
            rgb[static_cast<std::size_t>(y) * converted->w + x] = v & 0xFFFFFF;
        }
    }
    width = converted->w;
    height = converted->h;
    SDL_FreeSurface(converted);
    return rgb;
}

}  // namespace platform
