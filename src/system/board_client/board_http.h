#pragma once
// The board's requests over HTTP: a JSON body posted, the answer read, nothing else.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace services {

// How long a request may take: to connect, and in all (the answer read whole).
struct HttpLimits {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds total;
};

// The answer to a request, or why there is none.
struct HttpAnswer {
    long status = 0;      // 0: no answer
    std::string body;     // at most kMostAnswerBytes
    std::string failure;  // when there is no answer: what went wrong, one line
    bool timedOut = false;
    bool aborted = false;  // the caller's abort said so
};

// More than any answer of a board takes; a longer one is no board's.
inline constexpr std::size_t kMostAnswerBytes = std::size_t{1} << 20;

// The address of the board's `path` ("/api/...") under `board`, an http or https address
// with or without its trailing slash.
std::string apiUrl(std::string_view board, std::string_view path);

// The board's address as it keys what is kept for it: without its trailing slashes.
std::string boardKey(std::string_view board);

// Posts `json` to `url` (http or https alone, redirects too) and reads the answer, giving
// up after `limits` or as soon as `abort` says so (asked now and then, on this thread).
// Safe on many threads at once; the first call must not race with another.
HttpAnswer postJson(const std::string& url, const std::string& json, const HttpLimits& limits,
                    const std::function<bool()>& abort);

}  // namespace services
