#pragma once
#include <array>

#include "machine/graphics_screen.h"

namespace pictures {

struct Point {
    int x;
    int y;
};

// The four images the game moves about, each in a buffer of its own, kept for the run.
struct Images {
    machine::Image burstImage{2201};
    machine::Image moleImage{2201};
    machine::Image holeImage{2801};
    machine::Image hammerImage{801};
};

// Corner x and y of the holes; the hole in column c, row r is (HoleGrid x[c], y[r]).
struct HoleGridTable {
    std::array<int, 3> x;
    std::array<int, 3> y;
};
inline constexpr HoleGridTable HoleGrid{{130, 240, 350}, {20, 130, 240}};

struct Rect {
    Point from;
    Point to;
};
inline constexpr Rect PlayfieldRect{{10, 10}, {500, 350}};

// The flash's outline, closed: the last point is the first.
extern const std::array<Point, 19> burstOutline;

// Draws the surround, the two frame lines and the empty play field on the drawing page.
void drawFrame(machine::GraphicsScreen& g);
// Draws and captures the four images on the drawing page (page 1, all colour 0).
void buildImages(machine::GraphicsScreen& g, Images& images);
// Puts the hole image at the nine corners, top row first, each row left to right.
void drawBoard(machine::GraphicsScreen& g, const Images& images);

}  // namespace pictures
