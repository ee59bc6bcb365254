#pragma once
#include <cstddef>
#include <cstdint>

// Code page 932 as the C library's converter has it, in tables that tools/make_cp932_table.cpp
// writes to cp932_table.cpp.
namespace machine::cp932 {

// A single byte: its character, or one of these.
inline constexpr std::uint16_t kLeadByte = 0xFFFE;
inline constexpr std::uint16_t kNoCharacter = 0xFFFF;
extern const std::uint16_t kSingleBytes[256];

// The two-byte codes by lead byte (0x81-0x9F, then 0xE0-0xFC) and trail byte (0x40-0xFC):
// the character, or 0 for none.
inline constexpr int kLeadBytes = 60;
inline constexpr int kFirstTrail = 0x40;
inline constexpr int kTrailBytes = 0xFC - kFirstTrail + 1;
extern const std::uint16_t kPairs[kLeadBytes][kTrailBytes];

constexpr int leadIndex(std::uint8_t lead) {
    return lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 31;
}

// Every character that has a code, ascending, with the code the converter gives it: one
// byte below 0x100, a lead and a trail byte above, no bytes at all for kNoBytes.
inline constexpr std::uint16_t kNoBytes = 0xFFFF;
struct Encoding {
    char32_t character;
    std::uint16_t code;
};
extern const Encoding kEncodings[];
extern const std::size_t kEncodingCount;

}  // namespace machine::cp932
