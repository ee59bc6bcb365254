#pragma once
#include <memory>

#include "launcher/options.h"
#include "machine/host.h"

namespace hosts {

// The SDL window with its sound; throws machine::Failure when no display can be used.
std::unique_ptr<machine::Host> makeWindowHost(const launcher::Options& options);

}  // namespace hosts
