#pragma once
#include <cstdint>

namespace machine {

// The game's one source of chance: a 24-bit linear congruential generator.
class RandomSource {
public:
    static constexpr std::uint32_t kInitialState = 327680;
    // Bits 8-23 of the state become the XOR of the upper two words of `seconds` as a double.
    void seed(float clockSeconds);
    // Advances one step and gives the new state / 2^24.
    float nextRandom();
    std::uint32_t state() const { return state_; }
    void setState(std::uint32_t s) { state_ = s & 0xFFFFFF; }

private:
    std::uint32_t state_ = kInitialState;
};

}  // namespace machine
