#pragma once
#include <memory>

#include "hosts/sdl/title_note.h"
#include "launcher/options.h"
#include "machine/host.h"

namespace hosts {

// The SDL window with its sound; throws machine::Failure when no display can be used. Lines
// posted to `note` are shown in the window's title for a few seconds.
std::unique_ptr<machine::Host> makeWindowHost(const launcher::Options& options,
                                              std::shared_ptr<TitleNote> note = nullptr);

}  // namespace hosts
