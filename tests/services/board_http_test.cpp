/*
 * Runs the board's HTTP client against a FakeBoard on the loopback address: a test gives the fake
 * a handler, calls postJson, then compares the answer it got with the requests the fake recorded.
 * In these tests status 0 stands for a call without a usable answer, whether refused, late,
 * aborted or too large, and the other fields tell these apart. The two address helpers are checked
 * on strings alone, without a server.
 */
#include "system/board_client/board_http.h"

#include <gtest/gtest.h>

#include "fake_board.h"

namespace {

using services::apiUrl;
using services::boardKey;
using services::HttpLimits;
using services::postJson;
using testing_support::FakeBoard;
using testing_support::FakeRequest;
using testing_support::jsonAnswer;

// Generous limits for calls that should be answered at once, so that a slow machine does not turn
// them into timeouts; the timeout test passes its own.
constexpr HttpLimits kLimits{std::chrono::seconds(10), std::chrono::seconds(30)};

// The abort callback for calls that must run to their end: returning true is what makes postJson
// give up.
bool never() {
    return false;
}

TEST(BoardHttp, JoinsTheApiPathsToTheBoardWithOrWithoutItsTrailingSlash) {
    struct Case {
        const char* board;
        const char* path;
        const char* url;
    };
    // The last row combines both cases: two slashes after the board and none before the path still
    // give a single slash between them, and the folder noknok stays in the address.
    const Case cases[] = {
        {"http://127.0.0.1:8099", "/api/challenges", "http://127.0.0.1:8099/api/challenges"},
        {"http://127.0.0.1:8099/", "/api/challenges", "http://127.0.0.1:8099/api/challenges"},
        {"https://games.example/noknok", "/api/submissions",
         "https://games.example/noknok/api/submissions"},
        {"https://games.example/noknok//", "api/submissions",
         "https://games.example/noknok/api/submissions"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apiUrl(c.board, c.path), c.url) << c.board;
    }
    // what is kept for a board is found again whichever way its address was written
    EXPECT_EQ(boardKey("http://a/"), "http://a");
    EXPECT_EQ(boardKey("http://a/b//"), "http://a/b");
}

TEST(BoardHttp, PostsTheJsonAndReadsTheAnswer) {
    FakeBoard board([](const FakeRequest&) { return jsonAnswer(201, R"({"ok":1})"); });
    const auto answer = postJson(board.url() + "/api/x", R"({"a":"b"})", kLimits, never);
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, R"({"ok":1})");
    // ASSERT ends the test here, as the lines below index the list and must not do so when it is
    // empty.
    ASSERT_EQ(board.requests().size(), 1u);
    EXPECT_EQ(board.requests()[0].method, "POST");
    EXPECT_EQ(board.requests()[0].path, "/api/x");
    EXPECT_EQ(board.requests()[0].body, R"({"a":"b"})");
}

// Nothing but http and https, neither asked for nor where a board's redirect points: the
// player's games go to no file, mail server or other service libcurl could reach.
TEST(BoardHttp, RefusesEveryProtocolButHttpAndHttpsAndRedirectsToThem) {
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/",
                            "dict://127.0.0.1/", "smtp://127.0.0.1/"}) {
        const auto answer = postJson(url, "{}", kLimits, never);
        EXPECT_EQ(answer.status, 0) << url;
        EXPECT_TRUE(answer.body.empty()) << url;
        EXPECT_FALSE(answer.failure.empty()) << url;
    }
    for (const char* target : {"file:///etc/passwd", "ftp://127.0.0.1:1/", "scp://127.0.0.1/x"}) {
        FakeBoard board([&](const FakeRequest&) {
            return std::string("HTTP/1.1 302 Found\r\nLocation: ") + target +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        });
        const auto answer = postJson(board.url() + "/api/x", "{}", kLimits, never);
        // The board did answer, with 302, yet that status is not passed on: a redirect that may
        // not be followed counts as no answer.
        EXPECT_EQ(answer.status, 0) << target;
        EXPECT_TRUE(answer.body.empty()) << target;
        // The one request proves that the client reached the board, so the failure comes from the
        // redirect's target.
        EXPECT_EQ(board.requests().size(), 1u) << target;
    }
}

TEST(BoardHttp, FollowsARedirectWithinHttpWithTheSameRequest) {
    FakeBoard board([](const FakeRequest& request) -> std::optional<std::string> {
        // This Location names no host, so the client must resolve it against the address it asked,
        // which leads back to the same fake.
        if (request.path == "/old/api/x")
            return "HTTP/1.1 301 Moved\r\nLocation: /new/api/x\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n";
        return jsonAnswer(201, "{}");
    });
    const auto answer = postJson(board.url() + "/old/api/x", R"({"a":1})", kLimits, never);
    EXPECT_EQ(answer.status, 201);
    ASSERT_EQ(board.requests().size(), 2u);
    // HTTP clients commonly turn a POST into a GET without a body after a 301, which would lose
    // the submission.
    EXPECT_EQ(board.requests()[1].method, "POST");
    EXPECT_EQ(board.requests()[1].body, R"({"a":1})");
}

TEST(BoardHttp, GivesUpOnABoardThatDoesNotAnswerOrAnswersTooMuch) {
    // The fake accepts and then holds the connection, so the client sees neither bytes nor a close
    // and only its own limit of 300 ms can end the call.
    FakeBoard silent([](const FakeRequest&) { return std::nullopt; });
    const auto start = std::chrono::steady_clock::now();
    const auto late =
        postJson(silent.url(), "{}",
                 HttpLimits{std::chrono::seconds(5), std::chrono::milliseconds(300)}, never);
    EXPECT_EQ(late.status, 0);
    EXPECT_TRUE(late.timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    bool asked = false;
    // The callback returns true the first time it is asked, so the abort ends this call and not
    // the 30 seconds of kLimits.
    const auto aborted = postJson(silent.url(), "{}", kLimits, [&] { return asked = true; });
    EXPECT_EQ(aborted.status, 0);
    EXPECT_TRUE(aborted.aborted);

    FakeBoard endless([](const FakeRequest&) {
        // One byte over the limit in an otherwise good answer: status 0 can only come from the
        // size, and the body is dropped rather than cut.
        return jsonAnswer(201, std::string(services::kMostAnswerBytes + 1, ' '));
    });
    const auto tooMuch = postJson(endless.url(), "{}", kLimits, never);
    EXPECT_EQ(tooMuch.status, 0);
    EXPECT_TRUE(tooMuch.body.empty());
}

TEST(BoardHttp, SaysWhyWhenNothingListens) {
    int port = 0;
    {
        // Takes a port the system just handed out and frees it again, so that connecting to it is
        // refused at once instead of running into a timeout.
        FakeBoard gone([](const FakeRequest&) { return std::nullopt; });
        port = gone.port();
    }
    const auto answer =
        postJson("http://127.0.0.1:" + std::to_string(port) + "/api/x", "{}", kLimits, never);
    EXPECT_EQ(answer.status, 0);
    EXPECT_FALSE(answer.timedOut);
    EXPECT_FALSE(answer.failure.empty());
}

}  // namespace
