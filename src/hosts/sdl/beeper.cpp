#include "hosts/sdl/beeper.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define NOKNOK_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NOKNOK_LEAK_CHECK 1
#endif
#endif
#ifdef NOKNOK_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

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

// The process's end once audio has been left running: the opening thread, the device's
// thread and SDL's own audio threads go on until the process ends, and what exit would run
// after this handler (other handlers, the destructors of statics and of the libraries, SDL's
// and ALSA's among them) could pull the ground from under them. So none of it runs: the
// standard streams are flushed and the process ends with the status given to exit. In a
// sanitizer build the leak check that would have come at the very end is made first, over
// everything still allocated; what was left running is reachable from `left` below.
void endAtOnce(int status, void*) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
#ifdef NOKNOK_LEAK_CHECK
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

// What a thread of the opening is given: the work, and what it keeps alive meanwhile.
struct OpeningStart {
    std::shared_ptr<void> keep;
    std::function<void()> run;
};

// The opening thread is one of SDL's, which frees what SDL keeps for a thread as it ends.
int runOpening(void* data) {
    std::unique_ptr<OpeningStart> start(static_cast<OpeningStart*>(data));
    start->run();
    return 0;
}

bool leftRunning = false;

// Keeps `what` for as long as the process lives, and has the process end at once.
void leaveRunning(std::shared_ptr<void> what) {
    // never freed: the threads that use it end with the process, not before
    static auto* left = new std::vector<std::shared_ptr<void>>;
    left->push_back(std::move(what));
    if (!leftRunning) on_exit(endAtOnce, nullptr);
    leftRunning = true;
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

struct BackgroundBeeper::Opening {
    std::mutex mutex;
    bool finished = false;
    std::unique_ptr<Beeper> beeper;
};

BackgroundBeeper::BackgroundBeeper(bool mute)
    : BackgroundBeeper(mute ? Opener{} : [] { return std::make_unique<Beeper>(false); }) {}

BackgroundBeeper::BackgroundBeeper(Opener open) : opening_(std::make_shared<Opening>()) {
    if (open) {
        auto start = std::make_unique<OpeningStart>();
        start->keep = opening_;
        start->run = [opening = opening_.get(), open = std::move(open)] {
            std::unique_ptr<Beeper> beeper = open();
            std::lock_guard<std::mutex> lock(opening->mutex);
            opening->beeper = std::move(beeper);
            opening->finished = true;
        };
        if (SDL_Thread* thread = SDL_CreateThread(runOpening, "noknok audio", start.get())) {
            start.release();
            SDL_DetachThread(thread);
            return;
        }
        // no thread to be had: no sound either
    }
    opening_->beeper = std::make_unique<Beeper>(true);
    opening_->finished = true;
}

void BackgroundBeeper::beep() {
    if (!opening_) return;
    // never waits, not even for the moment the opening thread hands its beeper over
    std::unique_lock<std::mutex> lock(opening_->mutex, std::try_to_lock);
    if (!lock.owns_lock() || !opening_->finished) return;
    opening_->beeper->beep();
    sounded_ = sounded_ || opening_->beeper->audible();
}

bool BackgroundBeeper::opened() const {
    if (!opening_) return true;
    std::lock_guard<std::mutex> lock(opening_->mutex);
    return opening_->finished;
}

bool BackgroundBeeper::end() {
    if (!opening_) return quitSdl_;
    std::shared_ptr<Opening> opening = std::move(opening_);
    bool leave;
    {
        std::lock_guard<std::mutex> lock(opening->mutex);
        leave = !opening->finished || (opening->beeper->audible() && !sounded_);
        // once anything is left running, SDL's audio stays up for it: nothing more closes
        leave = leave || leftRunning;
        if (!leave) opening->beeper.reset();
    }
    if (leave) leaveRunning(std::move(opening));
    quitSdl_ = !leave;
    return quitSdl_;
}

}  // namespace hosts
