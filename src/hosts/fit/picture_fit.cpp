/*
 * Computes how a picture is scaled and centred in an output, and maps output points back to
 * picture pixels. shownShape gives the shape that fitPicture and startingSize scale, by a whole
 * factor when one is near enough, otherwise by the largest fit. The resulting PictureFit is what
 * pictureAt inverts, so both must be given the same picture size.
 */
#include "hosts/fit/picture_fit.h"

#include <algorithm>
#include <cmath>

namespace hosts {
namespace {

using Wide = long long;

int roundedRatio(Wide a, Wide b, Wide c) {
    // Adding half the divisor rounds to nearest: 1001 * 3 / 4 is 6010 / 8, giving 751. Expects
    // non-negative values and c above zero.
    return static_cast<int>((2 * a * b + c) / (2 * c));
}

int ceilRatio(int a, int b) {
    return (a + b - 1) / b;
}

bool valid(Size s) {
    return s.width > 0 && s.height > 0;
}

// The shown shape as large as the output holds it.
Size largestFit(Size output, Size shown) {
    // Cross-multiplied to compare the two ratios without division: 1000 x 1000 holding 640 x 480
    // compares 480000 with 640000, so width limits and the result is 1000 x 750.
    if (Wide(output.width) * shown.height <= Wide(output.height) * shown.width)
        return {output.width, roundedRatio(output.width, shown.height, shown.width)};
    return {roundedRatio(output.height, shown.width, shown.height), output.height};
}

int largestWhole(Size output, Size shown) {
    return std::min(output.width / shown.width, output.height / shown.height);
}

// A whole factor that reaches 90 % of the largest fit in either direction reaches it in
// the one that limits the fit.
bool nearFit(int factor, Size output, Size shown) {
    return factor >= 1 && (10 * Wide(factor) * shown.width >= 9 * Wide(output.width) ||
                           10 * Wide(factor) * shown.height >= 9 * Wide(output.height));
}

}  // namespace

Size shownShape(Size picture, bool aspect) {
    if (!aspect) return picture;
    return {picture.width, roundedRatio(picture.width, 3, 4)};
}

PictureFit fitPicture(Size output, Size picture, Size shown, int forcedScale) {
    PictureFit fit;
    // The default fit has an empty place, for which pictureAt finds no pixel; this also keeps zero
    // out of the divisions below.
    if (!valid(output) || !valid(picture) || !valid(shown)) return fit;
    int whole = largestWhole(output, shown);
    if (forcedScale > 0) {
        whole = std::min(whole, forcedScale);
    } else if (!nearFit(whole, output, shown)) {
        whole = 0;
    }
    Size size =
        whole > 0 ? Size{whole * shown.width, whole * shown.height} : largestFit(output, shown);
    fit.place = {(output.width - size.width) / 2, (output.height - size.height) / 2, size.width,
                 size.height};
    fit.wholeFactor = whole;
    // Rounded up so the linear step only ever shrinks. 640 x 400 shown at 1280 x 960 gives factors
    // 2 and 3; 3 * 400 is not 960, so it isn't direct.
    fit.upX = std::max(1, ceilRatio(size.width, picture.width));
    fit.upY = std::max(1, ceilRatio(size.height, picture.height));
    fit.direct = size.width == fit.upX * picture.width && size.height == fit.upY * picture.height;
    return fit;
}

Size startingSize(Size usable, Size shown, int forcedScale, int wholeLimit) {
    if (!valid(shown)) return {};
    // A forced scale ignores the usable area.
    if (forcedScale > 0) return {forcedScale * shown.width, forcedScale * shown.height};
    if (!valid(usable)) return shown;
    int whole = std::min(largestWhole(usable, shown), wholeLimit);
    // 2x and up make a window of their own; 1x only where it nearly fills the desktop
    if (whole >= 2 || (whole == 1 && nearFit(whole, usable, shown)))
        return {whole * shown.width, whole * shown.height};
    return largestFit(usable, shown);
}

std::optional<PicturePoint> pictureAt(const PictureFit& fit, Size picture, double x, double y) {
    const Box& p = fit.place;
    if (p.width <= 0 || p.height <= 0) return std::nullopt;
    double u = (x - p.x) / p.width;
    double v = (y - p.y) / p.height;
    // Negated as a whole so that NaN coordinates are refused too.
    if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) return std::nullopt;
    return PicturePoint{
        std::min(static_cast<int>(std::floor(u * picture.width)), picture.width - 1),
        std::min(static_cast<int>(std::floor(v * picture.height)), picture.height - 1)};
}

}  // namespace hosts
