#pragma once
#include <memory>

#include "hosts/sdl/title_note.h"
#include "launcher/options.h"
#include "machine/host.h"

namespace hosts {

// The SDL window with its sound; throws machine::Failure when no display can be used. Lines
// posted to `note` (which outlives the window) are shown in its title for a few seconds.
std::unique_ptr<machine::Host> makeWindowHost(const launcher::Options& options,
                                              TitleNote* note = nullptr);

}  // namespace hosts
