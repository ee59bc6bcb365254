#include "machine/compose.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "machine/font.h"
#include "machine/graphics_screen.h"
#include "machine/pixel_route.h"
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

void drawPage(const Page& page, const Lookup& lookup, std::uint32_t* rgb) {
    for (int y = 0; y < kScreenHeight; ++y) {
        drawRowPortable(page.data() + y * kScreenWidth, lookup, rgb + y * kScreenWidth);
    }
}

// For each byte of glyph bits, the eight pixels it covers as all-ones or all-zeros words,
// so a glyph row goes over the graphics without a branch per pixel.
struct alignas(32) StrokeMasks {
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

// Hands `inked` every cell of text row r that has strokes, as InkedCells takes them.
template <typename Sink>
void collectRow(const TextScreen& text, const Font& font, int r, Sink& inked) {
    using Kind = TextScreen::Kind;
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
        inked.count = 0;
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

void composePlain(const GraphicsScreen& graphics, const TextScreen& text, const Font& font,
                  std::uint32_t* rgb) {
    drawPage(graphics.page(graphics.shownPage()), Lookup(graphics.palette()), rgb);
    drawText(text, font, rgb);
}

#if defined(__x86_64__)
// One text row's strokes laid out by column for the vector routes: each column's sixteen
// glyph rows and its ink, both zero where nothing is drawn. Columns are handed over from left
// to right, so the ones between are cleared as they are passed.
struct TextBand {
    std::uint8_t bits[TextScreen::kColumns][kCellHeight];
    std::uint32_t ink[TextScreen::kColumns];
    int next = 0;

    std::uint8_t* column(int x, std::uint32_t c) {
        const int at = x / kCellWidth;
        clearUpTo(at);
        next = at + 1;
        ink[at] = c;
        return bits[at];
    }
    void clearUpTo(int end) {
        for (; next < end; ++next) {
            std::memset(bits[next], 0, kCellHeight);
            ink[next] = 0;
        }
    }
    void addNarrow(const Font::Narrow& glyph, int x, std::uint32_t c) {
        std::memcpy(column(x, c), glyph.rows.data(), kCellHeight);
    }
    void addWideHalf(const Font::Wide& glyph, int shift, int x, std::uint32_t c) {
        const auto* rows = reinterpret_cast<const __m128i*>(glyph.rows.data());
        const __m128i top = _mm_loadu_si128(rows);
        const __m128i bottom = _mm_loadu_si128(rows + 1);
        const __m128i half =
            shift == 8 ? _mm_packus_epi16(_mm_srli_epi16(top, 8), _mm_srli_epi16(bottom, 8))
                       : _mm_packus_epi16(_mm_and_si128(top, _mm_set1_epi16(0xFF)),
                                          _mm_and_si128(bottom, _mm_set1_epi16(0xFF)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column(x, c)), half);
    }
};

void collectBand(const TextScreen& text, const Font& font, int r, TextBand& band) {
    band.next = 0;
    collectRow(text, font, r, band);
    band.clearUpTo(TextScreen::kColumns);
}

// The vector routes go over the frame once, line by line: each group of pixels is looked up
// through the palette and has the text's strokes laid over it before it is stored. The
// palette's blue, green and red bytes are three 16-entry byte tables, which one byte shuffle
// each looks up for a whole vector of colour numbers.
struct ByteTables {
    explicit ByteTables(const Lookup& lookup) {
        for (int i = 0; i < 16; ++i) {
            blue[i] = static_cast<std::uint8_t>(lookup.single[i]);
            green[i] = static_cast<std::uint8_t>(lookup.single[i] >> 8);
            red[i] = static_cast<std::uint8_t>(lookup.single[i] >> 16);
        }
    }
    alignas(16) std::uint8_t blue[16];
    alignas(16) std::uint8_t green[16];
    alignas(16) std::uint8_t red[16];
};

// Sixteen pixels, two cells, a step.
__attribute__((target("ssse3"))) void composeSsse3(const GraphicsScreen& graphics,
                                                   const TextScreen& text, const Font& font,
                                                   std::uint32_t* rgb) {
    const ByteTables tables{Lookup(graphics.palette())};
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(tables.blue));
    const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(tables.green));
    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(tables.red));
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i zero = _mm_setzero_si128();
    const std::uint8_t* page = graphics.page(graphics.shownPage()).data();
    TextBand band;
    auto over = [](__m128i v, __m128i ink, const std::uint32_t* mask) {
        const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
        return _mm_xor_si128(v, _mm_and_si128(_mm_xor_si128(v, ink), m));
    };
    for (int row = 1; row <= TextScreen::kRows; ++row) {
        collectBand(text, font, row, band);
        for (int yy = 0; yy < kCellHeight; ++yy) {
            const int y = (row - 1) * kCellHeight + yy;
            const std::uint8_t* src = page + y * kScreenWidth;
            auto* dst = reinterpret_cast<__m128i*>(rgb + y * kScreenWidth);
            for (int c = 0; c < TextScreen::kColumns; c += 2, src += 16, dst += 4) {
                const __m128i index =
                    _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), low);
                const __m128i bv = _mm_shuffle_epi8(b, index);
                const __m128i gv = _mm_shuffle_epi8(g, index);
                const __m128i rv = _mm_shuffle_epi8(r, index);
                const __m128i bgLo = _mm_unpacklo_epi8(bv, gv);
                const __m128i bgHi = _mm_unpackhi_epi8(bv, gv);
                const __m128i r0Lo = _mm_unpacklo_epi8(rv, zero);
                const __m128i r0Hi = _mm_unpackhi_epi8(rv, zero);
                const std::uint32_t* left = kStrokeMasks.mask[band.bits[c][yy]];
                const std::uint32_t* right = kStrokeMasks.mask[band.bits[c + 1][yy]];
                const __m128i inkLeft = _mm_set1_epi32(static_cast<int>(band.ink[c]));
                const __m128i inkRight = _mm_set1_epi32(static_cast<int>(band.ink[c + 1]));
                _mm_storeu_si128(dst + 0, over(_mm_unpacklo_epi16(bgLo, r0Lo), inkLeft, left));
                _mm_storeu_si128(dst + 1, over(_mm_unpackhi_epi16(bgLo, r0Lo), inkLeft, left + 4));
                _mm_storeu_si128(dst + 2, over(_mm_unpacklo_epi16(bgHi, r0Hi), inkRight, right));
                _mm_storeu_si128(dst + 3,
                                 over(_mm_unpackhi_epi16(bgHi, r0Hi), inkRight, right + 4));
            }
        }
    }
}

