// Enumerating and playing an enhanced metafile of about 100,000 records
// (pens, brushes, colours, polylines, rectangles, filled paths, labels), as
// the metafile conversion's parts do it: with no device, into a recording
// canvas, and a whole re-recording with StretchDraw; against libemf2svg
// converting the same file to SVG. The conversion as a user calls it is
// measured by bench_convert.
#include "platform/gdi/emfwriter_p.h"
#include "platform/gdi/enummetafile.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/metafilecanvas.h"
#include "platform/gdi/screen.h"

#include <benchmark/benchmark.h>
#include <emf2svg.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

using namespace platform;
using platform::detail::RecordBuilder;

namespace {

// Generates a metafile in memory and times the stages that handle it: parsing, enumeration with
// and without a target canvas, and re-recording. Drawing makes the bytes, Bytes keeps them, and
// Source keeps them parsed, so the enumerations and StretchDraw leave the parsing out of their
// loops while BM_Load measures just that. The two callbacks have the same shape: look at or alter
// the record, then play it. The reporter stores one time per benchmark, and main prints each stage
// as a share of the SVG converter's time.
std::string Drawing(int records)
{
    std::mt19937 random(11);
    // The seed is fixed, so the same file comes out on each run; at(n) gives 0 to n - 1.
    auto at = [&](int n) { return int32_t(random() % uint32_t(n)); };
    std::string body;
    int count = 0;
    auto add = [&](std::string r) {
        body += r;
        ++count;
    };
    add(RecordBuilder(EMR_CREATEPEN).U32(1).U32(PS_SOLID).I32(1).I32(0).U32(0x00203040).Finish());
    add(RecordBuilder(EMR_SELECTOBJECT).U32(1).Finish());
    add(RecordBuilder(EMR_CREATEBRUSHINDIRECT).U32(2).U32(BS_SOLID).U32(0x00C0D0E0).U32(0).Finish());
    add(RecordBuilder(EMR_SELECTOBJECT).U32(2).Finish());
    // Leaves room for the header and EMR_EOF, which are added after the loop. The four setup
    // records count too, so the first pass has count 4 and writes a rectangle.
    while (count < records - 2) {
        const int32_t x = at(1800), y = at(1000);
        switch (count % 10) {
        case 0: add(RecordBuilder(EMR_SETTEXTCOLOR).U32(uint32_t(at(0xFFFFFF))).Finish()); break;
        case 1: add(RecordBuilder(EMR_CREATEPEN).U32(1).U32(PS_SOLID).I32(1).I32(0).U32(uint32_t(at(0xFFFFFF))).Finish()); break;
        case 2: add(RecordBuilder(EMR_SELECTOBJECT).U32(1).Finish()); break;
        case 3: {
            RecordBuilder line(EMR_POLYLINE16);
            line.Rect({x, y, x + 100, y + 60}).U32(8);
            // Points stay within the bounds written above, at most x + 99 and y + 59; with x up to
            // 1899 in total they also fit 16 bits.
            for (int i = 0; i < 8; ++i) line.I16(int16_t(x + at(100))).I16(int16_t(y + at(60)));
            add(line.Finish());
            break;
        }
        case 4: add(RecordBuilder(EMR_RECTANGLE).Rect({x, y, x + 40, y + 30}).Finish()); break;
        case 5: {
            const std::string label = std::to_string(count % 997);
            RecordBuilder t(EMR_EXTTEXTOUTW);
            t.Rect({x, y, x + 30, y + 16}).U32(GM_COMPATIBLE).F32(0).F32(0);
            // 76 is where the string starts: 8 bytes of record header, 16 of bounds, 12 of mode
            // and scales, then 40 of text fields. The last zero says that no advances follow.
            t.I32(x).I32(y).U32(uint32_t(label.size())).U32(76).U32(0).Rect({0, 0, -1, -1}).U32(0);
            for (char c : label) t.U16(uint16_t(c));
            add(t.Finish());
            break;
        }
        // Cases 6 to 9 come at successive counts and build one path: begin, move, line, then end
        // and fill. Reordering them would break the path bracket.
        case 6: add(RecordBuilder(EMR_BEGINPATH).Finish()); break;
        case 7: add(RecordBuilder(EMR_MOVETOEX).I32(x).I32(y).Finish()); break;
        case 8: add(RecordBuilder(EMR_LINETO).I32(x + 50).I32(y + 20).Finish()); break;
        default:
            // Both records are written in one pass, so the fill directly follows the end of its
            // path.
            add(RecordBuilder(EMR_ENDPATH).Finish());
            add(RecordBuilder(EMR_FILLPATH).Rect({x, y, x + 50, y + 20}).Finish());
            break;
        }
    }
    body += RecordBuilder(EMR_EOF).U32(0).U32(16).U32(20).Finish();
    ENHMETAHEADER h{};
    h.iType = EMR_HEADER;
    h.nSize = sizeof h;
    h.rclBounds = RECTL{0, 0, 1919, 1079};
    // Hundredths of a millimetre: 1920 pixels at 96 dpi are 508 mm, 1080 are 285.75 mm.
    // szlMillimeters can hold only the rounded 286, so szlMicrometers carries the exact height.
    h.rclFrame = RECTL{0, 0, 50800, 28575};
    h.dSignature = ENHMETA_SIGNATURE;
    h.nVersion = ENHMETA_VERSION;
    h.nBytes = uint32_t(sizeof h + body.size());
    // Derived from count rather than from the requested number, so it stays right whatever the
    // loop ends on; here 99,998 + 2 = 100,000.
    h.nRecords = uint32_t(count + 2);
    h.nHandles = 4;
    h.szlDevice = SIZEL{1920, 1080};
    h.szlMillimeters = SIZEL{508, 286};
    h.szlMicrometers = SIZEL{508000, 285750};
    // The struct's bytes go out as they lie in memory, so its layout must be that of the file's
    // header.
    return std::string(reinterpret_cast<const char*>(&h), sizeof h) + body;
}

const std::string& Bytes()
{
    static const std::string bytes = Drawing(100000);
    return bytes;
}

const TMetafile& Source()
{
    // Parsed once, on first use; the enumerating benchmarks still call it inside their loops,
    // where later calls cost next to nothing.
    static const TMetafile mf = [] {
        TMetafile m;
        m.LoadFromBytes(Bytes());
        return m;
    }();
    return mf;
}

const RECTL kDest{0, 0, 1920, 1080};

// The conversion's callbacks. The first pass only looks for polylines; the
// second reads the rectangles of texts and polylines and rewrites colours.
int FirstPass(HDC dc, HANDLETABLE* table, ENHMETARECORD* record, int nObjects, void* data)
{
    // data must point to a long, as the cast cannot check it; both benchmarks that use these
    // callbacks pass their own counter.
    if (record->Type() == EMR_POLYLINE16) ++*static_cast<long*>(data);
    PlayEnhMetaFileRecord(dc, table, record, unsigned(nObjects));
    // By the Win32 convention a nonzero result carries the enumeration on.
    return 1;
}

int SecondPass(HDC dc, HANDLETABLE* table, ENHMETARECORD* record, int nObjects, void* data)
{
    RECTL bounds;
    switch (record->Type()) {
    case EMR_EXTTEXTOUTW:
    case EMR_POLYLINE16:
        // bounds has no value until GetBounds succeeds, so it is read only then.
        if (record->GetBounds(bounds)) *static_cast<long*>(data) += bounds.right - bounds.left;
        break;
    case EMR_SETTEXTCOLOR: record->Data()[8] ^= 0xFF; break;
    // Both record types carry nothing but a bounds rectangle, so changing the type is enough to
    // turn a fill into an outline. It has to happen before the record is played below.
    case EMR_FILLPATH: record->SetType(EMR_STROKEPATH); break;
    default: break;
    }
    PlayEnhMetaFileRecord(dc, table, record, unsigned(nObjects));
    return 1;
}

void BM_EnumNoDevice(benchmark::State& state)
{
    long seen = 0;
    for (auto _ : state) EnumEnhMetaFile(nullptr, Source(), FirstPass, &seen, &kDest);
    benchmark::DoNotOptimize(seen);
}

void BM_EnumIntoCanvas(benchmark::State& state)
{
    long seen = 0;
    for (auto _ : state) {
        TMetafile out;
        // Declared after out, so the canvas is destroyed before the metafile it records into.
        TMetafileCanvas canvas(out, 1920, 1080);
        EnumEnhMetaFile(&canvas, Source(), SecondPass, &seen, &kDest);
        // Closes the recording before its bytes are read.
        canvas.Close();
        benchmark::DoNotOptimize(out.Bytes().data());
    }
}

void BM_StretchDraw(benchmark::State& state)
{
    for (auto _ : state) {
        TMetafile out;
        TMetafileCanvas canvas(out);
        canvas.StretchDraw(kDest, Source());
        canvas.Close();
        benchmark::DoNotOptimize(out.Bytes().data());
    }
}

void BM_Load(benchmark::State& state)
{
    for (auto _ : state) {
        TMetafile m;
        m.LoadFromBytes(Bytes());
        benchmark::DoNotOptimize(m.Records().data());
    }
}

void BM_Emf2Svg(benchmark::State& state)
{
    // A local copy, since emf2svg wants non-const bytes; it is made outside the timed loop.
    std::string bytes = Bytes();
    for (auto _ : state) {
        generatorOptions options{};
        options.svgDelimiter = true;
        char* svg = nullptr;
        size_t length = 0;
        // Success is 1. A failure ends the loop, but this pass still reaches the free below, which
        // accepts null.
        if (emf2svg(bytes.data(), bytes.size(), &svg, &length, &options) != 1) state.SkipWithError("emf2svg failed");
        benchmark::DoNotOptimize(svg);
        std::free(svg);
    }
}

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumNoDevice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumIntoCanvas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StretchDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Emf2Svg)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            // Plain runs, or the medians when runs are repeated.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            // Medians are reported after the plain runs and overwrite their value, so with
            // repetitions main sees the median.
            ms[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);  // text is measured with the installed fonts, as in the program
    // Fixes the screen to the size and 96 dpi that the drawing assumes, before a benchmark opens a
    // canvas.
    SetScreen(TScreenInfo{1920, 1080, 96});
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double peer = reporter.ms["BM_Emf2Svg"];
    // With the peer filtered out there is nothing to divide by, and the table is left out. A
    // filtered stage only shows as 0.00.
    if (peer > 0) {
        std::printf("on %zu bytes, against emf2svg:\n", Bytes().size());
        for (const char* name : {"BM_Load", "BM_EnumNoDevice", "BM_EnumIntoCanvas", "BM_StretchDraw"})
            std::printf("  %-18s %.2f\n", name, reporter.ms[name] / peer);
        // Not a conversion (plain callbacks, no files, no candidates): only
        // how the parts compare. The conversion itself is bench_convert's.
        std::printf("  %-18s %.2f (the parts above summed; no goal)\n", "parts summed",
                    (reporter.ms["BM_Load"] + reporter.ms["BM_StretchDraw"] + reporter.ms["BM_EnumNoDevice"] +
                     reporter.ms["BM_EnumIntoCanvas"]) / peer);
    }
    benchmark::Shutdown();
    return 0;
}
