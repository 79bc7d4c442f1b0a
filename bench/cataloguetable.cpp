// A catalogue's summary table at 10,000 items with 10 used attributes:
// building it against the floor (reading and parsing the item files alone),
// and writing it as PDF against Qt printing the same table given as HTML.
#include "bench/ratioreporter.h"
#include "groundkit/xmlunit.h"
#include "outside/storelink/store.h"
#include "outside/textframe/uexport.h"
#include "platform/atomicfile.h"
#include "shelfview/zep_catalogue_viewer_utils.h"

#include <QApplication>
#include <QBuffer>
#include <QPdfWriter>
#include <QTextDocument>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Times GetCatalogueTable and the PDF export of its result on a generated catalogue. Sample
// creates the store, the section and the item files on disk once per process, and the benchmarks
// of our code and of the bare file reading take their input from it. Table keeps one finished
// document for the export, while the Qt peer works from HTML text of its own. main then prints
// each pair's ratio, looked up by the full benchmark name.
constexpr int kItems = 10000, kAttributes = 10;

struct Catalogue {
    std::string root;
    std::shared_ptr<TStore> store;
    std::shared_ptr<IPSection> section;
    // Ends with a separator, as file names are appended to it directly.
    std::string folder;
    // Full paths in item order, kept so that the floor can read the files without asking the
    // store.
    std::vector<std::string> itemFiles;
};

// Serialises one element and splices ready-made XML in front of its last closing tag, which lets
// nested elements be built from the inside out. The inside text is not escaped, so it must already
// be well-formed. With a non-empty inside the serialised element must contain a closing tag:
// without one, rfind returns npos and the second substr throws.
std::string Element(const std::string& name, const std::vector<std::pair<std::string, std::string>>& attrs,
                    const std::string& inside = {})
{
    auto e = std::make_unique<TXMLElement>();
    e->SetFElementName(name);
    for (const auto& [k, v] : attrs) e->Attributes().SetFAttr(k, v);
    std::string text = SaveXMLToString(e.get());
    const size_t close = text.rfind("</");
    return inside.empty() ? text : text.substr(0, close) + inside + text.substr(close);
}

Catalogue& Sample()
{
    static Catalogue c = [] {
        Catalogue c;
        c.root = (std::filesystem::temp_directory_path() / "bench-cataloguetable").string() + "/";
        // The folder name is fixed, so whatever an earlier run left there has to go before a new
        // store is created in it.
        std::filesystem::remove_all(c.root);
        std::filesystem::create_directories(c.root);
        c.store = TStore::Create(TStoreAddress::Parse(c.root + "c.db"), "");
        // One transaction spans all the additions, so the 10,000 documents are committed together
        // and not one by one.
        TStoreTransaction t(*c.store);
        const std::string top = c.store->AddSection({}, "bench", false).id;
        const auto data = c.store->AddSection(top, "#CatalogueData", true);
        c.folder = c.store->FilesRoot() + data.folder;
        std::filesystem::create_directories(c.folder);
        std::string defs;
        for (int a = 0; a < kAttributes; ++a)
            defs += Element("defattribute", {{"id", "a" + std::to_string(a)}, {"type", a == 0 ? "0" : a == 5 ? "3" : "2"},
                                             {"tbused", "1"}, {"tbtextr", "A" + std::to_string(a)}, {"tbwidth", "60"}});
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything reads it. The same holds for the item files below.
        std::ofstream(c.folder + "catalog.xml") << Element("definition", {}, defs);
        for (int i = 0; i < kItems; ++i) {
            const auto doc = c.store->AddDocument(top, "item" + std::to_string(i), 1);
            std::filesystem::create_directories(c.store->FilesRoot() + doc.folder);
            std::string attrs;
            // Starts at 1: a0 appears in the definition alone, so an item carries nine values.
            // Item 42 has "value 42.3" for a3.
            for (int a = 1; a < kAttributes; ++a)
                attrs += Element("attribute", {{"attr_id", "a" + std::to_string(a)}, {"attr_type", "2"}},
                                 Element("value", {{"val", "value " + std::to_string(i) + "." + std::to_string(a)}}));
            c.itemFiles.push_back(c.store->FilesRoot() + doc.folder + "CatalogueItemMain.xml");
            std::ofstream(c.itemFiles.back()) << Element("catalogue_item", {}, attrs);
        }
        t.Commit();
        // Looked up after the commit, when the section and its documents are in the store.
        c.section = AsSection(c.store->FindNode(top));
        return c;
    }();
    return c;
}

void BM_BuildTable(benchmark::State& state)
{
    // Fetched before the loop, so creating the 10,000 files is not part of the measured time.
    Catalogue& c = Sample();
    for (auto _ : state)
        benchmark::DoNotOptimize(GetCatalogueTable(c.store, c.section, c.folder, nullptr, {}, false, true));
}

void BM_ReadItemFilesAlone(benchmark::State& state)
{
    Catalogue& c = Sample();
    // Each parsed tree is dropped before the next file is read, so freeing it counts towards the
    // floor.
    for (auto _ : state)
        for (const std::string& f : c.itemFiles) benchmark::DoNotOptimize(LoadXMLFromFile(f));
}

std::shared_ptr<TUDocument> Table()
{
    static auto table = GetCatalogueTable(Sample().store, Sample().section, Sample().folder, nullptr, {}, false, true);
    return table;
}

void BM_WriteTablePdf(benchmark::State& state)
{
    const std::string out = Sample().root + "table.pdf";
    for (auto _ : state) ExportUDocumentToPdf(*Table(), out);
    // Each pass writes to the same path, so this is the size of the last PDF written.
    state.counters["bytes"] = double(std::filesystem::file_size(out));
}

void BM_QtPrintsTheSameTableFromHtml(benchmark::State& state)
{
    QString html = "<table>";
    // Runs to kItems inclusive: 10,001 rows of ten cells. The HTML is assembled here, outside the
    // loop, while parsing it, laying it out and writing the PDF are timed.
    for (int r = 0; r <= kItems; ++r) {
        html += "<tr>";
        for (int a = 0; a < kAttributes; ++a) html += "<td>value " + QString::number(r) + "</td>";
        html += "</tr>";
    }
    html += "</table>";
    for (auto _ : state) {
        QTextDocument doc;
        doc.setHtml(html);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(96);
        doc.print(&writer);
        benchmark::DoNotOptimize(buffer.size());
    }
}

}  // namespace

// A fixed iteration count becomes part of the reported name ("BM_BuildTable/iterations:3").
// Changing a count here means changing the matching key in main.
BENCHMARK(BM_BuildTable)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadItemFilesAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteTablePdf)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_QtPrintsTheSameTableFromHtml)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints nothing unless both benchmarks ran and the divisor is positive, so a filtered run
    // leaves lines out. The count checks come first because operator[] would insert a missing
    // name.
    auto ratio = [&](const char* a, const char* b, const char* what) {
        if (reporter.ms.count(a) && reporter.ms.count(b) && reporter.ms[b] > 0)
            std::printf("%-60s %.2f\n", what, reporter.ms[a] / reporter.ms[b]);
    };
    std::printf("\nRatios (below 1: ours is faster)\n");
    ratio("BM_BuildTable/iterations:3", "BM_ReadItemFilesAlone/iterations:3", "summary table of 10,000 items / reading their files alone");
    ratio("BM_WriteTablePdf/iterations:2", "BM_QtPrintsTheSameTableFromHtml/iterations:2", "table as PDF / Qt printing it from HTML");
    std::fflush(stdout);
    return 0;
}
