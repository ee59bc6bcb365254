/*
 * Serves HTTP/1.x with Asio and Beast: Server listens and owns the shared state (rate buckets,
 * worker pools, session list, counters), and each accepted socket becomes a Session on a strand of
 * its own. A session handles one request at a time, going from awaitRequest through readHeader,
 * onHeader, readBody when a body is outstanding, dispatch, answer and send to finishRequest, which
 * starts over or closes. Replays and database reads run in the pools, and their answers are posted
 * back to the session's strand. Stopping closes the acceptor and the waiting sessions, then polls
 * until no counted request is left before the io_context is stopped.
 */
#include "board/server/http_server.h"

#include <signal.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <iostream>
#include <list>
#include <mutex>
#include <thread>

#include "board/server/encoding.h"
#include "board/server/limits.h"
#include "board/server/log.h"
#include "board/server/queries.h"
#include "board/server/worker_pool.h"

namespace board_server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Connections waiting to be accepted by the kernel.
constexpr int kListenBacklog = 1024;
// Threads that read and write the sockets; the work is in the pools, so a few are plenty.
constexpr unsigned kMostIoThreads = 4;
// Threads that answer the board's reads and the health.
constexpr unsigned kMostQueryThreads = 8;
// Handed to the query pool as its queue limit. A query that the pool's post() turns down is
// answered with 503 by dispatch.
constexpr std::size_t kMaxQueuedQueries = 10000;
// A replay worker that has answered waits this long, awake, for the next replay before it
// sleeps: on a busy board the next one comes within it, and is replayed at once on a
// processor whose caches still hold the last one's, not on one woken cold (which costs a
// replay a quarter of its time again on a virtual machine).
constexpr auto kReplayWorkerSpin = std::chrono::microseconds(1000);
// How often a stopping server looks whether the requests in hand are done.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

enum class Route { challenges, submissions, board, health };

struct RouteInfo {
    std::string_view path;
    http::verb method;
    Route route;
};

// Paths are compared whole, after the query string has been cut off, so "/api/board/" is a 404.
// HEAD is not listed: onHeader lets it through where the method here is GET.
constexpr RouteInfo kRoutes[] = {
    {"/api/challenges", http::verb::post, Route::challenges},
    {"/api/submissions", http::verb::post, Route::submissions},
    {"/api/board", http::verb::get, Route::board},
    {"/api/health", http::verb::get, Route::health},
};

class Server;

// Lives as long as some pending handler or pool job holds a shared_ptr to it; the server's list
// holds weak ones. When the last handler goes without starting another operation, the destructor
// gives back the connection's place.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server& server);
    ~Session();
    void start();
    // Closes the connection when it is waiting for a request (called on stopping).
    void closeIfIdle();

    // The session's own entry in Server::sessions_. Being a std::list iterator, it stays valid
    // while other sessions come and go. The accept handler must set it before start(), because the
    // destructor erases through it.
    std::list<std::weak_ptr<Session>>::iterator registration;

private:
    void awaitRequest();
    void readHeader();
    // On more the buffer has no further use without a read from the socket; on failed the error is
    // in ec.
    enum class Parsed { more, done, failed };
    Parsed parseBuffered(bool wholeMessage, beast::error_code& ec);
    void onHeader(beast::error_code ec);
    void readBody();
    void onBody(beast::error_code ec);
    void dispatch();
    void answer(const Answer& a);
    void sendFile(const SiteFile& file, bool head);
    template <class Body>
    void send(http::response<Body>&& response);
    void finishRequest(bool close);
    void close();
    void addCommonHeaders(http::fields& fields, bool api);
    std::string describe() const;

    beast::tcp_stream stream_;
    // Bytes of a request sent behind the current one stay here between requests, and awaitRequest
    // looks here before it reads the socket.
    beast::flat_buffer buffer_;
    // Made anew for each request, since a Beast parser takes a single message.
    std::optional<http::request_parser<http::string_body>> parser_;
    Server& server_;
    std::string address_;  // the peer's
    std::string client_;   // whom the buckets count
    // Empty until onHeader has accepted both path and method; dispatch dereferences it unchecked,
    // so nothing may reach dispatch before that.
    std::optional<Route> route_;
    // True just while the read for a next request's first bytes is pending.
    bool idle_ = false;
    // Tells whether this session is counted in Server::inFlight_, so that the count is given back
    // once, by finishRequest or by the destructor.
    bool inRequest_ = false;
    // Set when the connection cannot carry another request, for instance because a body is left
    // unread; readHeader clears it.
    bool closeAfter_ = false;
    // Keeps message and serializer alive during async_write, which merely refers to them. It is a
    // shared_ptr<void> because their type changes with the body's type.
    std::shared_ptr<void> response_;
};

