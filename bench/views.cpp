// The drawing surface's fills and tint on a 4000 x 3000 surface, against
// memset of the same bytes and Qt's own compositing.
#include "groundkit/views.h"
#include "bench/ratioreporter.h"

#include <QGuiApplication>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr int kW = 4000, kH = 3000;
// Four bytes a pixel, 48,000,000 in all. Widening the first factor keeps the product out of int
// arithmetic if the surface grows.
constexpr int64_t kBytes = int64_t(kW) * kH * 4;

// One surface serves every benchmark, so each finds the pixels the one before left. It is never
// deleted, so no destructor runs for it after main has ended.
TView& Surface()
{
    static TView* view = [] {
        auto* v = new TView;
        v->Resize(kW, kH);
        return v;
    }();
    return *view;
}

// Every pixel differs from its neighbour, so the tint cannot reuse results.
const QImage& Pattern()
{
    static const QImage pattern = [] {
        QImage p(kW, kH, QImage::Format_RGB32);
        for (int y = 0; y < kH; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(p.scanLine(y));
            // The unsigned product wraps, and the mask keeps the low 24 bits: in row 0, x = 1
            // gives 0x3779B1 and x = 2 gives 0x6EF362.
            for (int x = 0; x < kW; ++x) row[x] = uint32_t(x * 2654435761u + y * 40503u) & 0xFFFFFFu;
        }
        return p;
    }();
    return pattern;
}

void BM_Memset(benchmark::State& state)
{
    uchar* bits = Surface().bits();
    for (auto _ : state) {
        std::memset(bits, 0x5A, size_t(kBytes));
        // Makes the compiler treat the written pixels as read, so that it cannot drop the fill as
        // a dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_Clear(benchmark::State& state)
{
    TView& v = Surface();
    for (auto _ : state) {
        v.Clear(TrueBtnFace);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_DrawBlock(benchmark::State& state)
{
    TView& v = Surface();
    for (auto _ : state) {
        // The block overhangs the surface on all sides, so clipping is part of the measured call,
        // while only the surface's own bytes are counted below.
        v.DrawBlock(-10, -10, kW + 20, kH + 20, TrueDGreen);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

// One flat copy, which needs the surface and the pattern to have the same row length and pixel
// size.
void Refill(TView& v) { std::memcpy(v.bits(), Pattern().constBits(), size_t(kBytes)); }

void BM_GlassVaried(benchmark::State& state)
{
    TView& v = Surface();
    for (auto _ : state) {
        // The tint changes pixels in place. Without a refill, the second pass would start from
        // tinted ones; the copy itself stays untimed.
        state.PauseTiming();
        Refill(v);
        state.ResumeTiming();
        v.DrawGlass(0, 0, kW, kH, TrueLRed, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

void BM_GlassLeaningUniform(benchmark::State& state)
{
    TView& v = Surface();
    for (auto _ : state) {
        state.PauseTiming();
        // Back to a single colour before each pass, so that every pass meets the same uniform
        // pixels.
        v.Clear(TrueWhite);
        state.ResumeTiming();
        v.DrawGlass(0, 0, kW, kH, TrueLRed, 4, 5);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

// Peer: QPainter multiplying the same pixels by a colour (a comparable tint).
void BM_QtMultiply(benchmark::State& state)
{
    TView& v = Surface();
    for (auto _ : state) {
        state.PauseTiming();
        Refill(v);
        state.ResumeTiming();
        QPainter p(&v);
        p.setCompositionMode(QPainter::CompositionMode_Multiply);
        // Multiplying scales each channel by colour / 255: red stays as it is, and a green of 200
        // becomes about 102.
        p.fillRect(0, 0, kW, kH, QColor(255, 130, 130));
        // Ends the painting inside the timed part, so any work the painter still holds is counted.
        p.end();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

BENCHMARK(BM_Memset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlassVaried)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlassLeaningUniform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtMultiply)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Has to precede the application object, which picks its platform plugin when constructed. A
    // value already set by the user is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Builds the 12 million pixels up front instead of during the first benchmark that refills.
    Pattern();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& ms = reporter.ms;
    const double memset = ms["BM_Memset"];
    // Time is turned into a share of bandwidth, which works because each fill covers the same
    // bytes: 4 ms for memset and 5 ms for a fill give 0.80, and higher is better. A benchmark that
    // did not run gives 0.
    auto share = [&](const char* name) { return ms[name] > 0 ? memset / ms[name] : 0.0; };
    const double pixels = double(kW) * kH;
    std::printf("Clear: %.2f x memset's bandwidth, DrawBlock: %.2f x (goal >= 0.5)\n", share("BM_Clear"),
                share("BM_DrawBlock"));
    // Milliseconds times 1e6 are nanoseconds: 6 ms over 12 million pixels is 0.50 ns each.
    std::printf("DrawGlass: %.2f ns/pixel on varied pixels, %.2f ns/pixel leaning over uniform ones; "
                "QPainter multiply %.2f ns/pixel (glass/Qt %.2f)\n",
                ms["BM_GlassVaried"] * 1e6 / pixels, ms["BM_GlassLeaningUniform"] * 1e6 / pixels,
                ms["BM_QtMultiply"] * 1e6 / pixels,
                ms["BM_QtMultiply"] > 0 ? ms["BM_GlassVaried"] / ms["BM_QtMultiply"] : 0.0);
    benchmark::Shutdown();
    return 0;
}
