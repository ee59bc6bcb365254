/*
 * These tests run the file helpers against real names in the file system: plain files, links, a
 * FIFO and devices. Reading is checked at its size limit, and a recording's target is compared
 * with the player file by path and by identity. The writing tests then check two opposite
 * policies: a recording replaces what its name leads to, while a new file never displaces what
 * already stands there. Most tests work in a scratch directory with relative names, and counting
 * its entries at the end shows whether a temporary file was left.
 */
#include "system/named_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/files.h"
#include "system/atomic_file.h"

namespace sys {
namespace {

namespace fs = std::filesystem;
using testing_support::InScratchDir;

// A file that cannot be opened gives an empty string, not an exception, so a missing file shows up
// as a failed comparison. On a FIFO the open waits for a writer.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& file, const std::string& text) {
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // next line of a test reads or links it.
    std::ofstream(file, std::ios::binary) << text;
}

TEST(ReadWholeFileTest, ReadsUpToTheLimitAndRefusesMore) {
    InScratchDir here;
    put("five", "12345");
    EXPECT_EQ(readWholeFile("five", 5).bytes, "12345");
    const FileBytes over = readWholeFile("five", 4);
    EXPECT_FALSE(over.bytes);
    EXPECT_EQ(over.problem, "larger than 4 bytes");
    // a device that never ends, read past the limit
    const FileBytes endless = readWholeFile("/dev/zero", 3 << 20);
    EXPECT_FALSE(endless.bytes);
    // 3 << 20 is 3 * 1048576 = 3145728 bytes, reported in MiB, where the small limit above is
    // reported in bytes.
    EXPECT_EQ(endless.problem, "larger than 3 MiB");
    EXPECT_EQ(readWholeFile("missing", 10).problem, "No such file or directory");
    // An empty file is a success with empty bytes, to be told apart from a failure, which has no
    // bytes at all.
    EXPECT_EQ(readWholeFile("/dev/null", 10).bytes, "");
}

TEST(RecordTargetTest, ThePlayerFileIsRefusedUnderAnyName) {
    InScratchDir here;
    // No tapo.dat exists yet, so these first answers can only come from comparing paths. A fresh
    // game must be protected as well.
    EXPECT_EQ(recordTargetProblem("tapo.dat", "tapo.dat"), "it is the player file tapo.dat");
    EXPECT_EQ(recordTargetProblem((here.path() / "tapo.dat").string(), "tapo.dat"),
              "it is the player file tapo.dat");
    EXPECT_EQ(recordTargetProblem("run.keys", "tapo.dat"), std::nullopt);
    fs::create_directory("sub");
    EXPECT_EQ(recordTargetProblem("sub/tapo.dat", "tapo.dat"), std::nullopt);
    EXPECT_EQ(recordTargetProblem("sub/../tapo.dat", "tapo.dat"), "it is the player file tapo.dat");
    EXPECT_EQ(recordTargetProblem("sub", "tapo.dat"), "it is a directory");
    put("tapo.dat", "records");
    fs::create_hard_link("tapo.dat", "sub/same");
    fs::create_symlink("../tapo.dat", "sub/link");
    // The hard link shares no part of its path with tapo.dat, so comparing names would miss it;
    // only the identity of the file behind the name gives it away.
    EXPECT_EQ(recordTargetProblem("sub/same", "tapo.dat"), "it is the player file tapo.dat");
    EXPECT_EQ(recordTargetProblem("sub/link", "tapo.dat"), "it is the player file tapo.dat");
}

TEST(WriteRecordingTest, ALinkIsFollowedAndStaysALink) {
    InScratchDir here;
    fs::create_directory("elsewhere");
    put("elsewhere/run.keys", "old");
    fs::create_symlink("elsewhere/run.keys", "link.keys");
    ASSERT_EQ(writeRecordingFile("link.keys", "new"), std::nullopt);
    EXPECT_TRUE(fs::is_symlink("link.keys"));
    EXPECT_EQ(contents("elsewhere/run.keys"), "new");
    // the file it names was replaced beside itself: no temporary file stays anywhere
    EXPECT_EQ(std::distance(fs::directory_iterator("elsewhere"), fs::directory_iterator()), 1);
    // The two entries are the directory elsewhere and the link itself.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
}

TEST(WriteRecordingTest, ALinkToNothingIsReplacedItself) {
    InScratchDir here;
    fs::create_symlink("nowhere/run.keys", "dangling.keys");
    ASSERT_EQ(writeRecordingFile("dangling.keys", "new"), std::nullopt);
    EXPECT_FALSE(fs::is_symlink("dangling.keys"));
    EXPECT_EQ(contents("dangling.keys"), "new");
}

TEST(WriteRecordingTest, AFifoIsWrittenInPlace) {
    InScratchDir here;
    ASSERT_EQ(mkfifo("keys.fifo", 0600), 0);
    std::string read;
    // Opening a FIFO for writing waits for a reader, so the reader needs its own thread. The join
    // has to come before the string is looked at.
    std::thread reader([&] { read = contents("keys.fifo"); });
    EXPECT_EQ(writeRecordingFile("keys.fifo", "{clock 12:00:00.50}\n"), std::nullopt);
    reader.join();
    EXPECT_EQ(read, "{clock 12:00:00.50}\n");
    EXPECT_EQ(fs::status("keys.fifo").type(), fs::file_type::fifo);
}

TEST(WriteRecordingTest, ADeviceThatCannotTakeItSaysWhy) {
    const auto problem = writeRecordingFile("/dev/full", "keys");
    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem, "/dev/full could not be written: No space left on device");
}

TEST(WriteNewFileTest, ATakenNameKeepsWhatStandsThere) {
    InScratchDir here;
    put("victim", "mine");
    fs::create_symlink("victim", "shot.png");
    put("taken.png", "earlier");
    for (const char* name : {"shot.png", "taken.png"}) {
        // The flag starts at the opposite of what is expected, here and for new.png below, so a
        // call that leaves it untouched fails the test.
        bool taken = false;
        EXPECT_TRUE(writeNewFileAtomically(name, "picture", taken)) << name;
        EXPECT_TRUE(taken) << name;
    }
    EXPECT_EQ(contents("victim"), "mine");
    EXPECT_TRUE(fs::is_symlink("shot.png"));
    EXPECT_EQ(contents("taken.png"), "earlier");
    bool taken = true;
    EXPECT_EQ(writeNewFileAtomically("new.png", "picture", taken), std::nullopt);
    EXPECT_FALSE(taken);
    EXPECT_EQ(contents("new.png"), "picture");
    // The four are victim, shot.png, taken.png and new.png.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 4);
}

}  // namespace
}  // namespace sys