class Server {
public:
    // References into parts are kept, so parts and its options must outlive the server.
    // hardware_concurrency() may return 0, hence the lower bounds: 0 processors reported gives 1
    // I/O thread and 2 query threads, 16 gives 4 and 8.
    explicit Server(const ServerParts& parts)
        : parts_(parts),
          options_(*parts.options),
          ioThreads_(std::min(kMostIoThreads, std::max(1u, std::thread::hardware_concurrency()))),
          io_(static_cast<int>(ioThreads_)),
          acceptor_(net::make_strand(io_)),
          signals_(io_, SIGTERM, SIGINT),
          stopTimer_(io_),
          challengeBuckets_(kChallengeBurst, kChallengesPerSecond, options_.rateScale),
          submissionBuckets_(kSubmissionBurst, kSubmissionsPerSecond, options_.rateScale),
          replays_(options_.threads, options_.database, kMaxQueuedReplays, kReplayWorkerSpin),
          queries_(std::clamp(std::thread::hardware_concurrency(), 2u, kMostQueryThreads),
                   options_.database, kMaxQueuedQueries) {
        // make_address throws on text that is no address, so a bad proxy entry keeps the server
        // from being constructed.
        for (const auto& p : options_.trustedProxies) trusted_.push_back(net::ip::make_address(p));
    }

    int run() {
        const auto address = net::ip::make_address(options_.listenHost);
        tcp::endpoint endpoint(address, options_.listenPort);
        beast::error_code ec;
        // Each step runs only if the one before it succeeded, so ec still holds the first failure
        // when it is reported below.
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(kListenBacklog, ec);
        if (ec)
            throw std::runtime_error("cannot listen on " + options_.listenHost + ":" +
                                     std::to_string(options_.listenPort) + ": " + ec.message());
        // Asked of the socket rather than taken from the options: with port 0 the kernel picks the
        // port, and the line printed must name the real one.
        const auto bound = acceptor_.local_endpoint();
        const std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                                         : bound.address().to_string();
        std::printf("listening on http://%s:%u/\n", host.c_str(), bound.port());
        // Standard output into a pipe or file is buffered in blocks; without the flush a process
        // waiting for this line would not see it.
        std::fflush(stdout);
        signals_.async_wait([this](beast::error_code e, int) {
            if (!e) beginStop();
        });
        accept();
        std::vector<std::thread> threads;
        // Counts from 1 because the calling thread runs the io_context too: with 4 I/O threads, 3
        // are started here.
        for (unsigned i = 1; i < ioThreads_; ++i) threads.emplace_back([this] { io_.run(); });
        io_.run();
        for (auto& t : threads) t.join();
        // The pools are finished after the I/O threads have been joined, when no handler is left
        // running that could post another job.
        replays_.finish();
        queries_.finish();
        logLine("stopped");
        return 0;
    }

    const ServerParts& parts() const { return parts_; }
    const ServeOptions& options() const { return options_; }
    bool stopping() const { return stopping_.load(); }
    WorkerPool& replays() { return replays_; }
    WorkerPool& queries() { return queries_; }
    Buckets& challengeBuckets() { return challengeBuckets_; }
    Buckets& submissionBuckets() { return submissionBuckets_; }

    // Calls must pair up, or pollStop would wait for ever or stop too early; Session::inRequest_
    // sees to that.
    void requestStarted() { ++inFlight_; }
    void requestFinished() { --inFlight_; }

