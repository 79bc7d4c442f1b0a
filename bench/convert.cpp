// The metafile conversion as a user calls it (load, re-record at screen
// size, the filter pass, candidates, the picture saved and synced) on an
// enhanced metafile of about 100,000 records and on the largest EMF of the
// shared corpus, against libemf2svg converting the same file to SVG in
// memory; and on a drawing's export as a Windows metafile against the same
// picture as an enhanced metafile.
#include "callmarks/illustration/convparamsunit.h"
#include "bench/ratioreporter.h"
#include "callmarks/illustration/metafileconvunit.h"
#include "groundkit/xmlunit.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/screen.h"
#include "platform/modal.h"
#include "platform/paths.h"

#include <benchmark/benchmark.h>
#include <emf2svg.h>

#include <QGuiApplication>

#include <algorithm>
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

// Builds metafiles in memory, writes them to a temporary folder and times ConvertMetaFile on them
// by path, while emf2svg gets the same bytes from memory. Put32 and Put16 append integers in the
// host's byte order, which must be little-endian for the files to be valid; Rec and the two
// drawing builders stand on them. Source runs the builders once and caches bytes and paths under
// the benchmark argument. main sets the screen and the modal handler before the run, compares
// medians afterwards and removes the folder last.
void Put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void Put16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }

// Makes one enhanced metafile record: type, total size in bytes, parameter words, then the tail,
// zero-padded to a multiple of 4. A 17-word record with a three-character label takes 8 + 68 + 6 =
// 82 bytes and is padded to 84.
std::string Rec(uint32_t type, std::initializer_list<uint32_t> words, const std::string& tail = {})
{
    std::string r;
    Put32(r, type);
    // Holds the place of the size, which is known only after padding and is copied in at offset 4
    // below.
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
    // A fixed seed gives the same drawing on every run, so timings can be compared between runs.
    std::mt19937 random(11);
    // Gives 0 to n - 1; n must be above zero.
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
    // Stops two short, leaving room for the header and the closing record. For 100,000 the loop
    // ends with count at 99,998.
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
            // The 76 is the label's offset within the record: 8 bytes of type and size plus 17
            // words of 4 bytes. Adding or removing a parameter word moves the text and changes
            // this number.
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
    // The last word repeats the record's own size: 8 + 3 * 4 = 20 bytes.
    body += Rec(14, {0, 16, 20});
    // The header is built after the body because it states the total size and the record count.
    // Its fields must add up to the 108 bytes it declares.
    std::string h;
    Put32(h, 1);
    Put32(h, 108);
    // The first rectangle is in pixels with inclusive edges, hence 1919 and 1079. The second is in
    // hundredths of a millimetre: 1920 pixels at 96 dpi are 20 inches, or 508 mm.
    for (int32_t v : {0, 0, 1919, 1079, 0, 0, 50800, 28575}) Put32(h, uint32_t(v));
    Put32(h, 0x464D4520);
    Put32(h, 0x10000);
    Put32(h, uint32_t(108 + body.size()));
    // Plus two for this header and the closing record, which did not pass through add.
    Put32(h, uint32_t(count + 2));
    Put16(h, 4);
    Put16(h, 0);
    // The sheet size again: 508 x 286 in whole millimetres, and at the end 508,000 x 285,750 in
    // micrometres, which keeps the fraction lost in 286.
    for (uint32_t v : {0u, 0u, 0u, 1920u, 1080u, 508u, 286u, 0u, 0u, 0u, 508000u, 285750u}) Put32(h, v);
    return h + body;
}

