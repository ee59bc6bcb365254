// The board under load and faults: two instances on one PostgreSQL sent the same game at
// once, the server killed mid-submission, PostgreSQL restarted mid-load. Afterwards every
// game answered 201 is stored, whole, once, and the board serves again by itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "board_harness.h"
#include "support/files.h"

#ifdef NOKNOK_BOARD_POSTGRESQL_TESTS

namespace {

using namespace board_testing;
using testing_support::ScratchDir;

// One game seen from either side: listed() fills it from the command's output, Answered::take from
// the JSON of a 201 answer, so that expectStoredWholeOnce can compare the two by id.
struct Listed {
    int level;
    std::string name;
    long long strikes, hits;
};

// id -> the game, from `noknok-board list`
std::map<long long, Listed> listed(const std::string& database, const std::filesystem::path& dir) {
    const auto r = runBoard({"list", "--database", database}, dir);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::map<long long, Listed> games;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        long long id;
        int level, slot;
        Listed g;
        // Fields are split at whitespace, so a name has to be a single word, as the tests' LOAD,
        // TWIN and BACK are. The slot is read just to step over its column.
        f >> id >> level >> slot >> g.name >> g.strikes >> g.hits;
        g.level = level;
        // emplace leaves an existing entry alone and returns false, which is how a game listed
        // twice is noticed.
        EXPECT_TRUE(games.emplace(id, g).second) << "game " << id << " listed twice";
    }
    return games;
}

// A run of two games whose numbers depend on `n`.
std::string twoGames(const std::string& clock, int n) {
    // The first game gets 10 to 49 strikes, the second 5 to 34. With n = 33 that is 43 and 8, so a
    // result stored under the wrong id is likely to show. The clock item has to come first, and
    // nextGame relies on the registration made by firstGame.
    return clockItem(clock) + firstGame(5, "LOAD", 10 + n % 40) + nextGame(5, 5 + n % 30, '3');
}

// Filled by all of a Load's threads under the mutex. The tests read the fields without it, which
// holds because they do so after the clients have been joined.
struct Answered {
    std::mutex mutex;
    std::map<long long, Listed> games;  // every game answered 201
    int refused = 0;                    // answers other than 201 (or none)
    std::string lastRefusal;

    void take(const Reply& r) {
        std::lock_guard lock(mutex);
        if (r.status != 201) {
            // The body is saved while refused is still 0, so it is the first refusal's; later ones
            // are just counted.
            if (refused++ == 0) lastRefusal = r.body;
            return;
        }
        const Json j = r.json();
        for (const auto& g : j["games"])
            games[g["id"].get<long long>()] =
                Listed{g["level"].get<int>(), g["name"].get<std::string>(),
                       g["strikes"].get<long long>(), g["hits"].get<long long>()};
    }
};

// Checks in one direction only: a stored game that was never answered is allowed, because the
// server can die or lose its database between storing a run and answering. That a game is there
// once is checked by listed(), which built the map.
void expectStoredWholeOnce(const Answered& answered, const std::map<long long, Listed>& stored) {
    for (const auto& [id, g] : answered.games) {
        const auto it = stored.find(id);
        // ASSERT leaves this helper at the first missing game, but the calling test goes on.
        ASSERT_NE(it, stored.end()) << "game " << id << " was answered 201 but is not stored";
        EXPECT_EQ(it->second.strikes, g.strikes);
        EXPECT_EQ(it->second.hits, g.hits);
        EXPECT_EQ(it->second.name, g.name);
    }
}

class BoardPostgreSQLTest : public ::testing::Test {
protected:
    ScratchDir dir_;
};

