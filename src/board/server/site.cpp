#include "board/server/site.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "board/server/keys.h"
#include "board/server/limits.h"

namespace board_server {
namespace {

// A name such as page.3f9a1c2e.js carries its content's hash: it never changes, and can be
// kept for a year; anything else is checked again on each use.
bool hashedName(const std::string& name) {
    static const std::regex kHashed(R"(.*[.-][0-9a-f]{8,}\.[a-z0-9]+$)");
    return std::regex_match(name, kHashed);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Where `word` (in lower case) is in `text` from `from` on, in any case.
std::size_t findIgnoringCase(std::string_view text, std::string_view word, std::size_t from) {
    if (from > text.size()) return std::string_view::npos;
    const auto found = std::search(
        text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), word.begin(), word.end(),
        [](char c, char w) { return (c >= 'A' && c <= 'Z' ? c + 32 : c) == w; });
    return found == text.end() ? std::string_view::npos
                               : static_cast<std::size_t>(found - text.begin());
}

}  // namespace

std::string mediaType(std::string_view name) {
    static const std::vector<std::pair<std::string_view, std::string_view>> kTypes = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".bin", "application/octet-stream"},
    };
    for (const auto& [ending, type] : kTypes)
        if (name.ends_with(ending)) return std::string(type);
    return "application/octet-stream";
}

std::string pagePolicy(std::string_view html, const std::vector<std::string>& boardOrigins) {
    std::string scripts = "'self' 'wasm-unsafe-eval'";
    // every <script> without a src: its text, exactly as the browser hashes it. Read by hand:
    // std::regex matches by recursion, a level a character, and a large page would overflow
    // the stack.
    constexpr std::string_view kOpen = "<script";
    constexpr std::string_view kClose = "</script>";
    for (std::size_t at = findIgnoringCase(html, kOpen, 0); at != std::string_view::npos;
         at = findIgnoringCase(html, kOpen, at + 1)) {
        const std::size_t afterName = at + kOpen.size();
        if (afterName >= html.size()) break;
        // <script> or <script followed by a blank and its attributes (not <scripts>)
        const char next = html[afterName];
        if (next != '>' && !isBlank(next)) continue;
        const std::size_t tagEnd = html.find('>', afterName);
        if (tagEnd == std::string_view::npos) break;
        const std::size_t close = findIgnoringCase(html, kClose, tagEnd + 1);
        if (close == std::string_view::npos) break;
        const std::string_view attributes = html.substr(afterName, tagEnd - afterName);
        if (attributes.find("src=") == std::string_view::npos)
            scripts +=
                " 'sha256-" + sha256Base64(html.substr(tagEnd + 1, close - tagEnd - 1)) + "'";
        at = close + kClose.size() - 1;
    }
    // the page may play on a board of another origin, whichever the player names
    std::string connect = "'self' https:";
    for (const auto& origin : boardOrigins) connect += " " + origin;
    return "default-src 'self'; script-src " + scripts +
           "; style-src 'self'; img-src 'self' data: blob:; connect-src " + connect +
           "; worker-src 'self'; manifest-src 'self'; object-src 'none'; base-uri 'none'; "
           "form-action 'none'; frame-ancestors 'none'";
}

Site::Site(const std::filesystem::path& dir, const std::vector<std::string>& boardOrigins) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        throw std::runtime_error("--site: not a folder: " + dir.string());
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        const std::string name = entry.path().filename().string();
        // hidden files (.git, editors' files) are not the site's
        if (name.starts_with(".")) {
            if (entry.is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (!entry.is_regular_file() || entry.file_size() > kMaxSiteFileBytes) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        if (!in) throw std::runtime_error("--site: cannot read " + entry.path().string());
        SiteFile file;
        file.body = content.str();
        file.type = mediaType(name);
        file.cacheControl = hashedName(name) ? "public, max-age=31536000, immutable" : "no-cache";
        if (name.ends_with(".html"))
            file.contentSecurityPolicy = pagePolicy(file.body, boardOrigins);
        files_.emplace("/" + std::filesystem::relative(entry.path(), dir).generic_string(),
                       std::move(file));
    }
    if (ec) throw std::runtime_error("--site: cannot read " + dir.string() + ": " + ec.message());
}

const SiteFile* Site::find(std::string_view path) const {
    std::string key(path);
    if (key.ends_with("/")) key += "index.html";
    const auto it = files_.find(key);
    return it == files_.end() ? nullptr : &it->second;
}

}  // namespace board_server