// The palette's byte tables in both halves of a register, and what the lookup needs beside.
struct Avx2Palette {
    __attribute__((target("avx2"))) explicit Avx2Palette(const ByteTables& tables)
        : b(_mm256_broadcastsi128_si256(
              _mm_load_si128(reinterpret_cast<const __m128i*>(tables.blue)))),
          g(_mm256_broadcastsi128_si256(
              _mm_load_si128(reinterpret_cast<const __m128i*>(tables.green)))),
          r(_mm256_broadcastsi128_si256(
              _mm_load_si128(reinterpret_cast<const __m128i*>(tables.red)))),
          low(_mm256_set1_epi8(0x0F)),
          order(_mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)) {}
    __m256i b, g, r, low, order;
};

// Thirty-two colour numbers through the palette: four cells of eight pixels, in order. The
// four-pixel groups are first reordered across the two halves of the register so that the
// in-half unpacking leaves each cell's pixels together.
__attribute__((target("avx2"), always_inline)) inline void lookUp32(const std::uint8_t* src,
                                                                    const Avx2Palette& p,
                                                                    __m256i cells[4]) {
    const __m256i index =
        _mm256_and_si256(_mm256_permutevar8x32_epi32(
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), p.order),
                         p.low);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i bv = _mm256_shuffle_epi8(p.b, index);
    const __m256i gv = _mm256_shuffle_epi8(p.g, index);
    const __m256i rv = _mm256_shuffle_epi8(p.r, index);
    const __m256i bgLo = _mm256_unpacklo_epi8(bv, gv);
    const __m256i bgHi = _mm256_unpackhi_epi8(bv, gv);
    const __m256i r0Lo = _mm256_unpacklo_epi8(rv, zero);
    const __m256i r0Hi = _mm256_unpackhi_epi8(rv, zero);
    cells[0] = _mm256_unpacklo_epi16(bgLo, r0Lo);
    cells[1] = _mm256_unpackhi_epi16(bgLo, r0Lo);
    cells[2] = _mm256_unpacklo_epi16(bgHi, r0Hi);
    cells[3] = _mm256_unpackhi_epi16(bgHi, r0Hi);
}

