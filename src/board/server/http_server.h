#pragma once
// The board's HTTP server (Boost.Beast): the routes of the API and of the site, their checks
// in the error table's order, deadlines and caps, and the shutdown that finishes the requests
// in hand.
#include <memory>
#include <optional>

#include "board/server/buckets.h"
#include "board/server/options.h"
#include "board/server/site.h"
#include "board/server/verification.h"

namespace board_server {

struct ServerParts {
    const ServeOptions* options = nullptr;
    VerificationSettings verification;
    const Site* site = nullptr;
};

// Listens as the options say, prints "listening on http://ADDR:PORT/", serves until SIGTERM
// or SIGINT, finishes the requests in hand and returns 0. Throws std::runtime_error when it
// cannot listen.
int serveUntilStopped(const ServerParts& parts);

}  // namespace board_server
