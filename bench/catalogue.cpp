// The catalogue viewer on 10,000 items with 10 used attributes: opening the
// section against the floor (reading and parsing the item files alone),
// sorting by a column, and the same opening with the store on PostgreSQL
// (a throwaway server of its own; skipped when PostgreSQL is not installed).
#include "ratioreporter.h"

#include "groundkit/xmlunit.h"
#include "outside/storelink/store.h"
#include "platform/paths.h"
#include "shelfview/zep_catalogue_tree.h"
#include "shelfview/zep_catalogue_viewer.h"
#include "tests/support/throwawaypostgres.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using testutil::ThrowawayPostgres;

constexpr int kItems = 10000;
constexpr int kAttributes = 10;


TXMLElement* Add(TXMLElement* parent, const char* name)
{
    TXMLElement* element = parent->AddItem();
    element->SetFElementName(name);
    return element;
}

// The catalogue's files under one root, shared by both stores.
struct Catalogue {
    std::string root;  // with '/'
    std::vector<std::string> itemFiles;

    Catalogue()
    {
        char pattern[] = "/tmp/wbcat-XXXXXX";
        root = std::string(mkdtemp(pattern)) + "/";
    }

    // After the stores are made: a new store wants its files' folder empty.
    void Write()
    {
        platform::ForceDirectories(root + "files/data");
        TXMLElement definition;
        definition.SetFElementName("definition");
        const char* types[kAttributes] = {"2", "2", "1", "3", "2", "4", "5", "6", "2", "3"};
        for (int a = 0; a < kAttributes; ++a) {
            TXMLElement* d = Add(&definition, "defattribute");
            d->Attributes().SetFAttr("id", "a" + std::to_string(a));
            d->Attributes().SetFAttr("type", types[a]);
            d->Attributes().SetFAttr("tbused", "1");
            d->Attributes().SetFAttr("namer", "Column " + std::to_string(a));
        }
        SaveXMLToFile(&definition, root + "files/data/catalog.xml");
        for (int i = 0; i < kItems; ++i) {
            TXMLElement item;
            item.SetFElementName("catalogue_item");
            for (int a = 0; a < kAttributes; ++a) {
                TXMLElement* attribute = Add(&item, "attribute");
                attribute->Attributes().SetFAttr("attr_id", "a" + std::to_string(a));
                attribute->Attributes().SetFAttr("attr_type", types[a]);
                TXMLElement* value = Add(attribute, "value");
                // Values in a scrambled order, so that sorting has work to do.
                const std::string text = std::to_string((i * 7919 + a * 104729) % 100003);
                value->Attributes().SetFAttr(a == 2 ? "position" : "val", a == 5 ? "drawing" + text + ".emf" : "Value " + text);
            }
            const std::string folder = root + "files/items/" + std::to_string(i) + "/";
            platform::ForceDirectories(folder);
            itemFiles.push_back(folder + "CatalogueItemMain.xml");
            SaveXMLToFile(&item, itemFiles.back());
        }
    }
    ~Catalogue()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // The section in a new store: 100 groups of 99 items under a group item each.
    std::string Fill(TStore& store) const
    {
        TStoreTransaction transaction(store);
        const std::string section = store.AddSection({}, "Catalogue", false).id;
        store.AddSection(section, "#CatalogueData", false);
        TXMLElement structure;
        structure.SetFElementName("structure");
        TXMLElement* group = nullptr;
        for (int i = 0; i < kItems; ++i) {
            const std::string id = store.AddDocument(section, std::to_string(i), 1, "items/" + std::to_string(i) + "/").id;
            TXMLElement* entry = Add(i % 100 == 0 ? &structure : group, "item");
            entry->Attributes().SetFAttr("idref", id);
            if (i % 100 == 0) group = entry;
        }
        store.SetStructure(section, structure);
        transaction.Commit();
        return section;
    }
};

Catalogue* gCatalogue = nullptr;
std::shared_ptr<TStore> gSQLite, gPostgres;
std::string gSQLiteSection, gPostgresSection;

