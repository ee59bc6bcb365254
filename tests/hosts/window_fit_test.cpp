// The game's window in a real X server of a laptop's and a desktop's size: the picture fills
// the window and the full screen as the fit says, measured pixel by pixel on screenshots; and
// a whole game played by clicking the holes, whose recording replays headless as the same game.
// NOKNOK_SHOTS_DIR, when set, keeps the screenshots there as PNG files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hosts/fit/picture_fit.h"
#include "support/child_run.h"
#include "support/player_bytes.h"
#include "support/read_png.h"
#include "support/x_server.h"
#include "system/png.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr const char* kClock = "12:00:00.50";

using hosts::Box;

std::string describe(const Box& b) {
    return std::to_string(b.width) + "x" + std::to_string(b.height) + " at " + std::to_string(b.x) +
           "," + std::to_string(b.y);
}

// The native picture, as the program's dump writes it.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    bool operator==(const Picture&) const = default;
};

Picture readPicture(const fs::path& png) {
    Picture p;
    p.pixels = readPng(png.c_str(), p.width, p.height);
    return p;
}

// The environment of a game run in the test's X server: no input method, no session bus, no
// sound device, and no leak report from the libraries SDL loads for X.
std::vector<std::string> windowEnvironment(const XServer& x, const fs::path& dir) {
    return {"DISPLAY=" + x.display(),
            "SDL_AUDIODRIVER=dummy",
            "XMODIFIERS",
            "GTK_IM_MODULE",
            "QT_IM_MODULE",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(),
            asanOptions(kNoLeakCheck)};
}

// The picture a headless run shows once these keys are read.
Picture headlessPicture(const std::string& keys, const Bytes& playerFile = {}) {
    ScratchDir dir;
    if (!playerFile.empty()) writeBytes(dir.path() / "tapo.dat", playerFile);
    RunResult run = runProgram(
        {"--headless", "--clock", kClock, "--keys", keys, "--dump", (dir.path() / "dump").string()},
        dir.path());
    if (run.exitStatus != 0) return {};
    return readPicture(dir.path() / "dump" / "screen.png");
}

void keepShot(const Shot& shot, const std::string& name) {
    const char* dir = std::getenv("NOKNOK_SHOTS_DIR");
    if (!dir || !*dir || shot.pixels.empty()) return;
    fs::create_directories(dir);
    sys::writePng((fs::path(dir) / (name + ".png")).string(), shot.pixels.data(), shot.width,
                  shot.height);
}

int channelGap(std::uint32_t a, std::uint32_t b) {
    int gap = 0;
    for (int shift : {0, 8, 16}) {
        int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        gap = std::max(gap, std::abs(d));
    }
    return gap;
}

// How the screenshot shows the picture in `place`. A screen pixel that lies wholly inside one
// picture pixel must show that pixel's colour: at a whole factor every picture pixel is then a
// uniform block, and a blurred or misplaced picture fails nearly everywhere. A screen pixel
// that straddles the edge between picture pixels shows their colours mixed by how much of it
// each covers: a fit drawn with nearest neighbour alone, whose pixels come out one and two
// screen pixels wide, fails there.
struct FitMeasure {
    long inside = 0;
    long insideWrong = 0;
    long edges = 0;
    long edgesWrong = 0;
    long blended = 0;     // edge pixels that show a colour of no picture pixel
    long litOutside = 0;  // lit screen pixels outside `place`
    Box lit;              // the lit screen pixels' bounding box
};

// The part of the picture's columns (or rows) that a screen column (or row) covers.
struct Span {
    int first = 0;
    int last = 0;
    double from = 0;
    double to = 0;
    double share(int i) const {
        return (std::min(to, i + 1.0) - std::max(from, double(i))) / (to - from);
    }
};

std::vector<Span> spans(int count, int pictureCount) {
    std::vector<Span> s(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Span& span = s[static_cast<std::size_t>(i)];
        span.from = double(i) * pictureCount / count;
        span.to = double(i + 1) * pictureCount / count;
        span.first = static_cast<int>(std::floor(span.from));
        span.last =
            std::clamp(static_cast<int>(std::ceil(span.to)) - 1, span.first, pictureCount - 1);
    }
    return s;
}

