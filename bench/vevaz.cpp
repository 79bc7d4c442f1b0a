// Reading and writing a 3D model file of 100,000 elements against the
// element-tree text format reading and writing a tree of the same shape and
// data (one element per model element, its values as attributes).
#include "bench/ratioreporter.h"

#include "callmarks/model3d/idasfparser.h"
#include "groundkit/xmlunit.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// An upper bound that MakeModel fills towards; the number really built comes back through its
// count argument.
constexpr int kElements = 100000;
constexpr int kObjectsPerGroup = 10;

// Groups of objects with a name, an identifier and a geometry file each, as
// the models users open look.
std::unique_ptr<TIDASFElement> MakeModel(int& count)
{
    // The count starts at 2 for the root and VERSION. A full group then adds 3 + 10 * 4 = 43, so
    // 2325 groups give 99977, and a last group with 5 objects brings the total to exactly 100000.
    auto root = std::make_unique<TIDASFElement>("VEVAZ");
    root->AddChild("VERSION", {int32_t(1), 1.5, kIDASFMinusInf, std::string("DEFAULT")});
    count = 2;
    int id = 1;
    const std::string shaft = platform::FromUtf8("Вал промежуточный ");
    // A group is begun only if it has room for its own 3 elements and one object of 4, so no group
    // is left without objects.
    while (count + 3 + 4 <= kElements) {
        TIDASFElement* group = root->AddChild("GROUP");
        group->AddChild("NAME", {platform::FromUtf8("Узел ") + std::to_string(id)});
        // Groups and objects draw on one running number: the first group gets 1, its objects 2 to
        // 11, the next group 12. NAME must be added before this step, as it uses the same number.
        group->AddChild("ID", {int32_t(id++)});
        count += 3;
        for (int k = 0; k < kObjectsPerGroup && count + 4 <= kElements; ++k, count += 4) {
            TIDASFElement* object = group->AddChild("OBJECT");
            object->AddChild("NAME", {shaft + std::to_string(id)});
            object->AddChild("ID", {int32_t(id)});
            // The number moves on only here, after NAME and ID have used it.
            object->AddChild("FILE", {"part_" + std::to_string(id++) + ".stl"});
        }
    }
    return root;
}

// Recurses once per element, so the stack grows with the depth of the tree (four levels here), not
// its size. The VERSION element becomes "version" with attributes v0 to v3; an element without
// values gets no attributes.
void Mirror(const TIDASFElement& from, TXMLElement* to)
{
    to->SetFElementName(platform::LowerCase(from.name));
    for (size_t i = 0; i < from.values.size(); ++i)
        to->Attributes().Add("v" + std::to_string(i), IDASFValueText(from.values[i]));
    for (const auto& child : from.children) Mirror(*child, to->AddItem());
}

struct Files {
    std::string dir, vevaz, xml, vevazOut, xmlOut, vevazText;
    int elements = 0;
    long long vevazBytes = 0, xmlBytes = 0;
};

// Built on the first call, which a benchmark makes before its timed loop, and shared from then on.
// The process number in the folder's name keeps runs side by side apart.
Files& Fixture()
{
    static Files f = [] {
        Files f;
        f.dir = platform::TempDir() + "bench_vevaz_" + std::to_string(getpid()) + "/";
        platform::ForceDirectories(f.dir);
        f.vevaz = f.dir + "model.vevaz";
        f.xml = f.dir + "model.xml";
        f.vevazOut = f.dir + "out.vevaz";
        f.xmlOut = f.dir + "out.xml";
        TIDASFParser parser;
        // The parser takes over the model, so the mirror below has to read it through Root().
        parser.SetRoot(MakeModel(f.elements));
        auto tree = std::make_unique<TXMLElement>();
        Mirror(*parser.Root(), tree.get());
        SaveXMLToFile(tree.get(), f.xml);
        // Kept in memory so that BM_VevazSave can rebuild its model without touching the disk.
        f.vevazText = parser.SaveToText();
        parser.SaveToFile(f.vevaz);
        f.vevazBytes = f.vevazText.size();
        f.xmlBytes = (long long)std::filesystem::file_size(platform::FsPath(f.xml));
        return f;
    }();
    return f;
}

// Each pass starts with an empty parser, and freeing the loaded model at the end of the pass is
// timed too, as it is for the tree in BM_XmlLoad.
void BM_VevazLoad(benchmark::State& state)
{
    const Files& f = Fixture();
    for (auto _ : state) {
        TIDASFParser parser;
        parser.LoadFromFile(f.vevaz);
        benchmark::DoNotOptimize(parser.Root());
    }
    // Each format counts its own bytes, so the reported rates are not comparable between the two;
    // main compares times instead.
    state.SetBytesProcessed(state.iterations() * f.vevazBytes);
}

void BM_XmlLoad(benchmark::State& state)
{
    const Files& f = Fixture();
    for (auto _ : state) benchmark::DoNotOptimize(LoadXMLFromFile(f.xml));
    state.SetBytesProcessed(state.iterations() * f.xmlBytes);
}

void BM_VevazSave(benchmark::State& state)
{
    const Files& f = Fixture();
    for (auto _ : state) {
        // Parsing the text is setup, so the clock stands still until the model is ready to save.
        state.PauseTiming();
        TIDASFParser parser;
        parser.LoadFromText(f.vevazText);
        state.ResumeTiming();
        benchmark::DoNotOptimize(parser.SaveToFile(f.vevazOut));
    }
    state.SetBytesProcessed(state.iterations() * f.vevazBytes);
}

void BM_XmlSave(benchmark::State& state)
{
    const Files& f = Fixture();
    // One tree, loaded before the loop, serves every pass, and each pass writes to the same output
    // path.
    const auto tree = LoadXMLFromFile(f.xml);
    for (auto _ : state) benchmark::DoNotOptimize(SaveXMLToFile(tree.get(), f.xmlOut));
    state.SetBytesProcessed(state.iterations() * f.xmlBytes);
}

// main looks the results up by these function names, and a ratio holds only while both sides share
// a unit.
BENCHMARK(BM_VevazLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VevazSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlSave)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& ms = reporter.ms;
    // Also builds the files when a filter left no benchmark to run, so the sizes below can still
    // be printed.
    const Files& f = Fixture();
    // With --benchmark_repetitions the medians stand for the runs.
    auto time = [&](const std::string& name) { return ms.count(name + "_median") ? ms[name + "_median"] : ms[name]; };
    // A filtered-out benchmark reads as 0 from the map, and a missing peer gives 0.00 instead of a
    // division by zero. Lower is better: 30 ms against 20 ms prints 1.50.
    auto ratio = [&](const char* ours, const char* peer) { return time(peer) > 0 ? time(ours) / time(peer) : 0.0; };
    std::printf("%d elements: model file %lld bytes, element-tree text %lld bytes\n", f.elements, f.vevazBytes,
                f.xmlBytes);
    std::printf("model/tree: load %.2f x, save %.2f x (goal <= 1.5)\n", ratio("BM_VevazLoad", "BM_XmlLoad"),
                ratio("BM_VevazSave", "BM_XmlSave"));
    // Must come after the last benchmark, since they all read or write in this folder.
    std::filesystem::remove_all(platform::FsPath(f.dir));
    benchmark::Shutdown();
    return 0;
}
