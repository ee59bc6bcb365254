// The desktop program against a real board: noknok-board on SQLite in a scratch folder, its
// play-time check off, on a free port of 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "support/child_run.h"
#include "support/files.h"
#include "support/player_bytes.h"
#include "system/board_client/kept_submissions.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing_support::ChildResult;
using testing_support::ChildSpec;
using testing_support::RunningChild;
using testing_support::ScratchDir;

#ifdef NOKNOK_BOARD_BINARY
constexpr const char* kBoardBinary = NOKNOK_BOARD_BINARY;
#else
constexpr const char* kBoardBinary = nullptr;
#endif

// The board of one test: started, stopped, and started again on the same port and database.
class Board {
public:
    explicit Board(const std::filesystem::path& dir) : dir_(dir) {}

    // True once it listens; on `port` when given, else on a free one.
    bool start(int port = 0) {
        server_.emplace(std::vector<std::string>{kBoardBinary, "serve", "--listen",
                                                 "127.0.0.1:" + std::to_string(port), "--database",
                                                 database(), "--min-play", "0", "--threads", "2"},
                        std::vector<std::string>{testing_support::asanOptions("detect_leaks=0")},
                        dir_);
        const std::optional<std::string> line = server_->line(60s);
        const std::regex listening(R"(listening on http://127\.0\.0\.1:([0-9]+)/)");
        std::smatch found;
        if (!line || !std::regex_match(*line, found, listening)) return false;
        port_ = std::stoi(found[1]);
        return true;
    }
    void stop() { server_.reset(); }

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // The stored games, one line each, as the operator's command lists them.
    std::vector<std::string> games() const {
        ChildSpec childSpec;
        childSpec.program = kBoardBinary;
        childSpec.args = {"list", "--database", database()};
        childSpec.dir = dir_;
        childSpec.environment = {testing_support::asanOptions("detect_leaks=0")};
        childSpec.timeout = 60s;
        const ChildResult listed = testing_support::runChild(childSpec);
        EXPECT_EQ(listed.exitStatus, 0) << listed.err;
        std::vector<std::string> lines;
        std::istringstream in(listed.out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }

private:
    std::string database() const { return "sqlite:" + (dir_ / "board.db").string(); }

    std::filesystem::path dir_;
    std::optional<RunningChild> server_;
    int port_ = 0;
};

class BoardEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        if (kBoardBinary == nullptr)
            GTEST_SKIP() << "the build has no noknok-board target: nothing to play against";
        std::filesystem::create_directory(boardDir());
        std::filesystem::create_directory(playerDir());
    }

    std::filesystem::path boardDir() const { return scratch_.path() / "board"; }
    std::filesystem::path playerDir() const { return scratch_.path() / "player"; }

    ChildResult play(const std::vector<std::string>& args,
                     std::function<void(pid_t)> watcher = nullptr) const {
        ChildSpec childSpec;
        childSpec.args = {"--headless"};
        childSpec.args.insert(childSpec.args.end(), args.begin(), args.end());
        childSpec.dir = playerDir();
        childSpec.environment = {testing_support::asanOptions("")};
        childSpec.timeout = 120s;
        childSpec.watcher = std::move(watcher);
        return testing_support::runChild(childSpec);
    }

    std::vector<services::Submission> kept() const {
        services::KeptEntries entries;
        EXPECT_FALSE(services::KeptSubmissions((playerDir() / "tapo.board").string())
                         .read(board_.url(), entries));
        return entries.entries;
    }

    ScratchDir scratch_;
    Board board_{scratch_.path() / "board"};
};

// A level-5 game as TARO of slot 1, registered first, striking the holes in turn. The board's
// clock seeds it: the strikes go on far longer than any game lasts (about 750 ticks), so that
// its "q" always comes on the results.
std::string rankedGame() {
    std::string keys = "x5x01TARO{enter}1x";
    for (int tick = 0; tick < 6000; tick += 3)
        keys += "{wait 2}" + std::to_string(tick / 3 % 9 + 1);
    return keys + "{wait 5}q";
}

