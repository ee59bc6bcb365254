#pragma once
// The static site of `scripts/web --out`, read into memory at start: each file with its type,
// its caching and, for a page, a Content-Security-Policy that allows its own inline scripts
// by their hashes and nothing inline else.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board_server {

struct SiteFile {
    std::string body;
    std::string type;
    std::string cacheControl;
    std::string contentSecurityPolicy;  // pages only
};

class Site {
public:
    // Throws std::runtime_error when the folder cannot be read.
    explicit Site(const std::filesystem::path& dir, const std::vector<std::string>& boardOrigins);
    // The file for a request's path ("/" is index.html), or nullptr.
    const SiteFile* find(std::string_view path) const;

private:
    std::map<std::string, SiteFile, std::less<>> files_;
};

// The media type served for a file name.
std::string mediaType(std::string_view name);
// The CSP of a page: its inline scripts' hashes, WebAssembly compiled, the board's API.
std::string pagePolicy(std::string_view html, const std::vector<std::string>& boardOrigins);

}  // namespace board_server
