// Loading and saving element trees against pugixml on the same schema-like
// documents (20 MB and 100 MB in our text format): time and memory, and the
// first load in a fresh process.
#include "groundkit/superfilestreams.h"
#include "bench/ratioreporter.h"
#include "groundkit/xmlunit.h"
#include "groundkit/xmlunit_p.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "platform/text.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------
// Documents

const char* const kWords[] = {
    "\xCA\xEE\xF0\xEF\xF3\xF1",              // Корпус
    "\xC2\xE0\xEB",                          // Вал
    "\xCF\xEE\xE4\xF8\xE8\xEF\xED\xE8\xEA",  // Подшипник
    "\xF8\xE0\xF0\xE8\xEA\xEE\xE2\xFB\xE9",  // шариковый
    "\xC1\xEE\xEB\xF2",                      // Болт
    "\xD8\xE0\xE9\xE1\xE0",                  // Шайба
    "\xF3\xEF\xEB\xEE\xF2\xED\xE8\xF2\xE5\xEB\xFC\xED\xE0\xFF",  // уплотнительная
    "\xE3\xE0\xE9\xEA\xE0",                  // гайка
};

// A callout schema: sheets, products nested up to four levels, each with
// callout notes, and Cyrillic names and designations.
std::unique_ptr<TXMLElement> MakeSchema(int topProducts)
{
    std::mt19937 random(7);
    auto root = std::make_unique<TXMLElement>();
    root->SetFElementName("foot_note_schema");
    for (int s = 0; s < 10; ++s) {
        TXMLElement* sheet = root->AddItem(-1);
        sheet->SetFElementName("sheet");
        sheet->Attributes().SetFAttr("id", GetNewXMLID(root.get()));
        sheet->Attributes().SetFAttr("name", "\xCB\xE8\xF1\xF2 " + std::to_string(s + 1));
        sheet->Attributes().SetFAttr("picture", "sheet" + std::to_string(s) + ".emf");
    }
    auto words = [&](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += std::string(i ? " " : "") + kWords[random() % 8];
        return text;
    };
    std::vector<std::pair<TXMLElement*, int>> todo;
    for (int i = 0; i < topProducts; ++i) todo.emplace_back(root.get(), 0);
    while (!todo.empty()) {
        auto [parent, depth] = todo.back();
        todo.pop_back();
        TXMLElement* p = parent->AddItem(-1);
        p->SetFElementName("product");
        p->Attributes().SetFAttr("id", GetNewXMLID(root.get()));
        p->Attributes().SetFAttr("name", words(2 + int(random() % 3)));
        p->Attributes().SetFAttr("number", std::to_string(1 + random() % 200));
        p->Attributes().SetFAttr("designation",
                                 "\xC0\xC1\xC2\xC3." + std::to_string(100000 + random() % 900000) + ".00" +
                                     std::to_string(random() % 10));
        p->Attributes().SetFAttr("quantity", std::to_string(1 + random() % 12));
        for (int n = 0, notes = 1 + int(random() % 3); n < notes; ++n) {
            TXMLElement* note = p->AddItem(-1);
            note->SetFElementName("note");
            note->Attributes().SetFAttr("id", GetNewXMLID(root.get()));
            note->Attributes().SetFAttr("sheet_ref", std::to_string(random() % 10));
            note->Attributes().SetFAttr("x", std::to_string(random() % 4000));
            note->Attributes().SetFAttr("y", std::to_string(random() % 3000));
        }
        if (depth < 3)
            for (int c = 0, kids = int(random() % 4); c < kids; ++c) todo.emplace_back(p, depth + 1);
    }
    return root;
}

// The same tree as a pugixml document (names as they are, values in UTF-8).
void ToPugi(const TXMLElement* from, pugi::xml_node into)
{
    std::vector<std::pair<const TXMLElement*, pugi::xml_node>> todo{{from, into}};
    while (!todo.empty()) {
        auto [e, parent] = todo.back();
        todo.pop_back();
        pugi::xml_node node = parent.append_child(e->ElementName().c_str());
        for (int i = 0; i < e->Attributes().Count(); ++i)
            node.append_attribute(e->Attributes().GetFNames(i).c_str()) =
                platform::ToUtf8(e->Attributes().ValueView(i)).c_str();
        for (int i = e->Count() - 1; i >= 0; --i) todo.emplace_back(e->Items(i), node);
    }
}

size_t HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Corpus {
    std::string folder;
    std::string ours[2], plain[2];  // file names: 20 MB, 100 MB
    std::string plainText[2];       // the ordinary XML, in memory for pugixml's parse
    std::unique_ptr<TXMLElement> tree[2];
    pugi::xml_document doc[2];
    size_t ourBytes[2] = {}, pugiBytes[2] = {};
};

