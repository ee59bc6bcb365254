#pragma once
#include <memory>

#include "machine/host.h"

namespace hosts {

// A host with no window and no sound: the screens exist in memory only.
std::unique_ptr<machine::Host> makeHeadlessHost();

}  // namespace hosts
