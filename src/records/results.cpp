#include <exception>
#include <optional>
#include <string>

#include "game/headings.h"
#include "machine/failure.h"
#include "machine/sjis.h"
#include "records/screens.h"

namespace records {

using game::Screen;
using machine::End;
using machine::sj;

namespace {

void printAt(machine::Machine& m, int row, int column, const std::string& sjis) {
    m.locate(row, column);
    m.printText(sjis);
}

void formattedAt(machine::Machine& m, int row, int column, const char* format, float value) {
    m.locate(row, column);
    m.text.printFormatted(sj(format), value, End::newLine);
}

}  // namespace

Screen resultsScreen(machine::Machine& m, game::State& s, PlayerFile& file) {
    // only the lower-case "q" leaves the game's board
    for (;;) {
        m.setTextColor(2);
        printAt(m, 23, 23, "Push  Q  key       ");
        m.setTextColor(7);
        if (m.readKey() == "q") break;
    }
    m.clearText();
    m.graphics.fillBox(pictures::PlayfieldRect.from.x, pictures::PlayfieldRect.from.y,
                       pictures::PlayfieldRect.to.x, pictures::PlayfieldRect.to.y, 0);

    // The record as it is now, held until it is written: another program may have played
    // this player, or registered someone else into the slot, since the list was read. The
    // game goes to whoever holds the slot now. A failure on the way ends the program once
    // the screen shows the results with the totals of the list, as a failed write does.
    const auto record = static_cast<std::int32_t>(s.chosenRecordNumber);
    std::optional<PlayerFile::Lock> lock;
    std::exception_ptr failure;
    try {
        file.openPlayerFile();
        lock.emplace(file, m);
        file.readRecord(record);
        const Totals now = file.recordTotals();
        s.playerName = file.recordName();
        s.totalStrikes = now.strikes;
        s.totalHits = now.hits;
    } catch (const machine::Failure&) {
        failure = std::current_exception();
    }

    s.totalStrikes = s.totalStrikes + s.strikes;
    s.totalHits = s.totalHits + s.hits;

    game::printLevelHeading(m, 3, 5, 0, s.level);

    m.setTextColor(2);
    printAt(m, 3, 24, sj("挑戦者   ") + s.playerName);
    printAt(m, 5, 5, sj("今回の成績"));
    formattedAt(m, 5, 24, "ノクノク   = #######", s.appearances);
    formattedAt(m, 7, 24, "叩き数　   = #######", s.strikes);
    formattedAt(m, 9, 24, "ヒット数   = #######", s.hits);
    m.locate(11, 24);
    m.printText(sj("ヒット率 　= "), End::stay);
    m.text.printFormatted("####.##", game::hitRate(s.strikes, s.hits), End::stay);
    m.printText(" %");

    m.setTextColor(7);
    printAt(m, 15, 5, sj("通算成績"));
    formattedAt(m, 15, 24, "総叩き数   = #######", s.totalStrikes);
    formattedAt(m, 17, 24, "総ヒット数 = #######", s.totalHits);
    m.locate(19, 24);
    if (s.totalStrikes != 0) {
        m.text.printFormatted(sj("ヒット率   = ####.##"),
                              game::hitRate(s.totalStrikes, s.totalHits), End::stay);
    } else {
        // with no strikes on record the hits are 0 too, and the field keeps a blank behind it
        s.totalHits = 0;
        m.text.printFormatted(sj("ヒット率   = ####.## "), game::hitRate(0, 0), End::stay);
    }
    m.printText(" %");

    m.setTextColor(4);
    printAt(m, 21, 16, sj("健康の為、叩きすぎに注意しましょう。"));
    m.setTextColor(7);

    if (failure) std::rethrow_exception(failure);
    // the rest of the record is written as zeros
    file.clearRecord();
    file.setRecordName(s.playerName);
    file.setRecordTotals(s.totalStrikes, s.totalHits);
    file.writeRecord(record);
    lock.reset();
    file.closeFiles();

    m.setTextColor(2);
    printAt(m, 23, 23, "Push any key.");
    m.setTextColor(7);
    m.pollForKey();
    s.appearances = 0;
    s.hits = 0;
    s.strikes = 0;
    m.clearText();
    return Screen::levelChoice;
}

}  // namespace records
