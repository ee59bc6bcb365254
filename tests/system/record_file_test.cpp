/*
 * A RecordFile is driven through failing system calls, competing locks and unusual file names, and
 * each test checks both the fault reported and the bytes left on disk. Failures are planned in a
 * fault library that counts calls by kind and makes a chosen one fail; the plan is shared by the
 * whole process, so the fixture clears it after each test. A plan has to be made before the call
 * it is meant for, and what it counts depends on where it is placed. Most tests write a known
 * pattern, provoke a fault and compare the whole file.
 */
#include "system/record_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "support/fault_control.h"
#include "support/files.h"

namespace sys {
namespace {

using namespace machine;

namespace fs = std::filesystem;
using testing_support::readBytes;
using testing_support::writeBytes;
using Bytes = std::vector<std::uint8_t>;

// the name the fault library watches
constexpr const char* kName = "tapo.dat";

// What a failing pwrite does: nothing, half of its bytes first (as a write cut off midway
// would), or nothing while returning 0.
enum How { kPlain = 0, kTorn = 1, kReturnsZero = 2 };

// From now on the k-th call of that kind (a name of the fault library's: open, opendir,
// fstat, pread, pwrite, fallocate, fdatasync, ftruncate, fsync) fails with error.
void failCall(const char* call, int k, int error, How how = kTorn) {
    ASSERT_EQ(noknok_faults_plan(call, k, error, how), 0) << call;
}

class RecordFileTest : public ::testing::Test {
protected:
    // The plan outlives the test object, and one left standing would fail calls in the next test.
    void TearDown() override { noknok_faults_clear(); }
    fs::path file() const { return scratch_.path() / kName; }

    // The scratch directory is also the current directory while this lives. That is why the
    // relative kName given to open and the full path from file() mean the same file.
    testing_support::InScratchDir scratch_;
};

// Byte i is i * 5 + salt + 1, cut to 8 bits: 1, 6, 11 and so on, wrapping to 0 at i = 51. Two
// different salts differ at every position, so old and new bytes cannot be confused, and a shifted
// record shows too.
Bytes patterned(std::size_t length, std::uint8_t salt = 0) {
    Bytes b(length);
    for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<std::uint8_t>(i * 5 + salt + 1);
    return b;
}

// Gives the fault of a FileError, or nullopt when the action runs to its end. Other exceptions
// pass through and fail the test.
std::optional<FileFault> faultOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const FileError& e) {
        return e.fault;
    }
    return std::nullopt;
}

// Listing the directory opens a descriptor of its own, which is counted as well. It is the same
// one extra each time, so only differences between two results mean anything.
std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// ---- the fault library --------------------------------------------------------------

// The cases below hold only while the library stands before libc: each kind of call RecordFile
// makes has to reach it.
TEST_F(RecordFileTest, EveryKindOfCallReachesTheFaultLibrary) {
    failCall("open", 0, 0);  // counting only
    RecordFile f;
    f.open(kName);  // a new file, its directory entry synced
    f.write(0, patterned(128));
    for (const char* call :
         {"open", "opendir", "fsync", "fstat", "fallocate", "pread", "pwrite", "fdatasync"})
        EXPECT_GT(noknok_faults_calls(call), 0) << call;
    // a failed write that extended the file cuts it back
    failCall("fdatasync", 1, EIO);
    // The write begins at the end of the 128-byte file, so it has to be undone by cutting the
    // length back, not by restoring old bytes.
    EXPECT_EQ(faultOf([&] { f.write(128, patterned(128, 1)); }), FileFault::ioError);
    EXPECT_TRUE(noknok_faults_fired());
    EXPECT_GT(noknok_faults_calls("ftruncate"), 0);
    EXPECT_EQ(readBytes(file()), patterned(128));
}

// ---- errno to fault, one call failing ------------------------------------------------

struct InjectedCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* what;
    // True starts from a file of 300 bytes, false from no file, which makes open create one.
    bool fileExists;
    const char* call;
    int k;  // among the calls of that kind; on a missing file open 1 is the plain open, 2 the
            // create
    int error;
    FileFault expected;
    // Half a record reaches the file by default, so a failed pwrite has something to undo.
    How how = kTorn;
};

class RecordFileInjected : public RecordFileTest,
                           public ::testing::WithParamInterface<InjectedCase> {};

