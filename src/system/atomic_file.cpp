#include "system/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sys {

namespace {

std::string reason(int error) {
    return std::strerror(error);
}

// Puts the finished temporary file under its name: over whatever is there, or only where
// nothing is. Gives 0 or the error.
int moveIntoPlace(const char* temporary, const std::string& path, bool replace) {
    if (replace) return std::rename(temporary, path.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // a file system without the no-replace rename: a second link fails on a taken name too
    if (::link(temporary, path.c_str()) != 0) return errno;
    ::unlink(temporary);
    return 0;
}

std::optional<std::string> writeThroughTemporary(const std::string& path, std::string_view bytes,
                                                 bool replace, bool& taken) {
    taken = false;
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = folder + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp creates the file with O_EXCL: a planted name or link is never written through
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return "cannot create a file beside " + path + ": " + reason(errno);
    const auto giveUp = [&](int error) {
        ::unlink(name.data());
        return path + " could not be written: " + reason(error);
    };
    // the permissions a plain creation would give, as the umask allows
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) {
        const int error = errno;
        ::close(fd);
        return giveUp(error);
    }
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            return giveUp(error);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return giveUp(errno);
    if (const int error = moveIntoPlace(name.data(), path, replace); error != 0) {
        taken = error == EEXIST;
        return giveUp(error);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view bytes) {
    bool taken = false;
    return writeThroughTemporary(path, bytes, true, taken);
}

std::optional<std::string> writeNewFileAtomically(const std::string& path, std::string_view bytes,
                                                  bool& taken) {
    return writeThroughTemporary(path, bytes, false, taken);
}

}  // namespace sys