    std::list<std::weak_ptr<Session>>::iterator enrol(const std::shared_ptr<Session>& s) {
        std::lock_guard lock(sessionsMutex_);
        return sessions_.insert(sessions_.end(), s);
    }
    void leave(std::list<std::weak_ptr<Session>>::iterator it) {
        std::lock_guard lock(sessionsMutex_);
        sessions_.erase(it);
    }

    // The client's address for the buckets: the peer, or the last address of
    // X-Forwarded-For that a trusted proxy added.
    std::string clientOf(const net::ip::address& peer, std::string_view forwarded) const {
        // The header counts only when the peer itself is a trusted proxy. It is then read from the
        // right: for "A, B, C" with C trusted and B not, C is passed over and B is the client. A
        // is never looked at, since B could have written it.
        if (forwarded.empty() || !isTrusted(peer)) return clientKey(peer);
        net::ip::address client = peer;
        std::string_view rest = forwarded;
        while (!rest.empty()) {
            const auto comma = rest.rfind(',');
            std::string_view item = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
            while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
            while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
            // An empty item, as after a trailing comma, fails here too, and the last address
            // accepted stands, which is the peer's if there was none.
            beast::error_code ec;
            const auto a = net::ip::make_address(std::string(item), ec);
            // an entry that is no address is not believed, nor anything left of it
            if (ec) break;
            client = a;
            if (!isTrusted(a)) break;
        }
        return clientKey(client);
    }

    // An exact comparison of the whole text, so scheme and port must match the configured origin
    // as well.
    bool originAllowed(std::string_view origin) const {
        for (const auto& o : options_.allowOrigins)
            if (o == origin) return true;
        return false;
    }

private:
    bool isTrusted(const net::ip::address& a) const {
        for (const auto& t : trusted_) {
            if (t == a) return true;
            // An IPv6 socket that also takes IPv4 shows such peers as ::ffff: followed by the IPv4
            // address. They are compared in IPv4 form too, or a proxy listed by its IPv4 address
            // would not be recognised.
            if (a.is_v6() && a.to_v6().is_v4_mapped() && t.is_v4() &&
                net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()) == t.to_v4())
                return true;
        }
        return false;
    }

    void accept() {
        // One accept is pending at a time, and its handler starts the next. The new socket gets a
        // fresh strand, so a session's handlers do not overlap although several threads run the
        // io_context.
        acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, tcp::socket s) {
            if (ec) {
                // beginStop has closed the acceptor: returning without another accept ends the
                // chain.
                if (!acceptor_.is_open()) return;
                // out of descriptors, say: the listening socket stays, and is tried again
                logLine(std::string("accept failed: ") + ec.message());
                // Retrying at once would most likely fail again and keep a thread spinning, so it
                // pauses 100 ms. The handler holds the timer's shared_ptr, as destroying the timer
                // would cancel the wait.
                auto wait =
                    std::make_shared<net::steady_timer>(io_, std::chrono::milliseconds(100));
                wait->async_wait([this, wait](beast::error_code) {
                    if (acceptor_.is_open()) accept();
                });
                return;
            }
            // Session's constructor raises the count, so with a limit of 100 the 101st connection
            // is closed here, without an HTTP answer.
            if (connections_.load() >= options_.maxConnections) {
                logLine("connection refused: " + std::to_string(options_.maxConnections) +
                        " connections are open");
                beast::error_code ignored;
                s.close(ignored);
            } else {
                auto session = std::make_shared<Session>(std::move(s), *this);
                session->registration = enrol(session);
                session->start();
            }
            accept();
        });
    }

    void beginStop() {
        // The exchange lets just the first call through; from then on awaitRequest closes instead
        // of waiting, and send announces the close.
        if (stopping_.exchange(true)) return;
        logLine("stopping: finishing the requests in hand");
        // Posted to the acceptor's strand, where the accept handler runs, so that the close does
        // not collide with it.
        net::post(acceptor_.get_executor(), [this] {
            beast::error_code ignored;
            acceptor_.close(ignored);
        });
        // Declared outside the lock's scope on purpose. If one of these turned out to be the last
        // reference, ~Session would call leave(), which takes sessionsMutex_ and would deadlock
        // while it is held here.
        std::vector<std::shared_ptr<Session>> open;
        {
            std::lock_guard lock(sessionsMutex_);
            for (auto& w : sessions_)
                if (auto s = w.lock()) open.push_back(std::move(s));
        }
        for (auto& s : open) s->closeIfIdle();
        pollStop();
    }

    void pollStop() {
        // stop() abandons whatever handlers are still queued, so it waits until every counted
        // request has been answered or dropped.
        if (inFlight_.load() == 0) {
            io_.stop();
            return;
        }
        stopTimer_.expires_after(kStopPoll);
        stopTimer_.async_wait([this](beast::error_code) { pollStop(); });
    }

