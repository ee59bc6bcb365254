#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "machine/record_store.h"

namespace hosts {

// The player file in the browser: the whole file one value of IndexedDB, or, for a run
// that brings its own file or a key script, in memory only.
class WebStore : public machine::RecordStore {
public:
    // The file of the browser's storage.
    WebStore();
    // A file held in memory, starting with these bytes (nothing: no file); the browser's
    // stored file is left untouched.
    explicit WebStore(std::optional<std::string> bytes);
    // A file held in memory, starting as a copy of the browser's stored file read at the
    // first opening; the stored file is never written.
    static std::unique_ptr<WebStore> copyOfStored();

    void open(const std::string& name) override;
    bool isOpen() const override { return open_; }
    void read(std::int64_t offset, std::span<std::uint8_t> out) const override;
    void write(std::int64_t offset, std::span<const std::uint8_t> data) override;
    void close() override { open_ = false; }

    // Whether this is the browser's stored file rather than one in memory.
    bool stored() const { return stored_; }
    // The file as it is now (the stored one for a store never opened), or nothing.
    std::optional<std::string> bytes();
    // The file as the run first read it (nothing: there was none), for the board's replay.
    const std::optional<std::string>& firstRead() const { return firstRead_; }
    // Told of each write once it has been made.
    using Observer = std::function<void(std::int64_t offset, std::span<const std::uint8_t>)>;
    void setObserver(Observer observer) { observer_ = std::move(observer); }

private:
    void load();

    const bool stored_;
    bool loaded_ = false;
    bool open_ = false;
    std::string name_ = "tapo.dat";
    std::optional<std::string> bytes_;
    bool firstTaken_ = false;
    std::optional<std::string> firstRead_;
    Observer observer_;
};

}  // namespace hosts
