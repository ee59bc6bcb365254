/*
 * Runs two screens: the list of a level's nine records, and the entry of a new name into one of
 * them. Both loop on key reads and return the screen to show next. The list opens the file and
 * hands it over still open when it goes to registration; the other returns close it. Choosing a
 * player copies the record's name and totals into the game state.
 */
#include <string>

#include "game/headings.h"
#include "machine/sjis.h"
#include "records/screens.h"

namespace records {

using game::Screen;
using machine::End;
using machine::sj;

namespace {

constexpr std::size_t kListedNameBytes = 15;

// 0 stands for no slot, which covers an empty read, longer keys and "0" itself.
int slotOf(const std::string& key) {
    if (key.size() == 1 && key[0] >= '1' && key[0] <= '9') return key[0] - '0';
    return 0;
}

// Each call replaces the record buffer; level 2, slot 3 reads record 13 and prints on row 9.
void listSlot(machine::Machine& m, const game::State& s, PlayerFile& file, int slot) {
    file.readRecord(recordNumber(static_cast<int>(s.level), slot));
    std::string name = file.recordName();
    Totals totals = file.recordTotals();
    m.locate(slot + 6, 4);
    m.text.printNumber(static_cast<float>(slot), End::stay);
    m.printText("  ", End::stay);
    // cut by bytes: a two-byte character whose first byte is the 15th is cut in two
    m.printText(name.substr(0, kListedNameBytes), End::stay);
    m.text.printFormatted("########", totals.strikes, End::stay);
    m.text.printFormatted("########", totals.hits, End::stay);
    m.text.printFormatted("######.##", game::hitRate(totals.strikes, totals.hits), End::stay);
    m.printText(" %");
}

}  // namespace

Screen playerList(machine::Machine& m, game::State& s, PlayerFile& file) {
    m.clearText();
    file.openPlayerFile();
    game::printLevelHeading(m, 3, 4, 2, s.level);
    m.setTextColor(7);
    m.locate(5, 4);
    m.printText(sj("NO       挑戦者　      　叩き   ヒット  ヒット率  "));
    for (int slot = 1; slot <= 9; ++slot) {
        s.listRow = static_cast<float>(slot);
        listSlot(m, s, file, slot);
    }
    m.locate(18, 5);
    m.printText("Selct player's NO ( 1 - 9 )  or  New name ( 0 )");
    m.setTextColor(2);
    m.locate(20, 5);
    m.printText("Quit ( Q ) ");
    m.setTextColor(7);

    for (;;) {
        std::string key = m.readKey();
        if (key == "q") {
            file.closeFiles();
            m.clearText();
            return Screen::levelChoice;
        }
        // The file stays open here because registration writes without opening it.
        if (key == "0") return Screen::registration;
        if (int slot = slotOf(key)) {
            s.chosenRecordNumber =
                static_cast<float>(recordNumber(static_cast<int>(s.level), slot));
            // After the listing the buffer holds slot 9, so the chosen record has to be read
            // again.
            file.readRecord(static_cast<std::int32_t>(s.chosenRecordNumber));
            s.playerName = file.recordName();
            Totals totals = file.recordTotals();
            s.totalStrikes = totals.strikes;
            s.totalHits = totals.hits;
            file.closeFiles();
            return Screen::gameSetUp;
        }
    }
}

Screen registration(machine::Machine& m, game::State& s, PlayerFile& file) {
    // 57 bytes in all, so that the list's 47-byte prompt is covered
    const std::string prompt = sj("Push 登録 NO ( 1 - 9 )") + std::string(35, ' ');
    int slot = 0;
    while (slot == 0) {
        std::string key = m.readKey();
        m.locate(18, 5);
        m.printText(prompt);
        if (key == "q") {
            file.closeFiles();
            return Screen::playerList;
        }
        slot = slotOf(key);
    }
    std::int32_t newRecord = recordNumber(static_cast<int>(s.level), slot);
    // Blanks from column 16 to 67 clear the tail of the old prompt; its first 11 columns, 5 to 15,
    // are overwritten by "New name = ".
    m.locate(18, 16);
    m.printText(std::string(52, ' '));
    m.locate(20, 5);
    m.printText(std::string(27, ' '));
    m.locate(18, 5);
    s.newName = m.inputLine(sj("New name = "));
    file.setRecordName(s.newName);
    // A new name starts with zero totals, whatever the slot held before.
    file.setRecordTotals(0, 0);
    {
        // not while another program's results are between their read and their write
        PlayerFile::Lock lock(file, m);
        file.writeRecord(newRecord);
    }
    // The lock is already released by the end of its block, and the list opens the file anew.
    file.closeFiles();
    return Screen::playerList;
}

}  // namespace records
