#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hosts {

// What the page's address asks for: the launcher's command line, and the player file the run
// starts with when the address brings one.
struct PageRun {
    std::vector<std::string> args;  // after the program's name
    // The key script the address brings: the run reads it as a script of that name
    // (kKeysScript), whole, NULs and all, as a script file is read.
    std::optional<std::string> keys;
    bool fileGiven = false;
    std::optional<std::string> file;   // with fileGiven: the bytes, or nothing for `file=`
    std::optional<std::string> error;  // names the bad parameter and its value
};

// The name under which the run reads the address's key script.
inline constexpr const char* kKeysScript = "keys";

// The parameters of the page's address as its query holds them ("?a=b&c", the "?"
// optional), decoded as the browser decodes a form: "+" a blank, %XX a byte, and bytes that
// are not well-formed UTF-8 each U+FFFD.
std::vector<std::pair<std::string, std::string>> queryParameters(std::string_view query);

// The query's parameters in their order (already decoded); the first of a name counts,
// names the page does not know are passed over.
PageRun pageRun(const std::vector<std::pair<std::string, std::string>>& parameters);

// The launcher's message with its options named as the page's parameters.
std::string asParameterNames(std::string message);

}  // namespace hosts
