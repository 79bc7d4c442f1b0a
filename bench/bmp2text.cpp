// Bitmap text of a 1000 x 1000 bitmap both ways, against a plain hex encode
// and decode of the same pixel bytes and against PNG save and load.
#include "groundkit/bmp2text.h"
#include "bench/ratioreporter.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// Times BitmapToStr and StrToBitmap on one generated picture, with hex and PNG loops over that
// same picture as yardsticks. Picture feeds Text, and both are function-local statics: the first
// caller pays for the construction and later callers read the same object. The reporter gathers
// milliseconds under the registered benchmark names, and main divides them after the run, so the
// names in its printf must match the BENCHMARK lines.
constexpr int kSide = 1000;

const QImage& Picture()
{
    static const QImage picture = [] {
        QImage p(kSide, kSide, QImage::Format_RGB32);
        // Masking wraps each channel at 256: x = 300, y = 2 gives red 44, green 2 and blue 600 &
        // 255 = 88.
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) p.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, (x * y) & 0xFF));
        return p;
    }();
    return picture;
}

const std::string& Text()
{
    static const std::string text = BitmapToStr(Picture());
    return text;
}

void BM_BitmapToStr(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(BitmapToStr(Picture()));
}

void BM_StrToBitmap(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(StrToBitmap(Text()));
}

// Peer: the pixel bytes in memory order as hex digits, and back.
void BM_HexEncode(benchmark::State& state)
{
    const QImage& p = Picture();
    for (auto _ : state) {
        static const char digits[] = "0123456789ABCDEF";
        // RGB32 takes 4 bytes a pixel, so 4,000,000 bytes become 8,000,000 digits. The string is
        // made inside the loop, so its allocation is timed too.
        std::string out(size_t(p.sizeInBytes()) * 2, '0');
        const uchar* in = p.constBits();
        for (qsizetype i = 0; i < p.sizeInBytes(); ++i) {
            // High half first: byte 0x2C puts '2' at 2i and 'C' at 2i + 1.
            out[size_t(2 * i)] = digits[in[i] >> 4];
            out[size_t(2 * i + 1)] = digits[in[i] & 15];
        }
        benchmark::DoNotOptimize(out);
    }
}

void BM_HexDecode(benchmark::State& state)
{
    // Encoded before the loop, so that only decoding is timed.
    const std::string hex = [] {
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        const QImage& p = Picture();
        for (qsizetype i = 0; i < p.sizeInBytes(); ++i) {
            out += digits[p.constBits()[i] >> 4];
            out += digits[p.constBits()[i] & 15];
        }
        return out;
    }();
    // Holds only for 0-9 and upper-case A-F, which is what the digit table above yields: 'C' gives
    // 12, but 'c' would give 44.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    for (auto _ : state) {
        QImage image(kSide, kSide, QImage::Format_RGB32);
        uchar* out = image.bits();
        for (size_t i = 0; i + 1 < hex.size(); i += 2) out[i / 2] = uchar(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
        benchmark::DoNotOptimize(image);
    }
}

void BM_PngSave(benchmark::State& state)
{
    for (auto _ : state) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        Picture().save(&buffer, "PNG");
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_PngLoad(benchmark::State& state)
{
    // Declared before the buffer, which keeps a pointer to it and so must be destroyed first.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Picture().save(&buffer, "PNG");
    for (auto _ : state) benchmark::DoNotOptimize(QImage::fromData(bytes, "PNG"));
}

BENCHMARK(BM_BitmapToStr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrToBitmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLoad)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Qt reads this variable while the application object is constructed, so it has to be set
    // before that. A value from the caller wins.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Builds the picture and its text now, before any benchmark can be timed doing it.
    Text();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& ms = reporter.ms;
    // A benchmark left out by a filter reads as 0 here, so its ratio prints as 0.00 instead of
    // dividing by zero.
    auto ratio = [&](const char* a, const char* b) { return ms[b] > 0 ? ms[a] / ms[b] : 0.0; };
    std::printf("BitmapToStr/hex encode %.2f, BitmapToStr/PNG save %.2f; StrToBitmap/hex decode %.2f, "
                "StrToBitmap/PNG load %.2f (lower is faster)\n",
                ratio("BM_BitmapToStr", "BM_HexEncode"), ratio("BM_BitmapToStr", "BM_PngSave"),
                ratio("BM_StrToBitmap", "BM_HexDecode"), ratio("BM_StrToBitmap", "BM_PngLoad"));
    benchmark::Shutdown();
    return 0;
}