public:
    // Public because Session's constructor and destructor change it directly, and declared ahead
    // of io_ for the same reason as the members below.
    std::atomic<std::size_t> connections_{0};

private:
    // before the io_context: the sessions it still holds when it goes leave these
    std::atomic<bool> stopping_{false};
    // Requests from onHeader until finishRequest; connections still waiting for or reading a
    // header are not in it.
    std::atomic<long> inFlight_{0};
    std::mutex sessionsMutex_;
    std::list<std::weak_ptr<Session>> sessions_;
    const ServerParts& parts_;
    const ServeOptions& options_;
    unsigned ioThreads_;
    net::io_context io_;
    tcp::acceptor acceptor_;
    net::signal_set signals_;
    net::steady_timer stopTimer_;
    Buckets challengeBuckets_;
    Buckets submissionBuckets_;
    // Declared after io_ and so destroyed before it: a job's reply posts to an executor that
    // belongs to io_.
    WorkerPool replays_;
    WorkerPool queries_;
    std::vector<net::ip::address> trusted_;
};

Session::Session(tcp::socket socket, Server& server)
    : stream_(std::move(socket)), buffer_(kMaxHeaderBytes + kMaxBodyBytes), server_(server) {
    ++server_.connections_;
    beast::error_code ec;
    // A peer that has already gone makes this fail; address_ then stays empty rather than an
    // exception leaving the accept handler.
    const auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) address_ = peer.address().to_string();
    // Small answers go out at once instead of being held back until earlier data is acknowledged.
    stream_.socket().set_option(tcp::no_delay(true), ec);
    // the answers are written straight from the request's thread while the socket takes them
    // (Session::send); a socket that would block leaves the rest to the io_context
    stream_.socket().non_blocking(true, ec);
}

Session::~Session() {
    --server_.connections_;
    server_.leave(registration);
    // Covers a session that ended in close() with its request still counted, as onBody does on a
    // timeout. Without this a stopping server would poll for ever.
    if (inRequest_) server_.requestFinished();
}

void Session::start() {
    // The accept handler runs on the acceptor's strand, so the first step is moved to the
    // session's own.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->awaitRequest(); });
}

void Session::closeIfIdle() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
        // A connection halfway through its header is closed as well, because inRequest_ is set
        // only in onHeader. The flags are read on the strand, where they are written.
        if (self->idle_ || !self->inRequest_) self->close();
    });
}

void Session::close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    // Cancels pending operations; their handlers then come back with an error and let go of the
    // session. Errors are ignored, so closing twice does no harm.
    stream_.close();
}

std::string Session::describe() const {
    std::string text = address_;
    if (parser_) {
        const auto& req = parser_->get();
        // The target is cut at 200 characters to keep log lines bounded.
        text +=
            " " + std::string(req.method_string()) + " " + std::string(req.target().substr(0, 200));
    }
    return text;
}

void Session::awaitRequest() {
    if (server_.stopping()) return close();
    // A request that arrived behind the previous one is already here; waiting on the socket for it
    // could last until the idle deadline.
    if (buffer_.size() > 0) return readHeader();
    // a kept-alive connection may wait long for its next request; once its first byte is
    // there, the whole header has kHeaderDeadline
    idle_ = true;
    stream_.expires_after(kIdleDeadline);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                self->idle_ = false;
                                if (ec) return self->close();
                                self->buffer_.commit(n);
                                self->readHeader();
                            });
}

