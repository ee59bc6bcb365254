/*
 * Checks the Shift-JIS table in both directions against two references: answers written in the
 * cases, and the C library's CP932 converter run on the same input. Hand-picked cases pin the odd
 * rules; then sweeps over all code points and all one- and two-byte texts, plus pinned random
 * mixes, compare table and converter directly. The fixture holds the converters, and its tests run
 * only once all three have opened. The last test, for sj, needs none of them.
 */
#include "machine/sjis.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "machine/utf8.h"

namespace machine {
namespace {

// The conversions as the C library's CP932 converter makes them, which the table must give
// byte for byte: the whole text or nothing, or for Shift-JIS to UTF-8 a U+FFFD for each byte
// the converter stops at, going on after it.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() { iconv_close(cd_); }
    // A copy would hold the same descriptor, and the second destructor would close it again.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool opened() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // The error the converter stops at, or 0.
    int error(std::string_view in) {
        // Null input puts the converter back in its initial state, so a text that stopped halfway
        // in the last call can't affect this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char out[16];
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char* dst = out;
        std::size_t dstLeft = sizeof out;
        return iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1) ? errno
                                                                                          : 0;
    }

    std::optional<std::string> operator()(std::string_view in, bool lossy) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // An input byte yields at most three output bytes, the length of U+FFFD in UTF-8, so four
        // apiece plus slack leaves room for the unchecked writes below.
        std::string out(in.size() * 4 + 16, '\0');
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char* dst = out.data();
        std::size_t dstLeft = out.size();
        while (srcLeft > 0) {
            // A result other than -1 means the whole input was taken. A failure leaves src at the
            // start of the sequence that stopped it, with the output before it already written.
            if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
            if (!lossy || errno == E2BIG) return std::nullopt;
            for (char c : std::string_view("\xEF\xBF\xBD")) *dst++ = c;
            // dst was moved by hand, so the count has to follow, or iconv could overrun the buffer
            // and resize() would keep the wrong length.
            dstLeft -= 3;
            // Just one byte is passed over, so the next is read afresh: 85 40 becomes U+FFFD and
            // '@', not one U+FFFD for the pair.
            ++src;
            --srcLeft;
        }
        out.resize(out.size() - dstLeft);
        return out;
    }

private:
    iconv_t cd_;
};

// GoogleTest builds a new fixture for each test, so no converter state passes from one test to
// another.
class SjisTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(toUtf8_.opened() && fromUtf8_.opened() && fromUtf32_.opened())
            << "the C library has no CP932 converter";
    }

    std::string iconvToUtf8(std::string_view sjis) { return toUtf8_(sjis, true).value_or(""); }
    // A byte the converter takes for a character cut short when it comes last.
    bool iconvLeadByte(std::uint8_t b) {
        // EINVAL means an unfinished sequence at the end of the input, as for 82 alone; a byte
        // that can begin nothing gives EILSEQ.
        return toUtf8_.error(std::string(1, static_cast<char>(b))) == EINVAL;
    }
    std::optional<std::string> iconvFromUtf8(std::string_view utf8) {
        return fromUtf8_(utf8, false);
    }
    std::optional<std::string> iconvFromCodePoint(char32_t c) {
        if (c < 0x80) return std::string(1, static_cast<char>(c));
        std::string bytes(4, '\0');
        // Shifting writes the low byte first on every host, as UTF-32LE wants: U+3042 becomes 42
        // 30 00 00. Surrogates and values past U+10FFFF can be written this way too, and the
        // converter refuses them.
        for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>(c >> (8 * k) & 0xFF);
        return fromUtf32_(bytes, false);
    }

private:
    Iconv toUtf8_{"UTF-8", "CP932"};
    Iconv fromUtf8_{"CP932", "UTF-8"};
    Iconv fromUtf32_{"CP932", "UTF-32LE"};
};

std::string hexBytes(std::string_view s) {
    std::string out;
    // Taken as unsigned char, since a negative char shifted right would index before the digits.
    for (unsigned char c : s) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
        out += ' ';
    }
    return out;
}

struct DecodeCase {
    const char* what;
    std::string sjis;
    std::string utf8;
};

