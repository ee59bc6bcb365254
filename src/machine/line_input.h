#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace machine {

class TextScreen;

// Where the line editor gets keys and sounds the beep; waitKey never returns the empty
// text (a break is handled before a key gets here).
struct LineIo {
    TextScreen& text;
    std::function<std::string()> waitKey;
    std::function<void()> beep;
};

// Shows the prompt with "? ", edits one line and returns it taken as one text item,
// asking again ("再入力してください") while it holds more than one.
std::string inputLine(LineIo& io, std::string_view promptSjis);

// One text item from a line, or nothing when the line holds more than one.
std::optional<std::string> oneItem(std::string_view lineSjis);

}  // namespace machine
