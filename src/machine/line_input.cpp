#include "machine/line_input.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "machine/sjis.h"
#include "machine/text_screen.h"

namespace machine {
namespace {

constexpr std::size_t kMaxLineBytes = 255;
constexpr long kColumns = TextScreen::kColumns;
constexpr int kLastScrollRow = 24;
constexpr int kFunctionKeyRow = 25;
constexpr int kFunctionKeyColor = 7;
constexpr std::size_t kTabStop = 8;

// The system's function-key labels, in their 6-cell boxes, five and five.
constexpr std::string_view kFunctionKeyLine =
    " C1    CU    CA    S1    SU      VOID  NWL   INS   REP    ^Z  ";

std::uint8_t byteAt(std::string_view s, std::size_t i) {
    return static_cast<std::uint8_t>(s[i]);
}

// The bytes of the character at s[i]: a lead byte takes the byte after it along.
std::size_t charLength(std::string_view s, std::size_t i) {
    return isLeadByte(byteAt(s, i)) && i + 1 < s.size() ? 2 : 1;
}

bool isBlankChar(std::string_view s, std::size_t i, std::size_t len) {
    if (len == 1) return s[i] == ' ';
    return byteAt(s, i) == 0x81 && byteAt(s, i + 1) == 0x40;  // the full-width blank
}

// Where a character lands: cells are counted from row 1, column 1 as one line of
// 80-cell rows, so wrapping is plain arithmetic.
struct Place {
    int row;
    int column;
};
Place placeOf(long cell) {
    return {static_cast<int>(cell / kColumns) + 1, static_cast<int>(cell % kColumns) + 1};
}
long cellOf(int row, int column) {
    return (row - 1) * kColumns + (column - 1);
}

// One line being edited, shown from where the prompt left the cursor.
class LineEditor {
public:
    explicit LineEditor(LineIo& io)
        : io_(io), text_(io.text), startRow_(text_.row()), startColumn_(text_.column()) {
        origin_ = cellOf(startRow_, startColumn_);
        shownEnd_ = origin_;
    }

    std::string run() {
        for (;;) {
            const std::string key = io_.waitKey();
            if (key.size() == 1 && byteAt(key, 0) < 0x20) {
                if (byteAt(key, 0) == 0x0D) break;
                control(byteAt(key, 0));
            } else if (key.size() == 1 && byteAt(key, 0) == 0x7F) {
                if (pos_ < chars_.size()) erase(pos_, pos_ + 1);
            } else if (isCharacter(key)) {
                type(key);
            } else {
                io_.beep();
            }
            placeCursor();
        }
        endOnScreen();
        std::string line;
        for (const std::string& c : chars_) line += c;
        return line;
    }

private:
    // A key that the line can hold: one single-width byte, or a whole two-byte character.
    static bool isCharacter(std::string_view key) {
        if (key.size() == 1) return !isLeadByte(byteAt(key, 0));
        return key.size() == 2 && isLeadByte(byteAt(key, 0)) && isTrailByte(byteAt(key, 1));
    }

    void control(std::uint8_t key) {
        const std::size_t n = chars_.size();
        switch (key) {
            case 0x08:
                if (pos_ > 0) {
                    erase(pos_ - 1, pos_);
                    --pos_;
                }
                return;
            case 0x1D:
                insertMode_ = false;
                if (pos_ > 0) --pos_;
                return;
            case 0x1C:
                insertMode_ = false;
                if (pos_ < n) ++pos_;
                return;
            case 0x0B:
                insertMode_ = false;
                pos_ = 0;
                return;
            case 0x0E:
                insertMode_ = false;
                pos_ = n;
                return;
            case 0x02:
                insertMode_ = false;
                while (pos_ > 0 && !isWordChar(pos_ - 1)) --pos_;
                while (pos_ > 0 && isWordChar(pos_ - 1)) --pos_;
                return;
            case 0x06:
                insertMode_ = false;
                while (pos_ < n && isWordChar(pos_)) ++pos_;
                while (pos_ < n && !isWordChar(pos_)) ++pos_;
                return;
            case 0x05:
                insertMode_ = false;
                erase(pos_, n);
                return;
            case 0x15:
                insertMode_ = false;
                erase(0, n);
                pos_ = 0;
                return;
            case 0x12:
                insertMode_ = !insertMode_;
                return;
            case 0x09:
                tab();
                return;
            case 0x14:
                toggleFunctionKeys();
                return;
            case 0x0A:
                return;
            default:
                // the break (0x03) among them: the machine deals with it before a key gets here
                io_.beep();
                return;
        }
    }

