#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace machine {

// One character of UTF-8 text: its code point and the bytes it takes.
struct Utf8Char {
    char32_t codePoint = 0;
    std::size_t length = 0;  // 1-4, or 0 when the bytes are not well-formed UTF-8
};

// The well-formed UTF-8 sequence at s[i] (i < s.size()), or a length of 0: overlong forms,
// surrogates, code points past U+10FFFF and sequences cut short are not well-formed.
Utf8Char decodeUtf8(std::string_view s, std::size_t i);

// Length of the well-formed UTF-8 sequence at s[i] (1-4), or 0 when it is not one.
inline std::size_t utf8Length(std::string_view s, std::size_t i) {
    return decodeUtf8(s, i).length;
}

// Appends a Unicode scalar value as UTF-8.
void appendUtf8(std::string& out, char32_t c);

}  // namespace machine
