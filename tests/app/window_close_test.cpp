// The game in a real window under Xvfb, closed (or signalled) at each of its screens: it
// ends as a break does, with exit status 0, and the player file keeps its records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "machine/random_source.h"
#include "support/child_run.h"
#include "support/game_model.h"
#include "support/player_bytes.h"
#include "support/x_server.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string textRow(const fs::path& dump, int row) {
    std::string text = readFile(dump / "text.bin");
    std::size_t at = static_cast<std::size_t>(row - 1) * 81;
    return at + 80 <= text.size() ? text.substr(at, 80) : "";
}

// 45 players with totals and a rest of their own
Bytes playerFile() {
    Bytes file;
    for (int n = 1; n <= 45; ++n)
        putRecord(file, n,
                  makeRecord("P" + std::to_string(n), n * 10.0, n * 3.0,
                             static_cast<std::uint8_t>(0x40 + n)));
    return file;
}

constexpr const char* kClock = "12:00:00.50";

// The reads a level 5 game with no keys takes at this clock: the model's ticks.
int level5Ticks() {
    machine::RandomSource r;
    r.seed(43200.5f);
    return playModel(r.state(), 30, [](int) { return std::string(); }).ticks;
}

class WindowCloseTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool"})
            if (!haveTool(tool))
                GTEST_SKIP() << tool << " is not installed; the window-close test needs it";
        xvfb_.emplace();
        if (xvfb_->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    }

    bool x(const std::string& command) {
        return std::system(
                   ("DISPLAY=" + xvfb_->display() + " " + command + " >/dev/null 2>&1").c_str()) ==
               0;
    }

    std::optional<unsigned long> findWindow(pid_t pid) {
        return testing_support::findWindow(xvfb_->display(), pid);
    }

    struct Outcome {
        ChildResult result;
        bool windowFound = false;
        std::string end;
        fs::path dump;
        Bytes file;
    };

    // Runs the game in a window; once it shows, `typed` keys go to it (xdotool), and after
    // `settle` the window is closed, or `signal` is sent when given.
    Outcome playInWindow(const std::vector<std::string>& args, const std::string& typed,
                         std::chrono::milliseconds settle, int signal = 0) {
        fs::path playerFilePath = dir_.path() / "tapo.dat";
        writeBytes(playerFilePath, initial_);
        fs::remove_all(dir_.path() / "dump");
        Outcome o;
        o.dump = dir_.path() / "dump";
        ChildSpec childSpec;
        childSpec.dir = dir_.path();
        childSpec.args = {"--mute", "--scale", "1", "--clock", kClock, "--dump", o.dump.string()};
        childSpec.args.insert(childSpec.args.end(), args.begin(), args.end());
        // no input method and no session bus: the keys come as xdotool types them
        childSpec.environment = {
            "DISPLAY=" + xvfb_->display(),
            "SDL_AUDIODRIVER=dummy",
            "XMODIFIERS",
            "GTK_IM_MODULE",
            "QT_IM_MODULE",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_.path() / "no-bus").string()};
        // the leak check is off for windowed runs; the headless runs of the other tests keep it
        childSpec.environment.push_back(asanOptions(kNoLeakCheck));
        childSpec.timeout = 90s;
        bool& found = o.windowFound;
        childSpec.watcher = [&, typed, settle, signal](pid_t pid) {
            std::optional<unsigned long> window = findWindow(pid);
            found = window.has_value();
            if (!window) return;
            if (!typed.empty()) {
                x("xdotool windowfocus --sync " + std::to_string(*window));
                std::this_thread::sleep_for(300ms);
                x("xdotool type --delay 100 '" + typed + "'");
            }
            std::this_thread::sleep_for(settle);
            if (signal != 0) {
                kill(pid, signal);
            } else {
                x(std::string(NOKNOK_WINDOW_CLOSER) + " " + std::to_string(*window));
            }
        };
        o.result = runChild(childSpec);
        o.end = dumpEnd(o.dump);
        o.file = readBytes(playerFilePath);
        return o;
    }

    ScratchDir dir_;
    std::optional<XServer> xvfb_;
    Bytes initial_ = playerFile();
};

