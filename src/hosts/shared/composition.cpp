/*
 * Turns the input method's unfinished text into Shift-JIS with the conversion typed text uses,
 * keeps it in sjis_, and paints it over a finished frame. update must run before draw has new text
 * to show; draw itself changes nothing but the frame.
 */
#include "hosts/shared/composition.h"

#include <algorithm>

#include "hosts/keys/key_map.h"
#include "machine/compose.h"
#include "machine/graphics_screen.h"
#include "machine/sjis.h"

namespace hosts {

using namespace machine;

bool Composition::update(const char* utf8) {
    std::string sjis;
    for (const std::string& key : typedTextKeys(utf8).keys) sjis += key;
    // The converted bytes are compared, so an edit that only adds characters without a code
    // reports no change.
    if (sjis == sjis_) return false;
    sjis_ = std::move(sjis);
    return true;
}

void Composition::draw(const TextScreen& text, const Font& font, std::uint32_t* frame) const {
    const std::uint32_t ink = kTextColors[std::clamp(text.color(), 0, 7)];
    int x = (std::clamp(text.column(), 1, TextScreen::kColumns) - 1) * kCellWidth;
    const int y = (std::clamp(text.row(), 1, TextScreen::kRows) - 1) * kCellHeight;
    for (std::size_t i = 0; i < sjis_.size();) {
        const auto lead = static_cast<std::uint8_t>(sjis_[i]);
        // A lead byte at the very end has no partner and is drawn as a narrow cell.
        const bool wide = isLeadByte(lead) && i + 1 < sjis_.size();
        const int width = wide ? 2 * kCellWidth : kCellWidth;
        if (x + width > kScreenWidth) break;
        for (int r = 0; r < kCellHeight; ++r) {
            std::uint32_t bits = 0;
            if (wide) {
                bits = font.wide(lead, static_cast<std::uint8_t>(sjis_[i + 1])).rows[r];
            } else {
                // Moved to the high byte so that bit 15 is the leftmost pixel for both widths:
                // 0x80 becomes 0x8000, read at c = 0.
                bits = static_cast<std::uint32_t>(font.narrow(lead).rows[r]) << 8;
            }
            // the underline of text not yet entered
            if (r == kCellHeight - 1) bits = 0xFFFF;
            std::uint32_t* row = &frame[static_cast<std::size_t>((y + r) * kScreenWidth + x)];
            for (int c = 0; c < width; ++c) row[c] = (bits >> (15 - c)) & 1 ? ink : 0;
        }
        x += width;
        i += wide ? 2 : 1;
    }
}

}  // namespace hosts