// How far a mix may stray from the covered shares, as a part of the colours' difference: the
// sharp fit blends over one pixel of its blown-up picture, a little narrower than a screen pixel.
constexpr double kMixSlack = 0.2;

FitMeasure measureFit(const Shot& shot, const Box& place, const Picture& picture, int tolerance) {
    FitMeasure m;
    const std::vector<Span> columns = spans(place.width, kWidth);
    const std::vector<Span> rows = spans(place.height, kHeight);
    int left = shot.width, top = shot.height, right = -1, bottom = -1;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            std::uint32_t shown = shot.at(x, y);
            if (shown != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
            int u = x - place.x;
            int v = y - place.y;
            if (u < 0 || v < 0 || u >= place.width || v >= place.height) {
                m.litOutside += shown != 0;
                continue;
            }
            const Span& column = columns[static_cast<std::size_t>(u)];
            const Span& row = rows[static_cast<std::size_t>(v)];
            if (column.first == column.last && row.first == row.last) {
                ++m.inside;
                m.insideWrong += channelGap(shown, picture.at(column.first, row.first)) > tolerance;
                continue;
            }
            ++m.edges;
            bool mixed = true;
            bool some = false;
            for (int r = row.first; r <= row.last; ++r)
                for (int c = column.first; c <= column.last; ++c)
                    some = some || picture.at(c, r) == shown;
            m.blended += !some;
            for (int shift : {0, 8, 16}) {
                double mix = 0;
                int low = 255, high = 0;
                for (int r = row.first; r <= row.last; ++r) {
                    for (int c = column.first; c <= column.last; ++c) {
                        int value = static_cast<int>((picture.at(c, r) >> shift) & 0xFF);
                        mix += column.share(c) * row.share(r) * value;
                        low = std::min(low, value);
                        high = std::max(high, value);
                    }
                }
                int value = static_cast<int>((shown >> shift) & 0xFF);
                mixed = mixed && std::abs(value - mix) <= kMixSlack * (high - low) + tolerance;
            }
            m.edgesWrong += !mixed;
        }
    }
    if (right >= 0) m.lit = {left, top, right - left + 1, bottom - top + 1};
    return m;
}

bool shows(const FitMeasure& m) {
    return m.insideWrong == 0 && m.edgesWrong == 0 && m.litOutside == 0;
}

class WindowFitTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xprop", "evilwm"})
            if (!haveTool(tool))
                GTEST_SKIP() << tool << " is not installed; the window's fit test needs it";
    }

    // Starts the game in the server's screen; nothing when its window did not show.
    std::optional<unsigned long> start(const XServer& x, std::vector<std::string> args) {
        args.insert(args.begin(), {NOKNOK_BINARY, "--mute"});
        game_.emplace(args, windowEnvironment(x, dir_.path()), dir_.path());
        if (!game_->started()) return std::nullopt;
        return x.findWindow(game_->pid());
    }

    // Closes the window as a window manager's close button does; the program's exit status.
    std::optional<int> close(const XServer& x, unsigned long window) {
        x.run(std::string(NOKNOK_WINDOW_CLOSER) + " " + std::to_string(window));
        std::optional<int> status = game_->wait(20s);
        game_.reset();
        return status;
    }

    ScratchDir dir_;
    std::optional<RunningChild> game_;
};

struct FitCase {
    const char* name;
    std::vector<std::string> args;
    std::string action;  // an xdotool command on the window, "%w" for its id
    Geometry window;     // the window's size; its place too when it covers the screen
    Box place;           // the picture in the window
    bool whole;          // every screen pixel wholly inside one picture pixel
};

