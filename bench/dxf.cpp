// Reading a DXF drawing of 100,000 entities with 5,000 texts, and its whole
// conversion into a sheet picture with candidates (read, measure texts,
// export, metafile conversion), against Debian's dime reading the same file.
#include "bench/ratioreporter.h"
#include "callmarks/illustration/acadconvunit.h"
#include "callmarks/illustration/convparamsunit.h"
#include "callmarks/illustration/metafileconvunit.h"
#include "groundkit/xmlunit.h"
#include "outside/cadapp/dxfdrawing.h"
#include "outside/cadapp/dxfrender.h"
#include "outside/cadapp/dxftext.h"
#include "platform/gdi/screen.h"
#include "platform/modal.h"

#include <benchmark/benchmark.h>

#ifdef WB_HAVE_DIME
#include <dime/Input.h>
#include <dime/Model.h>
#endif

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Times the stages that turn a generated DXF drawing into a sheet picture and sets their medians
// beside dime's reading of the same file. main writes the drawing into a temporary folder named
// after the process id, so WriteDrawing has to run before the benchmarks, which find the file
// through Path. The later stages take their input from the earlier ones, made ready outside the
// timed part, while the whole conversion runs both steps on one element. The summary looks the
// medians up by benchmark name, and the folder is removed after the file's size has been read.
std::string Folder()
{
    static const std::string dir = (std::filesystem::temp_directory_path() / ("bench_dxf." + std::to_string(getpid()))).string();
    return dir;
}

std::string Path() { return Folder() + "/drawing.dxf"; }

