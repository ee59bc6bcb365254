// The window host in a real X server: Xvfb, keys typed with xdotool into the window probe
// (tests/platform/window_probe), which prints every key text it reads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/x_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing_support::haveTool;
using testing_support::RunningChild;
using testing_support::XServer;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "numlockx"}) {
            if (!haveTool(tool))
                GTEST_SKIP() << tool << " is not installed; the window test needs it";
        }
        xvfb_.emplace();
        if (xvfb_->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        display_ = xvfb_->display();
    }

    void TearDown() override {
        probe_.reset();
        xvfb_.reset();
    }

    // Runs an X client of the test against the display; true when it succeeded.
    bool x(const std::string& command) {
        // xdotool reads its text in the locale's code: a bare environment is ASCII only
        std::string line =
            "DISPLAY=" + display_ + " LC_ALL=C.UTF-8 " + command + " >/dev/null 2>&1";
        return std::system(line.c_str()) == 0;
    }

    // Starts the probe and gives its window the keyboard; false when it did not show.
    bool openWindow(bool textEntry) {
        std::vector<std::string> argv;
        // a private session bus that goes away with the probe
        if (haveTool("dbus-run-session")) argv = {"dbus-run-session", "--"};
        argv.push_back(NOKNOK_WINDOW_PROBE);
        if (textEntry) argv.push_back("--text-entry");
        probe_.emplace(
            argv,
            std::vector<std::string>{"DISPLAY=" + display_, "SDL_AUDIODRIVER=dummy", "XMODIFIERS",
                                     "GTK_IM_MODULE", "QT_IM_MODULE", "DBUS_SESSION_BUS_ADDRESS"},
            dir_.path());
        if (probe_->line(30s) != "ready") return false;
        // xdotool gives up with BadWindow when a window vanishes while it walks the tree (SDL
        // makes and drops one at start-up): try again until the time is up
        std::string command = "DISPLAY=" + display_ +
                              " timeout 5 xdotool search --sync --name '^noknok$' 2>/dev/null";
        bool found = false;
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             !found && std::chrono::steady_clock::now() < deadline;) {
            FILE* search = popen(command.c_str(), "r");
            if (!search) return false;
            char id[64] = {};
            found = std::fgets(id, sizeof id, search) != nullptr;
            pclose(search);
            if (found)
                window_ = std::strtoul(id, nullptr, 10);
            else
                std::this_thread::sleep_for(100ms);
        }
        if (!found) return false;
        return x("xdotool windowfocus --sync " + std::to_string(window_));
    }

    // The key lines the probe prints for `count` keys, then the window closed.
    std::vector<std::string> keysThenClose(std::size_t count) {
        std::vector<std::string> lines;
        while (lines.size() < count) {
            std::optional<std::string> next = probe_->line(10s);
            if (!next) break;
            lines.push_back(*next);
        }
        // no key may follow what was expected
        std::this_thread::sleep_for(300ms);
        x(std::string(NOKNOK_WINDOW_CLOSER) + " " + std::to_string(window_));
        while (std::optional<std::string> next = probe_->line(20s)) lines.push_back(*next);
        return lines;
    }

    // xdotool types a character that the keymap lacks by binding it to a spare key code for
    // the length of its --delay; the window looks the key up only when it handles the event,
    // so each such character gets a long delay and a pause after it
    void settle() { std::this_thread::sleep_for(200ms); }

    testing_support::ScratchDir dir_;
    std::optional<XServer> xvfb_;
    std::optional<RunningChild> probe_;
    std::string display_;
    unsigned long window_ = 0;
};

