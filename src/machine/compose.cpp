#include "machine/compose.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "machine/font.h"
#include "machine/graphics_screen.h"
#include "machine/text_screen.h"

namespace machine {

const std::uint32_t kTextColors[8] = {0x000000, 0x0000FF, 0x00FF00, 0x00FFFF,
                                      0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

namespace {

// A 12-bit code's levels 0-15 spread evenly over 0-255 (15 gives full intensity).
std::uint32_t codeToRgb(std::uint16_t code) {
    const std::uint32_t r = (code >> 8) & 0xF;
    const std::uint32_t g = (code >> 4) & 0xF;
    const std::uint32_t b = code & 0xF;
    return (r * 17) << 16 | (g * 17) << 8 | (b * 17);
}

// The sixteen palette colours, and the same for every pair of colour numbers (first pixel
// in the low half: the lower address on this little-endian layout).
struct Lookup {
    explicit Lookup(const Palette& palette) {
        for (int i = 0; i < 16; ++i) single[i] = codeToRgb(palette[i]);
        for (int hi = 0; hi < 16; ++hi) {
            for (int lo = 0; lo < 16; ++lo) {
                pairs[hi << 4 | lo] = static_cast<std::uint64_t>(single[hi]) << 32 | single[lo];
            }
        }
    }
    std::uint32_t single[16];
    std::uint64_t pairs[256];
};

// Two pixels a lookup; a colour number above 15 is masked rather than read past the table.
void drawRowPortable(const std::uint8_t* src, const Lookup& lookup, std::uint32_t* out) {
    for (int x = 0; x < kScreenWidth; x += 2) {
        const std::uint64_t v = lookup.pairs[(src[x + 1] & 0xF) << 4 | (src[x] & 0xF)];
        std::memcpy(out + x, &v, sizeof v);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels at a time: the palette's blue, green and red bytes are three 16-entry
// byte tables, which one byte shuffle each looks up for a whole vector of colour numbers.
__attribute__((target("ssse3"))) void drawPageSsse3(const std::uint8_t* src, const Lookup& lookup,
                                                    std::uint32_t* out, std::size_t count) {
    alignas(16) std::uint8_t blue[16], green[16], red[16];
    for (int i = 0; i < 16; ++i) {
        blue[i] = static_cast<std::uint8_t>(lookup.single[i]);
        green[i] = static_cast<std::uint8_t>(lookup.single[i] >> 8);
        red[i] = static_cast<std::uint8_t>(lookup.single[i] >> 16);
    }
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(blue));
    const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(green));
    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(red));
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i zero = _mm_setzero_si128();
    for (std::size_t i = 0; i < count; i += 16) {
        const __m128i index =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), low);
        const __m128i bv = _mm_shuffle_epi8(b, index);
        const __m128i gv = _mm_shuffle_epi8(g, index);
        const __m128i rv = _mm_shuffle_epi8(r, index);
        const __m128i bgLo = _mm_unpacklo_epi8(bv, gv);
        const __m128i bgHi = _mm_unpackhi_epi8(bv, gv);
        const __m128i r0Lo = _mm_unpacklo_epi8(rv, zero);
        const __m128i r0Hi = _mm_unpackhi_epi8(rv, zero);
        auto* dst = reinterpret_cast<__m128i*>(out + i);
        _mm_storeu_si128(dst + 0, _mm_unpacklo_epi16(bgLo, r0Lo));
        _mm_storeu_si128(dst + 1, _mm_unpackhi_epi16(bgLo, r0Lo));
        _mm_storeu_si128(dst + 2, _mm_unpacklo_epi16(bgHi, r0Hi));
        _mm_storeu_si128(dst + 3, _mm_unpackhi_epi16(bgHi, r0Hi));
    }
}

bool haveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

void drawPage(const Page& page, const Lookup& lookup, std::uint32_t* rgb) {
#if defined(__x86_64__) || defined(__i386__)
    if (haveSsse3()) {
        drawPageSsse3(page.data(), lookup, rgb, page.size());
        return;
    }
#endif
    for (int y = 0; y < kScreenHeight; ++y) {
        drawRowPortable(page.data() + y * kScreenWidth, lookup, rgb + y * kScreenWidth);
    }
}

