#pragma once
// Challenges: a clock drawn from the CSPRNG, in a token signed with HMAC-SHA-256 that holds
// the challenge's id, its clock, when it was issued and when it expires. The board keeps no
// challenge: the signature is what makes one its own.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/server/keys.h"

namespace board_server {

struct Challenge {
    std::string id;     // 32 hexadecimal digits
    std::string clock;  // HH:MM:SS.CC
    std::int64_t issued = 0;
    std::int64_t expires = 0;
};

class ChallengeSigner {
public:
    // `previous` verifies (never signs) until `previousUntil`, seconds since 1970.
    ChallengeSigner(Key current, std::optional<Key> previous, std::int64_t previousUntil,
                    std::chrono::seconds life);

    // A new challenge and its token.
    std::pair<Challenge, std::string> issue(std::int64_t now) const;
    // The challenge a token holds, or nullopt when it is malformed or not signed by one of
    // this board's keys. Says nothing of its expiry.
    std::optional<Challenge> verify(std::string_view token, std::int64_t now) const;

    std::chrono::seconds life() const { return life_; }

private:
    std::string sign(const Key& key, const std::string& payload) const;

    Key current_;
    std::string currentId_;
    std::optional<Key> previous_;
    std::string previousId_;
    std::int64_t previousUntil_;
    std::chrono::seconds life_;
};

}  // namespace board_server
