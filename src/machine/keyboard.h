#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "key_script.h"

namespace machine {

// The key queue, or the key script that replaces the keyboard.
class Keyboard {
public:
    // The machines of the era held 16 keys: keys mashed beyond that are lost rather than
    // struck long after the hands have stopped.
    static constexpr std::size_t kCapacity = 16;

    // Adds a typed key; false (and the key is dropped) when the queue is full. The break
    // (Ctrl+C) and `q`, the ways out, still go in at a full queue, up to twice its room.
    bool post(std::string key);
    // Replaces the keyboard by a script; typed keys are ignored from then on.
    void useScript(KeyScript script);
    bool scripted() const { return script_.has_value(); }

    // The oldest key, or the empty text. A scripted {wait} gives the empty text;
    // skipWaits passes over them (the line editor waits for keys).
    // A used-up script throws ProgramEnd{EndReason::script}.
    std::string take(bool skipWaits = false);
    // Drops the keys waiting in the queue (a script's items are not waiting keys).
    void discardQueued() { queue_.clear(); }
    std::size_t queued() const { return queue_.size(); }
    // Whether that key was typed and waits in the queue (a script's items are not looked at).
    bool holds(std::string_view key) const;

private:
    std::deque<std::string> queue_;
    std::optional<KeyScript> script_;
    std::size_t next_ = 0;
    std::int64_t waitsLeft_ = 0;
};

}  // namespace machine
