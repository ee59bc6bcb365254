#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "machine/record_store.h"

namespace board {

// The player file held in memory for one replay: it starts with the given bytes (or none,
// when there is no file) and is never written anywhere else. Every write that lands is
// handed to the observer once it has landed.
class MemoryStore final : public machine::RecordStore {
public:
    using Observer = std::function<void(std::int64_t offset, std::span<const std::uint8_t> data)>;

    // No file until the program opens one, which then starts empty.
    MemoryStore() = default;
    explicit MemoryStore(std::span<const std::uint8_t> startBytes);

    void setObserver(Observer observer) { observer_ = std::move(observer); }

    void open(const std::string& name) override;
    bool isOpen() const override { return open_; }
    void read(std::int64_t offset, std::span<std::uint8_t> out) const override;
    void write(std::int64_t offset, std::span<const std::uint8_t> data) override;
    void close() override { open_ = false; }

    // The file as it is now, or nothing when the program never made one.
    const std::optional<std::vector<std::uint8_t>>& bytes() const { return bytes_; }

private:
    std::optional<std::vector<std::uint8_t>> bytes_;
    bool open_ = false;
    Observer observer_;
};

}  // namespace board