// A number of the results screen in its dump's text layer: the digits after the "=" of row.
long long shownNumber(const std::string& text, int row) {
    const std::string line = text.substr(static_cast<std::size_t>((row - 1) * 81), 80);
    const std::size_t equals = line.find('=', 23);
    if (equals == std::string::npos) return -1;
    return std::stoll(line.substr(equals + 1));
}

// Whether the child runs the game's binary yet.
bool isTheGame(pid_t pid) {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return !error && std::filesystem::equivalent(exe, NOKNOK_BINARY, error);
}

TEST_F(BoardEndToEnd, ARankedGameIsStoredWithTheNumbersOfItsResultsScreen) {
    ASSERT_TRUE(board_.start());
    const ChildResult run = play({"--board", board_.url(), "--keys", rankedGame(), "--dump",
                                  (playerDir() / "dump").string(), "--record", "run.keys"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string text = testing_support::readFile(playerDir() / "dump" / "text.bin");
    const long long strikes = shownNumber(text, 7);
    const long long hits = shownNumber(text, 9);
    ASSERT_GT(strikes, 0) << text;
    const std::string line = "board: level 5 slot 1 TARO: " + std::to_string(hits) + " hits, " +
                             std::to_string(strikes) + " strikes, rank 1 this week\n";
    EXPECT_THAT(run.err, HasSubstr(line));
    const auto games = board_.games();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_THAT(games[0], HasSubstr("\t5\t1\tTARO\t" + std::to_string(strikes) + "\t" +
                                    std::to_string(hits) + "\t"));
    EXPECT_FALSE(std::filesystem::exists(playerDir() / "tapo.board"));
}

// A socket that takes connections and never answers: a board too slow to give a challenge.
class SilentPort {
public:
    SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_;
    int port_ = 0;
};

TEST_F(BoardEndToEnd, ABoardDownOrSilentAtTheStartLeavesTheRunUnranked) {
    ASSERT_TRUE(board_.start());
    const std::string down = board_.url();
    board_.stop();
    SilentPort silent;
    for (const std::string& url : {down, silent.url()}) {
        const ChildResult run = play({"--board", url, "--keys", rankedGame()});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_THAT(run.err, HasSubstr("the run is unranked, on the local clock")) << url;
        EXPECT_THAT(run.err, Not(HasSubstr("kept"))) << run.err;
        // the game was played and written back all the same
        const auto file = testing_support::readBytes(playerDir() / "tapo.dat");
        EXPECT_GT(testing_support::totalAt(testing_support::recordOf(file, 41), 20), 0) << url;
        EXPECT_FALSE(std::filesystem::exists(playerDir() / "tapo.board"));
    }
}

// The board goes away between the challenge and the game's results: the game is kept, and the
// next run to that board sends it, once.
TEST_F(BoardEndToEnd, ABoardDownAtTheSubmissionGetsTheGameOnTheNextRunOnce) {
    ASSERT_TRUE(board_.start());
    // the results wait for the player file's lock while the board is stopped
    testing_support::writeBytes(playerDir() / "tapo.dat", {});
    const int lock = ::open((playerDir() / "tapo.dat").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const ChildResult first =
        play({"--board", board_.url(), "--keys", rankedGame()}, [&](pid_t pid) {
            // the file is opened for the list, after the challenge; until the program starts,
            // the child still holds the test's own descriptor of it
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!(isTheGame(pid) && testing_support::childHasOpen(pid, "tapo.dat")) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            board_.stop();
            ::close(lock);
        });
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_THAT(first.err, HasSubstr("board: unreachable: "));
    EXPECT_THAT(first.err, HasSubstr("kept in tapo.board for the next run"));
    ASSERT_EQ(kept().size(), 1u) << first.err;

    ASSERT_TRUE(board_.start(board_.port()));
    const ChildResult second = play({"--board", board_.url(), "--keys", ""});
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_THAT(second.err, HasSubstr("board: level 5 slot 1 TARO: "));
    EXPECT_FALSE(std::filesystem::exists(playerDir() / "tapo.board")) << second.err;

    const ChildResult third = play({"--board", board_.url(), "--keys", ""});
    EXPECT_EQ(third.exitStatus, 0) << third.err;
    EXPECT_THAT(third.err, Not(HasSubstr("board: level"))) << third.err;
    EXPECT_EQ(board_.games().size(), 1u);
}

}  // namespace
