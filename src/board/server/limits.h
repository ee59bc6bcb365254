#pragma once
// Every limit of the board, each with its reason; the manual (packaging/noknok-board.8) lists
// the same values.
#include <chrono>
#include <cstddef>

namespace board_server {

using namespace std::chrono_literals;

// A recording of a long run is a few tens of KiB; a quarter MiB leaves room for runs of many
// games while keeping what one request can make the server hold small.
inline constexpr std::size_t kMaxBodyBytes = 256 * 1024;
// Browsers send a few KiB of headers; 16 KiB is what common proxies allow.
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// A whole request's headers must arrive within this time, so a client that sends a byte a
// second holds a connection for at most this long.
inline constexpr auto kHeaderDeadline = 10s;
// The body of 256 KiB at a slow mobile link's 64 kbit/s takes about 33 s.
inline constexpr auto kBodyDeadline = 40s;
// An answer not taken by the client within this time closes the connection.
inline constexpr auto kWriteDeadline = 30s;
// A kept-alive connection waiting for its next request; long enough for a page that submits
// after each game, short enough that idle connections do not pile up.
inline constexpr auto kIdleDeadline = 75s;
// Connections open at once; the service's LimitNOFILE (65536) leaves room for the database's
// sockets and the site's files. Past it new connections are closed at once. A test sets fewer
// (NOKNOK_BOARD_MAX_CONNECTIONS).
inline constexpr std::size_t kMaxConnections = 20000;
// Replays waiting for a worker; past it a submission is answered 503 at once rather than
// left to wait past its client's patience.
inline constexpr std::size_t kMaxQueuedReplays = 1000;
// Client addresses whose buckets are remembered; full buckets are forgotten first, since a
// full bucket is the same as none.
inline constexpr std::size_t kMaxBucketAddresses = 100000;

// Buckets per client address (an IPv4 address or an IPv6 /64).
inline constexpr double kChallengeBurst = 60;
inline constexpr double kChallengesPerSecond = 1;
inline constexpr double kSubmissionBurst = 120;
inline constexpr double kSubmissionsPerSecond = 2;

// Clock difference between the board's instances (and the client) forgiven in the expiry and
// in the pace check.
inline constexpr auto kClockSlack = 5s;
// A secret file longer than this is not a key file.
inline constexpr std::size_t kMaxSecretFileBytes = 4096;
// A site file larger than this is not served (the program itself is under 1 MiB).
inline constexpr std::size_t kMaxSiteFileBytes = 64 * 1024 * 1024;

}  // namespace board_server
