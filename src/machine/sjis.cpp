#include "machine/sjis.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

namespace machine {
namespace {

// Code page 932, not plain Shift-JIS: it takes the characters people type every day
// (the full-width tilde, the wave dash, NEC's extra symbols) that SHIFT_JIS refuses.
constexpr const char* kSjis = "CP932";

std::optional<std::string> convert(const char* to, const char* from, std::string_view in, bool lossy) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    out.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
        if (!lossy || errno == E2BIG) {
            iconv_close(cd);
            return std::nullopt;
        }
        // a byte that has no character: U+FFFD in its place, go on after it
        static const char kReplacement[] = "\xEF\xBF\xBD";
        if (dstLeft < 3) break;
        for (char c : std::string_view(kReplacement, 3)) *dst++ = c;
        dstLeft -= 3;
        ++src;
        --srcLeft;
    }
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

}  // namespace

std::optional<std::string> utf8ToSjis(std::string_view utf8) { return convert(kSjis, "UTF-8", utf8, false); }

std::string sjisToUtf8(std::string_view sjis) { return convert("UTF-8", kSjis, sjis, true).value_or(""); }

std::optional<std::string> codePointToSjis(char32_t c) {
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    std::u32string one(1, c);
    std::string_view bytes(reinterpret_cast<const char*>(one.data()), 4);
    return convert(kSjis, "UTF-32LE", bytes, false);
}

const std::string& sj(const char* utf8) {
    static std::mutex lock;
    static std::unordered_map<const char*, std::string> cache;
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find(utf8);
    if (it == cache.end()) {
        // the program's own texts are all in the code page; anything else is a typo here
        it = cache.emplace(utf8, utf8ToSjis(utf8).value_or("?")).first;
    }
    return it->second;
}

}  // namespace machine
