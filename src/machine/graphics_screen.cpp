#include "machine/graphics_screen.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "machine/failure.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace machine {

const Palette DefaultPalette = {0x000, 0x00F, 0x0F0, 0x0FF, 0xF00, 0xF0F, 0xFF0, 0xFFF,
                                0x777, 0x00A, 0x0A0, 0x0AA, 0xA00, 0xA0A, 0xAA0, 0xAAA};

namespace {

constexpr int kPlanes = 4;
constexpr int kHeaderBytes = 4;
// Set on a pixel while paintRegion has reached it; colour numbers never use this bit,
// and the low four bits keep the old colour so that a failed fill can be undone.
constexpr std::uint8_t kReached = 0x10;

[[noreturn]] void badArgument() {
    throw Failure(messages::kBadArgument);
}

std::uint8_t colorArg(int color) {
    if (color < 0 || color > 15) badArgument();
    return static_cast<std::uint8_t>(color);
}

// Drawing coordinates are the machine's 16-bit integers; beyond them is an overflow,
// which also keeps a line's walk to at most 65536 steps.
int drawingCoord(float v) {
    int c = roundCoord(v);
    if (c < -32768 || c > 32767) throw Failure(messages::kOverflow);
    return c;
}

std::size_t planeBytes(int w) {
    return static_cast<std::size_t>((w + 7) / 8);
}

int readWord(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}

void writeWord(std::uint8_t* p, int v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// A plane byte spread out to one bit per byte lane, the first pixel (bit 7) in the
// lowest lane and the bit at the plane's place, so that four lookups give eight colour
// numbers at once.
constexpr std::array<std::array<std::uint64_t, 256>, kPlanes> kSpread = [] {
    std::array<std::array<std::uint64_t, 256>, kPlanes> t{};
    for (int plane = 0; plane < kPlanes; ++plane)
        for (int b = 0; b < 256; ++b)
            for (int lane = 0; lane < 8; ++lane)
                if (b & (0x80 >> lane)) t[plane][b] |= std::uint64_t{1} << (8 * lane + plane);
    return t;
}();

// An image's rows of four bit planes each, and where their pixels go on the page.
struct ImageRows {
    const std::uint8_t* planes;
    int width;
    int height;
    std::size_t rowBytes;
};

// Exclusive-or of one row's pixels, a group of eight a step, the last one cut to the width.
void putRowPlain(const std::uint8_t* p0, std::size_t rowBytes, int width, std::uint8_t* dst) {
    const std::uint8_t* p1 = p0 + rowBytes;
    const std::uint8_t* p2 = p1 + rowBytes;
    const std::uint8_t* p3 = p2 + rowBytes;
    const std::size_t wholeGroups = static_cast<std::size_t>(width / 8);
    const int tail = width % 8;
    auto eight = [&](std::size_t k) {
        return kSpread[0][p0[k]] | kSpread[1][p1[k]] | kSpread[2][p2[k]] | kSpread[3][p3[k]];
    };
    for (std::size_t k = 0; k < wholeGroups; ++k, dst += 8) {
        std::uint64_t v = eight(k);
        if constexpr (std::endian::native == std::endian::little) {
            std::uint64_t under;
            std::memcpy(&under, dst, 8);
            under ^= v;
            std::memcpy(dst, &under, 8);
        } else {
            for (int lane = 0; lane < 8; ++lane)
                dst[lane] ^= static_cast<std::uint8_t>((v >> (8 * lane)) & 0xFF);
        }
    }
    if (tail) {
        std::uint64_t v = eight(wholeGroups);
        for (int lane = 0; lane < tail; ++lane)
            dst[lane] ^= static_cast<std::uint8_t>((v >> (8 * lane)) & 0xFF);
    }
}

void putRowsPlain(const ImageRows& image, std::uint8_t* dst) {
    const std::uint8_t* p0 = image.planes;
    for (int j = 0; j < image.height; ++j, p0 += kPlanes * image.rowBytes, dst += kScreenWidth)
        putRowPlain(p0, image.rowBytes, image.width, dst);
}

#if defined(__x86_64__)
// The vector routes spread each plane byte over eight byte lanes with a shuffle, test each
// lane's own bit of it, and gather the four planes' answers into colour numbers; the
// groups of eight that are left at a row's end go the plain way.

// The groups of eight left at a row's end after the vector steps, on this little-endian
// processor: the last one cut to the width, and put as one word where its eight bytes lie
// within the page's row (`room` bytes from dst), else byte by byte.
[[gnu::always_inline]] inline void putRowEnd(const std::uint8_t* p0, std::size_t rowBytes,
                                             int width, std::size_t first, std::size_t room,
                                             std::uint8_t* dst) {
    const std::uint8_t* p1 = p0 + rowBytes;
    const std::uint8_t* p2 = p1 + rowBytes;
    const std::uint8_t* p3 = p2 + rowBytes;
    const std::size_t groups = (static_cast<std::size_t>(width) + 7) / 8;
    for (std::size_t k = first; k < groups; ++k) {
        std::uint64_t v =
            kSpread[0][p0[k]] | kSpread[1][p1[k]] | kSpread[2][p2[k]] | kSpread[3][p3[k]];
        const std::size_t lanes = std::min<std::size_t>(8, static_cast<std::size_t>(width) - 8 * k);
        std::uint8_t* at = dst + 8 * k;
        if (8 * k + 8 <= room) {
            if (lanes < 8) v &= (std::uint64_t{1} << (8 * lanes)) - 1;
            std::uint64_t under;
            std::memcpy(&under, at, 8);
            under ^= v;
            std::memcpy(at, &under, 8);
        } else {
            for (std::size_t lane = 0; lane < lanes; ++lane)
                at[lane] ^= static_cast<std::uint8_t>(v >> (8 * lane));
        }
    }
}

// Sixteen pixels a step: two bytes of each plane.
__attribute__((target("ssse3"))) void putRowsSsse3(const ImageRows& image, std::size_t room,
                                                   std::uint8_t* dst) {
    const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const __m128i bit = _mm_setr_epi8(static_cast<char>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1,
                                      static_cast<char>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1);
    const std::size_t steps = static_cast<std::size_t>(image.width / 16);
    const std::uint8_t* p0 = image.planes;
    for (int j = 0; j < image.height; ++j, p0 += kPlanes * image.rowBytes, dst += kScreenWidth) {
        for (std::size_t s = 0; s < steps; ++s) {
            __m128i colors = _mm_setzero_si128();
            for (int plane = 0; plane < kPlanes; ++plane) {
                std::uint16_t two;
                std::memcpy(&two, p0 + plane * image.rowBytes + 2 * s, 2);
                const __m128i lanes = _mm_shuffle_epi8(_mm_cvtsi32_si128(two), spread);
                const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(lanes, bit), bit);
                colors = _mm_or_si128(colors, _mm_and_si128(set, _mm_set1_epi8(1 << plane)));
            }
            auto* at = reinterpret_cast<__m128i*>(dst + 16 * s);
            _mm_storeu_si128(at, _mm_xor_si128(_mm_loadu_si128(at), colors));
        }
        putRowEnd(p0, image.rowBytes, image.width, 2 * steps, room, dst);
    }
}

// The colour numbers of 32 pixels from `bytes` (up to four) bytes of each plane.
__attribute__((target("avx2"), always_inline)) inline __m256i colorsAvx2(const std::uint8_t* planes,
                                                                         std::size_t rowBytes,
                                                                         std::size_t bytes,
                                                                         __m256i spread,
                                                                         __m256i bit) {
    __m256i colors = _mm256_setzero_si256();
    for (int plane = 0; plane < kPlanes; ++plane) {
        const std::uint8_t* from = planes + plane * rowBytes;
        std::uint32_t four = 0;
        if (bytes == 4) {
            std::memcpy(&four, from, 4);
        } else {
            for (std::size_t b = 0; b < bytes; ++b) four |= std::uint32_t{from[b]} << (8 * b);
        }
        const __m256i lanes =
            _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(four)), spread);
        const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(lanes, bit), bit);
        colors = _mm256_or_si256(colors, _mm256_and_si256(set, _mm256_set1_epi8(1 << plane)));
    }
    return colors;
}

