/*
 * Turns the argument list into a CommandLine, or into the message for the first thing wrong with
 * it. The first argument picks the verb; one loop then takes options and positional arguments in
 * any order, accepting just the options that verb has, and the checks after the loop settle how
 * many positional arguments it needs. Numbers go through two strict parsers that take the whole
 * text or nothing. Nothing is printed or opened here, so the caller decides how a bad line is
 * reported.
 */
#include "board/server/options.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <thread>

namespace board_server {
namespace {

// The number must fill the whole text: from_chars skips no leading space, and the end check
// refuses a tail, as in 1.5x. Both bounds are allowed values.
std::optional<double> parseReal(const std::string& text, double low, double high) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads nan and inf. A nan is neither below low nor above high, so without the
    // isfinite test it would pass the range check.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value) || value < low || value > high)
        return std::nullopt;
    return value;
}

// As parseReal, for whole numbers: 60s, 1.5 and an empty text all give nullopt, and so does a
// number too large for long long, which from_chars reports as an error.
std::optional<long long> parseWhole(const std::string& text, long long low, long long high) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

bool validOrigin(const std::string& origin) {
    // scheme://host[:port], with nothing after: the form a browser sends in Origin
    const auto scheme = origin.find("://");
    if (scheme == std::string::npos || scheme == 0) return false;
    const std::string s = origin.substr(0, scheme);
    if (s != "http" && s != "https") return false;
    const std::string rest = origin.substr(scheme + 3);
    if (rest.empty()) return false;
    for (char c : rest)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
              c == '[' || c == ']'))
            return false;
    return true;
}

}  // namespace

// The text ends with its own newline, so callers print it as it is.
const char* usageText() {
    return "usage: noknok-board serve [--listen ADDR:PORT] [--database URL] [--site DIR]\n"
           "                          [--allow-origin ORIGIN]... [--secret-file FILE]\n"
           "                          [--challenge-life S] [--min-play R] [--rate-scale F]\n"
           "                          [--trusted-proxy ADDR]... [--threads N]\n"
           "       noknok-board migrate --database URL\n"
           "       noknok-board list [--suspect] [--level L] --database URL\n"
           "       noknok-board hide ID | unhide ID | delete ID --database URL\n"
           "       noknok-board reverify [--challenge-life S] --database URL\n"
           "       noknok-board backup FILE --database URL\n"
           "       noknok-board --help | --version\n";
}

// A target of data/board.db gives data/board.secret. A bare board.db has an empty parent path,
// which gives board.secret in the working directory.
std::optional<std::string> defaultSecretFile(const DatabaseUrl& url) {
    if (url.engine != Engine::sqlite) return std::nullopt;
    const std::filesystem::path db(url.target);
    return (db.parent_path() / "board.secret").string();
}

