#pragma once
// The board's other answers: a new challenge, the board of a level, the health.
#include <cstdint>
#include <string_view>

#include "board/server/answers.h"
#include "board/server/challenges.h"

namespace board_server {

Answer issueChallenge(const ChallengeSigner& signer, std::int64_t now);
// `query` is the request target's part after '?'.
Answer readBoard(std::string_view query, Connection& db, std::int64_t now);
Answer health(Connection& db);

// The hit rate as the results screen prints it, blanks trimmed ("12.50").
std::string hitRateText(long long strikes, long long hits);

}  // namespace board_server