// Thirty-two pixels a step: four bytes of each plane, two to each half of the register. A
// row's last, shorter step goes the same way where 32 bytes lie within the page's row (its
// lanes past the width cleared, so the bytes there stay as they are), else the plain way.
__attribute__((target("avx2"))) void putRowsAvx2(const ImageRows& image, std::size_t room,
                                                 std::uint8_t* dst) {
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bit = _mm256_set1_epi64x(0x0102040810204080);
    const std::size_t width = static_cast<std::size_t>(image.width);
    const std::size_t steps = width / 32;
    const std::size_t rest = width % 32;
    const bool lastInRow = rest != 0 && 32 * steps + 32 <= room;
    // lanes below `rest` all ones, the others zero
    alignas(32) std::uint8_t keep[32];
    for (std::size_t i = 0; i < 32; ++i) keep[i] = i < rest ? 0xFF : 0;
    const __m256i keepRest = _mm256_load_si256(reinterpret_cast<const __m256i*>(keep));
    const std::size_t restBytes = (rest + 7) / 8;
    const std::uint8_t* p0 = image.planes;
    for (int j = 0; j < image.height; ++j, p0 += kPlanes * image.rowBytes, dst += kScreenWidth) {
        auto* at = reinterpret_cast<__m256i*>(dst);
        // the row's colour numbers first, its pixels after: the page's stores then never
        // stand between the image's loads
        __m256i colors[kScreenWidth / 32];
        for (std::size_t s = 0; s < steps; ++s)
            colors[s] = colorsAvx2(p0 + 4 * s, image.rowBytes, 4, spread, bit);
        if (lastInRow)
            colors[steps] = _mm256_and_si256(
                j + 1 < image.height
                    // four bytes still lie within the image, whatever the lanes past its width
                    ? colorsAvx2(p0 + 4 * steps, image.rowBytes, 4, spread, bit)
                    : colorsAvx2(p0 + 4 * steps, image.rowBytes, restBytes, spread, bit),
                keepRest);
        const std::size_t vectors = steps + (lastInRow ? 1 : 0);
        for (std::size_t s = 0; s < vectors; ++s)
            _mm256_storeu_si256(at + s, _mm256_xor_si256(_mm256_loadu_si256(at + s), colors[s]));
        if (rest != 0 && !lastInRow) {
            putRowEnd(p0, image.rowBytes, image.width, 4 * steps, room, dst);
        }
    }
}
#endif

}  // namespace

