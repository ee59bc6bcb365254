#pragma once
// A submission's steps: parse, check the challenge, replay, check what the replay finished,
// store, answer. Runs on a replay worker.
#include <chrono>
#include <string_view>

#include "board/replay.h"
#include "board/server/answers.h"
#include "board/server/challenges.h"

namespace board_server {

struct VerificationSettings {
    const ChallengeSigner* signer = nullptr;
    board::ReplayBounds bounds{0};
    double minPlay = 1;
};

Answer submit(const VerificationSettings& settings, std::string_view body, Connection& db,
              std::int64_t now);

// A stored game as the API shows it (GAME), with its rank this week unless it is suspect.
nlohmann::ordered_json gameJson(Connection& db, const StoredGame& game, std::int64_t now);

}  // namespace board_server
