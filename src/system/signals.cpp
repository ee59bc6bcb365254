#include "system/signals.h"

#include <csignal>
#include <initializer_list>

namespace sys {

namespace {

volatile std::sig_atomic_t gSignal = 0;

void onSignal(int) {
    gSignal = 1;
}

}  // namespace

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    // a write past a file-size limit then fails with EFBIG, which the player file reports,
    // instead of killing the program halfway through a record; a closed pipe on standard
    // error must not lose the recording and the dump
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

bool signalReceived() {
    return gSignal != 0;
}

}  // namespace sys