int roundCoord(float v) {
    if (std::isnan(v)) return INT_MIN;
    if (v >= 2147483648.0f) return INT_MAX;
    if (v < -2147483648.0f) return INT_MIN;
    // Done by hand so that it does not depend on the floating-point rounding mode.
    double f = std::floor(static_cast<double>(v));
    double rest = static_cast<double>(v) - f;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
    if (f > static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(f);
}

std::size_t imageStorageBytes(int w, int h) {
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    return kHeaderBytes + static_cast<std::size_t>(h) * kPlanes * planeBytes(w);
}

Image::Image(std::size_t elements) : storage_(elements, 0) {}

int Image::width() const {
    return storageBytes() < kHeaderBytes ? 0 : readWord(bytes());
}

int Image::height() const {
    return storageBytes() < kHeaderBytes ? 0 : readWord(bytes() + 2);
}

std::uint8_t Image::pixel(int i, int j) const {
    int w = width();
    int h = height();
    if (i < 0 || j < 0 || i >= w || j >= h || imageStorageBytes(w, h) > storageBytes()) return 0;
    std::size_t rowBytes = planeBytes(w);
    const std::uint8_t* row =
        bytes() + kHeaderBytes + static_cast<std::size_t>(j) * kPlanes * rowBytes;
    int value = 0;
    for (int plane = 0; plane < kPlanes; ++plane)
        if (row[plane * rowBytes + i / 8] & (0x80 >> (i % 8))) value |= 1 << plane;
    return static_cast<std::uint8_t>(value);
}

GraphicsScreen::GraphicsScreen() = default;

void GraphicsScreen::setScreen(int drawPage, int shownPage) {
    if (drawPage < 0 || drawPage > 1 || shownPage < 0 || shownPage > 1) badArgument();
    if (!modeSet_) {
        for (Page& p : pages_) p.fill(0);
        palette_ = DefaultPalette;
        defaultColor_ = 7;
        modeSet_ = true;
        ++revision_;
    }
    if (shownPage != shownPage_) ++revision_;
    drawPage_ = drawPage;
    shownPage_ = shownPage;
}

void GraphicsScreen::setPaletteEntry(int number, int code) {
    if (number < 0 || number > 15 || code < 0 || code > 0xFFF) badArgument();
    palette_[static_cast<std::size_t>(number)] = static_cast<std::uint16_t>(code);
    ++revision_;
}

void GraphicsScreen::clearDrawingPage() {
    pages_[drawPage_].fill(0);
    touched();
}

void GraphicsScreen::plotLine(int x1, int y1, int x2, int y2, std::uint8_t color) {
    int dx = std::abs(x2 - x1);
    int dy = -std::abs(y2 - y1);
    int sx = x1 < x2 ? 1 : -1;
    int sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        plot(x1, y1, color);
        if (x1 == x2 && y1 == y2) break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x1 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y1 += sy;
        }
    }
}

