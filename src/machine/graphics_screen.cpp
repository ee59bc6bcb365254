/*
 * Draws into two pages of one byte a pixel and moves rectangles between them and images stored as
 * four bit planes. Drawing calls check their arguments before they write a pixel, work on the
 * drawing page, and raise the revision when that page is also the shown one. An image carries its
 * size in a four-byte header, and putting it is an exclusive-or, done from the planes by table
 * lookup or from a cached copy with one byte a pixel. The first setScreen call clears both pages
 * and resets the palette, so anything drawn or set before it is lost.
 */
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

// Callers run this before they draw, so a bad colour leaves the page as it was. The result fits
// the low four bits, which paintRegion relies on to keep its mark apart.
std::uint8_t colorArg(int color) {
    if (color < 0 || color > 15) badArgument();
    return static_cast<std::uint8_t>(color);
}

// Drawing coordinates are the machine's 16-bit integers; beyond them is an overflow,
// which also keeps a line's walk to at most 65536 steps.
int drawingCoord(float v) {
    // NaN comes back as INT_MIN and so counts as an overflow as well.
    int c = roundCoord(v);
    if (c < -32768 || c > 32767) throw Failure(messages::kOverflow);
    return c;
}

std::size_t planeBytes(int w) {
    // Rounded up to whole bytes: 8 pixels take 1 byte, 9 take 2.
    return static_cast<std::size_t>((w + 7) / 8);
}

int readWord(const std::uint8_t* p) {
    // Low byte first whatever the processor's own order, so the header reads the same everywhere.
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
    // For example, byte 0x80 in plane 2 gives 4, bit 2 of lane 0, and byte 0x01 in plane 0 gives 1
    // << 56, bit 0 of lane 7.
    std::array<std::array<std::uint64_t, 256>, kPlanes> t{};
    for (int plane = 0; plane < kPlanes; ++plane)
        for (int b = 0; b < 256; ++b)
            for (int lane = 0; lane < 8; ++lane)
                if (b & (0x80 >> lane)) t[plane][b] |= std::uint64_t{1} << (8 * lane + plane);
    return t;
}();

// Exclusive-or of one row's pixels, a group of eight a step, the last one cut to the width.
void putRowPlain(const std::uint8_t* p0, std::size_t rowBytes, int width, std::uint8_t* dst) {
    // The four planes of a row lie one after another, each rowBytes long, before the next row
    // begins.
    const std::uint8_t* p1 = p0 + rowBytes;
    const std::uint8_t* p2 = p1 + rowBytes;
    const std::uint8_t* p3 = p2 + rowBytes;
    const std::size_t wholeGroups = static_cast<std::size_t>(width / 8);
    const int tail = width % 8;
    auto eight = [&](std::size_t k) {
        // Each plane's table sets a different bit of a lane, so joining them by OR cannot disturb
        // another plane's bit.
        return kSpread[0][p0[k]] | kSpread[1][p1[k]] | kSpread[2][p2[k]] | kSpread[3][p3[k]];
    };
    for (std::size_t k = 0; k < wholeGroups; ++k, dst += 8) {
        std::uint64_t v = eight(k);
        // Lane 0 is the leftmost pixel and must land at the lowest address, which a whole-word
        // write does only on a little-endian processor. The memcpy calls allow a dst of any
        // alignment.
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
        // Width 13 is one whole group and a tail of 5, taken from byte 1 of each plane. The three
        // padding pixels are not written, so what lies right of the image stays as it is.
        std::uint64_t v = eight(wholeGroups);
        for (int lane = 0; lane < tail; ++lane)
            dst[lane] ^= static_cast<std::uint8_t>((v >> (8 * lane)) & 0xFF);
    }
}

void putRowsPlain(const std::uint8_t* p0, std::size_t rowBytes, int w, int h, std::uint8_t* dst) {
    for (int j = 0; j < h; ++j, p0 += kPlanes * rowBytes, dst += kScreenWidth)
        putRowPlain(p0, rowBytes, w, dst);
}

