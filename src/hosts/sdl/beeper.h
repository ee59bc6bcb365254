#pragma once
#include <cstdint>
#include <functional>
#include <memory>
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

// The beeper of a window. Opening the audio device looks for a sound server and reads
// ALSA's configuration, a tenth of a second or more, so it goes on beside the first frames
// on a thread of its own, and neither a beep nor the end waits for it.
class BackgroundBeeper {
public:
    using Opener = std::function<std::unique_ptr<Beeper>()>;

    explicit BackgroundBeeper(bool mute);
    // Opens with `open` on the thread (a Beeper(false) above).
    explicit BackgroundBeeper(Opener open);
    ~BackgroundBeeper() { end(); }
    BackgroundBeeper(const BackgroundBeeper&) = delete;
    BackgroundBeeper& operator=(const BackgroundBeeper&) = delete;

    // As Beeper::beep; while the device is still opening the beep is not heard.
    void beep();
    bool opened() const;

    // Ends the audio before SDL is quit. A device that has sounded is closed, as is a
    // muted or failed one. A device that never sounded, or one still opening, is left to
    // run until the process ends, since closing it can take as long as opening it did; the
    // process then ends at its exit, at once (see beeper.cpp). Returns whether SDL may be
    // quit: not while audio is left running. Later calls do nothing and return the same.
    bool end();

private:
    struct Opening;  // what the opening thread hands over
    std::shared_ptr<Opening> opening_;
    bool sounded_ = false;
    bool quitSdl_ = true;
};

}  // namespace hosts
