/*
 * Yields random numbers from a 24-bit state that a clock reading can reseed, and gives the local
 * time of day in seconds as such a reading.
 */
#include "platform/random_source.h"

#include <bit>
#include <chrono>
#include <ctime>

namespace platform {

void RandomSource::seed(float clockSeconds) {
    auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(clockSeconds));
    auto w2 = static_cast<std::uint32_t>((bits >> 32) & 0xFFFF);
    auto w3 = static_cast<std::uint32_t>((bits >> 48) & 0xFFFF);
    // The state's low byte survives seeding, so equal clock values can start different sequences;
    // 1.0f gives 0x3FF000 plus that byte.
    state_ = ((w2 ^ w3) << 8) | (state_ & 0xFF);
}

float RandomSource::nextRandom() {
    // The mask keeps 24 bits, which a float holds exactly, so the result stays in [0, 1).
    state_ = (state_ * 214013u + 2531011u) & 0xFFFFFFu;
    return static_cast<float>(state_) / 16777216.0f;
}

float clockSeconds() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    auto hundredths = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000 / 10;
    long whole = ((local.tm_hour * 60L + local.tm_min) * 60L + local.tm_sec) * 100L + hundredths;
    return static_cast<float>(whole) / 100.0f;
}

}  // namespace platform