// A drawing as the CAD export writes it, a placeable Windows metafile of
// 50,000 records: pens, polylines, polygons, lines and 5,000 labels.
std::string WmfDrawing(int records)
{
    std::mt19937 random(7);
    auto at = [&](int n) { return uint16_t(random() % uint32_t(n)); };
    std::string body;
    // Starts at 3 words, the length of the closing record, which is written by hand below and not
    // through add.
    uint32_t longest = 3;
    auto add = [&](uint16_t function, std::initializer_list<uint16_t> params, const std::string& tail = {}) {
        // Sizes count 16-bit words here: two for the size itself, one for the function, then the
        // parameters and the tail rounded up. A label "996" with four parameters makes 3 + 4 + 2 =
        // 9 words.
        const uint32_t words = uint32_t(3 + params.size() + (tail.size() + 1) / 2);
        Put32(body, words);
        Put16(body, function);
        for (uint16_t p : params) Put16(body, p);
        std::string padded = tail;
        // Matches the rounding in words above; without the extra byte the next record would start
        // off its declared place.
        if (padded.size() % 2) padded.push_back('\0');
        body += padded;
        longest = std::max(longest, words);
    };
    // The control line after the loop is the last of the requested records. With 50,000, i runs to
    // 49,998 and i % 10 == 5 occurs 5,000 times.
    for (int i = 0; i < records - 1; ++i) {
        // These limits leave room for the offsets below: x reaches at most 14,999 + 500 and y
        // 8,999 + 200, inside the 16,000 x 10,000 sheet.
        const uint16_t x = at(15000), y = at(9000);
        switch (i % 10) {
        case 0: add(0x02FA, {0, 1, 0, at(255), 0}); break;  // CREATEPENINDIRECT
        case 1: add(0x012D, {0}); break;                    // SELECTOBJECT
        case 2: add(0x0325, {4, x, y, uint16_t(x + 300), y, uint16_t(x + 300), uint16_t(y + 200), x, uint16_t(y + 200)}); break;
        // Moves, lines and text take y before x, whereas the point lists of polylines and polygons
        // take x first.
        case 3: add(0x0214, {y, x}); break;                           // MOVETO
        case 4: add(0x0213, {uint16_t(y + 50), uint16_t(x + 90)}); break;  // LINETO
        case 5: {
            const std::string label = std::to_string(i % 997);
            add(0x0A32, {y, x, uint16_t(label.size()), 0}, label);  // EXTTEXTOUT
            break;
        }
        case 6: add(0x0325, {2, x, y, uint16_t(x + 500), uint16_t(y + 10)}); break;
        case 7: add(0x01F0, {0}); break;  // DELETEOBJECT
        case 8: add(0x0324, {3, x, y, uint16_t(x + 40), uint16_t(y + 70), uint16_t(x + 80), y}); break;  // POLYGON
        default: add(0x0213, {uint16_t(y + 5), uint16_t(x + 9)}); break;
        }
    }
    add(0x0325, {2, 100, 9900, 15900, 100});  // the control line
    Put32(body, 3);
    Put16(body, 0);
    std::string s;
    Put32(s, 0x9AC6CDD7);
    Put16(s, 0);
    for (uint16_t v : {0, 0, 16000, 10000}) Put16(s, v);
    Put16(s, 1440);
    Put32(s, 0);
    Put16(s, 0);
    for (uint16_t v : {1, 9, 0x300}) Put16(s, v);
    // The file size in words: 9 for this second header plus the body. The placeable header in
    // front is not counted. The body's length is even, since add pads each tail.
    Put32(s, uint32_t(9 + body.size() / 2));
    Put16(s, 8);
    Put32(s, longest);
    Put16(s, 0);
    return s + body;
}

// Creates the folder on first use and returns the same one afterwards, without a trailing slash.
// mkdtemp replaces the X's in the string itself, so the pattern must be writable. With no folder
// the program aborts.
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
// corpus's largest EMF (empty when there is no corpus), 2 the Windows
// metafile of a drawing's export, 3 the same picture as an enhanced
// metafile (what loading the Windows metafile makes of it).
struct Sources {
    // An empty string marks a source that does not exist; its path then stays empty and its
    // benchmarks are skipped.
    std::string bytes[4];
    std::string path[4];
    std::string corpusName;
};

std::string LargestCorpusEmf()
{
    // With the error code given, a missing folder yields an empty range and not an exception, so
    // the result is an empty path. Of files equal in size, the one met first is kept.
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
        s.bytes[2] = WmfDrawing(50000);
        s.path[2] = Folder() + "/export.wmf";
        platform::TMetafile converted;
        converted.LoadFromBytes(s.bytes[2]);
        s.bytes[3] = converted.Bytes();
        s.path[3] = Folder() + "/export.emf";
        // Each temporary stream closes at the end of its statement, so the files are complete
        // before the conversion opens them by path.
        for (int i = 0; i < 4; ++i)
            if (!s.bytes[i].empty())
                std::ofstream(s.path[i], std::ios::binary).write(s.bytes[i].data(), std::streamsize(s.bytes[i].size()));
        return s;
    }();
    return sources;
}