TEST_P(RecordFileInjected, TheFailingCallIsReportedAsItsFaultAndNothingChanges) {
    const auto& c = GetParam();
    // With 300 bytes the read of 128 to 255 lies inside the file, while the write of 256 to 383
    // replaces the last 44 bytes and adds 84. One write thus tests both restoring bytes and
    // restoring the length.
    const Bytes before = patterned(300);
    if (c.fileExists) writeBytes(file(), before);
    const std::size_t descriptors = openDescriptors();
    // Planned before the open, since many of the cases fail inside it.
    failCall(c.call, c.k, c.error, c.how);
    RecordFile f;
    // The three steps share one action, which ends at the first fault. A case aimed at open never
    // gets to the read, and one aimed at pwrite shows that open and read got through.
    auto fault = faultOf([&] {
        f.open(kName);
        Bytes record(128);
        f.read(128, record);
        f.write(256, patterned(128, 9));
    });
    EXPECT_TRUE(noknok_faults_fired());
    EXPECT_EQ(fault, c.expected);
    // These calls belong to opening the file and, for a new one, to syncing its directory entry. A
    // fault there has to leave the object closed and give every descriptor back.
    if (std::string_view(c.call) == "open" || std::string_view(c.call) == "opendir" ||
        std::string_view(c.call) == "fsync") {
        EXPECT_FALSE(f.isOpen());
        EXPECT_EQ(openDescriptors(), descriptors);
    }
    // An existing file must keep all its bytes. A file that was missing may stay behind as an
    // empty one, because its creation can succeed before a later call fails.
    if (c.fileExists)
        EXPECT_EQ(readBytes(file()), before);
    else
        EXPECT_TRUE(!fs::exists(file()) || fs::file_size(file()) == 0);
}

