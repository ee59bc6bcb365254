/*
 * Converts between bytes and hexadecimal and does calendar sums in UTC on seconds since 1970.
 * Apart from unixNow, which reads the system clock, the results depend on the arguments alone, and
 * times before 1970 are handled too.
 */
#include "board/server/encoding.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace board_server {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string toHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Takes digits of either case, while toHex writes lower case. An odd length or a foreign character
// gives nullopt; an empty text gives an empty vector.
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

std::string isoTime(std::int64_t unixSeconds) {
    // by the calendar's arithmetic: gmtime_r takes the C library's time zone lock, which the
    // threads reading boards would queue for
    using namespace std::chrono;
    const sys_seconds t{seconds(unixSeconds)};
    // floor rounds towards the past, so the time of day is never negative: -1 gives
    // 1969-12-31T23:59:59Z.
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss time{t - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::int64_t weekStart(std::int64_t unixSeconds) {
    std::int64_t days = unixSeconds / 86400;
    // Division truncates towards zero, so a time before 1970 inside a day needs one day less: -1
    // gives day 0, corrected to -1.
    if (unixSeconds % 86400 < 0) --days;
    // 1970-01-01 was a Thursday, three days after a Monday
    std::int64_t sinceMonday = (days + 3) % 7;
    if (sinceMonday < 0) sinceMonday += 7;
    // Time 0 is day 0, three days after its Monday, so the result is -259200, the start of
    // 1969-12-29.
    return (days - sinceMonday) * 86400;
}

std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace board_server
