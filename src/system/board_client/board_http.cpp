#include "system/board_client/board_http.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <signal.h>

#include <memory>
#include <mutex>
#include <type_traits>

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

// libcurl, loaded by the first request: a run without a board maps none of it, nor the TLS
// and other libraries it brings, so that its start, its memory and its ways of running out of
// memory are what they were without the board's client.
struct Curl {
    decltype(&curl_global_init) globalInit;
    decltype(&curl_easy_init) init;
    decltype(&curl_easy_setopt) setopt;
    decltype(&curl_easy_perform) perform;
    decltype(&curl_easy_getinfo) getinfo;
    decltype(&curl_easy_strerror) strerror;
    decltype(&curl_easy_cleanup) cleanup;
    decltype(&curl_slist_append) slistAppend;
    decltype(&curl_slist_free_all) slistFreeAll;
};

// The library's own name (its SONAME), as the package depends on it.
constexpr const char* kCurlLibrary = "libcurl.so.4";

// The library, loaded and set up once; nullptr, with `why`, when it cannot be.
const Curl* loadedCurl(std::string& why) {
    static std::once_flag once;
    static Curl curl;
    static const Curl* loaded = nullptr;
    static std::string problem;
    std::call_once(once, [] {
        void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* error = ::dlerror();
            problem = std::string("libcurl cannot be loaded: ") + (error ? error : kCurlLibrary);
            return;
        }
        bool found = true;
        const auto take = [&](auto& function, const char* name) {
            void* symbol = ::dlsym(library, name);
            found = found && symbol != nullptr;
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
        };
        take(curl.globalInit, "curl_global_init");
        take(curl.init, "curl_easy_init");
        take(curl.setopt, "curl_easy_setopt");
        take(curl.perform, "curl_easy_perform");
        take(curl.getinfo, "curl_easy_getinfo");
        take(curl.strerror, "curl_easy_strerror");
        take(curl.cleanup, "curl_easy_cleanup");
        take(curl.slistAppend, "curl_slist_append");
        take(curl.slistFreeAll, "curl_slist_free_all");
        if (!found) {
            problem = std::string(kCurlLibrary) + " lacks a function this program calls";
            return;
        }
        // never unloaded: its threads and its state live as long as the program
        if (curl.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            problem = "libcurl could not start";
            return;
        }
        loaded = &curl;
    });
    if (!loaded) why = problem;
    return loaded;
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
    const Curl* api;
    void operator()(CURL* curl) const { api->cleanup(curl); }
};
struct ListDeleter {
    const Curl* api;
    void operator()(curl_slist* list) const { api->slistFreeAll(list); }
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
    const SignalsHeld held;
    HttpAnswer answer;
    const Curl* api = loadedCurl(answer.failure);
    if (api == nullptr) return answer;
    std::unique_ptr<CURL, EasyDeleter> curl(api->init(), EasyDeleter{api});
    if (!curl) {
        answer.failure = "the HTTP library could not start";
        return answer;
    }
    std::unique_ptr<curl_slist, ListDeleter> headers(
        api->slistAppend(nullptr, "Content-Type: application/json"), ListDeleter{api});
    if (headers) api->slistAppend(headers.get(), "Accept: application/json");
    Transfer transfer{&answer, &abort};
    char error[CURL_ERROR_SIZE] = {};
    const std::string agent = std::string("noknok/") + build_info::kVersion;
    CURL* c = curl.get();
    api->setopt(c, CURLOPT_URL, url.c_str());
    api->setopt(c, CURLOPT_PROTOCOLS_STR, kProtocols);
    api->setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    api->setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api->setopt(c, CURLOPT_MAXREDIRS, kMostRedirects);
    // a board that has moved takes the same request where it went
    api->setopt(c, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302));
    api->setopt(c, CURLOPT_POST, 1L);
    api->setopt(c, CURLOPT_POSTFIELDS, json.data());
    api->setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
    api->setopt(c, CURLOPT_HTTPHEADER, headers.get());
    api->setopt(c, CURLOPT_USERAGENT, agent.c_str());
    api->setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    api->setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    // timeouts of their own, never SIGALRM: the program's other threads own the signals
    api->setopt(c, CURLOPT_NOSIGNAL, 1L);
    api->setopt(c, CURLOPT_WRITEFUNCTION, received);
    api->setopt(c, CURLOPT_WRITEDATA, &transfer);
    api->setopt(c, CURLOPT_NOPROGRESS, 0L);
    api->setopt(c, CURLOPT_XFERINFOFUNCTION, progressed);
    api->setopt(c, CURLOPT_XFERINFODATA, &transfer);
    api->setopt(c, CURLOPT_ERRORBUFFER, error);

    const CURLcode result = api->perform(c);
    if (result != CURLE_OK) {
        answer.timedOut = result == CURLE_OPERATION_TIMEDOUT;
        if (transfer.tooLong)
            answer.failure = "the answer is longer than any board's";
        else if (answer.aborted)
            answer.failure = "given up";
        else
            answer.failure = error[0] != '\0' ? error : api->strerror(result);
        answer.body.clear();
        return answer;
    }
    api->getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

}  // namespace services
