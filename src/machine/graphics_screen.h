#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/pixel_route.h"

namespace machine {

inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 400;

// One page: a colour number 0-15 per pixel, row by row from the top.
using Page = std::array<std::uint8_t, kScreenWidth * kScreenHeight>;
// Sixteen 12-bit codes: red in bits 8-11, green 4-7, blue 0-3.
using Palette = std::array<std::uint16_t, 16>;

extern const Palette DefaultPalette;

// A real coordinate becomes the nearest whole pixel, an exact half going to the even one.
int roundCoord(float v);

// Bytes an image of w x h pixels needs: two 16-bit words, then four bit planes a row.
std::size_t imageStorageBytes(int w, int h);

// A captured rectangle kept in storage of a fixed number of four-byte elements.
class Image {
public:
    explicit Image(std::size_t elements);
    std::size_t storageBytes() const { return storage_.size() * 4; }
    int width() const;                       // 0 until captured
    int height() const;                      // 0 until captured
    std::uint8_t pixel(int i, int j) const;  // colour number at column i, row j
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(storage_.data()); }
    const std::uint8_t* bytes() const {
        return reinterpret_cast<const std::uint8_t*>(storage_.data());
    }

private:
    friend class GraphicsScreen;
    // The pixels one colour number a byte, read from the storage once for as long as it
    // holds the same bytes: what the vector routes of putImage put.
    const std::uint8_t* unpacked() const;

    std::vector<std::uint32_t> storage_;
    mutable std::vector<std::uint8_t> unpacked_;
    mutable std::vector<std::uint8_t> unpackedFrom_;  // the storage they were read from
};

// The 640 x 400, 16-colour graphics screen with two pages, as plain memory.
// Every operation acts on the drawing page; failures throw machine::Failure.
class GraphicsScreen {
public:
    GraphicsScreen();

    // Chooses the drawing and shown pages; the first call also sets the mode (clears
    // both pages, default palette, default colour 7). Text is the caller's part.
    void setScreen(int drawPage, int shownPage);
    void setPaletteEntry(int number, int code);
    void clearDrawingPage();  // fills the drawing page with colour 0
    void drawLine(float x1, float y1, float x2, float y2, int color);
    void drawBox(float x1, float y1, float x2, float y2, int color);
    void fillBox(float x1, float y1, float x2, float y2, int color);
    void drawCircle(float cx, float cy, float radius, int color);
    void paintRegion(float x, float y, int fill, int border);
    void captureImage(float x1, float y1, float x2, float y2, Image& into) const;
    void putImage(float x, float y, const Image& image);
    // The same by the route given, which must be one of availableRoutes().
    void putImage(float x, float y, const Image& image, PixelRoute route);

    void setDefaultColor(int color) { defaultColor_ = color; }
    int defaultColor() const { return defaultColor_; }
    int drawPage() const { return drawPage_; }
    int shownPage() const { return shownPage_; }
    bool modeSet() const { return modeSet_; }
    const Page& page(int n) const { return pages_[n]; }
    const Palette& palette() const { return palette_; }
    // Grows whenever what the monitor shows may have changed (shown page, palette).
    std::uint64_t shownRevision() const { return revision_; }

private:
    std::uint8_t* drawing() { return pages_[drawPage_].data(); }
    void plot(int x, int y, std::uint8_t color) {
        if (x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight)
            drawing()[y * kScreenWidth + x] = color;
    }
    void plotLine(int x1, int y1, int x2, int y2, std::uint8_t color);
    void touched() {
        if (drawPage_ == shownPage_) ++revision_;
    }

    std::array<Page, 2> pages_{};
    Palette palette_ = DefaultPalette;
    int drawPage_ = 0;
    int shownPage_ = 0;
    int defaultColor_ = 7;
    bool modeSet_ = false;
    std::uint64_t revision_ = 1;
};

}  // namespace machine
