/*
 * Runs the player file on real files in a scratch directory and compares the bytes on disk with
 * bytes worked out here. Records are 128 bytes, numbered from 1: a 20-byte name, two little-endian
 * doubles, and a rest that is carried along unchanged. System failures are set up in a forked
 * child, so that limits, mounts and dropped privileges end with it; a fault library fails single
 * calls; a second open file plays another program holding the lock. After a failure the tests look
 * for the right message, a closed file and stored records that are still whole.
 */
#include "records/player_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "machine/failure.h"
#include "machine/host.h"
#include "machine/idle_host.h"
#include "machine/machine.h"
#include "support/fault_control.h"
#include "support/files.h"
#include "system/record_file.h"

namespace records {
namespace {

namespace fs = std::filesystem;
using testing_support::readBytes;
using testing_support::writeBytes;
using Bytes = std::vector<std::uint8_t>;

// The complete expected texts, error number included; a change of wording in the program fails the
// tests that compare with them.
constexpr const char* kDiskFull = "ディスクに書き込むスペースがありません(ERR=61)";
constexpr const char* kWriteProtected = "ファイル･ディスクが書き込み禁止です(ERR=70)";
constexpr const char* kNotReady = "ディスクが準備されていません(ERR=71)";
constexpr const char* kTooManyFiles = "ファイルが多すぎます(ERR=67)";
constexpr const char* kBadPath = "パス名が不適切です(ERR=75)";
constexpr const char* kIoError = "I/O デバイス に異常があります(ERR=57)";
constexpr const char* kBadRecordNumber = "レコード番号が不適切です(ERR=63)";
constexpr const char* kOverflow = "計算結果がオーバーフローしました(ERR=6)";

// The player file on a file of the system's.
struct StoreHolder {
    sys::RecordFile store;
};
// Bases are built in the order listed, so the store exists before PlayerFile receives it and
// outlives PlayerFile on destruction. As a member of this class it would be built too late.
class DiskPlayerFile : private StoreHolder, public PlayerFile {
public:
    DiskPlayerFile() : PlayerFile(store) {}
};

// Every test runs in a scratch directory of its own as the current directory.
class PlayerFileTest : public ::testing::Test {
protected:
    // The fault plan is not tied to a test object, so a plan left over from one test would strike
    // in the next.
    void TearDown() override { noknok_faults_clear(); }
    fs::path dat() const { return scratch_.path() / kPlayerFileName; }

    testing_support::InScratchDir scratch_;
};

// A record whose every byte says where it is, so misplaced bytes show.
Bytes patterned(std::size_t length, std::uint8_t salt = 0) {
    Bytes b(length);
    // The value wraps at 256 and 7 is odd, so 256 neighbouring bytes all differ. Byte 0 is 1 and
    // byte 128 is 129 with no salt, which tells a record from the one next to it; the pattern then
    // repeats every two records.
    for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + salt + 1);
    return b;
}

// The result has exactly n bytes; those past the end of b stay zero instead of being an error,
// which is also how a record past the end of the file should read.
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
    Bytes out(n, 0);
    for (std::size_t i = 0; i < n && from + i < b.size(); ++i) out[i] = b[from + i];
    return out;
}

Bytes bufferOf(const PlayerFile& f) {
    return Bytes(f.recordBuffer().begin(), f.recordBuffer().end());
}

std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const machine::Failure& e) {
        // Only machine::Failure is turned into text. Other exceptions, such as the end of the
        // program, pass through to the caller.
        return e.what();
    }
    return "no failure";
}

// Runs body in a forked child and gives back the text it returned; a text starting with
// "SKIP" means the system cannot set the case up here.
std::string inChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string result;
        // An exception must not leave the child, or it would unwind into a second copy of the test
        // runner. It comes back as text and fails the parent's comparison.
        try {
            result = body();
        } catch (const std::exception& e) {
            result = std::string("exception: ") + e.what();
        }
        std::size_t done = 0;
        // A pipe may take only part of the text at a time, so the rest is sent in further rounds.
        while (done < result.size()) {
            ssize_t r = ::write(fds[1], result.data() + done, result.size() - done);
            if (r <= 0) break;
            done += static_cast<std::size_t>(r);
        }
        // Ends the child without running destructors of the test's objects or exit handlers, which
        // belong to the parent.
        _exit(0);
    }
    // The parent has to give up its own write end: while one is open, the read loop below would
    // never see the end of the data.
    close(fds[1]);
    std::string out;
    char chunk[256];
    ssize_t r;
    while ((r = ::read(fds[0], chunk, sizeof chunk)) > 0)
        out.append(chunk, static_cast<std::size_t>(r));
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading to the end; the other way round, a child blocked on a full pipe
    // and a waiting parent would hold each other up.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "child did not exit";
    return out;
}

// A macro rather than a function because GTEST_SKIP returns from the function it stands in, which
// has to be the test itself. Searching backwards from position 0 matches only at the start of the
// text.
#define SKIP_IF_CHILD_SAYS(result) \
    if ((result).rfind("SKIP", 0) == 0) GTEST_SKIP() << (result)