void Session::readHeader() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    // the body's size is judged once the route is known (a 404 comes before a 413)
    parser_->body_limit(boost::none);
    route_.reset();
    closeAfter_ = false;
    // Stops the parser at the end of the header, leaving the body's bytes in the buffer until
    // readBody has set the limit that applies to them.
    parser_->eager(false);
    beast::error_code ec;
    // Only when the buffered bytes do not complete the header, or break it, is the socket read.
    // The deadline set next spans that whole read, so a client sending byte by byte does not
    // extend it.
    if (parseBuffered(false, ec) != Parsed::more) return onHeader(ec);
    stream_.expires_after(kHeaderDeadline);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
}

void Session::onHeader(beast::error_code ec) {
    // The other side is gone or this side closed the connection, so there is nobody to answer and
    // nothing has been counted yet.
    if (ec == http::error::end_of_stream || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == net::error::operation_aborted)
        return close();
    if (ec == beast::error::timeout) {
        logLine(address_ + ": the request's headers did not arrive within " +
                std::to_string(std::chrono::seconds(kHeaderDeadline).count()) + " s; cut off");
        return close();
    }
    // From here on each path has to end in finishRequest or in the session's destruction, which
    // take the request off the count again.
    inRequest_ = true;
    server_.requestStarted();
    if (ec) {
        // After a parse error it is unknown where the next request would begin, so the connection
        // cannot be reused.
        closeAfter_ = true;
        if (ec == http::error::header_limit)
            return answer(errorAnswer(400, "bad-request", "the request's headers are over 16 KiB"));
        return answer(errorAnswer(400, "bad-request", "not an HTTP request: " + ec.message()));
    }
    auto& req = parser_->get();
    if (!req.keep_alive()) closeAfter_ = true;
    if (req.find(http::field::transfer_encoding) != req.end() && !parser_->chunked()) {
        // a body that does not end in chunked has no length that can be told: the bytes after
        // the header must not be taken as the requests that follow
        closeAfter_ = true;
        return answer(errorAnswer(400, "bad-request",
                                  "the body's length cannot be told: its Transfer-Encoding "
                                  "does not end in chunked"));
    }
    if (const auto it = req.find("X-Forwarded-For"); it != req.end())
        client_ = server_.clientOf(stream_.socket().remote_endpoint(ec).address(), it->value());
    else
        client_ = clientKey(stream_.socket().remote_endpoint(ec).address());

    const std::string_view target = req.target();
    // "/api/board?x=1" gives "/api/board"; without a question mark find returns npos and the whole
    // target is the path.
    const std::string_view path = target.substr(0, target.find('?'));
    // Decides whether an early answer must also close: the body stays unread on those paths, and
    // its bytes would otherwise be parsed as the next request. A chunked body counts even if it
    // turns out empty.
    const bool hasBody = parser_->chunked() || parser_->content_length().value_or(0) > 0;

    if (!path.starts_with("/api/")) {
        const Site* site = server_.parts().site;
        const SiteFile* file = site ? site->find(path) : nullptr;
        if (hasBody) closeAfter_ = true;
        if (!file)
            return answer(errorAnswer(404, "not-found", "nothing is at " + std::string(path)));
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return answer(errorAnswer(405, "method-not-allowed", "the site is read with GET"));
        return sendFile(*file, req.method() == http::verb::head);
    }

    const RouteInfo* known = nullptr;
    for (const auto& r : kRoutes)
        if (r.path == path) known = &r;
    if (!known) {
        if (hasBody) closeAfter_ = true;
        return answer(errorAnswer(404, "not-found", "no such request: " + std::string(path)));
    }
    // Has to come before the method check, which would answer OPTIONS with 405, as it does for one
    // that fails these conditions.
    if (req.method() == http::verb::options && req.find(http::field::origin) != req.end() &&
        server_.originAllowed(req[http::field::origin]) &&
        req.find(http::field::access_control_request_method) != req.end()) {
        // the preflight of a JSON POST from a page of an allowed origin
        http::response<http::empty_body> res{http::status::no_content, req.version()};
        addCommonHeaders(res.base(), true);
        res.set(http::field::access_control_allow_methods, "GET, POST");
        res.set(http::field::access_control_allow_headers, "Content-Type");
        res.set(http::field::access_control_max_age, "86400");
        if (hasBody) closeAfter_ = true;
        return send(std::move(res));
    }
    if (req.method() != known->method &&
        !(known->method == http::verb::get && req.method() == http::verb::head)) {
        if (hasBody) closeAfter_ = true;
        return answer(errorAnswer(
            405, "method-not-allowed",
            std::string(path) + " takes " + std::string(http::to_string(known->method))));
    }
    route_ = known->route;
    // A declared length is refused before the body is read. A chunked body has none, so its size
    // is caught by the limit in readBody and reported by onBody.
    if (parser_->content_length() && *parser_->content_length() > kMaxBodyBytes) {
        closeAfter_ = true;
        return answer(errorAnswer(413, "too-large", "the body is over 256 KiB"));
    }
    // A request without a body is complete with its header, and goes on without touching the
    // socket.
    if (parser_->is_done()) return dispatch();
    // a client that waits to hear whether its body is wanted is told so now: the checks that
    // the headers decide have passed
    if (req.version() >= 11 && buffer_.size() == 0 &&
        beast::iequals(req[http::field::expect], "100-continue")) {
        // Static, because async_write refers to these bytes after this function has returned.
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        stream_.expires_after(kWriteDeadline);
        return net::async_write(stream_, net::const_buffer(kContinue.data(), kContinue.size()),
                                [self = shared_from_this()](beast::error_code e, std::size_t) {
                                    if (e) return self->close();
                                    self->readBody();
                                });
    }
    readBody();
}

