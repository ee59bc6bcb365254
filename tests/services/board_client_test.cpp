/*
 * Drives the board client against a fake board whose answers each test chooses, and checks the
 * lines it prints, the requests it sends and the games it keeps on file. A helper takes one client
 * through a whole run: the clock is asked for first, then the games are handed over, then the end
 * waits a limited time for the answers. A ranked run needs a challenge before its games are sent.
 * A game without a final answer is kept under its board's address, and a later run to that address
 * sends it again, even an unranked one.
 */
#include "system/board_client/board_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "fake_board.h"
#include "support/files.h"

namespace {

using services::BoardClientSettings;
using services::KeptEntries;
using services::KeptSubmissions;
using services::Submission;
using testing::HasSubstr;
using testing_support::FakeBoard;
using testing_support::FakeRequest;
using testing_support::jsonAnswer;
using testing_support::ScratchDir;

const std::string kChallenge =
    R"({"challenge":"tok.sig","clock":"21:04:05.06","expires":"2026-12-22T10:00:00Z"})";
// One game is ranked; the other is suspect, has a null rank and carries an escape character in its
// name, so both wordings and the escaping of names are covered.
const std::string kGames =
    R"({"games":[{"id":7,"level":5,"slot":1,"name":"TARO","strikes":40,"hits":31,"rank":2,"suspect":false},)"
    R"({"id":8,"level":5,"slot":2,"name":"\u001b[31mX","strikes":3,"hits":3,"rank":null,"suspect":true}]})";
// In URL-safe base64 these are AAEC for 0, 1, 2 and -_8 for 0xfb, 0xff, so both characters that
// differ from the plain alphabet occur.
const std::vector<std::uint8_t> kFile = {0, 1, 2, 0xfb, 0xff};
const std::string kRecording = "{clock 21:04:05.06}\nx5x1x{wait 900}q\n";

struct BoardRun {
    std::string lines;
    std::vector<std::string> noted;
    std::optional<std::string> clock;
};

// One run on the board: its challenge, one game written back, its end.
BoardRun play(const std::string& url, const std::filesystem::path& kept, bool ranked = true,
              int games = 1) {
    std::ostringstream errors;
    BoardRun run;
    BoardClientSettings settings;
    settings.keptFile = kept.string();
    settings.errors = &errors;
    settings.endWait = std::chrono::seconds(20);
    settings.submission = {std::chrono::seconds(10), std::chrono::seconds(20)};
    settings.alsoTo = [&run](const std::string& line) { run.noted.push_back(line); };
    {
        // The inner scope ends the client before its output is read and before run, which alsoTo
        // holds by reference, is returned.
        auto client = services::makeBoardClient(url, ranked, settings);
        run.clock = client->seedClock();
        for (int i = 0; i < games; ++i) client->gameWrittenBack(kFile, kRecording);
        client->runEnded();
    }
    run.lines = errors.str();
    return run;
}

// Only the entries of the given board come back. A failed read yields something true, which fails
// the test without stopping it.
std::vector<Submission> keptFor(const std::filesystem::path& kept, const std::string& board) {
    KeptEntries out;
    EXPECT_FALSE(KeptSubmissions(kept.string()).read(board, out));
    return out.entries;
}

TEST(BoardClient, ARankedRunTakesTheChallengeAndSendsEachGameWithTheFileAndTheRecording) {
    FakeBoard board([](const FakeRequest& request) {
        return jsonAnswer(201, request.path == "/api/challenges" ? kChallenge : kGames);
    });
    ScratchDir dir;
    // The slash at the end of the address must not double in the request paths checked below.
    const BoardRun run = play(board.url() + "/", dir.path() / "tapo.board");
    EXPECT_EQ(run.clock, "21:04:05.06");
    const auto requests = board.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/challenges");
    EXPECT_EQ(requests[1].path, "/api/submissions");
    const auto body = nlohmann::json::parse(requests[1].body);
    EXPECT_EQ(body["challenge"], "tok.sig");
    EXPECT_EQ(body["file"], "AAEC-_8");
    EXPECT_EQ(body["script"], kRecording);
    EXPECT_THAT(run.lines,
                HasSubstr("board: level 5 slot 1 TARO: 31 hits, 40 strikes, rank 2 this week\n"));
    // a name from the board is shown, never obeyed, by the terminal
    EXPECT_THAT(run.lines, HasSubstr("board: level 5 slot 2 \\x1B[31mX: 3 hits, 3 strikes, not "
                                     "ranked until it is checked\n"));
    // The two games in the answer make one line each, though only one submission was sent.
    EXPECT_EQ(run.noted.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tapo.board"));
}

// Every answer the board can give, and some it should not: a final one is never sent again;
// any other keeps the game for the next run; every one is a line.
TEST(BoardClient, EachAnswerIsOneLineAndOnlyFinalOnesLetTheGameGo) {
    struct Case {
        std::string answer;
        const char* line;
        bool kept;
    };
    const auto error = [](int status, const char* word, const std::string& headers = "") {
        return jsonAnswer(status, std::string(R"({"error":")") + word + R"(","message":"said so"})",
                          headers);
    };
    // The first four answers are final and let the game go. The next three, the ones that can't be
    // read as a list of games and the broken HTTP keep it, even with status 201. Expected lines
    // without a line end pin only how the message begins.
    const Case cases[] = {
        {error(409, "already-counted"), "board: already-counted: said so\n", false},
        {error(410, "challenge-expired"), "board: challenge-expired: said so\n", false},
        {error(422, "bad-name"), "board: bad-name: said so\n", false},
        {error(403, "bad-challenge"), "board: bad-challenge: said so\n", false},
        {error(503, "unavailable"), "board: unavailable: said so\n", true},
        {error(429, "rate-limited", "Retry-After: 3\r\n"), "board: rate-limited: said so\n", true},
        {error(500, "oops"), "board: oops: said so\n", true},
        {jsonAnswer(200, "<html>hello</html>"), "board: bad-answer: HTTP 200", true},
        {jsonAnswer(201, R"({"games":[{"level":5}]})"), "board: bad-answer: HTTP 201", true},
        {jsonAnswer(404, "Not Found"), "board: bad-answer: HTTP 404", true},
        {"HTTP/1.1 garbage\r\n\r\n", "board: unreachable: ", true},
    };
    for (const Case& c : cases) {
        // The challenge succeeds in every case, so the answer under test is the submission's
        // alone.
        FakeBoard board([&](const FakeRequest& request) {
            return request.path == "/api/challenges" ? jsonAnswer(201, kChallenge) : c.answer;
        });
        ScratchDir dir;
        const BoardRun run = play(board.url(), dir.path() / "tapo.board");
        EXPECT_THAT(run.lines, HasSubstr(c.line)) << c.answer;
        EXPECT_EQ(keptFor(dir.path() / "tapo.board", board.url()).size(), c.kept ? 1u : 0u)
            << c.answer;
        if (c.kept) {
            EXPECT_THAT(run.lines, HasSubstr("kept in "));
        }
    }
}

TEST(BoardClient, NoChallengeInTimeOrNoneAtAllLeavesTheRunUnranked) {
    const std::string silent = "silent";
    // Silence runs into the wait, the 201 carries the impossible hour 25, the 503 is a refusal and
    // the last is no HTTP at all. A good status alone therefore doesn't make a run ranked.
    const std::string cases[] = {
        silent, jsonAnswer(201, R"({"challenge":"t","clock":"25:00:00.00"})"),
        jsonAnswer(503, R"({"error":"unavailable","message":"down"})"), "not http at all"};
    for (const std::string& answer : cases) {
        FakeBoard board([&](const FakeRequest&) -> std::optional<std::string> {
            if (answer == silent) return std::nullopt;
            return answer;
        });
        ScratchDir dir;
        std::ostringstream errors;
        BoardClientSettings settings;
        settings.keptFile = (dir.path() / "tapo.board").string();
        settings.errors = &errors;
        settings.challengeWait = std::chrono::milliseconds(300);
        auto client = services::makeBoardClient(board.url(), true, settings);
        EXPECT_FALSE(client->seedClock()) << answer;
        // an unranked run's games are its own
        client->gameWrittenBack(kFile, kRecording);
        client->runEnded();
        EXPECT_THAT(errors.str(), HasSubstr("the run is unranked, on the local clock")) << answer;
        // The single request is the challenge; the game was neither sent nor, as the next check
        // shows, kept.
        EXPECT_EQ(board.requests().size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "tapo.board"));
    }
}

// A board that takes the game and never answers: the run's end waits no longer than it may,
// and keeps the game.
TEST(BoardClient, TheEndWaitsForASlowBoardOnlySoLongThenKeepsTheGame) {
    FakeBoard board([](const FakeRequest& request) -> std::optional<std::string> {
        if (request.path == "/api/challenges") return jsonAnswer(201, kChallenge);
        return std::nullopt;
    });
    ScratchDir dir;
    std::ostringstream errors;
    BoardClientSettings settings;
    settings.keptFile = (dir.path() / "tapo.board").string();
    settings.errors = &errors;
    // This is the limit under test; the 15 seconds checked below leave ample room for a slow
    // machine.
    settings.endWait = std::chrono::milliseconds(300);
    auto client = services::makeBoardClient(board.url(), true, settings);
    // Without a challenge the run would be unranked and its games would not be kept, so the test
    // can't go on.
    ASSERT_TRUE(client->seedClock());
    client->gameWrittenBack(kFile, kRecording);
    // The extra x tells the two games apart, so that their order in the kept file can be checked.
    client->gameWrittenBack(kFile, kRecording + "x");
    const auto start = std::chrono::steady_clock::now();
    client->runEnded();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    const auto kept = keptFor(dir.path() / "tapo.board", board.url());
    ASSERT_EQ(kept.size(), 2u) << errors.str();
    EXPECT_EQ(kept[0].script, kRecording);
    EXPECT_EQ(kept[1].script, kRecording + "x");
    // The challenge is kept with the game, because a later run's submission has to carry it.
    EXPECT_EQ(kept[0].challenge, "tok.sig");
}

// What an earlier run kept goes to its own board (and no other) on the next run, before the
// run's own games, whether or not the run is ranked; a final answer lets it go, others keep it.
TEST(BoardClient, KeptGamesGoToTheirBoardOnTheNextRunOnce) {
    // Counts submissions only, since a challenge returns before it: the first is accepted, the
    // second is too old and the third is put off.
    int answered = 0;
    FakeBoard board([&](const FakeRequest& request) {
        if (request.path == "/api/challenges") return jsonAnswer(201, kChallenge);
        switch (answered++) {
            case 0:
                return jsonAnswer(201, kGames);
            case 1:
                return jsonAnswer(410, R"({"error":"challenge-expired","message":"too old"})");
            default:
                return jsonAnswer(503, R"({"error":"unavailable","message":"down"})");
        }
    });
    ScratchDir dir;
    const auto path = dir.path() / "tapo.board";
    const KeptSubmissions kept(path.string());
    const Submission first{board.url(), "one", "", "{clock 01:00:00.00}\nq\n"};
    const Submission second{board.url(), "two", "", "{clock 02:00:00.00}\nq\n"};
    const Submission third{board.url(), "three", "", "{clock 03:00:00.00}\nq\n"};
    const Submission other{"http://127.0.0.1:1", "four", "", "{clock 04:00:00.00}\nq\n"};
    // The other board's game stands second in the file, so sending one, two, three shows both the
    // choice by address and the order.
    ASSERT_FALSE(kept.add({first, other, second, third}));

    const BoardRun run = play(board.url(), path, false);
    EXPECT_FALSE(run.clock);
    EXPECT_THAT(run.lines, HasSubstr("the run's clock is given, so the run is unranked"));
    const auto requests = board.requests();
    // The three kept games make up all the requests: this unranked run asks for no challenge and
    // its own game isn't sent.
    ASSERT_EQ(requests.size(), 3u) << run.lines;
    EXPECT_EQ(nlohmann::json::parse(requests[0].body)["challenge"], "one");
    EXPECT_EQ(nlohmann::json::parse(requests[1].body)["challenge"], "two");
    EXPECT_EQ(nlohmann::json::parse(requests[2].body)["challenge"], "three");
    EXPECT_THAT(run.lines, HasSubstr("rank 2 this week"));
    EXPECT_THAT(run.lines, HasSubstr("board: challenge-expired: too old\n"
                                     "board: the game kept from an earlier run is dropped\n"));
    // Only the 503 leaves its game in the file for this board; the entry for the other address was
    // not touched.
    EXPECT_EQ(keptFor(path, board.url()), std::vector<Submission>{third});
    EXPECT_EQ(keptFor(path, "http://127.0.0.1:1"), std::vector<Submission>{other});
}

}  // namespace