void OpenViewer(benchmark::State& state, const std::shared_ptr<TStore>& store, const std::string& section)
{
    if (!store) {
        state.SkipWithError("PostgreSQL is not installed here");
        return;
    }
    const std::string folder = gCatalogue->root + "files/data/";
    for (auto _ : state) {
        TZEPCatalogueViewer viewer;
        // A section fresh from the store, as a host opening it meets it.
        const auto fresh = AsSection(store->FindNode(section));
        if (!viewer.Open(store, fresh, folder, nullptr, nullptr, false)) state.SkipWithError("not opened");
        benchmark::DoNotOptimize(viewer.Root());
        state.PauseTiming();
        viewer.Close();
        state.ResumeTiming();
    }
}

void BM_OpenSQLite(benchmark::State& state) { OpenViewer(state, gSQLite, gSQLiteSection); }
void BM_OpenPostgreSQL(benchmark::State& state) { OpenViewer(state, gPostgres, gPostgresSection); }

// The floor: the item files read and parsed into trees that are kept (as
// the viewer keeps them), nothing else; freed outside the timing, as the
// viewer's are at closing.
void BM_ReadItemFiles(benchmark::State& state)
{
    std::vector<std::unique_ptr<TXMLElement>> items;
    items.reserve(gCatalogue->itemFiles.size());
    for (auto _ : state) {
        for (const std::string& file : gCatalogue->itemFiles) items.push_back(LoadXMLFromFile(file));
        state.PauseTiming();
        items.clear();
        state.ResumeTiming();
    }
}

void BM_SortByColumn(benchmark::State& state)
{
    TZEPCatalogueViewer viewer;
    viewer.Open(gSQLite, AsSection(gSQLite->FindNode(gSQLiteSection)), gCatalogue->root + "files/data/", nullptr, nullptr, false);
    viewer.SetShowStructure(false);
    viewer.TreeHeaderClick(0);
    for (auto _ : state) viewer.TreeHeaderClick(0);  // each click reverses: a full sort every time
}

// The peer of sorting: the same texts sorted as plain strings.
void BM_SortTextsAlone(benchmark::State& state)
{
    std::vector<std::string> texts;
    for (int i = 0; i < kItems; ++i) texts.push_back("Value " + std::to_string((i * 7919) % 100003));
    bool down = false;
    for (auto _ : state) {
        std::vector<std::string> copy = texts;
        std::stable_sort(copy.begin(), copy.end(), [&](const auto& a, const auto& b) { return down ? b < a : a < b; });
        down = !down;
        benchmark::DoNotOptimize(copy.data());
    }
}

BENCHMARK(BM_ReadItemFiles)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpenSQLite)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpenPostgreSQL)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SortTextsAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByColumn)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Catalogue catalogue;
    gCatalogue = &catalogue;
    gSQLite = TStore::Create(TStoreAddress::Parse(catalogue.root + "shelf.db"), catalogue.root + "files/");
    ThrowawayPostgres server;
    const std::string address = server.Started() ? server.NewDatabase() : std::string();
    if (!address.empty()) gPostgres = TStore::Create(TStoreAddress::Parse(address), catalogue.root + "files/");
    catalogue.Write();
    gSQLiteSection = catalogue.Fill(*gSQLite);
    if (gPostgres) gPostgresSection = catalogue.Fill(*gPostgres);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double floor = reporter.ms["BM_ReadItemFiles/min_time:2.000"];
    auto ratio = [&](const char* name) {
        const auto found = reporter.ms.find(name);
        return found == reporter.ms.end() || floor <= 0 ? 0.0 : found->second / floor;
    };
    std::printf("Opening %d items of %d attributes: %.2f x reading their files alone on SQLite (goal <= 1.3), ",
                kItems, kAttributes, ratio("BM_OpenSQLite/min_time:2.000"));
    if (gPostgres)
        std::printf("%.2f x on PostgreSQL\n", ratio("BM_OpenPostgreSQL/min_time:2.000"));
    else
        std::printf("PostgreSQL not installed\n");
    const double alone = reporter.ms["BM_SortTextsAlone"];
    std::printf("Sorting by a column: %.2f ms, %.2f x sorting the texts alone\n", reporter.ms["BM_SortByColumn"],
                alone > 0 ? reporter.ms["BM_SortByColumn"] / alone : 0.0);
    gSQLite.reset();
    gPostgres.reset();
    return 0;
}