void Session::readBody() {
    // The limit must be in place before the parser sees body bytes; eager then lets it run on
    // through the body.
    parser_->body_limit(kMaxBodyBytes);
    parser_->eager(true);
    beast::error_code bodyError;
    if (parseBuffered(true, bodyError) != Parsed::more) return onBody(bodyError);
    stream_.expires_after(kBodyDeadline);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code e, std::size_t) { self->onBody(e); });
}

// What the buffer holds already is parsed here and now, as Beast's read would parse it before
// it reads more: a request that came in one piece is answered without a round through the
// io_context, which would wake another thread for each step.
Session::Parsed Session::parseBuffered(bool wholeMessage, beast::error_code& ec) {
    for (;;) {
        // Tested before the empty buffer, so a message that ends exactly with the last buffered
        // byte is done and not taken for unfinished.
        if (wholeMessage ? parser_->is_done() : parser_->is_header_done()) return Parsed::done;
        if (buffer_.size() == 0) return Parsed::more;
        const std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        // The bytes left are an incomplete piece, not a fault. The error is cleared because
        // callers pass ec on as the request's result.
        if (ec == http::error::need_more) {
            ec = {};
            return Parsed::more;
        }
        if (ec) return Parsed::failed;
        // No progress without an error: looping again would never end.
        if (used == 0) return Parsed::more;
    }
}

void Session::onBody(beast::error_code ec) {
    if (ec == http::error::body_limit) {
        closeAfter_ = true;
        return answer(errorAnswer(413, "too-large", "the body is over 256 KiB"));
    }
    if (ec == beast::error::timeout) {
        logLine(address_ + ": the request's body did not arrive within " +
                std::to_string(std::chrono::seconds(kBodyDeadline).count()) + " s; cut off");
        return close();
    }
    if (ec) {
        // The client left in mid-body, so this closes without an answer, and the destructor takes
        // the request off the count.
        if (ec == http::error::partial_message || ec == net::error::eof ||
            ec == net::error::connection_reset) {
            logLine(describe() + ": the connection closed before the request's body had arrived");
            return close();
        }
        closeAfter_ = true;
        return answer(errorAnswer(400, "bad-request", "the body cannot be read: " + ec.message()));
    }
    dispatch();
}

