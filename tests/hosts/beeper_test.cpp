#include "hosts/sdl/beeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/run_program.h"

namespace hosts {
namespace {

// SDL's disk audio driver writes what the device plays, in the format asked for (signed
// 16-bit mono at Beeper::kSampleRate), as raw samples into a file.
class BeeperTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }

    // What the device played from the first beep on, about 0.4 s of it.
    std::vector<std::int16_t> play(int beeps) {
        {
            Beeper beeper(false);
            if (!beeper.audible()) return {};
            for (int i = 0; i < beeps; ++i) beeper.beep();
            constexpr std::uintmax_t enough = Beeper::kSampleRate * 2 * 4 / 10;
            for (int tries = 0; tries < 500; ++tries) {
                std::error_code ec;
                if (std::filesystem::file_size(file_, ec) >= enough) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        std::vector<std::uint8_t> bytes = testing_support::readBytes(file_);
        std::vector<std::int16_t> samples(bytes.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        }
        return samples;
    }

    testing_support::ScratchDir dir_;
    std::filesystem::path file_ = dir_.path() / "audio.raw";
};

struct Tone {
    double seconds = 0;
    double hz = 0;
};

// The sounding stretch, from the first to the last sample that is not silence.
Tone measure(const std::vector<std::int16_t>& samples) {
    std::size_t first = 0;
    while (first < samples.size() && samples[first] == 0) ++first;
    std::size_t last = samples.size();
    while (last > first && samples[last - 1] == 0) --last;
    if (last == first) return {};
    int crossings = 0;
    for (std::size_t i = first + 1; i < last; ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    Tone tone;
    tone.seconds = static_cast<double>(last - first) / Beeper::kSampleRate;
    tone.hz = crossings / 2.0 / tone.seconds;
    return tone;
}

TEST_F(BeeperTest, SoundsAShortTwoKilohertzTone) {
    std::vector<std::int16_t> samples = play(1);
    if (samples.empty()) GTEST_SKIP() << "SDL's disk audio driver is not available";
    Tone tone = measure(samples);
    EXPECT_NEAR(tone.hz, 2000, 100);
    EXPECT_NEAR(tone.seconds, 0.1, 0.005);
}

TEST_F(BeeperTest, BeepsInQuickSuccessionDoNotBackUp) {
    std::vector<std::int16_t> samples = play(3);
    if (samples.empty()) GTEST_SKIP() << "SDL's disk audio driver is not available";
    Tone tone = measure(samples);
    // at most what the device had already taken of an earlier beep, 512 samples, comes first
    EXPECT_GE(tone.seconds, 0.095);
    EXPECT_LE(tone.seconds, 0.1 + 512.0 / Beeper::kSampleRate + 0.001);
    EXPECT_NEAR(tone.hz, 2000, 100);
}

TEST_F(BeeperTest, MutedOpensNoDevice) {
    {
        Beeper beeper(true);
        EXPECT_FALSE(beeper.audible());
        beeper.beep();
    }
    EXPECT_FALSE(std::filesystem::exists(file_));
}

}  // namespace
}  // namespace hosts
