#pragma once
// Hexadecimal and the board's times as text (base64url is the machine's: machine/base64url.h).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace board_server {

std::string toHex(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text);

// YYYY-MM-DDTHH:MM:SSZ for seconds since 1970 in UTC.
std::string isoTime(std::int64_t unixSeconds);
// Monday 00:00 UTC of the ISO week holding unixSeconds.
std::int64_t weekStart(std::int64_t unixSeconds);
std::int64_t unixNow();

}  // namespace board_server
