#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/record_store.h"

namespace machine {
class TextScreen;
}

namespace launcher {

// The most of the player file a ranked run sends: far more than the 49 records the game
// uses, and within what a board takes in one submission.
inline constexpr std::size_t kMostStartFileBytes = std::size_t{192} << 10;

// The player file's store of a ranked run, standing in front of the real one: it keeps the
// file as the run first read it, and tells of each results write-back once it has landed.
class WriteBackStore final : public machine::RecordStore {
public:
    // `startFile` is nullptr when the file could not be read whole when the run first read it.
    using Listener = std::function<void(const std::vector<std::uint8_t>* startFile)>;

    WriteBackStore(machine::RecordStore& store, const machine::TextScreen& text,
                   Listener onWriteBack)
        : store_(store), text_(text), onWriteBack_(std::move(onWriteBack)) {}

    void open(const std::string& name) override { store_.open(name); }
    bool isOpen() const override { return store_.isOpen(); }
    void read(std::int64_t offset, std::span<std::uint8_t> out) const override;
    void write(std::int64_t offset, std::span<const std::uint8_t> data) override;
    void close() override { store_.close(); }
    bool tryLock() override { return store_.tryLock(); }
    void unlock() override { store_.unlock(); }
    std::optional<std::vector<std::uint8_t>> contents(std::size_t limit) const override {
        return store_.contents(limit);
    }

private:
    void takeStartFile() const;

    machine::RecordStore& store_;
    const machine::TextScreen& text_;
    Listener onWriteBack_;
    mutable bool startTaken_ = false;
    mutable std::optional<std::vector<std::uint8_t>> startFile_;
};

}  // namespace launcher
