/*
 * Seeding and drawing share one 24-bit state.
 */
#include "machine/random_source.h"

#include <bit>

namespace machine {

void RandomSource::seed(float clockSeconds) {
    auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(clockSeconds));
    auto w2 = static_cast<std::uint32_t>((bits >> 32) & 0xFFFF);
    auto w3 = static_cast<std::uint32_t>((bits >> 48) & 0xFFFF);
    // The old low byte stays, so reseeding depends on earlier draws.
    state_ = ((w2 ^ w3) << 8) | (state_ & 0xFF);
}

float RandomSource::nextRandom() {
    state_ = (state_ * 214013u + 2531011u) & 0xFFFFFFu;
    // A float holds 24 bits exactly, so this never reaches 1.
    return static_cast<float>(state_) / 16777216.0f;
}

}  // namespace machine
