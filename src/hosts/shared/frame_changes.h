#pragma once
#include <cstdint>

#include "machine/graphics_screen.h"
#include "machine/text_screen.h"

namespace hosts {

// Whether the screens differ from the frame a host last drew: by their revisions, or because
// the host's own picture went stale (exposed, resized, a composition changed).
class FrameChanges {
public:
    bool changed(const machine::GraphicsScreen& graphics, const machine::TextScreen& text) const {
        return stale_ || graphics.shownRevision() != graphics_ || text.revision() != text_;
    }
    // The frame of these screens is shown.
    void drawn(const machine::GraphicsScreen& graphics, const machine::TextScreen& text) {
        graphics_ = graphics.shownRevision();
        text_ = text.revision();
        stale_ = false;
    }
    // The next look draws again, whatever the screens' revisions.
    void invalidate() { stale_ = true; }

private:
    std::uint64_t graphics_ = 0;
    std::uint64_t text_ = 0;
    bool stale_ = true;
};

}  // namespace hosts
