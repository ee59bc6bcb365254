/*
 * Runs the board and PostgreSQL as child processes and talks to the board over plain loopback
 * sockets, so that tests see what a real client would. A request is built as text, sent on a
 * connection of its own, read until the server closes, and parsed into a Reply; a failed
 * connection or unreadable answer gives an empty Reply instead of an exception. Child keeps a
 * process running on a background thread, and both BoardServer and PostgresCluster wait until
 * theirs answers before handing it to a test. The script helpers return pieces of key input to be
 * joined in order: the clock, a first game with its registration, then further games.
 */
#include "board_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "machine/key_script.h"
#include "machine/random_source.h"
#include "support/files.h"
#include "support/mole_schedule.h"

namespace board_testing {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildResult;
using testing_support::ChildSpec;

// Far past anything a test waits for on a busy machine; the runner kills the child then.
constexpr auto kChildTimeout = std::chrono::milliseconds(15 * 60 * 1000);
// Limits the whole reply, not each read, so a server that sends a little now and then cannot
// stretch it.
constexpr auto kReplyTimeout = 120s;
constexpr auto kStartTimeout = 60s;

// Returns -1 when the connection is refused, which is normal while a board starts or after it was
// killed. Close-on-exec keeps child processes started by other threads from inheriting the socket
// and holding the connection open.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Without a complete head that begins with HTTP/ the Reply comes back untouched, and callers take
// its status 0 as no answer.
Reply parseReply(const std::string& raw) {
    Reply r;
    const auto headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) return r;
    std::istringstream head(raw.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    // In "HTTP/1.1 201 Created" the version takes places 0 to 7 and the space place 8, so the
    // status is the three characters from 9.
    r.status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
        // getline splits at the line feed and leaves the carriage return, which would otherwise
        // end up in the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Lower case lets the lookups of "content-length" work however the server writes it. The
        // cast is needed because tolower is undefined for negative char values.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // When a header is repeated, the last value stays.
        r.headers[name] = value;
    }
    r.body = raw.substr(headEnd + 4);
    return r;
}

}  // namespace

// Parses without exceptions: a body that is not JSON, such as the empty one of a failed request,
// gives a null value.
Json Reply::json() const {
    const auto j = Json::parse(body, nullptr, false);
    return j.is_discarded() ? Json() : j;
}

namespace {

// Sends all of `bytes`, or as much as the server takes before it closes.
void sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; the SIGPIPE sent
        // otherwise would end the whole test program.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
}

// What the server sends until it closes the connection or the reply's time runs out.
std::string readToEnd(int fd) {
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waiting at most a second at a time lets the loop look at its deadline even when the
        // server sends nothing.
        if (::poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is the server's orderly close, a negative result a broken connection. Either way,
        // what arrived before is kept.
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    return raw;
}

}  // namespace

// The reply ends when the server closes, so the bytes should ask for that, as request() does with
// Connection: close. On a connection left open this waits until kReplyTimeout.
Reply rawRequest(int port, const std::string& bytes) {
    const int fd = connectTo(port);
    if (fd < 0) return {};
    sendAll(fd, bytes);
    const std::string raw = readToEnd(fd);
    ::close(fd);
    return parseReply(raw);
}

// Closes just the sending side: the server sees the end of the input and can still answer. The raw
// text is returned, so it may hold several replies or none.
std::string sendAndEnd(int port, const std::string& bytes) {
    const int fd = connectTo(port);
    if (fd < 0) return {};
    sendAll(fd, bytes);
    ::shutdown(fd, SHUT_WR);
    const std::string raw = readToEnd(fd);
    ::close(fd);
    return raw;
}

