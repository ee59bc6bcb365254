#include "board/memory_store.h"

#include <algorithm>

namespace board {

namespace {

// Past any offset the game writes at (49 records of 128 bytes), and far below what would
// make a size overflow: a write beyond it is the file's fault, not a reason to grow.
constexpr std::int64_t kLargestFile = std::int64_t{1} << 30;

}  // namespace

MemoryStore::MemoryStore(std::span<const std::uint8_t> startBytes)
    : bytes_(std::vector<std::uint8_t>(startBytes.begin(), startBytes.end())) {}

void MemoryStore::open(const std::string&) {
    if (!bytes_) bytes_.emplace();
    open_ = true;
}

void MemoryStore::read(std::int64_t offset, std::span<std::uint8_t> out) const {
    if (!open_ || offset < 0) throw machine::FileError{machine::FileFault::ioError};
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    const auto size = static_cast<std::int64_t>(bytes_->size());
    if (offset >= size) return;
    const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(out.size()), size - offset);
    std::copy_n(bytes_->begin() + offset, n, out.begin());
}

void MemoryStore::write(std::int64_t offset, std::span<const std::uint8_t> data) {
    if (!open_ || offset < 0) throw machine::FileError{machine::FileFault::ioError};
    const std::int64_t end = offset + static_cast<std::int64_t>(data.size());
    if (end > kLargestFile) throw machine::FileError{machine::FileFault::diskFull};
    if (end > static_cast<std::int64_t>(bytes_->size()))
        bytes_->resize(static_cast<std::size_t>(end), 0);
    std::copy(data.begin(), data.end(), bytes_->begin() + offset);
    if (observer_) observer_(offset, data);
}

}  // namespace board