// Both servers share a database and, through the same dir, the path of their secret file. A
// challenge made by one is submitted to both at the same moment; one must answer 201 and the other
// 409.
TEST_F(BoardPostgreSQLTest, TwoInstancesSentTheSameGameAtOnceCountItOnce) {
    const std::string database = sharedCluster().newDatabase();
    ServeSettings s;
    s.database = database;
    s.dir = dir_.path();
    s.extra = {"--min-play", "0", "--rate-scale", "0"};
    BoardServer a(s);
    BoardServer b(s);
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        // The issuer alternates: b makes the challenge in even rounds, a in odd ones, so each
        // server also gets challenges it did not issue.
        const Json c = (round % 2 ? a : b).challenge();
        const std::string script = clockItem(c["clock"]) + firstGame(2, "TWIN", 10 + round);
        std::atomic<int> ready{0};
        Reply ra, rb;
        auto send = [&](BoardServer& board, Reply& out) {
            // Each thread counts itself in and spins until the other has too. Without this the
            // first submission could be over before the second thread has started.
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            out = board.submit(c["challenge"], script);
        };
        std::thread ta(send, std::ref(a), std::ref(ra));
        std::thread tb(send, std::ref(b), std::ref(rb));
        ta.join();
        tb.join();
        // Either server may win, so the statuses are compared without regard to order. Two 201s
        // would mean the game was counted twice.
        const std::multiset<int> statuses = {ra.status, rb.status};
        ASSERT_EQ(statuses, (std::multiset<int>{201, 409})) << ra.body << "\n" << rb.body;
        const Reply& won = ra.status == 201 ? ra : rb;
        const Reply& lost = ra.status == 201 ? rb : ra;
        // The refused sender is still told which game its run became: the id the winner got.
        EXPECT_EQ(lost.json()["games"][0]["id"], won.json()["games"][0]["id"]);
    }
    EXPECT_EQ(listed(database, dir_.path()).size(), static_cast<std::size_t>(kRounds));
}

// Clients that submit runs of two games, each on a challenge of its own, until told to stop.
class Load {
public:
    // The port and the Answered are held by reference and must outlive this object. The clients
    // start here and use its members through this until finish() has joined them.
    Load(int& port, Answered& answered, int clients) : port_(port), answered_(answered) {
        for (int i = 0; i < clients; ++i)
            threads_.emplace_back([this, i] {
                // Clients step by 16 from their own number: client 1 uses 1, 17, 33 and so on, so
                // up to 16 clients never share an n.
                for (int n = i; !stop_.load(); n += 16) {
                    const Reply c = request(port_, "POST", "/api/challenges");
                    // Without a challenge there is nothing to submit. The answer is recorded as a
                    // refusal and sent_ stays as it was, so waitForSubmissions does not count this
                    // round.
                    if (c.status != 201) {
                        answered_.take(c);
                        continue;
                    }
                    const Json ch = c.json();
                    const Json body = {{"challenge", ch["challenge"]},
                                       {"file", ""},
                                       {"script", twoGames(ch["clock"], n)}};
                    answered_.take(request(port_, "POST", "/api/submissions", body.dump()));
                    // Counted once the answer, or its absence, has been recorded, whatever its
                    // status.
                    ++sent_;
                }
            });
    }
    ~Load() { finish(); }
    // May be called again, as the destructor does after an explicit call: joined threads are
    // skipped. A client looks at the flag between rounds, so a request under way is completed and
    // recorded first.
    void finish() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    int sent() const { return sent_.load(); }

private:
    int& port_;
    Answered& answered_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::vector<std::thread> threads_;
};

