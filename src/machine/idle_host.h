#pragma once
#include "machine/host.h"

namespace machine {

// A host with nothing behind it and a clock that stands still: no window, no sound, no
// events. For a run that has nothing to show, such as one whose own host could not start.
class IdleHost final : public Host {
public:
    void present(const GraphicsScreen&, const TextScreen&) override {}
    void pollEvents(Keyboard&, std::chrono::microseconds) override {}
    Time now() override { return Time{0}; }
    void waitUntil(Time) override {}
    bool breakRequested() override { return false; }
    void setTextEntry(bool, int, int) override {}
    void beep() override {}
};

}  // namespace machine
