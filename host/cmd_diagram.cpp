// workbench diagram: a window with the diagram component showing a picture
// and callouts of every kind, for trying the component by hand; with --png
// the window is drawn into a file instead of being shown.
#include "host/commands.h"
#include "host/userfiles.h"
#include "host/userpictures.h"

#include "outside/plotboard/tkdiagram.h"
#include "outside/widgetry/orbscalecombobox.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/metafilecanvas.h"
#include "platform/numbers.h"
#include "platform/text.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

namespace workbench {

namespace {

// Reads the command line, then either records a small sample drawing into a metafile or opens a
// window on the user's picture. The picture is loaded before the callouts are added, because they
// are placed as fractions of its size. The scale box and the diagram are tied by a pair of change
// handlers, one counting in percent and the other in factors, and a status label reports what is
// selected, opened or changed. For a PNG the same window is built and laid out off screen, then
// grabbed; otherwise the event loop runs until the window closes.
constexpr const char* kUsage =
    "usage: workbench diagram PICTURE [--png OUT.png [--scale PERCENT]] | workbench diagram --sample-sheet OUT.emf";

// A drawing sheet made with the platform's metafile recorder: a frame, a
// title block and a simple part, so that the callouts have something to point at.
void WriteSampleSheet(const std::string& fileName)
{
    using namespace platform;
    TMetafile sheet;
    {
        // The canvas sits in an inner block so that it is closed and gone before the sheet is
        // saved. Its 1000 by 700 is also the size AddSampleCallouts falls back on.
        TMetafileCanvas c(sheet, 1000, 700);
        c.SelectPen(PS_SOLID, 2, 0);
        // Hollow, so the frame and the title block are outlines only.
        c.SelectStockObject(NULL_BRUSH);
        c.Rectangle({10, 10, 990, 690});
        c.Rectangle({640, 600, 990, 690});
        c.SelectPen(PS_SOLID, 1, 0);
        c.MoveTo(640, 630);
        c.LineTo(990, 630);
        c.SetBkMode(TRANSPARENT);
        // A negative height asks GDI for the height of the characters themselves, not of the cell
        // with its leading.
        c.SelectFont(-18, u"Arial", RUSSIAN_CHARSET, FW_BOLD);
        c.TextOutW(655, 605, u"Узел крепления");
        c.SelectFont(-14, u"Arial", RUSSIAN_CHARSET);
        c.TextOutW(655, 645, u"Лист 1    Масштаб 1:2");
        // The part: a plate with holes, a shaft and a bracket.
        c.SelectPen(PS_SOLID, 3, 0x00404040);
        // Colours are in GDI order, blue in the high byte and red in the low one: blue E8, green
        // E0, red D8 here.
        c.SelectBrush(BS_SOLID, 0x00E8E0D8);
        c.Rectangle({120, 180, 520, 460});
        c.SelectBrush(BS_SOLID, 0x00FFFFFF);
        // Hole centres lie 50 units in from the plate's edges (120 + 50 = 170, 520 - 50 = 470).
        // They are drawn after the plate, as white discs over it.
        for (int x : {170, 470})
            for (int y : {230, 410}) c.Ellipse({x - 20, y - 20, x + 20, y + 20});
        c.SelectBrush(BS_SOLID, 0x00C8D0E0);
        c.Ellipse({250, 250, 390, 390});
        c.Rectangle({390, 300, 760, 340});
        c.Polyline({{760, 280}, {840, 280}, {840, 520}, {700, 520}, {700, 480}, {800, 480}, {800, 280}});
        // Dashed centre lines, crossing at (320, 320), the middle of the 250 to 390 circle and on
        // the shaft's axis.
        c.SelectPen(PS_DASH, 1, 0x00808080);
        c.MoveTo(100, 320);
        c.LineTo(880, 320);
        c.MoveTo(320, 150);
        c.LineTo(320, 500);
        c.Close();
    }
    sheet.SaveToFile(fileName);
}

// Callouts of every kind and style, placed relative to the picture.
void AddSampleCallouts(TTkDiagram& d, QSize size)
{
    // A picture that reports no size would put all the callouts at the origin.
    const int w = size.width() > 0 ? size.width() : 1000;
    const int h = size.height() > 0 ? size.height() : 700;
    // Turns fractions of the picture into whole pixels, cutting the remainder: on 1001 by 700,
    // at(0.50, 0.80) gives (500, 560).
    auto at = [&](double fx, double fy) { return QPoint(int(w * fx), int(h * fy)); };
    d.BeginUpdate();
    const QPoint a1 = at(0.10, 0.24), a2 = at(0.23, 0.33), a3 = at(0.67, 0.63);
    // Only positions follow the picture; the area sizes are fixed, so on a small picture they
    // cover more of it.
    d.AddAreaNote(a1.x(), a1.y(), 50, 50, 0, ansSquare);
    d.AddAreaNote(a2.x(), a2.y(), 90, 90, 0x0000C0, ansRound);  // red
    d.AddAreaNote(a3.x(), a3.y(), 120, 60, 0, ansPlain);
    // Both points are fractions as at() takes them, (tx, ty) being passed first. Colours have blue
    // in the high byte, so 0xC00000 is blue where 0x0000C0 above is red. The text is UTF-8 and is
    // converted at the call.
    struct Leader { double tx, ty, ax, ay; AreaNoteStyle kind, arrow; bool end; TColor color; const char* text; } leaders[] = {
        {0.18, 0.12, 0.22, 0.30, ansSquare, ansSquare, true, 0, "1"},    // "Квадратная стрелка"
        {0.40, 0.10, 0.32, 0.36, ansRound, ansPlain, true, 0, "2"},      // "Стрелка без оформления"
        {0.62, 0.18, 0.55, 0.44, ansRound, ansPlain, false, 0, "3"},     // "Стрелка заострённая"
        {0.90, 0.22, 0.82, 0.42, ansPlain, ansPlain, false, 0xC00000, "4.1"},
        {0.50, 0.80, 0.45, 0.65, ansSquare, ansRound, true, 0, "12"},
        {0.20, 0.85, 0.17, 0.66, ansPlain, ansSquare, true, 0, "Поз. 5"},
    };
    for (const Leader& l : leaders) {
        const QPoint t = at(l.tx, l.ty), a = at(l.ax, l.ay);
        d.AddExpl(t.x(), t.y(), a.x(), a.y(), l.kind, l.arrow, l.end, l.color, platform::FromUtf8(l.text));
    }
    d.EndUpdate();
}

}  // namespace

// Returns 0 once a file is written, or the event loop's exit code when the window was shown. Bad
// arguments leave as UsageError.
int RunDiagram(const Args& args)
{
    std::string picture, png, sampleSheet;
    int percent = 100;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option left without its value matches none of the branches below and ends in the
        // usage message.
        const bool hasValue = i + 1 < args.size();
        if (a == "--png" && hasValue) png = args[++i];
        else if (a == "--sample-sheet" && hasValue) sampleSheet = args[++i];
        else if (a == "--scale" && hasValue) {
            int32_t v = 0;
            if (!platform::TryStrToInt(args[++i], v) || v < 1 || v > 1000)
                throw UsageError{"--scale wants a percentage from 1 to 1000"};
            percent = v;
        } else if (!a.empty() && (a == "-" || a[0] != '-') && picture.empty()) picture = a;  // "-": standard input
        else throw UsageError{kUsage};
    }
    if (!sampleSheet.empty()) {
        if (!picture.empty() || !png.empty()) throw UsageError{kUsage};
        const std::string name = LocalName(sampleSheet);
        try {
            WriteSampleSheet(name);
        } catch (const platform::Exception& e) {
            throw UsageError{CannotWrite(sampleSheet, e.what())};
        }
        return 0;
    }
    if (picture.empty()) throw UsageError{kUsage};
    const std::string pictureName = LocalName(picture);
    if (!png.empty()) LocalName(png);  // refused before anything is read