// Holds back the rest until a complete first head has arrived, or 30 seconds have passed, and then
// sends it regardless. The result holds everything received, before and after.
std::string sendAfterFirstAnswer(int port, const std::string& head, const std::string& rest) {
    const int fd = connectTo(port);
    if (fd < 0) return {};
    sendAll(fd, head);
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    char buffer[65536];
    while (raw.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    sendAll(fd, rest);
    raw += readToEnd(fd);
    ::close(fd);
    return raw;
}

std::string converse(int port, const std::string& bytes) {
    const int fd = connectTo(port);
    if (fd < 0) return {};
    // the sender on a thread of its own: a server that answers while the requests still
    // arrive would else wait for this reader, and this reader for the sender
    std::thread sender([&] { sendAll(fd, bytes); });
    const std::string raw = readToEnd(fd);
    ::shutdown(fd, SHUT_RDWR);
    // The shutdown above comes first because it frees a sender stuck in send when the server has
    // stopped reading. The descriptor is closed after the join, so its number cannot be reused
    // while the sender still has it.
    sender.join();
    ::close(fd);
    return raw;
}

// Cuts a stream of replies by their lengths: a head of 100 bytes, blank line included, with
// Content-Length 20 puts the next reply at 120. A missing length counts as 0, and a tail without a
// complete head is dropped.
std::vector<Reply> splitReplies(const std::string& raw) {
    std::vector<Reply> replies;
    for (std::size_t at = 0; at < raw.size();) {
        const auto headEnd = raw.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) break;
        // Only the head goes in, with its blank line, since parseReply rejects a head without one.
        // The body is cut out separately so that it does not swallow the replies behind it.
        Reply r = parseReply(raw.substr(at, headEnd + 4 - at));
        const auto length = r.headers.find("content-length");
        const std::size_t size = length == r.headers.end() ? 0 : std::stoul(length->second);
        r.body = raw.substr(headEnd + 4, size);
        replies.push_back(std::move(r));
        at = headEnd + 4 + size;
    }
    return replies;
}

Reply request(int port, const std::string& method, const std::string& target,
              const std::string& body, const std::vector<std::string>& headers) {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& h : headers) r += h + "\r\n";
    // A POST states its length even when the body is empty, as Content-Length: 0, so the server
    // can tell that nothing follows.
    if (!body.empty() || method == "POST") {
        r += "Content-Type: application/json\r\n";
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    r += "\r\n" + body;
    return rawRequest(port, r);
}

HeldConnection::HeldConnection(int port) : fd_(connectTo(port)) {}

HeldConnection::~HeldConnection() {
    close();
}

// Resetting to -1 makes a second call, such as the destructor's, do nothing; closing the old
// number again could hit a descriptor opened since.
void HeldConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The connection stays open for the next call, so the end of the reply has to be found from
// Content-Length, not from a close. A reply without that header never counts as complete and gives
// an empty Reply once the server closes or time runs out.
Reply HeldConnection::get(const std::string& target) {
    if (fd_ < 0) return {};
    const std::string r = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd_, r.data(), r.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(r.size())) return {};
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        const auto headEnd = raw.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            // Parsed anew after each chunk, until the body is as long as the header says.
            Reply reply = parseReply(raw);
            const auto length = reply.headers.find("content-length");
            if (length != reply.headers.end() && reply.body.size() >= std::stoul(length->second)) {
                return reply;
            }
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    return {};
}

