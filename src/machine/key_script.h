#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

// A key's Shift-JIS text, one or two bytes, held in place: a script of millions of keys
// costs a few bytes a key.
class ScriptKey {
public:
    ScriptKey() = default;
    ScriptKey(std::string_view sjis) : size_(static_cast<std::uint8_t>(sjis.size())) {
        if (sjis.size() > bytes_.size()) throw std::length_error("a key of more than two bytes");
        sjis.copy(bytes_.data(), sjis.size());
    }
    bool empty() const { return size_ == 0; }
    std::string_view text() const { return {bytes_.data(), size_}; }
    operator std::string_view() const { return text(); }
    operator std::string() const { return std::string(text()); }
    friend bool operator==(const ScriptKey& a, const ScriptKey& b) { return a.text() == b.text(); }
    friend bool operator==(const ScriptKey& a, std::string_view b) { return a.text() == b; }

private:
    std::array<char, 2> bytes_{};
    std::uint8_t size_ = 0;
};

// The longest {wait N}: every count the recorder can write, which counts in 64 bits on
// every host (a long has 32 in WebAssembly).
inline constexpr std::int64_t kMostWaits = std::numeric_limits<std::int64_t>::max();

// One result of a key read: a key or a run of empty reads, in eight bytes whatever the
// count, so that a script of millions of keys stays small.
class ScriptItem {
public:
    ScriptItem() = default;
    // A key, or with the key empty a run of `waits` empty reads (0 to kMostWaits).
    ScriptItem(std::string_view key, std::int64_t waits) {
        if (key.empty()) {
            bits_ = static_cast<std::uint64_t>(waits);
        } else {
            const ScriptKey k(key);
            bits_ = kKeyBit | std::uint64_t{k.text().size()} << 16;
            for (std::size_t i = 0; i < k.text().size(); ++i)
                bits_ |= std::uint64_t{static_cast<unsigned char>(k.text()[i])} << (8 * i);
        }
    }
    bool isWait() const { return (bits_ & kKeyBit) == 0; }
    ScriptKey key() const {  // empty for a wait
        if (isWait()) return {};
        const char bytes[2] = {static_cast<char>(bits_ & 0xFF), static_cast<char>(bits_ >> 8)};
        return ScriptKey(std::string_view(bytes, (bits_ >> 16) & 0xFF));
    }
    std::int64_t waits() const {  // 0 for a key
        return isWait() ? static_cast<std::int64_t>(bits_) : 0;
    }

private:
    static constexpr std::uint64_t kKeyBit = std::uint64_t{1} << 63;
    std::uint64_t bits_ = 0;
};

struct KeyScript {
    std::optional<std::string> clock;  // "HH:MM:SS.CC" from a leading {clock ...}
    std::vector<ScriptItem> items;
};

// A script that breaks the rules; position counts characters from 1.
class ScriptError : public std::runtime_error {
public:
    ScriptError(std::size_t position, const std::string& what);
    std::size_t position;
};

// Reads a key script (UTF-8 text).
KeyScript parseKeyScript(std::string_view utf8);

// Checks "HH:MM:SS.CC" and gives its seconds since midnight as the clock would, or nothing.
std::optional<float> parseClock(std::string_view text);

// What the machine tells of each key read, in the order of the reads.
class KeyReadListener {
public:
    virtual ~KeyReadListener() = default;
    virtual void key(std::string_view sjis) = 0;  // one key read
    virtual void emptyRead() = 0;                 // one read that found nothing
};

// Writes the keys read in a run as a key script that replays it.
class KeyRecorder final : public KeyReadListener {
public:
    explicit KeyRecorder(std::string clock);
    void key(std::string_view sjis) override;
    void emptyRead() override { emptyRead(1); }
    void emptyRead(std::int64_t reads);  // reads that found nothing
    std::string text() const;            // the whole script so far
private:
    static constexpr int kItemsPerLine = 20;
    static constexpr std::int64_t kLongWait = 100;

    std::string out_;
    std::int64_t pendingWaits_ = 0;
    int itemsOnLine_ = 0;
};

}  // namespace machine
