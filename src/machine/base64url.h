#pragma once
// base64url (RFC 4648, section 5): the player file in a page's address and in a board's
// submission, the board's tokens.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

// Without padding.
std::string toBase64Url(std::span<const std::uint8_t> bytes);

// Padding optional; nothing for a character outside the alphabet, a length no encoding
// gives, or bits past the last byte that are not zero (so that each text has one meaning).
std::optional<std::vector<std::uint8_t>> fromBase64Url(std::string_view text);

}  // namespace machine