// Sends one byte per pace and returns true if the server closed the connection before all were
// sent. With 50 bytes and a pace of 100 ms a patient server keeps this busy for about 5 seconds.
bool trickle(int port, const std::string& bytes, std::chrono::milliseconds pace) {
    const int fd = connectTo(port);
    if (fd < 0) return false;
    bool closed = false;
    for (std::size_t i = 0; i < bytes.size() && !closed; ++i) {
        if (::send(fd, bytes.data() + i, 1, MSG_NOSIGNAL) != 1) {
            closed = true;
            break;
        }
        // the pace is the wait for the server's close: it ends at once when that comes
        pollfd p{fd, POLLIN, 0};
        // Readable means either data or a close; reading one byte tells them apart. Zero or an
        // error is the close, while a byte of an answer is dropped and the sending goes on.
        if (::poll(&p, 1, static_cast<int>(pace.count())) > 0) {
            char c;
            if (::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) closed = true;
        }
    }
    ::close(fd);
    return closed;
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which makes the system choose a free one; getsockname then reads it back.
    // The socket is closed before the caller uses the port, so another program can take it in
    // between.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Replaces the timeout and watcher of the given spec. It returns once the watcher has reported the
// process number, so stop() always has one to signal.
Child::Child(ChildSpec childSpec) {
    childSpec.timeout = kChildTimeout;
    std::atomic<bool> started{false};
    childSpec.watcher = [this, &started](pid_t pid) {
        pid_ = pid;
        // Set after pid_, because the constructor may return as soon as it sees this. The flag is
        // a local of the constructor and must not be touched after this line.
        started = true;
        // the runner reaps the child once this returns, so only this thread looks at the
        // child's state while it may end
        while (testing_support::childRunning(pid)) std::this_thread::sleep_for(10ms);
        ended_ = true;
    };
    thread_ = std::thread([this, childSpec] { result_ = testing_support::runChild(childSpec); });
    while (!started.load()) std::this_thread::sleep_for(1ms);
}

// Ends a child nobody has waited for. The join inside stop() is needed as well: destroying a
// thread that is still joinable terminates the program.
Child::~Child() {
    if (!done_) stop(SIGKILL);
}

bool Child::running() const {
    return !ended_.load();
}

// For a child that has already ended, no signal is sent and its stored result is returned.
ChildResult Child::stop(int signal) {
    // once it has ended the runner may have reaped it, and the number be another's
    if (!done_ && !ended_.load()) ::kill(pid_.load(), signal);
    return wait();
}

// The join guarantees that result_ is completely written before it is read. Further calls return
// the same result.
ChildResult Child::wait() {
    if (!done_) {
        thread_.join();
        done_ = true;
    }
    return result_;
}

// Returns once the board answers HTTP. Each of up to five attempts takes a new port, since the one
// from freePort may be gone by the time the board listens on it.
BoardServer::BoardServer(const ServeSettings& settings) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freePort();
        ChildSpec childSpec;
        childSpec.program = NOKNOK_BOARD_BINARY;
        childSpec.dir = settings.dir;
        childSpec.args = {"serve", "--listen", "127.0.0.1:" + std::to_string(port_), "--database",
                          settings.database};
        // Without an explicit secret file, a board on PostgreSQL gets one in its dir, so servers
        // started with the same dir are given the same path. For SQLite no such option is passed.
        if (!settings.secretFile.empty()) {
            childSpec.args.push_back("--secret-file");
            childSpec.args.push_back(settings.secretFile);
        } else if (!settings.database.starts_with("sqlite:")) {
            childSpec.args.push_back("--secret-file");
            childSpec.args.push_back((settings.dir / "board.secret").string());
        }
        childSpec.args.insert(childSpec.args.end(), settings.extra.begin(), settings.extra.end());
        childSpec.environment = settings.environment;
        child_ = std::make_unique<Child>(childSpec);
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        while (child_->running() && std::chrono::steady_clock::now() < deadline) {
            // Any status means the board is listening, even the 503 it gives without a database; 0
            // means no answer yet.
            if (request(port_, "GET", "/api/health").status != 0) return;
            std::this_thread::sleep_for(20ms);
        }
        // Covers both a board that has exited and one that hangs, and collects the error output
        // that decides between another attempt and giving up.
        const ChildResult r = child_->stop(SIGKILL);
        // a port taken meanwhile by another program: another one
        if (r.err.find("cannot listen") == std::string::npos)
            throw std::runtime_error("the board did not start: " + r.err);
    }
    throw std::runtime_error("the board found no free port");
}

// Throws when refused, since a test cannot go on without a challenge. submit() hands back whatever
// status it got, because refusals are often what is being tested.
Json BoardServer::challenge() {
    const Reply r = request(port_, "POST", "/api/challenges");
    if (r.status != 201) throw std::runtime_error("no challenge: " + r.body);
    return r.json();
}

Reply BoardServer::submit(const std::string& token, const std::string& script,
                          const std::string& file) {
    const Json body = {{"challenge", token}, {"file", file}, {"script", script}};
    return request(port_, "POST", "/api/submissions", body.dump());
}

ChildResult runBoard(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    ChildSpec childSpec;
    childSpec.program = NOKNOK_BOARD_BINARY;
    childSpec.args = args;
    childSpec.dir = dir;
    childSpec.timeout = kChildTimeout;
    return testing_support::runChild(childSpec);
}