    bool isWordChar(std::size_t i) const {
        if (chars_[i].size() != 1) return false;
        const char c = chars_[i][0];
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }

    std::size_t bytes() const {
        std::size_t total = 0;
        for (const std::string& c : chars_) total += c.size();
        return total;
    }

    void type(const std::string& key) {
        const bool over = !insertMode_ && pos_ < chars_.size();
        const std::size_t replaced = over ? chars_[pos_].size() : 0;
        if (bytes() - replaced + key.size() > kMaxLineBytes) {
            io_.beep();
            return;
        }
        if (over) {
            chars_[pos_] = key;
        } else {
            chars_.insert(chars_.begin() + static_cast<long>(pos_), key);
        }
        redrawFrom(pos_);
        ++pos_;
    }

    void tab() {
        std::size_t before = 0;
        for (std::size_t i = 0; i < pos_; ++i) before += chars_[i].size();
        const std::size_t blanks = kTabStop - before % kTabStop;
        if (bytes() + blanks > kMaxLineBytes) {
            io_.beep();
            return;
        }
        chars_.insert(chars_.begin() + static_cast<long>(pos_), blanks, std::string(" "));
        redrawFrom(pos_);
        pos_ += blanks;
    }

    void erase(std::size_t from, std::size_t to) {
        if (from >= to) return;
        chars_.erase(chars_.begin() + static_cast<long>(from),
                     chars_.begin() + static_cast<long>(to));
        redrawFrom(from);
    }

    // The first cell of every character and the cell after the last, as the screen wraps
    // them: a double-width character never straddles two rows.
    std::vector<long> layout() const {
        std::vector<long> starts;
        starts.reserve(chars_.size() + 1);
        long cell = origin_;
        for (const std::string& c : chars_) {
            if (c.size() == 2 && cell % kColumns == kColumns - 1) ++cell;
            starts.push_back(cell);
            cell += static_cast<long>(c.size());
        }
        starts.push_back(cell);
        return starts;
    }

    // Rewrites the line from character `first` on and blanks what the old line left behind.
    void redrawFrom(std::size_t first) {
        std::vector<long> starts = layout();
        // the line grew below the scrolling area: the screen moves up under it
        while (starts.back() > origin_ && placeOf(starts.back() - 1).row > kLastScrollRow) {
            text_.locate(kLastScrollRow, 1);
            text_.printText("\r", End::stay);
            origin_ -= kColumns;
            shownEnd_ -= kColumns;
            startRow_ -= 1;
            for (long& s : starts) s -= kColumns;
        }
        long cell =
            first == 0 ? origin_ : starts[first - 1] + static_cast<long>(chars_[first - 1].size());
        for (std::size_t i = first; i < chars_.size(); ++i) {
            while (cell < starts[i]) blank(cell++);
            write(starts[i], chars_[i]);
            cell = starts[i] + static_cast<long>(chars_[i].size());
        }
        while (cell < shownEnd_) blank(cell++);
        shownEnd_ = starts.back();
    }

    void write(long cell, std::string_view sjis) {
        if (cell < 0) return;  // scrolled off the top
        const Place p = placeOf(cell);
        text_.locate(p.row, p.column);
        text_.printText(sjis, End::stay);
    }
    void blank(long cell) { write(cell, " "); }

