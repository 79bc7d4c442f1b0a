// The metafile conversion as a user calls it (load, re-record at screen
// size, two filter passes, candidates, the picture saved and synced) on an
// enhanced metafile of about 100,000 records and on the largest EMF of the
// shared corpus, against libemf2svg converting the same file to SVG in
// memory.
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
#include <cstdint>
#include <iterator>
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

// The sources by benchmark argument: 0 the generated drawing, 1 the
// corpus's largest EMF (empty when there is no corpus).
struct Sources {
    std::string bytes[2];
    std::string path[2];
    std::string corpusName;
};

std::string LargestCorpusEmf()
{
    std::error_code ec;
    std::filesystem::path best;
    std::uintmax_t bestSize = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(WB_CORPUS_DIR) + "/emf", ec)) {
        if (entry.path().extension() != ".emf") continue;
        const std::uintmax_t size = entry.file_size(ec);
        if (!ec && size > bestSize) bestSize = size, best = entry.path();
    }
    return best.string();
}

const Sources& Source()
{
    static const Sources sources = [] {
        Sources s;
        s.bytes[0] = Drawing(100000);
        s.path[0] = Folder() + "/drawing.emf";
        const std::string corpus = LargestCorpusEmf();
        if (!corpus.empty()) {
            std::ifstream in(corpus, std::ios::binary);
            s.bytes[1].assign(std::istreambuf_iterator<char>(in), {});
            s.path[1] = Folder() + "/corpus.emf";
            s.corpusName = std::filesystem::path(corpus).filename().string();
        }
        for (int i = 0; i < 2; ++i)
            if (!s.bytes[i].empty())
                std::ofstream(s.path[i], std::ios::binary).write(s.bytes[i].data(), std::streamsize(s.bytes[i].size()));
        return s;
    }();
    return sources;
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
    const int k = int(state.range(0));
    if (Source().bytes[k].empty()) return state.SkipWithError("no corpus");
    const std::string& source = Source().path[k];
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
    const int k = int(state.range(0));
    if (Source().bytes[k].empty()) return state.SkipWithError("no corpus");
    std::string bytes = Source().bytes[k];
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
BENCHMARK(BM_ConvertMetaFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Emf2Svg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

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
    auto median = [&](std::map<std::string, double>& by, const std::string& name) {
        const auto it = by.find(name + "/repeats:5_median");
        return it == by.end() ? 0.0 : it->second;
    };
    const char* goal[2] = {"0.25", "0.4"};
    for (int k = 0; k < 2; ++k) {
        const std::string ours = "BM_ConvertMetaFile/" + std::to_string(k), peer = "BM_Emf2Svg/" + std::to_string(k);
        const double wall = median(reporter.ms, ours), peerWall = median(reporter.ms, peer);
        const double cpu = median(reporter.cpu, ours), peerCpu = median(reporter.cpu, peer);
        const std::string what = k == 0 ? "the 100,000-record drawing" : "the corpus's largest EMF, " + Source().corpusName;
        if (wall <= 0 || peerWall <= 0 || peerCpu <= 0) {
            std::printf("ConvertMetaFile / emf2svg on %s: not measured\n", what.c_str());
            continue;
        }
        // Ours saves its picture and syncs it to disk (wall time), the peer
        // keeps its SVG in memory: CPU time shows the work alone.
        std::printf("ConvertMetaFile / emf2svg on %s (%zu bytes, medians): wall %.2f (goal <= %s), CPU %.2f\n",
                    what.c_str(), Source().bytes[k].size(), wall / peerWall, goal[k], cpu / peerCpu);
    }
    platform::SetModal(nullptr);
    std::filesystem::remove_all(Folder());
    benchmark::Shutdown();
    return 0;
}