#if defined(__x86_64__)
// The vector routes put an image from its pixels unpacked one a byte (Image::unpacked): each
// row is then an exclusive-or of bytes, 16 or 32 at a time, the last few one by one.
__attribute__((target("ssse3"))) void putPixelsSsse3(const std::uint8_t* pixels, int w, int h,
                                                     std::uint8_t* dst) {
    for (int j = 0; j < h; ++j, pixels += w, dst += kScreenWidth) {
        int i = 0;
        // Unaligned loads and stores are needed because an image may start at any column. The loop
        // stops before a block would pass the width: 40 pixels are two blocks and 8 single bytes.
        for (; i + 16 <= w; i += 16) {
            auto* at = reinterpret_cast<__m128i*>(dst + i);
            const __m128i put = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
            _mm_storeu_si128(at, _mm_xor_si128(_mm_loadu_si128(at), put));
        }
        for (; i < w; ++i) dst[i] ^= pixels[i];
    }
}

__attribute__((target("avx2"))) void putPixelsAvx2(const std::uint8_t* pixels, int w, int h,
                                                   std::uint8_t* dst) {
    for (int j = 0; j < h; ++j, pixels += w, dst += kScreenWidth) {
        int i = 0;
        // Here 40 pixels are one block of 32 and 8 single bytes.
        for (; i + 32 <= w; i += 32) {
            auto* at = reinterpret_cast<__m256i*>(dst + i);
            const __m256i put = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + i));
            _mm256_storeu_si256(at, _mm256_xor_si256(_mm256_loadu_si256(at), put));
        }
        for (; i < w; ++i) dst[i] ^= pixels[i];
    }
}
#endif

}  // namespace