// The X server's key codes of the keypad digits 7 8 9 4 5 6 1 2 3 0: the raw codes, since
// `xdotool key KP_7` switches Num Lock itself to reach the keysym.
const char* const kKeypadCodes = "79 80 81 83 84 85 87 88 89 90";
const std::vector<std::string> kKeypadDigits = {"37", "38", "39", "34", "35",
                                                "36", "31", "32", "33", "30"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

bool isScreenshot(const std::filesystem::path& file) {
    std::string name = file.filename().string();
    if (name.rfind("noknok-", 0) != 0 || file.extension() != ".png") return false;
    std::vector<std::uint8_t> bytes = testing_support::readBytes(file);
    auto be32 = [&](std::size_t at) {
        return bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    };
    return bytes.size() > 24 && be32(16) == 640 && be32(20) == 400;
}

TEST_F(WindowTest, PolledKeysGiveDigitsLettersAndControlCodes) {
    ASSERT_TRUE(openWindow(false)) << "the window did not show under Xvfb";
    ASSERT_TRUE(x("xdotool key 1 2 3 4 5 6 7 8 9 0"));
    ASSERT_TRUE(x("numlockx on"));
    ASSERT_TRUE(x(std::string("xdotool key ") + kKeypadCodes));
    ASSERT_TRUE(x("numlockx off"));
    ASSERT_TRUE(x(std::string("xdotool key ") + kKeypadCodes));
    ASSERT_TRUE(x("xdotool key q shift+q Caps_Lock q Caps_Lock"));
    // the window's own keys post nothing; F12 leaves a screenshot in the current directory
    ASSERT_TRUE(x("xdotool key ctrl+c F11 alt+Return F12 KP_Enter Escape"));

    std::vector<std::string> expected = concat({
        {"31", "32", "33", "34", "35", "36", "37", "38", "39", "30"},
        kKeypadDigits,
        kKeypadDigits,
        {"71", "51", "51", "03", "0d", "1b"},
    });
    std::vector<std::string> lines = keysThenClose(expected.size());
    expected.push_back("end window");
    EXPECT_EQ(lines, expected);

    int shots = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        shots += isScreenshot(entry.path());
    EXPECT_EQ(shots, 1);
}

TEST_F(WindowTest, TextEntryTakesTypedTextAndEditingKeys) {
    ASSERT_TRUE(openWindow(true)) << "the window did not show under Xvfb";
    ASSERT_TRUE(x("xdotool type --delay 30 'aB1 '"));
    settle();
    ASSERT_TRUE(x("xdotool type --delay 200 'あ'"));
    settle();
    ASSERT_TRUE(x("xdotool type --delay 200 'ア'"));
    settle();
    // Alt with a letter is a shortcut, its text is not typed
    ASSERT_TRUE(x(
        "xdotool key alt+a BackSpace Delete Left Right Home End Insert Tab Return ctrl+u ctrl+c"));
    // the keypad types its digit once, from the key press or from the text, Num Lock on or off
    ASSERT_TRUE(x("numlockx on"));
    ASSERT_TRUE(x("xdotool key 84 82"));
    ASSERT_TRUE(x("numlockx off"));
    ASSERT_TRUE(x("xdotool key 84"));

    std::vector<std::string> expected = {"61", "42", "31", "20", "82a0", "8341", "08",
                                         "7f", "1d", "1c", "0b", "0e",   "12",   "09",
                                         "0d", "15", "03", "35", "2d",   "35"};
    std::vector<std::string> lines = keysThenClose(expected.size());
    expected.push_back("end window");
    EXPECT_EQ(lines, expected);
}

// On a French AZERTY layout the main row's keys type & é " ' ( ...: polled they strike as the
// digits in their places; in the name line they give what they type.
TEST_F(WindowTest, AzertyDigitKeysStrikeTheirDigitsAndTypeTheirCharacters) {
    for (const char* tool : {"setxkbmap", "xev"})
        if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    // the server goes back to its own layout when its last client leaves: a client that only
    // watches keeps the layout set for the windows that come after it
    RunningChild holder({"xev", "-root", "-event", "property"}, {"DISPLAY=" + display_},
                        dir_.path());
    bool french = false;
    for (auto deadline = Clock::now() + 20s; !french && Clock::now() < deadline;) {
        french = x("setxkbmap fr") && x("setxkbmap -query | grep -q '^layout: *fr$'");
        if (!french) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(french) << "the layout did not stay set";

    ASSERT_TRUE(openWindow(false)) << "the window did not show under Xvfb";
    // the X server's key codes of the main row's 1, 2 and 0; SDL names these keys by their
    // digits on every layout, so with Shift they give the US layout's shifted character
    ASSERT_TRUE(x("xdotool key 10 11 19 shift+10"));
    std::vector<std::string> expected = {"31", "32", "30", "21"};
    std::vector<std::string> lines = keysThenClose(expected.size());
    expected.push_back("end window");
    EXPECT_EQ(lines, expected);

    ASSERT_TRUE(openWindow(true)) << "the window did not show under Xvfb";
    ASSERT_TRUE(x("xdotool key --delay 100 10 13 shift+10"));
    expected = {"26", "27", "31"};
    lines = keysThenClose(expected.size());
    expected.push_back("end window");
    EXPECT_EQ(lines, expected);
}

}  // namespace
