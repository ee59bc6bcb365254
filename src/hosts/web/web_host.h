#pragma once
#include <memory>

#include "launcher/options.h"
#include "machine/font.h"
#include "machine/host.h"

namespace hosts {

// The page: a canvas, the browser's keys and text input, Web Audio. Its waits hand control
// back to the browser. Throws machine::Failure when there are no glyphs to draw with.
std::unique_ptr<machine::Host> makeWebHost(const launcher::Options& options,
                                           const machine::Font* font);

}  // namespace hosts