// Changes a database behind the board's back, through Python's sqlite3 module or psql. The
// statement is passed as an argument of its own, so it needs no shell quoting.
void runSql(const std::string& database, const std::string& statement,
            const std::filesystem::path& dir) {
    ChildSpec childSpec;
    childSpec.dir = dir;
    if (database.starts_with("sqlite:")) {
        // The script waits up to 60 seconds for a lock another process holds on the file.
        // substr(7) drops the prefix: "sqlite:/tmp/b.db" becomes "/tmp/b.db".
        childSpec.program = "python3";
        childSpec.args = {"-c",
                          "import sqlite3, sys\n"
                          "c = sqlite3.connect(sys.argv[1], timeout=60)\n"
                          "c.execute(sys.argv[2])\n"
                          "c.commit()\n",
                          database.substr(7), statement};
    } else {
        childSpec.program = NOKNOK_PG_BINDIR "/psql";
        // ON_ERROR_STOP makes a failing statement show in the exit status, which is checked below.
        childSpec.args = {database, "-v", "ON_ERROR_STOP=1", "-c", statement};
    }
    childSpec.timeout = kChildTimeout;
    const ChildResult r = testing_support::runChild(childSpec);
    if (r.exitStatus != 0) throw std::runtime_error("the SQL statement failed: " + r.err);
}

PostgresCluster::PostgresCluster() {
    // The process number and a port keep the folders of test programs running side by side apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("noknok-pg-" + std::to_string(::getpid()) + "-" + std::to_string(freePort()));
    std::filesystem::create_directories(dir_);
    // PostgreSQL refuses to run as root. In that case the postgres user runs it and must own the
    // folder before initdb writes there.
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw) throw std::runtime_error("no postgres user to run PostgreSQL as");
        user_ = pw->pw_uid;
        group_ = pw->pw_gid;
        if (::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            throw std::runtime_error("cannot hand the cluster's folder to postgres");
    }
    ChildSpec init;
    init.program = NOKNOK_PG_BINDIR "/initdb";
    init.args = {"-D",
                 (dir_ / "data").string(),
                 "--auth=trust",
                 "--username=postgres",
                 "--encoding=UTF8",
                 "--locale=C",
                 "--no-sync"};
    init.dir = dir_;
    init.user = user_;
    init.group = group_;
    init.timeout = std::chrono::milliseconds(180000);
    const ChildResult r = testing_support::runChild(init);
    if (r.exitStatus != 0) throw std::runtime_error("initdb failed: " + r.err + r.out);
    // No TCP port is opened, but the number is part of the socket file's name, and clients need it
    // to connect. It is chosen once, so connection strings stay valid across stop() and start().
    port_ = freePort();
    start();
}

