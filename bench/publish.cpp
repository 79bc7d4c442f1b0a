// Publishing a schema of 20 sheets, 5,000 products and 10,000 callouts as a
// page (HTML with SVG sheets) and as a PDF, against the peer that the editor
// had before: every sheet drawn whole to PNG. Prints the ratios, the sizes of
// the outputs, and how long headless Chromium takes from loading the page
// until it answers the first click (when Chromium and Selenium are there).
#include "bench/ratioreporter.h"
#include "callmarks/schema/gcallmarksunit.h"
#include "callmarks/schema/gtabsheet.h"
#include "callmarks/schema/schemadocument.h"
#include "callmarks/schema/schemapublisher.h"
#include "groundkit/xmlunit.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTabWidget>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Builds a large schema in memory, opens it in the editor's form and times publishing it in two
// formats beside drawing the sheets to PNG. Schema creates that fixture once, outside the timed
// loops, and the benchmarks share it. Each benchmark also leaves its output size in g_size, which
// main prints together with the reporter's times. The browser check comes last, because it opens
// the page that the HTML benchmark wrote.
constexpr int kSheets = 20, kProducts = 5000, kCalloutsPerProduct = 2;

std::string SamplesDir() { return std::string(WB_BENCH_SOURCE_DIR) + "/resources/samples/"; }

std::unique_ptr<TXMLElement> MakeSchema()
{
    auto root = CreateEmptySchemaElement();
    // Sheet 0 comes with the empty schema, so the loop adds just the other 19; its id is set after
    // the loop.
    root->Items(0)->Attributes().SetFAttr("pic_file", "sample_sheet1.emf");
    for (int s = 1; s < kSheets; ++s) {
        TXMLElement* sheet = root->AddItem();
        sheet->SetFElementName("sheet");
        sheet->Attributes().SetFAttr("id", "s" + std::to_string(s));
        sheet->Attributes().SetFAttr("caption", platform::FromUtf8("Лист ") + std::to_string(s + 1));
        sheet->Attributes().SetFAttr("pic_file", s % 2 ? "sample_sheet2.emf" : "sample_sheet1.emf");
    }
    root->Items(0)->Attributes().SetFAttr("id", "s0");
    AddColumnInfo(root.get());
    int note = 0;
    TXMLElement* group = nullptr;
    for (int p = 0; p < kProducts; ++p) {
        // Groups of ten: one top-level product with nine under it.
        TXMLElement* parent = p % 10 == 0 ? root.get() : group;
        TXMLElement* product = parent->AddItem();
        // p = 0 sets group before a child needs it. Product 37 goes under product 30.
        if (p % 10 == 0) group = product;
        product->SetFElementName("product");
        auto& a = product->Attributes();
        a.SetFAttr("id", "p" + std::to_string(p));
        // Tens are numbered from 1 and their children after a dot: product 30 has position 4 and
        // product 37 has 4.7.
        a.SetFAttr("position", p % 10 == 0 ? std::to_string(p / 10 + 1) : std::to_string(p / 10 + 1) + "." + std::to_string(p % 10));
        a.SetFAttr("name", platform::FromUtf8("Деталь крепления номер ") + std::to_string(p));
        a.SetFAttr("code", "ABC-" + std::to_string(100000 + p) + ".00");
        for (int k = 0; k < kCalloutsPerProduct; ++k, ++note) {
            TXMLElement* n = product->AddItem();
            n->SetFElementName("note");
            auto& na = n->Attributes();
            na.SetFAttr("id", "n" + std::to_string(note));
            // Deals the callouts out over the sheets in turn, 500 to each. As 20 is even, sheets
            // with an odd number receive just areas and the others just the "expl" kind.
            na.SetFAttr("sheet_ref", "s" + std::to_string(note % kSheets));
            // Slots fill rows of 25, so callouts on a sheet do not share a place. Note 1234 is on
            // sheet 14 in slot 61, row 2 and column 11, giving x = 438 and y = 88; the last slot,
            // 499, is at (932, 666).
            const int slot = note / kSheets, x = 20 + (slot % 25) * 38, y = 20 + (slot / 25) * 34;
            const bool area = note % 2;
            na.SetFAttr("is_area", area ? "1" : "0");
            // Repeats the product's position, which therefore has to be set before this loop.
            na.SetFAttr("caption", a.GetFAttr("position"));
            na.SetFAttr("quantity", "1");
            // At 30 by 24 an area is smaller than the 38 by 34 step, so neighbours do not overlap.
            na.SetFAttr("position", area ? "area:x=" + std::to_string(x) + ";y=" + std::to_string(y) + ";w=30;h=24;style=1"
                                         : "expl:x1=" + std::to_string(x + 15) + ";y1=" + std::to_string(y + 10) +
                                               ";x2=" + std::to_string(x + 30) + ";y2=" + std::to_string(y + 30) +
                                               ";kind=1;arrow=2;end=0");
        }
    }
    return root;
}

