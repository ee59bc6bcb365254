#pragma once
// An HTTP server on 127.0.0.1 for the client's tests: each request is handed to the test's
// handler, which gives the raw answer (status line, headers, body) to send back, or nothing
// to keep the connection open without answering until the server goes away.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct FakeRequest {
    std::string method;
    std::string path;
    std::string body;
};

class FakeBoard {
public:
    using Handler = std::function<std::optional<std::string>(const FakeRequest&)>;

    explicit FakeBoard(Handler handler);
    ~FakeBoard();
    FakeBoard(const FakeBoard&) = delete;
    FakeBoard& operator=(const FakeBoard&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The requests taken so far, in order.
    std::vector<FakeRequest> requests();

private:
    void serve();
    void answer(int connection);

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<FakeRequest> requests_;
    std::vector<int> held_;  // connections left without an answer
    std::thread thread_;
};

// A whole HTTP answer with a JSON body.
std::string jsonAnswer(int status, const std::string& body, const std::string& extraHeaders = "");

}  // namespace testing_support
