#pragma once
// The desktop's client of a board (--board): the challenge that seeds a ranked run, each
// game's submission sent on a thread of its own, the answers as lines for the player, and the
// submissions that could not be sent kept for a later run.
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "launcher/launcher.h"
#include "system/board_client/board_http.h"
#include "system/board_client/kept_submissions.h"

namespace services {

struct BoardClientSettings {
    std::string keptFile = kKeptFileName;
    // A board that gives no challenge in this time leaves the run unranked.
    std::chrono::milliseconds challengeWait{1000};
    // What the run's end waits for the answers still to come.
    std::chrono::milliseconds endWait{5000};
    // One submission: the board replays the run before it answers.
    HttpLimits submission{std::chrono::seconds(5), std::chrono::seconds(30)};
    std::chrono::milliseconds keptLockWait = kKeptLockWaitLimit;
    // Each line for the player goes here (standard error when null) ...
    std::ostream* errors = nullptr;
    // ... and here too, if set (a window's title), on the client's own thread.
    std::function<void(const std::string& line)> alsoTo;
};

// The board at `url` (http or https, checked) for one run; unranked, it only sends what
// earlier runs kept for that board.
std::unique_ptr<launcher::RankedRun> makeBoardClient(const std::string& url, bool ranked,
                                                     BoardClientSettings settings = {});

}  // namespace services
