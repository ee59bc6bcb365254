/*
 * Measures how long it takes to turn the graphics page and text layer into one frame of 32-bit
 * pixels. The same composition is timed with a crowded text layer and with an untouched one, so
 * the difference shows what the text costs. A plain memory copy of equal size gives the scale, and
 * each benchmark reports bytes per second so that the three compare directly.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "machine/compose.h"
#include "machine/font.h"
#include "machine/graphics_screen.h"
#include "machine/text_screen.h"
#include "system/pcf_font.h"

namespace {

using machine::kScreenHeight;
using machine::kScreenWidth;

constexpr std::size_t kPixels = kScreenWidth * kScreenHeight;

// A frame as busy as the game's ever is and more: every colour on the page and every cell
// of the text layer holding a character, a third of them two-byte ones.
struct BusyFrame {
    BusyFrame() {
        graphics.setScreen(0, 0);
        // Sixteen bars of 40 pixels span x from 0 to 639, one for each colour.
        for (int i = 0; i < 16; ++i) graphics.fillBox(i * 40, 0, i * 40 + 39, 399, i);
        graphics.drawCircle(320, 200, 150, 7);
        for (int r = 1; r <= machine::TextScreen::kRows; ++r) {
            text.locate(r, 1);
            text.setTextColor(r % 8);
            // Three one-byte characters and one double-width character take five cells, so 16
            // rounds fill 80 columns.
            for (int k = 0; k < 16; ++k) text.printText("AbC\x88\x9F", machine::End::stay);
        }
        text.setCursorVisible(true);
        text.locate(10, 10);
    }
    machine::GraphicsScreen graphics;
    machine::TextScreen text;
    std::unique_ptr<machine::Font> font = sys::loadPcfFont();
};

void BM_ComposeFullTextLayer(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles on an
    // iteration count; the frame and font are prepared once.
    static BusyFrame frame;
    std::vector<std::uint32_t> rgb(kPixels);
    for (auto _ : state) {
        machine::composeFrame(frame.graphics, frame.text, *frame.font, rgb.data());
        // Nothing reads the pixels, so these two calls keep the compiler from dropping the writes.
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPixels * 4));
}
BENCHMARK(BM_ComposeFullTextLayer);

void BM_ComposeBlankTextLayer(benchmark::State& state) {
    // A separate instance from the one above; only its graphics and font are used here.
    static BusyFrame frame;
    static machine::TextScreen blank;
    std::vector<std::uint32_t> rgb(kPixels);
    for (auto _ : state) {
        machine::composeFrame(frame.graphics, blank, *frame.font, rgb.data());
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPixels * 4));
}
BENCHMARK(BM_ComposeBlankTextLayer);

// The yardstick: copying a finished frame of the same size.
void BM_MemcpyFrame(benchmark::State& state) {
    // Filling both vectors here touches their memory before the timing starts.
    std::vector<std::uint32_t> from(kPixels, 0x123456);
    std::vector<std::uint32_t> to(kPixels);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kPixels * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPixels * 4));
}
BENCHMARK(BM_MemcpyFrame);

}  // namespace
