#pragma once
#include <cstdint>
#include <string>

#include "machine/font.h"
#include "machine/text_screen.h"

namespace hosts {

// What the input method holds unfinished while the line editor takes text, in Shift-JIS: the
// windowed hosts draw it over the composed picture until it is typed or given up.
class Composition {
public:
    // Takes the input method's text (UTF-8); characters with no Shift-JIS code are left out.
    // True when that changed what is shown.
    bool update(const char* utf8);
    void clear() { sjis_.clear(); }
    bool empty() const { return sjis_.empty(); }

    // Draws it into a composed 640 x 400 frame (0x00RRGGBB): on black cells from the text
    // cursor on, in the text colour, underlined, cut where a character would pass the edge.
    void draw(const machine::TextScreen& text, const machine::Font& font,
              std::uint32_t* frame) const;

private:
    std::string sjis_;
};

}  // namespace hosts
