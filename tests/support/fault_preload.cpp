// Preloaded into the game by the fault tests: makes chosen calls on the player file fail.
//
//   NOKNOK_FAULTS   a comma-separated list of CALL:K:ERRNO[:torn]: the K-th call of that kind
//                   fails with ERRNO ("torn" on pwrite: half of the bytes land first)
//   NOKNOK_SHORT_WRITES=1  every pwrite puts down half of its bytes and says so
//   NOKNOK_FAULT_REPORT    a file that receives, at exit, one line per kind: "CALL COUNT" and
//                          for each fault that fired "fired CALL K SYNCED", SYNCED being the
//                          number of fdatasync calls that had succeeded before it
//   NOKNOK_FAULT_TRACE     a file to which each call on the player file appends its kind as
//                          it happens ("close" too), for tests that act at a given moment
//   NOKNOK_DELAY_BEFORE_WRITE_MS  every pwrite waits that long first, so that another
//                          program's calls fall between a read of the file and its write
//
// Kinds: open (of a file named tapo.dat), opendir (an open with O_DIRECTORY), fstat, pread,
// pwrite, fallocate, fdatasync, ftruncate, flock (taking a lock, not letting it go; on
// descriptors of tapo.dat) and fsync (on descriptors of directories). Calls on other files
// pass untouched.
//
// A test program linked against this library (it then comes before libc, so the calls of the
// code under test land here too) plans its faults in-process through the noknok_faults_*
// functions at the end instead, and reads the counts back from them.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "support/fault_control.h"

