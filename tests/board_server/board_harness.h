#pragma once
// The board's server run as a child through the one process runner, a plain HTTP client for
// it, a PostgreSQL cluster of the test's own, and the key scripts of whole games.
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_run.h"

namespace board_testing {

using Json = nlohmann::ordered_json;

struct Reply {
    int status = 0;                              // 0: no answer (the connection closed first)
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    Json json() const;
};

// One request on a connection of its own. `raw` replaces the whole request when given.
Reply request(int port, const std::string& method, const std::string& target,
              const std::string& body = "", const std::vector<std::string>& headers = {});
Reply rawRequest(int port, const std::string& bytes);

// Sends `bytes` on one connection, reading at once what comes back, until the server closes
// it: everything the server sent.
std::string converse(int port, const std::string& bytes);
// The answers of a connection in their order, each cut at its Content-Length.
std::vector<Reply> splitReplies(const std::string& raw);

// Sends `bytes` on a connection of its own, ends its sending side, and returns what the
// server sent until it closed the connection.
std::string sendAndEnd(int port, const std::string& bytes);

// Sends `head`, waits up to 30 s for the server's first answer (a 100 Continue, say), sends
// `rest`, and returns what the server sent until it closed the connection.
std::string sendAfterFirstAnswer(int port, const std::string& head, const std::string& rest);

// Sends `bytes` one at a time, `pace` apart; true when the server closed the connection
// before the last.
bool trickle(int port, const std::string& bytes, std::chrono::milliseconds pace);

// A kept-alive connection of the test's own, for requests one after another on it.
class HeldConnection {
public:
    explicit HeldConnection(int port);
    ~HeldConnection();
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;
    bool open() const { return fd_ >= 0; }
    // status 0 when the server closed the connection before a whole answer
    Reply get(const std::string& target);
    void close();

private:
    int fd_ = -1;
};

// A TCP port that was free a moment ago.
int freePort();

// A program run through runChild on a thread of its own until it is stopped.
class Child {
public:
    explicit Child(testing_support::ChildSpec childSpec);
    ~Child();
    pid_t pid() const { return pid_.load(); }
    bool running() const;
    // Sends the signal and waits for the child's end.
    testing_support::ChildResult stop(int signal = SIGTERM);
    testing_support::ChildResult wait();

private:
    std::atomic<pid_t> pid_{0};
    std::atomic<bool> ended_{false};
    std::thread thread_;
    testing_support::ChildResult result_;
    bool done_ = false;
};

struct ServeSettings {
    std::string database;  // sqlite:… or postgresql://…
    std::filesystem::path dir;
    std::vector<std::string> extra;        // further options of serve
    std::string secretFile;                // empty: the default (SQLite) or dir/board.secret
    std::vector<std::string> environment;  // NAME=VALUE for the server
};

// `noknok-board serve` on a free port of 127.0.0.1, answering its health before this returns.
class BoardServer {
public:
    explicit BoardServer(const ServeSettings& settings);
    int port() const { return port_; }
    pid_t pid() const { return child_->pid(); }
    testing_support::ChildResult stop(int signal = SIGTERM) { return child_->stop(signal); }
    // a challenge: {"challenge", "clock", "expires"}
    Json challenge();
    Reply submit(const std::string& token, const std::string& script, const std::string& file = "");

private:
    int port_ = 0;
    std::unique_ptr<Child> child_;
};

// Runs noknok-board with these arguments to its end.
testing_support::ChildResult runBoard(const std::vector<std::string>& args,
                                      const std::filesystem::path& dir);

// Runs one SQL statement on the board's database (sqlite:… through Python's sqlite3,
// postgresql://… through psql), as an operator's tool would; throws when it fails.
void runSql(const std::string& database, const std::string& statement,
            const std::filesystem::path& dir);

// A PostgreSQL 15 cluster in a scratch folder, reached by its Unix socket only, run as the
// postgres user when the test runs as root (PostgreSQL refuses root).
class PostgresCluster {
public:
    PostgresCluster();
    ~PostgresCluster();
    // a libpq URI for a fresh database of this cluster
    std::string newDatabase();
    void stop();
    void start();

private:
    void psql(const std::string& command);
    std::filesystem::path dir_;
    int port_ = 0;
    std::optional<uid_t> user_;
    std::optional<gid_t> group_;
    std::unique_ptr<Child> server_;
    int databases_ = 0;
};

// The one cluster of a test program, started when first asked for.
PostgresCluster& sharedCluster();

// The keys of whole games from the title: registration of `name` in slot 1 of `level` and a
// game of `strikes` strikes on key `key`, its results and the key that writes them back.
std::string firstGame(int level, const std::string& name, int strikes, char key = '5');
// One more game of the same player, from the level prompt the previous one left.
std::string nextGame(int level, int strikes, char key = '7');
std::string clockItem(const std::string& clock);
// A first game, registered as firstGame does, whose every mole is struck the tick it comes up:
// faster than anyone reacts.
std::string instantGame(const std::string& clock, int level, const std::string& name);

// The results screen of the real program after `script`: {strikes, hits} of each game, as
// the game shows them, read from a recording of the program's own headless run.
struct ShownGame {
    long long strikes, hits;
};
ShownGame shownResults(const std::string& script, const std::filesystem::path& dir);

}  // namespace board_testing
