#include "machine/base64url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace machine {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(Base64UrlTest, EncodesWithoutPadding) {
    const struct {
        Bytes bytes;
        const char* text;
    } cases[] = {
        {{}, ""},
        {bytesOf("f"), "Zg"},
        {bytesOf("fo"), "Zm8"},
        {bytesOf("foo"), "Zm9v"},
        {bytesOf("foob"), "Zm9vYg"},
        {bytesOf("fooba"), "Zm9vYmE"},
        // the two characters of this alphabet, and the lowest and highest sextets
        {{0xfb, 0xff, 0xbf}, "-_-_"},
        {{0x00, 0x00, 0x00}, "AAAA"},
        {{0xff}, "_w"},
    };
    for (const auto& c : cases) EXPECT_EQ(toBase64Url(c.bytes), c.text) << c.text;
}

TEST(Base64UrlTest, DecodesWithOrWithoutPaddingAndRefusesWhatNoEncodingGives) {
    const struct {
        const char* what;
        std::string text;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"nothing", "", Bytes{}},
        {"a whole group (length 0 mod 4)", "Zm9v", bytesOf("foo")},
        {"two sextets (2 mod 4)", "Zg", bytesOf("f")},
        {"two sextets padded", "Zg==", bytesOf("f")},
        {"three sextets (3 mod 4)", "Zm8", bytesOf("fo")},
        {"three sextets padded", "Zm8=", bytesOf("fo")},
        {"a group and two sextets padded", "Zm9vYg==", bytesOf("foob")},
        {"this alphabet's two", "-_-_", Bytes{0xfb, 0xff, 0xbf}},
        {"a lone sextet (1 mod 4)", "Z", std::nullopt},
        {"a group and a lone sextet", "Zm9vY", std::nullopt},
        {"a lone sextet padded", "Z===", std::nullopt},
        {"padding that leaves no multiple of four", "Zg=", std::nullopt},
        {"too much padding", "Zg===", std::nullopt},
        {"padding alone", "====", std::nullopt},
        {"padding inside", "Zg==Zm9v", std::nullopt},
        {"padding first", "=Zm8", std::nullopt},
        {"bits past the last byte that are not zero", "Zh", std::nullopt},
        {"bits past the last byte that are not zero, padded", "Zm9=", std::nullopt},
        {"the other alphabet's +", "Zm+v", std::nullopt},
        {"the other alphabet's /", "Zm/v", std::nullopt},
        {"a blank", "Zm 9v", std::nullopt},
        {"a line end", "Zm9v\n", std::nullopt},
        {"a NUL", std::string("Zm\0v", 4), std::nullopt},
        {"a byte past ASCII", "Zm\xC3\xA9", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(fromBase64Url(c.text), c.bytes) << c.what;
}

TEST(Base64UrlTest, EveryByteAtEveryLengthComesBack) {
    Bytes all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
    for (std::size_t length = 0; length <= 6; ++length) {
        for (std::size_t start = 0; start + length <= all.size(); ++start) {
            const Bytes bytes(all.begin() + static_cast<long>(start),
                              all.begin() + static_cast<long>(start + length));
            const std::string text = toBase64Url(bytes);
            ASSERT_EQ(text.size(), (length * 4 + 2) / 3);
            ASSERT_EQ(fromBase64Url(text), bytes) << text;
            const std::string padded = text + std::string((4 - text.size() % 4) % 4, '=');
            ASSERT_EQ(fromBase64Url(padded), bytes) << padded;
        }
    }
    EXPECT_EQ(fromBase64Url(toBase64Url(all)), all);
}

}  // namespace
}  // namespace machine
