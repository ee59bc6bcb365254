#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "machine/record_store.h"

namespace sys {

// A file of fixed-size records in the current directory. A write lands whole or not at
// all; failures throw FileError. Closing happens on every way out (the destructor too).
class RecordFile final : public machine::RecordStore {
public:
    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile() override;

    // Opens for reading and writing, creating an empty file first when there is none;
    // a file that may not be written is opened for reading alone.
    void open(const std::string& name) override;
    bool isOpen() const override { return fd_ >= 0; }
    bool readOnly() const { return readOnly_; }
    // Reads out.size() bytes at offset; bytes past the end of the file read as 0.
    void read(std::int64_t offset, std::span<std::uint8_t> out) const override;
    // Writes the bytes at offset, extending the file when needed; on failure the file
    // keeps its old bytes and its old length. A file whose name now names another file (or
    // none) is not written: that is an I/O error.
    void write(std::int64_t offset, std::span<const std::uint8_t> data) override;
    void close() override;
    // An exclusive flock of the file if it can be had at once (false while another program
    // holds one); released by unlock or close. A file opened for reading alone is not locked
    // (nothing can be written through it), nor one on a file system without locks.
    bool tryLock() override;
    void unlock() override;
    // The whole file as it is now, when it holds at most `limit` bytes and reads whole.
    std::optional<std::vector<std::uint8_t>> contents(std::size_t limit) const override;

private:
    int fd_ = -1;
    std::string name_;  // the name it was opened by, which must still name it when written
    bool readOnly_ = false;
    // What a write reports on a file opened for reading alone: a read-only file system
    // is write protection, anything else a refused access.
    machine::FileFault readOnlyFault_ = machine::FileFault::accessRefused;
};

}  // namespace sys