void Session::dispatch() {
    auto self = shared_from_this();
    const auto now = std::chrono::steady_clock::now();
    // the answer is written on the connection's strand, whichever thread made it
    auto reply = [self](Answer a) {
        net::post(self->stream_.get_executor(), [self, a = std::move(a)] { self->answer(a); });
    };
    switch (*route_) {
        case Route::challenges: {
            // take() returns 0 when the request may pass; anything else is the wait that goes out
            // as Retry-After.
            if (const long wait = server_.challengeBuckets().take(client_, now)) {
                Answer a =
                    errorAnswer(429, "rate-limited", "too many challenges from this address");
                a.retryAfter = wait;
                return answer(a);
            }
            // Answered on the I/O thread itself, as no pool connection is involved.
            return answer(issueChallenge(*server_.parts().verification.signer, unixNow()));
        }
        case Route::submissions: {
            if (const long wait = server_.submissionBuckets().take(client_, now)) {
                Answer a =
                    errorAnswer(429, "rate-limited", "too many submissions from this address");
                a.retryAfter = wait;
                return answer(a);
            }
            // Moved out of the parser, which belongs to the strand while the job runs on a
            // worker's thread. The settings go by pointer, as they live in the server's parts.
            std::string body = std::move(parser_->get().body());
            const VerificationSettings* settings = &server_.parts().verification;
            const bool posted =
                server_.replays().post([reply, settings, body = std::move(body)](Connection& db) {
                    reply(db.answer(
                        [&](Connection& c) { return submit(*settings, body, c, unixNow()); }));
                });
            // A job that was not taken never runs its reply, so this is the request's one answer.
            if (!posted)
                return answer(
                    errorAnswer(503, "unavailable", "every replay worker is busy; try again soon"));
            return;
        }
        case Route::board: {
            const std::string_view target = parser_->get().target();
            const auto q = target.find('?');
            // Copied, because the target is a view into the parser and the job outlives this call.
            // "/api/board?x=1" gives "x=1", no question mark gives an empty query.
            std::string query(q == std::string_view::npos ? std::string_view()
                                                          : target.substr(q + 1));
            if (!server_.queries().post([reply, query = std::move(query)](Connection& db) {
                    reply(db.answer([&](Connection& c) { return readBoard(query, c, unixNow()); }));
                }))
                return answer(errorAnswer(503, "unavailable", "the board is busy; try again soon"));
            return;
        }
        case Route::health: {
            // Goes through the same pool as the board's reads, so a full queue shows up here as a
            // 503 too.
            if (!server_.queries().post([reply](Connection& db) {
                    reply(db.answer([](Connection& c) { return health(c); }));
                }))
                return answer(errorAnswer(503, "unavailable", "the board is busy; try again soon"));
            return;
        }
    }
}

void Session::addCommonHeaders(http::fields& fields, bool api) {
    fields.set(http::field::server, "noknok-board");
    fields.set("X-Content-Type-Options", "nosniff");
    if (api) {
        fields.set(http::field::cache_control, "no-store");
        const auto& req = parser_->get();
        if (const auto it = req.find(http::field::origin); it != req.end()) {
            if (server_.originAllowed(it->value())) {
                fields.set(http::field::access_control_allow_origin, it->value());
                // a 429's wait, which a page of that origin cannot read unless told it may
                fields.set(http::field::access_control_expose_headers, "Retry-After");
            }
        }
        // Sent even when this request's Origin is not allowed or absent, since the headers would
        // differ for one that is.
        if (!server_.options().allowOrigins.empty()) fields.set(http::field::vary, "Origin");
    }
}

void Session::answer(const Answer& a) {
    // logDetail is written to the log alone; the client receives just the body.
    if (a.isError()) {
        const std::string word =
            a.body.contains("error") ? a.body["error"].get<std::string>() : "unavailable";
        const std::string message =
            a.body.contains("message") ? a.body["message"].get<std::string>() : "";
        logLine(describe() + ": " + std::to_string(a.status) + " " + word + ": " + message +
                (a.logDetail.empty() ? "" : " (" + a.logDetail + ")"));
    }
    const unsigned version = parser_ ? parser_->get().version() : 11;
    http::response<http::string_body> res{static_cast<http::status>(a.status), version};
    addCommonHeaders(res.base(), true);
    res.set(http::field::content_type, "application/json; charset=utf-8");
    if (a.retryAfter > 0) res.set(http::field::retry_after, std::to_string(a.retryAfter));
    if (parser_ && parser_->get().method() == http::verb::head) {
        // the length the GET's answer has, without its body
        http::response<http::empty_body> h{res.result(), version};
        h.base() = res.base();
        h.content_length(a.encoded ? a.encoded->size() : encodeBody(a.body).size());
        return send(std::move(h));
    }
    // An answer that was encoded beforehand is sent as it is; otherwise the JSON is encoded now.
    // HEAD above measures the same choice, so both give the same length.
    res.body() = a.encoded ? *a.encoded : encodeBody(a.body);
    res.prepare_payload();
    send(std::move(res));
}

