/*
 * Turns the command line into one run of the program and its exit status. launch settles options,
 * key script and clock first, so a mistake in them returns 2 before a host exists. It then builds
 * the host and machine, hands over clock, script and recorder, and runs the callback. Exceptions
 * that end the run become an EndReason and perhaps a message, after which the recording and the
 * dump are written on the same path for good and failed runs.
 */
#include "platform/launcher.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "platform/build_info.h"
#include "platform/dump.h"
#include "platform/failure.h"
#include "platform/host.h"
#include "platform/key_script.h"
#include "platform/machine.h"
#include "platform/sjis.h"

namespace platform {
namespace {

// One count of the pause in a window: a tick of 300 counts is then about 60 ms.
constexpr double kDefaultCountUs = 200.0;

// The whole text must be the number: from_chars skips no blanks and takes no plus sign, so "3x", "
// 3", "+3" and an empty text all give nothing, as does a value too large for long.
std::optional<long> wholeNumber(const std::string& text) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> realNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::istringstream in(text);
    double value = 0;
    in >> value;
    // For "200" the extraction stops at the end of the text and the value stands. For "1.5x" it
    // stops early, get then finds the x, and the text is refused; a trailing blank is refused the
    // same way, though leading blanks are skipped.
    if (!in || !in.eof()) {
        char extra;
        if (!in || in.get(extra)) return std::nullopt;
    }
    return value;
}

std::optional<std::string> readAll(const std::string& name) {
    if (name == "-") {
        return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    std::ifstream in(name, std::ios::binary);
    // Nothing is returned only when the file cannot be opened; an empty file gives an empty
    // string.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string clockText(float seconds) {
    // Rounding to whole hundredths before splitting lets the carry run through the fields: 59.999
    // s becomes 6000 hundredths and prints as 00:01:00.00, not as 60 seconds. The % 24 wraps a
    // value that rounds up to a full day back to 00.
    long hundredths = std::lround(static_cast<double>(seconds) * 100);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld.%02ld", hundredths / 360000 % 24,
                  hundredths / 6000 % 60, hundredths / 100 % 60, hundredths % 100);
    return buf;
}

bool writeText(const std::string& name, const std::string& text) {
    std::string temp = name + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        // The flush brings write errors out before the rename, so a failed write leaves an earlier
        // file of that name as it was. The block's end closes the stream before the rename.
        if (!out.flush()) return false;
    }
    return std::rename(temp.c_str(), name.c_str()) == 0;
}

// The ranges and defaults quoted here are plain text and must be kept in step with
// parseCommandLine and kDefaultCountUs.
const char* kUsage =
    "Usage: noknok [options]\n"
    "Whack the moles that pop up in a 3 x 3 board of holes with the digit keys 1-9.\n"
    "With no options the game plays in a window; the players' totals are kept in\n"
    "tapo.dat in the current directory.\n"
    "\n"
    "Display:\n"
    "  --scale N          window scale 1-8 (default: the largest that fits, at most 3)\n"
    "  --fullscreen       start full-screen (F11 or Alt+Enter toggles it)\n"
    "  --aspect           stretch the 640x400 picture to 4:3\n"
    "  --mute             no beep\n"
    "Pace:\n"
    "  --count-us X       length of one pause count in microseconds (default 200;\n"
    "                     0 with --headless)\n"
    "Automation:\n"
    "  --headless         no window and no sound\n"
    "  --script FILE      read the keys from a key script (- for standard input)\n"
    "  --keys TEXT        the same, with the script given inline\n"
    "  --record FILE      write the keys read as a key script that replays the run\n"
    "  --clock HH:MM:SS.CC  the time of day that seeds the random numbers\n"
    "  --dump DIR         write the screen and the machine's state into DIR at the end\n"
    "  -h, --help         this text\n"
    "  --version          the version\n"
    "\n"
    "Keys: 1-9 strike the holes, laid out as on a numeric keypad (7 8 9 at the top,\n"
    "1 2 3 at the bottom); 0 registers a new player in the list; lower-case q steps\n"
    "back or leaves (upper-case Q does not). In a window, F11 or Alt+Enter toggles\n"
    "full-screen and F12 saves a screenshot (noknok-YYYYMMDD-HHMMSS.png).\n"
    "Exit status: 0 normal end, 1 a failure, 2 a bad command line.\n";

}  // namespace

std::string usageText() { return kUsage; }

