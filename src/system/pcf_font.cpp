#include "system/pcf_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <optional>
#include <string>

#include "build_info.h"
#include "machine/failure.h"
#include "machine/sjis.h"
#include "machine/text_screen.h"

namespace sys {

namespace {

using machine::Failure;
using machine::Font;
using machine::isLeadByte;
using machine::isTrailByte;

using machine::kCellHeight;
constexpr int kJisRows = 94;

// The Shift-JIS pair as JIS X 0208 row and cell (both 1-94), or nothing for a pair outside
// the 94 x 94 grid (user-defined rows, bad trail bytes).
std::optional<std::pair<int, int>> jisRowCell(std::uint8_t lead, std::uint8_t trail) {
    // lead bytes from 0xF0 on give rows past the 94 of the grid (user-defined, IBM extensions)
    if (!isLeadByte(lead) || lead >= 0xF0 || !isTrailByte(trail)) return std::nullopt;
    // each lead byte holds two rows: trail bytes 0x40-0x9E (0x7F left out) and 0x9F-0xFC
    int row = (lead - (lead <= 0x9F ? 0x81 : 0xC1)) * 2 + 1;
    int cell;
    if (trail <= 0x9E) {
        cell = trail - (trail < 0x7F ? 0x40 : 0x41) + 1;
    } else {
        ++row;
        cell = trail - 0x9F + 1;
    }
    return std::pair{row, cell};
}

class FtFace {
  public:
    FtFace(FT_Library library, const std::string& path) {
        const FT_Error error = FT_New_Face(library, path.c_str(), 0, &face_);
        if (error != 0) {
            face_ = nullptr;
            throw Failure(
                "font " + path +
                (error == FT_Err_Cannot_Open_Resource ? " not found" : " could not be read") +
                ": install the Debian package xfonts-base");
        }
        // The PCF fonts carry their own JIS encoding: the one charmap takes raw JIS codes.
        if (face_->num_charmaps < 1 || FT_Set_Charmap(face_, face_->charmaps[0]) != 0 ||
            face_->num_fixed_sizes < 1 || FT_Select_Size(face_, 0) != 0) {
            FT_Done_Face(face_);
            face_ = nullptr;
            throw Failure("font " + path +
                          " is not a usable bitmap font: reinstall the Debian package xfonts-base");
        }
        ascent_ = static_cast<int>(face_->size->metrics.ascender >> 6);
    }
    FtFace(const FtFace&) = delete;
    FtFace& operator=(const FtFace&) = delete;
    ~FtFace() {
        if (face_ != nullptr) FT_Done_Face(face_);
    }

    // Calls put(x, y) for each set pixel of the glyph of `code`, placed on the font's
    // baseline in a cell of the given width; false when the font has no such glyph.
    template <typename Put>
    bool render(unsigned code, int width, Put put) const {
        FT_UInt index = FT_Get_Char_Index(face_, code);
        if (index == 0) return false;
        if (FT_Load_Glyph(face_, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return false;
        const FT_GlyphSlot slot = face_->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return false;
        const int top = ascent_ - slot->bitmap_top;
        for (unsigned r = 0; r < bitmap.rows; ++r) {
            const int y = top + static_cast<int>(r);
            if (y < 0 || y >= kCellHeight) continue;
            const unsigned char* line = bitmap.buffer + static_cast<long>(r) * bitmap.pitch;
            for (unsigned c = 0; c < bitmap.width; ++c) {
                const int x = slot->bitmap_left + static_cast<int>(c);
                if (x < 0 || x >= width) continue;
                if ((line[c / 8] >> (7 - c % 8)) & 1) put(x, y);
            }
        }
        return true;
    }

  private:
    FT_Face face_ = nullptr;
    int ascent_ = 0;
};

class PcfFont final : public Font {
  public:
    explicit PcfFont(const std::string& dir) {
        if (FT_Init_FreeType(&library_) != 0) throw Failure("the font library could not start");
        try {
            narrowFace_.emplace(library_, dir + "/8x16rk.pcf.gz");
            wideFace_.emplace(library_, dir + "/jiskan16.pcf.gz");
        } catch (...) {
            narrowFace_.reset();
            wideFace_.reset();
            FT_Done_FreeType(library_);
            throw;
        }
        for (int b = 0; b < 256; ++b) {
            Narrow& glyph = narrow_[b];
            glyph.rows.fill(0);
            glyph.present = narrowFace_->render(static_cast<unsigned>(b), 8, [&](int x, int y) {
                glyph.rows[y] |= static_cast<std::uint8_t>(0x80 >> x);
            });
            // Control bytes and 0x00 (the names of empty records) show nothing, so the
            // graphics beneath them stay visible.
            if (b <= 0x20) glyph.rows.fill(0);
        }
    }
    ~PcfFont() override {
        narrowFace_.reset();
        wideFace_.reset();
        FT_Done_FreeType(library_);
    }

    const Narrow& narrow(std::uint8_t byte) const override { return narrow_[byte]; }

    const Wide& wide(std::uint8_t lead, std::uint8_t trail) const override {
        const auto rowCell = jisRowCell(lead, trail);
        if (!rowCell) return kAbsent;
        const auto [row, cell] = *rowCell;
        WideSlot& slot = wide_[(row - 1) * kJisRows + (cell - 1)];
        if (!slot.rendered) {
            slot.rendered = true;
            slot.glyph.rows.fill(0);
            const unsigned code = static_cast<unsigned>((row + 0x20) << 8 | (cell + 0x20));
            slot.glyph.present = wideFace_->render(code, 16, [&](int x, int y) {
                slot.glyph.rows[y] |= static_cast<std::uint16_t>(0x8000 >> x);
            });
        }
        return slot.glyph;
    }

  private:
    struct WideSlot {
        Wide glyph{};
        bool rendered = false;
    };
    static constexpr Wide kAbsent{{}, false};

    FT_Library library_ = nullptr;
    std::optional<FtFace> narrowFace_;
    std::optional<FtFace> wideFace_;
    std::array<Narrow, 256> narrow_{};
    // Most of the 8836 two-byte glyphs are never shown, so each is rendered on first use.
    mutable std::array<WideSlot, kJisRows * kJisRows> wide_{};
};

}  // namespace

std::unique_ptr<Font> loadPcfFont() { return loadPcfFont(build_info::kFontDir); }

std::unique_ptr<Font> loadPcfFont(const std::string& dir) { return std::make_unique<PcfFont>(dir); }

const Font& sharedFont() {
    static const std::unique_ptr<Font> font = loadPcfFont();
    return *font;
}

}  // namespace sys
