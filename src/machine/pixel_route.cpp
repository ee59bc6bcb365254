/*
 * Asks the processor at run time which pixel routes it can take, and picks the quickest.
 */
#include "machine/pixel_route.h"

namespace machine {

namespace {

bool supported(PixelRoute route) {
    switch (route) {
        case PixelRoute::plain:
            return true;
#if defined(__x86_64__)
        case PixelRoute::ssse3:
            return __builtin_cpu_supports("ssse3");
        case PixelRoute::avx2:
            return __builtin_cpu_supports("avx2");
#endif
        default:
            return false;
    }
}

}  // namespace

std::vector<PixelRoute> availableRoutes() {
    std::vector<PixelRoute> routes;
    // Order matters: quickestRoute takes the last one listed.
    for (PixelRoute r : {PixelRoute::plain, PixelRoute::ssse3, PixelRoute::avx2})
        if (supported(r)) routes.push_back(r);
    return routes;
}

PixelRoute quickestRoute() {
    // Plain is always supported, so back() has an element; the static keeps the first answer.
    static const PixelRoute quickest = availableRoutes().back();
    return quickest;
}

}  // namespace machine
