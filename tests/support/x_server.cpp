#include "support/x_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace testing_support {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool haveTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// By its process too: the window of the run before may not be gone from the server yet.
// xdotool gives up with BadWindow when a window vanishes while it walks the tree (SDL makes
// and drops one at start-up), so the search is tried again until its time is up.
std::optional<unsigned long> findWindow(const std::string& display, pid_t pid) {
    const std::string command = "DISPLAY=" + display +
                                " timeout 5 xdotool search --sync --all --pid " +
                                std::to_string(pid) + " --name '^noknok$' 2>/dev/null";
    for (auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
        FILE* search = popen(command.c_str(), "r");
        if (!search) return std::nullopt;
        char id[64] = {};
        bool found = std::fgets(id, sizeof id, search) != nullptr;
        pclose(search);
        if (found) return std::strtoul(id, nullptr, 10);
        if (::kill(pid, 0) != 0) return std::nullopt;  // the program is gone
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

XServer::XServer(int width, int height, bool windowManager, int frame) {
    // a machine busy with other tests may lose a server or its window manager at start-up
    for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
        windowManager_.reset();
        xvfb_.reset();
        start(width, height, windowManager, frame);
        if (display_.empty()) std::printf("[ retried  ] %s\n", problem_.c_str());
    }
}

void XServer::start(int width, int height, bool windowManager, int frame) {
    // Xvfb picks a free display itself and writes its number to the descriptor given
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", screen,
                                           "-nolisten", "tcp"},
                  std::vector<std::string>{});
    std::optional<std::string> number = xvfb_->line(20s);
    if (!number || number->empty()) {
        problem_ = "Xvfb gave no display number";
        return;
    }
    const std::string display = ":" + *number;
    if (!windowManager) {
        display_ = display;
        return;
    }
    // its frames black, so that a screenshot shows only the windows
    windowManager_.emplace(
        std::vector<std::string>{"evilwm", "--bw", std::to_string(frame), "--fg", "black", "--bg",
                                 "black", "--fc", "black", "--fn", "fixed"},
        std::vector<std::string>{"DISPLAY=" + display});
    display_ = display;
    bool managed = false;
    for (auto deadline = Clock::now() + 20s; !managed && Clock::now() < deadline;) {
        managed = run("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'");
        if (!managed && !windowManager_->running()) break;
        if (!managed) std::this_thread::sleep_for(50ms);
    }
    if (!managed) {
        problem_ = windowManager_->running() ? "evilwm did not take the screen " + display
                                             : "evilwm ended on " + display;
        display_.clear();
    }
}

bool XServer::run(const std::string& command) const {
    // xdotool reads its text in the locale's code: a bare environment is ASCII only
    std::string line = "DISPLAY=" + display_ + " LC_ALL=C.UTF-8 " + command + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

std::optional<unsigned long> XServer::findWindow(pid_t pid) const {
    return testing_support::findWindow(display_, pid);
}

void XServer::kill() {
    if (xvfb_) xvfb_->kill();
    windowManager_.reset();
}

namespace {

// The test's own connection to the server, for one question.
class Connection {
public:
    explicit Connection(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~Connection() {
        if (display_) XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return display_; }

private:
    Display* display_;
};

// A window that vanished while it was asked about is no answer, not the end of the test.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

std::optional<Geometry> XServer::geometry(unsigned long window) const {
    Connection x(display_);
    if (!x.get()) return std::nullopt;
    auto previous = XSetErrorHandler(ignoreErrors);
    XWindowAttributes attributes{};
    int screenX = 0;
    int screenY = 0;
    Window child = 0;
    bool ok = XGetWindowAttributes(x.get(), window, &attributes) != 0 &&
              XTranslateCoordinates(x.get(), window, DefaultRootWindow(x.get()), 0, 0, &screenX,
                                    &screenY, &child) != 0;
    XSync(x.get(), False);
    XSetErrorHandler(previous);
    if (!ok) return std::nullopt;
    return Geometry{screenX, screenY, attributes.width, attributes.height};
}

Shot XServer::grab() const {
    Shot shot;
    Connection x(display_);
    if (!x.get()) return shot;
    Window root = DefaultRootWindow(x.get());
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x.get(), root, &attributes)) return shot;
    XImage* image = XGetImage(x.get(), root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return shot;
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.pixels.resize(static_cast<std::size_t>(shot.width) *
                       static_cast<std::size_t>(shot.height));
    // the server's 24-bit visual: red, green and blue in that order from the top byte
    for (int y = 0; y < shot.height; ++y)
        for (int x0 = 0; x0 < shot.width; ++x0)
            shot.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(shot.width) +
                        static_cast<std::size_t>(x0)] =
                static_cast<std::uint32_t>(XGetPixel(image, x0, y) & 0xFFFFFF);
    XDestroyImage(image);
    return shot;
}

}  // namespace testing_support
