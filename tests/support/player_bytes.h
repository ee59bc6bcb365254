#pragma once
// The player file as bytes, for tests that build files and compare them record by record.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kRecord = 128;
inline constexpr std::size_t kStrikesAt = 20;
inline constexpr std::size_t kHitsAt = 28;
inline constexpr std::size_t kRestAt = 36;
inline constexpr int kLastRecord = 49;

// Record n (from 1) as the program reads it: bytes past the end of the file are zeros.
inline Bytes recordOf(const Bytes& file, int n) {
    Bytes r(kRecord, 0);
    std::size_t from = static_cast<std::size_t>(n - 1) * kRecord;
    for (std::size_t i = 0; i < kRecord && from + i < file.size(); ++i) r[i] = file[from + i];
    return r;
}

inline void putRecord(Bytes& file, int n, const Bytes& record) {
    std::size_t from = static_cast<std::size_t>(n - 1) * kRecord;
    if (file.size() < from + kRecord) file.resize(from + kRecord, 0);
    std::copy(record.begin(), record.end(), file.begin() + static_cast<std::ptrdiff_t>(from));
}

inline double totalAt(const Bytes& record, std::size_t at) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | record.at(at + static_cast<std::size_t>(i));
    return std::bit_cast<double>(bits);
}

inline void putTotal(Bytes& record, std::size_t at, double value) {
    auto bits = std::bit_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < 8; ++i)
        record.at(at + i) = static_cast<std::uint8_t>(bits >> (8 * i));
}

// The name blank-filled or cut to 20 bytes, the totals as doubles, the rest filled with `rest`.
inline Bytes makeRecord(const std::string& name, double strikes, double hits,
                        std::uint8_t rest = 0) {
    Bytes r(kRecord, rest);
    for (std::size_t i = 0; i < 20; ++i)
        r[i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : std::uint8_t{0x20};
    putTotal(r, kStrikesAt, strikes);
    putTotal(r, kHitsAt, hits);
    return r;
}

inline std::string nameOf(const Bytes& record) {
    return std::string(record.begin(), record.begin() + 20);
}

inline bool sameRest(const Bytes& a, const Bytes& b) {
    return std::equal(a.begin() + kRestAt, a.end(), b.begin() + kRestAt);
}

inline bool restIsZero(const Bytes& record) {
    return std::all_of(record.begin() + kRestAt, record.end(),
                       [](std::uint8_t b) { return b == 0; });
}

// Whether a stored total is one the program can take as a single.
inline bool fitsSingle(double stored) {
    return !std::isnan(stored) && std::fabs(stored) < 0x1.ffffffp127;
}

// The stored total as the program takes it.
inline float takenSingle(double stored) {
    return std::fabs(stored) < 0x1p-126 ? 0.0f : static_cast<float>(stored);
}

inline std::string hex(const Bytes& bytes) {
    std::string s;
    char two[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        s += two;
    }
    return s;
}

}  // namespace testing_support