using F = FileFault;
// The same errno can mean different faults at different steps: ENOSPC is tooManyFiles when
// creating the file, but diskFull when reserving, writing or syncing. A pwrite that returns 0 sets
// no error and still counts as diskFull, since trying it again would make no progress.
INSTANTIATE_TEST_SUITE_P(
    Errors, RecordFileInjected,
    ::testing::Values(InjectedCase{"OpenEio", true, "open", 1, EIO, F::ioError},
                      InjectedCase{"OpenEnxio", true, "open", 1, ENXIO, F::notReady},
                      InjectedCase{"OpenEnodev", true, "open", 1, ENODEV, F::notReady},
                      InjectedCase{"OpenEnomedium", true, "open", 1, ENOMEDIUM, F::notReady},
                      InjectedCase{"OpenEmfile", true, "open", 1, EMFILE, F::tooManyFiles},
                      InjectedCase{"OpenEnfile", true, "open", 1, ENFILE, F::tooManyFiles},
                      InjectedCase{"OpenEloop", true, "open", 1, ELOOP, F::accessRefused},
                      InjectedCase{"CreateEnospc", false, "open", 2, ENOSPC, F::tooManyFiles},
                      InjectedCase{"CreateEdquot", false, "open", 2, EDQUOT, F::tooManyFiles},
                      InjectedCase{"CreateErofs", false, "open", 2, EROFS, F::writeProtected},
                      InjectedCase{"CreateEacces", false, "open", 2, EACCES, F::accessRefused},
                      InjectedCase{"CreateEio", false, "open", 2, EIO, F::ioError},
                      InjectedCase{"DirectoryOpenEio", false, "opendir", 1, EIO, F::ioError},
                      InjectedCase{"DirectorySyncEio", false, "fsync", 1, EIO, F::ioError},
                      InjectedCase{"StatEio", true, "fstat", 1, EIO, F::ioError},
                      InjectedCase{"ReadEio", true, "pread", 1, EIO, F::ioError},
                      InjectedCase{"ReserveEnospc", true, "fallocate", 1, ENOSPC, F::diskFull},
                      InjectedCase{"ReserveEdquot", true, "fallocate", 1, EDQUOT, F::diskFull},
                      InjectedCase{"ReserveEio", true, "fallocate", 1, EIO, F::ioError},
                      InjectedCase{"WriteEnospc", true, "pwrite", 1, ENOSPC, F::diskFull},
                      InjectedCase{"WriteEdquot", true, "pwrite", 1, EDQUOT, F::diskFull},
                      InjectedCase{"WriteEfbig", true, "pwrite", 1, EFBIG, F::diskFull},
                      InjectedCase{"WriteReturnsZero", true, "pwrite", 1, 0, F::diskFull,
                                   kReturnsZero},
                      InjectedCase{"WriteErofs", true, "pwrite", 1, EROFS, F::writeProtected},
                      InjectedCase{"WriteEnxio", true, "pwrite", 1, ENXIO, F::notReady},
                      InjectedCase{"WriteEnomedium", true, "pwrite", 1, ENOMEDIUM, F::notReady},
                      InjectedCase{"WriteEacces", true, "pwrite", 1, EACCES, F::accessRefused},
                      InjectedCase{"WriteEperm", true, "pwrite", 1, EPERM, F::accessRefused},
                      InjectedCase{"WriteEbadf", true, "pwrite", 1, EBADF, F::accessRefused},
                      InjectedCase{"WriteEio", true, "pwrite", 1, EIO, F::ioError},
                      InjectedCase{"SyncEio", true, "fdatasync", 1, EIO, F::ioError},
                      InjectedCase{"SyncEnospc", true, "fdatasync", 1, ENOSPC, F::diskFull}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- the lock ----------------------------------------------------------------------

// Where the file system or the lock table has no lock to give, the program goes on without
// one; an interrupted wait waits again; anything else is a fault of the file.
TEST_F(RecordFileTest, ALockNotToBeHadIsGoneWithoutAndAnInterruptedOneTakenAgain) {
    struct Case {
        int error;
        std::optional<FileFault> expected;
        int calls;  // of flock by the lock
    };
    // EINTR expects two calls, the interrupted one and the one that takes the lock. The others are
    // settled by a single call.
    const Case cases[] = {{ENOLCK, std::nullopt, 1},
                          {EOPNOTSUPP, std::nullopt, 1},
                          {EINVAL, std::nullopt, 1},
                          {EINTR, std::nullopt, 2},
                          {EIO, FileFault::ioError, 1}};
    writeBytes(file(), patterned(256));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        RecordFile f;
        f.open(kName);
        // The count of flock calls starts anew with each plan, so every case can expect its own 1
        // or 2.
        failCall("flock", 1, c.error);
        // For EIO the exception leaves before the inner expectation is judged. In the other cases
        // tryLock must return true, even where no lock exists to be had.
        EXPECT_EQ(faultOf([&] { EXPECT_TRUE(f.tryLock()); }), c.expected);
        EXPECT_TRUE(noknok_faults_fired());
        // Checked before unlock, so that only the calls made by tryLock are in the count.
        EXPECT_EQ(noknok_faults_calls("flock"), c.calls);
        if (c.expected) continue;
        // the file is written as with the lock
        f.write(128, patterned(128, 3));
        f.unlock();
        Bytes record(128);
        f.read(128, record);
        EXPECT_EQ(record, patterned(128, 3));
    }
}

// A lock held through another open file is not waited for: the try says so at once and
// leaves the file as it was, and takes the lock once it is let go.
TEST_F(RecordFileTest, ALockHeldElsewhereIsNotWaitedFor) {
    writeBytes(file(), patterned(256));
    // A flock lock belongs to the open file, not to the process. A second open of the same name
    // therefore competes with f although both are in this test.
    const int other = ::open(kName, O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    RecordFile f;
    f.open(kName);
    EXPECT_FALSE(f.tryLock());
    ::flock(other, LOCK_UN);
    EXPECT_TRUE(f.tryLock());
    // LOCK_NB makes the attempt fail at once; a plain LOCK_EX would wait for ever for the lock
    // that f holds.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    EXPECT_EQ(readBytes(file()), patterned(256));
}

// A file renamed over the open one, or the open one removed, between the open and the
// write: the write is an I/O error and neither file changes.
TEST_F(RecordFileTest, AFileNoLongerUnderItsNameIsNotWritten) {
    // Either way the descriptor held by f still leads to the old file, so a write through it would
    // succeed and be lost. Only a check of the name against the open file can notice.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"renamed over",
         [&] {
             writeBytes(scratch_.path() / "new", patterned(128, 9));
             fs::rename(scratch_.path() / "new", file());
         }},
        {"removed", [&] { fs::remove(file()); }},
    };
    for (const auto& [way, replace] : ways) {
        SCOPED_TRACE(way);
        writeBytes(file(), patterned(256));
        RecordFile f;
        f.open(kName);
        // Opened before the name is taken away, because afterwards nothing else in the test could
        // reach the old file's bytes.
        const int old = ::open(kName, O_RDONLY | O_CLOEXEC);
        replace();
        EXPECT_EQ(faultOf([&] { f.write(128, patterned(128, 3)); }), FileFault::ioError);
        // One byte more than the file should hold: a result of 256 shows that it has not grown.
        Bytes kept(257);
        EXPECT_EQ(::pread(old, kept.data(), kept.size(), 0), 256);
        kept.resize(256);
        EXPECT_EQ(kept, patterned(256));
        ::close(old);
        // After the removal there is no file under the name, so this applies to the renamed case,
        // whose new file is 128 bytes long.
        if (fs::exists(file())) {
            EXPECT_EQ(readBytes(file()), patterned(128, 9));
        }
    }
}

