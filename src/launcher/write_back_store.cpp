#include "launcher/write_back_store.h"

#include "records/results_write_back.h"

namespace launcher {

// The first time the run touches the file's bytes: its lock, where it takes one, is held.
void WriteBackStore::takeStartFile() const {
    if (startTaken_) return;
    startTaken_ = true;
    startFile_ = store_.contents(kMostStartFileBytes);
}

void WriteBackStore::read(std::int64_t offset, std::span<std::uint8_t> out) const {
    takeStartFile();
    store_.read(offset, out);
}

void WriteBackStore::write(std::int64_t offset, std::span<const std::uint8_t> data) {
    takeStartFile();
    store_.write(offset, data);
    if (records::resultsWriteBack(text_, offset, data))
        onWriteBack_(startFile_ ? &*startFile_ : nullptr);
}

}  // namespace launcher
