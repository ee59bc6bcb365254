// Writes src/machine/cp932_table.cpp: code page 932 as the C library's iconv converter
// "CP932" has it, asked for every single byte, every pair of bytes and every Unicode scalar
// value. The machine converts with the table alone, so that it needs no iconv at run time.
//
//   make_cp932_table OUTPUT

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "machine/cp932_table.h"
#include "machine/sjis.h"
#include "machine/utf8.h"
#include "system/standard_descriptors.h"

namespace {

using namespace machine::cp932;
using machine::isLeadByte;
using machine::isTrailByte;

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "make_cp932_table: " << what << "\n";
    std::exit(1);
}

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// One converter, reset before each call so that every input is converted on its own.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            fail(std::string("iconv has no conversion from ") + from + " to " + to);
        }
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    struct Result {
        int error = 0;  // 0, EILSEQ or EINVAL
        std::size_t consumed = 0;
        std::string out;
    };

    Result operator()(std::string in) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buffer[64];
        char* src = in.data();
        std::size_t srcLeft = in.size();
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        Result r;
        if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
            r.error = errno;
            if (r.error != EILSEQ && r.error != EINVAL)
                fail("iconv failed: errno " + std::to_string(r.error));
        }
        r.consumed = in.size() - srcLeft;
        r.out.assign(buffer, dst);
        return r;
    }

private:
    iconv_t cd_;
};

std::string utf32le(char32_t c) {
    std::string bytes(4, '\0');
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>(c >> (8 * k) & 0xFF);
    return bytes;
}

// The one character of a successful decode.
char32_t onlyCharacter(const Converter::Result& r, const std::string& what) {
    if (r.out.size() != 4) {
        fail(what + " decodes to " + std::to_string(r.out.size() / 4) + " characters");
    }
    char32_t c = 0;
    for (int k = 3; k >= 0; --k) c = c << 8 | static_cast<unsigned char>(r.out[k]);
    return c;
}

// The tables keep characters in 16 bits, with the values from kLeadByte up as markers and 0
// for no character in a pair.
std::uint16_t tableCharacter(char32_t c, const std::string& what) {
    if (c >= kLeadByte) fail(what + " decodes to " + hex(c, 4) + ", which the tables cannot hold");
    return static_cast<std::uint16_t>(c);
}

struct Tables {
    std::vector<std::uint16_t> single;
    std::vector<std::vector<std::uint16_t>> pairs;
    std::vector<Encoding> encodings;
};

