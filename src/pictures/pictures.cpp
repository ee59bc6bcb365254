#include "pictures/pictures.h"

namespace pictures {

const std::array<Point, 19> burstOutline = {{{33, 13},
                                             {60, 27},
                                             {65, 15},
                                             {72, 30},
                                             {72, 30},
                                             {105, 16},
                                             {105, 16},
                                             {85, 52},
                                             {102, 58},
                                             {85, 65},
                                             {107, 80},
                                             {63, 65},
                                             {74, 80},
                                             {52, 68},
                                             {22, 84},
                                             {36, 63},
                                             {14, 48},
                                             {43, 43},
                                             {33, 13}}};

namespace {

// The mole and the flash are both drawn in, and captured from, this compartment-sized
// rectangle of page 1.
constexpr Rect kPictureRect{{11, 11}, {109, 89}};

void capture(machine::GraphicsScreen& g, const Rect& r, machine::Image& into) {
    g.captureImage(r.from.x, r.from.y, r.to.x, r.to.y, into);
}

// Two circles, the inner one filled with the centre colour and the ring between them
// with the ring colour.
void ringedDisc(machine::GraphicsScreen& g, int cx, int cy) {
    g.drawCircle(cx, cy, 8, 2);
    g.drawCircle(cx, cy, 4, 2);
    g.paintRegion(cx, cy, 5, 2);
    g.paintRegion(cx + 5, cy, 14, 2);
}

void drawBurst(machine::GraphicsScreen& g) {
    for (std::size_t k = 0; k + 1 < burstOutline.size(); ++k) {
        const Point& a = burstOutline[k];
        const Point& b = burstOutline[k + 1];
        g.drawLine(a.x, a.y, b.x, b.y, 1);
    }
    g.paintRegion(60, 50, 4, 1);
}

void drawMole(machine::GraphicsScreen& g) {
    ringedDisc(g, 50, 50);
    ringedDisc(g, 70, 50);
    // The large disc is painted over the lower inner parts of the ringed discs.
    g.drawCircle(60, 60, 15, 10);
    g.paintRegion(60, 60, 14, 10);
    g.drawCircle(55, 60, 5, 7);
    g.drawCircle(65, 60, 5, 7);
    g.paintRegion(55, 60, 0, 7);
    g.paintRegion(65, 60, 0, 7);
    g.drawLine(52, 67, 40, 62, 7);
    g.drawLine(68, 67, 80, 62, 7);
    g.drawLine(52, 70, 40, 68, 7);
    g.drawLine(68, 70, 80, 68, 7);
    g.drawLine(56, 70, 64, 70, 7);
}

}  // namespace

void drawFrame(machine::GraphicsScreen& g) {
    g.fillBox(1, 1, 639, 399, 13);
    g.drawBox(1, 1, 639, 399, 6);
    g.drawBox(9, 9, 501, 351, 6);
    g.fillBox(PlayfieldRect.from.x, PlayfieldRect.from.y, PlayfieldRect.to.x, PlayfieldRect.to.y,
              0);
}

void buildImages(machine::GraphicsScreen& g, Images& images) {
    const Point at = kPictureRect.from;

    drawBurst(g);
    capture(g, kPictureRect, images.burstImage);
    g.putImage(at.x, at.y, images.burstImage);

    drawMole(g);
    capture(g, kPictureRect, images.moleImage);
    g.putImage(at.x, at.y, images.moleImage);

    // The hole is captured before its lower compartment is painted, so that it stays
    // empty in holeImage; the painted compartment is then the hammer bar.
    g.drawBox(10, 10, 110, 110, 2);
    g.drawLine(10, 90, 110, 90, 2);
    capture(g, {{10, 10}, {110, 110}}, images.holeImage);
    g.paintRegion(60, 100, 4, 2);
    capture(g, {{11, 91}, {109, 109}}, images.hammerImage);
}

void drawBoard(machine::GraphicsScreen& g, const Images& images) {
    for (int y : HoleGrid.y)
        for (int x : HoleGrid.x) g.putImage(x, y, images.holeImage);
}

}  // namespace pictures
