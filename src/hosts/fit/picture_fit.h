#pragma once
#include <optional>

namespace hosts {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Box&) const = default;
};

// Where and how a picture is drawn into an output of pixels (a window, a screen, a canvas).
struct PictureFit {
    Box place;            // the picture's rectangle in the output, centred
    int wholeFactor = 0;  // the shown shape at this whole factor; 0: a sharp fit
    // The picture blown up by these whole factors with nearest neighbour, then brought to
    // `place` with linear filtering. When that blow-up is `place` itself (a whole factor of
    // square pixels), nearest neighbour straight into the output is the whole drawing.
    int upX = 1;
    int upY = 1;
    bool direct = false;
    bool operator==(const PictureFit&) const = default;
};

// The shape a picture is shown in: its own, or 4:3 (640 x 400 shown as 640 x 480).
Size shownShape(Size picture, bool aspect);

// Fills the output: a whole factor where one reaches 90 % of the largest fit, else the
// largest fit drawn sharp. A forced scale keeps that whole factor (a smaller one when the
// output cannot hold it, a sharp fit below 1).
PictureFit fitPicture(Size output, Size picture, Size shown, int forcedScale = 0);

// A window's first size: the forced scale, else the largest whole factor up to `wholeLimit`
// that fits `usable` (1 only where it reaches 90 % of the fit), else the largest fit.
Size startingSize(Size usable, Size shown, int forcedScale = 0, int wholeLimit = 3);

struct PicturePoint {
    int x = 0;
    int y = 0;
    bool operator==(const PicturePoint&) const = default;
};

// The picture's pixel under a point of the output (in output pixels, fractions allowed);
// nothing outside the picture.
std::optional<PicturePoint> pictureAt(const PictureFit& fit, Size picture, double x, double y);

}  // namespace hosts
