#pragma once
#include <cstdint>
#include <vector>

namespace hosts {

// The beep: a short tone on the audio device, opened once. Silent, never failing, when
// muted or when there is no audio device.
class Beeper {
public:
    static constexpr int kSampleRate = 48000;  // mono, signed 16-bit samples
    static constexpr int kToneHz = 2000;
    static constexpr int kToneMs = 100;

    explicit Beeper(bool mute);
    ~Beeper();
    Beeper(const Beeper&) = delete;
    Beeper& operator=(const Beeper&) = delete;

    // Starts the tone and returns at once; a beep still sounding is cut off, so beeps
    // never back up.
    void beep();
    bool audible() const { return device_ != 0; }

private:
    std::uint32_t device_ = 0;
    std::vector<std::int16_t> tone_;
};

}  // namespace hosts
