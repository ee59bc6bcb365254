#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace machine {

// What went wrong with a file, in the terms the player file reports.
enum class FileFault { diskFull, writeProtected, notReady, tooManyFiles, accessRefused, ioError };

struct FileError {
    FileFault fault;
};

// Where a file of fixed-size records is kept: a file of the system's, or a browser's
// storage. A write lands whole or not at all; failures throw FileError.
class RecordStore {
public:
    virtual ~RecordStore() = default;
    // Opens the store's file of that name for reading and writing, creating it empty when
    // there is none; one that may not be written is opened for reading alone.
    virtual void open(const std::string& name) = 0;
    virtual bool isOpen() const = 0;
    // Reads out.size() bytes at offset; bytes past the end of the file read as 0.
    virtual void read(std::int64_t offset, std::span<std::uint8_t> out) const = 0;
    // Writes the bytes at offset, extending the file when needed; on failure the file
    // keeps its old bytes and its old length.
    virtual void write(std::int64_t offset, std::span<const std::uint8_t> data) = 0;
    // Closing happens on every way out; closing a closed store does nothing.
    virtual void close() = 0;
    // Holds the open file for this program alone until unlock or close, if that can be done
    // at once: false while another program holds it. Where there are no locks (a store kept
    // by one program, a file system without them) the program goes on without one, so the
    // lock is always had here and these do nothing.
    virtual bool tryLock() { return true; }
    virtual void unlock() {}
    // The whole open file as it is now, if it holds at most `limit` bytes; nothing when it
    // holds more, cannot be read, or the store cannot tell.
    virtual std::optional<std::vector<std::uint8_t>> contents(std::size_t /*limit*/) const {
        return std::nullopt;
    }
};

}  // namespace machine
