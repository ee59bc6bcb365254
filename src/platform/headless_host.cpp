#include "platform/host.h"

namespace platform {
namespace {

// The same machine with nothing behind it: no window, no sound, no events; time counts
// only if a count length was asked for.
class HeadlessHost final : public Host {
public:
    void present(const GraphicsScreen&, const TextScreen&) override {}
    void pollEvents(Keyboard&, std::chrono::microseconds) override {}
    void setTextEntry(bool, int, int) override {}
    void beep() override {}
    bool headless() const override { return true; }
};

}  // namespace

std::unique_ptr<Host> makeHeadlessHost() { return std::make_unique<HeadlessHost>(); }

}  // namespace platform
