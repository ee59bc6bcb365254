/*
 * Turns the query of the page's address into launcher arguments, and the launcher's messages back
 * into the address's terms. The query is first split at its separators and only then decoded,
 * piece by piece, so an escaped & or = stays part of a name or value. The decoded pairs then
 * become options, a key script, a player file or an error. Nothing is thrown for a bad value: the
 * caller must look at the error before it uses the rest, since arguments go on being gathered
 * after one.
 */
#include "hosts/web/page_parameters.h"

#include <algorithm>
#include <array>
#include <set>

#include "machine/base64url.h"
#include "machine/utf8.h"

namespace hosts {
namespace {

// the parameters that stand for an option with a value, under the option's own name (the
// keys apart: they are read as a script)
constexpr std::array<std::string_view, 4> kValued = {"clock", "count-us", "scale", "board"};
// the switches: the bare name, `=1` or `=0`
constexpr std::array<std::string_view, 2> kSwitches = {"mute", "aspect"};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Escapes are undone in a single pass, so %2B gives a plus sign and not a blank. A % without two
// hex digits after it stays as it is.
std::string formDecoded(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
                   hexDigit(text[i + 2]) >= 0) {
            // "%4A" gives 4 * 16 + 10 = 74, the letter J.
            bytes += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // UTF-8 is checked only once all the bytes are there, since one character may span several
    // escapes, as in "%C3%A9".
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = machine::utf8Length(bytes, i);
        if (n == 0) {
            machine::appendUtf8(out, U'\uFFFD');
            // Only one byte is given up, so a good character right after a bad byte is kept.
            ++i;
        } else {
            out.append(bytes, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> queryParameters(std::string_view query) {
    if (!query.empty() && query.front() == '?') query.remove_prefix(1);
    std::vector<std::pair<std::string, std::string>> parameters;
    while (!query.empty()) {
        // With no & left, find gives npos and the minimum takes the rest of the query.
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view part = query.substr(0, end);
        query.remove_prefix(std::min(end + 1, query.size()));
        if (part.empty()) continue;
        const std::size_t equals = std::min(part.find('='), part.size());
        parameters.emplace_back(formDecoded(part.substr(0, equals)),
                                formDecoded(part.substr(std::min(equals + 1, part.size()))));
    }
    return parameters;
}

PageRun pageRun(const std::vector<std::pair<std::string, std::string>>& parameters) {
    PageRun run;
    std::set<std::string> seen;
    for (const auto& [name, value] : parameters) {
        // A later duplicate is dropped even when the first was empty or bad.
        if (!seen.insert(name).second) continue;
        auto bad = [&, name = name, value = value](std::string_view expected) {
            // The first error found is the one reported.
            if (run.error) return;
            // a long value (a player file) is shown by its start
            const std::string shown = value.size() > 24 ? value.substr(0, 24) + "..." : value;
            run.error =
                "bad value for " + name + ": '" + shown + "' (" + std::string(expected) + ")";
        };
        bool known = false;
        if (name == "keys") {
            run.args.push_back("--script");
            run.args.push_back(kKeysScript);
            run.keys = value;
            known = true;
        }
        for (std::string_view v : kValued) {
            if (name == v) {
                run.args.push_back("--" + name);
                run.args.push_back(value);
                known = true;
            }
        }
        for (std::string_view s : kSwitches) {
            if (name != s) continue;
            known = true;
            // "mute" and "mute=1" both add --mute; "mute=0" adds nothing.
            if (value.empty() || value == "1") {
                run.args.push_back("--" + name);
            } else if (value != "0") {
                bad(name + ", " + name + "=1 or " + name + "=0");
            }
        }
        if (known) continue;
        // the page's own: the answer to the sharing question for this load
        if (name == "board-share") {
            if (value != "1" && value != "0") bad("board-share=1 or board-share=0");
            continue;
        }
        if (name == "file") {
            run.fileGiven = true;
            // An empty value leaves fileGiven set without bytes, so main still keeps off the
            // stored file.
            if (value.empty()) continue;
            if (const auto bytes = machine::fromBase64Url(value))
                run.file.emplace(bytes->begin(), bytes->end());
            else
                bad("the player file in base64url");
        }
    }
    return run;
}

std::string asParameterNames(std::string message) {
    for (std::string_view name :
         {"keys", "clock", "count-us", "scale", "mute", "aspect", "board"}) {
        const std::string option = "--" + std::string(name);
        for (std::size_t at = message.find(option); at != std::string::npos;
             at = message.find(option, at)) {
            message.replace(at, option.size(), name);
            // The search goes on behind the name just put in.
            at += name.size();
        }
    }
    return message;
}

}  // namespace hosts