std::variant<CommandLine, BadCommandLine> parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    if (args.empty()) return BadCommandLine{"no command given"};
    const std::string& verb = args[0];
    // Help and version return at once: arguments after them are not looked at, and no database is
    // asked for.
    if (verb == "--help" || verb == "-h") {
        cl.verb = Verb::help;
        return cl;
    }
    if (verb == "--version") {
        cl.verb = Verb::version;
        return cl;
    }
    static const std::vector<std::pair<std::string, Verb>> kVerbs = {
        {"serve", Verb::serve},       {"migrate", Verb::migrate}, {"list", Verb::list},
        {"hide", Verb::hide},         {"unhide", Verb::unhide},   {"delete", Verb::remove},
        {"reverify", Verb::reverify}, {"backup", Verb::backup}};
    bool known = false;
    for (const auto& [name, v] : kVerbs)
        if (verb == name) {
            cl.verb = v;
            known = true;
        }
    if (!known) return BadCommandLine{"unknown command: " + verb};

    bool databaseGiven = false;
    std::vector<std::string> positional;
    ServeOptions& s = cl.serve;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the argument after the option, whatever it looks like, and moves i so that the
        // loop does not read it again. With --site --threads the folder is named --threads. It
        // returns false when the option is the last argument.
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        // An option that belongs to another verb matches no branch below and ends as unknown: list
        // --threads 4 is refused at --threads.
        const bool serving = cl.verb == Verb::serve;
        if (a == "--database") {
            if (!value(v)) return BadCommandLine{"--database needs a URL"};
            const auto url = parseDatabaseUrl(v);
            if (!url)
                return BadCommandLine{"--database: not sqlite:PATH or postgresql://...: " + v};
            // A repeated option replaces the earlier value, here and in the other options that
            // hold one value; --allow-origin and --trusted-proxy add to a list instead.
            s.database = *url;
            s.databaseText = v;
            databaseGiven = true;
        } else if (a == "--challenge-life" && (serving || cl.verb == Verb::reverify)) {
            if (!value(v)) return BadCommandLine{"--challenge-life needs seconds"};
            // at least a minute, at most a year: a bound a replay can be held to
            const auto n = parseWhole(v, 60, 366LL * 86400);
            if (!n)
                return BadCommandLine{
                    "--challenge-life: not a whole number of seconds from 60 to 31622400: " + v};
            s.challengeLife = std::chrono::seconds(*n);
        } else if (serving && a == "--listen") {
            if (!value(v)) return BadCommandLine{"--listen needs ADDR:PORT"};
            // The last colon splits address from port, since an IPv6 address has colons of its
            // own: [::1]:8099 gives [::1] and 8099.
            const auto colon = v.rfind(':');
            if (colon == std::string::npos) return BadCommandLine{"--listen: not ADDR:PORT: " + v};
            std::string host = v.substr(0, colon);
            // make_address takes an IPv6 address without brackets, so [::1] becomes ::1 before it
            // is checked and stored.
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            boost::system::error_code ec;
            // Only an address in figures passes; a host name such as localhost sets ec and is
            // refused, with no lookup made.
            boost::asio::ip::make_address(host, ec);
            const auto port = parseWhole(v.substr(colon + 1), 0, 65535);
            if (ec || !port) return BadCommandLine{"--listen: not ADDR:PORT: " + v};
            s.listenHost = host;
            s.listenPort = static_cast<unsigned short>(*port);
        } else if (serving && a == "--site") {
            if (!value(v)) return BadCommandLine{"--site needs a folder"};
            s.site = v;
        } else if (serving && a == "--allow-origin") {
            if (!value(v)) return BadCommandLine{"--allow-origin needs an origin"};
            if (!validOrigin(v))
                return BadCommandLine{
                    "--allow-origin: not an origin such as https://example.org: " + v};
            s.allowOrigins.push_back(v);
        } else if (serving && a == "--secret-file") {
            if (!value(v) || v.empty()) return BadCommandLine{"--secret-file needs a file"};
            s.secretFile = v;
        } else if (serving && a == "--min-play") {
            if (!value(v)) return BadCommandLine{"--min-play needs a number"};
            const auto r = parseReal(v, 0, 100);
            if (!r) return BadCommandLine{"--min-play: not a number from 0 to 100: " + v};
            s.minPlay = *r;
        } else if (serving && a == "--rate-scale") {
            if (!value(v)) return BadCommandLine{"--rate-scale needs a number"};
            const auto r = parseReal(v, 0, 1e6);
            if (!r) return BadCommandLine{"--rate-scale: not a number from 0 to 1000000: " + v};
            s.rateScale = *r;
        } else if (serving && a == "--trusted-proxy") {
            if (!value(v)) return BadCommandLine{"--trusted-proxy needs an address"};
            boost::system::error_code ec;
            const auto address = boost::asio::ip::make_address(v, ec);
            if (ec) return BadCommandLine{"--trusted-proxy: not an IP address: " + v};
            // Stored as the library writes it rather than as typed, so that spellings of one
            // address become one text: 2001:DB8:0::1 is kept as 2001:db8::1.
            s.trustedProxies.push_back(address.to_string());
        } else if (serving && a == "--threads") {
            if (!value(v)) return BadCommandLine{"--threads needs a number"};
            // Zero is refused here because in the options it means that no number was given.
            const auto n = parseWhole(v, 1, 1024);
            if (!n) return BadCommandLine{"--threads: not a whole number from 1 to 1024: " + v};
            s.threads = static_cast<unsigned>(*n);
        } else if (cl.verb == Verb::list && a == "--suspect") {
            cl.suspectOnly = true;
        } else if (cl.verb == Verb::list && a == "--level") {
            if (!value(v)) return BadCommandLine{"--level needs a level"};
            const auto n = parseWhole(v, 1, 5);
            if (!n) return BadCommandLine{"--level: not a level from 1 to 5: " + v};
            cl.level = static_cast<int>(*n);
        } else if (a.starts_with("-") && a.size() > 1) {
            // A lone dash counts as a positional argument; anything longer that starts with a dash
            // must be a known option. A backup file named -x therefore has to be given as ./-x.
            return BadCommandLine{"unknown option for " + verb + ": " + a};
        } else {
            positional.push_back(a);
        }
    }
    // hardware_concurrency may return 0 when the number is not known, so at least one thread is
    // set.
    if (s.threads == 0) s.threads = std::max(1u, std::thread::hardware_concurrency());
    switch (cl.verb) {
        case Verb::serve:
        case Verb::migrate:
        case Verb::list:
        case Verb::reverify:
            if (!positional.empty()) return BadCommandLine{"unexpected argument: " + positional[0]};
            break;
        case Verb::hide:
        case Verb::unhide:
        case Verb::remove: {
            if (positional.size() != 1) return BadCommandLine{verb + " needs one game id"};
            const auto id = parseWhole(positional[0], 1, 9007199254740991LL);
            if (!id) return BadCommandLine{verb + ": not a game id: " + positional[0]};
            cl.id = *id;
            break;
        }
        case Verb::backup:
            if (positional.size() != 1 || positional[0].empty())
                return BadCommandLine{"backup needs one file"};
            cl.file = positional[0];
            break;
        default:
            break;
    }
    // serve falls back on the default sqlite:board.db; the other verbs that get this far must name
    // their database.
    if (cl.verb != Verb::serve && !databaseGiven)
        return BadCommandLine{verb + " needs --database URL"};
    return cl;
}

// The variable can lower the limit but not raise it past kMaxConnections: 0, 20001 and an empty
// value each give a message and leave the options as they were.
std::optional<std::string> takeEnvironment(ServeOptions& options, const char* maxConnections) {
    if (!maxConnections) return std::nullopt;
    const auto n = parseWhole(maxConnections, 1, static_cast<long long>(kMaxConnections));
    if (!n)
        return "NOKNOK_BOARD_MAX_CONNECTIONS: not a whole number from 1 to " +
               std::to_string(kMaxConnections) + ": " + maxConnections;
    options.maxConnections = static_cast<std::size_t>(*n);
    return std::nullopt;
}

}  // namespace board_server
