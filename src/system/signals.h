#pragma once

namespace sys {

// SIGINT, SIGTERM and SIGHUP only set a flag, which the hosts turn into a break; a write
// past a file-size limit fails with EFBIG instead of killing the program.
void installSignalHandlers();
bool signalReceived();

}  // namespace sys