void GraphicsScreen::drawLine(float x1, float y1, float x2, float y2, int color) {
    std::uint8_t c = colorArg(color);
    plotLine(drawingCoord(x1), drawingCoord(y1), drawingCoord(x2), drawingCoord(y2), c);
    touched();
}

void GraphicsScreen::drawBox(float x1, float y1, float x2, float y2, int color) {
    std::uint8_t c = colorArg(color);
    int ax = drawingCoord(x1);
    int ay = drawingCoord(y1);
    int bx = drawingCoord(x2);
    int by = drawingCoord(y2);
    plotLine(ax, ay, bx, ay, c);
    plotLine(ax, by, bx, by, c);
    plotLine(ax, ay, ax, by, c);
    plotLine(bx, ay, bx, by, c);
    touched();
}

void GraphicsScreen::fillBox(float x1, float y1, float x2, float y2, int color) {
    std::uint8_t c = colorArg(color);
    int ax = drawingCoord(x1);
    int ay = drawingCoord(y1);
    int bx = drawingCoord(x2);
    int by = drawingCoord(y2);
    int left = std::max(std::min(ax, bx), 0);
    int top = std::max(std::min(ay, by), 0);
    int right = std::min(std::max(ax, bx), kScreenWidth - 1);
    int bottom = std::min(std::max(ay, by), kScreenHeight - 1);
    if (left > right || top > bottom) return;
    for (int y = top; y <= bottom; ++y)
        std::memset(drawing() + y * kScreenWidth + left, c,
                    static_cast<std::size_t>(right - left + 1));
    touched();
}

void GraphicsScreen::drawCircle(float cx, float cy, float radius, int color) {
    std::uint8_t c = colorArg(color);
    int x0 = drawingCoord(cx);
    int y0 = drawingCoord(cy);
    if (std::isnan(radius)) throw Failure(messages::kOverflow);
    int r = roundCoord(radius);
    if (r < 0) badArgument();
    if (r > 32767) throw Failure(messages::kOverflow);
    // Midpoint circle: one octant walked, all eight mirrored, so the outline is symmetric
    // and 8-connected, which no 4-connected fill can pass.
    int x = 0;
    int y = r;
    int d = 1 - r;
    while (x <= y) {
        plot(x0 + x, y0 + y, c);
        plot(x0 - x, y0 + y, c);
        plot(x0 + x, y0 - y, c);
        plot(x0 - x, y0 - y, c);
        plot(x0 + y, y0 + x, c);
        plot(x0 - y, y0 + x, c);
        plot(x0 + y, y0 - x, c);
        plot(x0 - y, y0 - x, c);
        if (d < 0) {
            d += 2 * x + 3;
        } else {
            d += 2 * (x - y) + 5;
            --y;
        }
        ++x;
    }
    touched();
}

