#include "system/pcf_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_SYSTEM_H

#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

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

// FreeType's memory from malloc, with a note of a request that failed: the library reports
// memory that ran out inside a gzip stream as a bad file, and the note tells the two apart.
struct TrackedMemory {
    TrackedMemory() {
        record.user = this;
        record.alloc = [](FT_Memory memory, long size) {
            void* block = std::malloc(static_cast<std::size_t>(size));
            if (block == nullptr) static_cast<TrackedMemory*>(memory->user)->failed = true;
            return block;
        };
        record.free = [](FT_Memory, void* block) { std::free(block); };
        record.realloc = [](FT_Memory memory, long, long size, void* block) {
            void* grown = std::realloc(block, static_cast<std::size_t>(size));
            if (grown == nullptr) static_cast<TrackedMemory*>(memory->user)->failed = true;
            return grown;
        };
    }
    // Throws std::bad_alloc when a failed call of FreeType's was for want of memory.
    void check(FT_Error error) const {
        if (error == FT_Err_Out_Of_Memory || failed) throw std::bad_alloc();
    }

    FT_MemoryRec_ record{};
    bool failed = false;
};

// The bytes of a font file, read here rather than by FreeType, whose own reading cannot tell
// memory that ran out from a file that is not there.
std::vector<FT_Byte> fontFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("font " + path + " not found: install the Debian package xfonts-base");
    std::vector<FT_Byte> bytes;
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    if (in.bad() || bytes.empty())
        throw Failure("font " + path +
                      " could not be read: install the Debian package xfonts-base");
    return bytes;
}

class FtFace {
public:
    FtFace(FT_Library library, TrackedMemory& memory, const std::string& path)
        : memory_(memory), bytes_(fontFileBytes(path)) {
        memory_.failed = false;
        const FT_Error error = FT_New_Memory_Face(library, bytes_.data(),
                                                  static_cast<FT_Long>(bytes_.size()), 0, &face_);
        if (error != 0) {
            face_ = nullptr;
            memory_.check(error);
            throw Failure("font " + path +
                          " could not be read: install the Debian package xfonts-base");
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
        memory_.failed = false;
        if (const FT_Error error =
                FT_Load_Glyph(face_, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO);
            error != 0) {
            memory_.check(error);
            return false;
        }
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
    TrackedMemory& memory_;
    std::vector<FT_Byte> bytes_;  // the face reads from them while it lives
    FT_Face face_ = nullptr;
    int ascent_ = 0;
};

class PcfFont final : public Font {
public:
    explicit PcfFont(const std::string& dir) {
        // what FT_Init_FreeType does, over memory of our own
        if (const FT_Error error = FT_New_Library(&memory_.record, &library_); error != 0) {
            memory_.check(error);
            throw Failure("the font library could not start");
        }
        FT_Add_Default_Modules(library_);
        FT_Set_Default_Properties(library_);
        try {
            narrowFace_.emplace(library_, memory_, dir + "/8x16rk.pcf.gz");
            wideFace_.emplace(library_, memory_, dir + "/jiskan16.pcf.gz");
        } catch (...) {
            narrowFace_.reset();
            wideFace_.reset();
            FT_Done_Library(library_);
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
        FT_Done_Library(library_);
    }

    const Narrow& narrow(std::uint8_t byte) const override { return narrow_[byte]; }

    const Wide& wide(std::uint8_t lead, std::uint8_t trail) const override {
        const auto rowCell = jisRowCell(lead, trail);
        if (!rowCell) return kAbsent;
        const auto [row, cell] = *rowCell;
        WideSlot& slot = wide_[(row - 1) * kJisRows + (cell - 1)];
        if (!slot.rendered) {
            slot.glyph.rows.fill(0);
            const unsigned code = static_cast<unsigned>((row + 0x20) << 8 | (cell + 0x20));
            slot.glyph.present = wideFace_->render(code, 16, [&](int x, int y) {
                slot.glyph.rows[y] |= static_cast<std::uint16_t>(0x8000 >> x);
            });
            // marked only once rendered: memory that ran out leaves it to be tried again
            slot.rendered = true;
        }
        return slot.glyph;
    }

private:
    struct WideSlot {
        Wide glyph{};
        bool rendered = false;
    };
    static constexpr Wide kAbsent{{}, false};

    TrackedMemory memory_;
    FT_Library library_ = nullptr;
    std::optional<FtFace> narrowFace_;
    std::optional<FtFace> wideFace_;
    std::array<Narrow, 256> narrow_{};
    // Most of the 8836 two-byte glyphs are never shown, so each is rendered on first use.
    mutable std::array<WideSlot, kJisRows * kJisRows> wide_{};
};

}  // namespace

std::unique_ptr<Font> loadPcfFont() {
    return loadPcfFont(build_info::kFontDir);
}

std::unique_ptr<Font> loadPcfFont(const std::string& dir) {
    return std::make_unique<PcfFont>(dir);
}

const Font& sharedFont() {
    static const std::unique_ptr<Font> font = loadPcfFont();
    return *font;
}

}  // namespace sys