void Session::sendFile(const SiteFile& file, bool head) {
    http::response<http::span_body<const char>> res{http::status::ok, parser_->get().version()};
    addCommonHeaders(res.base(), false);
    res.set(http::field::content_type, file.type);
    res.set(http::field::cache_control, file.cacheControl);
    if (!file.contentSecurityPolicy.empty()) {
        res.set("Content-Security-Policy", file.contentSecurityPolicy);
        res.set("Referrer-Policy", "no-referrer");
    }
    // The headers move to an empty-bodied message, with the length set by hand, since there is no
    // body to derive it from.
    if (head) {
        res.content_length(file.body.size());
        http::response<http::empty_body> h{http::status::ok, parser_->get().version()};
        h.base() = res.base();
        h.content_length(file.body.size());
        return send(std::move(h));
    }
    // A view of the file's bytes, not a copy, so the Site must stay unchanged until the write has
    // finished.
    res.body() = http::span_body<const char>::value_type(file.body.data(), file.body.size());
    res.prepare_payload();
    send(std::move(res));
}

template <class Body>
void Session::send(http::response<Body>&& response) {
    // Decided once and captured below, so that what the connection does agrees with the header the
    // client was sent.
    const bool close = closeAfter_ || server_.stopping();
    response.keep_alive(!close);
    // The serializer refers to the response, so both live in one heap object, with the response
    // declared first to be constructed first.
    struct Held {
        explicit Held(http::response<Body>&& r) : response(std::move(r)), serializer(response) {}
        http::response<Body> response;
        http::response_serializer<Body> serializer;
    };
    auto held = std::make_shared<Held>(std::move(response));
    // Written here and now as far as the socket takes it (the socket does not block: see the
    // constructor), which is the whole of almost every answer; the rest, if any, is written
    // when the client reads, within the write deadline.
    beast::error_code ec;
    http::write(stream_.socket(), held->serializer, ec);
    // On would_block the serializer remembers what has been sent, and async_write carries on from
    // there. Other errors close the connection.
    if (ec != net::error::would_block) {
        if (close || ec.failed() || buffer_.size() == 0) return finishRequest(close || ec.failed());
        // a request the client sent behind this one is read on the strand's next turn, so
        // that a long queue of them never deepens this stack
        return net::post(stream_.get_executor(),
                         [self = shared_from_this()] { self->finishRequest(false); });
    }
    response_ = held;
    stream_.expires_after(kWriteDeadline);
    http::async_write(stream_, held->serializer,
                      [self = shared_from_this(), close](beast::error_code e, std::size_t) {
                          self->response_.reset();
                          if (e == beast::error::timeout)
                              logLine(self->describe() + ": the answer was not taken within " +
                                      std::to_string(std::chrono::seconds(kWriteDeadline).count()) +
                                      " s; cut off");
                          self->finishRequest(close || e.failed());
                      });
}

void Session::finishRequest(bool close) {
    if (inRequest_) {
        // Cleared together with the count, so the destructor does not give it back a second time.
        inRequest_ = false;
        server_.requestFinished();
    }
    if (close) return this->close();
    awaitRequest();
}

}  // namespace

int serveUntilStopped(const ServerParts& parts) {
    // a client gone mid-answer is an error of that write, not a signal that ends the board
    ::signal(SIGPIPE, SIG_IGN);
    // Construction throws before anything listens if the setup fails; run() throws when the
    // address cannot be bound.
    Server server(parts);
    return server.run();
}

}  // namespace board_server
