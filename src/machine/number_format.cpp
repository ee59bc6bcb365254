#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "machine/sjis.h"
#include "machine/text_screen.h"

namespace machine {
namespace {

constexpr int kSignificantDigits = 7;
constexpr int kFinestFixedPlace = -7;  // the seventh decimal place
// More fraction digits than any float has (the smallest subnormal has 149), so the text
// printed is the value's exact decimal expansion and all rounding below is our own.
constexpr int kExactFractionDigits = 160;

// The exact decimal expansion of |value|: integer digits without leading zeros (empty for 0)
// and all fraction digits.
struct Expansion {
    bool negative = false;
    std::string whole;
    std::string fraction;
};

Expansion expand(float value) {
    Expansion e;
    e.negative = std::signbit(value);
    const double magnitude = std::fabs(static_cast<double>(value));
    // the counters of every tick: whole and exact, no need to print 160 decimals
    if (magnitude < 16777216.0 && magnitude == std::floor(magnitude)) {
        const auto whole = static_cast<long>(magnitude);
        if (whole != 0) e.whole = std::to_string(whole);
        e.fraction.assign(kExactFractionDigits, '0');
        return e;
    }
    char buffer[64 + kExactFractionDigits];
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", kExactFractionDigits, magnitude);
    std::string_view text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto point = text.find('.');
    std::string_view whole = text.substr(0, point);
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    e.whole = whole;
    if (point != std::string_view::npos) e.fraction = text.substr(point + 1);
    return e;
}

// Adds one in the last place; true when the carry runs out of the front.
bool increment(std::string& digits) {
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return false;
        }
        *it = '0';
    }
    return true;
}

// The first kSignificantDigits digits after half-up rounding, trailing zeros dropped;
// the value is digits[0].digits[1..] x 10^exponent. Empty digits for zero.
struct Significant {
    std::string digits;
    int exponent = 0;
};

Significant significant(const Expansion& e) {
    Significant s;
    std::string all = e.whole + e.fraction;
    const auto first = all.find_first_not_of('0');
    if (first == std::string::npos) return s;
    s.exponent = static_cast<int>(e.whole.size()) - 1 - static_cast<int>(first);
    s.digits = all.substr(first);
    if (s.digits.size() > kSignificantDigits) {
        const bool up = s.digits[kSignificantDigits] >= '5';
        s.digits.resize(kSignificantDigits);
        if (up && increment(s.digits)) {
            s.digits = "1";
            ++s.exponent;
        }
    }
    while (s.digits.size() > 1 && s.digits.back() == '0') s.digits.pop_back();
    return s;
}

std::string notFinite(float value) {
    if (std::isnan(value)) return "NAN";
    return value < 0 ? "-INF" : "INF";
}

std::string exponentForm(const Significant& s) {
    std::string out(1, s.digits[0]);
    if (s.digits.size() > 1) out += "." + s.digits.substr(1);
    const int magnitude = s.exponent < 0 ? -s.exponent : s.exponent;
    out += s.exponent < 0 ? "E-" : "E+";
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
}

// The digits of the plain rule, without sign or blanks.
std::string plainDigits(const Significant& s) {
    if (s.digits.empty()) return "0";
    const int count = static_cast<int>(s.digits.size());
    const int finestPlace = s.exponent - (count - 1);
    if (s.exponent >= kSignificantDigits || finestPlace < kFinestFixedPlace) return exponentForm(s);
    if (s.exponent < 0) return "." + std::string(-s.exponent - 1, '0') + s.digits;
    const auto wholeCount = static_cast<std::size_t>(s.exponent) + 1;
    if (s.digits.size() <= wholeCount)
        return s.digits + std::string(wholeCount - s.digits.size(), '0');
    return s.digits.substr(0, wholeCount) + "." + s.digits.substr(wholeCount);
}

struct Field {
    std::size_t begin = 0;
    std::size_t end = 0;
    int before = 0;  // i: positions before the point
    int after = 0;   // d: decimals
    bool point = false;
};

// The first run of "#" outside two-byte characters, with "." and more "#" after it.
bool findField(std::string_view format, Field& field) {
    std::size_t at = 0;
    while (at < format.size()) {
        const auto byte = static_cast<std::uint8_t>(format[at]);
        if (byte == '#') break;
        at += (isLeadByte(byte) && at + 1 < format.size()) ? 2 : 1;
    }
    if (at >= format.size()) return false;
    field.begin = at;
    while (at < format.size() && format[at] == '#') {
        ++field.before;
        ++at;
    }
    // a point with no "#" after it is ordinary text; it prints the same either way
    if (at + 1 < format.size() && format[at] == '.' && format[at + 1] == '#') {
        field.point = true;
        ++at;
        while (at < format.size() && format[at] == '#') {
            ++field.after;
            ++at;
        }
    }
    field.end = at;
    return true;
}

std::string fieldText(const Field& field, float value) {
    if (!std::isfinite(value)) return "%" + notFinite(value);

    Expansion e = expand(value);
    const auto decimals = static_cast<std::size_t>(field.after);
    if (e.fraction.size() < decimals + 1) e.fraction.resize(decimals + 1, '0');
    const bool up = e.fraction[decimals] >= '5';
    std::string digits = e.whole + e.fraction.substr(0, decimals);
    if (up && increment(digits)) digits.insert(digits.begin(), '1');
    // e.whole has no leading zeros, so neither has the rounded integer part
    const std::string whole = digits.substr(0, digits.size() - decimals);
    const std::string fraction = digits.substr(digits.size() - decimals);
    // a value that rounds to zero shows no sign: "-0.00" would claim a negative amount
    const bool negative = e.negative && digits.find_first_not_of('0') != std::string::npos;

    const int needed = static_cast<int>(whole.size()) + (negative ? 1 : 0);
    std::string number;
    if (needed > field.before + 4) {
        // far too wide: the plain rule's exponent form, sign only when negative
        number = (negative ? "-" : "") + exponentForm(significant(expand(value)));
        return "%" + number;
    }
    if (negative) number += '-';
    number += whole;
    int free = field.before - needed;
    if (whole.empty() && free > 0) {
        number += '0';
        --free;
    }
    if (field.point) number += "." + fraction;
    if (free < 0) return "%" + number;
    return std::string(static_cast<std::size_t>(free), ' ') + number;
}

}  // namespace

std::string formatPlain(float value) {
    if (!std::isfinite(value)) {
        std::string text = notFinite(value);
        return (text[0] == '-' ? "" : " ") + text + " ";
    }
    // the counters of every tick: a whole number of at most seven digits is its own digits,
    // written without the exact expansion
    const float magnitude = std::fabs(value);
    if (magnitude < 1e7f && magnitude == std::floor(magnitude)) {
        const auto whole = static_cast<long>(magnitude);
        char text[16];
        text[0] = (std::signbit(value) && whole != 0) ? '-' : ' ';
        char* end = std::to_chars(text + 1, text + sizeof text - 1, whole).ptr;
        *end++ = ' ';
        return std::string(text, end);
    }
    const Significant s = significant(expand(value));
    const char sign = (std::signbit(value) && !s.digits.empty()) ? '-' : ' ';
    return sign + plainDigits(s) + " ";
}

std::string formatWithFields(std::string_view format, float value) {
    Field field;
    // a format without a field still shows the value, by the plain rule after the text
    if (!findField(format, field)) return std::string(format) + formatPlain(value);
    std::string out(format.substr(0, field.begin));
    out += fieldText(field, value);
    out += format.substr(field.end);
    return out;
}

}  // namespace machine
