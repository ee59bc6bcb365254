/*
 * Turns bytes into text at six bits a character and back, most significant bits first. The encoder
 * draws on kAlphabet while the decoder undoes it through the ranges in sextet, so the two must
 * change together.
 */
#include "machine/base64url.h"

namespace machine {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

std::string toBase64Url(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n =
            std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[n >> shift & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bytes count as zero, so the last character's spare bits are zero, as
        // fromBase64Url demands: the single byte 0xFF gives "_w".
        const std::uint32_t n =
            std::uint32_t{bytes[i]} << 16 | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        if (rest == 2) out += kAlphabet[n >> 6 & 63];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> fromBase64Url(std::string_view text) {
    // padding, when there is any, makes the length a multiple of four
    if (text.size() % 4 == 0) {
        // A third '=' stays in the text and fails in sextet.
        for (int k = 0; k < 2 && !text.empty() && text.back() == '='; ++k) text.remove_suffix(1);
    }
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        const int v = sextet(c);
        if (v < 0) return std::nullopt;
        // Bits already written out fall off the top of the unsigned word; only the low `held` bits
        // still matter.
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> held & 0xFF));
        }
    }
    // Here `held` is 0, 2 or 4: "_w" leaves 0000 and passes, "_x" leaves 0001 and is refused.
    if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace machine