PostgresCluster::~PostgresCluster() {
    stop();
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// Also used to restart after stop(): the data folder and port are the same, so earlier databases
// are there again. It returns once pg_isready reports that connections are accepted.
void PostgresCluster::start() {
    ChildSpec childSpec;
    childSpec.program = NOKNOK_PG_BINDIR "/postgres";
    // its socket in its own folder, no TCP at all, no fsync (the tests kill the board, not
    // the machine)
    childSpec.args = {
        "-D", (dir_ / "data").string(), "-k", dir_.string(), "-p", std::to_string(port_),
        "-c", "listen_addresses=",      "-c", "fsync=off",   "-c", "max_connections=200"};
    childSpec.dir = dir_;
    childSpec.user = user_;
    childSpec.group = group_;
    server_ = std::make_unique<Child>(childSpec);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
        ChildSpec probe;
        probe.program = NOKNOK_PG_BINDIR "/pg_isready";
        probe.args = {"-h", dir_.string(), "-p", std::to_string(port_), "-U", "postgres"};
        probe.dir = dir_;
        if (testing_support::runChild(probe).exitStatus == 0) return;
        // A server that has exited is reported at once rather than after the full start timeout.
        if (!server_->running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("PostgreSQL did not start: " + server_->stop(SIGKILL).err);
        std::this_thread::sleep_for(50ms);
    }
}

void PostgresCluster::stop() {
    // SIGINT: the fast shutdown, which ends every session at once
    if (server_) server_->stop(SIGINT);
    // Forgetting the ended child makes a second stop() harmless, as when the destructor runs after
    // a test has stopped the cluster.
    server_.reset();
}

void PostgresCluster::psql(const std::string& command) {
    ChildSpec childSpec;
    childSpec.program = NOKNOK_PG_BINDIR "/psql";
    // Connects to the postgres database, which initdb creates, because the one to be made does not
    // exist yet.
    childSpec.args = {"-h", dir_.string(), "-p", std::to_string(port_), "-U", "postgres",
                      "-d", "postgres",    "-v", "ON_ERROR_STOP=1",     "-c", command};
    childSpec.dir = dir_;
    const ChildResult r = testing_support::runChild(childSpec);
    if (r.exitStatus != 0) throw std::runtime_error("psql failed: " + r.err);
}

// Names count up: board1, board2 and so on, giving each test an empty database. The host stands in
// the query part because it is a folder, which libpq takes as the place of a Unix socket.
std::string PostgresCluster::newDatabase() {
    const std::string name = "board" + std::to_string(++databases_);
    psql("CREATE DATABASE " + name);
    return "postgresql://postgres@/" + name + "?host=" + dir_.string() +
           "&port=" + std::to_string(port_);
}

// Created on first use, so a run of SQLite tests alone starts no PostgreSQL, and stopped when the
// program exits. A test that stops it has to start it again, since later tests get the same
// cluster.
PostgresCluster& sharedCluster() {
    static PostgresCluster c;
    return c;
}

// For level 2, name TWIN, two strikes and key 5 this gives "x2x01TWIN{enter}1x5{wait 2}5{wait
// 2}{wait 20000}qx".
std::string firstGame(int level, const std::string& name, int strikes, char key) {
    // the title, the level, its prompt, a registration into slot 1, slot 1, the start
    std::string s = "x" + std::to_string(level) + "x01" + name + "{enter}1x";
    // The key is made a string first; adding a char to a literal would move the pointer instead of
    // joining text.
    for (int i = 0; i < strikes; ++i) s += std::string(1, key) + "{wait 2}";
    // past the game's end, the results, the key that writes them back
    return s + "{wait 20000}qx";
}

// Seeds a random source from the clock, derives the level's schedule from it and times a single
// strike to that schedule. The text holds no clock item, so the caller has to put clockItem with
// the same clock in front, or the timing will not fit.
std::string instantGame(const std::string& clock, int level, const std::string& name) {
    machine::RandomSource random;
    random.seed(machine::parseClock(clock).value());
    const auto schedule = testing_support::scheduleOf(random.state(), level);
    return "x" + std::to_string(level) + "x01" + name + "{enter}1x" +
           testing_support::ticksText(testing_support::strikeAfter(schedule, 0)) + "{wait 5}qx";
}

// Continues a script after firstGame and so has no name or registration: level 5, two strikes and
// key 3 give "5x1x3{wait 3}3{wait 3}{wait 20000}qx".
std::string nextGame(int level, int strikes, char key) {
    std::string s = std::to_string(level) + "x1x";
    for (int i = 0; i < strikes; ++i) s += std::string(1, key) + "{wait 3}";
    return s + "{wait 20000}qx";
}

std::string clockItem(const std::string& clock) {
    return "{clock " + clock + "}";
}

ShownGame shownResults(const std::string& script, const std::filesystem::path& dir) {
    // the run up to the results screen of its last game, and a dump of that screen
    std::string upToResults = script;
    // Drops the last x, the key that would write the results back, so the run ends with their
    // screen still showing.
    if (upToResults.ends_with("qx")) upToResults.pop_back();
    const std::filesystem::path dump = dir / "results-dump";
    // Removes an earlier dump; otherwise a run that failed to write one would be read as the
    // previous game's results.
    std::filesystem::remove_all(dump);
    const std::filesystem::path work = dir / "results-run";
    std::filesystem::create_directories(work);
    ChildSpec childSpec;
    childSpec.args = {"--headless", "--keys", upToResults, "--dump", dump.string()};
    childSpec.dir = work;
    testing_support::runChild(childSpec);
    std::filesystem::remove_all(work);
    std::ifstream in(dump / "text.bin", std::ios::binary);
    std::vector<std::string> rows;
    std::string row;
    while (std::getline(in, row)) rows.push_back(row);
    auto numberAfterEquals = [&](std::size_t r) -> long long {
        // A missing dump, a short one or a row without an equals sign gives -1, which no real
        // count can be.
        if (r >= rows.size()) return -1;
        const auto eq = rows[r].find('=');
        if (eq == std::string::npos) return -1;
        return std::stoll(rows[r].substr(eq + 1));
    };
    // the results screen: this game's strikes on row 7, its hits on row 9
    return {numberAfterEquals(6), numberAfterEquals(8)};
}

}  // namespace board_testing
