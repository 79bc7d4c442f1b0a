// Loading and saving element trees against pugixml on the same schema-like
// documents (20 MB and 100 MB in our text format): time and memory, and the
// first load in a fresh process. Built with WB_PUGIXML_CHECK_ONLY it is the
// peer of `workbench xml check` alone (bench_xmlunit_pugixml_check: pugixml
// and nothing else, so its start costs what a plain pugixml program's does).
#if defined(WB_PUGIXML_CHECK_ONLY)
#include <pugixml.hpp>

#include <cstdio>
#include <vector>

// The peer of `workbench xml check`: pugixml loads the file and counts the
// elements and attributes, printed as the command prints them.
int PugiCheck(const char* file)
{
    pugi::xml_document doc;
    if (!doc.load_file(file)) return 1;
    long long elements = 0, attributes = 0;
    std::vector<pugi::xml_node> todo{doc.document_element()};
    while (!todo.empty()) {
        const pugi::xml_node node = todo.back();
        todo.pop_back();
        ++elements;
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) ++attributes;
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_element) todo.push_back(child);
    }
    std::printf("elements: %lld, attributes: %lld\n", elements, attributes);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    return PugiCheck(argv[1]);
}
#else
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
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <random>
#include <sched.h>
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

// Memory the process holds, after the heap has given back what it keeps
// free: what a tree costs, whether the heap or the reader's own slabs hold
// it (the address space of a slab's alignment is not counted, as it is not
// used).
size_t ResidentBytes()
{
    ::malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(::sysconf(_SC_PAGESIZE));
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
            size_t before = ResidentBytes();
            c.tree[k] = LoadXMLFromFile(c.ours[k]);
            c.ourBytes[k] = ResidentBytes() - before;
            before = ResidentBytes();
            c.doc[k].load_buffer(c.plainText[k].data(), c.plainText[k].size());
            c.pugiBytes[k] = ResidentBytes() - before;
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

// CPU time is the whole process's: the reading's own threads count.
BENCHMARK(BM_LoadOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime();
BENCHMARK(BM_LoadOursOneThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime();
BENCHMARK(BM_ParsePugi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime();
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

double CpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Prints the load's wall and CPU milliseconds (every thread of the process).
int FirstLoadChild(const std::string& kind, const char* file)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point from, to;
    double cpuFrom = 0, cpuTo = 0;
    if (kind == "pugixml") {
        const std::string text = ReadAll(file);  // from memory, as above
        pugi::xml_document doc;
        from = Clock::now();
        cpuFrom = CpuMs();
        doc.load_buffer(text.data(), text.size());
        cpuTo = CpuMs();
        to = Clock::now();
    } else {
        if (kind == "ours-one-thread") SetXMLChunkedReading(~size_t(0), 0);
        from = Clock::now();
        cpuFrom = CpuMs();
        auto tree = LoadXMLFromFile(file);
        cpuTo = CpuMs();
        to = Clock::now();
        if (!tree) return 1;
    }
    std::printf("%.3f %.3f\n", std::chrono::duration<double, std::milli>(to - from).count(), cpuTo - cpuFrom);
    return 0;
}

struct Times {
    double wall = -1, cpu = -1;  // milliseconds; negative: not timed
};

// Loads in one thread again and again in a process of their own, each tree
// freed before the next load (untimed, as above): what a plain program
// reading one file after another meets, its heap holding nothing else.
// Prints the median wall and CPU milliseconds of the loads after the first.
int WarmLoadsChild(const std::string& kind, const char* file)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kLoads = 11;
    const std::string text = kind == "pugixml" ? ReadAll(file) : std::string();
    SetXMLChunkedReading(~size_t(0), 0);
    std::vector<double> wall, cpu;
    for (int i = 0; i < kLoads; ++i) {
        std::unique_ptr<pugi::xml_document> doc;
        std::unique_ptr<TXMLElement> tree;
        const Clock::time_point from = Clock::now();
        const double cpuFrom = CpuMs();
        if (kind == "pugixml") {
            doc = std::make_unique<pugi::xml_document>();
            if (!doc->load_buffer(text.data(), text.size())) return 1;
        } else if (!(tree = LoadXMLFromFile(file))) {
            return 1;
        }
        const double cpuTo = CpuMs();
        const Clock::time_point to = Clock::now();
        if (i == 0) continue;
        cpu.push_back(cpuTo - cpuFrom);
        wall.push_back(std::chrono::duration<double, std::milli>(to - from).count());
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("%.3f %.3f\n", wall[wall.size() / 2], cpu[cpu.size() / 2]);
    return 0;
}

// One load in a fresh process (or, for "--warm-loads", the loads again and
// again above), on every core the machine lets it have or (oneCore) on the
// first one only, as `taskset -c 0` runs it.
Times FirstLoad(const char* kind, const std::string& file, bool oneCore, const char* mode = "--first-load")
{
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        if (oneCore) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(0, &set);
            if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(126);
        }
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl("/proc/self/exe", "bench_xmlunit", mode, kind, file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    Times t;
    if (std::sscanf(text.c_str(), "%lf %lf", &t.wall, &t.cpu) != 2) return {};
    return t;
}

// Medians of fresh-process loads, ours (as users call it and in one thread)
// and pugixml's, taken in turn.
struct FirstLoadTimes {
    Times ours, oneThread, peer;
};

// Medians of runs of each load, taken in turn; empty when one could not be
// timed.
std::vector<Times> MedianLoads(int runs, const std::vector<std::function<Times()>>& loads)
{
    std::vector<std::vector<double>> wall(loads.size()), cpu(loads.size());
    for (int i = 0; i < runs; ++i)
        for (size_t j = 0; j < loads.size(); ++j) {
            const Times t = loads[j]();
            if (t.wall < 0) return {};
            wall[j].push_back(t.wall);
            cpu[j].push_back(t.cpu);
        }
    std::vector<Times> median;
    for (size_t j = 0; j < loads.size(); ++j) {
        std::sort(wall[j].begin(), wall[j].end());
        std::sort(cpu[j].begin(), cpu[j].end());
        median.push_back({wall[j][size_t(runs) / 2], cpu[j][size_t(runs) / 2]});
    }
    return median;
}

FirstLoadTimes FirstLoads(const Corpus& c, int k, bool oneCore)
{
    const std::vector<Times> m = MedianLoads(7, {[&] { return FirstLoad("ours", c.ours[k], oneCore); },
                                                 [&] { return FirstLoad("ours-one-thread", c.ours[k], oneCore); },
                                                 [&] { return FirstLoad("pugixml", c.plain[k], oneCore); }});
    return m.empty() ? FirstLoadTimes{} : FirstLoadTimes{m[0], m[1], m[2]};
}

void PrintFirstLoads(const char* size, const char* cores, const FirstLoadTimes& t)
{
    if (t.ours.wall <= 0 || t.peer.wall <= 0 || t.peer.cpu <= 0) {
        std::printf("%s, %s: a first load in a fresh process could not be timed\n", size, cores);
        return;
    }
    std::printf("%s, %s: LoadXMLFromFile / pugixml parse, first load in a fresh process: wall %.1f / %.1f ms = %.2f "
                "(goal <= 1), CPU %.1f / %.1f ms = %.2f; in one thread: wall %.2f, CPU %.2f (goal <= 1)\n",
                size, cores, t.ours.wall, t.peer.wall, t.ours.wall / t.peer.wall, t.ours.cpu, t.peer.cpu,
                t.ours.cpu / t.peer.cpu, t.oneThread.wall / t.peer.wall, t.oneThread.cpu / t.peer.cpu);
}

// Medians of three processes each loading again and again, ours (one
// thread), pugixml's of the same tree as plain XML and pugixml's of our own
// text in turn, on all cores.
FirstLoadTimes WarmLoadsInOwnProcesses(const Corpus& c, int k)
{
    const std::vector<Times> m = MedianLoads(3, {[&] { return FirstLoad("ours", c.ours[k], false, "--warm-loads"); },
                                                 [&] { return FirstLoad("pugixml", c.plain[k], false, "--warm-loads"); },
                                                 [&] { return FirstLoad("pugixml", c.ours[k], false, "--warm-loads"); }});
    // oneThread holds pugixml's reading of our own text.
    return m.empty() ? FirstLoadTimes{} : FirstLoadTimes{m[0], m[2], m[1]};
}

}  // namespace

// A schema of about size MB in our text format and the same tree as
// ordinary XML, for timing whole commands against pugixml's program.
int WriteDocuments(const char* megabytes, const char* ours, const char* plain)
{
    const int products = std::max(1, int(std::atof(megabytes) * 200));  // about 5 kB a top product
    auto made = MakeSchema(products);
    if (!SaveXMLToFile(made.get(), ours)) return 1;
    pugi::xml_document doc;
    ToPugi(made.get(), doc);
    return doc.save_file(plain, "  ") ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--first-load") return FirstLoadChild(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--warm-loads") return WarmLoadsChild(argv[2], argv[3]);
    if (argc == 5 && std::string(argv[1]) == "--write-documents") return WriteDocuments(argv[2], argv[3], argv[4]);
    benchmark::Initialize(&argc, argv);
    Data();
    // Fresh processes first: a user opening a document meets those. Then
    // the same on one core, where the threaded reading cannot help.
    Corpus& c = Data();
    const char* size[2] = {"20 MB", "100 MB"};
    FirstLoadTimes first[2][2];
    for (int k = 0; k < 2; ++k)
        for (int one = 0; one < 2; ++one) first[k][one] = FirstLoads(c, k, one == 1);
    FirstLoadTimes again[2];
    for (int k = 0; k < 2; ++k) again[k] = WarmLoadsInOwnProcesses(c, k);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nFresh processes (as a user meets them):\n");
    for (int k = 0; k < 2; ++k) {
        PrintFirstLoads(size[k], "all cores", first[k][0]);
        PrintFirstLoads(size[k], "one core (taskset -c 0)", first[k][1]);
    }
    std::printf("Loaded again and again in one thread, ours and pugixml's each in a process of its own:\n");
    for (int k = 0; k < 2; ++k) {
        const FirstLoadTimes& t = again[k];
        if (t.ours.cpu <= 0 || t.peer.cpu <= 0)
            std::printf("%s: could not be timed\n", size[k]);
        else
            std::printf("%s: LoadXMLFromFile / pugixml parse: wall %.1f / %.1f ms = %.2f, CPU %.1f / %.1f ms = %.2f "
                        "(goal <= 1); pugixml reading our own text takes %.1f ms CPU (ours / that = %.2f)\n",
                        size[k], t.ours.wall, t.peer.wall, t.ours.wall / t.peer.wall, t.ours.cpu, t.peer.cpu,
                        t.ours.cpu / t.peer.cpu, t.oneThread.cpu, t.ours.cpu / t.oneThread.cpu);
    }
    // Here pugixml's freed pages stay in the heap for its next load, held
    // there by the benchmark's own documents around them.
    std::printf("Warm heap, loaded again and again in this process (beside the benchmark's own documents):\n");
    for (int k = 0; k < 2; ++k) {
        const std::string a = "/" + std::to_string(k) + "/iterations:5";
        auto ratio = [&](std::map<std::string, double>& by, const char* ours, const char* peer) {
            // Loads carry the process's CPU time, and its mark in their names.
            const std::string tail = std::string(ours).rfind("Load", 0) == 0 ? a + "/process_time" : a;
            const double o = by["BM_" + std::string(ours) + tail], p = by["BM_" + std::string(peer) + tail];
            return p > 0 ? o / p : 0.0;
        };
        auto& wall = reporter.ms;
        auto& cpu = reporter.cpu;
        // SaveXMLToFile always syncs (temporary file, fsync, rename); it is
        // compared with pugixml's save both as it is and synced, and our
        // unsynced stream save with pugixml's plain save.
        std::printf("%s: LoadXMLFromFile / pugixml parse: wall %.2f, CPU %.2f; in one thread: wall %.2f, "
                    "CPU %.2f (goal <= 1)\n",
                    size[k], ratio(wall, "LoadOurs", "ParsePugi"), ratio(cpu, "LoadOurs", "ParsePugi"),
                    ratio(wall, "LoadOursOneThread", "ParsePugi"), ratio(cpu, "LoadOursOneThread", "ParsePugi"));
        std::printf("%s: SaveXMLToFile (fsync counted) / pugixml save_file %.2f (goal <= 0.7), "
                    "/ pugixml save + fsync %.2f; unsynced stream save / save_file %.2f\n",
                    size[k], ratio(wall, "SaveOurs", "SavePugi"), ratio(wall, "SaveOurs", "SavePugiSynced"),
                    ratio(wall, "SaveOursUnsynced", "SavePugi"));
        std::printf("%s: tree in memory %.1f MB / pugixml's %.1f MB = %.2f (goal <= 1)\n", size[k],
                    double(c.ourBytes[k]) / 1e6, double(c.pugiBytes[k]) / 1e6,
                    double(c.ourBytes[k]) / double(c.pugiBytes[k]));
    }
    std::filesystem::remove_all(platform::FsPath(c.folder));
    benchmark::Shutdown();
    return 0;
}
#endif