// Thirty-two pixels, four cells, a step.
__attribute__((target("avx2"))) void composeAvx2(const GraphicsScreen& graphics,
                                                 const TextScreen& text, const Font& font,
                                                 std::uint32_t* rgb) {
    const Avx2Palette palette{ByteTables{Lookup(graphics.palette())}};
    const __m256i toSign = _mm256_setr_epi32(24, 25, 26, 27, 28, 29, 30, 31);
    const std::uint8_t* page = graphics.page(graphics.shownPage()).data();
    TextBand band;
    // the band's glyph rows one a word, which a register then takes straight from memory
    alignas(32) std::uint32_t words[TextScreen::kColumns][kCellHeight];
    for (int row = 1; row <= TextScreen::kRows; ++row) {
        collectBand(text, font, row, band);
        __m128i anyInk = _mm_setzero_si128();
        for (int c = 0; c < TextScreen::kColumns; ++c) {
            const __m128i glyph = _mm_loadu_si128(reinterpret_cast<const __m128i*>(band.bits[c]));
            anyInk = _mm_or_si128(anyInk, glyph);
            auto* to = reinterpret_cast<__m256i*>(words[c]);
            _mm256_store_si256(to, _mm256_cvtepu8_epi32(glyph));
            _mm256_store_si256(to + 1, _mm256_cvtepu8_epi32(_mm_unpackhi_epi64(glyph, glyph)));
        }
        // the lines of the band that no stroke crosses, most of them in most frames
        alignas(16) std::uint8_t inked[kCellHeight];
        _mm_store_si128(reinterpret_cast<__m128i*>(inked), anyInk);
        for (int yy = 0; yy < kCellHeight; ++yy) {
            const int y = (row - 1) * kCellHeight + yy;
            const std::uint8_t* src = page + y * kScreenWidth;
            auto* dst = reinterpret_cast<__m256i*>(rgb + y * kScreenWidth);
            for (int c = 0; c < TextScreen::kColumns; c += 4, src += 32, dst += 4) {
                __m256i cells[4];
                lookUp32(src, palette, cells);
                if (inked[yy] == 0) {
                    for (int k = 0; k < 4; ++k) _mm256_storeu_si256(dst + k, cells[k]);
                    continue;
                }
                for (int k = 0; k < 4; ++k) {
                    // each pixel's glyph bit shifted up to its lane's sign, which the blend reads
                    const __m256i bits = _mm256_set1_epi32(static_cast<int>(words[c + k][yy]));
                    const __m256 mask = _mm256_castsi256_ps(_mm256_sllv_epi32(bits, toSign));
                    const __m256 ink =
                        _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(band.ink[c + k])));
                    _mm256_storeu_si256(dst + k, _mm256_castps_si256(_mm256_blendv_ps(
                                                     _mm256_castsi256_ps(cells[k]), ink, mask)));
                }
            }
        }
    }
}
#endif

}  // namespace

void composeFrame(const GraphicsScreen& graphics, const TextScreen& text, const Font& font,
                  std::uint32_t* rgb) {
    composeFrame(graphics, text, font, rgb, quickestRoute());
}

void composeFrame(const GraphicsScreen& graphics, const TextScreen& text, const Font& font,
                  std::uint32_t* rgb, PixelRoute route) {
    switch (route) {
#if defined(__x86_64__)
        case PixelRoute::ssse3:
            composeSsse3(graphics, text, font, rgb);
            break;
        case PixelRoute::avx2:
            composeAvx2(graphics, text, font, rgb);
            break;
#endif
        default:
            composePlain(graphics, text, font, rgb);
            break;
    }
    if (text.cursorVisible()) drawCursor(text, rgb);
}

}  // namespace machine
