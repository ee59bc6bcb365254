#include "x_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/xvfb.h"

namespace window_testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::filesystem::path& dir) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        dup2(out[1], 1);
        int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 2);
        close(out[0]);
        close(out[1]);
        close(devNull);
        if (chdir(dir.c_str()) != 0) _exit(126);
        for (const std::string& setting : environment) {
            std::size_t equals = setting.find('=');
            if (equals == std::string::npos) {
                unsetenv(setting.c_str());
            } else {
                setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
            }
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    if (pid_ > 0) setpgid(pid_, pid_);
}

std::optional<std::string> Child::line(std::chrono::milliseconds timeout) {
    Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string text = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return text;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (out_ < 0 || left.count() <= 0) return std::nullopt;
        pollfd fd{out_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            close(out_);
            out_ = -1;
        } else {
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    for (Clock::time_point deadline = Clock::now() + timeout; Clock::now() < deadline;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

bool Child::running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

void Child::stop() {
    if (out_ >= 0) close(out_);
    out_ = -1;
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(20ms);
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, WNOHANG);
    pid_ = -1;
}

XServer::XServer(int width, int height, bool windowManager, const std::filesystem::path& dir,
                 int frame) {
    // a machine busy with other tests may lose a server or its window manager at start-up
    for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
        windowManager_.reset();
        xvfb_.reset();
        start(width, height, windowManager, dir, frame);
        if (display_.empty()) std::printf("[ retried  ] %s\n", problem_.c_str());
    }
}

void XServer::start(int width, int height, bool windowManager, const std::filesystem::path& dir,
                    int frame) {
    // Xvfb picks a free display itself and writes its number to the descriptor given
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", screen,
                                           "-nolisten", "tcp"},
                  std::vector<std::string>{}, dir);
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
        std::vector<std::string>{"DISPLAY=" + display}, dir);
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

}  // namespace window_testing
