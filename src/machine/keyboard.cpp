/*
 * Hands out keys one per take, from a bounded queue of typed ones or, once a script is set, from
 * its items alone.
 */
#include "machine/keyboard.h"

#include <algorithm>
#include <utility>

#include "machine/failure.h"

namespace machine {

bool Keyboard::post(std::string key) {
    // a script stands for the whole keyboard: what is typed meanwhile never reaches the game
    if (script_) return true;
    // take gives the empty text for "no key", so an empty entry would pass for an empty queue.
    if (key.empty()) return false;
    const bool wayOut = key == "\x03" || key == "q";
    if (queue_.size() >= (wayOut ? 2 * kCapacity : kCapacity)) return false;
    queue_.push_back(std::move(key));
    return true;
}

bool Keyboard::holds(std::string_view key) const {
    return std::find(queue_.begin(), queue_.end(), key) != queue_.end();
}

void Keyboard::useScript(KeyScript script) {
    script_ = std::move(script);
    next_ = 0;
    waitsLeft_ = 0;
}

std::string Keyboard::take(bool skipWaits) {
    if (!script_) {
        if (queue_.empty()) return {};
        std::string key = std::move(queue_.front());
        queue_.pop_front();
        return key;
    }
    for (;;) {
        if (waitsLeft_ > 0) {
            if (!skipWaits) {
                --waitsLeft_;
                return {};
            }
            waitsLeft_ = 0;
        }
        // Comes with the read after the last item; next_ stays put, so another read throws again.
        if (next_ >= script_->items.size()) throw ProgramEnd{EndReason::script};
        const ScriptItem& item = script_->items[next_++];
        if (!item.isWait()) return item.key();
        // The next turn spends the first: {wait 3} gives three empty reads, or none with
        // skipWaits.
        waitsLeft_ = item.waits();
    }
}

}  // namespace machine