// ---- no torn record ------------------------------------------------------------------

struct TornCase {
    std::size_t fileLength;
    std::int64_t offset;
    const char* failing;  // pwrite or fdatasync
};

class RecordFileTorn : public RecordFileTest, public ::testing::WithParamInterface<TornCase> {};

TEST_P(RecordFileTorn, AFailedWriteLeavesTheOldBytesAndTheOldLength) {
    const auto [fileLength, offset, failing] = GetParam();
    const Bytes before = patterned(fileLength);
    writeBytes(file(), before);
    RecordFile f;
    f.open(kName);
    // Only the first such call fails, so the same write further down goes through. A pwrite leaves
    // half of the record, 64 bytes, in the file before it fails.
    failCall(failing, 1, EIO);
    EXPECT_EQ(faultOf([&] { f.write(offset, patterned(128, 77)); }), FileFault::ioError);
    // Compares contents and length together: a half-written record, a tail or a filled gap left
    // over would each show.
    EXPECT_EQ(readBytes(file()), before);
    // the file is still usable: the same write now lands whole
    f.write(offset, patterned(128, 77));
    Bytes record(128);
    f.read(offset, record);
    EXPECT_EQ(record, patterned(128, 77));
}

// A record at 512 in 1152 bytes replaces old bytes only. At 640 in 700 it covers 60 old bytes and
// adds 68. At 1792 in 1152 it starts 640 bytes past the end, so the gap has to vanish again too.
// The last case starts from an empty file.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordFileTorn,
    ::testing::Values(TornCase{1152, 512, "pwrite"}, TornCase{700, 640, "pwrite"},
                      TornCase{1152, 1792, "pwrite"}, TornCase{1152, 512, "fdatasync"},
                      TornCase{700, 640, "fdatasync"}, TornCase{0, 0, "fdatasync"}),
    [](const ::testing::TestParamInfo<TornCase>& info) {
        // Gives names such as WriteOf1152ByteFileAt512, which stay unique because they hold all
        // three values.
        return std::string(std::string_view(info.param.failing) == "pwrite" ? "Write" : "Sync") +
               "Of" + std::to_string(info.param.fileLength) + "ByteFileAt" +
               std::to_string(info.param.offset);
    });

TEST_F(RecordFileTest, ShortWritesStillPutTheWholeRecord) {
    writeBytes(file(), patterned(256));
    RecordFile f;
    f.open(kName);
    failCall("pwrite", 0, 0);  // counting only
    noknok_faults_short_writes(1);
    f.write(128, patterned(128, 3));
    f.write(640, patterned(128, 4));
    // Two records in at most four calls would mean that the writes were hardly cut, and the test
    // would prove little.
    EXPECT_GT(noknok_faults_calls("pwrite"), 2 * 2);  // each record took several writes
    noknok_faults_clear();
    Bytes expected = patterned(256);
    std::copy_n(patterned(128, 3).begin(), 128, expected.begin() + 128);
    // The second record starts at 640, beyond the 256 bytes of the file. The 384 bytes between
    // read as zeros, and the whole comes to 768.
    expected.resize(640, 0);
    const Bytes last = patterned(128, 4);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(readBytes(file()), expected);
}

TEST_F(RecordFileTest, AFileSystemWithoutReservationsStillWrites) {
    RecordFile f;
    f.open(kName);
    // Unlike ENOSPC, which means the space is not there, EOPNOTSUPP only says that it cannot be
    // reserved in advance, so the write goes ahead.
    failCall("fallocate", 1, EOPNOTSUPP);
    f.write(0, patterned(128));
    EXPECT_TRUE(noknok_faults_fired());
    EXPECT_EQ(readBytes(file()), patterned(128));
}

// ---- reading alone -------------------------------------------------------------------

struct ReadOnlyCase {
    int error;
    // The write has to name the reason for which the first open was refused, so that reason must
    // survive the opening for reading.
    FileFault onWrite;
};

