/*
 * Reads a named file whole under a size limit, writes a recording in the way that suits what
 * stands at its path, and tells beforehand why a target will not do. Files are compared by device
 * and inode rather than by spelling. Reading and writing in place treat EINTR as a wish to stop
 * and never retry, so a signal ends them with the text "interrupted". Regular and new files go
 * through writeFileAtomically instead.
 */
#include "system/named_files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "system/atomic_file.h"
#include "system/signals.h"

namespace sys {

namespace {

constexpr const char* kInterrupted = "interrupted";

std::string reason(int error) {
    return std::strerror(error);
}

// Only exact multiples are shortened, so the limit is never rounded: 1048576 gives "1 MiB",
// 1500000 gives "1500000 bytes".
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// An open that waits (a FIFO without its other end) ends when a signal lands: the handlers
// restart nothing, so the call gives EINTR.
int openWaiting(const char* path, int flags) {
    // A signal that landed before the open would not interrupt it, so the flag is asked first and
    // the same EINTR given.
    if (signalReceived()) {
        errno = EINTR;
        return -1;
    }
    return ::open(path, flags);
}

// Inode numbers are unique only within one device, so both must match.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "a.rec" gives ".", "/a.rec" gives "/", "out/a.rec" gives "out".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> writeInPlace(const std::string& path, std::string_view bytes) {
    // No O_CREAT or O_TRUNC, since the caller has found something there that is not a regular
    // file. O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = openWaiting(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return path + " could not be opened: " + (errno == EINTR ? kInterrupted : reason(errno));
    // A write may take only part: if 4096 of 10000 bytes go, the next starts at 4096.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            // A write of zero sets no errno, so ENOSPC stands in. The error is saved before close
            // can change it.
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            return path +
                   " could not be written: " + (error == EINTR ? kInterrupted : reason(error));
        }
        done += static_cast<std::size_t>(n);
    }
    // By now write has taken every byte, so an interrupted close does not count as a failure.
    if (::close(fd) != 0 && errno != EINTR) return path + " could not be written: " + reason(errno);
    return std::nullopt;
}

}  // namespace

FileBytes readWholeFile(const std::string& name, std::size_t limit) {
    const bool standardInput = name == "-";
    const int fd = standardInput ? 0 : openWaiting(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    const auto failed = [](int error) {
        return FileBytes{std::nullopt, error == EINTR ? kInterrupted : reason(error)};
    };
    if (fd < 0) return failed(errno);
    // closed on every way out, memory that runs out included; standard input stays open
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{standardInput ? -1 : fd};
    const FileBytes tooLarge{std::nullopt, "larger than " + sizeText(limit)};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(errno);
    // a file that says it is too long is refused unread
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > limit) return tooLarge;
    // A pipe has no size to check beforehand and a file can grow, so the limit is checked again
    // before each append. Exactly `limit` bytes still pass.
    std::string bytes;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n == 0) break;
        if (n < 0) return failed(errno);
        if (bytes.size() + static_cast<std::size_t>(n) > limit) return tooLarge;
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    // An empty file gives an empty string, not an empty optional; callers can tell it from a
    // failure.
    return FileBytes{std::move(bytes), ""};
}

bool namesFileHere(const std::string& path, const std::string& name) {
    struct stat target {};
    // stat follows links, so a link to the file counts as the file.
    if (::stat(path.c_str(), &target) == 0) {
        struct stat file {};
        return ::stat(name.c_str(), &file) == 0 && sameFile(target, file);
    }
    // not there yet: the name in the current directory, however spelled
    struct stat folder {};
    struct stat here {};
    // In /home/u, "../u/p" names "p": the last parts are equal and "../u" is the same folder as
    // ".".
    return baseOf(path) == name && ::stat(folderOf(path).c_str(), &folder) == 0 &&
           ::stat(".", &here) == 0 && sameFile(folder, here);
}

std::optional<std::string> recordTargetProblem(const std::string& path,
                                               const std::string& playerFile) {
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return "it is a directory";
    if (namesFileHere(path, playerFile)) return "it is the player file " + playerFile;
    return std::nullopt;
}

std::optional<std::string> writeRecordingFile(const std::string& path, std::string_view bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // nothing there, or a link to nothing: a new file replaces the name itself
        return writeFileAtomically(path, bytes);
    }
    if (S_ISDIR(st.st_mode)) return path + " is a directory";
    // Renaming over a device or FIFO would put a regular file in its place.
    if (!S_ISREG(st.st_mode)) return writeInPlace(path, bytes);
    // The stat above described the link's target; only lstat shows the link itself.
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        // the file the link names is replaced, beside itself, and the link keeps naming it
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
        if (!real) return path + " could not be followed: " + reason(errno);
        return writeFileAtomically(real.get(), bytes);
    }
    return writeFileAtomically(path, bytes);
}

// A missing folder is no problem, as writeDumpFiles creates it; a link to a folder passes too.
std::optional<std::string> dumpTargetProblem(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return "it is not a directory";
    return std::nullopt;
}

}  // namespace sys