int roundCoord(float v) {
    // NaN has to go first: it fails every comparison below and would reach the cast, which has no
    // defined result for it.
    if (std::isnan(v)) return INT_MIN;
    // A float cannot hold INT_MAX exactly; 2147483648 is the first float above the int range,
    // hence the >= here and the plain < for the low end, which is itself a valid int.
    if (v >= 2147483648.0f) return INT_MAX;
    if (v < -2147483648.0f) return INT_MIN;
    // Done by hand so that it does not depend on the floating-point rounding mode.
    double f = std::floor(static_cast<double>(v));
    double rest = static_cast<double>(v) - f;
    // An exact half moves up only from an odd floor: 2.5 stays 2, 3.5 becomes 4, and -2.5 has
    // floor -3 and becomes -2.
    if (rest > 0.5 || (rest == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
    if (f > static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(f);
}

std::size_t imageStorageBytes(int w, int h) {
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    // A 9 x 2 image takes 4 + 2 * 4 * 2 = 20 bytes. Negative sizes count as zero and need only the
    // header.
    return kHeaderBytes + static_cast<std::size_t>(h) * kPlanes * planeBytes(w);
}

// The zero fill makes the header read as 0 x 0 until something is captured.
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
    // The size comes from storage that callers can write through bytes(), so it is compared with
    // the room there really is before a plane is read.
    if (i < 0 || j < 0 || i >= w || j >= h || imageStorageBytes(w, h) > storageBytes()) return 0;
    std::size_t rowBytes = planeBytes(w);
    const std::uint8_t* row =
        bytes() + kHeaderBytes + static_cast<std::size_t>(j) * kPlanes * rowBytes;
    int value = 0;
    // Plane n supplies bit n of the colour: a pixel set in planes 0 and 2 has colour 5.
    for (int plane = 0; plane < kPlanes; ++plane)
        if (row[plane * rowBytes + i / 8] & (0x80 >> (i % 8))) value |= 1 << plane;
    return static_cast<std::uint8_t>(value);
}

const std::uint8_t* Image::unpacked() const {
    // The caller must have checked that the size in the header fits the storage, as putImage does,
    // because used bytes are read here unchecked. The pointer returned holds until a later call
    // finds the storage changed.
    const int w = width();
    const int h = height();
    const std::size_t used = imageStorageBytes(w, h);
    // the storage is the image: whatever wrote into it since, the pixels are read again
    if (unpackedFrom_.size() != used || std::memcmp(unpackedFrom_.data(), bytes(), used) != 0) {
        // The copy includes the header, so a new width or height is noticed as well as new pixels.
        // Comparing the sizes first keeps memcmp inside the copy.
        unpackedFrom_.assign(bytes(), bytes() + used);
        // The zeros matter: putRowPlain combines by exclusive-or, and only over zero does that
        // leave the image's own colours.
        unpacked_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
        const std::size_t rowBytes = planeBytes(w);
        for (int j = 0; j < h; ++j)
            putRowPlain(bytes() + kHeaderBytes + static_cast<std::size_t>(j) * kPlanes * rowBytes,
                        rowBytes, w, unpacked_.data() + static_cast<std::size_t>(j) * w);
    }
    return unpacked_.data();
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
    // Compared before the assignment below. A change of the drawing page alone does not alter the
    // picture, so it does not count.
    if (shownPage != shownPage_) ++revision_;
    drawPage_ = drawPage;
    shownPage_ = shownPage;
}

void GraphicsScreen::setPaletteEntry(int number, int code) {
    if (number < 0 || number > 15 || code < 0 || code > 0xFFF) badArgument();
    palette_[static_cast<std::size_t>(number)] = static_cast<std::uint16_t>(code);
    // Unconditional, unlike touched(): the palette colours the shown page whichever page is being
    // drawn on.
    ++revision_;
}

void GraphicsScreen::clearDrawingPage() {
    pages_[drawPage_].fill(0);
    touched();
}

void GraphicsScreen::plotLine(int x1, int y1, int x2, int y2, std::uint8_t color) {
    // Bresenham's walk, with dy kept negative so that one error term serves every direction. From
    // (0,0) to (3,1), err starts at 2 and the pixels are (0,0), (1,0), (2,1), (3,1).
    int dx = std::abs(x2 - x1);
    int dy = -std::abs(y2 - y1);
    int sx = x1 < x2 ? 1 : -1;
    int sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        plot(x1, y1, color);
        // Tested after the plot, so a line whose ends meet still draws its one pixel.
        if (x1 == x2 && y1 == y2) break;
        // Both tests use this value from before either step, so x and y can move in the same turn
        // and make a diagonal.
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
    // All four coordinates are converted before the first side is drawn, so an overflow in the
    // last one leaves no half-drawn box.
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
    // The corners may come in any order and lie off the page: x from 3 to -5 gives left 0 and
    // right 3, four pixels a row.
    int left = std::max(std::min(ax, bx), 0);
    int top = std::max(std::min(ay, by), 0);
    int right = std::min(std::max(ax, bx), kScreenWidth - 1);
    int bottom = std::min(std::max(ay, by), kScreenHeight - 1);
    // A box wholly off the page is no failure; it returns without raising the revision.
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
    // Caught ahead of the rounding, which would turn NaN into a negative number and report a bad
    // argument in place of an overflow.
    if (std::isnan(radius)) throw Failure(messages::kOverflow);
    int r = roundCoord(radius);
    // The sign is judged after rounding, so -0.5 becomes 0 and draws a single pixel.
    if (r < 0) badArgument();
    if (r > 32767) throw Failure(messages::kOverflow);
    // Midpoint circle: one octant walked, all eight mirrored, so the outline is symmetric
    // and 8-connected, which no 4-connected fill can pass.
    int x = 0;
    int y = r;
    // The sign of d tells whether the next step keeps y or lowers it. For r = 3, d runs -2, 1, 2
    // and the octant's points are (0,3), (1,3), (2,2).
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
    // A start off the page, or on a border pixel just below, does nothing. Using roundCoord and
    // not drawingCoord makes even a huge coordinate end here quietly.
    if (sx < 0 || sx >= kScreenWidth || sy < 0 || sy >= kScreenHeight) return;
    std::uint8_t* page = drawing();
    if (page[sy * kScreenWidth + sx] == b) return;

    // Reached pixels count as closed, so each is taken once and the fill ends even where the
    // region already holds the fill colour.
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
        // Rows beyond the page are dropped here, which is why the loop below can use yy without a
        // range check.
        if (row + dy >= 0 && row + dy < kScreenHeight) stack.push_back({row, l, r, dy});
    };
    try {
        // Kept inside the try so that a failed reservation is reported like any later one.
        stack.reserve(512);
        // The first entry searches the row below the start. The second pretends to come from that
        // row and looks up, so it searches the start row itself; being last in, it is popped
        // first.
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
            // If the pixel at s.left was closed, the walk did not move and l is s.left + 1, so no
            // run is open yet.
            bool inRun = l <= s.left;
            if (inRun) {
                // The part left of the parent may have open neighbours back on the parent's row.
                // With a parent of 10-20 and a run of 8-25, this sends 8-9 back, and the
                // right-hand check below sends 21-25.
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
                // The pixel at x is known to be closed or past the edge, so the search for the
                // next run under the same parent starts one further on.
                for (++x; x <= s.right && !open(row[x]); ++x) {
                }
                if (x > s.right) break;
                l = x;
                inRun = true;
            }
        }
    } catch (const std::bad_alloc&) {
        // The whole page is swept because a push can fail before the bounds take in the pixels
        // just marked. Dropping the mark brings the old colours back, so the revision need not
        // change.
        for (std::uint8_t& p : pages_[drawPage_]) p &= 0x0F;
        throw Failure(messages::kOutOfMemory);
    }
    // Colour is written only now that nothing can fail. The bounds may enclose pixels that were
    // not reached, and those keep their value.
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
    // Nothing is clipped: the whole rectangle must lie on the page. NaN and huge values round to
    // the ends of the int range and are refused here too.
    if (left < 0 || top < 0 || right >= kScreenWidth || bottom >= kScreenHeight) badArgument();
    int w = right - left + 1;
    int h = bottom - top + 1;
    // Checked before the header is written, so a refused capture leaves the earlier image whole.
    // Storage larger than needed is accepted.
    if (into.storageBytes() < imageStorageBytes(w, h)) badArgument();

    std::uint8_t* out = into.bytes();
    writeWord(out, w);
    writeWord(out + 2, h);
    std::size_t rowBytes = planeBytes(w);
    const std::uint8_t* page = pages_[drawPage_].data();
    for (int j = 0; j < h; ++j) {
        std::uint8_t* planes =
            out + kHeaderBytes + static_cast<std::size_t>(j) * kPlanes * rowBytes;
        // Bits are only ever set below, so those of an earlier image must be cleared first; this
        // also zeroes the padding at the row's end.
        std::memset(planes, 0, kPlanes * rowBytes);
        const std::uint8_t* src = page + (top + j) * kScreenWidth + left;
        for (int i = 0; i < w; ++i) {
            // Column 10 goes to byte 1 of each plane, under mask 0x20.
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
    // The size is read from storage, so it must be at least 1 x 1, no larger than the page and
    // backed by enough bytes before any route reads pixels.
    if (w < 1 || h < 1 || w > kScreenWidth || h > kScreenHeight ||
        imageStorageBytes(w, h) > image.storageBytes())
        badArgument();
    int px = roundCoord(x);
    int py = roundCoord(y);
    // The row loops do no clipping, so the image must fit entirely. Subtracting w from the
    // constant cannot overflow, as px + w could for a px near INT_MAX.
    if (px < 0 || py < 0 || px > kScreenWidth - w || py > kScreenHeight - h) badArgument();

    std::uint8_t* dst = drawing() + py * kScreenWidth + px;
    // Every route is an exclusive-or, so putting the same image twice at one place restores what
    // was there. The vector routes need a processor that has their instructions.
    switch (route) {
#if defined(__x86_64__)
        case PixelRoute::ssse3:
            putPixelsSsse3(image.unpacked(), w, h, dst);
            break;
        case PixelRoute::avx2:
            putPixelsAvx2(image.unpacked(), w, h, dst);
            break;
#endif
        // Takes any route without a case above, which on other processors is all of them.
        default:
            putRowsPlain(image.bytes() + kHeaderBytes, planeBytes(w), w, h, dst);
            break;
    }
    touched();
}

}  // namespace machine
