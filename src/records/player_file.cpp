/*
 * Moves one player record at a time between a store and a 128-byte buffer, and turns the store's
 * faults into failures that carry a message. The getters and setters touch only the buffer, so a
 * caller reads before getting and writes after setting. The file has to be opened first. Once it
 * is open, a failed read, write or lock closes it before the failure goes on.
 */
#include "records/player_file.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>

#include "machine/failure.h"
#include "machine/machine.h"

namespace records {

namespace {

// The name fills bytes 0 to 19, then come two 8-byte doubles; the setters leave bytes 36 to 127 as
// they were.
constexpr std::size_t kStrikesAt = 20;
constexpr std::size_t kHitsAt = 28;
constexpr std::uint8_t kBlank = 0x20;

const char* const kBadRecordNumber = "レコード番号が不適切です(ERR=63)";

// Shifting fixes the stored order as low byte first, whatever the host's own order; 1.0 ends in
// the bytes F0 3F.
void putDouble(std::span<std::uint8_t, kRecordBytes> record, std::size_t at, double value) {
    auto bits = std::bit_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < 8; ++i) record[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

double getDouble(std::span<const std::uint8_t, kRecordBytes> record, std::size_t at) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) bits |= std::uint64_t{record[at + i]} << (8 * i);
    return std::bit_cast<double>(bits);
}

float takeTotal(std::span<const std::uint8_t, kRecordBytes> record, std::size_t at) {
    float value = 0;
    if (!narrowToSingle(getDouble(record, at), value))
        throw machine::Failure(machine::messages::kOverflow);
    return value;
}

// Records count from 1, so record 13 starts at 12 * 128 = 1536. Callers check n first, since 0
// would give a negative offset.
std::int64_t offsetOf(std::int32_t n) {
    return std::int64_t{n - 1} * kRecordBytes;
}

}  // namespace

const char* faultMessage(machine::FileFault fault) {
    using machine::FileFault;
    switch (fault) {
        case FileFault::diskFull:
            return "ディスクに書き込むスペースがありません(ERR=61)";
        case FileFault::writeProtected:
            return "ファイル･ディスクが書き込み禁止です(ERR=70)";
        case FileFault::notReady:
            return "ディスクが準備されていません(ERR=71)";
        case FileFault::tooManyFiles:
            return "ファイルが多すぎます(ERR=67)";
        case FileFault::accessRefused:
            return "パス名が不適切です(ERR=75)";
        case FileFault::ioError:
            break;
    }
    return "I/O デバイス に異常があります(ERR=57)";
}

bool narrowToSingle(double stored, float& out) {
    if (std::isnan(stored)) return false;
    const double magnitude = std::fabs(stored);
    // Halfway between the largest single and 2^128: from here on (infinity included) the
    // nearest single, ties going to the even 2^128, is too large.
    constexpr double kTooLarge = 0x1.ffffffp127;
    if (magnitude >= kTooLarge) return false;
    // Below the smallest normal single the result is plain 0, so a tiny negative value loses its
    // sign too.
    if (magnitude < 0x1p-126) {
        out = 0.0f;
        return true;
    }
    // the conversion rounds to nearest, ties to even: the program never changes the mode
    out = static_cast<float>(stored);
    return true;
}

void PlayerFile::openPlayerFile() {
    buffer_.fill(0);
    try {
        file_.open(kPlayerFileName);
    } catch (const machine::FileError& e) {
        throw machine::Failure(faultMessage(e.fault));
    }
}

namespace {

// A failure ends the program, and the ending leaves the file closed.
template <class Operation>
void closedOnFailure(machine::RecordStore& file, Operation operation) {
    try {
        operation();
    } catch (const machine::FileError& e) {
        file.close();
        throw machine::Failure(faultMessage(e.fault));
    } catch (...) {
        // Reached by whatever is not a FileError, such as the Failure for a record number below 1.
        file.close();
        throw;
    }
}

void checkRecordNumber(std::int32_t n) {
    if (n < 1) throw machine::Failure(kBadRecordNumber);
}

}  // namespace

void PlayerFile::readRecord(std::int32_t n) {
    closedOnFailure(file_, [&] {
        // Checked inside the guarded operation so that a bad number closes the file as well.
        checkRecordNumber(n);
        file_.read(offsetOf(n), buffer_);
    });
}

std::string PlayerFile::recordName() const {
    return std::string(reinterpret_cast<const char*>(buffer_.data()), kNameBytes);
}

Totals PlayerFile::recordTotals() const {
    return Totals{takeTotal(buffer_, kStrikesAt), takeTotal(buffer_, kHitsAt)};
}

void PlayerFile::setRecordName(std::string_view name) {
    // the cut counts bytes: a double-byte character may lose its second byte
    const auto kept = std::min<std::size_t>(name.size(), kNameBytes);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(name.data()), kept, buffer_.begin());
    // Blanks replace the rest of an older, longer name: "ABC" is followed by 17 of them.
    std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(kept), buffer_.begin() + kNameBytes,
              kBlank);
}

void PlayerFile::setRecordTotals(float strikes, float hits) {
    putDouble(buffer_, kStrikesAt, static_cast<double>(strikes));
    putDouble(buffer_, kHitsAt, static_cast<double>(hits));
}

void PlayerFile::writeRecord(std::int32_t n) {
    closedOnFailure(file_, [&] {
        checkRecordNumber(n);
        file_.write(offsetOf(n), buffer_);
    });
}

void PlayerFile::closeFiles() {
    file_.close();
}

PlayerFile::Lock::Lock(PlayerFile& file, machine::Machine& m) : file_(file.file_) {
    closedOnFailure(file_, [&] {
        // Running out of time is thrown as a FileError so that closedOnFailure closes the file and
        // gives the I/O message; the destructor does not run for a lock whose constructor threw.
        if (!m.waitUntilReady([&] { return file_.tryLock(); }, kLockWaitWord, kLockWaitLimit))
            throw machine::FileError{machine::FileFault::ioError};
    });
}

PlayerFile::Lock::~Lock() {
    // a closed file has let go of its lock already
    file_.unlock();
}

}  // namespace records
