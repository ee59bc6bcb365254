#include "hosts/headless/headless_host.h"

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "system/signals.h"

namespace hosts {
namespace {

using machine::GraphicsScreen;
using machine::Keyboard;
using machine::TextScreen;

// The same machine with nothing behind it: no window, no sound, no events; time counts
// only if a count length was asked for.
class HeadlessHost final : public machine::Host {
public:
    void present(const GraphicsScreen&, const TextScreen&) override {}
    void pollEvents(Keyboard&, std::chrono::microseconds) override {}
    Time now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
    void waitUntil(Time deadline) override {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)));
    }
    bool breakRequested() override { return sys::signalReceived(); }
    void setTextEntry(bool, int, int) override {}
    void beep() override {}
    void showWaiting(const std::string& word) override {
        if (!word.empty()) std::cerr << word << "\n";
    }
};

}  // namespace

std::unique_ptr<machine::Host> makeHeadlessHost() {
    return std::make_unique<HeadlessHost>();
}

}  // namespace hosts
