#include "services/board_http.h"

#include <curl/curl.h>
#include <signal.h>

#include <memory>
#include <mutex>

#include "build_info.h"

namespace services {

namespace {

// The only protocols a request or one of its redirects may use: a board's answer must not
// send the player's games to a file, a mail server or anything else libcurl knows.
constexpr const char* kProtocols = "http,https";
// A board that has moved may say so a few times; more is a loop.
constexpr long kMostRedirects = 5;

struct Transfer {
    HttpAnswer* answer;
    const std::function<bool()>* abort;
    bool tooLong = false;
};

std::size_t received(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->answer->body.size() + bytes > kMostAnswerBytes) {
        transfer->tooLong = true;
        return 0;  // ends the transfer
    }
    transfer->answer->body.append(data, bytes);
    return bytes;
}

int progressed(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (*transfer->abort && (*transfer->abort)()) {
        transfer->answer->aborted = true;
        return 1;
    }
    return 0;
}

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The program's signals (a break, a stop) held back on this thread while it is in libcurl,
// and on the threads libcurl starts meanwhile (its name lookups), which take this thread's
// mask: they must reach the game's thread, where a wait in a file's open or write is to end.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::string boardKey(std::string_view board) {
    while (!board.empty() && board.back() == '/') board.remove_suffix(1);
    return std::string(board);
}

std::string apiUrl(std::string_view board, std::string_view path) {
    std::string url = boardKey(board);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    url += '/';
    url += path;
    return url;
}

HttpAnswer postJson(const std::string& url, const std::string& json, const HttpLimits& limits,
                    const std::function<bool()>& abort) {
    initialiseOnce();
    const SignalsHeld held;
    HttpAnswer answer;
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) {
        answer.failure = "the HTTP library could not start";
        return answer;
    }
    std::unique_ptr<curl_slist, ListDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"));
    if (headers) curl_slist_append(headers.get(), "Accept: application/json");
    Transfer transfer{&answer, &abort};
    char error[CURL_ERROR_SIZE] = {};
    const std::string agent = std::string("noknok/") + build_info::kVersion;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMostRedirects);
    // a board that has moved takes the same request where it went
    curl_easy_setopt(c, CURLOPT_POSTREDIR,
                     static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302));
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, json.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    // timeouts of their own, never SIGALRM: the program's other threads own the signals
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, received);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progressed);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    const CURLcode result = curl_easy_perform(c);
    if (result != CURLE_OK) {
        answer.timedOut = result == CURLE_OPERATION_TIMEDOUT;
        if (transfer.tooLong)
            answer.failure = "the answer is longer than any board's";
        else if (answer.aborted)
            answer.failure = "given up";
        else
            answer.failure = error[0] != '\0' ? error : curl_easy_strerror(result);
        answer.body.clear();
        return answer;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

}  // namespace services
