/*
 * Plays an HTTP server on a free loopback port, with one thread that takes connections in turn.
 * The constructor listens before it starts that thread, so a client may connect as soon as the
 * object exists. For each connection the thread reads one request, records it, asks the handler
 * and sends or withholds the answer. The record is shared with the test under the mutex; the held
 * connections belong to the thread until the destructor has joined it.
 */
#include "fake_board.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace testing_support {

namespace {

// One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that hung
// up into a plain error, where SIGPIPE would end the whole test program.
bool sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// extraHeaders is put between two header lines as it is, so each line in it must end in \r\n.
std::string jsonAnswer(int status, const std::string& body, const std::string& extraHeaders) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
           extraHeaders + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

FakeBoard::FakeBoard(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname below finds out which.
    address.sin_port = 0;
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0)
        throw std::runtime_error("the fake board cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakeBoard::~FakeBoard() {
    // The flag comes first, so that the thread leaves its loops once woken; the sockets are closed
    // only after the join, when it can no longer use them.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (int fd : held_) ::close(fd);
}

std::vector<FakeRequest> FakeBoard::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void FakeBoard::serve() {
    while (!stopping_) {
        pollfd wanted{listener_, POLLIN, 0};
        // Wakes every 100 ms at the latest to look at stopping_ again.
        if (::poll(&wanted, 1, 100) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection);
    }
}

// One request a connection: the headers, then as many bytes of body as they say.
void FakeBoard::answer(int connection) {
    std::string data;
    std::size_t headersEnd = std::string::npos;
    std::size_t bodyLength = 0;
    char buffer[65536];
    while (!stopping_) {
        pollfd wanted{connection, POLLIN, 0};
        if (::poll(&wanted, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        if (headersEnd == std::string::npos) {
            // Searches all that has arrived, so an end of headers split over two reads is still
            // found.
            headersEnd = data.find("\r\n\r\n");
            if (headersEnd == std::string::npos) continue;
            const std::string headers = lower(data.substr(0, headersEnd));
            const std::size_t at = headers.find("content-length:");
            if (at != std::string::npos)
                bodyLength = std::strtoul(headers.c_str() + at + 15, nullptr, 10);
        }
        if (data.size() >= headersEnd + 4 + bodyLength) break;
    }
    if (headersEnd == std::string::npos) {
        ::close(connection);
        return;
    }
    FakeRequest request;
    // In "POST /api/x HTTP/1.1" the spaces are at 4 and 11, so the path is the 11 - 4 - 1 = 6
    // characters from 5 on.
    const std::size_t space = data.find(' ');
    request.method = data.substr(0, space);
    request.path = data.substr(space + 1, data.find(' ', space + 1) - space - 1);
    request.body = data.substr(headersEnd + 4, bodyLength);
    {
        // Recorded before the answer goes out, so a client that has its answer finds its request
        // in the list. The lock is released before the handler runs.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    const std::optional<std::string> reply = handler_(request);
    if (!reply) {
        held_.push_back(connection);
        return;
    }
    sendAll(connection, *reply);
    ::close(connection);
}

}  // namespace testing_support
