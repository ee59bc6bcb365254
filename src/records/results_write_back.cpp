#include "records/results_write_back.h"

#include <string_view>

#include "machine/sjis.h"
#include "machine/text_screen.h"
#include "records/player_file.h"

namespace records {

namespace {

using machine::TextScreen;

// Where the results screen shows this game's numbers: "今回の成績" above them, then the
// strikes and the hits, each after its "=".
constexpr int kResultsHeadingRow = 5;
constexpr int kResultsHeadingColumn = 5;
constexpr int kStrikesRow = 7;
constexpr int kHitsRow = 9;
constexpr int kNumbersColumn = 24;

bool showsAt(const TextScreen& text, int row, int column, std::string_view sjis) {
    for (char c : sjis) {
        if (column > TextScreen::kColumns) return false;
        if (text.cell(row, column++).byte != static_cast<std::uint8_t>(c)) return false;
    }
    return true;
}

// The whole number after the "=" of a results line (a field of blanks and digits), or
// nothing. The labels are Shift-JIS, whose second bytes are never "=".
std::optional<long long> numberAfterEquals(const TextScreen& text, int row) {
    int column = kNumbersColumn;
    while (column <= TextScreen::kColumns && text.cell(row, column).byte != '=') ++column;
    if (column > TextScreen::kColumns) return std::nullopt;
    ++column;
    while (column <= TextScreen::kColumns && text.cell(row, column).byte == ' ') ++column;
    // a value too wide for its field is marked with "%" before it
    if (column <= TextScreen::kColumns && text.cell(row, column).byte == '%') ++column;
    long long value = 0;
    int digits = 0;
    for (; column <= TextScreen::kColumns; ++column) {
        const std::uint8_t b = text.cell(row, column).byte;
        if (b < '0' || b > '9') break;
        if (++digits > 15) return std::nullopt;
        value = value * 10 + (b - '0');
    }
    if (digits == 0) return std::nullopt;
    return value;
}

}  // namespace

std::optional<ResultsWriteBack> resultsWriteBack(const TextScreen& text, std::int64_t offset,
                                                 std::span<const std::uint8_t> data) {
    if (data.size() != kRecordBytes || offset < 0 || offset % kRecordBytes != 0)
        return std::nullopt;
    if (!showsAt(text, kResultsHeadingRow, kResultsHeadingColumn, machine::sj("今回の成績")))
        return std::nullopt;
    const auto strikes = numberAfterEquals(text, kStrikesRow);
    const auto hits = numberAfterEquals(text, kHitsRow);
    if (!strikes || !hits) return std::nullopt;
    ResultsWriteBack game{};
    game.record = static_cast<int>(offset / kRecordBytes) + 1;
    game.level = (game.record - 1) / 10 + 1;
    game.slot = game.record - (game.level - 1) * 10;
    game.strikes = *strikes;
    game.hits = *hits;
    return game;
}

}  // namespace records
