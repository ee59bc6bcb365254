// Runs one command and reports what it cost, for scripts/bench:
//
//   noknok_run_stats [--sample FROM TO] [--stop-after SECONDS] -- COMMAND [ARGS...]
//
// prints one line of key=value pairs: wall_ms (exec to exit), user_ms and sys_ms (all of
// the command's threads, from getrusage), maxrss_kb (peak resident size), status (exit
// status, or 128 + the signal that killed it), start_ns (CLOCK_MONOTONIC just before the
// fork, to set against the times that the tick shim logs). --sample also reads the command's
// processor time from /proc at FROM and at TO seconds after the start and adds sample_cpu_ms
// and sample_wall_ms; --stop-after sends the command SIGTERM that long after the start (with
// --sample and no --stop-after, at TO).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

double nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// utime + stime of the whole process (every thread), in milliseconds; -1 once it is gone.
double processCpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return -1;
    // the command name may hold blanks and parentheses: fields count from the last ')'
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int n = 3; fields >> field; ++n) {
        if (n == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (n == 15) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    return static_cast<double>(utime + stime) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void sleepUntilMs(double start, double offsetMs) {
    for (;;) {
        double left = start + offsetMs - nowMs();
        if (left <= 0) return;
        timespec t{static_cast<time_t>(left / 1e3), static_cast<long>(std::fmod(left, 1e3) * 1e6)};
        nanosleep(&t, nullptr);
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: noknok_run_stats [--sample FROM TO] [--stop-after S] -- COMMAND...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double sampleFrom = -1;
    double sampleTo = -1;
    double stopAfter = -1;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--sample" && i + 2 < argc) {
            sampleFrom = std::atof(argv[++i]);
            sampleTo = std::atof(argv[++i]);
        } else if (a == "--stop-after" && i + 1 < argc) {
            stopAfter = std::atof(argv[++i]);
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();

    timespec startTime{};
    clock_gettime(CLOCK_MONOTONIC, &startTime);
    double start = nowMs();
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 1;
    }
    if (pid == 0) {
        execvp(argv[i], argv + i);
        std::perror(argv[i]);
        _exit(127);
    }

    double cpuFrom = -1;
    double cpuTo = -1;
    double wallFrom = 0;
    double wallTo = 0;
    if (sampleFrom >= 0) {
        sleepUntilMs(start, sampleFrom * 1e3);
        wallFrom = nowMs();
        cpuFrom = processCpuMs(pid);
        sleepUntilMs(start, sampleTo * 1e3);
        wallTo = nowMs();
        cpuTo = processCpuMs(pid);
        if (stopAfter < 0) kill(pid, SIGTERM);
    }
    if (stopAfter >= 0) {
        sleepUntilMs(start, stopAfter * 1e3);
        kill(pid, SIGTERM);
    }

    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) {
        std::perror("wait4");
        return 1;
    }
    double wall = nowMs() - start;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    std::printf("wall_ms=%.3f user_ms=%.3f sys_ms=%.3f maxrss_kb=%ld status=%d start_ns=%lld", wall,
                ms(usage.ru_utime), ms(usage.ru_stime), usage.ru_maxrss, code,
                static_cast<long long>(startTime.tv_sec) * 1000000000LL + startTime.tv_nsec);
    if (sampleFrom >= 0) {
        // a command that ended before the sample's end has no sample
        if (cpuFrom >= 0 && cpuTo >= 0)
            std::printf(" sample_cpu_ms=%.1f sample_wall_ms=%.1f", cpuTo - cpuFrom,
                        wallTo - wallFrom);
        else
            std::printf(" sample_cpu_ms=nan sample_wall_ms=nan");
    }
    std::printf("\n");
    return 0;
}
