// The metafile conversion (load, re-record at screen size, two filter
// passes, save) on an enhanced metafile of about 100,000 records, against
// libemf2svg converting the same file to SVG.
#include "callmarks/illustration/convparamsunit.h"
#include "bench/ratioreporter.h"
#include "callmarks/illustration/metafileconvunit.h"
#include "groundkit/xmlunit.h"
#include "platform/gdi/screen.h"
#include "platform/modal.h"
#include "platform/paths.h"

#include <benchmark/benchmark.h>
#include <emf2svg.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>

namespace {

void Put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void Put16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }

std::string Rec(uint32_t type, std::initializer_list<uint32_t> words, const std::string& tail = {})
{
    std::string r;
    Put32(r, type);
    Put32(r, 0);
    for (uint32_t w : words) Put32(r, w);
    r += tail;
    while (r.size() % 4) r.push_back('\0');
    const uint32_t size = uint32_t(r.size());
    std::memcpy(r.data() + 4, &size, 4);
    return r;
}

// A drawing-like picture: pens, brushes and colours, polylines, rectangles,
// filled paths and numbered labels, about 100,000 records in all.
std::string Drawing(int records)
{
    std::mt19937 random(11);
    auto at = [&](int n) { return uint32_t(random() % uint32_t(n)); };
    std::string body;
    int count = 0;
    auto add = [&](const std::string& r) {
        body += r;
        ++count;
    };
    add(Rec(38, {1, 0, 1, 0, 0x00203040}));
    add(Rec(37, {1}));
    add(Rec(39, {2, 0, 0x00C0D0E0, 0}));
    add(Rec(37, {2}));
    while (count < records - 2) {
        const uint32_t x = at(1800), y = at(1000);
        switch (count % 10) {
        case 0: add(Rec(24, {at(0xFFFFFF)})); break;
        case 1: add(Rec(38, {1, 0, 1, 0, at(0xFFFFFF)})); break;
        case 2: add(Rec(37, {1})); break;
        case 3: {
            std::string pts;
            for (int i = 0; i < 8; ++i) {
                Put16(pts, uint16_t(x + at(100)));
                Put16(pts, uint16_t(y + at(60)));
            }
            add(Rec(87, {x, y, x + 100, y + 60, 8}, pts));
            break;
        }
        case 4: add(Rec(43, {x, y, x + 40, y + 30})); break;
        case 5: {
            const std::string label = std::to_string(count % 997);
            std::string chars;
            for (char c : label) Put16(chars, uint16_t(c));
            add(Rec(84, {x, y, x + 30, y + 16, 1, 0, 0, x, y, uint32_t(label.size()), 76, 0, 0, 0, uint32_t(-1),
                         uint32_t(-1), 0},
                    chars));
            break;
        }
        case 6: add(Rec(59, {})); break;
        case 7: add(Rec(27, {x, y})); break;
        case 8: add(Rec(54, {x + 50, y + 20})); break;
        default:
            add(Rec(60, {}));
            add(Rec(62, {x, y, x + 50, y + 20}));
            break;
        }
    }
    body += Rec(14, {0, 16, 20});
    std::string h;
    Put32(h, 1);
    Put32(h, 108);
    for (int32_t v : {0, 0, 1919, 1079, 0, 0, 50800, 28575}) Put32(h, uint32_t(v));
    Put32(h, 0x464D4520);
    Put32(h, 0x10000);
    Put32(h, uint32_t(108 + body.size()));
    Put32(h, uint32_t(count + 2));
    Put16(h, 4);
    Put16(h, 0);
    for (uint32_t v : {0u, 0u, 0u, 1920u, 1080u, 508u, 286u, 0u, 0u, 0u, 508000u, 285750u}) Put32(h, v);
    return h + body;
}

std::string Folder()
{
    static const std::string folder = [] {
        std::string pattern = platform::TempDir() + "bench-convert-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return folder;
}

const std::string& Source()
{
    static const std::string bytes = Drawing(100000);
    static const bool written = [] {
        std::ofstream(Folder() + "/drawing.emf", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return true;
    }();
    (void)written;
    return bytes;
}

class QuietModal : public platform::ModalSeam {
public:
    int Message(const platform::MessageRequest&) override { return platform::mrOk; }
    bool ChooseFile(const platform::FileRequest&, std::string&) override { return false; }
    int ShowModal(QDialog&) override { return platform::mrCancel; }
    bool OpenAssociated(const std::string&) override { return false; }
};

void BM_ConvertMetaFile(benchmark::State& state)
{
    Source();
    const std::string source = Folder() + "/drawing.emf";
    TConversionSettings settings;
    settings.SetUp(cpGray, 100, true, -1, "");
    size_t notes = 0;
    for (auto _ : state) {
        TXMLElement element;
        element.Attributes().SetFAttr("directory", Folder() + "/out");
        element.Attributes().SetFAttr("src_file", source);
        element.Attributes().SetFAttr("pic_file", source);
        ConvertMetaFile(&element, settings);
        notes = size_t(element.Count());
    }
    state.counters["candidates"] = double(notes);
}

void BM_Emf2Svg(benchmark::State& state)
{
    std::string bytes = Source();
    for (auto _ : state) {
        generatorOptions options{};
        options.svgDelimiter = true;
        char* svg = nullptr;
        size_t length = 0;
        if (emf2svg(bytes.data(), bytes.size(), &svg, &length, &options) != 1) state.SkipWithError("emf2svg failed");
        benchmark::DoNotOptimize(svg);
        std::free(svg);
    }
}

// The machine is shared: each side is measured five times and the medians
// are compared.
BENCHMARK(BM_ConvertMetaFile)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Emf2Svg)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    platform::SetScreen(platform::TScreenInfo{1920, 1080, 96});
    QuietModal modal;
    platform::SetModal(&modal);
    benchmark::Initialize(&argc, argv);
    std::filesystem::create_directories(Folder() + "/out");
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto median = [&](const std::string& name) {
        for (const auto& [run, ms] : reporter.ms)
            if (run.rfind(name + "/", 0) == 0 && run.size() > 7 && run.compare(run.size() - 7, 7, "_median") == 0)
                return ms;
        return 0.0;
    };
    const double ours = median("BM_ConvertMetaFile"), peer = median("BM_Emf2Svg");
    std::printf("ConvertMetaFile / emf2svg on %zu bytes (medians): %.2f (goal <= 0.3)\n", Source().size(),
                peer > 0 ? ours / peer : 0.0);
    platform::SetModal(nullptr);
    std::filesystem::remove_all(Folder());
    benchmark::Shutdown();
    return 0;
}