TEST_F(WindowCloseTest, ClosingTheWindowAtEachScreenEndsTheProgramAndKeepsTheFile) {
    const std::string hold = "{wait 100000}";
    const std::string toResults = "x5x1x{wait " + std::to_string(level5Ticks() + 5) + "}";
    struct Screen {
        const char* name;
        std::vector<std::string> args;
        std::string typed;
        int row;
        std::string shown;
        // how long the program may take to get there once its window shows
        std::chrono::milliseconds settle = 3000ms;
    };
    const Screen screens[] = {
        {"title", {"--keys", hold}, "", 23, "Push any key."},
        {"level choice", {"--keys", "x" + hold}, "", 17, "Select your level"},
        {"level prompt", {"--keys", "x5" + hold}, "", 23, " Push any key."},
        {"player list", {"--keys", "x5x" + hold}, "", 18, "Selct player's NO"},
        {"registration", {"--keys", "x5x0" + hold}, "", 18, "NO ( 1 - 9 )"},
        // the line editor passes over scripted waits, so the name is typed on the keyboard
        {"name input", {}, "x5x01ab", 18, "New name = ? ab"},
        {"game", {"--keys", "x5x1x" + hold}, "", 16, "noknok = "},
        {"results",
         {"--count-us", "0", "--keys", toResults + hold},
         "",
         23,
         "Push  Q  key",
         5000ms},
    };
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        Outcome o = playInWindow(screen.args, screen.typed, screen.settle);
        ASSERT_TRUE(o.windowFound) << "the game's window did not show under Xvfb";
        EXPECT_FALSE(o.result.timedOut);
        EXPECT_EQ(o.result.exitStatus, 0) << o.result.err;
        EXPECT_EQ(o.end, "window");
        EXPECT_NE(textRow(o.dump, screen.row).find(screen.shown), std::string::npos)
            << "row " << screen.row << ": " << textRow(o.dump, screen.row);
        EXPECT_EQ(hex(o.file), hex(initial_));
    }

    // after the results were written: the new record stays, nothing else changes
    Outcome o = playInWindow({"--count-us", "0", "--keys", toResults + "q" + hold}, "", 5000ms);
    ASSERT_TRUE(o.windowFound);
    EXPECT_EQ(o.result.exitStatus, 0) << o.result.err;
    EXPECT_EQ(o.end, "window");
    EXPECT_NE(textRow(o.dump, 23).find("Push any key."), std::string::npos) << textRow(o.dump, 23);
    Bytes expected = initial_;
    putRecord(expected, 41, makeRecord("P41", 410, 123));
    EXPECT_EQ(hex(o.file), hex(expected));
}

// The name input waits for keys only in a window; a signal there ends the program as a
// break does, and the registration is not written.
TEST_F(WindowCloseTest, ASignalDuringTheNameInputEndsTheProgramAsABreakDoes) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        Outcome o = playInWindow({}, "x5x01ab", 2500ms, signal);
        ASSERT_TRUE(o.windowFound) << "the game's window did not show under Xvfb";
        EXPECT_EQ(o.result.signal, 0);
        EXPECT_EQ(o.result.exitStatus, 0) << o.result.err;
        EXPECT_EQ(o.end, "break");
        EXPECT_NE(textRow(o.dump, 18).find("New name = ? ab"), std::string::npos)
            << textRow(o.dump, 18);
        EXPECT_EQ(hex(o.file), hex(initial_));
    }
}

}  // namespace

namespace {

// Keys typed into the window, recorded, and replayed headless: the same game to the byte.
TEST_F(WindowCloseTest, AWindowedRecordingReplaysHeadlessAsTheSameGame) {
    ScratchDir keep;
    const fs::path recording = keep.path() / "run.keys";
    Outcome o = playInWindow({"--record", recording.string()},
                             "x5x0"
                             "2ab\r"
                             "2x7759",
                             2500ms);
    ASSERT_TRUE(o.windowFound) << "the game's window did not show under Xvfb";
    ASSERT_EQ(o.result.exitStatus, 0) << o.result.err;
    const Bytes page0 = readBytes(o.dump / "page0.bin");
    const std::string text = readFile(o.dump / "text.bin");
    ASSERT_NE(text.find("tataki = "), std::string::npos) << "the game did not start";

    ScratchDir again;
    writeBytes(again.path() / "tapo.dat", playerFile());
    RunResult replay = runProgram(
        {"--headless", "--script", recording.string(), "--dump", (again.path() / "dump").string()},
        again.path());
    ASSERT_EQ(replay.exitStatus, 0) << replay.err;
    EXPECT_EQ(readBytes(again.path() / "dump" / "page0.bin"), page0);
    EXPECT_EQ(readFile(again.path() / "dump" / "text.bin"), text);
    EXPECT_EQ(hex(readBytes(again.path() / "tapo.dat")), hex(o.file));
}

}  // namespace
