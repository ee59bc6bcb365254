/*
 * Turns the argument words into a CommandLine, checking each value as its option is met and
 * stopping at the first error. The helpers at the top return nothing for a malformed number, or
 * the reason why a board address is refused, and the parser builds the message around that. Rules
 * that concern several options wait until all words have been read. Nothing is printed or opened
 * here: the caller acts on the error, help and version fields before it uses the options.
 */
#include "launcher/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>
#include <string_view>

#include "machine/key_script.h"

namespace launcher {
namespace {

// The whole text must be the number: from_chars skips no blanks and takes no plus sign, and
// stopping early, as at the x of "3x", gives nothing. Empty text and a value too large for long
// come back as an error code.
std::optional<long> wholeNumber(const std::string& text) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The largest --count-us: ten seconds a count, which already makes a tick last 50 minutes.
constexpr double kMostCountUs = 1e7;

std::optional<double> realNumber(const std::string& text) {
    // the stream would pass over leading blanks; the number is the whole value or nothing
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    std::istringstream in(text);
    double value = 0;
    in >> value;
    // Digits that run to the end of the text set eof, as with "0.5". Otherwise one more character
    // is tried: for "0.5x" the x is read, so the value is refused.
    if (!in || !in.eof()) {
        char extra;
        if (!in || in.get(extra)) return std::nullopt;
    }
    return value;
}

// Why `url` cannot name a board: an http or https address of a host, to which the board's
// paths are joined, so it has no query or fragment; and no user or password, which would
// be kept beside the player file and shown in messages.
std::optional<std::string> boardUrlProblem(const std::string& url) {
    const auto startsWith = [&](std::string_view scheme) {
        if (url.size() < scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
        }
        return true;
    };
    // Index of the first character after the scheme, where the host begins.
    std::size_t hostAt = 0;
    if (startsWith("http://"))
        hostAt = 7;
    else if (startsWith("https://"))
        hostAt = 8;
    else
        return "an http:// or https:// address";
    for (char c : url) {
        // Unsigned, since a byte above 0x7F could be negative as a plain char and be taken for a
        // control character; such bytes pass here.
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return "no blanks or control characters";
        if (c == '?' || c == '#') return "no query or fragment";
    }
    // With no slash after the host, find gives npos and min brings it down to the end of the text.
    // A host starting at 7 with the next slash at 14 is the seven characters between, port
    // included.
    const std::size_t hostEnd = std::min(url.find('/', hostAt), url.size());
    const std::string host = url.substr(hostAt, hostEnd - hostAt);
    // Looked for before the first slash only, so an @ in the path is accepted.
    if (host.find('@') != std::string::npos) return "no user name or password";
    // A leading colon means a port with no host before it.
    if (host.empty() || host.front() == ':') return "an address with a host";
    return std::nullopt;
}

// The limits and defaults in this text are written out by hand: a change to the --scale range,
// kMostCountUs, the default pause count or the script size limit has to be made here as well.
const char* kUsage =
    "Usage: noknok [options]\n"
    "Whack the moles that pop up in a 3 x 3 board of holes with the digit keys 1-9.\n"
    "With no options the game plays in a window; the players' totals are kept in\n"
    "tapo.dat in the current directory.\n"
    "\n"
    "Display:\n"
    "  --scale N          the picture at a whole factor N (1-8); default: it fills the\n"
    "                     window (a whole factor where one reaches 90% of the fit, else a\n"
    "                     sharp fit), and the window starts at the largest whole factor up\n"
    "                     to 3 that fits the desktop, else at the largest fit\n"
    "  --fullscreen       start full-screen (F11 or Alt+Enter toggles it)\n"
    "  --aspect           stretch the 640x400 picture to 4:3\n"
    "  --mute             no beep\n"
    "Pace:\n"
    "  --count-us X       length of one pause count in microseconds, 0 to 10000000\n"
    "                     (default 200; 0 with --headless)\n"
    "Board:\n"
    "  --board URL        play a ranked run and send each game to the board at URL\n"
    "                     (http or https); --clock or a script's {clock} makes it\n"
    "                     unranked; games not sent are kept in tapo.board\n"
    "Automation:\n"
    "  --headless         no window and no sound; needs --keys or --script\n"
    "  --script FILE      read the keys from a key script (- for standard input;\n"
    "                     at most 16 MiB)\n"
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

std::string usageText() {
    return kUsage;
}

// A repeated option keeps its last value. Help and version only set a flag and the loop goes on,
// so a bad option after --help is still an error.
CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    Options& o = cl.options;
    for (std::size_t i = 0; i < args.size() && !cl.error; ++i) {
        const std::string& a = args[i];
        // Takes the next word as the value whatever it looks like: in "--keys --mute" the script
        // is "--mute". It moves i past that word, while a still refers to the option itself, so
        // messages name the right one.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                cl.error = "option " + a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--") {
            // the end of the options; the program takes no other words
            if (i + 1 < args.size()) cl.error = "unexpected argument: '" + args[i + 1] + "'";
            // Leaves the loop, not just the branch; the checks after it still run.
            break;
        } else if (a == "--help" || a == "-h") {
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
            // The error is already set when value() fails; leaving here keeps an empty v from
            // being reported as a bad number.
            if (!value(v)) break;
            auto n = wholeNumber(v);
            // The range is tested on the long, so the narrowing to int below cannot lose anything.
            if (!n || *n < 1 || *n > 8)
                cl.error = "bad value for --scale: '" + v + "' (a whole number 1-8)";
            else
                o.scale = static_cast<int>(*n);
        } else if (a == "--count-us") {
            if (!value(v)) break;
            auto x = realNumber(v);
            // NaN is neither below 0 nor above the limit, so the two comparisons alone would let
            // it through.
            if (!x || !std::isfinite(*x) || *x < 0 || *x > kMostCountUs)
                cl.error =
                    "bad value for --count-us: '" + v + "' (a real number from 0 to 10000000)";
            else
                o.countUs = *x;
        } else if (a == "--script") {
            // No break is needed when the value is missing: the option stays unset and the loop
            // condition sees the error.
            if (value(v)) o.scriptFile = v;
        } else if (a == "--keys") {
            if (value(v)) o.keys = v;
        } else if (a == "--record") {
            if (value(v)) o.recordFile = v;
        } else if (a == "--clock") {
            if (!value(v)) break;
            // Parsed only to check it; the text is what is kept, and the launcher parses it again
            // for the seconds.
            if (!machine::parseClock(v))
                cl.error = "bad value for --clock: '" + v + "' (HH:MM:SS.CC)";
            else
                o.clock = v;
        } else if (a == "--dump") {
            if (value(v)) o.dumpDir = v;
        } else if (a == "--board") {
            if (!value(v)) break;
            if (auto problem = boardUrlProblem(v))
                cl.error = "bad value for --board: '" + v + "' (" + *problem + ")";
            else
                o.boardUrl = v;
        } else {
            cl.error = "unknown option: '" + a + "'";
        }
    }
    // Tested after the loop because the two may come in either order. Unlike the check below, it
    // holds even when help or the version is asked for.
    if (!cl.error && o.scriptFile && o.keys) cl.error = "--script and --keys cannot both be given";
    // without a window no key can come but from a script
    if (!cl.error && !cl.help && !cl.version && o.headless && !o.scriptFile && !o.keys)
        cl.error = "--headless needs --keys or --script";
    return cl;
}

}  // namespace launcher
