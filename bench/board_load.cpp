// The board's benchmarks' helper: the bare in-process replay on N threads, submissions through
// the server on N connections, 100,000 stored games seeded straight into a database, and idle
// connections held open.
//
//   noknok_board_load replay THREADS SECONDS         replays a second, in process
//   noknok_board_load submit PORT THREADS SECONDS    201s a second through the server
//   noknok_board_load seed DATABASE-URL GAMES        stores that many games
//   noknok_board_load idle PORT N                    holds N connections until stdin closes
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "board/replay.h"
#include "board/server/encoding.h"
#include "board/server/storage.h"

namespace {

using Clock = std::chrono::steady_clock;

// A level-5 game of 60 strikes, registered in slot 1, from the title to its results written.
std::string levelFiveGame(const std::string& clock) {
    std::string s = "{clock " + clock + "}x5x01BENCH{enter}1x";
    // Each strike is the key 5 followed by two reads that find no key, so the 60 strikes take 60
    // keys and 120 empty reads.
    for (int i = 0; i < 60; ++i) s += "5{wait 2}";
    return s + "{wait 20000}qx";
}

// Turns a count of hundredths of a second into clock text: 100003 gives 00:16:40.03. The hours
// wrap at 24, so the text is 11 characters long for any n and fits the buffer with its terminator.
std::string clockOf(unsigned n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%02u", n / 360000 % 24, n / 6000 % 60,
                  n / 100 % 60, n % 100);
    return text;
}

// Opens a blocking connection to the given port on loopback. The caller owns the descriptor and
// must close it; -1 means no connection. A failed socket call ends the same way, because connect
// refuses a descriptor of -1.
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
    // Without this, a small request could wait for the acknowledgement of an earlier one, and that
    // delay would be counted in the measured rate.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One request on a kept-alive connection; the status and the body.
std::pair<int, std::string> exchange(int fd, const std::string& target, const std::string& body) {
    std::string r = "POST " + target +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Content-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
    // MSG_NOSIGNAL makes a connection closed by the server show up as a failed send instead of a
    // SIGPIPE that ends the process. Status 0 stands for any failure to send or receive.
    if (::send(fd, r.data(), r.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(r.size()))
        return {0, ""};
    std::string in;
    char buffer[16384];
    // A reply may arrive in pieces, so the headers are looked for again after each read, and the
    // reply is complete only when the declared body length has also arrived. A reply without that
    // header counts as having an empty body.
    for (;;) {
        const auto head = in.find("\r\n\r\n");
        if (head != std::string::npos) {
            const auto cl = in.find("Content-Length: ");
            const std::size_t length = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
            if (in.size() >= head + 4 + length)
                return {std::stoi(in.substr(9, 3)), in.substr(head + 4, length)};
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {0, ""};
        in.append(buffer, static_cast<std::size_t>(n));
    }
}

int replayRate(int threads, double seconds) {
    const auto bounds = board::boundsForLife(std::chrono::hours(24));
    std::atomic<long> done{0};
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Threads start 100003 hundredths apart and step by 7919, which varies the clock from
            // game to game: thread 1 plays at 00:16:40.03, then at 00:17:59.22. The deadline is
            // checked only between games, so a game begun in time is finished and counted.
            for (unsigned n = static_cast<unsigned>(t) * 100003u; Clock::now() < end; n += 7919u) {
                const auto r = board::replayRun(levelFiveGame(clockOf(n % 8640000u)), {}, bounds);
                // Only a replay that yields exactly one game counts, so a script that stops
                // working lowers the rate instead of passing as fast.
                if (r.games.size() == 1) ++done;
            }
        });
    for (auto& t : pool) t.join();
    std::printf("%.1f\n", static_cast<double>(done.load()) / seconds);
    return 0;
}

