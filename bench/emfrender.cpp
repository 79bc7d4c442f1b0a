// Drawing a large enhanced metafile (about 100,000 records of polylines,
// fills and text) onto a 2000-pixel-wide image: our record player against
// emf2svg's conversion drawn with QSvgRenderer.
#include "platform/gdi/emfrenderer.h"
#include "platform/gdi/emfwriter_p.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <benchmark/benchmark.h>
#include <emf2svg.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

using namespace platform;
using platform::detail::RecordBuilder;

namespace {

// Builds one synthetic metafile in memory, then times two ways of painting it over a white image.
// LargeEmf generates the bytes on its first call and keeps them, and ImageHeight takes the image's
// proportions from their frame, so both benchmarks work from equal input at equal size.
// RatioReporter gathers the times by benchmark name, and main divides them once the runs are over.
constexpr int kWidth = 2000, kHeight = 1400;

// The header is built last and put first, because it states the byte and record totals. With
// 10,000 groups of ten records, three setup records, EMR_EOF and the header, that makes 100,005.
std::string BuildLargeEmf(int groups)
{
    std::string body;
    uint32_t records = 0;
    auto add = [&](std::string r) {
        body += r;
        ++records;
    };
    RecordBuilder font(EMR_EXTCREATEFONTINDIRECTW);
    font.U32(3).I32(-14).I32(0).I32(0).I32(0).I32(FW_NORMAL).U8(0).U8(0).U8(0).U8(RUSSIAN_CHARSET).U32(0);
    char16_t face[32] = u"Arial";
    font.Raw(face, sizeof face);
    add(font.Finish());
    add(RecordBuilder(EMR_SELECTOBJECT).U32(3).Finish());
    add(RecordBuilder(EMR_SETBKMODE).U32(TRANSPARENT).Finish());
    uint32_t seed = 12345;
    auto rnd = [&seed](int n) {
        // A linear congruential step with a fixed seed, so each run draws the same picture; the
        // low bits of such a generator repeat quickly, hence the shift.
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(n));
    };
    for (int g = 0; g < groups; ++g) {
        // The margins keep a group inside the picture: x is at most 1899 and its text box ends at
        // x + 95 = 1994, y is at most 1339 and ends at y + 60 = 1399.
        int x = rnd(kWidth - 100), y = rnd(kHeight - 60);
        COLORREF c = RGB(uint8_t(rnd(256)), uint8_t(rnd(256)), uint8_t(rnd(256)));
        add(RecordBuilder(EMR_CREATEPEN).U32(1).U32(PS_SOLID).I32(g % 3).I32(0).U32(c).Finish());
        add(RecordBuilder(EMR_SELECTOBJECT).U32(1).Finish());
        RecordBuilder line(EMR_POLYLINE16);
        line.Rect({x, y, x + 90, y + 40}).U32(16);
        for (int i = 0; i < 16; ++i) line.I16(int16_t(x + i * 6)).I16(int16_t(y + rnd(40)));
        add(line.Finish());
        add(RecordBuilder(EMR_CREATEBRUSHINDIRECT).U32(2).U32(BS_SOLID).U32(c ^ 0x808080).U32(0).Finish());
        add(RecordBuilder(EMR_SELECTOBJECT).U32(2).Finish());
        add(RecordBuilder(EMR_RECTANGLE).Rect({x + 10, y + 45, x + 40, y + 58}).Finish());
        add(RecordBuilder(EMR_SETTEXTCOLOR).U32(c).Finish());
        const std::u16string text = u"Поз. " + std::u16string(1, char16_t(u'0' + g % 10)) + u"12";
        RecordBuilder t(EMR_EXTTEXTOUTW);
        t.Rect({x + 45, y + 44, x + 95, y + 60}).U32(GM_COMPATIBLE).F32(1).F32(1);
        t.I32(x + 45).I32(y + 44).U32(uint32_t(text.size()));
        // Remembers where the string's offset goes, since the text's place is known only after the
        // fixed fields; offDx below is patched the same way for the advances.
        size_t offString = t.Offset();
        t.U32(0).U32(0).Rect({0, 0, 0, 0});
        size_t offDx = t.Offset();
        t.U32(0);
        t.PatchU32(offString, uint32_t(t.Offset()));
        t.Raw(text.data(), text.size() * 2).Pad4();
        t.PatchU32(offDx, uint32_t(t.Offset()));
        for (size_t i = 0; i < text.size(); ++i) t.I32(8);
        add(t.Finish());
        RecordBuilder poly(EMR_POLYGON16);
        poly.Rect({x, y, x + 20, y + 20}).U32(5);
        for (auto [px, py] : {std::pair{0, 0}, {20, 4}, {16, 20}, {4, 16}, {0, 8}}) poly.I16(int16_t(x + px)).I16(int16_t(y + py));
        add(poly.Finish());
        add(RecordBuilder(EMR_DELETEOBJECT).U32(1).Finish());
    }
    RecordBuilder eof(EMR_EOF);
    eof.U32(0).U32(16).U32(20);
    std::string tail = eof.Finish();
    // Counts EMR_EOF and the header, which did not go through add().
    records += 2;

