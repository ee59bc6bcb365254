#pragma once
#include <string_view>

// The numbers that cross between the page and the program, named once on this side and once
// on the page's (site/protocol.js, which mirrors this list; web_tests fails when they drift).
// Each is a group, a name and a value: hosts::page::<group>::<name>.
#define NOKNOK_PAGE_NUMBERS(X)                                                                 \
    /* the picture the program hands the page, in pixels */                                    \
    X(picture, width, 640)                                                                     \
    X(picture, height, 400)                                                                    \
    /* the modifier keys held with a key, as bits */                                           \
    X(mod, shift, 1)                                                                           \
    X(mod, ctrl, 2)                                                                            \
    X(mod, alt, 4)                                                                             \
    X(mod, altGr, 8)                                                                           \
    X(mod, meta, 16)                                                                           \
    X(mod, capsLock, 32)                                                                       \
    /* what a key was: nothing of the game's, a key posted, full screen, a screenshot, or a */ \
    /* key posted that the browser may act on too */                                           \
    X(keyResult, nothing, 0)                                                                   \
    X(keyResult, posted, 1)                                                                    \
    X(keyResult, fullscreen, 2)                                                                \
    X(keyResult, screenshot, 3)                                                                \
    X(keyResult, postedShared, 4)                                                              \
    /* a stored file's load when it gives no length: none stored, no storage to be had, or */  \
    /* a stored value that is no player file */                                                \
    X(storeLoad, none, -1)                                                                     \
    X(storeLoad, unusable, -2)                                                                 \
    X(storeLoad, damaged, -3)                                                                  \
    /* a stored file's write */                                                                \
    X(storePut, done, 0)                                                                       \
    X(storePut, overQuota, 1)                                                                  \
    X(storePut, failed, 2)                                                                     \
    /* the exit status of a run that bad parameters kept from starting */                      \
    X(exitStatus, badParameters, 2)

namespace hosts::page {

#define NOKNOK_PAGE_NUMBER(group, name, value) \
    namespace group {                          \
    inline constexpr int name = value;         \
    }
NOKNOK_PAGE_NUMBERS(NOKNOK_PAGE_NUMBER)
#undef NOKNOK_PAGE_NUMBER

inline constexpr int kPicturePixels = picture::width * picture::height;

// The end reason of a run that bad parameters kept from starting, beside the dump's own.
inline constexpr std::string_view kBadParametersEnd = "bad-parameters";

struct Number {
    std::string_view group;
    std::string_view name;
    int value;
};
#define NOKNOK_PAGE_ROW(group, name, value) Number{#group, #name, value},
inline constexpr Number kNumbers[] = {NOKNOK_PAGE_NUMBERS(NOKNOK_PAGE_ROW)};
#undef NOKNOK_PAGE_ROW

}  // namespace hosts::page