class RecordFileReadOnly : public RecordFileTest,
                           public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(RecordFileReadOnly, AFileThatMayNotBeWrittenIsOpenedForReading) {
    writeBytes(file(), patterned(200));
    RecordFile f;
    // Only the first open, the one that asks for writing, is refused. The next one succeeds and
    // leaves the file readable.
    failCall("open", 1, GetParam().error);
    f.open(kName);
    EXPECT_TRUE(f.isOpen());
    EXPECT_TRUE(f.readOnly());
    Bytes record(128);
    f.read(128, record);
    const Bytes whole = patterned(200);
    // The file ends at 200, so a record read at 128 has 72 real bytes, and the other 56 must come
    // back as zeros, not as an error.
    Bytes expected(whole.begin() + 128, whole.end());
    expected.resize(128, 0);
    EXPECT_EQ(record, expected);
    EXPECT_EQ(faultOf([&] { f.write(0, patterned(128, 1)); }), GetParam().onWrite);
    EXPECT_EQ(readBytes(file()), patterned(200));
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordFileReadOnly,
                         ::testing::Values(ReadOnlyCase{EACCES, FileFault::accessRefused},
                                           ReadOnlyCase{EPERM, FileFault::accessRefused},
                                           ReadOnlyCase{EROFS, FileFault::writeProtected}),
                         [](const ::testing::TestParamInfo<ReadOnlyCase>& info) {
                             return std::string(info.param.error == EACCES  ? "Eacces"
                                                : info.param.error == EPERM ? "Eperm"
                                                                            : "Erofs");
                         });

// ---- what the name may stand for -----------------------------------------------------

TEST_F(RecordFileTest, ANameThatIsNoPlainFileIsRefusedWithoutWaiting) {
    struct Case {
        const char* what;
        std::function<void()> make;
        FileFault expected;
    };
    // Every entry puts something other than a plain file under the watched name. The FIFO has no
    // partner at its other end, so an open that waits for one would hang the test.
    const Case cases[] = {
        {"directory", [&] { fs::create_directory(file()); }, FileFault::accessRefused},
        {"fifo", [&] { ASSERT_EQ(mkfifo(kName, 0644), 0); }, FileFault::accessRefused},
        {"socket",
         [&] {
             int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The relative name keeps within the small fixed size of sun_path, which the full
             // path of a scratch directory might exceed.
             std::strcpy(address.sun_path, kName);
             ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             // Closing the socket does not remove its name, so the entry is still there for open
             // to find.
             close(s);
         },
         FileFault::accessRefused},
        {"device", [&] { fs::create_symlink("/dev/null", file()); }, FileFault::notReady},
        {"dangling link", [&] { fs::create_symlink("nowhere/tapo.dat", file()); },
         FileFault::accessRefused},
        {"link loop", [&] { fs::create_symlink(kName, file()); }, FileFault::accessRefused},
    };
    for (const auto& c : cases) {
        // Clears the previous case's entry. A link is removed itself and not what it points to, so
        // /dev/null stays untouched.
        fs::remove_all(file());
        c.make();
        // Counted after the entry is made, so the difference covers the refused open alone.
        const std::size_t descriptors = openDescriptors();
        RecordFile f;
        EXPECT_EQ(faultOf([&] { f.open(kName); }), c.expected) << c.what;
        EXPECT_FALSE(f.isOpen()) << c.what;
        EXPECT_EQ(openDescriptors(), descriptors) << c.what;
    }
    // The dangling link must not lead to its target being created.
    EXPECT_FALSE(fs::exists(scratch_.path() / "nowhere"));
}

TEST_F(RecordFileTest, ALinkToAPlainFileIsFollowed) {
    writeBytes(scratch_.path() / "real.dat", patterned(128));
    fs::create_symlink("real.dat", file());
    RecordFile f;
    f.open(kName);
    // Appended through the link: the real file grows from 128 to 256 bytes, while the name stays a
    // link.
    f.write(128, patterned(128, 2));
    f.close();
    EXPECT_TRUE(fs::is_symlink(file()));
    Bytes expected = patterned(128);
    const Bytes second = patterned(128, 2);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(readBytes(scratch_.path() / "real.dat"), expected);
}

TEST_F(RecordFileTest, TheDestructorAndCloseLetTheFileGo) {
    const std::size_t descriptors = openDescriptors();
    {
        // The inner scope ends the object's life without a close, so the count after it tests the
        // destructor.
        RecordFile f;
        f.open(kName);
        EXPECT_EQ(openDescriptors(), descriptors + 1);
        f.open(kName);  // opening again lets the first go
        EXPECT_EQ(openDescriptors(), descriptors + 1);
    }
    EXPECT_EQ(openDescriptors(), descriptors);
    RecordFile f;
    f.open(kName);
    f.close();
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(openDescriptors(), descriptors);
    // A closed object refuses the write with a fault instead of opening the file again by itself.
    EXPECT_EQ(faultOf([&] { f.write(0, patterned(128)); }), FileFault::accessRefused);
}

}  // namespace
}  // namespace sys
