// noknok-board as a process: the error table in its order, the buckets, the deadlines, the
// games stored against the program's own results, the operator commands, the key, the site.
// Run on SQLite and, where the build has its PostgreSQL suite, on a cluster of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "board/server/challenges.h"
#include "board/server/encoding.h"
#include "board/server/keys.h"
#include "board/server/site.h"
#include "board/server/storage.h"
#include "board_harness.h"
#include "machine/utf8.h"
#include "support/files.h"

namespace {

using namespace board_testing;
using testing_support::ScratchDir;

enum class Engine { sqlite, postgresql };

PostgresCluster& cluster() {
    return sharedCluster();
}

class BoardTest : public ::testing::TestWithParam<Engine> {
protected:
    std::string database() {
        if (GetParam() == Engine::sqlite) return "sqlite:" + (dir_.path() / "board.db").string();
        if (database_.empty()) database_ = cluster().newDatabase();
        return database_;
    }
    ServeSettings settings(std::vector<std::string> extra = {}) {
        ServeSettings s;
        s.database = database();
        s.dir = dir_.path();
        s.extra = std::move(extra);
        return s;
    }
    std::filesystem::path secretPath() const { return dir_.path() / "board.secret"; }

    ScratchDir dir_;
    std::string database_;
};

std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::sqlite ? "SQLite" : "PostgreSQL";
}

// A board on a SQLite file of its own in `dir`, for the tests of one engine's limits
ServeSettings sqliteBoardIn(const ScratchDir& dir, std::vector<std::string> extra = {}) {
    ServeSettings s;
    s.database = "sqlite:" + (dir.path() / "board.db").string();
    s.dir = dir.path();
    s.extra = std::move(extra);
    return s;
}

// A token this board would sign, issued `age` seconds ago with a life of `life`: made with
// the board's own key, read from its secret file, for the rows that need a challenge the
// board issued long ago.
std::string tokenIssuedAgo(const std::filesystem::path& secret, long age, long life,
                           std::string* clock = nullptr) {
    const auto keys = board_server::loadOrCreateKeyFile(secret);
    board_server::ChallengeSigner signer(keys.current, std::nullopt, 0, std::chrono::seconds(life));
    const auto [c, token] = signer.issue(board_server::unixNow() - age);
    if (clock) *clock = c.clock;
    return token;
}

std::string flipLastCharacter(std::string token) {
    token.back() = token.back() == 'A' ? 'B' : 'A';
    return token;
}

TEST_P(BoardTest, EveryRowOfTheErrorTableAndItsOrder) {
    BoardServer board(settings({"--min-play", "0", "--challenge-life", "3600"}));
    const Json c = board.challenge();
    const std::string token = c["challenge"];
    const std::string clock = c["clock"];
    const std::string game = clockItem(clock) + firstGame(3, "TARO", 20);
    const std::string bigBody(300 * 1024, ' ');

    // a board of another key: its tokens are not this board's
    ScratchDir otherDir;
    const std::string foreign = tokenIssuedAgo(otherDir.path() / "other.secret", 0, 3600);
    std::string expiredClock;
    const std::string expired = tokenIssuedAgo(secretPath(), 7200, 3600, &expiredClock);

    auto body = [](const std::string& t, const std::string& script, const std::string& file = "") {
        return Json{{"challenge", t}, {"file", file}, {"script", script}}.dump();
    };
    struct Row {
        const char* what;
        std::string method, target, body;
        int status;
        std::string word;
    };
    const std::vector<Row> rows = {
        {"an unknown path", "GET", "/api/nothing", "", 404, "not-found"},
        {"an unknown path with a large body", "POST", "/api/nothing", bigBody, 404, "not-found"},
        {"a known path, another method", "GET", "/api/submissions", "", 405, "method-not-allowed"},
        {"a known path, another method", "POST", "/api/board?level=1", "", 405,
         "method-not-allowed"},
        {"the body over 256 KiB", "POST", "/api/submissions", bigBody, 413, "too-large"},
        {"not JSON", "POST", "/api/submissions", "{challenge", 400, "bad-request"},
        {"not an object", "POST", "/api/submissions", "[1,2]", 400, "bad-request"},
        {"a field missing", "POST", "/api/submissions",
         Json{{"challenge", token}, {"script", game}}.dump(), 400, "bad-request"},
        {"a field of the wrong type", "POST", "/api/submissions",
         Json{{"challenge", token}, {"file", 7}, {"script", game}}.dump(), 400, "bad-request"},
        {"a bad base64url", "POST", "/api/submissions", body(token, game, "ab+/"), 400,
         "bad-request"},
        {"a bad request before a bad challenge", "POST", "/api/submissions",
         body("made-up", game, "!"), 400, "bad-request"},
        {"the level missing", "GET", "/api/board", "", 400, "bad-request"},
        {"the level out of range", "GET", "/api/board?level=6", "", 400, "bad-request"},
        {"another period", "GET", "/api/board?level=1&period=year", "", 400, "bad-request"},
        {"the limit out of range", "GET", "/api/board?level=1&limit=101", "", 400, "bad-request"},
        {"a made-up challenge", "POST", "/api/submissions", body("made-up.token", game), 403,
         "bad-challenge"},
        {"a forged challenge", "POST", "/api/submissions", body(flipLastCharacter(token), game),
         403, "bad-challenge"},
        {"another board's challenge", "POST", "/api/submissions", body(foreign, game), 403,
         "bad-challenge"},
        {"a forged challenge before an expired one", "POST", "/api/submissions",
         body(flipLastCharacter(expired), game), 403, "bad-challenge"},
        {"an expired challenge", "POST", "/api/submissions",
         body(expired, clockItem(expiredClock) + firstGame(3, "TARO", 20)), 410,
         "challenge-expired"},
        {"an expired challenge before a bad script", "POST", "/api/submissions",
         body(expired, "{nope}"), 410, "challenge-expired"},
        {"not a key script", "POST", "/api/submissions", body(token, clockItem(clock) + "x{nope}"),
         422, "bad-script"},
        {"a wait past the challenge's life", "POST", "/api/submissions",
         body(token, clockItem(clock) + "x5{wait 99999999}"), 422, "bad-script"},
        {"another clock", "POST", "/api/submissions",
         body(token, clockItem(clock == "00:00:00.00" ? "00:00:00.01" : "00:00:00.00") +
                         firstGame(3, "TARO", 20)),
         422, "bad-script"},
        {"no clock", "POST", "/api/submissions", body(token, firstGame(3, "TARO", 20)), 422,
         "bad-script"},
        {"no game finished", "POST", "/api/submissions", body(token, clockItem(clock) + "x5q"), 422,
         "no-game"},
        {"a game whose slot has no name", "POST", "/api/submissions",
         body(token, clockItem(clock) + "x3x1x{wait 20000}qx"), 422, "bad-name"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Reply r = request(board.port(), row.method, row.target, row.body);
        EXPECT_EQ(r.status, row.status) << r.body;
        const Json j = r.json();
        ASSERT_TRUE(j.is_object()) << r.body;
        EXPECT_EQ(j.value("error", ""), row.word) << r.body;
        EXPECT_FALSE(j.value("message", "").empty());
        EXPECT_EQ(j.value("message", "").find('\n'), std::string::npos);
    }
    // nothing refused was stored: the first good submission is the board's first game
    const Reply first = board.submit(token, game);
    ASSERT_EQ(first.status, 201) << first.body;
    EXPECT_EQ(first.json()["games"][0]["rank"], 1);
    const Reply again = board.submit(token, game);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.json()["error"], "already-counted");
    EXPECT_EQ(again.json()["games"], first.json()["games"]);
    const auto stopped = board.stop();
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.err;
    // one log line a refusal
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = stopped.err.find(": 4", at)) != std::string::npos; ++at) ++lines;
    EXPECT_GE(lines, rows.size() + 1) << stopped.err;
}

