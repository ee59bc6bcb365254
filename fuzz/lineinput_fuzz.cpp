// The line editor fed any keys at any place on the screen, and the one-item rule on any line.
// Input: a row byte, a column byte, a prompt byte, then keys, each a length byte (its low bit:
// one or two bytes) and the key's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "machine/line_input.h"
#include "machine/sjis.h"
#include "machine/text_screen.h"

namespace {

constexpr std::size_t kMaxLineBytes = 255;
// After the input runs out the editor gets Enter; a line it refuses is asked for again, and
// the new empty line ends at the next Enter. More keys than that is an editor that never ends.
constexpr int kMostKeys = 100000;

// the last one fills a row and a half, so the line starts low on the next row
const char* const kPrompts[] = {
    "New name = ", "", "名前",
    "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567"};

class Keys {
public:
    explicit Keys(std::string_view input) : input_(input) {}

    std::string next() {
        fuzz::check(++given_ <= kMostKeys, "the line editor does not finish");
        if (at_ >= input_.size()) return "\r";
        const std::size_t length = 1 + (static_cast<std::uint8_t>(input_[at_++]) & 1);
        std::string key(input_.substr(at_, length));
        at_ += key.size();
        // the editor never gets the empty text
        return key.empty() ? "\r" : key;
    }

private:
    std::string_view input_;
    std::size_t at_ = 0;
    int given_ = 0;
};

void checkOneItem(std::string_view line) {
    const auto item = machine::oneItem(line);
    if (!item) return;
    fuzz::check(item->size() <= line.size(), "an item longer than its line");
    fuzz::check(line.find(*item) != std::string_view::npos, "an item that is not part of its line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    checkOneItem(raw);
    if (size < 3) return 0;

    machine::TextScreen text;
    text.locate(1 + data[0] % machine::TextScreen::kRows,
                1 + data[1] % (machine::TextScreen::kColumns + 1));
    const std::string& prompt =
        machine::sj(kPrompts[data[2] % (sizeof kPrompts / sizeof kPrompts[0])]);
    Keys keys(raw.substr(3));
    machine::LineIo io{text, [&keys] { return keys.next(); }, [] {}};
    const std::string item = machine::inputLine(io, prompt);
    fuzz::check(item.size() <= kMaxLineBytes, "an item longer than a line may be");
    fuzz::check(!text.cursorVisible(), "the editing cursor left on");
    fuzz::checkGrid(text);
    checkOneItem(item);
    return 0;
}
