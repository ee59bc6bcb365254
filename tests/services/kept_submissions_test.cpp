/*
 * Exercises a store that keeps submissions in one file, a line to each, which several programs may
 * change at once. The tests add entries, read them back by board and drop them in a scratch
 * folder; each of these calls returns a problem or nothing, so success is written as ASSERT_FALSE
 * or EXPECT_FALSE. HeldLock and plain threads play the other programs: an flock belongs to one
 * opening of a file, so two openings exclude each other even within a process.
 */
#include "system/board_client/kept_submissions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/files.h"

namespace {

using services::KeptEntries;
using services::KeptSubmissions;
using services::Submission;
using testing_support::readFile;
using testing_support::ScratchDir;

// Equal arguments give equal entries, so a test can compare with or drop an entry by building it
// again. The full n is in the token and the script, which keeps 1 and 101 apart although n % 10 is
// 1 for both.
Submission entry(const std::string& board, int n) {
    // a recording's lines, Japanese and the characters JSON escapes in it
    return Submission{board, "token-" + std::to_string(n), "AAEC_-8",
                      "{clock 12:00:00.50}\nx5x0" + std::to_string(n % 10) + "太郎\"\\\t{enter}\n" +
                          std::to_string(n) + "x{wait 300}q\n"};
}

// For reads that must succeed. The message is only evaluated when the expectation fails, so
// *problem is not touched while it is empty.
KeptEntries readFor(const KeptSubmissions& kept, const std::string& board) {
    KeptEntries out;
    const auto problem = kept.read(board, out);
    EXPECT_FALSE(problem) << *problem;
    return out;
}

void writeText(const std::filesystem::path& file, const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // when the function returns.
    std::ofstream(file, std::ios::binary) << text;
}

// An exclusive flock of the file, as a second program holds it.
class HeldLock {
public:
    // Creates the file if need be, so the lock can be taken before anything is kept. LOCK_EX
    // without LOCK_NB waits until the lock is free.
    explicit HeldLock(const std::filesystem::path& file)
        : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    ~HeldLock() { release(); }
    // Closing the only descriptor of this opening gives up its flock. The -1 makes the
    // destructor's later call do nothing after an early release.
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

TEST(KeptSubmissions, KeepsWholeEntriesByBoardInTheirOrderAndDropsThem) {
    ScratchDir dir;
    const auto path = dir.path() / "tapo.board";
    const KeptSubmissions kept(path.string());
    EXPECT_TRUE(readFor(kept, "http://a").entries.empty());
    EXPECT_FALSE(std::filesystem::exists(path)) << "a read makes no file";

    ASSERT_FALSE(kept.add({entry("http://a", 1), entry("http://b", 2)}));
    // Entry 1 comes a second time, beside a new one: the repeat must neither be a problem nor add
    // a line, and entry 1 keeps its place before entry 3.
    ASSERT_FALSE(kept.add({entry("http://a", 3), entry("http://a", 1)}));
    // Asked with a trailing slash, while the entries were added without one.
    const auto forA = readFor(kept, "http://a/");
    ASSERT_EQ(forA.entries.size(), 2u) << "one entry is kept once";
    EXPECT_EQ(forA.entries[0], entry("http://a", 1));
    EXPECT_EQ(forA.entries[1], entry("http://a", 3));
    EXPECT_TRUE(forA.damaged.empty());
    EXPECT_EQ(readFor(kept, "http://b").entries, std::vector<Submission>{entry("http://b", 2)});
    // the file holds the player's file and games: for this user alone
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_FALSE(kept.drop(entry("http://a", 1)));
    // Dropping what is no longer there counts as done, not as a problem.
    ASSERT_FALSE(kept.drop(entry("http://a", 1)));
    EXPECT_EQ(readFor(kept, "http://a").entries, std::vector<Submission>{entry("http://a", 3)});
    ASSERT_FALSE(kept.drop(entry("http://a", 3)));
    ASSERT_FALSE(kept.drop(entry("http://b", 2)));
    EXPECT_FALSE(std::filesystem::exists(path)) << "a file that keeps nothing goes";
    // no temporary file is left beside it
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A part of the file that is not a whole entry (cut short, edited by hand, another program's
// text) is never used and never lost: the file's other entries are, and it stays as it was.
TEST(KeptSubmissions, ADamagedFileKeepsItsDamageAsItIsAndItsWholeEntriesWork) {
    ScratchDir dir;
    const auto path = dir.path() / "tapo.board";
    const std::string whole = services::entryLine(entry("http://a", 1));
    // Half of a line of JSON has no closing brace, as when a write was cut short.
    const std::string cut = whole.substr(0, whole.size() / 2);
    const std::string noScript = R"({"board":"http://a","challenge":"t","file":""})";
    const std::string wrongType = R"({"board":"http://a","challenge":7,"file":"","script":"x"})";
    writeText(path, whole + "\n" + cut + "\n\n\x01\xff garbage\n" + noScript + "\n" + wrongType +
                        "\n[1,2]");
    const KeptSubmissions kept(path.string());
    const auto read = readFor(kept, "http://a");
    EXPECT_EQ(read.entries, std::vector<Submission>{entry("http://a", 1)});
    ASSERT_EQ(read.damaged.size(), 5u);
    EXPECT_NE(read.damaged[0].find("line 2 "), std::string::npos) << read.damaged[0];
    EXPECT_NE(read.damaged[1].find("line 4 "), std::string::npos) << read.damaged[1];

    ASSERT_FALSE(kept.add({entry("http://a", 2)}));
    ASSERT_FALSE(kept.drop(entry("http://a", 1)));
    // The change leaves the damaged parts byte for byte and in order. Only the empty line goes,
    // the last part gets its missing newline, and the new entry follows them all.
    EXPECT_EQ(readFile(path), cut + "\n\x01\xff garbage\n" + noScript + "\n" + wrongType +
                                  "\n[1,2]\n" + services::entryLine(entry("http://a", 2)) + "\n");
    ASSERT_FALSE(kept.drop(entry("http://a", 2)));
    EXPECT_TRUE(std::filesystem::exists(path)) << "the damaged parts stay";
}

TEST(KeptSubmissions, WaitsForASecondProgramsLockAndGivesUpOnOneThatKeepsIt) {
    ScratchDir dir;
    const auto path = dir.path() / "tapo.board";
    // The 30 seconds are an upper limit, not a delay: the wait ends when the lock becomes free.
    const KeptSubmissions patient(path.string(), std::chrono::seconds(30));
    const KeptSubmissions hasty(path.string(), std::chrono::milliseconds(200));
    ASSERT_FALSE(patient.add({entry("http://a", 1)}));
    {
        HeldLock other(path);
        const auto problem = hasty.add({entry("http://a", 2)});
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find("held by another program"), std::string::npos) << *problem;
        KeptEntries out;
        // Reading needs the lock as well, so it reports a problem and does not return what a
        // writer may have half changed.
        EXPECT_TRUE(hasty.read("http://a", out));
        EXPECT_TRUE(hasty.drop(entry("http://a", 1)));
        // whatever the order, the change waits for the other program and then lands
        std::thread waiter([&] { EXPECT_FALSE(patient.add({entry("http://a", 3)})); });
        other.release();
        waiter.join();
    }
    EXPECT_EQ(readFor(patient, "http://a").entries,
              (std::vector<Submission>{entry("http://a", 1), entry("http://a", 3)}));
}

// Another program that replaced the file while this one waited for its lock: the lock held
// was on the file now gone, and its change must land in the new one.
TEST(KeptSubmissions, AFileReplacedDuringTheWaitIsTakenAgain) {
    ScratchDir dir;
    const auto path = dir.path() / "tapo.board";
    const KeptSubmissions kept(path.string(), std::chrono::seconds(30));
    ASSERT_FALSE(kept.add({entry("http://a", 1)}));
    {
        HeldLock other(path);
        std::thread waiter([&] { EXPECT_FALSE(kept.add({entry("http://a", 3)})); });
        const auto replacement = dir.path() / "replacement";
        // Written in full under another name first, so the rename puts a complete file in place in
        // one step.
        writeText(replacement, services::entryLine(entry("http://a", 2)) + "\n");
        // The lock stays with the old file, which no longer has a name. Entry 1 was only in that
        // one, so the result must be 2 from the new file and 3 from the waiter.
        std::filesystem::rename(replacement, path);
        other.release();
        waiter.join();
    }
    EXPECT_EQ(readFor(kept, "http://a").entries,
              (std::vector<Submission>{entry("http://a", 2), entry("http://a", 3)}));
}

TEST(KeptSubmissions, TwoWritersAtOnceBothKeepEverything) {
    ScratchDir dir;
    const auto path = dir.path() / "tapo.board";
    constexpr int kEach = 25;
    auto writer = [&](int first) {
        // Each thread has a store object of its own, so only the lock on the file can keep the two
        // apart.
        const KeptSubmissions kept(path.string(), std::chrono::seconds(60));
        for (int n = first; n < first + kEach; ++n) EXPECT_FALSE(kept.add({entry("http://a", n)}));
    };
    std::thread one(writer, 0);
    // The numbers 0 to 24 and 100 to 124 do not overlap, so all 50 entries are distinct; a writer
    // that overwrote the other's change would leave fewer.
    std::thread two(writer, 100);
    one.join();
    two.join();
    const auto read = readFor(KeptSubmissions(path.string()), "http://a");
    EXPECT_EQ(read.entries.size(), 2u * kEach);
    EXPECT_TRUE(read.damaged.empty());
}

TEST(KeptSubmissions, NeitherFollowsALinkNorTakesWhatIsNotAFile) {
    ScratchDir dir;
    const auto path = dir.path() / "tapo.board";
    const auto elsewhere = dir.path() / "elsewhere";
    writeText(elsewhere, "precious\n");
    std::filesystem::create_symlink(elsewhere, path);
    const KeptSubmissions kept(path.string());
    // A returned problem is what is wanted here, and the file behind the link must keep its text.
    EXPECT_TRUE(kept.add({entry("http://a", 1)}));
    KeptEntries out;
    EXPECT_TRUE(kept.read("http://a", out));
    EXPECT_EQ(readFile(elsewhere), "precious\n");
    // Removes the link itself, not the file it points to.
    std::filesystem::remove(path);

    std::filesystem::create_directory(path);
    EXPECT_TRUE(kept.add({entry("http://a", 1)}));
    std::filesystem::remove(path);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here, so a plain open would hang the test.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_TRUE(kept.read("http://a", out)) << "a FIFO is not waited on";
}

}  // namespace
