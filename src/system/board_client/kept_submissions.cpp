#include "system/board_client/kept_submissions.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "system/board_client/board_http.h"

namespace services {

namespace {

using Clock = std::chrono::steady_clock;

// How often a held lock is asked for again.
constexpr std::chrono::milliseconds kLockRetry{20};

std::string reason(int error) {
    return std::strerror(error);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file's lines as they stand: an entry, or a damaged part kept as it is.
struct Line {
    std::string text;
    std::optional<Submission> entry;
    int number = 0;  // as an editor numbers it, blank lines counted
};

// The file, held under an exclusive lock, as the path names it now: a program that replaced
// or removed it while this one waited for the lock is seen, and the new file locked instead.
class LockedFile {
public:
    LockedFile() = default;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Takes the file, made empty when `create` and missing; `absent` when it is missing and
    // may not be made.
    std::optional<std::string> take(const std::string& path, bool create,
                                    std::chrono::milliseconds wait, bool& absent) {
        absent = false;
        const Clock::time_point deadline = Clock::now() + wait;
        for (;;) {
            // never through a link, nor waiting on a FIFO: the file is a regular one of ours
            const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
            fd_ = ::open(path.c_str(), flags, 0600);
            if (fd_ < 0) {
                if (errno == EINTR) continue;
                if (errno == ENOENT && !create) {
                    absent = true;
                    return std::nullopt;
                }
                if (errno == ELOOP) return path + " is a link, which is not followed";
                return path + ": " + reason(errno);
            }
            struct stat held {};
            if (::fstat(fd_, &held) != 0) return path + ": " + reason(errno);
            if (!S_ISREG(held.st_mode)) return path + " is not a regular file";
            if (auto problem = lock(path, deadline)) return problem;
            struct stat named {};
            if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
                named.st_ino == held.st_ino)
                return std::nullopt;
            // replaced or removed meanwhile: the name's file now
            ::close(fd_);
            fd_ = -1;
        }
    }

    std::optional<std::string> readAll(const std::string& path, std::string& out) const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return path + ": " + reason(errno);
        if (static_cast<std::uint64_t>(st.st_size) > kMostKeptFileBytes)
            return path + " is larger than 64 MiB: it is not read";
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t r =
                ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return path + ": " + reason(errno);
            if (r == 0) break;
            done += static_cast<std::size_t>(r);
        }
        out.resize(done);
        return std::nullopt;
    }

private:
    std::optional<std::string> lock(const std::string& path, Clock::time_point deadline) const {
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
            if (errno == EINTR) continue;
            // a file system without locks: the program goes on without one
            if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return std::nullopt;
            if (errno != EWOULDBLOCK) return path + ": " + reason(errno);
            if (Clock::now() >= deadline) return path + " is held by another program";
            std::this_thread::sleep_for(kLockRetry);
        }
    }

    int fd_ = -1;
};

std::vector<Line> linesOf(const std::string& text) {
    std::vector<Line> lines;
    std::size_t at = 0;
    int number = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        Line line{text.substr(at, end - at), std::nullopt, ++number};
        at = end + 1;
        if (line.text.empty()) continue;
        line.entry = parseEntryLine(line.text);
        lines.push_back(std::move(line));
    }
    return lines;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// The file replaced whole by `lines`, or removed when there are none; the lock is held.
std::optional<std::string> replace(const std::string& path, const std::vector<Line>& lines) {
    if (lines.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return path + ": " + reason(errno);
        return std::nullopt;
    }
    std::string text;
    for (const Line& line : lines) text += line.text + "\n";
    // mkstemp makes the file for this user alone, and needs no change of the umask, which
    // the program's other threads would see
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return path + ": " + reason(errno);
    bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    const int error = errno;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int failed = written ? errno : error;
        ::unlink(temporary.c_str());
        return path + " is not written: " + reason(failed);
    }
    const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return std::nullopt;
}

// Reads the file, lets `change` change its lines, and replaces it when it says it did. A
// missing file is made only when `create`.
template <class Change>
std::optional<std::string> changeFile(const std::string& path, std::chrono::milliseconds wait,
                                      bool create, Change change) {
    LockedFile file;
    bool absent = false;
    if (auto problem = file.take(path, create, wait, absent)) return problem;
    if (absent) return std::nullopt;
    std::string text;
    if (auto problem = file.readAll(path, text)) return problem;
    std::vector<Line> lines = linesOf(text);
    if (!change(lines)) return std::nullopt;
    return replace(path, lines);
}

}  // namespace

std::string entryLine(const Submission& entry) {
    const nlohmann::json object = {{"board", entry.board},
                                   {"challenge", entry.challenge},
                                   {"file", entry.file},
                                   {"script", entry.script}};
    return object.dump();
}

std::optional<Submission> parseEntryLine(const std::string& line) {
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    Submission entry;
    for (auto [field, out] : {std::pair{"board", &entry.board},
                              {"challenge", &entry.challenge},
                              {"file", &entry.file},
                              {"script", &entry.script}}) {
        const auto it = object.find(field);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        *out = it->get<std::string>();
    }
    if (entry.board.empty() || entry.challenge.empty() || entry.script.empty()) return std::nullopt;
    return entry;
}

std::optional<std::string> KeptSubmissions::read(const std::string& board, KeptEntries& out) const {
    out = {};
    LockedFile file;
    bool absent = false;
    if (auto problem = file.take(path_, false, lockWait_, absent)) return problem;
    if (absent) return std::nullopt;
    std::string text;
    if (auto problem = file.readAll(path_, text)) return problem;
    const std::string key = boardKey(board);
    for (Line& line : linesOf(text)) {
        if (line.entry) {
            if (line.entry->board == key) out.entries.push_back(std::move(*line.entry));
        } else {
            out.damaged.push_back("line " + std::to_string(line.number) + " of " + path_ +
                                  " is not a whole entry: it is left as it is");
        }
    }
    return std::nullopt;
}

std::optional<std::string> KeptSubmissions::add(const std::vector<Submission>& entries) const {
    if (entries.empty()) return std::nullopt;
    std::vector<std::string> texts;
    try {
        for (const Submission& entry : entries) texts.push_back(entryLine(entry));
    } catch (const nlohmann::json::exception&) {
        return "a submission is not UTF-8 text: it is not kept";
    }
    return changeFile(path_, lockWait_, true, [&](std::vector<Line>& lines) {
        bool changed = false;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            bool there = false;
            for (const Line& line : lines)
                there = there || (line.entry && *line.entry == entries[i]);
            if (there) continue;
            lines.push_back(Line{texts[i], entries[i]});
            changed = true;
        }
        return changed;
    });
}

std::optional<std::string> KeptSubmissions::drop(const Submission& entry) const {
    // nothing kept: nothing to drop, and no file made for it
    return changeFile(path_, lockWait_, false, [&](std::vector<Line>& lines) {
        const auto before = lines.size();
        std::erase_if(lines, [&](const Line& line) { return line.entry && *line.entry == entry; });
        return lines.size() != before;
    });
}

}  // namespace services