// Gives up silently after five minutes; it is left to the checks that follow to notice that too
// little was sent.
void waitForSubmissions(const Load& load, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (load.sent() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(BoardPostgreSQLTest, PostgreSQLRestartedMidLoadLosesNoAnsweredGame) {
    const std::string database = sharedCluster().newDatabase();
    ServeSettings s;
    s.database = database;
    s.dir = dir_.path();
    s.extra = {"--min-play", "0", "--rate-scale", "0"};
    BoardServer board(s);
    int port = board.port();
    Answered answered;
    {
        // The enclosing block ends this Load, which joins its clients before answered is read
        // below.
        Load load(port, answered, 4);
        waitForSubmissions(load, 20);
        // Returns after the PostgreSQL process has ended, so the health request below cannot still
        // find it up.
        sharedCluster().stop();
        // the database gone: the board says so, and stores nothing
        EXPECT_EQ(request(port, "GET", "/api/health").status, 503);
        const int during = load.sent();
        waitForSubmissions(load, during + 8);
        sharedCluster().start();
        // back by itself, without a hand on the board
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (request(port, "GET", "/api/health").status != 200 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(request(port, "GET", "/api/health").status, 200);
        const int after = load.sent();
        waitForSubmissions(load, after + 20);
    }
    EXPECT_GT(answered.refused, 0);
    // A run brings two games, so this asks for more than 20 runs answered 201.
    EXPECT_GT(answered.games.size(), 40u);
    const auto stored = listed(database, dir_.path());
    expectStoredWholeOnce(answered, stored);
    // whole: a run's two games are stored together or not at all
    EXPECT_EQ(stored.size() % 2, 0u);
    EXPECT_EQ(board.stop().exitStatus, 0);
}

TEST_F(BoardPostgreSQLTest, ADatabaseRestartedBetweenRequestsCostsNoRequestItsAnswer) {
    const std::string database = sharedCluster().newDatabase();
    ServeSettings s;
    s.database = database;
    s.dir = dir_.path();
    s.extra = {"--min-play", "0", "--rate-scale", "0", "--threads", "2"};
    BoardServer board(s);
    const int port = board.port();
    // Strike counts are 10 to 17 before the restart and 30 to 37 after it, so no two of the 16
    // games are alike.
    const auto submitOne = [&](int strikes) {
        const Json c = board.challenge();
        return board.submit(c["challenge"], clockItem(c["clock"]) + firstGame(3, "BACK", strikes));
    };
    // a connection made on every thread that answers, as a board in use has
    std::vector<std::thread> users;
    for (int t = 0; t < 8; ++t)
        users.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                EXPECT_EQ(request(port, "GET", "/api/health").status, 200);
                EXPECT_EQ(request(port, "GET", "/api/board?level=3").status, 200);
            }
            EXPECT_EQ(submitOne(10 + t).status, 201);
        });
    for (auto& t : users) t.join();

    sharedCluster().stop();
    sharedCluster().start();
    // the connections made before are gone: each request's steps are taken on a new one
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(request(port, "GET", "/api/health").status, 200);
        EXPECT_EQ(request(port, "GET", "/api/board?level=3").status, 200);
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(submitOne(30 + i).status, 201);
    // Eight games from the users before the restart and eight after it.
    EXPECT_EQ(listed(database, dir_.path()).size(), 16u);
    const auto stopped = board.stop();
    // Shows that the restart really broke connections the board was holding; otherwise the answers
    // above would prove nothing about recovery.
    EXPECT_NE(stopped.err.find("the database connection was lost"), std::string::npos);
}

// The parameter picks the engine: true for a new database in the shared cluster, false for an
// SQLite file in the scratch folder.
class BoardKilledTest : public ::testing::TestWithParam<bool> {
protected:
    ScratchDir dir_;
};

TEST_P(BoardKilledTest, AServerKilledMidSubmissionKeepsEveryAnsweredGame) {
    const bool postgres = GetParam();
    const std::string database =
        postgres ? sharedCluster().newDatabase() : "sqlite:" + (dir_.path() / "board.db").string();
    ServeSettings s;
    s.database = database;
    s.dir = dir_.path();
    s.extra = {"--min-play", "0", "--rate-scale", "0"};
    Answered answered;
    // Each round starts a new server on the data the killed one left. A Load counts from zero, so
    // the kills come after at least 10, 15 and 20 submissions of their own round.
    for (int kill = 0; kill < 3; ++kill) {
        BoardServer board(s);
        int port = board.port();
        Load load(port, answered, 4);
        waitForSubmissions(load, 10 + 5 * kill);
        // The clients are still sending when the kill comes; finishing the load first would leave
        // no submission to interrupt. Their failed requests afterwards end up as refusals.
        board.stop(SIGKILL);
        load.finish();
    }
    BoardServer again(s);
    EXPECT_EQ(request(again.port(), "GET", "/api/health").status, 200);
    const auto stored = listed(database, dir_.path());
    EXPECT_GT(answered.games.size(), 20u) << answered.lastRefusal;
    expectStoredWholeOnce(answered, stored);
    // Runs hold two games each, so an odd total would mean half a run was stored.
    EXPECT_EQ(stored.size() % 2, 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, BoardKilledTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

}  // namespace

#endif