    QWidget window;
    window.setWindowTitle(QStringLiteral("Диаграмма - ") + QString::fromUtf8(picture));
    // The window lives on the stack and owns this layout. Whatever is added to the layouts becomes
    // its child, so the plain news here need no delete.
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 2, 6, 2);
    bar->addWidget(new QLabel(QStringLiteral("Масштаб:")));
    auto* scaleBox = new TOrbScaleComboBox;
    scaleBox->setObjectName(QStringLiteral("OrbScaleComboBox"));
    scaleBox->SetItems({"500%", "200%", "150%", "100%", "75%", "50%", "25%"});
    // Same limits as the check on --scale.
    scaleBox->SetMinValue(1);
    scaleBox->SetMaxValue(1000);
    scaleBox->SetValue(percent);
    bar->addWidget(scaleBox);
    auto* status = new QLabel;
    bar->addWidget(status, 1);
    layout->addLayout(bar);
    auto* diagram = new TTkDiagram;
    diagram->setObjectName(QStringLiteral("TkDiagram"));
    layout->addWidget(diagram, 1);

    try {
        diagram->LoadBackGround(pictureName);
    } catch (const platform::Exception& e) {
        PictureFailed(picture, e);
    }
    AddSampleCallouts(*diagram, diagram->BackGroundSize());
    // The component takes a factor and the box a percentage: 150 becomes 1.5. The handlers are
    // attached only after this, so the first setting does not run them.
    diagram->SetScale(percent / 100.0);
    scaleBox->SetOnChange([=](QObject*) { diagram->SetScale(scaleBox->GetScale() / 100.0); });
    // Adding 0.5 rounds to the nearest percent; 0.29 * 100 falls just under 29 in a double and
    // would be cut to 28.
    diagram->SetOnScaleChange([=](QObject*) { scaleBox->SetValue(int(diagram->GetScale() * 100 + 0.5)); });
    auto show = [=](const char* what, TTkBase* o) {
        status->setText(QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromStdString(o->GetPlacement()));
    };
    diagram->SetOnSelect([=](QObject*, TTkBase* o) { show("Выбран", o); });
    diagram->SetOnActivate([=](QObject*, TTkBase* o) { show("Открыт", o); });
    diagram->SetOnChange([=](QObject* sender) {
        // A change can come with nothing selected, and then the status stays as it was.
        if (TTkBase* o = static_cast<TTkDiagram*>(sender)->GetSelected()) show("Изменён", o);
    });

    // One object selected, so that its handles show.
    if (diagram->GetAreaCount() > 1) diagram->SetSelected(diagram->GetAreaNotes(1));
    window.resize(1040, 760);
    if (!png.empty()) {
        // The picture shows whole at the chosen scale, up to a sensible size.
        const QSize sheet = diagram->BackGroundSize() * (percent / 100.0);
        // The margins leave room for the scale bar and the edges. A 1000 by 700 picture at 50%
        // gives 540 by 420; at 300% it is held to 2400 by 1800.
        window.resize(std::clamp(sheet.width() + 40, 400, 2400), std::clamp(sheet.height() + 70, 300, 1800));
        // The window still has to be shown to get its layout, but nothing appears on the desktop.
        window.setAttribute(Qt::WA_DontShowOnScreen);
    }
    window.show();
    // Lets the pending show and layout events run, so that the scroll bars and the grab below work
    // on the final geometry.
    QApplication::processEvents();
    diagram->horizontalScrollBar()->setValue(0);
    diagram->verticalScrollBar()->setValue(0);
    if (png.empty()) return QApplication::exec();
    WriteUserOutput(png, EncodeImage(window.grab().toImage(), "PNG"));
    return 0;
}

}  // namespace workbench