    RecordBuilder h(EMR_HEADER);
    // Bounds are inclusive pixels, the frame is in hundredths of a millimetre at 96 dpi: 2000 *
    // 2540 / 96 = 52916, or 529.16 mm.
    h.Rect({0, 0, kWidth - 1, kHeight - 1}).Rect({0, 0, kWidth * 2540 / 96, kHeight * 2540 / 96});
    h.U32(ENHMETA_SIGNATURE).U32(ENHMETA_VERSION).U32(uint32_t(108 + body.size() + tail.size())).U32(records);
    h.U16(4).U16(0).U32(0).U32(0).U32(0);
    h.I32(1920).I32(1080).I32(508).I32(286).U32(0).U32(0).U32(0).I32(508000).I32(286000);
    return h.Finish() + body + tail;
}

const std::string& LargeEmf()
{
    static const std::string emf = BuildLargeEmf(10000);
    return emf;
}

int ImageHeight()
{
    QRectF frame = EnhMetaFileFramePixels(detail::AsBytes(LargeEmf()));
    return int(2000 * frame.height() / frame.width());
}

void BM_OurPlayer(benchmark::State& state)
{
    const std::string& emf = LargeEmf();
    QImage img(2000, ImageHeight(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        img.fill(Qt::white);
        QPainter p(&img);
        PlayEnhMetaFile(p, detail::AsBytes(emf), QRectF(0, 0, img.width(), img.height()));
        // Ends painting before the pixels are read.
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}

void BM_Emf2SvgWithQSvg(benchmark::State& state)
{
    // A copy of its own, because emf2svg takes a pointer to non-const bytes.
    std::string emf = LargeEmf();
    QImage img(2000, ImageHeight(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        generatorOptions opt{};
        opt.nameSpace = const_cast<char*>("");
        opt.svgDelimiter = true;
        opt.imgWidth = img.width();
        opt.imgHeight = img.height();
        char* svg = nullptr;
        size_t len = 0;
        emf2svg(emf.data(), emf.size(), &svg, &len, &opt);
        img.fill(Qt::white);
        {
            // QByteArray copies the SVG, so the buffer can be freed below; the inner block ends
            // the painter before the pixels are read.
            QSvgRenderer r(QByteArray(svg, qsizetype(len)));
            QPainter p(&img);
            r.render(&p, QRectF(0, 0, img.width(), img.height()));
        }
        free(svg);
        benchmark::DoNotOptimize(img.constBits());
    }
}

BENCHMARK(BM_OurPlayer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Emf2SvgWithQSvg)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each run's time per iteration to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // function_name leaves out suffixes such as the minimum time, so main can look up the bare
        // names.
        for (const Run& r : runs) times[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("metafile: %zu bytes\n", LargeEmf().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark left out by a filter reads as 0 here, and then no ratio is printed.
    double ours = reporter.times["BM_OurPlayer"], peer = reporter.times["BM_Emf2SvgWithQSvg"];
    if (ours > 0 && peer > 0)
        std::printf("ratio ours / emf2svg+QSvgRenderer: %.3f (goal: at most 0.2)\n", ours / peer);
    return 0;
}