struct Fixture {
    // Initialised before the constructor body opens the form on it; the destructor deletes the
    // form first, while root is still there.
    std::unique_ptr<TXMLElement> root = MakeSchema();
    TGCallmarksForm* form = new TGCallmarksForm;
    Fixture() { form->OpenCallmarksForm(root.get(), SamplesDir(), true, {}); }
    ~Fixture() { delete form; }
    // Collects the sheets from the open form, so the form must stay alive while the publisher is
    // in use.
    TSchemaPublisher Publisher() const { return TSchemaPublisher(root.get(), PublishSheetsOf(*form)); }
};

Fixture& Schema()
{
    static Fixture* f = new Fixture;  // kept to the end: the window outlives the runs
    return *f;
}

std::map<std::string, double> g_size;  // bytes of each kind of output

void BM_PublishHtml(benchmark::State& state)
{
    // Made before the loop, so opening the form and collecting its sheets are not timed.
    const TSchemaPublisher pub = Schema().Publisher();
    const std::string dir = platform::TempDir() + "bench_publish_html/";
    for (auto _ : state) pub.PublishHtml(dir);
    double bytes = 0;
    // Adds up the files directly in the folder, not those in subfolders. The page stays on disk,
    // where FirstClickMs looks for it.
    for (const QFileInfo& f : QDir(QString::fromStdString(dir)).entryInfoList(QDir::Files)) bytes += double(f.size());
    g_size["html"] = bytes;
}

void BM_PublishPdf(benchmark::State& state)
{
    const TSchemaPublisher pub = Schema().Publisher();
    const std::string file = platform::TempDir() + "bench_publish.pdf";
    for (auto _ : state) pub.PublishPdf(file, {});
    // Read after the loop, when the last pass has written the file.
    g_size["pdf"] = double(QFileInfo(QString::fromStdString(file)).size());
}

// The peer: every sheet drawn whole and encoded as PNG.
void BM_PngPerSheet(benchmark::State& state)
{
    QTabWidget* pages = Schema().form->SchemaPgCtrl;
    double bytes = 0;
    for (auto _ : state) {
        // Starts again on each pass, so the total stands for one set of sheets and not for three.
        bytes = 0;
        for (int i = 0; i < pages->count(); ++i) {
            // The cast is unchecked: each page of this tab widget has to be a TGTabSheet.
            const QImage image = static_cast<TGTabSheet*>(pages->widget(i))->SheetImage(1.0);
            QByteArray png;
            // Encodes into memory, so the PNG time contains no disk writes, unlike the two
            // publishing runs.
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            bytes += double(png.size());
        }
    }
    g_size["png"] = bytes;
}

// The iteration count enters the name under which main looks the time up, so both must change
// together.
BENCHMARK(BM_PublishHtml)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PublishPdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PngPerSheet)->Unit(benchmark::kMillisecond)->Iterations(3);

// Load until the first click is answered, in headless Chromium.
int FirstClickMs()
{
    QProcess p;
    p.start("/usr/bin/python3", {QString::fromStdString(std::string(WB_BENCH_SOURCE_DIR) + "/tests/publish/browser_check.py"),
                                 QString::fromStdString(platform::TempDir() + "bench_publish_html/index.html"),
                                 "--note", "n0"});
    // Waits up to five minutes. A missing interpreter, a timeout or a failing script all give -1,
    // which main reports as not measured.
    if (!p.waitForStarted() || !p.waitForFinished(300000) || p.exitCode() != 0) return -1;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const qsizetype at = out.indexOf("first_click_ms=");
    // 15 is the length of "first_click_ms="; what follows up to the line's end is the number, so
    // "first_click_ms=840" gives 840.
    return at < 0 ? -1 : out.mid(at + 15).section('\n', 0, 0).toInt();
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which reads it; a platform already chosen in the environment
    // is respected.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& ms = reporter.ms;
    // Gives 0 when the second benchmark was filtered out, instead of dividing by zero.
    auto ratio = [&](const char* a, const char* b) { return ms[b] > 0 ? ms[a] / ms[b] : 0.0; };
    std::printf("%d sheets, %d products, %d callouts: HTML %.0f ms (%.2f x the PNGs), %.1f MB; PDF %.0f ms "
                "(%.2f x the PNGs), %.1f MB; PNG per sheet %.0f ms, %.1f MB\n",
                kSheets, kProducts, kProducts * kCalloutsPerProduct, ms["BM_PublishHtml/iterations:3"],
                ratio("BM_PublishHtml/iterations:3", "BM_PngPerSheet/iterations:3"), g_size["html"] / 1e6,
                ms["BM_PublishPdf/iterations:3"], ratio("BM_PublishPdf/iterations:3", "BM_PngPerSheet/iterations:3"),
                g_size["pdf"] / 1e6, ms["BM_PngPerSheet/iterations:3"], g_size["png"] / 1e6);
    // Runs once, after the benchmarks, and looks for callout n0, the first that MakeSchema adds.
    const int click = FirstClickMs();
    if (click >= 0) std::printf("headless Chromium: page loaded and first click answered after %d ms\n", click);
    else std::printf("headless Chromium: not measured (chromium, chromium-driver or python3-selenium missing)\n");
    benchmark::Shutdown();
    return 0;
}