TEST_F(SjisTest, DecodesAsTheConverterDoes) {
    const std::string bad = "\uFFFD";
    const std::vector<DecodeCase> cases = {
        {"nothing", "", ""},
        {"ASCII, backslash and tilde as themselves", "A\\~\x7F\x01", "A\\~\x7F\x01"},
        {"the NUL byte", std::string("\0A", 2), std::string("\0A", 2)},
        {"half-width katakana", "\xA1\xB1\xDF", "\uFF61\uFF71\uFF9F"},
        {"kana and kanji", "\x82\xA0\x88\x9F\x81\x40", "\u3042\u4E9C\u3000"},
        {"the wave dash is the full-width tilde", "\x81\x60", "\uFF5E"},
        // NEC's row 13, NEC's selection of IBM's characters and IBM's own all decode
        {"Roman numeral one, NEC and IBM", "\x87\x54\xFA\x4A", "\u2160\u2160"},
        {"not sign: JIS, NEC's IBM, IBM", "\x81\xCA\xEE\xF9\xFA\x54", "\uFFE2\uFFE2\uFFE2"},
        {"because: JIS, NEC, IBM", "\x81\xE6\x87\x9A\xFA\x5B", "\u2235\u2235\u2235"},
        {"a kanji of NEC's IBM rows and IBM's", "\xED\x40\xFA\x5C", "\u7E8A\u7E8A"},
        {"small Roman numeral one, NEC's IBM and IBM", "\xEE\xEF\xFA\x40", "\u2170\u2170"},
        {"the user-defined area, first and last", "\xF0\x40\xF9\xFC", "\uE000\uE757"},
        {"bytes that are no character", "\x80\xA0\xFD\xFE\xFF", bad + bad + bad + bad + bad},
        {"a lead byte at the end", "A\x82", "A" + bad},
        {"a lead byte before a control code", "\x82\x0A", bad + "\n"},
        {"a lead byte before 0x7F", "\x88\x7F", bad + "\x7F"},
        {"a lead byte before 0xFD", "\x88\xFD", bad + bad},
        {"a pair with no character reads its trail byte again", "\x85\x40", bad + "@"},
        {"a lead byte before a lead byte", "\x82\x82\xA0", "\uFF42" + bad},
        {"a kana byte after a lead byte is its trail byte", "\x82\xB1", "\u3053"},
        {"a lead byte before a broken pair", "\x86\x86\x40", bad + bad + "@"},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(sjisToUtf8(c.sjis), c.utf8) << c.what;
        // The converter is held to the same written answer, so a C library with other mappings
        // shows as an (iconv) failure and isn't mistaken for a wrong table.
        EXPECT_EQ(iconvToUtf8(c.sjis), c.utf8) << c.what << " (iconv)";
    }
}

// An empty optional means the text is refused; an empty string is a valid result, as for empty
// text.
struct EncodeCase {
    const char* what;
    std::string utf8;
    std::optional<std::string> sjis;
};

