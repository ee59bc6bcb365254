#pragma once
// The submissions a run could not send, kept beside the player file for a later run.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace services {

inline constexpr const char* kKeptFileName = "tapo.board";
// Longer than any program holds the file (a read and a replace): a holder that keeps it
// longer is stuck, and the program says so rather than hang.
inline constexpr std::chrono::seconds kKeptLockWaitLimit{10};
// Far more than a board takes in one submission, times many: a larger file is not one of ours.
inline constexpr std::size_t kMostKeptFileBytes = std::size_t{64} << 20;

// One submission as the board takes it, and the board it is for.
struct Submission {
    std::string board;      // the board's address without its trailing slashes
    std::string challenge;  // the board's token
    std::string file;       // the player file as the run first read it, base64url
    std::string script;     // the recording
    friend bool operator==(const Submission&, const Submission&) = default;
};

// What was read of the file: the entries asked for, and a line for each part of it that is
// not a whole entry (such parts are left in the file as they are).
struct KeptEntries {
    std::vector<Submission> entries;
    std::vector<std::string> damaged;
};

// The file of kept submissions: one JSON object a line, each an entry. Every change reads
// the file and replaces it whole (a new file beside it, renamed over it) under an exclusive
// lock of the file, so that an entry is there whole or not at all, and two programs that
// change it at once both have their changes. Each call gives nothing, or why it failed.
class KeptSubmissions {
public:
    explicit KeptSubmissions(std::string path = kKeptFileName,
                             std::chrono::milliseconds lockWait = kKeptLockWaitLimit)
        : path_(std::move(path)), lockWait_(lockWait) {}

    // The entries kept for `board`, oldest first; nothing (and no file made) when there is no file.
    std::optional<std::string> read(const std::string& board, KeptEntries& out) const;
    // Adds the entries that are not there yet, after those that are.
    std::optional<std::string> add(const std::vector<Submission>& entries) const;
    // Takes the entry out, if it is there; the file goes when it holds nothing more.
    std::optional<std::string> drop(const Submission& entry) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::chrono::milliseconds lockWait_;
};

// An entry as its line of the file (no line end), and back: nothing when the line is not
// a whole entry.
std::string entryLine(const Submission& entry);
std::optional<Submission> parseEntryLine(const std::string& line);

}  // namespace services