TEST_F(WindowFitTest, TheWindowAndTheFullScreenAreFilled) {
    // the level choice: text, glyphs, the mole and fine lines all over the picture
    const std::string keys = "x";
    const Picture expected = headlessPicture(keys);
    ASSERT_EQ(expected.width, kWidth) << "the headless run gave no picture";
    struct ScreenCases {
        int width;
        int height;
        int frame;  // the window manager's, round each window
        std::vector<FitCase> cases;
    };
    const ScreenCases screens[] = {
        {1366,
         768,
         0,
         {
             // 1x would be half the height: the window starts at the largest fit
             {"window", {}, "", {0, 0, 1229, 768}, {0, 0, 1229, 768}, false},
             {"window 4:3", {"--aspect"}, "", {0, 0, 1024, 768}, {0, 0, 1024, 768}, false},
             {"full screen", {"--fullscreen"}, "", {0, 0, 1366, 768}, {68, 0, 1229, 768}, false},
             {"full screen by F11",
              {},
              "windowfocus --sync %w key F11",
              {0, 0, 1366, 768},
              {68, 0, 1229, 768},
              false},
             {"full screen at --scale 1",
              {"--fullscreen", "--scale", "1"},
              "",
              {0, 0, 1366, 768},
              {363, 184, 640, 400},
              true},
         }},
        // the window and its frame fit the desktop
        {1366, 768, 4, {{"framed window", {}, "", {0, 0, 1216, 760}, {0, 0, 1216, 760}, false}}},
        {1920,
         1080,
         0,
         {
             // the window starts at 2x, whole
             {"window", {}, "", {0, 0, 1280, 800}, {0, 0, 1280, 800}, true},
             {"window at --scale 2",
              {"--scale", "2"},
              "",
              {0, 0, 1280, 800},
              {0, 0, 1280, 800},
              true},
             // 2x is 91 % of the fit of this window: whole, with a border
             {"window made 1400x880",
              {},
              "windowsize --sync %w 1400 880",
              {0, 0, 1400, 880},
              {60, 40, 1280, 800},
              true},
             {"full screen", {"--fullscreen"}, "", {0, 0, 1920, 1080}, {96, 0, 1728, 1080}, false},
             {"full screen 4:3",
              {"--fullscreen", "--aspect"},
              "",
              {0, 0, 1920, 1080},
              {240, 0, 1440, 1080},
              false},
             // whole columns, the rows 2.4 screen rows each
             {"full screen 4:3 at --scale 2",
              {"--fullscreen", "--aspect", "--scale", "2"},
              "",
              {0, 0, 1920, 1080},
              {320, 60, 1280, 960},
              false},
         }},
    };
    for (const ScreenCases& screen : screens) {
        XServer x(screen.width, screen.height, true, screen.frame);
        ASSERT_FALSE(x.display().empty()) << x.problem();
        for (const FitCase& c : screen.cases) {
            const std::string name =
                std::to_string(screen.width) + "x" + std::to_string(screen.height) + " " + c.name;
            SCOPED_TRACE(name);
            std::vector<std::string> args = {"--clock", kClock, "--keys", keys + "{wait 1000000}"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            std::optional<unsigned long> window = start(x, args);
            ASSERT_TRUE(window) << "the game's window did not show";
            if (!c.action.empty()) {
                std::string action = c.action;
                for (std::size_t at; (at = action.find("%w")) != std::string::npos;)
                    action.replace(at, 2, std::to_string(*window));
                ASSERT_TRUE(x.run("xdotool " + action));
            }
            const bool coversScreen = c.window.width == screen.width;
            // the window takes its size, and the picture its place, as soon as the program
            // has caught up with the window manager
            Geometry g;
            Box place;
            Shot shot;
            FitMeasure m;
            for (auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
                std::optional<Geometry> now = x.geometry(*window);
                if (now) g = *now;
                place = {g.x + c.place.x, g.y + c.place.y, c.place.width, c.place.height};
                bool sized = g.width == c.window.width && g.height == c.window.height &&
                             (!coversScreen || (g.x == 0 && g.y == 0));
                if (sized) {
                    shot = x.grab();
                    m = measureFit(shot, place, expected, c.whole ? 0 : 2);
                    if (shows(m)) break;
                }
                std::this_thread::sleep_for(100ms);
            }
            keepShot(shot, name);
            EXPECT_EQ(g.width, c.window.width);
            EXPECT_EQ(g.height, c.window.height);
            if (coversScreen) {
                EXPECT_EQ(g.x + g.y, 0) << "the full screen window is not at 0,0";
            }
            // what was measured, for the record
            std::printf(
                "[ measured ] %s: window %dx%d, picture %s, lit %s; of %ld pixels %ld "
                "straddle picture pixels, %ld of them blended\n",
                name.c_str(), g.width, g.height, describe(place).c_str(), describe(m.lit).c_str(),
                m.inside + m.edges, m.edges, m.blended);
            EXPECT_EQ(m.insideWrong, 0) << "pixels inside a picture pixel that show another colour";
            EXPECT_EQ(m.edgesWrong, 0) << "pixels on an edge that do not mix its colours by share";
            EXPECT_EQ(m.litOutside, 0) << "lit pixels outside the picture's place";
            if (c.whole) {
                EXPECT_EQ(m.edges, 0) << "a whole factor has no pixels between pixels";
            }
            const long area = long(c.place.width) * c.place.height;
            EXPECT_EQ(m.inside + m.edges, area);
            EXPECT_GT(m.inside, area / 8);
            EXPECT_EQ(close(x, *window), 0);
        }
    }
}

// The holes as the board shows them, each with the key that strikes it.
struct Hole {
    int x;
    int y;
    char key;
};
constexpr int kHoleSize = 101;
constexpr Hole kHoles[] = {{130, 20, '7'},  {240, 20, '8'},  {350, 20, '9'},
                           {130, 130, '4'}, {240, 130, '5'}, {350, 130, '6'},
                           {130, 240, '1'}, {240, 240, '2'}, {350, 240, '3'}};

// The keys a recording holds, its {…} items (the clock, the waits) left out.
std::string recordedKeys(const std::string& script) {
    std::string keys;
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '{') {
            i = script.find('}', i);
            if (i == std::string::npos) break;
        } else if (!std::isspace(static_cast<unsigned char>(script[i]))) {
            keys += script[i];
        }
    }
    return keys;
}