Corpus& Data()
{
    static Corpus c = [] {
        Corpus c;
        c.folder = platform::TempDir() + "bench_xmlunit_" + std::to_string(::getpid()) + "/";
        platform::ForceDirectories(c.folder);
        const int products[2] = {4000, 20000};  // about 20 MB and 100 MB in our format
        for (int k = 0; k < 2; ++k) {
            c.ours[k] = c.folder + "schema" + std::to_string(k) + ".xml";
            c.plain[k] = c.folder + "schema" + std::to_string(k) + ".plain.xml";
            auto made = MakeSchema(products[k]);
            SaveXMLToFile(made.get(), c.ours[k]);
            pugi::xml_document doc;
            ToPugi(made.get(), doc);
            doc.save_file(c.plain[k].c_str(), "  ");
            made.reset();
            c.plainText[k] = ReadAll(c.plain[k]);

            // Memory of each tree, loaded the way it is timed below.
            size_t before = HeapInUse();
            c.tree[k] = LoadXMLFromFile(c.ours[k]);
            c.ourBytes[k] = HeapInUse() - before;
            before = HeapInUse();
            c.doc[k].load_buffer(c.plainText[k].data(), c.plainText[k].size());
            c.pugiBytes[k] = HeapInUse() - before;
            std::printf("document %d: %.1f MB ours, %.1f MB plain XML, %zu elements\n", k,
                        double(std::filesystem::file_size(c.ours[k])) / 1e6,
                        double(c.plainText[k].size()) / 1e6, c.tree[k]->Children(true, true).size());
        }
        return c;
    }();
    return c;
}

// ---------------------------------------------------------------------------
// Timings

// Frees outside the timing, and settles the allocator's deferred work for
// the freed blocks there too (a larger request merges them), so that the next
// timed run does not pay for this free.
template <class T>
void FreeUntimed(benchmark::State& state, std::unique_ptr<T>& object)
{
    state.PauseTiming();
    object.reset();
    std::free(std::malloc(65536));
    state.ResumeTiming();
}

void BM_LoadOurs(benchmark::State& state)
{
    Corpus& c = Data();
    for (auto _ : state) {
        auto tree = LoadXMLFromFile(c.ours[state.range(0)]);
        benchmark::DoNotOptimize(tree.get());
        FreeUntimed(state, tree);
    }
}

// The same, read by one thread only (large files are otherwise read in
// chunks by as many threads as the processor allows, up to 8).
void BM_LoadOursOneThread(benchmark::State& state)
{
    Corpus& c = Data();
    SetXMLChunkedReading(~size_t(0), 0);
    for (auto _ : state) {
        auto tree = LoadXMLFromFile(c.ours[state.range(0)]);
        benchmark::DoNotOptimize(tree.get());
        FreeUntimed(state, tree);
    }
    SetXMLChunkedReading(size_t(8) << 20, 0);
}

void BM_ParsePugi(benchmark::State& state)
{
    Corpus& c = Data();
    const std::string& text = c.plainText[state.range(0)];
    for (auto _ : state) {
        auto doc = std::make_unique<pugi::xml_document>();
        doc->load_buffer(text.data(), text.size());
        benchmark::DoNotOptimize(doc.get());
        FreeUntimed(state, doc);
    }
}

void BM_SaveOurs(benchmark::State& state)
{
    Corpus& c = Data();
    const std::string out = c.folder + "out.xml";
    for (auto _ : state) benchmark::DoNotOptimize(SaveXMLToFile(c.tree[state.range(0)].get(), out));
}

// The text alone, into a stream that keeps nothing.
class DiscardingStream : public platform::TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override { return count; }
    int64_t Seek(int64_t, uint16_t) override { return 0; }
};

void BM_EncodeOurs(benchmark::State& state)
{
    Corpus& c = Data();
    DiscardingStream out;
    for (auto _ : state) SaveXMLToStream(c.tree[state.range(0)].get(), &out);
}

// The same text written through a plain file stream: no temporary file,
// no fsync, as pugixml's save_file.
void BM_SaveOursUnsynced(benchmark::State& state)
{
    Corpus& c = Data();
    const std::string out = c.folder + "out.unsynced.xml";
    for (auto _ : state) {
        platform::TFileStream file(out, platform::TFileStream::Create);
        SaveXMLToStream(c.tree[state.range(0)].get(), &file);
    }
}

void BM_SavePugi(benchmark::State& state)
{
    Corpus& c = Data();
    const std::string out = c.folder + "out.plain.xml";
    for (auto _ : state) benchmark::DoNotOptimize(c.doc[state.range(0)].save_file(out.c_str(), "  "));
}

