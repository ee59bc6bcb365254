// Loaded with LD_PRELOAD into a windowed program by scripts/bench, so that its pace can be
// measured without changing it. Each log is a file of monotonic times in nanoseconds, one a
// line, named by an environment variable:
//   NOKNOK_TICK_LOG     the moment of each tick's key read (the game)
//   NOKNOK_PRESENT_LOG  the moment each frame has been handed to the display (any program)
//
// A tick ends with its pause, which sleeps in slices and looks at the window after each
// one; the last look finds the deadline passed, and the tick's key read, which looks at the
// window again, follows at once with no sleep between. So the second empty event poll of
// the main thread after a sleep is the tick's read.
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Log {
    const char* variable;
    int fd = -2;  // -2 not opened yet, -1 not wanted

    void stamp() {
        if (fd == -2) {
            const char* name = std::getenv(variable);
            fd = name ? open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
        }
        if (fd < 0) return;
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        char line[32];
        int n = std::snprintf(line, sizeof line, "%lld\n",
                              static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
        // one write a line: a run stopped by a signal keeps every line logged so far
        if (n > 0 && write(fd, line, static_cast<std::size_t>(n)) < 0) fd = -1;
    }
};

Log gTicks{"NOKNOK_TICK_LOG"};
Log gPresents{"NOKNOK_PRESENT_LOG"};
int gEmptyPolls = 0;

bool onMainThread() {
    return syscall(SYS_gettid) == getpid();
}

void slept() {
    if (onMainThread()) gEmptyPolls = 0;
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int SDL_PollEvent(SDL_Event* event) {
    static auto next = real<int (*)(SDL_Event*)>("SDL_PollEvent");
    int got = next(event);
    if (got == 0 && onMainThread() && ++gEmptyPolls == 2) gTicks.stamp();
    return got;
}

void SDL_RenderPresent(SDL_Renderer* renderer) {
    static auto next = real<void (*)(SDL_Renderer*)>("SDL_RenderPresent");
    next(renderer);
    gPresents.stamp();
}

int nanosleep(const timespec* request, timespec* remaining) {
    static auto next = real<int (*)(const timespec*, timespec*)>("nanosleep");
    slept();
    return next(request, remaining);
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining) {
    static auto next = real<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
    slept();
    return next(clock, flags, request, remaining);
}
}
