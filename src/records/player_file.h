#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "machine/record_store.h"

namespace machine {
class Machine;
}

namespace records {

inline constexpr const char* kPlayerFileName = "tapo.dat";
inline constexpr int kRecordBytes = 128;
inline constexpr int kNameBytes = 20;
// Longer than any other program of the game holds the file (a read and a write): a holder
// that keeps it longer is stuck, and the program says so rather than hang.
inline constexpr std::chrono::seconds kLockWaitLimit{10};
inline constexpr const char* kLockWaitWord =
    "waiting for the player file, which another program holds";

struct Totals {
    float strikes;
    float hits;
};

// The player file: headerless 128-byte records, one record buffer while it is open.
// Failures throw machine::Failure with the file's own messages.
class PlayerFile {
public:
    explicit PlayerFile(machine::RecordStore& store) : file_(store) {}

    void openPlayerFile();
    void readRecord(std::int32_t n);
    // The record buffer all zeros, as the open leaves it.
    void clearRecord() { buffer_.fill(0); }
    std::string recordName() const;  // the 20 bytes of the name window
    Totals recordTotals() const;     // each stored double narrowed to a single
    void setRecordName(std::string_view name);
    void setRecordTotals(float strikes, float hits);
    void writeRecord(std::int32_t n);
    void closeFiles();
    bool isOpen() const { return file_.isOpen(); }
    const std::array<std::uint8_t, kRecordBytes>& recordBuffer() const { return buffer_; }

    // The open file held for this program alone while the value lives, so that what it
    // reads stays true until it has written; another program that plays meanwhile waits.
    // Where the file cannot be locked the program goes on without the lock. While another
    // program holds it the machine waits, its window live, for at most kLockWaitLimit, then
    // fails with the I/O error's message. Taking it fails as the file's other calls do,
    // closing the file; the program's other ends (a signal, a closed window, a break) end
    // the wait too and close it.
    class Lock {
    public:
        Lock(PlayerFile& file, machine::Machine& m);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        machine::RecordStore& file_;
    };

private:
    machine::RecordStore& file_;
    std::array<std::uint8_t, kRecordBytes> buffer_{};
};

// recordNumber = (level - 1) * 10 + slot
inline std::int32_t recordNumber(int level, int slot) {
    return (level - 1) * 10 + slot;
}

// A stored double as the program takes it: the nearest single, tiny values 0; a value that
// does not fit a single gives false.
bool narrowToSingle(double stored, float& out);

// The message a fault of the file ends the program with.
const char* faultMessage(machine::FileFault fault);

}  // namespace records
