#include "system/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace sys {

using machine::FileError;
using machine::FileFault;

namespace {

// ---- the calls that retry when a signal interrupts them --------------------------------

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int truncateRetrying(int fd, off_t length) {
    int r;
    do {
        r = ::ftruncate(fd, length);
    } while (r < 0 && errno == EINTR);
    return r;
}

// ---- errno to fault ------------------------------------------------------------------

enum class Step { open, create, transfer };

FileFault faultOf(int error, Step step) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            // at the create there is no room for one more file, not for data
            return step == Step::create ? FileFault::tooManyFiles : FileFault::diskFull;
        case EFBIG:
            return FileFault::diskFull;
        case EMFILE:
        case ENFILE:
            return FileFault::tooManyFiles;
        case EROFS:
            return FileFault::writeProtected;
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM:
            return FileFault::notReady;
        case EACCES:
        case EPERM:
        case EBADF:  // a write on a file opened for reading
        case EISDIR:
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
        case ENOENT:
        case EEXIST:
        case ETXTBSY:
            return FileFault::accessRefused;
        default:
            return FileFault::ioError;
    }
}

[[noreturn]] void fail(int error, Step step) {
    throw FileError{faultOf(error, step)};
}

// Makes the new directory entry durable, so a crash cannot lose the file we just made.
void syncDirectoryOf(const std::string& name) {
    auto slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    int dfd = openRetrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) fail(errno, Step::transfer);
    int r = ::fsync(dfd);
    int error = errno;
    ::close(dfd);
    // some file systems cannot sync a directory; the entry is then as safe as they make it
    if (r < 0 && error != EINVAL && error != EOPNOTSUPP) fail(error, Step::transfer);
}

// Writes all bytes, going on after short writes; 0 on success, else the errno (ENOSPC when
// the system stops accepting bytes without saying why).
int writeAll(int fd, std::int64_t offset, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t r = ::pwrite(fd, data.data() + done, data.size() - done,
                             static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) return ENOSPC;
        done += static_cast<std::size_t>(r);
    }
    return 0;
}

// Puts the file back as it was before a write that failed. Errors here cannot be reported
// better than the one that brought us here, so they are not.
void restore(int fd, std::int64_t offset, std::span<const std::uint8_t> oldBytes,
             std::int64_t oldLength, bool extended) {
    writeAll(fd, offset, oldBytes);
    if (extended) truncateRetrying(fd, static_cast<off_t>(oldLength));
    ::fdatasync(fd);
}

}  // namespace

// ---- RecordFile ----------------------------------------------------------------------

RecordFile::~RecordFile() {
    close();
}

void RecordFile::open(const std::string& name) {
    close();
    // O_NONBLOCK: a FIFO or a device under the file's name must not hang the open; it is
    // refused below once fstat has told what it is.
    constexpr int kFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const char* path = name.c_str();
    bool created = false;
    bool readOnly = false;
    FileFault readOnlyFault = FileFault::accessRefused;
    int fd = -1;
    // Two rounds: one for a file made by someone else between our open and our create.
    // A dangling link keeps saying "no such file" to the open and "exists" to the create;
    // we do not make files at the far end of a link, so that ends as a refused path.
    for (int round = 0; fd < 0; ++round) {
        fd = openRetrying(path, O_RDWR | kFlags);
        if (fd >= 0) break;
        int error = errno;
        if (error == ENOENT && round < 2) {
            fd = openRetrying(path, O_RDWR | O_CREAT | O_EXCL | kFlags, 0666);
            if (fd >= 0) {
                created = true;
                break;
            }
            if (errno == EEXIST) continue;
            fail(errno, Step::create);
        }
        if (error == EACCES || error == EPERM || error == EROFS) {
            // the file is there but may not be written: reading still works
            fd = openRetrying(path, O_RDONLY | kFlags);
            if (fd < 0) fail(error, Step::open);
            readOnly = true;
            readOnlyFault = error == EROFS ? FileFault::writeProtected : FileFault::accessRefused;
            break;
        }
        if (error == ENXIO) {
            // a socket under the file's name answers ENXIO; it is a wrong path, not a drive
            struct stat st {};
            if (::stat(path, &st) == 0 && S_ISSOCK(st.st_mode)) fail(EACCES, Step::open);
        }
        fail(error, Step::open);
    }
    fd_ = fd;
    name_ = name;
    readOnly_ = readOnly;
    readOnlyFault_ = readOnlyFault;
    try {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) fail(errno, Step::transfer);
        // Only a plain file holds records. A device is a drive that is not ready for them;
        // a directory (already refused by the open, EISDIR), a FIFO or a socket is a path
        // that names the wrong kind of thing.
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) throw FileError{FileFault::notReady};
        if (!S_ISREG(st.st_mode)) throw FileError{FileFault::accessRefused};
        if (created) syncDirectoryOf(name);
    } catch (...) {
        close();
        throw;
    }
}

