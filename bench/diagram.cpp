// The diagram with a 2000 x 1400 metafile background and 1,000 callouts:
// adding them inside BeginUpdate/EndUpdate, and repainting the whole view at
// 100 % and 200 %, against a plain QPainter drawing the same background,
// frames and texts onto an image.
#include "outside/plotboard/tkdiagram.h"
#include "bench/ratioreporter.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/metafilecanvas.h"
#include "platform/gdi/picture.h"
#include "platform/paths.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// Times TTkDiagram adding callouts and repainting, with a bare QPainter loop as the yardstick for
// the repaint. SheetFile writes the background metafile once and Callouts computes one fixed list,
// and both sides draw from these. The diagram is filled through AddAll, while the painter loop
// walks the list itself. main compares the times by benchmark name and then deletes the sheet.
constexpr int kWidth = 2000, kHeight = 1400, kCallouts = 1000;

// A busy drawing sheet: a grid of parts with holes and labels.
const std::string& SheetFile()
{
    static const std::string file = [] {
        platform::TMetafile sheet;
        {
            platform::TMetafileCanvas c(sheet, kWidth, kHeight);
            c.SelectPen(platform::PS_SOLID, 2, 0x00404040);
            c.SelectBrush(platform::BS_SOLID, 0x00E8E0D8);
            c.SelectFont(-12, u"Arial");
            c.SetBkMode(platform::TRANSPARENT);
            // Gives 19 columns (x from 20 to 1820) by 13 rows (y from 20 to 1220): 247 parts of
            // three drawing calls each.
            for (int y = 20; y < kHeight - 100; y += 100)
                for (int x = 20; x < kWidth - 100; x += 100) {
                    c.Rectangle({x, y, x + 80, y + 80});
                    c.Ellipse({x + 25, y + 25, x + 55, y + 55});
                    c.TextOutW(x + 4, y + 62, u"Деталь");
                }
            // The canvas is closed and its block left before the sheet is saved, so the recording
            // is finished by then.
            c.Close();
        }
        // The process id keeps two runs at the same time from overwriting each other's sheet.
        const std::string name = platform::TempDir() + "bench_diagram_" + std::to_string(getpid()) + ".emf";
        sheet.SaveToFile(name);
        return name;
    }();
    return file;
}

// x2 and y2 are the far end of the leader line. They and the text are used only when area is
// false; an area callout is a 50 x 50 square at x, y.
struct Callout {
    int x, y, x2, y2;
    bool area;
    QString text;
};

const std::vector<Callout>& Callouts()
{
    static const std::vector<Callout> list = [] {
        std::vector<Callout> v;
        for (int i = 0; i < kCallouts; ++i) {
            // The strides 97 and 61 scatter the callouts without random numbers, within x 30 to
            // 1909 and y 40 to 1319. For i = 20, x is 30 + 1940 % 1880 = 90 and y is 40 + 1220 =
            // 1260.
            const int x = 30 + (i * 97) % (kWidth - 120), y = 40 + (i * 61) % (kHeight - 120);
            v.push_back({x, y, x - 40, y + 40, i % 2 == 0, QString::number(i + 1)});
        }
        return v;
    }();
    return list;
}

// The styles are taken from the coordinates, so the mix is the same on every call. BeginUpdate and
// EndUpdate must stay paired around the loop.
void AddAll(TTkDiagram& d)
{
    d.BeginUpdate();
    for (const Callout& c : Callouts()) {
        if (c.area) d.AddAreaNote(c.x, c.y, 50, 50, 0, AreaNoteStyle(c.x % 2));
        else d.AddExpl(c.x, c.y, c.x2, c.y2, AreaNoteStyle(c.y % 3), ansPlain, c.x % 2 == 0, 0, c.text.toStdString());
    }
    d.EndUpdate();
}

void BM_AddCallouts(benchmark::State& state)
{
    TTkDiagram d;
    d.LoadBackGround(SheetFile());
    for (auto _ : state) {
        AddAll(d);
        // Emptying the diagram happens with the clock stopped, so only the adding is measured.
        state.PauseTiming();
        d.Clear();
        state.ResumeTiming();
    }
}

