#pragma once
// Runs of the game headless with a key script and a fixed clock, read back from the dump.
#include <cstdint>
#include <string>
#include <vector>

#include "machine/random_source.h"
#include "support/child_run.h"
#include "support/in_process.h"
#include "support/player_bytes.h"

namespace testing_support {

inline constexpr const char* kClock = "12:00:00.50";
inline constexpr float kClockSeconds = 43200.5f;

struct Outcome {
    RunResult result;
    std::string text;
    std::vector<std::uint8_t> page0;
    std::string state;
    std::vector<std::uint8_t> playerFile;
};

// The run is the program's own, in this process: the screens are read from its dump.
inline Outcome play(const ScratchDir& dir, const std::string& keys,
                    std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {
        "--headless", "--clock", kClock, "--keys", keys, "--dump", (dir.path() / "dump").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    Outcome run;
    run.result = runInProcess(args, dir.path());
    run.text = readFile(dir.path() / "dump" / "text.bin");
    run.page0 = readBytes(dir.path() / "dump" / "page0.bin");
    run.state = readFile(dir.path() / "dump" / "state.json");
    run.playerFile = readBytes(dir.path() / "tapo.dat");
    return run;
}

// Row r, from column c, n bytes of the text layer.
inline std::string textAt(const Outcome& run, int row, int column, std::size_t n) {
    return run.text.substr(static_cast<std::size_t>((row - 1) * 81 + (column - 1)), n);
}

inline std::uint8_t pixel(const Outcome& run, int x, int y) {
    return run.page0[static_cast<std::size_t>(y * 640 + x)];
}

inline std::uint32_t seededState() {
    machine::RandomSource r;
    r.seed(kClockSeconds);
    return r.state();
}

}  // namespace testing_support
