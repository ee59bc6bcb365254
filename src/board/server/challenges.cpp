/*
 * Issues clock challenges as self-contained tokens and reads them back. issue() draws an id and a
 * clock, joins six fields with '~' and appends an HMAC of that text. verify() splits the decoded
 * text to pick the key, then checks the signature before it converts the remaining fields. Both
 * must agree on the version and the field order. The signer keeps no record of what it issued: its
 * state is the keys and the lifetime set at construction.
 */
#include "board/server/challenges.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "board/server/encoding.h"
#include "machine/base64url.h"

namespace board_server {
namespace {

constexpr std::string_view kVersion = "c1";
constexpr int kCentisecondsADay = 24 * 60 * 60 * 100;

// The key's name in a token: the start of its fingerprint, so a rotated board knows which
// key to check a token with.
std::string keyId(const Key& key) {
    return fingerprint(key).substr(0, 8);
}

// The parts are views into the text, which must outlive them. Empty parts are kept, so "a~~b"
// gives three and an empty text gives one; verify relies on that count.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    // Eighteen digits stay below the 64-bit limit of about 9.2e18, so a longer text is turned away
    // before parsing.
    if (text.empty() || text.size() > 18) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

bool isClock(std::string_view t) {
    if (t.size() != 11 || t[2] != ':' || t[5] != ':' || t[8] != '.') return false;
    for (std::size_t i : {0, 1, 3, 4, 6, 7, 9, 10})
        if (t[i] < '0' || t[i] > '9') return false;
    // The loop has proved these positions digits, so the tens digit alone bounds minutes and
    // seconds: 23:59:59.99 passes, 24:00:00.00 does not.
    return (t[0] - '0') * 10 + (t[1] - '0') < 24 && t[3] < '6' && t[6] < '6';
}

}  // namespace

ChallengeSigner::ChallengeSigner(Key current, std::optional<Key> previous,
                                 std::int64_t previousUntil, std::chrono::seconds life)
    : current_(current),
      currentId_(keyId(current)),
      previous_(previous),
      previousId_(previous ? keyId(*previous) : std::string()),
      previousUntil_(previousUntil),
      life_(life) {}

std::string ChallengeSigner::sign(const Key& key, const std::string& payload) const {
    const auto mac = hmacSha256(key, payload);
    return machine::toBase64Url(mac);
}

std::pair<Challenge, std::string> ChallengeSigner::issue(std::int64_t now) const {
    std::uint8_t idBytes[16];
    randomBytes(idBytes);
    std::uint8_t clockBytes[4];
    std::uint32_t centiseconds = 0;
    // drawn again past the largest multiple of a day's centiseconds, so every clock is as
    // likely as every other
    do {
        randomBytes(clockBytes);
        centiseconds = static_cast<std::uint32_t>(clockBytes[0]) << 24 | clockBytes[1] << 16 |
                       clockBytes[2] << 8 | clockBytes[3];
    } while (centiseconds >= 0xffffffffu / kCentisecondsADay * kCentisecondsADay);
    centiseconds %= kCentisecondsADay;
    char clock[16];
    // 4530678 becomes 12:35:06.78: 12 hours of 360000, 755 whole minutes modulo 60, 45306 whole
    // seconds modulo 60, and the last two digits.
    std::snprintf(clock, sizeof clock, "%02u:%02u:%02u.%02u", centiseconds / 360000,
                  centiseconds / 6000 % 60, centiseconds / 100 % 60, centiseconds % 100);
    Challenge c{toHex(idBytes), clock, now, now + life_.count()};
    const std::string payload = std::string(kVersion) + "~" + currentId_ + "~" + c.id + "~" +
                                c.clock + "~" + std::to_string(c.issued) + "~" +
                                std::to_string(c.expires);
    const std::string body = machine::toBase64Url(
        std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    return {c, body + "." + sign(current_, payload)};
}

std::optional<Challenge> ChallengeSigner::verify(std::string_view token, std::int64_t now) const {
    if (token.size() > 512) return std::nullopt;
    const auto dot = token.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto payloadBytes = machine::fromBase64Url(token.substr(0, dot));
    const auto mac = machine::fromBase64Url(token.substr(dot + 1));
    if (!payloadBytes || !mac) return std::nullopt;
    const std::string payload(payloadBytes->begin(), payloadBytes->end());
    const auto fields = split(payload, '~');
    if (fields.size() != 6 || fields[0] != kVersion) return std::nullopt;
    // The key id only picks which key to try and proves nothing; the signature check below does.
    // The previous key serves up to and including previousUntil_.
    const Key* key = nullptr;
    if (fields[1] == currentId_) {
        key = &current_;
    } else if (previous_ && fields[1] == previousId_ && now <= previousUntil_) {
        key = &*previous_;
    }
    if (!key) return std::nullopt;
    const auto expected = hmacSha256(*key, payload);
    if (!sameBytes(expected, *mac)) return std::nullopt;
    // signed by this board: the fields are its own, but are read as carefully as any
    const auto issued = number(fields[4]);
    const auto expires = number(fields[5]);
    if (fields[2].size() != 32 || !fromHex(fields[2]) || !isClock(fields[3]) || !issued || !expires)
        return std::nullopt;
    return Challenge{std::string(fields[2]), std::string(fields[3]), *issued, *expires};
}

}  // namespace board_server
