#pragma once
#include "machine/record_store.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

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
    // keeps its old bytes and its old length.
    void write(std::int64_t offset, std::span<const std::uint8_t> data) override;
    void close() override;
    // An exclusive flock of the file, waiting for another program's; released by unlock or
    // close. A file opened for reading alone is not locked (nothing can be written through
    // it), nor one on a file system without locks.
    void lock() override;
    void unlock() override;

  private:
    int fd_ = -1;
    bool readOnly_ = false;
    // What a write reports on a file opened for reading alone: a read-only file system
    // is write protection, anything else a refused access.
    machine::FileFault readOnlyFault_ = machine::FileFault::accessRefused;
};

// The kinds of file system call RecordFile makes, for TestOnlyFileFaults.
enum class FileCall { open, stat, read, write, reserve, sync, truncate, syncDirectory };

// Test only: makes one file system call of RecordFile fail, for faults the system cannot
// be made to produce on demand (EIO, ENOMEDIUM, a write that returns 0, ...).
struct TestOnlyFileFaults {
    // From now on, the k-th call (1 = the next) among those of kind `only` (of any kind
    // when empty) fails with `error`; k = 0 only counts. A failing write first puts down
    // the first half of its bytes, as a write cut off midway would; error 0 on a write
    // makes it write nothing and return 0. Only that one call fails.
    static void failCall(int k, int error, std::optional<FileCall> only = std::nullopt);
    static void clear();  // no more failures, short writes off, count restarted
    // Calls counted (of kind `only`, when set) since the last failCall or clear.
    static int callsSeen();
    static bool fired();
    // While on, every write puts down at most half of its bytes (a short write).
    static void setShortWrites(bool on);
};

}  // namespace sys
