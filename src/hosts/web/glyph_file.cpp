/*
 * Packs a font into one string of bytes and reads it back as a machine::Font. After the magic come
 * 256 presence bytes, the narrow rows, a bitmap with one bit for each wide slot, and 32 bytes for
 * each wide glyph present. Those glyphs carry no codes, so baking and loading must walk the slots
 * in the same order. The loader returns null for bytes whose magic or length does not fit.
 */
#include "hosts/web/glyph_file.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hosts {
namespace {

constexpr std::string_view kMagic = "NKGLYPH1";
constexpr int kFirstLead = 0x81;
constexpr int kLeads = 0xFC - kFirstLead + 1;
constexpr int kFirstTrail = 0x40;
constexpr int kTrails = 0xFC - kFirstTrail + 1;
constexpr int kWideSlots = kLeads * kTrails;
constexpr std::size_t kNarrowBytes = 256 + 256 * 16;
constexpr std::size_t kBitmapBytes = (kWideSlots + 7) / 8;

// Numbers a byte pair row by row, -1 when outside the grid: 0x82 0xA0 gives 1 * 189 + 96 = 285,
// which is bit 5 of bitmap byte 35.
int slotOf(int lead, int trail) {
    if (lead < kFirstLead || lead > 0xFC || trail < kFirstTrail || trail > 0xFC) return -1;
    return (lead - kFirstLead) * kTrails + (trail - kFirstTrail);
}

class GlyphFileFont final : public machine::Font {
public:
    const Narrow& narrow(std::uint8_t byte) const override { return narrow_[byte]; }
    const Wide& wide(std::uint8_t lead, std::uint8_t trail) const override {
        const int slot = slotOf(lead, trail);
        // A pair outside the grid and an empty slot both end at wide_[0], the missing glyph.
        return slot < 0 ? wide_[0] : wide_[slotGlyph_[static_cast<std::size_t>(slot)]];
    }

    std::array<Narrow, 256> narrow_{};
    // the file's glyphs in its order after the missing one, and each slot's among them (0:
    // none): a third of the memory of a glyph for every slot, which the page's start touches
    std::vector<Wide> wide_ = std::vector<Wide>(1);
    std::vector<std::uint16_t> slotGlyph_ = std::vector<std::uint16_t>(kWideSlots);
};

}  // namespace

std::string bakeGlyphFile(const machine::Font& font) {
    std::string out(kMagic);
    for (int b = 0; b < 256; ++b) out.push_back(font.narrow(static_cast<std::uint8_t>(b)).present);
    for (int b = 0; b < 256; ++b) {
        for (std::uint8_t row : font.narrow(static_cast<std::uint8_t>(b)).rows) {
            out.push_back(static_cast<char>(row));
        }
    }
    std::string bitmap(kBitmapBytes, '\0');
    std::string rows;
    for (int slot = 0; slot < kWideSlots; ++slot) {
        const auto& glyph = font.wide(static_cast<std::uint8_t>(kFirstLead + slot / kTrails),
                                      static_cast<std::uint8_t>(kFirstTrail + slot % kTrails));
        if (!glyph.present) continue;
        bitmap[static_cast<std::size_t>(slot / 8)] |= static_cast<char>(1 << (slot % 8));
        for (std::uint16_t row : glyph.rows) {
            rows.push_back(static_cast<char>(row >> 8));
            rows.push_back(static_cast<char>(row & 0xFF));
        }
    }
    return out + bitmap + rows;
}

std::unique_ptr<machine::Font> loadGlyphFile(std::string_view bytes) {
    if (bytes.substr(0, kMagic.size()) != kMagic) return nullptr;
    bytes.remove_prefix(kMagic.size());
    // Covers the whole fixed part, so the narrow and bitmap reads below need no checks of their
    // own.
    if (bytes.size() < kNarrowBytes + kBitmapBytes) return nullptr;
    auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    auto font = std::make_unique<GlyphFileFont>();
    for (std::size_t b = 0; b < 256; ++b) {
        font->narrow_[b].present = byteAt(b) != 0;
        for (std::size_t r = 0; r < 16; ++r) font->narrow_[b].rows[r] = byteAt(256 + b * 16 + r);
    }
    std::size_t at = kNarrowBytes + kBitmapBytes;
    font->wide_.reserve(1 + (bytes.size() - at) / 32);
    for (std::size_t slot = 0; slot < kWideSlots; ++slot) {
        if ((byteAt(kNarrowBytes + slot / 8) >> (slot % 8) & 1) == 0) continue;
        if (bytes.size() < at + 32) return nullptr;
        // Taken before the glyph is added, so the first one gets 1 and 0 keeps meaning none. At
        // most 23436 glyphs can follow, which fits 16 bits.
        font->slotGlyph_[slot] = static_cast<std::uint16_t>(font->wide_.size());
        auto& glyph = font->wide_.emplace_back();
        glyph.present = true;
        for (std::size_t r = 0; r < 16; ++r, at += 2) {
            // High byte first, as bakeGlyphFile writes it.
            glyph.rows[r] = static_cast<std::uint16_t>(byteAt(at) << 8 | byteAt(at + 1));
        }
    }
    // Bytes left over mean the bitmap and the rows disagree, so the file is refused.
    if (at != bytes.size()) return nullptr;
    return font;
}

}  // namespace hosts