// For each byte of glyph bits, the eight pixels it covers as all-ones or all-zeros words,
// so a glyph row goes over the graphics without a branch per pixel.
struct StrokeMasks {
    constexpr StrokeMasks() : mask() {
        for (int bits = 0; bits < 256; ++bits) {
            for (int x = 0; x < kCellWidth; ++x) {
                mask[bits][x] = (bits & (0x80 >> x)) ? 0xFFFFFFFFu : 0u;
            }
        }
    }
    std::uint32_t mask[256][kCellWidth];
};
constexpr StrokeMasks kStrokeMasks;

// Four pixels in one vector register (SSE2 on x86-64, NEON on ARM).
typedef std::uint32_t Pixels4 __attribute__((vector_size(16)));

void drawStrokes(unsigned bits, std::uint32_t color, std::uint32_t* out) {
    const std::uint32_t* mask = kStrokeMasks.mask[bits];
    const Pixels4 ink = {color, color, color, color};
    for (int half = 0; half < kCellWidth; half += 4) {
        Pixels4 m;
        Pixels4 v;
        std::memcpy(&m, mask + half, sizeof m);
        std::memcpy(&v, out + half, sizeof v);
        v ^= (v ^ ink) & m;
        std::memcpy(out + half, &v, sizeof v);
    }
}

// One text row's cells that have strokes, with their glyph rows cut to cell width.
struct InkedCells {
    int count = 0;
    int x0[TextScreen::kColumns];
    std::uint32_t color[TextScreen::kColumns];
    std::uint8_t rows[TextScreen::kColumns][kCellHeight];

    void addNarrow(const Font::Narrow& glyph, int x, std::uint32_t c) {
        x0[count] = x;
        color[count] = c;
        std::memcpy(rows[count], glyph.rows.data(), kCellHeight);
        ++count;
    }
    // `shift` 8 takes the left cell's half of a two-byte glyph, 0 the right's.
    void addWideHalf(const Font::Wide& glyph, int shift, int x, std::uint32_t c) {
        x0[count] = x;
        color[count] = c;
        for (int y = 0; y < kCellHeight; ++y) {
            rows[count][y] = static_cast<std::uint8_t>(glyph.rows[y] >> shift);
        }
        ++count;
    }
};

void collectRow(const TextScreen& text, const Font& font, int r, InkedCells& inked) {
    using Kind = TextScreen::Kind;
    inked.count = 0;
    for (int c = 1; c <= TextScreen::kColumns; ++c) {
        const TextScreen::Cell& cell = text.cell(r, c);
        const int x0 = (c - 1) * kCellWidth;
        switch (cell.kind) {
            case Kind::single:
                // Blanks and control bytes have no strokes; most cells are blanks.
                if (cell.byte > 0x20) {
                    inked.addNarrow(font.narrow(cell.byte), x0, kTextColors[cell.color & 7]);
                }
                break;
            case Kind::lead:
                if (c < TextScreen::kColumns && text.cell(r, c + 1).kind == Kind::trail) {
                    const TextScreen::Cell& next = text.cell(r, c + 1);
                    const Font::Wide& glyph = font.wide(cell.byte, next.byte);
                    if (glyph.present) {
                        inked.addWideHalf(glyph, 8, x0, kTextColors[cell.color & 7]);
                        inked.addWideHalf(glyph, 0, x0 + kCellWidth, kTextColors[next.color & 7]);
                    }
                    ++c;
                }
                break;
            case Kind::trail:
                // a trail byte whose lead was overwritten shows nothing
                break;
        }
    }
}

void drawText(const TextScreen& text, const Font& font, std::uint32_t* rgb) {
    InkedCells inked;
    for (int r = 1; r <= TextScreen::kRows; ++r) {
        collectRow(text, font, r, inked);
        std::uint32_t* top = rgb + (r - 1) * kCellHeight * kScreenWidth;
        for (int y = 0; y < kCellHeight; ++y) {
            std::uint32_t* line = top + y * kScreenWidth;
            for (int k = 0; k < inked.count; ++k) {
                const unsigned bits = inked.rows[k][y];
                if (bits != 0) drawStrokes(bits, inked.color[k], line + inked.x0[k]);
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
    drawPage(graphics.page(graphics.shownPage()), Lookup(graphics.palette()), rgb);
    drawText(text, font, rgb);
    if (text.cursorVisible()) drawCursor(text, rgb);
}

}  // namespace machine