TEST_F(SjisTest, EncodesAsTheConverterDoes) {
    // Encoding doesn't undo decoding byte for byte: EE EF and FA 40 both decode to U+2170, which
    // encodes to FA 40 alone, and U+00A5 turns into a backslash that decodes as a backslash.
    const std::vector<EncodeCase> cases = {
        {"nothing", "", ""},
        {"ASCII", "A\\~ \x7F", "A\\~ \x7F"},
        {"half-width katakana", "\uFF61\uFF9F", "\xA1\xDF"},
        {"kana and kanji", "\u3042\u4E9C\u3000", "\x82\xA0\x88\x9F\x81\x40"},
        {"the yen sign takes the backslash's code", "\u00A5", "\x5C"},
        {"the overline takes the tilde's code", "\u203E", "\x7E"},
        {"the wave dash and the full-width tilde", "\u301C\uFF5E", "\x81\x60\x81\x60"},
        {"the em dash and the horizontal bar", "\u2014\u2015", "\x81\x5C\x81\x5C"},
        {"the minus sign and the full-width hyphen-minus", "\u2212\uFF0D", "\x81\x7C\x81\x7C"},
        {"cent, pound and not signs", "\u00A2\u00A3\u00AC", "\x81\x91\x81\x92\x81\xCA"},
        // of the several codes of one character the converter takes one
        {"Roman numeral one: NEC's row 13", "\u2160", "\x87\x54"},
        {"not sign: the JIS code", "\uFFE2", "\x81\xCA"},
        {"because: the JIS code", "\u2235", "\x81\xE6"},
        {"a kanji of NEC's IBM rows: IBM's code", "\u7E8A", "\xFA\x5C"},
        {"small Roman numeral one: IBM's code", "\u2170", "\xFA\x40"},
        {"the user-defined area", "\uE000\uE757", "\xF0\x40\xF9\xFC"},
        {"Unicode's tag characters are dropped", "A\U000E0041\U000E007FB", "AB"},
        {"past the user-defined area", "\uE758", std::nullopt},
        {"a byte order mark", "\uFEFF", std::nullopt},
        {"an accented letter", "\u00E9", std::nullopt},
        {"an emoji", "\U0001F600", std::nullopt},
        {"one bad character spoils the text", "abc\u00E9", std::nullopt},
        {"a lone continuation byte", "\x80", std::nullopt},
        {"an overlong A", "\xC1\x81", std::nullopt},
        {"an overlong NUL", std::string("\xC0\x80", 2), std::nullopt},
        {"an overlong three-byte form", "\xE0\x81\x81", std::nullopt},
        {"an overlong four-byte form", "\xF0\x80\x81\x81", std::nullopt},
        {"a surrogate", "\xED\xA0\x80", std::nullopt},
        {"a surrogate pair as two", "\xED\xA0\xBD\xED\xB8\x80", std::nullopt},
        {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        {"a five-byte lead", "\xF8\x88\x80\x80\x80", std::nullopt},
        {"a character cut short", "\xE3\x81", std::nullopt},
        {"a character cut by another", "\xE3\x81\xE3\x81\x82", std::nullopt},
    };
    for (const EncodeCase& c : cases) {
        EXPECT_EQ(utf8ToSjis(c.utf8), c.sjis) << c.what;
        EXPECT_EQ(iconvFromUtf8(c.utf8), c.sjis) << c.what << " (iconv)";
    }
}

TEST_F(SjisTest, EncodesOneCodePointAsTheConverterDoes) {
    // Surrogates and values past U+10FFFF have no well-formed UTF-8, so they are given here as
    // numbers. 0xE0041 yields an empty string: dropped, not refused.
    const std::vector<std::pair<char32_t, std::optional<std::string>>> cases = {
        {0, std::string(1, '\0')},  {'A', "A"},
        {0xFF71, "\xB1"},           {0x2160, "\x87\x54"},
        {0x7E8A, "\xFA\x5C"},       {0xE0041, ""},
        {0xFFFD, std::nullopt},     {0xD800, std::nullopt},
        {0xDFFF, std::nullopt},     {0x110000, std::nullopt},
        {0xFFFFFFFF, std::nullopt},
    };
    for (const auto& [c, sjis] : cases) {
        EXPECT_EQ(codePointToSjis(c), sjis) << std::hex << static_cast<unsigned>(c);
        EXPECT_EQ(iconvFromCodePoint(c), sjis)
            << std::hex << static_cast<unsigned>(c) << " (iconv)";
    }
}

TEST_F(SjisTest, EveryCodePointIsEncodedAsTheConverterDoes) {
    // The bound is one past the last code point, so the first value out of range is compared as
    // well.
    for (char32_t c = 0; c <= 0x110000; ++c) {
        const std::optional<std::string> expected = iconvFromCodePoint(c);
        ASSERT_EQ(codePointToSjis(c), expected) << "U+" << std::hex << static_cast<unsigned>(c);
        // A surrogate is compared as a number above but never goes through appendUtf8, having no
        // valid UTF-8 form.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string utf8;
        appendUtf8(utf8, c);
        ASSERT_EQ(utf8ToSjis(utf8), iconvFromUtf8(utf8))
            << "U+" << std::hex << static_cast<unsigned>(c);
    }
}

TEST_F(SjisTest, EveryOneAndTwoByteTextIsDecodedAsTheConverterDoes) {
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        ASSERT_EQ(sjisToUtf8(one), iconvToUtf8(one)) << hexBytes(one);
        for (int t = 0; t < 256; ++t) {
            const std::string two = one + static_cast<char>(t);
            ASSERT_EQ(sjisToUtf8(two), iconvToUtf8(two)) << hexBytes(two);
        }
    }
}