// Answers dialogs at once, so that an unattended run cannot wait for a user: messages get OK,
// while file choices, dialogs and opening files are declined.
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
    // The first call to Source also generates all the files, here and so ahead of the timed loop.
    if (Source().bytes[k].empty()) return state.SkipWithError("no corpus");
    const std::string& source = Source().path[k];
    TConversionSettings settings;
    settings.SetUp(cpGray, 100, true, -1, "");
    size_t notes = 0;
    for (auto _ : state) {
        // A new element for each pass, so the count read after the call belongs to that pass
        // alone.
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
    // A copy of its own, because the cached bytes are const and the library takes a writable
    // pointer.
    std::string bytes = Source().bytes[k];
    for (auto _ : state) {
        // The empty braces zero every other option.
        generatorOptions options{};
        options.svgDelimiter = true;
        char* svg = nullptr;
        size_t length = 0;
        if (emf2svg(bytes.data(), bytes.size(), &svg, &length, &options) != 1) state.SkipWithError("emf2svg failed");
        benchmark::DoNotOptimize(svg);
        // The C library allocates the SVG and hands it over, so it is released with free, not
        // delete. After a failure the pointer may still be null, which free accepts.
        std::free(svg);
    }
}

// The machine is shared: each side is measured five times and the medians
// are compared.
BENCHMARK(BM_ConvertMetaFile)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
// Repetitions add "/repeats:5_median" to the reported name, and main's lookup spells that suffix
// out. The 5 has to agree in all three places.
BENCHMARK(BM_Emf2Svg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    // A fixed screen keeps the result independent of the machine's display; it matches the 1920 x
    // 1080 device size in the generated header.
    platform::SetScreen(platform::TScreenInfo{1920, 1080, 96});
    QuietModal modal;
    platform::SetModal(&modal);
    benchmark::Initialize(&argc, argv);
    // Has to exist before the run, since it is the directory the conversions are given.
    std::filesystem::create_directories(Folder() + "/out");
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Returns 0 for a benchmark that did not run, without adding an entry to the map.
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
        // Zero stands for a skipped or filtered benchmark, such as the corpus one without a
        // corpus. Otherwise 30 ms against the peer's 100 ms prints as 0.30.
        if (wall <= 0 || peerWall <= 0 || peerCpu <= 0) {
            std::printf("ConvertMetaFile / emf2svg on %s: not measured\n", what.c_str());
            continue;
        }
        // Ours saves its picture and syncs it to disk (wall time), the peer
        // keeps its SVG in memory: CPU time shows the work alone.
        std::printf("ConvertMetaFile / emf2svg on %s (%zu bytes, medians): wall %.2f (goal <= %s), CPU %.2f\n",
                    what.c_str(), Source().bytes[k].size(), wall / peerWall, goal[k], cpu / peerCpu);
    }
    // The Windows metafile costs its conversion on loading more: no peer reads
    // it, so the same picture as an enhanced metafile stands beside it.
    const double wmfWall = median(reporter.ms, "BM_ConvertMetaFile/2"), emfWall = median(reporter.ms, "BM_ConvertMetaFile/3");
    const double wmfCpu = median(reporter.cpu, "BM_ConvertMetaFile/2"), emfCpu = median(reporter.cpu, "BM_ConvertMetaFile/3");
    if (wmfWall > 0 && emfWall > 0 && emfCpu > 0)
        std::printf("ConvertMetaFile on a drawing's export (Windows metafile, 50,000 records, 5,000 labels) / on the same "
                    "picture as an enhanced metafile (medians): wall %.2f, CPU %.2f\n",
                    wmfWall / emfWall, wmfCpu / emfCpu);
    // The handler is a local of main, so the pointer to it is withdrawn before it goes out of
    // scope.
    platform::SetModal(nullptr);
    std::filesystem::remove_all(Folder());
    benchmark::Shutdown();
    return 0;
}
