#include <benchmark/benchmark.h>

#include "machine/text_screen.h"

namespace {

// One of the counter lines that every tick of the game prints again, changed or not.
void BM_CounterLine(benchmark::State& state) {
    machine::TextScreen text;
    float appearances = 0;
    for (auto _ : state) {
        text.locate(16, 3);
        text.printText("noknok =", machine::End::stay);
        text.printNumber(appearances, machine::End::newLine);
        appearances = appearances < 50 ? appearances + 1 : 0;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CounterLine);

}  // namespace
