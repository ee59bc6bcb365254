#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

// What went wrong with the file, in the terms the player file reports.
enum class FileFault { diskFull, writeProtected, notReady, tooManyFiles, accessRefused, ioError };

struct FileError {
    FileFault fault;
};

// A file of fixed-size records in the current directory. A write lands whole or not at
// all; failures throw FileError. Closing happens on every way out (the destructor too).
class RecordFile {
public:
    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile();

    // Opens for reading and writing, creating an empty file first when there is none;
    // a file that may not be written is opened for reading alone.
    void open(const std::string& name);
    bool isOpen() const { return fd_ >= 0; }
    bool readOnly() const { return readOnly_; }
    // Reads out.size() bytes at offset; bytes past the end of the file read as 0.
    void read(std::int64_t offset, std::span<std::uint8_t> out) const;
    // Writes the bytes at offset, extending the file when needed; on failure the file
    // keeps its old bytes and its old length.
    void write(std::int64_t offset, std::span<const std::uint8_t> data);
    void close();

private:
    int fd_ = -1;
    bool readOnly_ = false;
};

}  // namespace platform
