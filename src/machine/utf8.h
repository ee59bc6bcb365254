#pragma once
#include <cstddef>
#include <string_view>

namespace machine {

// Length of the well-formed UTF-8 sequence at s[i] (1-4), or 0 when it is not one:
// overlong forms, surrogates and code points past U+10FFFF are not well-formed.
std::size_t utf8Length(std::string_view s, std::size_t i);

}  // namespace machine