// Both saves once more, each also forced to disk, as SaveXMLToFile does.
void BM_SavePugiSynced(benchmark::State& state)
{
    Corpus& c = Data();
    const std::string out = c.folder + "out.plain.xml";
    for (auto _ : state) {
        FILE* f = std::fopen(out.c_str(), "wb");
        pugi::xml_writer_file writer(f);
        c.doc[state.range(0)].save(writer, "  ");
        std::fflush(f);
        ::fsync(fileno(f));
        std::fclose(f);
    }
}

BENCHMARK(BM_LoadOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadOursOneThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ParsePugi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EncodeOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveOursUnsynced)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SavePugi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SavePugiSynced)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---------------------------------------------------------------------------
// A first load in a fresh process, as a user opening a document meets it:
// nothing of the heap is warm yet, so every page of the tree is faulted in.
// The runs above reuse the memory the run before freed. The program runs
// itself once per load.

int FirstLoadChild(const std::string& kind, const char* file)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point from, to;
    if (kind == "pugixml") {
        const std::string text = ReadAll(file);  // from memory, as above
        pugi::xml_document doc;
        from = Clock::now();
        doc.load_buffer(text.data(), text.size());
        to = Clock::now();
    } else {
        if (kind == "ours-one-thread") SetXMLChunkedReading(~size_t(0), 0);
        from = Clock::now();
        auto tree = LoadXMLFromFile(file);
        to = Clock::now();
        if (!tree) return 1;
    }
    std::printf("%.3f\n", std::chrono::duration<double, std::milli>(to - from).count());
    return 0;
}

// The milliseconds a fresh process took, or a negative number.
double FirstLoad(const char* kind, const std::string& file)
{
    int out[2];
    if (::pipe(out) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl("/proc/self/exe", "bench_xmlunit", "--first-load", kind, file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::atof(text.c_str());
}

struct FirstLoadTimes {
    double ours, oneThread, peer;  // medians
};

// Fresh-process loads, ours (as users call it and in one thread) and
// pugixml's taken in turn.
FirstLoadTimes FirstLoads(const Corpus& c, int k)
{
    constexpr int kRuns = 7;
    std::vector<double> times[3];
    for (int i = 0; i < kRuns; ++i) {
        times[0].push_back(FirstLoad("ours", c.ours[k]));
        times[1].push_back(FirstLoad("ours-one-thread", c.ours[k]));
        times[2].push_back(FirstLoad("pugixml", c.plain[k]));
    }
    for (auto& t : times) std::sort(t.begin(), t.end());
    return {times[0][kRuns / 2], times[1][kRuns / 2], times[2][kRuns / 2]};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--first-load") return FirstLoadChild(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    Data();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Corpus& c = Data();
    const char* size[2] = {"20 MB", "100 MB"};
    for (int k = 0; k < 2; ++k) {
        const std::string a = "/" + std::to_string(k) + "/iterations:5";
        auto ratio = [&](const char* ours, const char* peer) {
            const double o = reporter.ms["BM_" + std::string(ours) + a], p = reporter.ms["BM_" + std::string(peer) + a];
            return p > 0 ? o / p : 0.0;
        };
        // SaveXMLToFile always syncs (temporary file, fsync, rename); it is
        // compared with pugixml's save both as it is and synced, and our
        // unsynced stream save with pugixml's plain save.
        std::printf("%s: load/parse %.2f (goal <= 1), in one thread %.2f, safe save (fsync counted)/pugixml save %.2f (goal <= 0.7), "
                    "safe save/pugixml save+fsync %.2f, unsynced save/pugixml save %.2f, "
                    "memory %.1f MB / %.1f MB = %.2f (goal <= 1)\n",
                    size[k], ratio("LoadOurs", "ParsePugi"), ratio("LoadOursOneThread", "ParsePugi"),
                    ratio("SaveOurs", "SavePugi"),
                    ratio("SaveOurs", "SavePugiSynced"), ratio("SaveOursUnsynced", "SavePugi"),
                    double(c.ourBytes[k]) / 1e6, double(c.pugiBytes[k]) / 1e6,
                    double(c.ourBytes[k]) / double(c.pugiBytes[k]));
    }
    for (int k = 0; k < 2; ++k) {
        const FirstLoadTimes t = FirstLoads(c, k);
        if (t.ours > 0 && t.oneThread > 0 && t.peer > 0)
            std::printf("%s: first load in a fresh process %.1f ms, pugixml parse %.1f ms: %.2f (goal <= 1), "
                        "in one thread %.1f ms: %.2f\n",
                        size[k], t.ours, t.peer, t.ours / t.peer, t.oneThread, t.oneThread / t.peer);
        else
            std::printf("%s: first load in a fresh process could not be timed\n", size[k]);
    }
    std::filesystem::remove_all(platform::FsPath(c.folder));
    benchmark::Shutdown();
    return 0;
}
