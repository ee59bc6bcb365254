#pragma once
#include <vector>

namespace machine {

// How the pixel loops of composeFrame and putImage go: plain, the reference that the others
// give byte for byte, or sixteen or thirty-two pixels a step on processors that have the
// vector instructions for it.
enum class PixelRoute { plain, ssse3, avx2 };

// The routes this processor can take, plain first.
std::vector<PixelRoute> availableRoutes();

// The quickest of them, which composeFrame and putImage take unless told otherwise.
PixelRoute quickestRoute();

}  // namespace machine