Tables ask() {
    Converter decode("UTF-32LE", "CP932");
    Tables t;
    for (int b = 0; b < 256; ++b) {
        const std::string what = "byte " + hex(b, 2);
        const auto r = decode(std::string(1, static_cast<char>(b)));
        std::uint16_t value = kNoCharacter;
        if (r.error == 0) {
            value = tableCharacter(onlyCharacter(r, what), what);
        } else if (r.error == EINVAL) {
            value = kLeadByte;
        }
        if ((value == kLeadByte) != isLeadByte(static_cast<std::uint8_t>(b))) {
            fail(what + ": the converter and isLeadByte do not agree");
        }
        t.single.push_back(value);
    }

    t.pairs.assign(kLeadBytes, std::vector<std::uint16_t>(kTrailBytes, 0));
    for (int lead = 0; lead < 256; ++lead) {
        if (!isLeadByte(static_cast<std::uint8_t>(lead))) continue;
        for (int trail = 0; trail < 256; ++trail) {
            const std::string what = "pair " + hex(lead << 8 | trail, 4);
            const auto r = decode({static_cast<char>(lead), static_cast<char>(trail)});
            if (r.error != 0) {
                // the converter stops at the lead byte of a pair it does not know
                if (r.error != EILSEQ || r.consumed != 0 || !r.out.empty())
                    fail(what + " fails halfway");
                continue;
            }
            if (!isTrailByte(static_cast<std::uint8_t>(trail)))
                fail(what + " decodes with a bad trail byte");
            const char32_t c = onlyCharacter(r, what);
            if (c == 0) fail(what + " decodes to U+0000");
            t.pairs[leadIndex(static_cast<std::uint8_t>(lead))][trail - kFirstTrail] =
                tableCharacter(c, what);
        }
    }

    // The same character has several codes (NEC's and IBM's copies of the same symbols), and
    // some characters are taken for others (U+00A5 for the backslash's code): the encoder's
    // choice is asked, never worked out from the decoder.
    Converter fromUtf32("CP932", "UTF-32LE");
    Converter fromUtf8("CP932", "UTF-8");
    for (char32_t c = 0; c <= 0x10FFFF + 1; ++c) {
        const auto what = [c] { return "U+" + hex(c, 4).substr(2); };
        const auto r = fromUtf32(utf32le(c));
        const bool scalar = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        if (!scalar) {
            if (r.error == 0) fail(what() + " is encoded, yet it is no Unicode scalar value");
            continue;
        }
        std::string utf8;
        machine::appendUtf8(utf8, c);
        if (fromUtf8(utf8).out != r.out) fail(what() + " is encoded differently from UTF-8");
        if (r.error != 0) continue;
        std::uint16_t code = kNoBytes;
        if (r.out.size() == 1) {
            code = static_cast<unsigned char>(r.out[0]);
        } else if (r.out.size() == 2) {
            code = static_cast<std::uint16_t>(static_cast<unsigned char>(r.out[0]) << 8 |
                                              static_cast<unsigned char>(r.out[1]));
            if (!isLeadByte(static_cast<std::uint8_t>(code >> 8)))
                fail(what() + " has no lead byte");
        } else if (!r.out.empty()) {
            fail(what() + " is encoded in " + std::to_string(r.out.size()) + " bytes");
        }
        t.encodings.push_back({c, code});
    }
    return t;
}

template <typename T, typename Print>
void list(std::ostream& out, const std::vector<T>& values, int perLine, const char* indent,
          Print print) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        out << (i % perLine == 0 ? indent : " ") << print(values[i]) << ",";
        if (i % perLine == static_cast<std::size_t>(perLine - 1) || i + 1 == values.size())
            out << "\n";
    }
}

std::string write(const Tables& t) {
    std::ostringstream out;
    out << "// Generated by tools/make_cp932_table.cpp from the C library's iconv converter "
           "\"CP932\":\n"
           "// do not edit. Rebuild it with the build target cp932_table.\n"
           "// clang-format off\n"
           "#include \"machine/cp932_table.h\"\n"
           "\n"
           "namespace machine::cp932 {\n"
           "\n"
           "const std::uint16_t kSingleBytes[256] = {\n";
    const auto four = [](std::uint16_t v) { return hex(v, 4); };
    list(out, t.single, 12, "    ", four);
    out << "};\n"
           "\n"
           "const std::uint16_t kPairs[kLeadBytes][kTrailBytes] = {\n";
    for (int lead = 0; lead < 256; ++lead) {
        if (!isLeadByte(static_cast<std::uint8_t>(lead))) continue;
        out << "    {  // " << hex(lead, 2) << "\n";
        list(out, t.pairs[leadIndex(static_cast<std::uint8_t>(lead))], 11, "        ", four);
        out << "    },\n";
    }
    out << "};\n"
           "\n"
           "const Encoding kEncodings[] = {\n";
    list(out, t.encodings, 5, "    ", [](const Encoding& e) {
        return "{" + hex(e.character, e.character > 0xFFFF ? 5 : 4) + ", " + hex(e.code, 4) + "}";
    });
    out << "};\n"
           "const std::size_t kEncodingCount = "
        << t.encodings.size()
        << ";\n"
           "\n"
           "}  // namespace machine::cp932\n"
           "// clang-format on\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (!sys::openStandardDescriptors()) return 1;
    if (argc != 2) fail("usage: make_cp932_table OUTPUT");
    const std::string text = write(ask());
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) fail(std::string("cannot write ") + argv[1]);
    return 0;
}
