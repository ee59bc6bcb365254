#include "hosts/sdl/beeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/files.h"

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

// ---- the beeper of a window ------------------------------------------------------------

// Waits until `done` holds, for a few seconds at most; whether it came to hold.
bool eventually(const std::function<bool()>& done) {
    for (int tries = 0; tries < 500; ++tries) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// An opening that does not finish before the test lets it. Should the beeper wait for it
// after all, a guard lets it go after a while, and the test fails on that.
class HeldOpening {
public:
    HeldOpening() : released_(release_.get_future().share()) {}
    ~HeldOpening() {
        release();
        guard_.join();
    }
    BackgroundBeeper::Opener opener(bool mute) {
        return [released = released_, mute] {
            released.wait();
            return std::make_unique<Beeper>(mute);
        };
    }
    void release() {
        std::call_once(once_, [&] { release_.set_value(); });
    }
    bool releasedByTheGuard() const { return byTheGuard_; }

private:
    std::promise<void> release_;
    std::shared_future<void> released_;
    std::once_flag once_;
    std::atomic<bool> byTheGuard_{false};
    std::thread guard_{[this] {
        if (released_.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return;
        byTheGuard_ = true;
        release();
    }};
};

// What the device has played so far, once it has played at least `seconds` more than
// `after` samples.
std::vector<std::int16_t> playedPast(const std::filesystem::path& file, std::size_t after,
                                     double seconds) {
    const auto enough = static_cast<std::uintmax_t>((after + seconds * Beeper::kSampleRate) * 2);
    eventually([&] {
        std::error_code ec;
        return std::filesystem::file_size(file, ec) >= enough;
    });
    std::vector<std::uint8_t> bytes = testing_support::readBytes(file);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return samples;
}

TEST_F(BeeperTest, AWindowsBeepsWhileTheDeviceOpensAreNotHeardAndTheLaterOnesAre) {
    HeldOpening held;
    BackgroundBeeper beeper(held.opener(false));
    for (int i = 0; i < 3; ++i) beeper.beep();  // returns, though the opening is held
    EXPECT_FALSE(beeper.opened());
    held.release();
    ASSERT_TRUE(eventually([&] { return beeper.opened(); }));
    if (!std::filesystem::exists(file_)) GTEST_SKIP() << "SDL's disk audio driver is not available";
    // nothing was kept for later: the device plays silence
    std::vector<std::int16_t> before = playedPast(file_, 0, 0.2);
    EXPECT_EQ(measure(before).seconds, 0);
    beeper.beep();
    Tone tone = measure(playedPast(file_, before.size(), 0.3));
    EXPECT_NEAR(tone.hz, 2000, 100);
    EXPECT_NEAR(tone.seconds, 0.1, 0.005);
    // a device that has sounded is closed at the end, and SDL may then be quit
    EXPECT_TRUE(beeper.end());
    EXPECT_FALSE(held.releasedByTheGuard());
}

TEST_F(BeeperTest, AMutedWindowBeeperOpensNothingAndEndsAtOnce) {
    BackgroundBeeper beeper(true);
    EXPECT_TRUE(beeper.opened());
    beeper.beep();
    EXPECT_TRUE(beeper.end());
    EXPECT_TRUE(beeper.end());
    EXPECT_FALSE(std::filesystem::exists(file_));
}

// These two leave audio running, so the test program ends at its exit at once from then on.
TEST_F(BeeperTest, TheEndDoesNotWaitForTheOpening) {
    HeldOpening held;
    BackgroundBeeper beeper(held.opener(true));
    EXPECT_FALSE(beeper.end());  // left to the process's end: SDL may not be quit
    EXPECT_FALSE(beeper.end());
    held.release();
    EXPECT_FALSE(held.releasedByTheGuard());
}

TEST_F(BeeperTest, TheEndLeavesADeviceThatNeverSoundedRunning) {
    BackgroundBeeper beeper(false);
    ASSERT_TRUE(eventually([&] { return beeper.opened(); }));
    if (!std::filesystem::exists(file_)) GTEST_SKIP() << "SDL's disk audio driver is not available";
    EXPECT_FALSE(beeper.end());
    // still playing (silence) after the end
    std::error_code ec;
    const std::uintmax_t atTheEnd = std::filesystem::file_size(file_, ec);
    EXPECT_TRUE(eventually([&] { return std::filesystem::file_size(file_, ec) > atTheEnd; }));
}

}  // namespace
}  // namespace hosts