// In a child: from here on without the power to override file permissions.
bool dropPrivileges() {
    if (geteuid() != 0) return true;
    // The user goes last: once the process is no longer root it may not change its groups any
    // more.
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

// In a child: a fresh tmpfs over the current directory, in a mount namespace of its own
// so it goes away with the child.
bool mountTmpfsHere(const char* options) {
    std::string here = fs::current_path().string();
    if (unshare(CLONE_NEWNS) != 0) return false;
    // Mounts are often shared between namespaces, so the whole tree is made private first;
    // otherwise the tmpfs could also appear outside the child.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (mount("tmpfs", here.c_str(), "tmpfs", 0, options) != 0) return false;
    // The process still stands in the directory underneath the new mount. Entering it again by
    // path leads to the tmpfs.
    return chdir(here.c_str()) == 0;
}

// ---- format and buffer ---------------------------------------------------------------

TEST_F(PlayerFileTest, OpeningWithoutAFileCreatesItEmptyAndRecordOneReadsAsZeros) {
    DiskPlayerFile f;
    f.openPlayerFile();
    EXPECT_TRUE(fs::exists(dat()));
    EXPECT_EQ(bufferOf(f), Bytes(kRecordBytes, 0));
    f.readRecord(1);
    EXPECT_EQ(f.recordName(), std::string(kNameBytes, '\0'));
    Totals t = f.recordTotals();
    EXPECT_EQ(t.strikes, 0.0f);
    EXPECT_EQ(t.hits, 0.0f);
    f.closeFiles();
    EXPECT_FALSE(f.isOpen());
    // Reading record 1 of an empty file must not lengthen it; the zeros exist only in the buffer.
    EXPECT_EQ(fs::file_size(dat()), 0u);
}

TEST_F(PlayerFileTest, TheAbcRecordMatchesTheFixtureByteForByte) {
    DiskPlayerFile f;
    f.openPlayerFile();
    f.setRecordName("ABC");
    f.setRecordTotals(1, 3);
    f.writeRecord(1);
    f.closeFiles();
    EXPECT_EQ(readBytes(dat()),
              readBytes(fs::path(NOKNOK_SOURCE_DIR) / "tests/records/fixtures/abc_record.bin"));
}

// Lengths in bytes, record number from 1. Writing record n past the end makes the file n * 128
// bytes long: record 15 after nine records gives 1920, with records 10 to 14 as the gap.
struct GrowthCase {
    std::size_t startLength;
    std::int32_t written;
    std::size_t endLength;
};

class PlayerFileGrowth : public PlayerFileTest, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(PlayerFileGrowth, AWriteBeyondTheEndExtendsTheFileAndTheGapReadsAsZeros) {
    const auto [startLength, written, endLength] = GetParam();
    const Bytes before = patterned(startLength);
    writeBytes(dat(), before);
    DiskPlayerFile f;
    f.openPlayerFile();
    f.setRecordName("X");
    f.writeRecord(written);
    // Kept now, because the readRecord calls further down replace the buffer's contents.
    const Bytes record = bufferOf(f);
    const Bytes after = readBytes(dat());
    ASSERT_EQ(after.size(), endLength);
    EXPECT_EQ(slice(after, 0, startLength), before);
    EXPECT_EQ(slice(after, (written - 1) * kRecordBytes, kRecordBytes), record);
    // The first gap record follows the last one in the file: 1152 / 128 + 1 = 10, and the loop
    // stops before the written 15. The start lengths are all whole records, so the division leaves
    // nothing over.
    for (std::int32_t n = static_cast<std::int32_t>(startLength / kRecordBytes) + 1; n < written;
         ++n) {
        f.readRecord(n);
        EXPECT_EQ(bufferOf(f), Bytes(kRecordBytes, 0)) << "record " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerFileGrowth,
                         ::testing::Values(GrowthCase{0, 5, 640}, GrowthCase{9 * 128, 15, 1920},
                                           GrowthCase{640, 49, 6272}));

// A file of 700 bytes holds five whole records and 60 bytes of the sixth, so record 6 gives 60
// bytes from the file and 68 zeros, and record 7 gives zeros alone.
struct ReadCase {
    std::size_t fileLength;
    std::int32_t record;
    std::size_t bytesFromFile;  // then zeros up to 128
};

class PlayerFileRead : public PlayerFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PlayerFileRead, BytesBeyondTheEndReadAsZeros) {
    const auto [fileLength, record, bytesFromFile] = GetParam();
    const Bytes file = patterned(fileLength);
    writeBytes(dat(), file);
    DiskPlayerFile f;
    f.openPlayerFile();
    f.readRecord(record);
    Bytes expected = slice(file, (record - 1) * kRecordBytes, bytesFromFile);
    expected.resize(kRecordBytes, 0);
    EXPECT_EQ(bufferOf(f), expected);
    f.closeFiles();
    // Filling up with zeros happens in the buffer only; a short last record keeps its length on
    // disk.
    EXPECT_EQ(readBytes(dat()), file);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerFileRead,
                         ::testing::Values(ReadCase{700, 6, 60}, ReadCase{700, 5, 128},
                                           ReadCase{700, 7, 0}, ReadCase{1152, 9, 128},
                                           ReadCase{0, 49, 0}));

struct NameCase {
    std::string given;
    std::string window;
};

class PlayerFileName : public PlayerFileTest, public ::testing::WithParamInterface<NameCase> {};

// The cut counts bytes, not characters, so a two-byte character across the limit is split. An
// empty name becomes twenty blanks, unlike the zero bytes of a record never written.
TEST_P(PlayerFileName, TheNameIsCutAfterTwentyBytesOrFilledWithBlanks) {
    DiskPlayerFile f;
    f.openPlayerFile();
    f.setRecordName(GetParam().given);
    EXPECT_EQ(f.recordName(), GetParam().window);
    // Setting the name may not touch the totals or the rest, which are still zero from the
    // opening.
    EXPECT_EQ(slice(bufferOf(f), kNameBytes, kRecordBytes - kNameBytes),
              Bytes(kRecordBytes - kNameBytes, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerFileName,
    ::testing::Values(NameCase{"ABC", "ABC" + std::string(17, ' ')},
                      NameCase{"", std::string(20, ' ')},
                      NameCase{"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRST"},
                      // the Shift-JIS "ア" (0x83 0x41) starting at byte 20 keeps its first byte
                      NameCase{std::string(19, 'a') + "\x83\x41", std::string(19, 'a') + "\x83"},
                      NameCase{"\x83\x41\x83\x43", "\x83\x41\x83\x43" + std::string(16, ' ')}));

struct TotalsBytesCase {
    float strikes;
    float hits;
    Bytes strikesBytes;
    Bytes hitsBytes;
};

class PlayerFileTotalsBytes : public PlayerFileTest,
                              public ::testing::WithParamInterface<TotalsBytesCase> {};

TEST_P(PlayerFileTotalsBytes, TotalsAreStoredAsLittleEndianDoubles) {
    const auto& c = GetParam();
    DiskPlayerFile f;
    f.openPlayerFile();
    f.setRecordTotals(c.strikes, c.hits);
    const Bytes b = bufferOf(f);
    // Strikes follow the 20-byte name directly and hits follow after 8 more bytes, with no padding
    // to align the doubles.
    EXPECT_EQ(slice(b, 20, 8), c.strikesBytes);
    EXPECT_EQ(slice(b, 28, 8), c.hitsBytes);
    EXPECT_EQ(slice(b, 0, 20), Bytes(20, 0));
    Totals t = f.recordTotals();
    EXPECT_EQ(t.strikes, c.strikes);
    EXPECT_EQ(t.hits, c.hits);
}

// The low byte comes first: 1.0 is 3FF0000000000000 in hexadecimal, so its last two bytes are F0
// and 3F. 16777216 is 2^24, with exponent 1023 + 24 = 1047, or 417, which gives the ending 70 41.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerFileTotalsBytes,
    ::testing::Values(
        TotalsBytesCase{1, 3, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, {0, 0, 0, 0, 0, 0, 0x08, 0x40}},
        TotalsBytesCase{0, 0, Bytes(8, 0), Bytes(8, 0)},
        TotalsBytesCase{
            16777216, 0.5f, {0, 0, 0, 0, 0, 0, 0x70, 0x41}, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}}));

// Puts a stored double (as another program may have written it) into record 1 and takes it.
struct NarrowCase {
    double stored;
    float taken;
};

class PlayerFileNarrow : public PlayerFileTest, public ::testing::WithParamInterface<NarrowCase> {};

Bytes recordWithStrikes(double stored) {
    Bytes record(kRecordBytes, 0);
    auto bits = std::bit_cast<std::uint64_t>(stored);
    // Shifting puts the low byte first whatever the byte order of the machine running the test.
    // Strikes start at byte 20; name and hits stay zero.
    for (int i = 0; i < 8; ++i) record[20 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return record;
}

TEST_P(PlayerFileNarrow, AStoredDoubleIsTakenAsTheNearestSingle) {
    writeBytes(dat(), recordWithStrikes(GetParam().stored));
    DiskPlayerFile f;
    f.openPlayerFile();
    f.readRecord(1);
    const float taken = f.recordTotals().strikes;
    // Bit patterns are compared because -0.0f == 0.0f holds; this way a negative zero does not
    // pass for the plain zero expected of -1e-300.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(taken), std::bit_cast<std::uint32_t>(GetParam().taken))
        << taken << " for " << GetParam().stored;
}

// Anything smaller in size than 2^-126, the least normal single, is taken as plain zero. That is
// decided before rounding: 0x1.fffffffp-127 would round up to 2^-126 but has to give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerFileNarrow,
    ::testing::Values(NarrowCase{0.1, 0.1f}, NarrowCase{12345.678, 12345.678f},
                      // halfway between 1 and 1 + 2^-23: to the even 1
                      NarrowCase{1.0 + 0x1p-24, 1.0f},
                      // halfway between 1 + 2^-23 and 1 + 2^-22: to the even 1 + 2^-22
                      NarrowCase{1.0 + 0x1.8p-23, 1.0f + 0x1p-22f},
                      NarrowCase{1.0 + 0x1.0000001p-24, 1.0f + 0x1p-23f}, NarrowCase{-2.5, -2.5f},
                      NarrowCase{0x1p-126, 0x1p-126f}, NarrowCase{0x1.fffffffp-127, 0.0f},
                      NarrowCase{-1e-300, 0.0f}, NarrowCase{0x1p-149, 0.0f},
                      // just below the halfway point to 2^128 still rounds to the largest single
                      NarrowCase{0x1.ffffffp127 - 0x1p75, std::numeric_limits<float>::max()}));

TEST_F(PlayerFileTest, AStoredValueThatDoesNotFitASingleIsAnOverflow) {
    // The first value lies exactly halfway between the largest single and 2^128. The tie goes to
    // the even side, 2^128, which no single can hold, while the double just below it still fits.
    // Infinities and NaN count as overflow too.
    for (double stored :
         {0x1.ffffffp127, 1e39, -1e300, std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        writeBytes(dat(), recordWithStrikes(stored));
        DiskPlayerFile f;
        f.openPlayerFile();
        f.readRecord(1);
        // The failure belongs to taking the totals; readRecord before it has to load the same
        // bytes without complaint.
        EXPECT_EQ(failureOf([&] { f.recordTotals(); }), kOverflow) << stored;
    }
}

TEST_F(PlayerFileTest, BytesBeyondTheFieldsComeFromTheRecordReadLast) {
    const Bytes first = patterned(kRecordBytes, 3);
    writeBytes(dat(), first);
    DiskPlayerFile f;
    f.openPlayerFile();
    f.readRecord(1);
    f.setRecordName("NEW");
    f.setRecordTotals(0, 0);
    // There is one buffer for all records, so record 2 inherits from record 1 whatever was not set
    // in between.
    f.writeRecord(2);
    f.closeFiles();
    const Bytes file = readBytes(dat());
    ASSERT_EQ(file.size(), 256u);
    EXPECT_EQ(slice(file, 0, 128), first);
    EXPECT_EQ(slice(file, 128, 20), Bytes({'N', 'E', 'W', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                           ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}));
    EXPECT_EQ(slice(file, 148, 16), Bytes(16, 0));
    // Name and totals end at byte 36 (20 + 8 + 8), so the inherited 92 bytes of record 2 start at
    // 128 + 36 = 164.
    EXPECT_EQ(slice(file, 164, 92), slice(first, 36, 92));
}

TEST_F(PlayerFileTest, OpeningAgainStartsFromAZeroBuffer) {
    writeBytes(dat(), patterned(kRecordBytes));
    DiskPlayerFile f;
    f.openPlayerFile();
    f.readRecord(1);
    f.closeFiles();
    // The same object is opened again, so the zeros must come from opening and not from
    // constructing it.
    f.openPlayerFile();
    EXPECT_EQ(bufferOf(f), Bytes(kRecordBytes, 0));
}

TEST_F(PlayerFileTest, ARecordNumberBelowOneFailsAndClosesTheFile) {
    writeBytes(dat(), patterned(256));
    // For the smallest int32, n - 1 no longer fits in 32 bits, so the number has to be refused
    // before a file position is worked out from it.
    for (std::int32_t n : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        DiskPlayerFile f;
        f.openPlayerFile();
        EXPECT_EQ(failureOf([&] { f.readRecord(n); }), kBadRecordNumber);
        EXPECT_FALSE(f.isOpen());
        // The failed read closed the file, so the write needs it opened anew.
        f.openPlayerFile();
        EXPECT_EQ(failureOf([&] { f.writeRecord(n); }), kBadRecordNumber);
        EXPECT_FALSE(f.isOpen());
    }
    EXPECT_EQ(readBytes(dat()), patterned(256));
}

TEST(PlayerFileMessages, EachFaultHasItsMessage) {
    using machine::FileFault;
    const std::pair<FileFault, const char*> table[] = {
        {FileFault::diskFull, kDiskFull},     {FileFault::writeProtected, kWriteProtected},
        {FileFault::notReady, kNotReady},     {FileFault::tooManyFiles, kTooManyFiles},
        {FileFault::accessRefused, kBadPath}, {FileFault::ioError, kIoError},
    };
    // EXPECT_STREQ compares the characters; comparing the pointers would say nothing about the
    // text.
    for (const auto& [fault, message] : table) EXPECT_STREQ(faultMessage(fault), message);
}

// ---- failures the system makes itself ------------------------------------------------

TEST_F(PlayerFileTest, AFileSizeLimitIsAFullDiskAndChangesNoRecord) {
    const Bytes before = patterned(700);
    writeBytes(dat(), before);
    std::string result = inChild([] {
        // By default this signal kills a process that writes past its limit. Ignored, it leaves
        // the write to fail with an error that the program can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            700, 700
        };
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("SKIP no setrlimit");
        std::string out;
        // Record 6 covers bytes 640 to 767 and crosses the limit at 700, so the system could
        // accept its first 60 bytes; record 9 starts at 1024, wholly beyond. Neither may leave a
        // trace.
        for (std::int32_t n : {6, 9}) {
            DiskPlayerFile f;
            f.openPlayerFile();
            f.setRecordName("FULL");
            out += failureOf([&] { f.writeRecord(n); }) + "|";
        }
        DiskPlayerFile f;
        f.openPlayerFile();
        f.writeRecord(2);  // inside the limit it works
        return out;
    });
    SKIP_IF_CHILD_SAYS(result);
    EXPECT_EQ(result, std::string(kDiskFull) + "|" + kDiskFull + "|");
    Bytes expected = before;
    // Record 2 was written from a freshly opened buffer, so bytes 128 to 255 turn to zero. The 60
    // bytes of the cut-off sixth record must still be the old ones.
    std::fill(expected.begin() + 128, expected.begin() + 256, 0);
    EXPECT_EQ(readBytes(dat()), expected);
}

TEST_F(PlayerFileTest, AFullTmpfsIsAFullDiskAndKeepsEveryRecord) {
    std::string result = inChild([] {
        if (!mountTmpfsHere("size=16k")) return std::string("SKIP cannot mount a tmpfs");
        writeBytes(kPlayerFileName, patterned(9 * 128));
        {
            // The filler takes what is left of the 16 KB until a write fails, so the player file
            // keeps only the page it already has.
            int fd = ::open("filler", O_WRONLY | O_CREAT, 0644);
            Bytes page(4096, 0xEE);
            while (::write(fd, page.data(), page.size()) > 0) {
            }
            ::close(fd);
        }
        DiskPlayerFile f;
        f.openPlayerFile();
        f.readRecord(3);
        f.setRecordName("FULL");
        // Record 41 starts at byte 40 * 128 = 5120, past the first 4096-byte page, so it needs a
        // new page and there is none.
        std::string out = failureOf([&] { f.writeRecord(41); });
        // The length is compared as well, so a failed write may not leave the file extended.
        if (readBytes(kPlayerFileName) != patterned(9 * 128)) out += " changed";
        // the file's first page has room left: a record there still fits
        f.openPlayerFile();
        f.setRecordName("FITS");
        // Record 15 ends at byte 1920, within the page the file already owns, so a full disk does
        // not stop it.
        f.writeRecord(15);
        Bytes file = readBytes(kPlayerFileName);
        if (file.size() != 1920 || slice(file, 0, 1152) != patterned(1152)) out += " bad fit";
        return out;
    });
    SKIP_IF_CHILD_SAYS(result);
    EXPECT_EQ(result, kDiskFull);
}

TEST_F(PlayerFileTest, NoRoomForAnotherFileIsTooManyFiles) {
    std::string result = inChild([] {
        // Only four inodes, one of which the root directory uses: the limit here is the number of
        // files and not their space, and the message must tell the two apart.
        if (!mountTmpfsHere("size=64k,nr_inodes=4"))
            return std::string("SKIP cannot mount a tmpfs");
        for (int i = 0; i < 100; ++i) {
            int fd = ::open(("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0) break;
            ::close(fd);
        }
        DiskPlayerFile f;
        std::string out = failureOf([&] { f.openPlayerFile(); });
        // Checked by name too, since a failed creation may not leave a file behind.
        if (f.isOpen() || fs::exists(kPlayerFileName)) out += " left open";
        return out;
    });
    SKIP_IF_CHILD_SAYS(result);
    EXPECT_EQ(result, kTooManyFiles);
}

TEST_F(PlayerFileTest, AReadOnlyFileSystemIsWriteProtection) {
    std::string result = inChild([] {
        if (!mountTmpfsHere("size=64k")) return std::string("SKIP cannot mount a tmpfs");
        std::string here = fs::current_path().string();
        std::string out;
        // no file yet: it cannot be created
        if (mount(nullptr, here.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("SKIP cannot remount");
        DiskPlayerFile f;
        out += failureOf([&] { f.openPlayerFile(); }) + "|";
        // Writable again for a moment, only to put a file in place for the second half.
        if (mount(nullptr, here.c_str(), nullptr, MS_REMOUNT, nullptr) != 0)
            return std::string("SKIP");
        writeBytes(kPlayerFileName, patterned(256));
        if (mount(nullptr, here.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("SKIP");
        // the file is there: it opens for reading, and the write is refused
        f.openPlayerFile();
        f.readRecord(2);
        if (bufferOf(f) != slice(patterned(256), 128, 128)) out += "bad read|";
        // Opening succeeded without write access, so the protection first shows at the write.
        out += failureOf([&] { f.writeRecord(2); });
        if (readBytes(kPlayerFileName) != patterned(256)) out += " changed";
        return out;
    });
    SKIP_IF_CHILD_SAYS(result);
    EXPECT_EQ(result, std::string(kWriteProtected) + "|" + kWriteProtected);
}

TEST_F(PlayerFileTest, AFileThatMayNotBeWrittenOpensForReadingAndRefusesTheWrite) {
    const Bytes before = patterned(384);
    writeBytes(dat(), before);
    // The child may run as another user, who must be able to enter the scratch directory. The
    // file's own mode is then the only obstacle.
    fs::permissions(scratch_.path(), fs::perms::all);
    fs::permissions(dat(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Root is not bound by permission bits, so the refusal can only be seen after giving up those
    // rights.
    std::string result = inChild([] {
        if (!dropPrivileges()) return std::string("SKIP cannot drop privileges");
        DiskPlayerFile f;
        f.openPlayerFile();
        f.readRecord(3);
        std::string out = bufferOf(f) == slice(patterned(384), 256, 128) ? "" : "bad read|";
        f.setRecordName("NOPE");
        out += failureOf([&] { f.writeRecord(3); });
        // An unexpected state is added to the message, so the single comparison in the parent also
        // covers that the failed write closed the file.
        return out + (f.isOpen() ? " still open" : "");
    });
    SKIP_IF_CHILD_SAYS(result);
    EXPECT_EQ(result, kBadPath);
    EXPECT_EQ(readBytes(dat()), before);
}

TEST_F(PlayerFileTest, ADirectoryThatMayNotBeWrittenRefusesTheCreate) {
    fs::permissions(scratch_.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    std::string result = inChild([] {
        if (!dropPrivileges()) return std::string("SKIP cannot drop privileges");
        DiskPlayerFile f;
        return failureOf([&] { f.openPlayerFile(); });
    });
    // Restored before the skip check, which may return from the test: without write permission the
    // scratch directory's contents could not be removed.
    fs::permissions(scratch_.path(), fs::perms::owner_all);
    SKIP_IF_CHILD_SAYS(result);
    EXPECT_EQ(result, kBadPath);
    EXPECT_FALSE(fs::exists(dat()));
}

// ---- failures only the fault library can make -----------------------------------------

// From now on the k-th call on the player file, of any kind, fails with error; a failing
// write first puts down half of its bytes, as a write cut off midway would.
void failAnyCall(int k, int error) {
    // ASSERT_EQ returns from this helper only; the calling test goes on, though it is marked as
    // failed.
    ASSERT_EQ(noknok_faults_plan(nullptr, k, error, 1), 0);
}

// Open, list, overwrite record 5, register record 15: the calls of this run fail one by
// one, and each time the file must hold exactly what the writes before the failure made.
TEST_F(PlayerFileTest, AnIoErrorAtAnyCallKeepsEveryRecordWhole) {
    const Bytes original = patterned(9 * 128);
    int writesDone = 0;
    auto run = [&] {
        DiskPlayerFile f;
        f.openPlayerFile();
        for (int slot = 1; slot <= 9; ++slot) f.readRecord(slot);
        f.setRecordName("FIVE");
        f.setRecordTotals(10, 4);
        f.writeRecord(5);
        // Counted only once writeRecord has returned, so a failure inside a write leaves the count
        // at the last finished one.
        ++writesDone;
        f.setRecordName("FIFTEEN");
        f.setRecordTotals(0, 0);
        f.writeRecord(15);
        ++writesDone;
        f.closeFiles();
    };
    writeBytes(dat(), original);
    // Starts the count at zero, so that calls covers exactly one undisturbed run.
    noknok_faults_clear();
    run();
    const int calls = noknok_faults_calls(nullptr);
    // Indexed by finished writes: entry 0 is the original, entry 1 has the new record 5, entry 2
    // also has record 15.
    std::vector<Bytes> afterWrites{original};
    {
        writeBytes(dat(), original);
        DiskPlayerFile f;
        f.openPlayerFile();
        // The run reads record 9 last, and its bytes beyond the fields end up in record 5. Reading
        // only that one gives the same buffer and so the same file.
        f.readRecord(9);
        f.setRecordName("FIVE");
        f.setRecordTotals(10, 4);
        f.writeRecord(5);
        afterWrites.push_back(readBytes(dat()));
    }
    writeBytes(dat(), original);
    run();
    afterWrites.push_back(readBytes(dat()));
    // Guards against a count near zero, with which the loop below would prove little or nothing.
    ASSERT_GT(calls, 10);

    for (int k = 1; k <= calls; ++k) {
        writeBytes(dat(), original);
        writesDone = 0;
        failAnyCall(k, EIO);
        EXPECT_EQ(failureOf(run), kIoError) << "call " << k;
        EXPECT_TRUE(noknok_faults_fired());
        // A write that fails midway has put down half its bytes, yet the file must equal the state
        // before it, so the old bytes or the old length have to be restored. A failure after both
        // writes must leave both in place.
        EXPECT_EQ(readBytes(dat()), afterWrites[writesDone]) << "call " << k;
    }
}

TEST_F(PlayerFileTest, AnIoErrorWhileCreatingLeavesNoRecords) {
    noknok_faults_clear();
    {
        DiskPlayerFile f;
        f.openPlayerFile();
    }
    const int calls = noknok_faults_calls(nullptr);
    for (int k = 1; k <= calls; ++k) {
        // Each round needs the file gone again, or opening would take the path for an existing
        // file.
        fs::remove(dat());
        failAnyCall(k, EIO);
        DiskPlayerFile f;
        EXPECT_EQ(failureOf([&] { f.openPlayerFile(); }), kIoError) << "call " << k;
        EXPECT_FALSE(f.isOpen());
        // Depending on which call failed the file may exist already, but then it must be empty.
        EXPECT_TRUE(!fs::exists(dat()) || fs::file_size(dat()) == 0);
    }
}

// ---- the lock ------------------------------------------------------------------------

// Whether another program could take the file's lock now (a descriptor of its own, not
// waiting).
bool lockFree(const fs::path& file) {
    // A flock belongs to the open file, not to the process, so a descriptor opened separately
    // conflicts with the player file's lock even within this test.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    // Closing the descriptor has given back a lock just won, so asking does not change the answer
    // for the next caller. A file that cannot be opened counts as not free.
    return free;
}

TEST_F(PlayerFileTest, TheLockHoldsTheFileUntilItGoesOnEveryWayOut) {
    writeBytes(dat(), patterned(256));
    const std::pair<const char*, std::function<void(DiskPlayerFile&)>> ways[] = {
        {"a read and a write",
         [](DiskPlayerFile& f) {
             // Reading record 2 and writing it back unchanged exercises both calls and still lets
             // the final comparison expect the original bytes.
             f.readRecord(2);
             f.writeRecord(2);
         }},
        {"a failed write", [](DiskPlayerFile& f) { f.writeRecord(0); }},
        {"the file closed first", [](DiskPlayerFile& f) { f.closeFiles(); }},
        {"a failure of the program", [](DiskPlayerFile&) { throw machine::Failure(kOverflow); }},
    };
    for (const auto& [way, body] : ways) {
        SCOPED_TRACE(way);
        DiskPlayerFile f;
        f.openPlayerFile();
        EXPECT_TRUE(lockFree(dat()));
        try {
            machine::IdleHost host;
            machine::Machine m(host, std::chrono::nanoseconds(0));
            // The lock is declared last in the block, so it goes first, while the machine and the
            // host still exist. The check after the block then sees it released on the normal way
            // out and on each exception.
            PlayerFile::Lock lock(f, m);
            EXPECT_FALSE(lockFree(dat()));
            body(f);
        } catch (const machine::Failure&) {
        }
        EXPECT_TRUE(lockFree(dat()));
    }
    EXPECT_EQ(readBytes(dat()), patterned(256));
}

// ---- a lock that another program holds ----------------------------------------------

// A host whose time passes only as the machine waits, so that a wait of seconds takes none;
// `onPoll` acts at each poll of its events (a key typed, the window closed, a signal).
class CountedTimeHost final : public machine::Host {
public:
    void present(const machine::GraphicsScreen&, const machine::TextScreen&) override {}
    // The time allowed for polling is ignored; the clock moves in waitUntil alone, which keeps the
    // waits exact and repeatable.
    void pollEvents(machine::Keyboard& keyboard, std::chrono::microseconds) override {
        ++polls;
        if (onPoll) onPoll(keyboard, *this);
    }
    Time now() override { return time; }
    // A deadline already past leaves the clock where it is, so time never runs backwards.
    void waitUntil(Time deadline) override { time = std::max(time, deadline); }
    bool breakRequested() override { return signalled; }
    void setTextEntry(bool, int, int) override {}
    void beep() override {}
    void showWaiting(const std::string& word) override { words.push_back(word); }

    Time time{0};
    int polls = 0;
    bool signalled = false;
    std::vector<std::string> words;
    std::function<void(machine::Keyboard&, CountedTimeHost&)> onPoll;
};

// Another program's lock on the player file, through an open file of its own.
class HeldElsewhere {
public:
    // Opening the file separately makes this lock compete with the player file's although both are
    // in one process.
    explicit HeldElsewhere(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CLOEXEC)) {
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
    }
    // Closing also gives up the lock, so a case that never releases it does not block the next
    // one.
    ~HeldElsewhere() { ::close(fd_); }
    bool held() const { return held_; }
    void release() { ::flock(fd_, LOCK_UN); }

private:
    int fd_;
    bool held_ = false;
};

// The wait for another program's lock: given up after its limit with the I/O error's
// message, ended by a signal, a closed window or a typed break as the program ends there,
// and over once the lock is let go; the word is shown from a second on and taken back on
// every way out; the file is closed on every way the lock is not had, and never changed.
TEST_F(PlayerFileTest, ALockHeldElsewhereIsWaitedForUntilTheProgramEndsOrTheLimit) {
    using namespace std::chrono_literals;
    using Time = machine::Host::Time;
    struct Case {
        const char* name;
        std::function<void(machine::Keyboard&, CountedTimeHost&, HeldElsewhere&)> onPoll;
        std::string ending;  // "lock", "failure", "break" or "window"
        Time from, to;       // when the wait ended, in the host's time
        std::vector<std::string> words;
    };
    // The waiting word and then an empty text, which takes it back. A wait shorter than a second
    // shows neither.
    const std::vector<std::string> told = {kLockWaitWord, ""};
    // Each case allows 100 ms beyond the event, since the wait notices a change only when it next
    // polls or tries the lock.
    const Case cases[] = {
        {"held throughout", {}, "failure", kLockWaitLimit, kLockWaitLimit + 100ms, told},
        {"let go after two seconds",
         [](machine::Keyboard&, CountedTimeHost& h, HeldElsewhere& other) {
             if (h.time >= 2s) other.release();
         },
         "lock", 2s, 2s + 100ms, told},
        {"let go at once",
         [](machine::Keyboard&, CountedTimeHost&, HeldElsewhere& other) { other.release(); },
         "lock",
         0s,
         100ms,
         {}},
        {"a signal after three seconds",
         [](machine::Keyboard&, CountedTimeHost& h, HeldElsewhere&) { h.signalled = h.time >= 3s; },
         "break", 3s, 3s + 100ms, told},
        {"the window closed",
         [](machine::Keyboard&, CountedTimeHost& h, HeldElsewhere&) {
             // The exception leaves from inside the poll and so passes through the waiting code,
             // which has to take the word back and close the file on the way.
             if (h.time >= 4s) throw machine::ProgramEnd{machine::EndReason::window};
         },
         "window", 4s, 4s + 100ms, told},
        {"a break typed, then a key for its prompt",
         [](machine::Keyboard& keyboard, CountedTimeHost& h, HeldElsewhere&) {
             // The first poll from five seconds on types the break. Once the keyboard holds it,
             // later polls add the key that answers the prompt, without which the prompt would go
             // on waiting.
             if (h.time >= 5s) keyboard.post(keyboard.holds("\x03") ? "x" : "\x03");
         },
         "break", 5s, 5s + 100ms, told},
    };
    writeBytes(dat(), patterned(256));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldElsewhere other(dat());
        ASSERT_TRUE(other.held());
        CountedTimeHost host;
        // The case's action also needs the other program's lock, which the host does not know, so
        // this wrapper passes it along.
        host.onPoll = [&](machine::Keyboard& keyboard, CountedTimeHost& h) {
            if (c.onPoll) c.onPoll(keyboard, h, other);
        };
        machine::Machine m(host, std::chrono::nanoseconds(0));
        DiskPlayerFile f;
        f.openPlayerFile();
        // Opening and reading succeed while the lock is held elsewhere: the lock is advisory and
        // matters only to those who ask for it.
        f.readRecord(1);
        std::string ending;
        try {
            // The whole wait happens in this constructor. If it throws, no Lock object exists and
            // its destructor does not run, so the constructor itself must clean up.
            PlayerFile::Lock lock(f, m);
            ending = "lock";
            EXPECT_TRUE(f.isOpen());
            // The other side has let go by now, so a lock that is still taken must be this one.
            EXPECT_FALSE(lockFree(dat()));
        } catch (const machine::Failure& e) {
            ending = "failure";
            EXPECT_STREQ(e.what(), kIoError);
        } catch (const machine::ProgramEnd& e) {
            ending = e.reason == machine::EndReason::window ? "window" : "break";
            EXPECT_TRUE(e.reason == machine::EndReason::window ||
                        e.reason == machine::EndReason::breakKey);
        }
        EXPECT_EQ(ending, c.ending);
        if (ending != "lock") {
            EXPECT_FALSE(f.isOpen());
        }
        // Both bounds matter: ending early would mean the wait gave up before its event, ending
        // late that it missed it.
        EXPECT_GE(host.time, c.from);
        EXPECT_LE(host.time, c.to);
        EXPECT_EQ(host.words, c.words);
        if (c.name == std::string("a break typed, then a key for its prompt")) {
            // the break's prompt, as anywhere else: the cursor stood at 1,1
            std::string first;
            // Text cells are counted from 1, so the seven characters of the prompt stand in
            // columns 1 to 7 of row 1.
            for (int column = 1; column <= 7; ++column)
                first += static_cast<char>(m.text.cell(1, column).byte);
            EXPECT_EQ(first, "*Break*");
        }
        // No record is written in any case, so the file must be the same however the wait ended.
        EXPECT_EQ(readBytes(dat()), patterned(256));
    }
}

}  // namespace
}  // namespace records