TEST_P(BoardTest, ASubmissionSoonerThanItsGamesPlayIsTooSoon) {
    BoardServer board(settings());
    const Json c = board.challenge();
    const Reply r = board.submit(c["challenge"], clockItem(c["clock"]) + firstGame(5, "TARO", 10));
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.json()["error"], "too-soon") << r.body;
    // a challenge issued long enough ago takes the same run
    std::string clock;
    const std::string old = tokenIssuedAgo(secretPath(), 600, 86400, &clock);
    const Reply late = board.submit(old, clockItem(clock) + firstGame(5, "TARO", 10));
    EXPECT_EQ(late.status, 201) << late.body;
}

TEST_P(BoardTest, TheReplayStopsAtTheChallengesBound) {
    // a life of a minute allows about 3,600 reads: a game and its long wait read more
    BoardServer board(settings({"--min-play", "0", "--challenge-life", "60"}));
    const Json c = board.challenge();
    const Reply r = board.submit(c["challenge"], clockItem(c["clock"]) + firstGame(5, "TARO", 10) +
                                                     "{wait 3000}" + "x{wait 1000}");
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.json()["error"], "bad-script") << r.body;
}

TEST_P(BoardTest, BucketsPerClientAddressComeBeforeTheBodysChecks) {
    // a twentieth of the limits: 3 challenges at once, 6 submissions at once
    BoardServer board(settings({"--rate-scale", "0.05", "--min-play", "0"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(request(board.port(), "POST", "/api/challenges").status, 201);
    const Reply limited = request(board.port(), "POST", "/api/challenges");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.json()["error"], "rate-limited");
    ASSERT_TRUE(limited.headers.contains("retry-after"));
    EXPECT_GE(std::stol(limited.headers.at("retry-after")), 1);

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(request(board.port(), "POST", "/api/submissions", "not json").status, 400);
    // an empty bucket answers before the body is read as JSON, a body too large before that
    EXPECT_EQ(request(board.port(), "POST", "/api/submissions", "not json").status, 429);
    EXPECT_EQ(
        request(board.port(), "POST", "/api/submissions", std::string(300 * 1024, 'x')).status,
        413);
    // the board's reads have no bucket
    EXPECT_EQ(request(board.port(), "GET", "/api/board?level=1").status, 200);
}

TEST_P(BoardTest, ForwardedAddressesCountOnlyFromATrustedProxy) {
    BoardServer trusting(settings({"--rate-scale", "0.05", "--trusted-proxy", "127.0.0.1"}));
    for (int client = 0; client < 3; ++client) {
        const std::string from = "X-Forwarded-For: 198.51.100." + std::to_string(client);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(request(trusting.port(), "POST", "/api/challenges", "", {from}).status, 201);
        EXPECT_EQ(request(trusting.port(), "POST", "/api/challenges", "", {from}).status, 429);
    }
    // one IPv6 /64 is one client
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(request(trusting.port(), "POST", "/api/challenges", "",
                          {"X-Forwarded-For: 2001:db8:1:2::" + std::to_string(i + 1)})
                      .status,
                  201);
    EXPECT_EQ(request(trusting.port(), "POST", "/api/challenges", "",
                      {"X-Forwarded-For: 2001:db8:1:2:ffff::9"})
                  .status,
              429);
    trusting.stop();

    BoardServer plain(settings({"--rate-scale", "0.05"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(request(plain.port(), "POST", "/api/challenges", "",
                          {"X-Forwarded-For: 198.51.100." + std::to_string(i)})
                      .status,
                  201);
    EXPECT_EQ(
        request(plain.port(), "POST", "/api/challenges", "", {"X-Forwarded-For: 198.51.100.9"})
            .status,
        429);
}

TEST_P(BoardTest, ALogLineIsPrintableUtf8WhateverTheRequestHeld) {
    BoardServer board(settings());
    for (const std::string target : {"/api/caf\xc3\xa9", "/api/\xff\xfe", "/api/\xc2\x85x",
                                     "/api/\xe3\x81", "/api/\xed\xa0\x80"})
        EXPECT_EQ(request(board.port(), "GET", target).status, 404);
    const std::string err = board.stop().err;
    // a name of the program's own tongue as it was sent; anything else a '?' a byte
    EXPECT_NE(err.find("GET /api/caf\xc3\xa9: 404"), std::string::npos) << err;
    for (const char* shown : {"GET /api/??: 404", "GET /api/??x: 404", "GET /api/???: 404"})
        EXPECT_NE(err.find(shown), std::string::npos) << shown << "\n" << err;
    for (std::size_t i = 0; i < err.size();) {
        const machine::Utf8Char c = machine::decodeUtf8(err, i);
        ASSERT_NE(c.length, 0u) << "at " << i << ": " << err;
        EXPECT_TRUE(c.codePoint == '\n' || (c.codePoint >= 0x20 && c.codePoint != 0x7f &&
                                            (c.codePoint < 0x80 || c.codePoint >= 0xa0)));
        i += c.length;
    }
}

TEST_P(BoardTest, AClientThatSendsAByteASecondIsCutOff) {
    BoardServer board(settings());
    const std::string slow =
        "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'a') +
        "\r\n\r\n";
    const auto started = std::chrono::steady_clock::now();
    // 200 bytes at a byte a second would take 200 s; the header deadline is 10 s
    EXPECT_TRUE(trickle(board.port(), slow, std::chrono::seconds(1)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
    // the board serves the others after
    EXPECT_EQ(request(board.port(), "GET", "/api/health").status, 200);
    const auto stopped = board.stop();
    EXPECT_NE(stopped.err.find("cut off"), std::string::npos) << stopped.err;
}

TEST_P(BoardTest, StoredGamesAreTheProgramsOwnResults) {
    BoardServer board(settings({"--min-play", "0"}));
    struct Case {
        const char* what;
        int level;
        int strikes;
        char key;
    };
    const std::vector<Case> cases = {
        {"level 1, few strikes", 1, 5, '5'},
        {"level 3", 3, 40, '8'},
        {"level 5", 5, 70, '1'},
        {"level 2, no strike", 2, 0, '5'},
    };
    std::set<long long> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Json ch = board.challenge();
        const std::string script =
            clockItem(ch["clock"]) + firstGame(c.level, "HANAKO", c.strikes, c.key);
        const Reply r = board.submit(ch["challenge"], script);
        ASSERT_EQ(r.status, 201) << r.body;
        const Json g = r.json()["games"][0];
        const ShownGame shown = shownResults(script, dir_.path());
        EXPECT_EQ(g["level"], c.level);
        EXPECT_EQ(g["slot"], 1);
        EXPECT_EQ(g["name"], "HANAKO");
        EXPECT_EQ(g["strikes"], shown.strikes);
        EXPECT_EQ(g["hits"], shown.hits);
        EXPECT_EQ(g["suspect"], false);
        EXPECT_TRUE(ids.insert(g["id"].get<long long>()).second);
    }
}

TEST_P(BoardTest, ALongerRecordingOfARunAddsOnlyItsNewGames) {
    BoardServer board(settings({"--min-play", "0"}));
    const Json ch = board.challenge();
    const std::string one = clockItem(ch["clock"]) + firstGame(4, "JIRO", 30);
    const std::string two = one + nextGame(4, 50);
    // the player is the level's: the run's third game is at level 4 again
    const std::string three = two + nextGame(4, 10, '9');
    const Reply first = board.submit(ch["challenge"], one);
    ASSERT_EQ(first.status, 201) << first.body;
    ASSERT_EQ(first.json()["games"].size(), 1u);
    const Reply second = board.submit(ch["challenge"], three);
    ASSERT_EQ(second.status, 201) << second.body;
    const Json games = second.json()["games"];
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[0]["level"], 4);
    EXPECT_EQ(games[1]["level"], 4);
    EXPECT_EQ(games[0]["strikes"], shownResults(two, dir_.path()).strikes);
    EXPECT_EQ(games[1]["hits"], shownResults(three, dir_.path()).hits);
    // the shorter recording again: all counted, and the answer says which
    const Reply again = board.submit(ch["challenge"], two);
    EXPECT_EQ(again.status, 409);
    ASSERT_EQ(again.json()["games"].size(), 2u);
    EXPECT_EQ(again.json()["games"][0]["id"], first.json()["games"][0]["id"]);

    // the board of level 4: both games of the run, best first, the rate as the results print it
    const Reply read = request(board.port(), "GET", "/api/board?level=4&period=week&limit=10");
    ASSERT_EQ(read.status, 200);
    const Json b = read.json();
    EXPECT_EQ(b["level"], 4);
    EXPECT_EQ(b["period"], "week");
    ASSERT_EQ(b["entries"].size(), 3u);
    const Json& top = b["entries"][0];
    EXPECT_EQ(top["rank"], 1);
    EXPECT_GE(top["hits"].get<long long>(), b["entries"][1]["hits"].get<long long>());
    EXPECT_EQ(top["name"], "JIRO");
    EXPECT_TRUE(std::string(top["when"]).ends_with("Z"));
    EXPECT_EQ(std::string(top["when"]).size(), 20u);
    const std::string rate = top["rate"];
    EXPECT_TRUE(!rate.empty() && rate.front() != ' ' && rate.find('.') == rate.size() - 3) << rate;
    EXPECT_EQ(request(board.port(), "GET", "/api/board?level=4&period=all&limit=1")
                  .json()["entries"]
                  .size(),
              1u);
}

// A game deleted at its player's request stays uncounted: the run's later recordings, which
// hold it again, count only their new games.
TEST_P(BoardTest, AGameDeletedAtItsPlayersRequestIsNotCountedAgain) {
    BoardServer board(settings({"--min-play", "0"}));
    const Json ch = board.challenge();
    const std::string first = clockItem(ch["clock"]) + firstGame(3, "SHIRO", 20);
    const Reply stored = board.submit(ch["challenge"], first);
    ASSERT_EQ(stored.status, 201) << stored.body;
    const std::string id = std::to_string(stored.json()["games"][0]["id"].get<long long>());
    const auto deleted = runBoard({"delete", id, "--database", database()}, dir_.path());
    ASSERT_EQ(deleted.exitStatus, 0) << deleted.err;

    const Reply again = board.submit(ch["challenge"], first);
    EXPECT_EQ(again.status, 409) << again.body;
    EXPECT_EQ(again.json()["games"], Json::array());
    const Reply longer = board.submit(ch["challenge"], first + nextGame(3, 25));
    ASSERT_EQ(longer.status, 201) << longer.body;
    ASSERT_EQ(longer.json()["games"].size(), 1u);
    EXPECT_EQ(longer.json()["games"][0]["strikes"], 25);
    const auto listed = runBoard({"list", "--database", database()}, dir_.path());
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 1) << listed.out;
    EXPECT_EQ(listed.out.find("\t20\t"), std::string::npos) << listed.out;
}

TEST_P(BoardTest, OperatorCommandsListHideUnhideDeleteAndReverify) {
    {
        BoardServer board(settings({"--min-play", "0"}));
        for (int i = 0; i < 2; ++i) {
            const Json ch = board.challenge();
            ASSERT_EQ(board
                          .submit(ch["challenge"],
                                  clockItem(ch["clock"]) + firstGame(3, "SABURO", 20 + i))
                          .status,
                      201);
        }
        const auto stopped = board.stop();
        EXPECT_EQ(stopped.exitStatus, 0) << stopped.signal << stopped.err;
    }
    const std::string db = database();
    auto run = [&](std::vector<std::string> args) {
        args.push_back("--database");
        args.push_back(db);
        return runBoard(args, dir_.path());
    };
    const auto listed = run({"list"});
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_NE(listed.out.find("1\t3\t1\tSABURO\t"), std::string::npos) << listed.out;
    EXPECT_EQ(run({"hide", "1"}).exitStatus, 0);
    EXPECT_NE(run({"list", "--level", "3"}).out.find("\thidden\t"), std::string::npos);
    EXPECT_EQ(run({"list", "--level", "2"}).out, "");
    EXPECT_EQ(run({"list", "--suspect"}).out, "");
    {
        BoardServer board(settings());
        const Json b = request(board.port(), "GET", "/api/board?level=3").json();
        ASSERT_EQ(b["entries"].size(), 1u);
        EXPECT_EQ(b["entries"][0]["id"], 2);
    }
    EXPECT_EQ(run({"unhide", "1"}).exitStatus, 0);
    const auto reverified = run({"reverify"});
    EXPECT_EQ(reverified.exitStatus, 0) << reverified.err;
    EXPECT_NE(reverified.out.find("replayed 2 games"), std::string::npos) << reverified.out;
    EXPECT_NE(reverified.out.find(": 0 differ"), std::string::npos) << reverified.out;
    EXPECT_EQ(run({"delete", "2"}).exitStatus, 0);
    EXPECT_EQ(run({"delete", "2"}).exitStatus, 1);
    EXPECT_EQ(run({"hide", "99"}).exitStatus, 1);
    EXPECT_EQ(run({"hide"}).exitStatus, 2);
    EXPECT_EQ(run({"hide", "x"}).exitStatus, 2);
    EXPECT_EQ(runBoard({"list"}, dir_.path()).exitStatus, 2);
    EXPECT_EQ(runBoard({"serve", "--threads", "0"}, dir_.path()).exitStatus, 2);
    EXPECT_EQ(runBoard({"serve", "--listen", "nowhere"}, dir_.path()).exitStatus, 2);
    const auto migrated = run({"migrate"});
    EXPECT_EQ(migrated.exitStatus, 0);
    EXPECT_NE(migrated.out.find("nothing to apply"), std::string::npos) << migrated.out;
    const auto backup = run({"backup", (dir_.path() / "copy.db").string()});
    if (GetParam() == Engine::sqlite) {
        EXPECT_EQ(backup.exitStatus, 0) << backup.err;
        const auto copy = runBoard(
            {"list", "--database", "sqlite:" + (dir_.path() / "copy.db").string()}, dir_.path());
        EXPECT_EQ(copy.out, run({"list"}).out);
    } else {
        EXPECT_EQ(backup.exitStatus, 1);
        EXPECT_NE(backup.err.find("pg_dump"), std::string::npos);
    }
    EXPECT_EQ(
        runBoard({"list", "--database", "postgresql://nobody@/none?host=/nonexistent"}, dir_.path())
            .exitStatus,
        1);
}

// A game's rank this week is its place in the board's read: the better scores added up from
// the week's counts, and the games of its own score after it. Ties of hits and strikes, of the
// second, a game of last week, a suspect one, two games of one submission; after hiding,
// unhiding and deleting; and after the counts are made again from the games, as the
// migration makes them for a database that had games before it.
TEST_P(BoardTest, EveryGamesRankThisWeekIsItsPlaceInTheBoardsRead) {
    const auto url = board_server::parseDatabaseUrl(database());
    ASSERT_TRUE(url);
    const std::int64_t now = board_server::unixNow();
    const std::int64_t week = board_server::weekStart(now);
    struct Row {
        int level;
        long long hits, strikes;
        std::int64_t at;
        bool suspect = false;
        int games = 1;  // of the same score in one submission
    };
    const Row rows[] = {
        {4, 30, 40, now},           {4, 30, 40, now},       {4, 30, 39, now},
        {4, 31, 60, now},           {4, 30, 40, week},      {4, 30, 40, now - 1},
        {4, 10, 10, now, true},     {4, 30, 40, week - 60}, {4, 29, 29, now, false, 2},
        {4, 30, 40, now, false, 2}, {2, 30, 40, now},
    };
    {
        board_server::Database db(*url);
        db.migrate();
        int n = 0;
        for (const Row& r : rows) {
            std::vector<board_server::NewGame> games;
            for (int place = 0; place < r.games; ++place) {
                board_server::NewGame g;
                g.place = place;
                g.level = r.level;
                g.slot = 1;
                g.name = g.nameSjis = "RANKED";
                g.hits = r.hits;
                g.strikes = r.strikes;
                g.suspect = r.suspect;
                games.push_back(g);
            }
            ASSERT_TRUE(
                db.store("rank" + std::to_string(++n), "00:00:00.00", "", "", "test", r.at, games));
        }
    }
    auto expectRanksAreBoardPlaces = [&](const std::string& when) -> std::size_t {
        board_server::Database db(*url);
        std::size_t ranked = 0;
        for (int level : {2, 4}) {
            const auto board = db.board(level, week, 100);
            for (const auto& g : db.games(false, level)) {
                const auto rank = db.rankThisWeek(g, now);
                long long place = 0;
                for (std::size_t i = 0; i < board.size(); ++i)
                    if (board[i].id == g.id) place = static_cast<long long>(i) + 1;
                if (place == 0) {
                    EXPECT_FALSE(rank) << when << ": game " << g.id;
                    continue;
                }
                ++ranked;
                EXPECT_EQ(rank.value_or(0), place) << when << ": game " << g.id;
            }
        }
        return ranked;
    };
    EXPECT_EQ(expectRanksAreBoardPlaces("as stored"), 11u);  // 13 games, one old, one suspect
    {
        board_server::Database db(*url);
        const auto games = db.games(false, 4);
        ASSERT_TRUE(db.setHidden(games[3].id, true));  // the best
        ASSERT_TRUE(db.setHidden(games[3].id, true));  // hidden twice: counted out once
        ASSERT_TRUE(db.setHidden(games[0].id, true));
        ASSERT_TRUE(db.setHidden(games[0].id, false));
        ASSERT_TRUE(db.setHidden(games[6].id, false));  // the suspect one shown
        ASSERT_TRUE(db.deleteGame(games[1].id));
        ASSERT_TRUE(db.deleteGame(games[8].id));  // one of a submission's two
    }
    EXPECT_EQ(expectRanksAreBoardPlaces("after hide, unhide and delete"), 9u);

    // the counts made again from the games, as the migration makes them (and the migrations
    // after it applied again)
    const std::string forget =
        "DROP TABLE week_counts; DROP TABLE deleted_games; DELETE FROM schema_version WHERE "
        "version >= 2;";
    testing_support::ChildSpec sql;
    if (GetParam() == Engine::sqlite) {
        sql.program = "sqlite3";
        sql.args = {(dir_.path() / "board.db").string(), forget};
    } else {
        sql.program = std::string(NOKNOK_PG_BINDIR) + "/psql";
        sql.args = {"-q", "-v", "ON_ERROR_STOP=1", "-c", forget, database()};
    }
    const auto forgot = testing_support::runChild(sql);
    ASSERT_EQ(forgot.exitStatus, 0) << forgot.err;
    {
        board_server::Database db(*url);
        EXPECT_EQ(db.migrate(), (std::vector<int>{2, 3}));
    }
    EXPECT_EQ(expectRanksAreBoardPlaces("after the counts were made again"), 9u);
}

TEST_P(BoardTest, TheKeyIsTheDatabasesAndRotatesWithThePreviousOneValid) {
    std::string oldToken, oldClock;
    {
        BoardServer board(settings({"--min-play", "0"}));
        const Json ch = board.challenge();
        oldToken = ch["challenge"];
        oldClock = ch["clock"];
    }
    struct stat st {};
    ASSERT_EQ(::stat(secretPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(secretPath());
    std::string oldKey;
    std::getline(in, oldKey);
    const auto fingerprint = [&] {
        const auto keys = board_server::loadOrCreateKeyFile(secretPath());
        return board_server::fingerprint(keys.current);
    }();

    // another key on the same database: refused
    const std::filesystem::path other = dir_.path() / "other.secret";
    ServeSettings wrong = settings();
    wrong.secretFile = other.string();
    ASSERT_EQ(runBoard({"serve", "--listen", "127.0.0.1:0", "--database", wrong.database,
                        "--secret-file", other.string()},
                       dir_.path())
                  .exitStatus,
              1);
    // the new key first, the old one second: the rotation
    std::ifstream otherIn(other);
    std::string newKey;
    std::getline(otherIn, newKey);
    std::filesystem::remove(secretPath());
    {
        std::ofstream out(secretPath());
        out << newKey << "\n" << oldKey << "\n";
    }
    std::filesystem::permissions(
        secretPath(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    BoardServer rotated(settings({"--min-play", "0"}));
    const Reply r = rotated.submit(oldToken, clockItem(oldClock) + firstGame(1, "SHIRO", 5));
    EXPECT_EQ(r.status, 201) << r.body;
    const auto stopped = rotated.stop();
    // the key itself is never written anywhere but its file
    EXPECT_EQ(stopped.err.find(oldKey), std::string::npos);
    EXPECT_EQ(stopped.err.find(newKey), std::string::npos);
    if (GetParam() == Engine::sqlite) {
        std::ifstream dbFile(dir_.path() / "board.db", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(dbFile)), {});
        EXPECT_EQ(bytes.find(oldKey), std::string::npos);
        EXPECT_NE(bytes.find(fingerprint), std::string::npos);
    }
}

TEST_P(BoardTest, SigtermFinishesTheReplayInHand) {
    BoardServer board(settings({"--min-play", "0"}));
    const Json ch = board.challenge();
    // a run whose replay takes a while: many games
    std::string script = clockItem(ch["clock"]) + firstGame(5, "GORO", 60);
    for (int i = 0; i < 40; ++i) script += nextGame(5, 60);
    Reply r;
    std::thread client([&] { r = board.submit(ch["challenge"], script); });
    // the replay runs once the server has used processor time beyond its idle
    const auto cpu = [&] {
        std::string text;
        try {
            std::ifstream stat("/proc/" + std::to_string(board.pid()) + "/stat");
            text.assign(std::istreambuf_iterator<char>(stat), {});
        } catch (const std::exception&) {
            return 0LL;
        }
        if (text.rfind(')') == std::string::npos) return 0LL;
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string f;
        long long ticks = 0;
        for (int i = 0; i < 13 && fields >> f; ++i)
            if (i >= 11) ticks += std::stoll(f);
        return ticks;
    };
    const long long before = cpu();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (cpu() < before + 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto stopped = board.stop(SIGTERM);
    client.join();
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.err;
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json()["games"].size(), 41u);
}

// Requests that arrive together on one connection are answered in their order, however many,
// and an answer larger than the socket takes at once arrives whole, with the connection kept.
TEST(BoardSiteTest, ManyRequestsInOnePieceAndALargeAnswerOnOneConnection) {
    ScratchDir dir;
    const auto site = dir.path() / "site";
    std::filesystem::create_directories(site);
    std::string big(8 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i * 7919 % 26);
    std::ofstream(site / "index.html") << "<!DOCTYPE html>";
    std::ofstream(site / "page.js") << "export {};";
    std::ofstream(site / "big.bin", std::ios::binary) << big;
    ServeSettings s = sqliteBoardIn(dir, {"--site", site.string()});
    BoardServer board(s);

    constexpr int kRequests = 20000;
    std::string many;
    for (int i = 0; i < kRequests; ++i)
        many += i % 3 == 2 ? "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n"
                           : "GET /page.js HTTP/1.1\r\nHost: x\r\n\r\n";
    many += "GET /page.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const auto replies = splitReplies(converse(board.port(), many));
    ASSERT_EQ(replies.size(), kRequests + 1u);
    for (int i = 0; i <= kRequests; ++i) {
        const int expected = i % 3 == 2 && i < kRequests ? 404 : 200;
        ASSERT_EQ(replies[i].status, expected) << "answer " << i;
        if (expected == 200) {
            ASSERT_EQ(replies[i].body, "export {};") << "answer " << i;
        }
    }

    const auto large = splitReplies(converse(board.port(),
                                             "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n"
                                             "GET /page.js HTTP/1.1\r\nHost: x\r\nConnection: "
                                             "close\r\n\r\n"));
    ASSERT_EQ(large.size(), 2u);
    EXPECT_EQ(large[0].status, 200);
    EXPECT_TRUE(large[0].body == big) << large[0].body.size() << " bytes";
    EXPECT_EQ(large[1].body, "export {};");
}

// The ids of a level's board, best first, as the running board answers them.
std::vector<long long> boardIds(int port, int level, const std::string& period) {
    const Reply r =
        request(port, "GET", "/api/board?level=" + std::to_string(level) + "&period=" + period);
    EXPECT_EQ(r.status, 200) << r.body;
    const Json board = r.json();
    std::vector<long long> ids;
    for (const auto& e : board["entries"]) ids.push_back(e["id"].get<long long>());
    return ids;
}

TEST_P(BoardTest, AGameFasterThanAnyoneReactsIsKeptOutOfTheBoardsUntilUnhidden) {
    BoardServer board(settings({"--min-play", "0"}));
    const Json first = board.challenge();
    const Reply honest =
        board.submit(first["challenge"], clockItem(first["clock"]) + firstGame(5, "TARO", 30));
    ASSERT_EQ(honest.status, 201) << honest.body;
    const long long honestId = honest.json()["games"][0]["id"];
    const Json c = board.challenge();
    const Reply r =
        board.submit(c["challenge"], clockItem(c["clock"]) + instantGame(c["clock"], 5, "QUICK"));
    ASSERT_EQ(r.status, 201) << r.body;
    const Json game = r.json()["games"][0];
    EXPECT_EQ(game["suspect"], true);
    EXPECT_TRUE(game["rank"].is_null()) << game;
    EXPECT_GT(game["hits"].get<long long>(), honest.json()["games"][0]["hits"].get<long long>());
    const long long id = game["id"];

    // every read of the level's boards, on whichever of the board's threads answers it: each
    // read a few times over, before and after each change
    auto expectBoards = [&](const std::vector<long long>& ids) {
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(boardIds(board.port(), 5, "week"), ids);
            EXPECT_EQ(boardIds(board.port(), 5, "all"), ids);
        }
    };
    const std::vector<long long> honestOnly = {honestId};
    const std::vector<long long> both = {id, honestId};
    expectBoards(honestOnly);
    auto command = [&](const std::string& verb) {
        const auto done =
            runBoard({verb, std::to_string(id), "--database", database()}, dir_.path());
        EXPECT_EQ(done.exitStatus, 0) << verb << ": " << done.err;
    };
    const auto listed = runBoard({"list", "--suspect", "--database", database()}, dir_.path());
    EXPECT_NE(listed.out.find(std::to_string(id) + "\t5\t1\tQUICK\t"), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("suspect"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("TARO"), std::string::npos) << listed.out;

    // each change by an operator shows in the running board's next read: no board is kept
    // past a change on the database
    command("unhide");
    expectBoards(both);
    command("hide");
    expectBoards(honestOnly);
    command("unhide");
    expectBoards(both);
    command("delete");
    expectBoards(honestOnly);
    // and a game stored by another instance of the same database
    {
        BoardServer other(settings({"--min-play", "0"}));
        const Json oc = other.challenge();
        const Reply stored =
            other.submit(oc["challenge"], clockItem(oc["clock"]) + firstGame(5, "JIRO", 60, '8'));
        ASSERT_EQ(stored.status, 201) << stored.body;
        const auto ids = boardIds(board.port(), 5, "all");
        EXPECT_EQ(ids.size(), 2u);
        EXPECT_NE(
            std::find(ids.begin(), ids.end(), stored.json()["games"][0]["id"].get<long long>()),
            ids.end());
    }
}

TEST_P(BoardTest, ThePreviousKeyVerifiesForOneChallengeLifeAfterTheRotationAndNoLonger) {
    constexpr long kLife = 3600;
    constexpr long kSlack = 5;  // the clock difference forgiven (limits.h)
    const std::vector<std::string> options = {"--min-play", "0", "--challenge-life",
                                              std::to_string(kLife)};
    { BoardServer first(settings(options)); }
    std::string oldKey;
    std::getline(std::ifstream(secretPath()), oldKey);
    // the old key kept in a file of its own, to sign tokens with it after the rotation
    const auto owner = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    const std::filesystem::path oldSecret = dir_.path() / "old.secret";
    std::ofstream(oldSecret) << oldKey << "\n";
    std::filesystem::permissions(oldSecret, owner);
    ScratchDir other;
    board_server::loadOrCreateKeyFile(other.path() / "new.secret");
    std::string newKey;
    std::getline(std::ifstream(other.path() / "new.secret"), newKey);
    std::filesystem::remove(secretPath());
    std::ofstream(secretPath()) << newKey << "\n" << oldKey << "\n";
    std::filesystem::permissions(secretPath(), owner);
    // the first instance with both keys records the rotation
    { BoardServer rotated(settings(options)); }

    struct Row {
        const char* what;
        long rotatedAgo;  // seconds
        int status;
    };
    const Row rows[] = {
        {"just rotated", 0, 201},
        {"rotated nearly a challenge life ago", kLife - 60, 201},
        {"rotated a challenge life and the clock slack ago, and a minute", kLife + kSlack + 60,
         403},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // the rotation moved into the past, as every instance reads it when it starts
        runSql(database(),
               "UPDATE board_keys SET retired_at = " +
                   std::to_string(board_server::unixNow() - row.rotatedAgo) +
                   " WHERE retired_at IS NOT NULL",
               dir_.path());
        BoardServer board(settings(options));
        // a token of the old key whose own expiry is far off: only the key's time is judged
        std::string clock;
        const std::string token = tokenIssuedAgo(oldSecret, 0, 86400, &clock);
        const Reply r = board.submit(token, clockItem(clock) + firstGame(1, "SHIRO", 5));
        EXPECT_EQ(r.status, row.status) << r.body;
        if (row.status == 403) {
            EXPECT_EQ(r.json()["error"], "bad-challenge");
        }
        // the new key's challenges are good all along
        const Json c = board.challenge();
        EXPECT_EQ(
            board.submit(c["challenge"], clockItem(c["clock"]) + firstGame(1, "KURO", 7)).status,
            201);
    }
}

TEST(BoardLimitsTest, ConnectionsPastTheCapAreClosedWhileTheOpenOnesAreServed) {
    ScratchDir dir;
    ServeSettings s = sqliteBoardIn(dir);
    s.environment = {"NOKNOK_BOARD_MAX_CONNECTIONS=3"};
    BoardServer board(s);
    // three connections held, each once answered (the start's probe may count for a moment)
    std::vector<std::unique_ptr<HeldConnection>> held;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (held.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        auto c = std::make_unique<HeldConnection>(board.port());
        if (c->get("/api/health").status == 200) held.push_back(std::move(c));
    }
    ASSERT_EQ(held.size(), 3u);
    // past the cap a connection is closed at once, without an answer
    for (int i = 0; i < 3; ++i) EXPECT_EQ(request(board.port(), "GET", "/api/health").status, 0);
    // the held ones are served on and on
    for (auto& c : held) {
        EXPECT_EQ(c->get("/api/board?level=1").status, 200);
        EXPECT_EQ(c->get("/api/health").status, 200);
    }
    // one closed, and a new connection is served again once the board has seen the close
    held.front()->close();
    bool served = false;
    while (!served && std::chrono::steady_clock::now() < deadline) {
        served = request(board.port(), "GET", "/api/health").status == 200;
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(served);
    EXPECT_EQ(held.back()->get("/api/health").status, 200);
    const auto stopped = board.stop();
    EXPECT_EQ(stopped.exitStatus, 0);
    EXPECT_NE(stopped.err.find("connection refused: 3 connections are open"), std::string::npos)
        << stopped.err;

    // a cap that is no number, or past the named limit, is a bad start
    for (const char* bad : {"0", "20001", "many", ""}) {
        testing_support::ChildSpec childSpec;
        childSpec.program = NOKNOK_BOARD_BINARY;
        childSpec.args = {"serve", "--listen", "127.0.0.1:0", "--database", s.database};
        childSpec.dir = dir.path();
        childSpec.environment = {std::string("NOKNOK_BOARD_MAX_CONNECTIONS=") + bad};
        const auto r = testing_support::runChild(childSpec);
        EXPECT_EQ(r.exitStatus, 2) << bad;
        EXPECT_NE(r.err.find("NOKNOK_BOARD_MAX_CONNECTIONS"), std::string::npos) << r.err;
    }
}

TEST(BoardLimitsTest, ReadsLeaveNoSQLiteTransactionOpenThatACheckpointWouldWaitFor) {
    ScratchDir dir;
    const auto file = dir.path() / "board.db";
    BoardServer board(sqliteBoardIn(dir, {"--min-play", "0"}));
    const Json c = board.challenge();
    ASSERT_EQ(
        board.submit(c["challenge"], clockItem(c["clock"]) + firstGame(1, "SABURO", 9)).status,
        201);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(request(board.port(), "GET", "/api/board?level=1").status, 200);
        ASSERT_EQ(request(board.port(), "GET", "/api/health").status, 200);
    }
    // a checkpoint that truncates the write-ahead log waits for no reader of the board's
    testing_support::ChildSpec checkpoint;
    checkpoint.program = "python3";
    checkpoint.args = {"-c",
                       "import sqlite3, sys\n"
                       "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=0)\n"
                       "busy, log, done = c.execute('PRAGMA wal_checkpoint(TRUNCATE)').fetchone()\n"
                       "print(busy, log, done)\n"
                       "sys.exit(busy)\n",
                       file.string()};
    checkpoint.dir = dir.path();
    const auto r = testing_support::runChild(checkpoint);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(request(board.port(), "GET", "/api/board?level=1").json()["entries"].size(), 1u);
}

TEST(BoardLimitsTest, ASQLiteFileAnotherProgramHoldsForWritingIs503AndTheBoardRecoversByItself) {
    ScratchDir dir;
    const auto file = dir.path() / "board.db";
    BoardServer board(sqliteBoardIn(dir, {"--min-play", "0"}));
    const Json c = board.challenge();
    const std::string script = clockItem(c["clock"]) + firstGame(2, "HANAKO", 12);
    // another program takes the file's write lock and keeps it until it is stopped
    const auto held = dir.path() / "held";
    testing_support::ChildSpec lockerSpec;
    lockerSpec.program = "python3";
    lockerSpec.args = {"-c",
                       "import pathlib, signal, sqlite3, sys\n"
                       "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                       "c.execute('BEGIN IMMEDIATE')\n"
                       "pathlib.Path(sys.argv[2]).write_text('held')\n"
                       "signal.pause()\n",
                       file.string(), held.string()};
    lockerSpec.dir = dir.path();
    Child locker(lockerSpec);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(held) && locker.running() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(held)) << locker.stop(SIGKILL).err;

    // the submission waits for the lock as long as the busy timeout allows, then says so
    const Reply refused = board.submit(c["challenge"], script);
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_EQ(refused.json()["error"], "unavailable");
    // the reads go on meanwhile
    EXPECT_EQ(request(board.port(), "GET", "/api/board?level=2").status, 200);

    locker.stop(SIGTERM);
    // nothing was stored: the same submission is the first to count its game
    const Reply stored = board.submit(c["challenge"], script);
    EXPECT_EQ(stored.status, 201) << stored.body;
    ASSERT_EQ(stored.json()["games"].size(), 1u);
    EXPECT_EQ(stored.json()["games"][0]["rank"], 1);
    const auto stopped = board.stop();
    const auto logged =
        stopped.err.find(": 503 unavailable: the database cannot be reached; nothing was stored (");
    ASSERT_NE(logged, std::string::npos) << stopped.err;
    EXPECT_NE(stopped.err.find("database is locked", logged), std::string::npos) << stopped.err;
}

// A secret file that holds no usable key stops the start at once, naming the file and why;
// one that is a FIFO with no writer is not waited on.
TEST(BoardKeyTest, ASecretFileWithoutAUsableKeyStopsTheStartWithItsReason) {
    ScratchDir dir;
    const auto key = std::string(64, 'a') + "\n";
    const auto write = [&](const char* name, const std::string& text, mode_t mode) {
        const auto path = dir.path() / name;
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    };
    const auto fifo = dir.path() / "fifo.secret";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(dir.path() / "folder.secret");
    struct Row {
        const char* what;
        std::filesystem::path file;
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"a FIFO", fifo, "not a regular file"},
        {"a folder", dir.path() / "folder.secret", "not a regular file"},
        {"in a folder that is not there", dir.path() / "none" / "board.secret",
         "cannot be created"},
        {"empty", write("empty.secret", "", 0600), "its first line is not a key"},
        {"a short key", write("short.secret", "abcd\n", 0600), "its first line is not a key"},
        {"a second line that is no key", write("second.secret", key + "xyz\n", 0600),
         "its second line is not a key"},
        {"readable by its group", write("group.secret", key, 0640), "readable by others"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testing_support::ChildSpec childSpec;
        childSpec.program = NOKNOK_BOARD_BINARY;
        childSpec.args = {"serve",
                          "--listen",
                          "127.0.0.1:0",
                          "--database",
                          "sqlite:" + (dir.path() / "board.db").string(),
                          "--secret-file",
                          row.file.string()};
        childSpec.dir = dir.path();
        const auto r = testing_support::runChild(childSpec);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        EXPECT_NE(r.err.find("secret file " + row.file.string() + ": " + row.reason),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A HEAD of the API says the length of the answer a GET would have, and sends no body.
TEST(BoardLimitsTest, AHeadOfTheApiSaysTheLengthOfItsGet) {
    ScratchDir dir;
    BoardServer board(sqliteBoardIn(dir));
    for (const char* target :
         {"/api/health", "/api/board?level=2&period=all", "/api/board", "/api/nothing"}) {
        SCOPED_TRACE(target);
        const Reply get = request(board.port(), "GET", target);
        const Reply head = request(board.port(), "HEAD", target);
        EXPECT_EQ(head.status, get.status);
        EXPECT_EQ(head.body, "");
        ASSERT_TRUE(head.headers.contains("content-length"));
        EXPECT_EQ(head.headers.at("content-length"), std::to_string(get.body.size()));
    }
}

// A client that asks to hear whether its body is wanted (Expect: 100-continue) is told at
// once: 100 Continue, or the final answer when the headers decide it.
TEST(BoardLimitsTest, AClientThatExpectsAContinueIsAnsweredBeforeItSendsItsBody) {
    ScratchDir dir;
    BoardServer board(sqliteBoardIn(dir));
    struct Row {
        const char* what;
        const char* target;
        std::size_t length;
        bool continued;
        int status;
    };
    const std::vector<Row> rows = {
        {"a submission", "/api/submissions", 2, true, 400},
        {"a body over 256 KiB", "/api/submissions", 300 * 1024, false, 413},
        {"an unknown path", "/api/nothing", 2, false, 404},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string raw = sendAfterFirstAnswer(
            board.port(),
            std::string("POST ") + row.target +
                " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nConnection: close\r\n"
                "Content-Length: " +
                std::to_string(row.length) + "\r\n\r\n",
            // a body refused by its headers is not sent: the board has closed the connection
            row.continued ? "{}" : "");
        constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        EXPECT_EQ(raw.starts_with(kContinue), row.continued) << raw;
        const auto replies = splitReplies(row.continued ? raw.substr(kContinue.size()) : raw);
        ASSERT_EQ(replies.size(), 1u) << raw;
        EXPECT_EQ(replies[0].status, row.status) << raw;
    }
}

// A request whose body's length cannot be told (a Transfer-Encoding that does not end in
// chunked) is refused and its connection closed: its body is never read as the requests
// that follow it.
TEST(BoardLimitsTest, ABodyOfAnUnknownLengthIsRefusedAndNotReadAsTheNextRequest) {
    ScratchDir dir;
    BoardServer board(sqliteBoardIn(dir));
    const std::string behind = "GET /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    for (const char* coding : {"identity", "gzip", "chunked, gzip", "x"}) {
        SCOPED_TRACE(coding);
        for (const char* target : {"/api/challenges", "/api/submissions", "/nothing"}) {
            SCOPED_TRACE(target);
            const auto replies =
                splitReplies(converse(board.port(), std::string("POST ") + target +
                                                        " HTTP/1.1\r\nHost: x\r\n"
                                                        "Transfer-Encoding: " +
                                                        coding + "\r\n\r\n" + behind));
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(replies[0].status, 400);
            EXPECT_EQ(replies[0].json().value("error", ""), "bad-request") << replies[0].body;
            EXPECT_EQ(replies[0].headers.at("connection"), "close");
        }
    }
    const auto stopped = board.stop();
    EXPECT_NE(stopped.err.find(": 400 bad-request: the body's length cannot be told"),
              std::string::npos)
        << stopped.err;
}

// A request whose client went away before its body's end has its line in the log, as one
// cut off by the body's deadline has.
TEST(BoardLimitsTest, ABodyCutOffByItsClientHasItsLogLine) {
    ScratchDir dir;
    BoardServer board(sqliteBoardIn(dir));
    // the board closes the connection once it has seen the end: its line is written by then
    EXPECT_EQ(sendAndEnd(board.port(),
                         "POST /api/submissions HTTP/1.1\r\nHost: x\r\n"
                         "Content-Length: 100\r\n\r\n{\"chall"),
              "");
    const auto stopped = board.stop();
    EXPECT_EQ(stopped.exitStatus, 0);
    EXPECT_NE(stopped.err.find("POST /api/submissions: the connection closed before the "
                               "request's body had arrived"),
              std::string::npos)
        << stopped.err;
}

// Limits scaled down below one request at once still let each client in once, and then
// refill at the scaled rate.
TEST(BoardLimitsTest, LimitsScaledBelowOneRequestAtOnceStillTakeTheFirst) {
    ScratchDir dir;
    // a thousandth: 0.06 challenges and 0.12 submissions at once, refilled one in 1000 s and
    // one in 500 s
    BoardServer board(sqliteBoardIn(dir, {"--rate-scale", "0.001"}));
    EXPECT_EQ(request(board.port(), "POST", "/api/challenges").status, 201);
    const Reply limited = request(board.port(), "POST", "/api/challenges");
    EXPECT_EQ(limited.status, 429);
    ASSERT_TRUE(limited.headers.contains("retry-after"));
    EXPECT_EQ(limited.headers.at("retry-after"), "1000");
    EXPECT_EQ(request(board.port(), "POST", "/api/submissions", "not json").status, 400);
    EXPECT_EQ(request(board.port(), "POST", "/api/submissions", "not json").status, 429);
}

// An operator command other than migrate, on a SQLite file that is not there (a mistyped
// path), says so and fails, and leaves no new database, nor a backup of one, behind.
TEST(BoardOperatorTest, CommandsOnASQLiteFileThatIsNotThereFailAndCreateNothing) {
    ScratchDir dir;
    const auto missing = dir.path() / "mistyped.db";
    const auto copy = dir.path() / "copy.db";
    const std::vector<std::vector<std::string>> commands = {
        {"list"},     {"list", "--suspect"},     {"hide", "1"}, {"unhide", "1"}, {"delete", "1"},
        {"reverify"}, {"backup", copy.string()},
    };
    for (auto args : commands) {
        SCOPED_TRACE(args.front());
        args.push_back("--database");
        args.push_back("sqlite:" + missing.string());
        const auto r = runBoard(args, dir.path());
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("no database at " + missing.string()), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(missing));
        EXPECT_FALSE(std::filesystem::exists(copy));
    }
    // migrate is the command that makes one
    const auto migrated =
        runBoard({"migrate", "--database", "sqlite:" + missing.string()}, dir.path());
    EXPECT_EQ(migrated.exitStatus, 0) << migrated.err;
    EXPECT_EQ(runBoard({"list", "--database", "sqlite:" + missing.string()}, dir.path()).exitStatus,
              0);

    // a folder where the file should be: the message names it
    const auto folder = dir.path() / "folder.db";
    std::filesystem::create_directory(folder);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", "--database", "sqlite:" + folder.string()},
          std::vector<std::string>{"serve", "--database", "sqlite:" + folder.string(),
                                   "--secret-file", (dir.path() / "secret").string(), "--listen",
                                   "127.0.0.1:0"}}) {
        SCOPED_TRACE(args.front());
        const auto r = runBoard(args, dir.path());
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        EXPECT_NE(r.err.find("the database (SQLite " + folder.string() + "): "), std::string::npos)
            << r.err;
    }
}

// A database whose schema a newer program wrote is refused by serve and by every command,
// rather than read and written as if it were this program's.
TEST(BoardOperatorTest, ASchemaNewerThanTheProgramsIsRefused) {
    ScratchDir dir;
    const auto db = dir.path() / "board.db";
    const std::string url = "sqlite:" + db.string();
    ASSERT_EQ(runBoard({"migrate", "--database", url}, dir.path()).exitStatus, 0);
    runSql(url, "INSERT INTO schema_version (version, applied_at) VALUES (99, 0)", dir.path());
    const std::vector<std::vector<std::string>> commands = {
        {"migrate"},
        {"list"},
        {"reverify"},
        {"serve", "--listen", "127.0.0.1:0", "--secret-file", (dir.path() / "secret").string()},
    };
    for (auto args : commands) {
        SCOPED_TRACE(args.front());
        args.push_back("--database");
        args.push_back(url);
        const auto r = runBoard(args, dir.path());
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("schema is at version 99, newer than this program's"),
                  std::string::npos)
            << r.err;
    }
}

// A page's policy holds the hash of each of its inline scripts, whatever their size, and the
// reading of a large page, or of one whose script never ends, stays within the stack.
TEST(BoardSiteTest, APagesPolicyHashesEachInlineScriptHoweverLargeThePage) {
    const std::string large(1024 * 1024, 'x');
    struct Row {
        const char* what;
        std::string html;
        std::vector<std::string> inlineScripts;
    };
    const std::vector<Row> rows = {
        {"two inline, one from a file",
         "<head><script>a = 1;</script><script src=\"p.js\"></script><script>\nb\n</script>",
         {"a = 1;", "\nb\n"}},
        {"tags in capitals, attributes on a line of their own",
         "<SCRIPT\ntype=\"module\">c</Script><scripts>no</scripts>",
         {"c"}},
        {"an empty one", "<script></script>", {""}},
        {"an inline script of 1 MiB", "<script>" + large + "</script>", {large}},
        {"a tag with 1 MiB of attributes", "<script " + large + ">d</script>", {"d"}},
        {"a page of 1 MiB whose script never ends", "<script>" + large, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string policy = board_server::pagePolicy(row.html, {});
        std::size_t hashes = 0;
        for (std::size_t at = 0; (at = policy.find("'sha256-", at)) != std::string::npos; ++at)
            ++hashes;
        EXPECT_EQ(hashes, row.inlineScripts.size()) << policy;
        for (const auto& text : row.inlineScripts)
            EXPECT_NE(policy.find("'sha256-" + board_server::sha256Base64(text) + "'"),
                      std::string::npos)
                << policy;
    }
}

TEST(BoardSiteTest, TheSiteIsServedWithItsTypesCachingAndPolicy) {
    ScratchDir dir;
    const auto site = dir.path() / "site";
    std::filesystem::create_directories(site / "sub");
    const std::string inlineScript = "\n  window.x = 1;\n";
    {
        std::ofstream(site / "index.html")
            << "<!DOCTYPE html><html><head><script>" << inlineScript
            << "</script><script src=\"page.js\" type=\"module\"></script>"
            << "</head></html>";
        std::ofstream(site / "page.js") << "export {};";
        std::ofstream(site / "noknok.wasm") << "\0asm";
        std::ofstream(site / "app.0123abcd.js") << "1";
        std::ofstream(site / "manifest.webmanifest") << "{}";
        std::ofstream(site / "sub" / "x.css") << "";
        std::ofstream(site / ".hidden") << "secret";
    }
    std::ofstream(dir.path() / "outside.txt") << "not the site's";
    ServeSettings s =
        sqliteBoardIn(dir, {"--site", site.string(), "--allow-origin", "https://other.example"});
    BoardServer board(s);
    const Reply page = request(board.port(), "GET", "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
    const std::string csp = page.headers.at("content-security-policy");
    EXPECT_NE(csp.find("'sha256-" + board_server::sha256Base64(inlineScript) + "'"),
              std::string::npos)
        << csp;
    EXPECT_NE(csp.find("'wasm-unsafe-eval'"), std::string::npos);
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos);
    EXPECT_EQ(request(board.port(), "GET", "/page.js").headers.at("content-type"),
              "text/javascript; charset=utf-8");
    EXPECT_EQ(request(board.port(), "GET", "/noknok.wasm").headers.at("content-type"),
              "application/wasm");
    EXPECT_EQ(request(board.port(), "GET", "/manifest.webmanifest").headers.at("content-type"),
              "application/manifest+json");
    EXPECT_EQ(request(board.port(), "GET", "/page.js").headers.at("cache-control"), "no-cache");
    EXPECT_NE(request(board.port(), "GET", "/app.0123abcd.js")
                  .headers.at("cache-control")
                  .find("immutable"),
              std::string::npos);
    EXPECT_EQ(request(board.port(), "GET", "/sub/x.css").status, 200);
    for (const char* path : {"/.hidden", "/../outside.txt", "/sub/../../outside.txt",
                             "/%2e%2e/outside.txt", "/nothing.js"})
        EXPECT_EQ(request(board.port(), "GET", path).status, 404) << path;
    EXPECT_EQ(request(board.port(), "POST", "/page.js").status, 405);
    const Reply head = request(board.port(), "HEAD", "/page.js");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");

    // the API for a page of an allowed origin: the preflight, then the answer it may read
    const Reply preflight =
        request(board.port(), "OPTIONS", "/api/submissions", "",
                {"Origin: https://other.example", "Access-Control-Request-Method: POST",
                 "Access-Control-Request-Headers: content-type"});
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.headers.at("access-control-allow-origin"), "https://other.example");
    EXPECT_NE(preflight.headers.at("access-control-allow-headers").find("Content-Type"),
              std::string::npos);
    const Reply allowed =
        request(board.port(), "POST", "/api/challenges", "", {"Origin: https://other.example"});
    EXPECT_EQ(allowed.headers.at("access-control-allow-origin"), "https://other.example");
    // a 429's Retry-After is the page's to read
    EXPECT_EQ(allowed.headers.at("access-control-expose-headers"), "Retry-After");
    const Reply other =
        request(board.port(), "POST", "/api/challenges", "", {"Origin: https://evil.example"});
    EXPECT_FALSE(other.headers.contains("access-control-allow-origin"));
    EXPECT_FALSE(other.headers.contains("access-control-expose-headers"));
    EXPECT_EQ(request(board.port(), "OPTIONS", "/api/submissions", "",
                      {"Origin: https://evil.example", "Access-Control-Request-Method: POST"})
                  .status,
              405);
}

#ifdef NOKNOK_BOARD_POSTGRESQL_TESTS
INSTANTIATE_TEST_SUITE_P(Engines, BoardTest, ::testing::Values(Engine::sqlite, Engine::postgresql),
                         engineName);
#else
INSTANTIATE_TEST_SUITE_P(Engines, BoardTest, ::testing::Values(Engine::sqlite), engineName);
#endif

}  // namespace
