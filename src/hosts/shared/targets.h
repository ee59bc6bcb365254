#pragma once
#include <span>

#include "machine/host.h"

namespace hosts {

// The first of the targets that holds the picture's pixel (x, y); nothing when none does.
const machine::Target* targetAt(std::span<const machine::Target> targets, int x, int y);

}  // namespace hosts
