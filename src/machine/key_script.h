#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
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

// One result of a key read: a key or a run of empty reads.
struct ScriptItem {
    ScriptItem() = default;
    ScriptItem(std::string_view key, std::int64_t waits)
        : key(key), waits(static_cast<std::uint32_t>(waits)) {}
    ScriptKey key;            // empty for a wait
    std::uint32_t waits = 0;  // reads that find no key, when key is empty: at most kMostWaits
};

// The longest {wait N}: more reads than any run could make.
// (64 bits wide: a long has 32 in WebAssembly)
inline constexpr std::int64_t kMostWaits = std::int64_t{1} << 31;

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
    void emptyRead() override;
    std::string text() const;  // the whole script so far
private:
    static constexpr int kItemsPerLine = 20;
    static constexpr long kLongWait = 100;

    std::string out_;
    long pendingWaits_ = 0;
    int itemsOnLine_ = 0;
};

}  // namespace machine
