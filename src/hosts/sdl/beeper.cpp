#include "hosts/sdl/beeper.h"

#include <SDL.h>

#include <algorithm>

namespace hosts {
namespace {

constexpr std::int16_t kAmplitude = 6000;                 // about a fifth of full scale
constexpr int kRampSamples = Beeper::kSampleRate / 1000;  // 1 ms each end, against clicks

std::vector<std::int16_t> squareTone() {
    constexpr int count = Beeper::kSampleRate * Beeper::kToneMs / 1000;
    constexpr int halfPeriod = Beeper::kSampleRate / Beeper::kToneHz / 2;
    std::vector<std::int16_t> tone(count);
    for (int i = 0; i < count; ++i) {
        int ramp = std::min({i, count - 1 - i, kRampSamples});
        int level = kAmplitude * ramp / kRampSamples;
        tone[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>((i / halfPeriod) % 2 ? -level : level);
    }
    return tone;
}

}  // namespace

Beeper::Beeper(bool mute) {
    if (mute || SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
    SDL_AudioSpec want{};
    want.freq = kSampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;  // short, so that a beep starts within about 10 ms
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device_ == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    tone_ = squareTone();
    SDL_PauseAudioDevice(device_, 0);
}

Beeper::~Beeper() {
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void Beeper::beep() {
    if (device_ == 0) return;
    SDL_ClearQueuedAudio(device_);
    SDL_QueueAudio(device_, tone_.data(), static_cast<Uint32>(tone_.size() * sizeof tone_[0]));
}

}  // namespace hosts