// Longer texts of the bytes where the rules meet: lead bytes, trail bytes, bytes that are
// neither, kana, pairs cut short. The random sequence is pinned, so a failure repeats.
TEST_F(SjisTest, RandomTextsAreDecodedAsTheConverterDoes) {
    // Pieces join across their borders: 81 then 40 make the pair 81 40, while 81 then 7F leave
    // U+FFFD and 7F.
    const std::string pieces[] = {
        "A",    "\\",   "\x7F", "\x80",     "\xA0",     "\xB1",     "\xDF",     "\xFD",
        "\xFF", "\x81", "\x9F", "\xE0",     "\xEA",     "\xF0",     "\xFC",     "\x40",
        "\x7E", "\x9E", "\xFC", "\x87\x54", "\x82\xA0", "\xFA\x5C", "\x85\x40", "\xEB\x40"};
    // The standard fixes mt19937's output for a seed but not how the distribution maps it, so
    // another standard library may build other texts.
    std::mt19937 random(932);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(1, 10);
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        for (int k = length(random); k > 0; --k) text += pieces[piece(random)];
        ASSERT_EQ(sjisToUtf8(text), iconvToUtf8(text)) << hexBytes(text);
    }
}

TEST_F(SjisTest, RandomTextsAreEncodedAsTheConverterDoes) {
    // Fragments can join into good characters, as E3 81 followed by BF makes U+307F. One bad piece
    // refuses the whole text, so longer texts would seldom encode to anything.
    const std::string pieces[] = {"A",          "~",
                                  "\u00A5",     "\uFF71",
                                  "\u3042",     "\u2160",
                                  "\u7E8A",     "\uE000",
                                  "\U000E0041", "\u00E9",
                                  "\U0001F600", "\uFEFF",
                                  "\x80",       "\xBF",
                                  "\xC0",       "\xC1",
                                  "\xC2",       "\xE3",
                                  "\xE3\x81",   "\xED\xA0\x80",
                                  "\xF0",       "\xF4\x90\x80\x80",
                                  "\xF5",       "\xFF"};
    std::mt19937 random(65001);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(1, 6);
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        for (int k = length(random); k > 0; --k) text += pieces[piece(random)];
        ASSERT_EQ(utf8ToSjis(text), iconvFromUtf8(text)) << hexBytes(text);
    }
}

// A lead byte is one that the converter waits for more after; a trail byte is one that
// ends some pair.
TEST_F(SjisTest, LeadAndTrailBytesAreTheConverters) {
    bool trails[256] = {};
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        EXPECT_EQ(isLeadByte(byte), iconvLeadByte(byte)) << std::hex << b;
        for (int t = 0; t < 256 && iconvLeadByte(byte); ++t) {
            const std::string two = {static_cast<char>(b), static_cast<char>(t)};
            // No U+FFFD means b and t were read as one pair: 82 A0 marks A0, 82 0A marks nothing.
            // Working after a single lead byte is enough for a trail byte, so trails is complete
            // only when both loops have ended.
            if (iconvToUtf8(two).find("\uFFFD") == std::string::npos) trails[t] = true;
        }
    }
    for (int t = 0; t < 256; ++t) {
        EXPECT_EQ(isTrailByte(static_cast<std::uint8_t>(t)), trails[t]) << std::hex << t;
    }
}

TEST(SjTest, KeepsEachTextOnce) {
    static const char kText[] = "何かキーを押してください";
    const std::string& first = sj(kText);
    // Equal addresses show that the second call returns the stored string and not a new
    // conversion.
    EXPECT_EQ(&sj(kText), &first);
    EXPECT_EQ(first, *utf8ToSjis(kText));
    // One character outside the code page turns the whole text into "?", not just its own place.
    EXPECT_EQ(sj("caf\u00E9"), "?");  // not in the code page
}

}  // namespace
}  // namespace machine