// Each thread has its own connection and goes through two phases: it collects challenges and
// builds the request bodies, then waits at a barrier and posts them until the deadline. A thread
// that can't connect still reaches the barrier, as the others would otherwise spin forever.
int submitRate(int port, int threads, double seconds) {
    std::atomic<long> stored{0}, refused{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<Clock::time_point> started{};
    // more than a worker verifies in the time (a few hundred a second at most)
    const int challengesEach = static_cast<int>(seconds * 400) + 10;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            int fd = connectTo(port);
            // the challenges first: what is measured is the verification of submissions
            std::vector<std::string> bodies;
            for (int i = 0; fd >= 0 && i < challengesEach; ++i) {
                const auto [cs, cb] = exchange(fd, "/api/challenges", "");
                // Bodies collected before a failed request are kept, so this thread simply has
                // fewer to submit.
                if (cs != 201) break;
                const auto c = nlohmann::json::parse(cb);
                bodies.push_back(nlohmann::json{{"challenge", c["challenge"]},
                                                {"file", ""},
                                                {"script", levelFiveGame(c["clock"])}}
                                     .dump());
            }
            // the last one ready starts everyone's clock
            if (++ready == threads) {
                // The start time must be stored before go is set, because the waiting threads read
                // it as soon as they see go.
                started = Clock::now();
                go = true;
            }
            while (!go.load()) std::this_thread::yield();
            const auto end = started.load() + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(seconds));
            for (std::size_t i = 0; fd >= 0 && i < bodies.size() && Clock::now() < end; ++i) {
                const auto [s, b] = exchange(fd, "/api/submissions", bodies[i]);
                // Whatever is not a 201 counts as refused, including the status 0 of a broken
                // connection.
                if (s == 201)
                    ++stored;
                else
                    ++refused;
            }
            (void)t;
            if (fd >= 0) ::close(fd);
        });
    for (auto& t : pool) t.join();
    std::printf("%.1f %ld\n", static_cast<double>(stored.load()) / seconds, refused.load());
    return 0;
}

// Stores the games in batches of at most 1000, each under a challenge of its own: 2500 games make
// batches of 1000, 1000 and 500. A URL that does not parse returns 2 before a database is opened.
int seed(const std::string& url, long games) {
    const auto parsed = board_server::parseDatabaseUrl(url);
    if (!parsed) return 2;
    board_server::Database db(*parsed);
    db.migrate();
    // The fixed seed makes each run draw the same levels, slots, strikes and hits, so measurements
    // on separately seeded databases can be compared.
    std::mt19937 random(12345);
    constexpr long kBatch = 1000;
    const std::int64_t now = board_server::unixNow();
    for (long done = 0; done < games; done += kBatch) {
        std::vector<board_server::NewGame> batch;
        for (long i = 0; i < kBatch && done + i < games; ++i) {
            board_server::NewGame g;
            // The place starts again from 0 in each batch, while the number in the name runs on
            // through the whole seeding.
            g.place = static_cast<int>(i);
            g.level = static_cast<int>(random() % 5) + 1;
            g.slot = static_cast<int>(random() % 9) + 1;
            g.name = "SEED" + std::to_string(done + i);
            g.nameSjis = g.name;
            g.strikes = static_cast<long long>(random() % 200);
            g.hits = static_cast<long long>(random() % 51);
            batch.push_back(g);
        }
        const std::string challenge = "seed" + std::to_string(done);
        // Batch times are spread over the hour before now: the batch starting at game 4000 is
        // dated 400 seconds back.
        db.store(challenge, "00:00:00.00", "", "", "seed", now - (done % 3600), batch);
    }
    std::printf("%ld\n", games);
    return 0;
}

int idle(int port, int count) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = connectTo(port);
        // The first failure ends the opening, and the number printed below tells how many
        // connections are really held.
        if (fd < 0) break;
        fds.push_back(fd);
    }
    std::printf("%zu\n", fds.size());
    // The count must be flushed before the wait below, or a script reading it through a pipe would
    // not see it while the connections are open.
    std::fflush(stdout);
    std::string line;
    // Blocks until a line or the end of the input arrives; either one releases the connections.
    std::getline(std::cin, line);
    for (int fd : fds) ::close(fd);
    return 0;
}

}  // namespace

// A mode is chosen by its name together with its exact number of arguments; any other combination
// prints the usage and returns 2.
int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 3 && a[0] == "replay") return replayRate(std::stoi(a[1]), std::stod(a[2]));
    if (a.size() == 4 && a[0] == "submit")
        return submitRate(std::stoi(a[1]), std::stoi(a[2]), std::stod(a[3]));
    if (a.size() == 3 && a[0] == "seed") return seed(a[1], std::stol(a[2]));
    if (a.size() == 3 && a[0] == "idle") return idle(std::stoi(a[1]), std::stoi(a[2]));
    std::fprintf(stderr, "usage: noknok_board_load replay|submit|seed|idle ...\n");
    return 2;
}