// Every file of a dump, by name.
std::map<std::string, Bytes> dumpFiles(const fs::path& dir) {
    std::map<std::string, Bytes> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = readBytes(entry.path());
    return files;
}

// The game in full screen at 4:3 on a laptop's screen, so that a click goes through the black
// border, the stretch and a scale that is no whole factor. The session is typed; the game is
// struck by clicks on the holes, at their middles and their corners, with clicks between the
// holes and off the picture among them; on every other screen the same clicks do nothing.
TEST_F(WindowFitTest, AWholeGameStruckByClicksOnTheHolesReplaysHeadlessAsTheSameGame) {
    Bytes initial;
    putRecord(initial, 41, makeRecord("P41", 100, 20));
    writeBytes(dir_.path() / "tapo.dat", initial);
    const fs::path recording = dir_.path() / "run.keys";
    const fs::path dump = dir_.path() / "dump";

    XServer x(1366, 768, true);
    ASSERT_FALSE(x.display().empty()) << x.problem();
    std::optional<unsigned long> window =
        start(x, {"--fullscreen", "--aspect", "--count-us", "100", "--clock", kClock, "--record",
                  recording.string(), "--dump", dump.string()});
    ASSERT_TRUE(window) << "the game's window did not show";
    const Box place{171, 0, 1024, 768};

    auto shows = [&](const Picture& picture) {
        for (auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
            if (measureFit(x.grab(), place, picture, 2).insideWrong == 0) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    auto click = [&](int pictureX, int pictureY) {
        int sx = place.x + static_cast<int>((pictureX + 0.5) * place.width / kWidth);
        int sy = place.y + static_cast<int>((pictureY + 0.5) * place.height / kHeight);
        x.run("xdotool mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " click 1");
    };
    // between the holes, beside the board, and on the black border left of the picture
    auto clickOff = [&] {
        click(kHoles[0].x + kHoleSize + 4, kHoles[0].y + 50);
        click(kHoles[4].x + 50, kHoles[4].y + kHoleSize + 4);
        click(560, 200);
        x.run("xdotool mousemove 80 300 click 1");
    };
    auto clickAll = [&] {
        for (const Hole& hole : kHoles) click(hole.x + 50, hole.y + 50);
        clickOff();
    };
    auto type = [&](const std::string& key) {
        return x.run("xdotool windowfocus --sync " + std::to_string(*window) + " key " + key);
    };
    // the prompt under the board: "Push any key" before the game, "Push Q key" after it,
    // nothing while it is played
    auto promptShown = [&](const Shot& shot) {
        std::uint32_t first = 0;
        bool any = false;
        for (int py = 354; py < 366; ++py) {
            for (int px = 176; px < 320; ++px) {
                int sx = place.x + static_cast<int>((px + 0.5) * place.width / kWidth);
                int sy = place.y + static_cast<int>((py + 0.5) * place.height / kHeight);
                std::uint32_t shown = shot.at(sx, sy);
                if (!any) first = shown;
                any = true;
                if (channelGap(shown, first) > 2) return true;
            }
        }
        return false;
    };

    // the screens before the game take no click as a key
    const char* const steps[] = {"x", "5", "x", "1"};
    std::string keys;
    for (const char* key : steps) {
        SCOPED_TRACE("after the keys '" + keys + "'");
        ASSERT_TRUE(shows(headlessPicture(keys, initial))) << "the screen did not come";
        clickAll();
        ASSERT_TRUE(type(key));
        keys += key;
    }
    ASSERT_TRUE(shows(headlessPicture(keys, initial))) << "the game's board did not come";
    clickAll();
    ASSERT_TRUE(type("x"));
    bool started = false;
    for (auto deadline = Clock::now() + 20s; !started && Clock::now() < deadline;)
        started = !promptShown(x.grab());
    ASSERT_TRUE(started) << "the game did not start";

    // a level 5 game at this pace lasts about 25 s
    std::string sent;
    bool over = false;
    for (int round = 0; !over && round < 2000; ++round) {
        for (const Hole& hole : kHoles) {
            switch (round % 3) {
                case 0:
                    click(hole.x + 50, hole.y + 50);
                    break;
                case 1:
                    click(hole.x, hole.y);
                    break;
                default:
                    click(hole.x + kHoleSize - 1, hole.y + kHoleSize - 1);
                    break;
            }
            sent += hole.key;
        }
        clickOff();
        over = promptShown(x.grab());
    }
    ASSERT_TRUE(over) << "the game did not end";
    Shot board = x.grab();
    keepShot(board, "clicked game");

    // the results and the screens after them
    for (const char* key : {"q", "x", "x", "q"}) {
        clickAll();
        ASSERT_TRUE(type(key));
        for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
            Shot now = x.grab();
            if (now.pixels != board.pixels) {
                board = std::move(now);
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_EQ(game_->wait(30s), 0);
    game_.reset();
    EXPECT_NE(readFile(dump / "state.json").find("\"end\": \"quit\""), std::string::npos);

    // every key read: the typed ones, and a digit for each click on a hole in the game, in
    // the order clicked; the clicks that came while the game was ending may have found the
    // holes no longer taking clicks
    const std::string read = recordedKeys(readFile(recording));
    ASSERT_GE(read.size(), 9u) << read;
    EXPECT_EQ(read.substr(0, 5), "x5x1x");
    EXPECT_EQ(read.substr(read.size() - 4), "qxxq");
    const std::string struck = read.substr(5, read.size() - 9);
    EXPECT_EQ(struck, sent.substr(0, struck.size()));
    EXPECT_GE(struck.size() + 2 * 9, sent.size());
    const Bytes played = readBytes(dir_.path() / "tapo.dat");
    const double strikes = totalAt(recordOf(played, 41), kStrikesAt) - 100;
    std::printf(
        "[ measured ] %zu clicks on holes in the game, %zu keys read from them, %.0f "
        "strikes\n",
        sent.size(), struck.size(), strikes);
    EXPECT_GT(strikes, 0);

    ScratchDir again;
    writeBytes(again.path() / "tapo.dat", initial);
    RunResult replay = runProgram(
        {"--headless", "--script", recording.string(), "--dump", (again.path() / "dump").string()},
        again.path());
    ASSERT_EQ(replay.exitStatus, 0) << replay.err;
    EXPECT_EQ(dumpFiles(again.path() / "dump"), dumpFiles(dump));
    EXPECT_EQ(hex(readBytes(again.path() / "tapo.dat")), hex(played));
}

}  // namespace
