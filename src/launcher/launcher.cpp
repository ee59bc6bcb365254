#include "launcher/launcher.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "build_info.h"
#include "launcher/command_line.h"
#include "machine/failure.h"
#include "machine/host.h"
#include "machine/key_script.h"
#include "machine/machine.h"
#include "machine/record_store.h"
#include "machine/sjis.h"

namespace launcher {
namespace {

using namespace machine;

// One count of the pause in a window: a tick of 300 counts is then about 60 ms.
constexpr double kDefaultCountUs = 200.0;

std::string clockText(float seconds) {
    long hundredths = std::lround(static_cast<double>(seconds) * 100);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld.%02ld", hundredths / 360000 % 24,
                  hundredths / 6000 % 60, hundredths / 100 % 60, hundredths % 100);
    return buf;
}

// What the machine stands on when its host could not start: the run then only ends.
class InertHost final : public Host {
  public:
    void present(const GraphicsScreen&, const TextScreen&) override {}
    void pollEvents(Keyboard&, std::chrono::microseconds) override {}
    Time now() override { return Time{0}; }
    void waitUntil(Time) override {}
    bool breakRequested() override { return false; }
    void setTextEntry(bool, int, int) override {}
    void beep() override {}
};

}  // namespace

int launch(int argc, char** argv, const Services& services, const Program& program) {
    CommandLine cl = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    auto badCommandLine = [](const std::string& message) {
        std::cerr << "noknok: " << message << "\n" << usageText();
        return 2;
    };
    if (cl.error) return badCommandLine(*cl.error);
    if (cl.help) {
        std::cout << usageText();
        return 0;
    }
    if (cl.version) {
        std::cout << "noknok " << build_info::kVersion << "\n";
        return 0;
    }
    Options& o = cl.options;

    std::optional<KeyScript> script;
    if (o.scriptFile || o.keys) {
        std::optional<std::string> text = o.keys ? o.keys : services.readScript(*o.scriptFile);
        if (!text) return badCommandLine("cannot read the key script '" + *o.scriptFile + "'");
        try {
            script = parseKeyScript(*text);
        } catch (const ScriptError& e) {
            return badCommandLine(std::string("bad key script: ") + e.what());
        }
    }
    std::optional<std::string> clock = o.clock;
    if (!clock && script && script->clock) clock = script->clock;
    float seconds = 0;
    if (clock) {
        auto parsed = parseClock(*clock);
        if (!parsed) return badCommandLine("bad clock in the key script: '" + *clock + "'");
        seconds = *parsed;
    } else {
        seconds = services.clockSeconds();
    }

    services.installSignalHandlers();
    std::unique_ptr<RecordStore> store = services.makeRecordStore();
    EndReason end = EndReason::quit;
    std::optional<std::string> message;
    // A host that cannot start ends the run as a failure, with its recording and its dump.
    std::unique_ptr<Host> host;
    try {
        host = services.makeHost(o);
    } catch (const Failure& e) {
        end = EndReason::failure;
        message = e.what();
        host = std::make_unique<InertHost>();
    }
    const bool shown = !o.headless && !message;
    double countUs = o.countUs.value_or(o.headless ? 0.0 : kDefaultCountUs);
    Machine machine(*host, std::chrono::nanoseconds(std::llround(countUs * 1000)));
    machine.setClockSeconds(seconds);
    if (script) machine.keyboard.useScript(std::move(*script));
    std::optional<KeyRecorder> recorder;
    if (o.recordFile) {
        recorder.emplace(clockText(seconds));
        machine.setRecorder(&*recorder);
    }

    try {
        if (!message) program(machine, *store);
    } catch (const ProgramEnd& e) {
        end = e.reason;
    } catch (const Failure& e) {
        end = EndReason::failure;
        message = e.what();
    } catch (const std::bad_alloc&) {
        end = EndReason::failure;
        message = messages::kOutOfMemory;
    }
    int status = end == EndReason::failure ? 1 : 0;

    if (message) {
        std::cerr << *message << "\n";
        // on the text layer too, below whatever the screen shows, and left there to be read
        machine.setTextColor(7);
        if (machine.text.column() != 1) machine.printText("");
        if (auto sjis = utf8ToSjis(*message)) machine.printText(*sjis);
        if (shown) {
            try {
                machine.waitKey();
            } catch (const ProgramEnd&) {
            }
        }
    }
    machine.present();
    if (recorder && services.writeRecording(*o.recordFile, recorder->text() + "\n")) {
        std::cerr << "noknok: cannot write the recording '" << *o.recordFile << "'\n";
    }
    if (o.dumpDir) {
        if (auto error = services.writeDump(*o.dumpDir, machine, end, message, status)) {
            std::cerr << "noknok: " << *error << "\n";
        }
    }
    return status;
}

}  // namespace launcher
