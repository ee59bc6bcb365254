#pragma once
#include <string>
#include <utility>

#include "hosts/keys/key_map.h"

namespace hosts {

// Typed text (UTF-8, from the input method) handed on as the game's keys, one a character,
// through post(std::string); false when some of it has no Shift-JIS code and was left out
// (the host then beeps).
template <class Post>
bool postTypedText(const char* utf8, Post&& post) {
    TypedKeys keys = typedTextKeys(utf8);
    for (std::string& key : keys.keys) post(std::move(key));
    return keys.refused == 0;
}

}  // namespace hosts
