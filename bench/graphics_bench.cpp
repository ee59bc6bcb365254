/*
 * Times two drawing operations of the graphics screen, a bounded fill and an image put, on a page
 * that already carries the game's frame. A bare loop over as many pixels as the image gives a
 * lower bound for the put. Rates are reported in pixels.
 */
#include <benchmark/benchmark.h>

#include <memory>

#include "machine/graphics_screen.h"
#include "pictures/pictures.h"

namespace {

using machine::GraphicsScreen;

std::unique_ptr<GraphicsScreen> framedScreen() {
    auto g = std::make_unique<GraphicsScreen>();
    g->setScreen(0, 0);
    pictures::drawFrame(*g);
    return g;
}

// The whole play field, bounded by the inner frame line, in turn red and empty.
void BM_PaintPlayfield(benchmark::State& state) {
    auto g = framedScreen();
    int fill = 4;
    for (auto _ : state) {
        g->paintRegion(255, 180, fill, 6);
        // The fill alternates between 4 and 0, so each pass has to repaint the region rather than
        // find it already in its colour.
        fill ^= 4;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 491 * 341);
}
BENCHMARK(BM_PaintPlayfield);

void BM_PutHoleImage(benchmark::State& state) {
    auto g = framedScreen();
    g->setScreen(1, 0);
    pictures::Images images;
    pictures::buildImages(*g, images);
    // Back to the setting the frame was drawn under, before the timed loop starts.
    g->setScreen(0, 0);
    for (auto _ : state) {
        g->putImage(130, 20, images.holeImage);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 101 * 101);
}
BENCHMARK(BM_PutHoleImage);

// What touching the same 101 x 101 pixels costs at the least: one exclusive-or each.
void BM_TouchHolePixels(benchmark::State& state) {
    auto page = std::make_unique<machine::Page>();
    std::uint8_t value = 2;
    for (auto _ : state) {
        // Both ends are included: 20 to 120 and 130 to 230 are 101 steps each.
        for (int y = 20; y <= 120; ++y) {
            std::uint8_t* row = page->data() + y * machine::kScreenWidth;
            for (int x = 130; x <= 230; ++x) row[x] ^= value;
        }
        benchmark::DoNotOptimize(page->data());
        benchmark::ClobberMemory();
        value ^= 1;
    }
    state.SetItemsProcessed(state.iterations() * 101 * 101);
}
BENCHMARK(BM_TouchHolePixels);

}  // namespace