namespace {

enum Kind {
    kOpen,
    kOpenDir,
    kFstat,
    kPread,
    kPwrite,
    kFallocate,
    kFdatasync,
    kFtruncate,
    kFsync,
    kFlock,
    kKinds
};
const char* const kKindNames[kKinds] = {"open",      "opendir",   "fstat",     "pread", "pwrite",
                                        "fallocate", "fdatasync", "ftruncate", "fsync", "flock"};

// The kind of a fault that counts the calls of every kind together.
constexpr int kAnyKind = kKinds;

// How a failing pwrite fails: with nothing written, with half of its bytes written ("torn"),
// or by writing nothing and returning 0 instead of -1.
enum class How { plain, torn, zero };

struct Fault {
    int kind = -1;
    int at = 0;
    int error = 0;
    How how = How::plain;
    bool fired = false;
    int syncedBefore = 0;
};

constexpr int kMaxFaults = 8;
constexpr int kMaxFds = 4096;

Fault faults[kMaxFaults];
int faultCount = 0;
int counts[kKinds] = {};
int allCounts = 0;  // calls of every kind
int synced = 0;
bool shortWrites = false;
long delayBeforeWriteMs = 0;
bool configured = false;
// what each descriptor is: 1 the player file, 2 a directory
unsigned char fdKind[kMaxFds] = {};

void configure() {
    if (configured) return;
    configured = true;
    const char* faultList = std::getenv("NOKNOK_FAULTS");
    shortWrites = std::getenv("NOKNOK_SHORT_WRITES") != nullptr;
    if (const char* delay = std::getenv("NOKNOK_DELAY_BEFORE_WRITE_MS"))
        delayBeforeWriteMs = std::strtol(delay, nullptr, 10);
    if (!faultList) return;
    char copy[512];
    std::snprintf(copy, sizeof copy, "%s", faultList);
    char* save = nullptr;
    for (char* item = strtok_r(copy, ",", &save); item && faultCount < kMaxFaults;
         item = strtok_r(nullptr, ",", &save)) {
        char name[32] = {};
        char mode[16] = {};
        Fault f;
        if (std::sscanf(item, "%31[^:]:%d:%d:%15s", name, &f.at, &f.error, mode) < 3) continue;
        for (int k = 0; k < kKinds; ++k)
            if (std::strcmp(name, kKindNames[k]) == 0) f.kind = k;
        if (std::strcmp(mode, "torn") == 0) f.how = How::torn;
        if (f.kind >= 0) faults[faultCount++] = f;
    }
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void trace(const char* what) {
    static const char* path = std::getenv("NOKNOK_FAULT_TRACE");
    if (!path) return;
    using OpenFn = int (*)(const char*, int, ...);
    static OpenFn realOpen = real<OpenFn>("open");
    using CloseFn = int (*)(int);
    static CloseFn realClose = real<CloseFn>("close");
    int fd = realOpen(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[32];
    int n = std::snprintf(line, sizeof line, "%s\n", what);
    if (write(fd, line, static_cast<std::size_t>(n)) < 0) {
        // a lost line only makes the waiting test time out
    }
    realClose(fd);
}

// Counts the call; the fault to apply when this call is one to fail.
Fault* count(Kind kind) {
    configure();
    ++counts[kind];
    ++allCounts;
    trace(kKindNames[kind]);
    for (int i = 0; i < faultCount; ++i) {
        Fault& f = faults[i];
        const int seen = f.kind == kAnyKind ? allCounts : f.kind == kind ? counts[kind] : 0;
        if (!f.fired && f.at > 0 && f.at == seen) {
            f.fired = true;
            f.syncedBefore = synced;
            return &f;
        }
    }
    return nullptr;
}

bool isPlayer(int fd) {
    return fd >= 0 && fd < kMaxFds && fdKind[fd] == 1;
}
bool isDirectory(int fd) {
    return fd >= 0 && fd < kMaxFds && fdKind[fd] == 2;
}

bool namesPlayerFile(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash ? slash + 1 : path, "tapo.dat") == 0;
}

// In-process control: drops the faults planned so far and restarts the counts; from then on
// the environment plans nothing.
void restart() {
    configured = true;
    faultCount = 0;
    for (int& c : counts) c = 0;
    allCounts = 0;
    synced = 0;
}

__attribute__((destructor)) void report() {
    const char* path = std::getenv("NOKNOK_FAULT_REPORT");
    if (!path) return;
    using OpenFn = int (*)(const char*, int, ...);
    static OpenFn realOpen = real<OpenFn>("open");
    int fd = realOpen(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[128];
    for (int k = 0; k < kKinds; ++k) {
        int n = std::snprintf(line, sizeof line, "%s %d\n", kKindNames[k], counts[k]);
        if (write(fd, line, static_cast<std::size_t>(n)) < 0) break;
    }
    for (int i = 0; i < faultCount; ++i) {
        if (!faults[i].fired || faults[i].kind == kAnyKind) continue;
        int n = std::snprintf(line, sizeof line, "fired %s %d %d\n", kKindNames[faults[i].kind],
                              faults[i].at, faults[i].syncedBefore);
        if (write(fd, line, static_cast<std::size_t>(n)) < 0) break;
    }
    close(fd);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    using Fn = int (*)(const char*, int, ...);
    static Fn next = real<Fn>("open");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    int kind = 0;
    if (namesPlayerFile(path)) kind = 1;
    if (flags & O_DIRECTORY) kind = 2;
    if (kind != 0) {
        if (Fault* f = count(kind == 1 ? kOpen : kOpenDir)) {
            errno = f->error;
            return -1;
        }
    }
    int fd = next(path, flags, mode);
    if (fd >= 0 && fd < kMaxFds) fdKind[fd] = static_cast<unsigned char>(kind);
    return fd;
}

int close(int fd) {
    using Fn = int (*)(int);
    static Fn next = real<Fn>("close");
    if (isPlayer(fd)) trace("close");
    if (fd >= 0 && fd < kMaxFds) fdKind[fd] = 0;
    return next(fd);
}

int fstat(int fd, struct stat* st) {
    using Fn = int (*)(int, struct stat*);
    static Fn next = real<Fn>("fstat");
    if (isPlayer(fd)) {
        if (Fault* f = count(kFstat)) {
            errno = f->error;
            return -1;
        }
    }
    return next(fd, st);
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
    using Fn = ssize_t (*)(int, void*, size_t, off_t);
    static Fn next = real<Fn>("pread");
    if (isPlayer(fd)) {
        if (Fault* f = count(kPread)) {
            errno = f->error;
            return -1;
        }
    }
    return next(fd, buf, n, offset);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    using Fn = ssize_t (*)(int, const void*, size_t, off_t);
    static Fn next = real<Fn>("pwrite");
    if (isPlayer(fd)) {
        configure();
        if (delayBeforeWriteMs > 0) {
            timespec delay{delayBeforeWriteMs / 1000, delayBeforeWriteMs % 1000 * 1000000};
            while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
            }
        }
        if (Fault* f = count(kPwrite)) {
            if (f->how == How::zero) return 0;
            if (f->how == How::torn && n / 2 > 0 && next(fd, buf, n / 2, offset) < 0) {
                // the injected error is the one to report
            }
            errno = f->error;
            return -1;
        }
        if (shortWrites && n > 1) n /= 2;
    }
    return next(fd, buf, n, offset);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
    using Fn = int (*)(int, int, off_t, off_t);
    static Fn next = real<Fn>("fallocate");
    if (isPlayer(fd)) {
        if (Fault* f = count(kFallocate)) {
            errno = f->error;
            return -1;
        }
    }
    return next(fd, mode, offset, length);
}

int fdatasync(int fd) {
    using Fn = int (*)(int);
    static Fn next = real<Fn>("fdatasync");
    if (isPlayer(fd)) {
        if (Fault* f = count(kFdatasync)) {
            errno = f->error;
            return -1;
        }
        int r = next(fd);
        if (r == 0) ++synced;
        return r;
    }
    return next(fd);
}

int ftruncate(int fd, off_t length) {
    using Fn = int (*)(int, off_t);
    static Fn next = real<Fn>("ftruncate");
    if (isPlayer(fd)) {
        if (Fault* f = count(kFtruncate)) {
            errno = f->error;
            return -1;
        }
    }
    return next(fd, length);
}

int fsync(int fd) {
    using Fn = int (*)(int);
    static Fn next = real<Fn>("fsync");
    if (isDirectory(fd)) {
        if (Fault* f = count(kFsync)) {
            errno = f->error;
            return -1;
        }
    }
    return next(fd);
}

int flock(int fd, int operation) {
    using Fn = int (*)(int, int);
    static Fn next = real<Fn>("flock");
    if (isPlayer(fd) && (operation & LOCK_UN) == 0) {
        if (Fault* f = count(kFlock)) {
            errno = f->error;
            return -1;
        }
    }
    return next(fd, operation);
}

// ---- in-process control ----------------------------------------------------------------

// Kinds go by their names above; a null name stands for the calls of every kind together.
// noknok_faults_plan returns -1 for an unknown name or way of failing, else 0.

// From now on the k-th call of that kind (1 = the next one) fails with `error`, and no other;
// k = 0 only counts. `how` says what a failing pwrite does: 0 writes nothing, 1 first writes
// half of its bytes as a write cut off midway would, 2 writes nothing and returns 0 (error is
// then unused). Earlier faults and counts are dropped; short writes stay as they were.
int noknok_faults_plan(const char* call, int k, int error, int how) {
    int kind = call == nullptr ? kAnyKind : -1;
    for (int i = 0; call != nullptr && i < kKinds; ++i)
        if (std::strcmp(call, kKindNames[i]) == 0) kind = i;
    if (kind < 0 || how < 0 || how > 2) return -1;
    restart();
    Fault f;
    f.kind = kind;
    f.at = k;
    f.error = error;
    f.how = static_cast<How>(how);
    faults[faultCount++] = f;
    return 0;
}

// No faults, short writes off, the counts restarted.
void noknok_faults_clear(void) {
    restart();
    shortWrites = false;
}

// The calls of that kind (of every kind for a null name) since the last plan or clear; -1 for
// an unknown name.
int noknok_faults_calls(const char* call) {
    if (call == nullptr) return allCounts;
    for (int i = 0; i < kKinds; ++i)
        if (std::strcmp(call, kKindNames[i]) == 0) return counts[i];
    return -1;
}

// Whether the planned fault has failed its call.
int noknok_faults_fired(void) {
    for (int i = 0; i < faultCount; ++i)
        if (faults[i].fired) return 1;
    return 0;
}

// While on, every pwrite on the player file puts down half of its bytes and says so.
void noknok_faults_short_writes(int on) {
    configured = true;
    shortWrites = on != 0;
}

}  // extern "C"
