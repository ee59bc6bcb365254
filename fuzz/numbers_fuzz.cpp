// The number rules on any single and any format, and their printing at any cursor.
// Input: 4 bytes of the value, a row byte, a column byte, then the format.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "machine/text_screen.h"

namespace {

constexpr std::size_t kLongestFormat = 2048;
constexpr std::size_t kLongestOutput = 4096;
// The widest number text: a sign, 7 digits, a point, "E+38", a blank and the "%" of a
// field too narrow, with room to spare.
constexpr std::size_t kNumberSlack = 32;

// The plain rule keeps 7 significant digits, so its text reads back within half a unit in
// the seventh digit.
void checkPlainReadsBack(const std::string& text, float value) {
    if (!std::isfinite(value)) return;
    fuzz::check(text.size() >= 3 && (text[0] == ' ' || text[0] == '-') && text.back() == ' ',
                "plain number without its sign place and trailing blank");
    std::string digits = text.substr(1, text.size() - 2);
    char* end = nullptr;
    const double back = std::strtod(digits.c_str(), &end);
    fuzz::check(end == digits.c_str() + digits.size(), "plain number that does not read back");
    const double magnitude = std::fabs(static_cast<double>(value));
    const double error = std::fabs(back - magnitude);
    fuzz::check(error <= magnitude * 5.000001e-7, "plain number too far from its value");
    // the sign place shows "-" exactly for a negative value that does not print as 0
    fuzz::check((text[0] == '-') == (std::signbit(value) && back != 0), "plain number's sign");
}

// A format that is one field and nothing else prints in exactly its own width, or marks
// the overflow with "%".
void checkFieldWidth(std::string_view format, const std::string& out) {
    if (format.empty() || format.front() != '#' || format.back() != '#') return;
    const std::size_t point = format.find('.');
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '#' && i != point) return;
    }
    if (point != std::string_view::npos && format.find('.', point + 1) != std::string_view::npos)
        return;
    if (out.front() == '%') return;
    fuzz::check(out.size() == format.size(), "a field that does not keep its width");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    float value;
    std::memcpy(&value, data, sizeof value);
    const int row = data[4] % 27;  // 0 and 26 try the clamping of locate
    const int column = data[5] % 83;
    std::string_view format(reinterpret_cast<const char*>(data) + 6, size - 6);
    if (format.size() > kLongestFormat) format = format.substr(0, kLongestFormat);

    const std::string plain = machine::formatPlain(value);
    fuzz::check(plain.size() < kNumberSlack, "plain number too long");
    checkPlainReadsBack(plain, value);

    const std::string fielded = machine::formatWithFields(format, value);
    fuzz::check(fielded.size() <= format.size() + kNumberSlack, "formatted text too long");
    fuzz::check(fielded.size() < kLongestOutput, "formatted text too long");
    checkFieldWidth(format, fielded);

    machine::TextScreen text;
    text.locate(row, column);
    const machine::End end = (data[4] & 0x80) ? machine::End::newLine : machine::End::stay;
    text.printFormatted(format, value, end);
    fuzz::checkGrid(text);
    text.printNumber(value, end);
    fuzz::checkGrid(text);
    return 0;
}