    void placeCursor() {
        const long cell = layout()[pos_];
        Place p = placeOf(cell);
        // past the end of the bottom row: the cursor waits there as the screen's own does
        if (p.row > kLastScrollRow) p = {kLastScrollRow, static_cast<int>(kColumns) + 1};
        text_.locate(p.row, p.column);
    }

    void toggleFunctionKeys() {
        bool shown = false;
        for (int c = 1; c <= TextScreen::kColumns; ++c) {
            if (text_.cell(kFunctionKeyRow, c).byte != ' ') shown = true;
        }
        const int color = text_.color();
        text_.setTextColor(kFunctionKeyColor);
        text_.locate(kFunctionKeyRow, 1);
        text_.printText(
            shown ? std::string(TextScreen::kColumns, ' ') : std::string(kFunctionKeyLine),
            End::stay);
        text_.setTextColor(color);
    }

    // The cursor goes to column 1 of the row below the line's last row.
    void endOnScreen() {
        const long end = layout().back();
        if (end == origin_) {
            text_.locate(std::max(startRow_, 1), startColumn_);
        } else if (end % kColumns == 0) {
            // a line that fills its last row up to column 80 leaves the cursor past its end
            text_.locate(static_cast<int>(end / kColumns), static_cast<int>(kColumns) + 1);
        } else {
            const Place p = placeOf(end);
            text_.locate(p.row, p.column);
        }
        text_.printText("", End::newLine);
    }

    LineIo& io_;
    TextScreen& text_;
    int startRow_;
    int startColumn_;
    long origin_;    // the line's first cell
    long shownEnd_;  // the cell after the last one the line has written
    std::vector<std::string> chars_;
    std::size_t pos_ = 0;
    bool insertMode_ = false;
};

// The editing cursor is shown only while a line is being typed, however the editing ends.
struct VisibleCursor {
    explicit VisibleCursor(TextScreen& text) : text(text) { text.setCursorVisible(true); }
    ~VisibleCursor() { text.setCursorVisible(false); }
    VisibleCursor(const VisibleCursor&) = delete;
    VisibleCursor& operator=(const VisibleCursor&) = delete;
    TextScreen& text;
};

}  // namespace

std::string inputLine(LineIo& io, std::string_view promptSjis) {
    for (;;) {
        io.text.printText(promptSjis, End::stay);
        io.text.printText("? ", End::stay);
        std::string line;
        {
            VisibleCursor cursor(io.text);
            line = LineEditor(io).run();
        }
        if (auto item = oneItem(line)) return *item;
        io.text.printText("", End::newLine);
        io.text.printText(sj("再入力してください"), End::newLine);
    }
}

std::optional<std::string> oneItem(std::string_view line) {
    const std::size_t n = line.size();
    std::size_t i = 0;
    // always stepping whole characters, so a trail byte is never taken for a blank,
    // a quote or a comma
    auto skipBlanks = [&](std::size_t at) {
        while (at < n) {
            const std::size_t len = charLength(line, at);
            if (!isBlankChar(line, at, len)) break;
            at += len;
        }
        return at;
    };
    i = skipBlanks(i);
    if (i == n) return std::string();
    if (line[i] == '"') {
        const std::size_t begin = i + 1;
        std::size_t at = begin;
        while (at < n && line[at] != '"') at += charLength(line, at);
        std::string item(line.substr(begin, at - begin));
        if (at >= n) return item;
        if (skipBlanks(at + 1) != n) return std::nullopt;
        return item;
    }
    const std::size_t begin = i;
    std::size_t itemEnd = begin;  // after the last character that is not a blank
    std::size_t at = begin;
    while (at < n) {
        const std::size_t len = charLength(line, at);
        if (len == 1 && line[at] == ',') return std::nullopt;
        if (!isBlankChar(line, at, len)) itemEnd = at + len;
        at += len;
    }
    return std::string(line.substr(begin, itemEnd - begin));
}

}  // namespace machine
