// The player file as the player list reads it, whatever bytes it holds.
// Input: one byte that picks the level and the slot chosen, then the whole of tapo.dat,
// kept in memory behind the record store the game is handed.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "machine/failure.h"
#include "machine/host.h"
#include "machine/idle_host.h"
#include "machine/key_script.h"
#include "machine/machine.h"
#include "machine/record_store.h"
#include "records/player_file.h"
#include "records/screens.h"

namespace {

constexpr int kLevels = 5;
constexpr int kSlots = 9;

// The player file as bytes in memory: reads past the end give zeros, as on disk.
class MemoryStore final : public machine::RecordStore {
public:
    explicit MemoryStore(std::string_view bytes) : bytes_(bytes) {}
    void open(const std::string& name) override {
        fuzz::check(name == records::kPlayerFileName, "a file other than the player file");
        open_ = true;
    }
    bool isOpen() const override { return open_; }
    void read(std::int64_t offset, std::span<std::uint8_t> out) const override {
        fuzz::check(open_ && offset >= 0, "a read of a closed file or before its start");
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto at = static_cast<std::size_t>(offset) + i;
            out[i] = at < bytes_.size() ? static_cast<std::uint8_t>(bytes_[at]) : 0;
        }
    }
    void write(std::int64_t, std::span<const std::uint8_t>) override {
        fuzz::fail("the list wrote to the player file");
    }
    void close() override { open_ = false; }

private:
    std::string bytes_;
    bool open_ = false;
};

// A failure the bytes of the file can cause: a total too large for a single.
void expectOverflow(const machine::Failure& e) {
    if (std::strcmp(e.what(), machine::messages::kOverflow) != 0) {
        std::fprintf(stderr, "failure: %s\n", e.what());
        fuzz::fail("a failure other than the overflow");
    }
}

// What the file holds at a record's place: its bytes, zeros past the end.
std::string storedBytes(std::string_view file, std::int32_t record, std::size_t at,
                        std::size_t count) {
    std::string out(count, '\0');
    const std::size_t start = static_cast<std::size_t>(record - 1) * records::kRecordBytes + at;
    for (std::size_t i = 0; i < count; ++i) {
        if (start + i < file.size()) out[i] = file[start + i];
    }
    return out;
}

void checkTotal(float total, std::string_view file, std::int32_t record, std::size_t at) {
    fuzz::check(std::isfinite(total), "a total that is not a finite number");
    double stored;
    const std::string bytes = storedBytes(file, record, at, sizeof stored);
    std::memcpy(&stored, bytes.data(), sizeof stored);  // the file is little-endian, as we are
    const double error = std::fabs(static_cast<double>(total) - stored);
    // the nearest single, or 0 below the normal singles
    fuzz::check(
        error <= std::fabs(stored) * 0x1p-24 || (total == 0 && std::fabs(stored) < 0x1p-126),
        "a total far from the stored value");
}

// The reads of the list, one slot after another, as player_list.cpp makes them.
void readAsTheList(std::string_view file, int level) {
    MemoryStore store(file);
    records::PlayerFile players(store);
    try {
        players.openPlayerFile();
        for (int slot = 1; slot <= kSlots; ++slot) {
            const std::int32_t record = records::recordNumber(level, slot);
            players.readRecord(record);
            const std::string name = players.recordName();
            fuzz::check(name == storedBytes(file, record, 0, records::kNameBytes),
                        "the name is not the record's first 20 bytes");
            const records::Totals totals = players.recordTotals();
            checkTotal(totals.strikes, file, record, 20);
            checkTotal(totals.hits, file, record, 28);
        }
        players.closeFiles();
    } catch (const machine::Failure& e) {
        expectOverflow(e);
    }
}

// The list screen itself on a machine without a window, choosing one slot.
void runTheList(std::string_view file, int level, int slot) {
    machine::IdleHost quiet;
    machine::Host* host = &quiet;
    auto machine = std::make_unique<machine::Machine>(*host, std::chrono::nanoseconds(0));
    machine->keyboard.useScript(machine::parseKeyScript(std::to_string(slot)));
    game::State state;
    state.level = static_cast<float>(level);
    MemoryStore store(file);
    records::PlayerFile players(store);
    try {
        const game::Screen next = records::playerList(*machine, state, players);
        fuzz::check(next == game::Screen::gameSetUp, "a chosen slot that does not start a game");
        fuzz::check(state.chosenRecordNumber == records::recordNumber(level, slot),
                    "the wrong record chosen");
        fuzz::check(state.playerName.size() == records::kNameBytes, "a name of the wrong size");
        fuzz::check(!players.isOpen(), "the file left open after the choice");
    } catch (const machine::ProgramEnd&) {
        fuzz::fail("the list ended the program on a chosen slot");
    } catch (const machine::Failure& e) {
        // the failure ends the program, which closes the file
        expectOverflow(e);
    }
    fuzz::checkGrid(machine->text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int level = 1 + data[0] % kLevels;
    const int slot = 1 + (data[0] / kLevels) % kSlots;
    const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
    readAsTheList(file, level);
    runTheList(file, level, slot);
    return 0;
}