void GraphicsScreen::paintRegion(float x, float y, int fill, int border) {
    std::uint8_t f = colorArg(fill);
    std::uint8_t b = colorArg(border);
    int sx = roundCoord(x);
    int sy = roundCoord(y);
    if (sx < 0 || sx >= kScreenWidth || sy < 0 || sy >= kScreenHeight) return;
    std::uint8_t* page = drawing();
    if (page[sy * kScreenWidth + sx] == b) return;

    auto open = [b](std::uint8_t p) { return p != b && !(p & kReached); };
    // A run of row y already painted whose neighbours in row y + dy are still to be
    // searched; a run reaching past its parent's ends also searches back beyond them.
    struct Segment {
        int y;
        int left;
        int right;
        int dy;
    };
    int top = sy, bottom = sy, left = sx, right = sx;
    std::vector<Segment> stack;
    auto push = [&stack](int row, int l, int r, int dy) {
        if (row + dy >= 0 && row + dy < kScreenHeight) stack.push_back({row, l, r, dy});
    };
    try {
        stack.reserve(512);
        push(sy, sx, sx, 1);
        push(sy + 1, sx, sx, -1);
        while (!stack.empty()) {
            Segment s = stack.back();
            stack.pop_back();
            int yy = s.y + s.dy;
            std::uint8_t* row = page + yy * kScreenWidth;
            int x = s.left;
            while (x >= 0 && open(row[x])) row[x--] |= kReached;
            int l = x + 1;
            bool inRun = l <= s.left;
            if (inRun) {
                if (l < s.left) push(yy, l, s.left - 1, -s.dy);
                x = s.left + 1;
            }
            for (;;) {
                if (inRun) {
                    while (x < kScreenWidth && open(row[x])) row[x++] |= kReached;
                    top = std::min(top, yy);
                    bottom = std::max(bottom, yy);
                    left = std::min(left, l);
                    right = std::max(right, x - 1);
                    push(yy, l, x - 1, s.dy);
                    if (x > s.right + 1) push(yy, s.right + 1, x - 1, -s.dy);
                }
                for (++x; x <= s.right && !open(row[x]); ++x) {
                }
                if (x > s.right) break;
                l = x;
                inRun = true;
            }
        }
    } catch (const std::bad_alloc&) {
        for (std::uint8_t& p : pages_[drawPage_]) p &= 0x0F;
        throw Failure(messages::kOutOfMemory);
    }
    for (int yy = top; yy <= bottom; ++yy) {
        std::uint8_t* row = page + yy * kScreenWidth;
        for (int i = left; i <= right; ++i) row[i] = (row[i] & kReached) ? f : row[i];
    }
    touched();
}

void GraphicsScreen::captureImage(float x1, float y1, float x2, float y2, Image& into) const {
    int ax = roundCoord(x1);
    int ay = roundCoord(y1);
    int bx = roundCoord(x2);
    int by = roundCoord(y2);
    int left = std::min(ax, bx);
    int right = std::max(ax, bx);
    int top = std::min(ay, by);
    int bottom = std::max(ay, by);
    if (left < 0 || top < 0 || right >= kScreenWidth || bottom >= kScreenHeight) badArgument();
    int w = right - left + 1;
    int h = bottom - top + 1;
    if (into.storageBytes() < imageStorageBytes(w, h)) badArgument();

    std::uint8_t* out = into.bytes();
    writeWord(out, w);
    writeWord(out + 2, h);
    std::size_t rowBytes = planeBytes(w);
    const std::uint8_t* page = pages_[drawPage_].data();
    for (int j = 0; j < h; ++j) {
        std::uint8_t* planes =
            out + kHeaderBytes + static_cast<std::size_t>(j) * kPlanes * rowBytes;
        std::memset(planes, 0, kPlanes * rowBytes);
        const std::uint8_t* src = page + (top + j) * kScreenWidth + left;
        for (int i = 0; i < w; ++i) {
            std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (i % 8));
            for (int plane = 0; plane < kPlanes; ++plane)
                if (src[i] & (1 << plane)) planes[plane * rowBytes + i / 8] |= bit;
        }
    }
}

void GraphicsScreen::putImage(float x, float y, const Image& image) {
    putImage(x, y, image, quickestRoute());
}

void GraphicsScreen::putImage(float x, float y, const Image& image, PixelRoute route) {
    int w = image.width();
    int h = image.height();
    if (w < 1 || h < 1 || w > kScreenWidth || h > kScreenHeight ||
        imageStorageBytes(w, h) > image.storageBytes())
        badArgument();
    int px = roundCoord(x);
    int py = roundCoord(y);
    if (px < 0 || py < 0 || px > kScreenWidth - w || py > kScreenHeight - h) badArgument();

    const ImageRows rows{image.bytes() + kHeaderBytes, w, h, planeBytes(w)};
    std::uint8_t* dst = drawing() + py * kScreenWidth + px;
    switch (route) {
#if defined(__x86_64__)
        case PixelRoute::ssse3:
            putRowsSsse3(rows, static_cast<std::size_t>(kScreenWidth - px), dst);
            break;
        case PixelRoute::avx2:
            putRowsAvx2(rows, static_cast<std::size_t>(kScreenWidth - px), dst);
            break;
#endif
        default:
            putRowsPlain(rows, dst);
            break;
    }
    touched();
}

}  // namespace machine
