#pragma once
// base64url (RFC 4648 section 5), hexadecimal, and the board's times as text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace board_server {

// Without padding.
std::string toBase64Url(std::span<const std::uint8_t> bytes);
// Padding optional; nullopt for any character outside the alphabet, a length no encoding
// gives, or bits left over that are not zero.
std::optional<std::vector<std::uint8_t>> fromBase64Url(std::string_view text);

std::string toHex(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text);

// YYYY-MM-DDTHH:MM:SSZ for seconds since 1970 in UTC.
std::string isoTime(std::int64_t unixSeconds);
// Monday 00:00 UTC of the ISO week holding unixSeconds.
std::int64_t weekStart(std::int64_t unixSeconds);
std::int64_t unixNow();

}  // namespace board_server