// The view shows the whole sheet at 100 % (a quarter of it at 200 %).
void BM_Repaint(benchmark::State& state)
{
    // One diagram serves both scales and lives until the process ends. That is why the scale and
    // both scroll positions are set again on every call.
    static TTkDiagram* d = [] {
        auto* diagram = new TTkDiagram;
        diagram->LoadBackGround(SheetFile());
        AddAll(*diagram);
        diagram->resize(kWidth + 40, kHeight + 40);
        // Must be set before show, so that the widget is laid out without a window appearing.
        diagram->setAttribute(Qt::WA_DontShowOnScreen);
        diagram->show();  // lays out the viewport
        QApplication::processEvents();
        return diagram;
    }();
    d->SetScale(state.range(0) / 100.0);
    // Shows the top left corner, the part that the painter loop draws as well.
    d->horizontalScrollBar()->setValue(0);
    d->verticalScrollBar()->setValue(0);
    QImage frame(d->viewport()->size(), QImage::Format_RGB32);
    d->viewport()->render(&frame);  // the background at this scale is prepared once
    for (auto _ : state) {
        d->viewport()->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}

// Peer: a ready background image and the same frames, leaders and texts drawn with QPainter.
void BM_PlainPainter(benchmark::State& state)
{
    const double scale = state.range(0) / 100.0;
    const QSize view(kWidth + 38, kHeight + 38);  // the diagram's viewport inside its frame
    QImage background(QSize(kWidth, kHeight) * scale, QImage::Format_RGB32);
    background.fill(Qt::white);
    {
        // Drawn once, like the diagram's prepared background.
        platform::TPicture sheet;
        sheet.LoadFromFile(SheetFile());
        // The painter is confined to this block, so it has finished with the image before the loop
        // below reads it.
        QPainter p(&background);
        p.setRenderHint(QPainter::Antialiasing);
        sheet.Draw(p, QRectF(QPointF(0, 0), QSizeF(background.size())));
    }
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(14);
    QImage frame(view, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&frame);
        // Copies only what both rectangles share: the full 2000 x 1400 at 100 %, but 2038 x 1438
        // out of 4000 x 2800 at 200 %.
        p.drawImage(QRect(QPoint(0, 0), view).intersected(background.rect()), background,
                    QRect(QPoint(0, 0), view).intersected(background.rect()));
        // Set after the background, which already has its final size; the callouts below are in
        // sheet coordinates and need the scaling.
        p.scale(scale, scale);
        p.setFont(font);
        p.setPen(Qt::black);
        for (const Callout& c : Callouts()) {
            // Leaves out callouts that start beyond the view: at 200 %, x = 1100 lands at 2200,
            // past the width of 2038.
            if (c.x * scale > view.width() || c.y * scale > view.height()) continue;
            if (c.area) {
                p.drawRect(c.x, c.y, 50, 50);
            } else {
                // The 32 x 20 frame is centred on the point, so the leader starts at y + 10, the
                // middle of its lower edge.
                const QRectF r(c.x - 16, c.y - 10, 32, 20);
                p.drawRect(r);
                p.drawLine(QPointF(c.x, c.y + 10), QPointF(c.x2, c.y2));
                p.drawText(r, Qt::AlignCenter, c.text);
            }
        }
        benchmark::DoNotOptimize(frame.constBits());
    }
}

BENCHMARK(BM_AddCallouts)->Unit(benchmark::kMillisecond);
// The argument becomes part of the name, as in "BM_Repaint/100", which is the key main looks up.
BENCHMARK(BM_Repaint)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPainter)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& ms = reporter.ms;
    // A benchmark that did not run counts as 0, and the ratio is then printed as 0.00.
    auto ratio = [&](const char* a, const char* b) { return ms[b] > 0 ? ms[a] / ms[b] : 0.0; };
    std::printf("repaint at 100 %%: %.2f ms a frame (goal 16), %.2f x a plain QPainter; at 200 %%: %.2f ms, %.2f x; "
                "adding %d callouts: %.2f ms\n",
                ms["BM_Repaint/100"], ratio("BM_Repaint/100", "BM_PlainPainter/100"), ms["BM_Repaint/200"],
                ratio("BM_Repaint/200", "BM_PlainPainter/200"), kCallouts, ms["BM_AddCallouts"]);
    // Returns the cached name; if no benchmark asked for the sheet, this call first creates it and
    // then deletes it.
    platform::DeleteFile(SheetFile());
    benchmark::Shutdown();
    return 0;
}