// Lines, circles, arcs and numbered labels; 100,000 entities, 5,000 of them texts.
void WriteDrawing()
{
    // The fixed seed gives the same drawing on every run. The comma operators below keep the draws
    // in order; as arguments of one call they could be taken in any order.
    std::mt19937 random(7);
    // Yields tenths from 0 up to just under n / 10: at(40000) lies between 0 and 3999.9.
    auto at = [&](int n) { return double(random() % unsigned(n)) / 10; };
    cad::TDxfWriter w;
    for (auto [c, t] : std::initializer_list<std::pair<int, const char*>>{
             {0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, "AC1009"}, {0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"}})
        w.Add(c, t);
    for (int i = 0; i < 100000; ++i) {
        // Each 20 entities hold 1 text, 13 lines, 3 circles and 3 arcs, so 100,000 make 5,000,
        // 65,000, 15,000 and 15,000.
        const int kind = i % 20;
        if (kind == 0) {
            w.Add(0, "TEXT"), w.Add(8, "LABELS"), w.Add(10, at(40000)), w.Add(20, at(30000)), w.Add(30, 0.0);
            w.Add(40, 25.0), w.Add(1, std::to_string(i / 20 + 1));
        } else if (kind < 14) {
            // The colour in group 62 stays within 1 to 7: kind 6 gives 7, kind 7 starts again at
            // 1.
            w.Add(0, "LINE"), w.Add(8, "0"), w.Add(62, 1 + double(kind % 7));
            w.Add(10, at(40000)), w.Add(20, at(30000)), w.Add(30, 0.0), w.Add(11, at(40000)), w.Add(21, at(30000)), w.Add(31, 0.0);
        } else if (kind < 17) {
            // Adding 1 keeps the radius off zero; it runs from 1.0 to 50.9.
            w.Add(0, "CIRCLE"), w.Add(8, "0"), w.Add(10, at(40000)), w.Add(20, at(30000)), w.Add(30, 0.0), w.Add(40, 1 + at(500));
        } else {
            w.Add(0, "ARC"), w.Add(8, "0"), w.Add(10, at(40000)), w.Add(20, at(30000)), w.Add(30, 0.0), w.Add(40, 1 + at(500));
            // The two angles are drawn independently, so the end may be smaller than the start and
            // the arc then passes through 0 degrees.
            w.Add(50, at(3600)), w.Add(51, at(3600));
        }
    }
    w.Add(0, "ENDSEC"), w.Add(0, "EOF");
    // Makes the folder and its "out" subfolder in one call; the file below needs the first, the
    // conversions are pointed at the second.
    std::filesystem::create_directories(Folder() + "/out");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a benchmark reads it.
    std::ofstream(Path(), std::ios::binary) << w.Bytes();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return std::move(s).str();
}

std::unique_ptr<cad::TDxfDrawing> ReadOurs()
{
    // Loads the file anew on each call, so file access counts in the reading time, as it does for
    // dime, which is given a path.
    return cad::TDxfDrawing::Read(std::make_shared<const std::string>(ReadFile(Path())));
}

void BM_OurRead(benchmark::State& state)
{
    // The drawing dies within the iteration, so freeing it is timed too, as is dime's model below.
    for (auto _ : state) benchmark::DoNotOptimize(ReadOurs());
}

#ifdef WB_HAVE_DIME
void BM_DimeRead(benchmark::State& state)
{
    for (auto _ : state) {
        dimeInput in;
        in.setFile(Path().c_str());
        dimeModel model;
        if (!model.read(&in)) state.SkipWithError("dime could not read the drawing");
        benchmark::DoNotOptimize(model.getNumLayers());
    }
}
#endif

void BM_MeasureTexts(benchmark::State& state)
{
    // Read once, outside the timing; each pass then walks all 100,000 entities to lay out the
    // 5,000 texts.
    const auto d = ReadOurs();
    for (auto _ : state)
        for (const cad::TDxfEntity& e : d->Entities())
            if (e.Type() == "TEXT") benchmark::DoNotOptimize(cad::LayoutText(*d, e).box);
}

// The export alone, as the conversion makes it: the extents worked out when
// the drawing was opened, its texts laid out then (BM_ExportWmfCold: both anew).
void BM_ExportWmf(benchmark::State& state)
{
    const auto d = ReadOurs();
    // These pointers lead into the drawing's own entities, so d must outlive them.
    std::vector<const cad::TDxfEntity*> all;
    for (const cad::TDxfEntity& e : d->Entities()) all.push_back(&e);
    cad::TTextLayouts layouts;
    cad::TBox box;
    cad::DrawingExtents(*d, all, box, &layouts);
    for (auto _ : state) benchmark::DoNotOptimize(cad::ExportWmf(*d, all, &box, &layouts));
}

void BM_ExportWmfCold(benchmark::State& state)
{
    const auto d = ReadOurs();
    std::vector<const cad::TDxfEntity*> all;
    for (const cad::TDxfEntity& e : d->Entities()) all.push_back(&e);
    for (auto _ : state) benchmark::DoNotOptimize(cad::ExportWmf(*d, all));
}

TXMLElement* NewElement(TXMLElement& root)
{
    // Emptying root first makes the new element its sole child, which is why Items(0) finds it in
    // BM_MetafileConversion.
    root.ClearChildren();
    TXMLElement* e = root.AddItem();
    e->SetFElementName("notes_schema");
    e->Attributes().SetFAttr("directory", Folder() + "/out");
    e->Attributes().SetFAttr("src_file", Path());
    return e;
}

void BM_MetafileConversion(benchmark::State& state)
{
    TXMLElement root, exported;
    TConversionSettings settings;
    // The export runs once, untimed; its attributes are the input of each pass below.
    ConvertAcadToWMF(NewElement(exported), settings);
    for (auto _ : state) {
        state.PauseTiming();
        TXMLElement* again = NewElement(root);
        // A fresh element with the export's attributes keeps what one pass leaves on its element
        // out of the next.
        again->Attributes().Assign(exported.Items(0)->Attributes());
        state.ResumeTiming();
        ConvertMetaFile(again, settings);
    }
}

void BM_WholeConversion(benchmark::State& state)
{
    TXMLElement root;
    TConversionSettings settings;
    for (auto _ : state) {
        TXMLElement* e = NewElement(root);
        // Both steps work on the same element, the export first, because the metafile conversion
        // starts from what it left there.
        ConvertAcadToWMF(e, settings);
        ConvertMetaFile(e, settings);
        benchmark::DoNotOptimize(e->Count());
    }
}

// Answers each request at once without showing anything, so a benchmark cannot stall waiting for a
// user.
class QuietModal : public platform::ModalSeam {
public:
    int Message(const platform::MessageRequest&) override { return platform::mrOk; }
    bool ChooseFile(const platform::FileRequest&, std::string&) override { return false; }
    int ShowModal(QDialog&) override { return platform::mrCancel; }
    bool OpenAssociated(const std::string&) override { return false; }
};

}  // namespace

// Repetitions put "/repeats:5" into the run's name and produce the "_median" row; the lookup in
// main needs both.
BENCHMARK(BM_OurRead)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
#ifdef WB_HAVE_DIME
BENCHMARK(BM_DimeRead)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
#endif
BENCHMARK(BM_MeasureTexts)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ExportWmf)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ExportWmfCold)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_MetafileConversion)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_WholeConversion)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    platform::SetScreen(platform::TScreenInfo{1920, 1080, 96});
    QuietModal modal;
    platform::SetModal(&modal);
    benchmark::Initialize(&argc, argv);
    WriteDrawing();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Matches names such as "BM_ExportWmf/repeats:3_median". The added slash keeps BM_ExportWmf
    // from matching BM_ExportWmfCold, and the length test keeps size() - 7 from wrapping round. A
    // benchmark that did not run gives 0.
    auto median = [&](const std::string& name) {
        for (const auto& [run, ms] : reporter.ms)
            if (run.rfind(name + "/", 0) == 0 && run.size() > 7 && run.compare(run.size() - 7, 7, "_median") == 0)
                return ms;
        return 0.0;
    };
    const double ours = median("BM_OurRead"), dime = median("BM_DimeRead"), whole = median("BM_WholeConversion");
    std::printf("drawing of %ju bytes; read %.1f ms, measure texts %.1f ms, export %.1f ms (with extents and layouts %.1f ms), "
                "metafile conversion %.1f ms, whole %.1f ms\n",
                std::uintmax_t(std::filesystem::file_size(Path())), ours, median("BM_MeasureTexts"), median("BM_ExportWmf"),
                median("BM_ExportWmfCold"), median("BM_MetafileConversion"), whole);
    // Zero means that no median was found for dime, so this test also guards the divisions.
    if (dime > 0) {
        std::printf("our reading / dime's reading (medians): %.2f (goal <= 1.0)\n", ours / dime);
        std::printf("whole conversion / dime's reading (medians): %.2f (goal <= 2.0)\n", whole / dime);
    } else {
        std::printf("dime (libdime-dev) is not installed: no peer to compare with\n");
    }
    // modal is local to main, so the pointer to it is withdrawn before it goes out of scope.
    platform::SetModal(nullptr);
    std::filesystem::remove_all(Folder());
    benchmark::Shutdown();
    return 0;
}
