#pragma once

namespace sys {

// SIGINT, SIGTERM and SIGHUP only set a flag, which the hosts turn into a break; they do not
// restart the call they land in, so a wait in an open or a read (a FIFO with no writer, a
// terminal) ends with EINTR. A write past a file-size limit fails with EFBIG instead of
// killing the program, and a write to a closed pipe with EPIPE.
void installSignalHandlers();
bool signalReceived();

}  // namespace sys