void RecordFile::read(std::int64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t r = ::pread(fd_, out.data() + done, out.size() - done,
                            static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (r < 0) {
            if (errno == EINTR) continue;
            fail(errno, Step::transfer);
        }
        if (r == 0) break;  // the rest lies past the end of the file and reads as zeros
        done += static_cast<std::size_t>(r);
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(done), out.end(), std::uint8_t{0});
}

void RecordFile::write(std::int64_t offset, std::span<const std::uint8_t> data) {
    if (fd_ < 0) throw FileError{FileFault::accessRefused};
    if (readOnly_) throw FileError{readOnlyFault_};
    if (data.empty()) return;
    const auto size = static_cast<std::int64_t>(data.size());

    // Past the file size limit the kernel would cut the write short and then stop the
    // program with SIGXFSZ, leaving a torn record: refuse it before a byte is written.
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<std::uint64_t>(offset + size) > limit.rlim_cur)
        throw FileError{FileFault::diskFull};

    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(errno, Step::transfer);
    const std::int64_t oldLength = st.st_size;

    // The file may have been replaced under its name (renamed over, removed) since it was
    // opened; bytes written now would go into a file nobody reads again.
    struct stat named {};
    if (::stat(name_.c_str(), &named) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino)
        throw FileError{FileFault::ioError};

    // With the blocks reserved first, a full disk shows here, before anything changed.
    for (;;) {
        if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                        static_cast<off_t>(size)) == 0)
            break;
        if (errno == EINTR) continue;
        // without reservations on this file system the restore below keeps the record whole
        if (errno == EOPNOTSUPP || errno == ENOSYS) break;
        fail(errno, Step::transfer);
    }

    std::vector<std::uint8_t> old(data.size());
    read(offset, old);
    const auto oldInFile =
        static_cast<std::size_t>(std::clamp<std::int64_t>(oldLength - offset, 0, size));
    const std::span<const std::uint8_t> oldBytes(old.data(), oldInFile);
    const bool extends = offset + size > oldLength;

    int error = writeAll(fd_, offset, data);
    // An error from fdatasync is reported once; the data is not safe just because a second
    // call would succeed, so it is not retried.
    if (error == 0 && ::fdatasync(fd_) != 0) error = errno;
    if (error != 0) {
        restore(fd_, offset, oldBytes, oldLength, extends);
        fail(error, Step::transfer);
    }
}

bool RecordFile::tryLock() {
    if (fd_ < 0 || readOnly_) return true;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return false;
        // no locks to be had here (ENOLCK: the lock table is full, or the file system's
        // server has none; EOPNOTSUPP, EINVAL: the file system has none): go on without
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return true;
        fail(errno, Step::transfer);
    }
    return true;
}

void RecordFile::unlock() {
    // an unlock that fails leaves the lock to the close, which always lets go of it
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

void RecordFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    readOnly_ = false;
    readOnlyFault_ = FileFault::accessRefused;
}

std::optional<std::vector<std::uint8_t>> RecordFile::contents(std::size_t limit) const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > limit)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t r =
            ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::nullopt;
        if (r == 0) break;  // shortened meanwhile: what there is
        done += static_cast<std::size_t>(r);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace sys
