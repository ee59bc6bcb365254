#pragma once
#include "launcher/launcher.h"

namespace services {

// The launcher's services on a Linux system: the headless host, the player file in the current
// directory, key scripts, recordings and dumps as files, the signals and the wall clock. The
// desktop program's main adds its window to them.
launcher::Services systemServices();

}  // namespace services