// Only fills in the result and prints nothing. Parsing stops at the first error, and a repeated
// option overrides the earlier one. --help and --version do not end the loop, so a wrong option
// after them is still an error, which launch reports first.
CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    Options& o = cl.options;
    for (std::size_t i = 0; i < args.size() && !cl.error; ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                cl.error = "option " + a + " needs a value";
                return false;
            }
            // Stepping i here keeps the value from being read as an option. Whatever follows is
            // taken, even with dashes: in "--dump --mute" the folder is named --mute.
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            cl.help = true;
        } else if (a == "--version") {
            cl.version = true;
        } else if (a == "--fullscreen") {
            o.fullscreen = true;
        } else if (a == "--aspect") {
            o.aspect = true;
        } else if (a == "--mute") {
            o.mute = true;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--scale") {
            // This break leaves the argument loop, with the error already set by value.
            if (!value(v)) break;
            auto n = wholeNumber(v);
            if (!n || *n < 1 || *n > 8) cl.error = "bad value for --scale: '" + v + "' (a whole number 1-8)";
            else o.scale = static_cast<int>(*n);
        } else if (a == "--count-us") {
            if (!value(v)) break;
            auto x = realNumber(v);
            // The finite test turns away infinities and NaN. The upper limit is 10 s a count, or
            // 1e10 ns once launch converts it, which fits easily in 64 bits.
            if (!x || !std::isfinite(*x) || *x < 0 || *x > 1e7)
                cl.error = "bad value for --count-us: '" + v + "' (a real number >= 0)";
            else o.countUs = *x;
        } else if (a == "--script") {
            if (value(v)) o.scriptFile = v;
        } else if (a == "--keys") {
            if (value(v)) o.keys = v;
        } else if (a == "--record") {
            if (value(v)) o.recordFile = v;
        } else if (a == "--clock") {
            if (!value(v)) break;
            // Checked here so a bad time is reported as an option error, but kept as text; launch
            // parses it again along with a clock from the key script.
            if (!parseClock(v)) cl.error = "bad value for --clock: '" + v + "' (HH:MM:SS.CC)";
            else o.clock = v;
        } else if (a == "--dump") {
            if (value(v)) o.dumpDir = v;
        } else {
            cl.error = "unknown option: '" + a + "'";
        }
    }
    // Tested after the loop because the two options may come in either order.
    if (!cl.error && o.scriptFile && o.keys) cl.error = "--script and --keys cannot both be given";
    return cl;
}

int launch(int argc, char** argv, const std::function<void(Machine&)>& program) {
    CommandLine cl = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    auto badCommandLine = [](const std::string& message) {
        std::cerr << "noknok: " << message << "\n" << kUsage;
        return 2;
    };
    if (cl.error) return badCommandLine(*cl.error);
    if (cl.help) {
        std::cout << kUsage;
        return 0;
    }
    if (cl.version) {
        std::cout << "noknok " << kVersion << "\n";
        return 0;
    }
    Options& o = cl.options;

    std::optional<KeyScript> script;
    if (o.scriptFile || o.keys) {
        std::optional<std::string> text = o.keys ? o.keys : readAll(*o.scriptFile);
        // Inline keys are never missing, so a missing text means scriptFile was used and can be
        // dereferenced.
        if (!text) return badCommandLine("cannot read the key script '" + *o.scriptFile + "'");
        try {
            script = parseKeyScript(*text);
        } catch (const ScriptError& e) {
            return badCommandLine(std::string("bad key script: ") + e.what());
        }
    }
    std::optional<std::string> clock = o.clock;
    // A clock on the command line wins over the one in the script; with neither, the time comes
    // from clockSeconds.
    if (!clock && script && script->clock) clock = script->clock;
    float seconds = 0;
    if (clock) {
        auto parsed = parseClock(*clock);
        if (!parsed) return badCommandLine("bad clock in the key script: '" + *clock + "'");
        seconds = *parsed;
    } else {
        seconds = clockSeconds();
    }

    installSignalHandlers();
    std::unique_ptr<Host> host = o.headless ? makeHeadlessHost() : makeWindowHost(o);
    double countUs = o.countUs.value_or(o.headless ? 0.0 : kDefaultCountUs);
    // Converted to nanoseconds so fractions of a microsecond survive: 0.5 becomes 500 ns.
    Machine machine(*host, std::chrono::nanoseconds(std::llround(countUs * 1000)));
    machine.setClockSeconds(seconds);
    // The script is moved away here, so its clock has to be read before this point.
    if (script) machine.keyboard.useScript(std::move(*script));
    std::optional<KeyRecorder> recorder;
    if (o.recordFile) {
        // The recording starts with the clock actually used, even one taken from the system, so a
        // replay can seed the random numbers alike.
        recorder.emplace(clockText(seconds));
        machine.setRecorder(&*recorder);
    }

    // Stays quit when the program simply returns.
    EndReason end = EndReason::quit;
    std::optional<std::string> message;
    try {
        program(machine);
    } catch (const ProgramEnd& e) {
        end = e.reason;
    } catch (const Failure& e) {
        end = EndReason::failure;
        message = e.what();
    } catch (const std::bad_alloc&) {
        end = EndReason::failure;
        message = messages::kOutOfMemory;
    }
    // Only a failure gives 1; a closed window or a break key counts as a normal end.
    int status = end == EndReason::failure ? 1 : 0;

    if (message) {
        std::cerr << *message << "\n";
        // on the text layer too, below whatever the screen shows, and left there to be read
        machine.setTextColor(7);
        if (machine.text.column() != 1) machine.printText("");
        // A message that has no Shift-JIS form appears on standard error alone.
        if (auto sjis = utf8ToSjis(*message)) machine.printText(*sjis);
        if (!machine.headless()) {
            try {
                machine.waitKey();
            } catch (const ProgramEnd&) {
            }
        }
    }
    machine.present();
    // A recording or dump that cannot be written is only reported; the exit status still tells how
    // the program itself ended.
    if (recorder && !writeText(*o.recordFile, recorder->text() + "\n")) {
        std::cerr << "noknok: cannot write the recording '" << *o.recordFile << "'\n";
    }
    if (o.dumpDir) {
        if (auto error = writeDump(*o.dumpDir, machine, end, message, status)) {
            std::cerr << "noknok: " << *error << "\n";
        }
    }
    return status;
}

}  // namespace platform
