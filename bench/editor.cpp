// The schema editor window on a large schema: opening 5,000 products with
// 10,000 callouts on 5 sheets (the tree is filled node by node as the
// opening expands it), and refilling the callout list of a product with 500
// callouts; peers: a plain QTreeWidget filled with the same 5,000 items, and
// the same 500 rows put into a plain QTreeWidget list. Undo and redo of
// every kind of change in that schema, against opening it; the recovery
// copy's write, against the same text written plainly.
#include "callmarks/schema/gcallmarksunit.h"
#include "bench/ratioreporter.h"
#include "callmarks/schema/gitempropertyformunit.h"
#include "callmarks/schema/gnoteformunit.h"
#include "callmarks/schema/gpublishsettingsformunit.h"
#include "callmarks/schema/gsheetmovingformunit.h"
#include "callmarks/schema/gsheetpropertyformunit.h"
#include "callmarks/schema/schemadocument.h"
#include "groundkit/xmlunit.h"
#include "outside/plotboard/tkdiagram.h"
#include "platform/scriptedmodal.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>
#include <QUndoStack>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

// Times the schema editor window on one large generated schema, against plain Qt widgets and a
// plain file write. Schema builds the element tree once, and each window is opened on a clone of
// it, so a change made in one benchmark does not reach the next. The undo benchmarks share one
// path: UndoFixture opens the window, the benchmark queues an answer where a dialog will ask for
// one and makes a single change through the window's handlers, then UndoRedo times that step.
// EditorReporter keeps times and counters under the benchmark names, and main prints the summary
// from them.
constexpr int kTopLevel = 500, kSubProducts = 9, kSheets = 5, kListNotes = 500;

TXMLElement* Add(TXMLElement* parent, const char* name)
{
    TXMLElement* e = parent->AddItem();
    e->SetFElementName(name);
    return e;
}

// Everything about a callout follows from n: 7 gives id n7 on sheet 2 with an area at x=7, y=7,
// while 8 gives sheet 3 and an "expl" placement.
void AddNote(TXMLElement* product, int n)
{
    TXMLElement* note = Add(product, kNoteElem);
    auto& a = note->Attributes();
    a.SetFAttr(kIdAttr, "n" + std::to_string(n));
    // The remainder, 0 to 4, is also the id of a sheet made in Schema, so callouts are spread
    // evenly over the sheets.
    a.SetFAttr(kSheetRefAttr, std::to_string(n % kSheets));
    a.SetFAttr(kIsAreaAttr, n % 2 ? "1" : "0");
    // The caption is the product's position number, so that must be set before this call. On the
    // callout itself the same attribute holds the placement.
    a.SetFAttr(kCaptionAttr, product->Attributes().GetFAttr(kPositionAttr));
    // The remainders keep x below 1900 and y below 1300: n = 2001 lands at x=101, y=701.
    a.SetFAttr(kPositionAttr, n % 2 ? "area:x=" + std::to_string(n % 1900) + ";y=" + std::to_string(n % 1300) +
                                          ";w=50;h=50;style=0"
                                    : "expl:x1=" + std::to_string(n % 1900) + ";y1=" + std::to_string(n % 1300) +
                                          ";x2=10;y2=10;kind=1;arrow=2;end=0");
}

// 5,000 products, two callouts each; the last top-level product also holds
// the 500 callouts of the list benchmark on sheet 0.
const TXMLElement& Schema()
{
    // Built on the first call and kept until the program ends. Callers get it const and clone it
    // before handing it to a window.
    static const std::unique_ptr<TXMLElement> root = [] {
        auto r = std::make_unique<TXMLElement>();
        r->SetFElementName(kSchemaElem);
        // Well above the highest callout number used below, 12,494.
        r->Attributes().SetFAttr(kMaxIdAttr, "1000000");
        for (int s = 0; s < kSheets; ++s) {
            TXMLElement* sheet = Add(r.get(), kSheetElem);
            sheet->Attributes().SetFAttr(kIdAttr, std::to_string(s));
            sheet->Attributes().SetFAttr(kCaptionAttr, "Sheet " + std::to_string(s + 1));
        }
        // Counts on through all products, so callout ids do not repeat.
        int n = 0;
        for (int i = 0; i < kTopLevel; ++i) {
            TXMLElement* top = Add(r.get(), kProductElem);
            top->Attributes().SetFAttr(kPositionAttr, std::to_string(i + 1));
            top->Attributes().SetFAttr(kNameAttr, "Assembly " + std::to_string(i + 1));
            AddNote(top, n++);
            for (int j = 0; j < kSubProducts; ++j) {
                TXMLElement* sub = Add(top, kProductElem);
                sub->Attributes().SetFAttr(kPositionAttr, std::to_string(i + 1) + "." + std::to_string(j + 1));
                // The numbers stay distinct while there are at most ten parts to an assembly: i =
                // 2, j = 3 gives AB.23, and i = 3 starts at AB.30.
                sub->Attributes().SetFAttr(kCodeAttr, "AB." + std::to_string(i * 10 + j));
                sub->Attributes().SetFAttr(kNameAttr, "Part " + std::to_string(j + 1));
                AddNote(sub, n++);
                AddNote(sub, n++);
            }
            // An assembly gets 1 + 9 * 2 + 1 = 20 callouts. The last one goes without its closing
            // callout, so the loop makes 9,999 and leaves n at 9999.
            if (i < kTopLevel - 1) AddNote(top, n++);
        }
        AddColumnInfo(r.get());
        // Steps back over the six elements AddColumnInfo put behind the products, to reach the
        // last assembly. If their number changes, this index and the one in BM_PlainList must
        // change with it.
        TXMLElement* last = r->Items(r->Count() - 1 - 6);
        for (int k = 0; k < kListNotes; ++k) {
            AddNote(last, n);
            // n has remainder 4 here, so AddNote chose sheet 4; the reference is overwritten to
            // bring the callout onto sheet 0.
            last->Items(last->Count() - 1)->Attributes().SetFAttr(kSheetRefAttr, "0");
            // Steps of five give the ids n9999, n10004 and so on up to n12494, none of them used
            // before.
            n += kSheets;
        }
        return r;
    }();
    return *root;
}

void BM_OpenSchema(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Cloning is kept out of the timing, and so is building the schema if this is its first
        // use.
        std::unique_ptr<TXMLElement> root = Schema().Clone(false);
        state.ResumeTiming();
        auto* form = new TGCallmarksForm;
        form->OpenCallmarksForm(root.get(), {}, false, {});
        benchmark::DoNotOptimize(form->TreeView->topLevelItemCount());
        // Closing the window is timed as well, as deleting the tree is in the peer. It has to come
        // before root is freed at the end of the iteration, since the window works on that tree.
        delete form;
    }
}

// Peer: the same 5,000 captions in a plain tree widget, all filled at once.
void BM_PlainTree(benchmark::State& state)
{
    const TXMLElement& root = Schema();
    for (auto _ : state) {
        auto* tree = new QTreeWidget;
        QList<QTreeWidgetItem*> top;
        for (int i = 0; i < root.Count(); ++i) {
            const TXMLElement* p = root.Items(i);
            // Sheets and column elements are children of the root too and get no row.
            if (p->ElementNameView() != kProductElem) continue;
            // Captions are built inside the timed loop, so the peer pays for the texts as well as
            // for the widget.
            auto* item = new QTreeWidgetItem(QStringList(QString::fromStdString(TSchemaDocument::CreateProductCaption(p))));
            // One level down is enough, because Schema nests products just two deep: 500
            // assemblies with 9 parts each.
            for (int j = 0; j < p->Count(); ++j)
                if (p->Items(j)->ElementNameView() == kProductElem)
                    item->addChild(new QTreeWidgetItem(
                        QStringList(QString::fromStdString(TSchemaDocument::CreateProductCaption(p->Items(j))))));
            top.push_back(item);
        }
        // The tree takes ownership of the finished branches here, so deleting it frees the items.
        tree->addTopLevelItems(top);
        tree->expandAll();
        benchmark::DoNotOptimize(tree->topLevelItemCount());
        delete tree;
    }
}

// An open window together with the node whose callouts are listed. The destructor body deletes the
// form while root, a member, is still alive.
struct ListFixture {
    std::unique_ptr<TXMLElement> root = Schema().Clone(false);
    TGCallmarksForm* form = new TGCallmarksForm;
    QTreeWidgetItem* node = nullptr;
    ListFixture()
    {
        form->OpenCallmarksForm(root.get(), {}, false, {});
        // The last top-level node stands for the last assembly, the one Schema gave the 500 extra
        // callouts.
        node = form->TreeView->topLevelItem(form->TreeView->topLevelItemCount() - 1);
    }
    ~ListFixture() { delete form; }
};

void BM_RefillList(benchmark::State& state)
{
    ListFixture f;
    for (auto _ : state) {
        // Called directly with the same node each time, so the refill is timed without a change of
        // selection.
        f.form->ReadNote(f.node);
        benchmark::DoNotOptimize(f.form->ListView->topLevelItemCount());
    }
    // The one row more is the assembly's own first callout, number 499 * 20 = 9980, which falls on
    // sheet 0. The exact count also shows that each refill replaces the rows instead of adding to
    // them.
    if (f.form->ListView->topLevelItemCount() != kListNotes + 1) state.SkipWithError("wrong row count");
}

// Peer: the same rows cleared and added to a plain two-column tree widget.
void BM_PlainList(benchmark::State& state)
{
    // Just the cloned schema is used from this fixture; its window stays idle, and opening it is
    // not timed.
    ListFixture f;
    QTreeWidget list;
    list.setColumnCount(2);
    // The same assembly as in Schema, found by the same step back over six elements.
    const TXMLElement* product = f.root->Items(f.root->Count() - 1 - 6);
    for (auto _ : state) {
        // Deletes the rows of the pass before, so clearing is part of the measured time here too.
        list.clear();
        QList<QTreeWidgetItem*> rows;
        for (int i = 0; i < product->Count(); ++i) {
            const TXMLElement* note = product->Items(i);
            // Keeps the callouts on sheet 0, the same 501 that BM_RefillList checks for.
            if (note->ElementNameView() != kNoteElem || note->Attributes().AttrView(kSheetRefAttr) != "0") continue;
            rows.push_back(new QTreeWidgetItem(QStringList{QString::fromStdString(note->Attributes().GetFAttr(kCaptionAttr)),
                                                           QString::fromStdString(note->Attributes().GetFAttr(kInstPointAttr))}));
        }
        list.addTopLevelItems(rows);
        benchmark::DoNotOptimize(list.topLevelItemCount());
    }
}

// An open, laid out window with scripted answers for its dialogs. An answer must be queued before
// the click that opens the dialog. The form is deleted in the destructor body, while the schema
// and the script still exist.
struct UndoFixture {
    std::unique_ptr<TXMLElement> root = Schema().Clone(false);
    TGCallmarksForm* form = new TGCallmarksForm;
    platform::ScriptedModal modal;
    UndoFixture()
    {
        form->OpenCallmarksForm(root.get(), {}, false, {});
        // Shown (offscreen): the tree's mouse handlers look up rows by position.
        form->setAttribute(Qt::WA_DontShowOnScreen);
        form->show();
        // Lets the pending show and layout events run, so that row positions are settled before At
        // asks for them.
        QCoreApplication::processEvents();
    }
    ~UndoFixture() { delete form; }
    QTreeWidgetItem* Top(int i) const { return form->TreeView->topLevelItem(i); }
    // The centre of the row in viewport coordinates, passed to the mouse handlers as if the user
    // had pointed there.
    QPoint At(QTreeWidgetItem* node) const { return form->TreeView->visualItemRect(node).center(); }
};

// The change made once, then undone and redone as a user does with Ctrl+Z and Ctrl+Y.
void UndoRedo(benchmark::State& state, UndoFixture& f)
{
    // Exactly one step must be on the stack. None means the change did not take place, and with
    // several, one undo would not take all of it back.
    if (f.form->UndoStack()->count() != 1) {
        state.SkipWithError("no undo step");
        return;
    }
    // Each half timed too: a frame is the bound for one step.
    double undoNs = 0, redoNs = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        f.form->UndoStack()->undo();
        undoNs += double(clock.nsecsElapsed());
        // Starting again drops the time spent on adding up, so each sum covers its own call alone.
        clock.start();
        f.form->UndoStack()->redo();
        redoNs += double(clock.nsecsElapsed());
    }
    // At least 1, so the averages below do not divide by zero when no iteration ran.
    const double n = std::max<double>(1, double(state.iterations()));
    // Average in milliseconds: 250,000,000 ns over 100 iterations make 2.5.
    state.counters["undo_ms"] = undoNs / n / 1e6;
    state.counters["redo_ms"] = redoNs / n / 1e6;
}

void BM_UndoRedoCalloutMove(benchmark::State& state)
{
    UndoFixture f;
    // Number 1 is odd and therefore an area, which the "area:" placement below needs; Schema put
    // it at x=1, y=1.
    TXMLElement* note = FindFirstXMLAttr(kIdAttr, "n1", f.root.get());
    // The element's Data points to its object on the diagram, which exists once the window has
    // opened the schema.
    auto* object = static_cast<TTkBase*>(note->Data());
    object->Diagram()->SetSelected(object);
    object->SetPlacement("area:x=5;y=5;w=50;h=50;style=0");
    // The placement was set from code, so the window's change handler is called by hand to record
    // the move.
    f.form->OnTkChange(object->Diagram());
    UndoRedo(state, f);
    // Each iteration ends with a redo, so after the loop the change must be in place; the other
    // end checks rely on this as well.
    if (note->Attributes().GetFAttr(kPositionAttr) != "area:x=5;y=5;w=50;h=50;style=0") state.SkipWithError("not redone");
}

void BM_UndoRedoProductRemoval(benchmark::State& state)
{
    UndoFixture f;
    // Index 250 is an assembly from the middle of the tree, with its 9 parts and 20 callouts.
    f.form->TreeView->setCurrentItem(f.Top(kTopLevel / 2));
    f.modal.AnswerMessage(platform::mrYes);
    f.form->RemoveItemBtnClick();
    UndoRedo(state, f);
    // The removal stands after the last redo, which leaves 499 of the 500 assemblies.
    if (f.form->TreeView->topLevelItemCount() != kTopLevel - 1) state.SkipWithError("not redone");
}

// Makes a script that fills in the product dialog and confirms it. The lambda keeps the pointer
// and not a copy of the text, so name must live until the dialog has run; the callers pass
// literals.
platform::ScriptedModal::DialogScript ProductNamed(const char* name)
{
    return [name](QDialog& d) {
        // A cast to a reference throws if some other dialog comes up, so a wrong script cannot
        // pass unnoticed.
        auto& item = dynamic_cast<TGItemPropertyForm&>(d);
        item.NameEdit->setText(name);
        // Goes through the form's own OK handler, as a user's click would, instead of just
        // returning a result.
        item.OKBtnClick();
        return platform::mrNone;
    };
}

void BM_UndoRedoProductEdit(benchmark::State& state)
{
    UndoFixture f;
    f.form->TreeView->setCurrentItem(f.Top(kTopLevel / 2));
    f.modal.AnswerDialog(ProductNamed("Renamed"));
    f.form->ChangeItemBtnClick();
    UndoRedo(state, f);
}

void BM_UndoRedoProductAdded(benchmark::State& state)
{
    UndoFixture f;
    f.form->TreeView->setCurrentItem(f.Top(kTopLevel / 2));
    f.modal.AnswerDialog(ProductNamed("Added"));
    f.form->AddItemBtnClick();
    UndoRedo(state, f);
}

void BM_UndoRedoProductMoved(benchmark::State& state)
{
    UndoFixture f;
    // The first assembly dragged onto the second, both at the top of the tree.
    const QPoint from = f.At(f.Top(0)), to = f.At(f.Top(1));
    // The three handlers must follow the order of a real drag: the press picks the row, the drag
    // over asks whether it may land, the end carries out the move.
    f.form->TreeViewMouseDown(Qt::LeftButton, from.x(), from.y());
    bool accept = false;
    f.form->TreeViewDragOver(f.form->TreeView, f.form->TreeView, to.x(), to.y(), accept);
    if (!accept) state.SkipWithError("drop refused");
    f.form->TreeViewEndDrag(f.form->TreeView, to.x(), to.y());
    UndoRedo(state, f);
    // The first assembly now lies inside the second, so the top level has one node fewer.
    if (f.form->TreeView->topLevelItemCount() != kTopLevel - 1) state.SkipWithError("not redone");
}

void BM_UndoRedoCalloutDropped(benchmark::State& state)
{
    UndoFixture f;
    const QPoint from = f.At(f.Top(0));
    // The press marks the first assembly as what is being dragged; the drop below names just the
    // tree as its source.
    f.form->TreeViewMouseDown(Qt::LeftButton, from.x(), from.y());
    // Dropping asks for the callout's details; the script accepts them unchanged.
    f.modal.AnswerDialog([](QDialog& d) {
        dynamic_cast<TGNoteForm&>(d).OKBtnClick();
        return platform::mrNone;
    });
    TTkDiagram* diagram = f.form->GetTkDiagram();
    f.form->OnTkDiagramDragDrop(diagram, f.form->TreeView, 100, 200);
    UndoRedo(state, f);
}

void BM_UndoRedoCalloutEdit(benchmark::State& state)
{
    UndoFixture f;
    // The last assembly has the longest list, 501 callouts on sheet 0. It is selected first
    // because its rows have to be in the list before row 0 can be picked.
    f.form->TreeView->setCurrentItem(f.Top(kTopLevel - 1));
    f.form->ListView->setCurrentItem(f.form->ListView->topLevelItem(0));
    f.modal.AnswerDialog([](QDialog& d) {
        auto& note = dynamic_cast<TGNoteForm&>(d);
        note.PosEdit->setText("Frame");
        note.OKBtnClick();
        return platform::mrNone;
    });
    f.form->ChangeNoteBtnClick();
    UndoRedo(state, f);
}

void BM_UndoRedoCalloutRemoved(benchmark::State& state)
{
    UndoFixture f;
    f.form->TreeView->setCurrentItem(f.Top(kTopLevel - 1));
    f.form->ListView->setCurrentItem(f.form->ListView->topLevelItem(0));
    // Queued ahead of the click, which asks for confirmation before it removes the callout.
    f.modal.AnswerMessage(platform::mrYes);
    f.form->RemoveNoteBtnClick();
    UndoRedo(state, f);
}

// The counterpart of ProductNamed for the sheet dialog, with the same rule that name must outlive
// the script.
platform::ScriptedModal::DialogScript SheetNamed(const char* name)
{
    return [name](QDialog& d) {
        auto& s = dynamic_cast<TGSheetPropertyForm&>(d);
        s.SheetNameEdit->setText(name);
        s.SheetPropOkOkButtonClick();
        return platform::mrNone;
    };
}

void BM_UndoRedoSheetAdded(benchmark::State& state)
{
    UndoFixture f;
    f.modal.AnswerDialog(SheetNamed("Added"));
    f.form->AddTabBtnClick();
    UndoRedo(state, f);
}

// Sheet 2 with its 2,000 callouts.
void BM_UndoRedoSheetRemoved(benchmark::State& state)
{
    UndoFixture f;
    // Index 1 is the sheet with id 1; it holds callouts 1, 6, 11 and so on up to 9996, which makes
    // 2,000.
    f.form->SchemaPgCtrl->setCurrentIndex(1);
    // This question is answered with OK, whereas removing a product or a callout is answered with
    // Yes.
    f.modal.AnswerMessage(platform::mrOk);
    f.form->RemoveTabBtnClick();
    UndoRedo(state, f);
    if (f.form->SchemaPgCtrl->count() != kSheets - 1) state.SkipWithError("not redone");
}

void BM_UndoRedoSheetProperties(benchmark::State& state)
{
    UndoFixture f;
    f.modal.AnswerDialog(SheetNamed("Renamed"));
    f.form->ChangeTabBtnClick();
    UndoRedo(state, f);
}

void BM_UndoRedoSheetMoved(benchmark::State& state)
{
    UndoFixture f;
    f.modal.AnswerDialog([](QDialog& d) {
        auto& m = dynamic_cast<TGSheetMovingForm&>(d);
        // Rows count from 0, so this picks the fourth entry of the list before confirming.
        m.SheetsList->setCurrentRow(3);
        m.OKBtnClick();
        return platform::mrNone;
    });
    f.form->MoveSheetMIClick();
    UndoRedo(state, f);
}

void BM_UndoRedoPrintSettings(benchmark::State& state)
{
    UndoFixture f;
    f.modal.AnswerDialog([](QDialog& d) {
        // Cast to the base class, which already has the fields and the OK handler the script uses.
        auto& p = dynamic_cast<TPublishSettingsFormBase&>(d);
        p.Fields[1]->Edit->setText("Part name");
        p.OKBtnClick();
        return platform::mrNone;
    });
    f.form->N7Click();
    UndoRedo(state, f);
}

// Both write benchmarks use this one path and delete the file when they finish, so neither leaves
// it behind for the other.
std::string BenchFile() { return QDir::tempPath().toStdString() + "/bench_editor_recovery.xml"; }

void BM_RecoveryCopy(benchmark::State& state)
{
    const TXMLElement& root = Schema();
    // Turning the tree into text is part of this time, which is why BM_PlainWrite calls
    // SaveXMLToString inside its loop.
    for (auto _ : state) benchmark::DoNotOptimize(SaveXMLToFile(&root, BenchFile()));
    std::remove(BenchFile().c_str());
}

// Peer: the same text written over the file in place, not whole-or-nothing.
void BM_PlainWrite(benchmark::State& state)
{
    const TXMLElement& root = Schema();
    for (auto _ : state) {
        const std::string text = SaveXMLToString(&root);
        FILE* out = std::fopen(BenchFile().c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    std::remove(BenchFile().c_str());
}

// The ratios' reporter, keeping the runs' counters (undo and redo apart) too.
class EditorReporter : public RatioReporter {
public:
    // Benchmark name first, then counter name, as in counters["BM_UndoRedoSheetMoved"]["undo_ms"].
    std::map<std::string, std::map<std::string, double>> counters;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            for (const auto& [key, counter] : r.counters) counters[r.benchmark_name()][key] = counter.value;
        // The base class must still get the runs, because main reads the times it collects in ms.
        RatioReporter::ReportRuns(runs);
    }
};

// Registered without repetitions or arguments, so the reported name is the bare function name that
// main looks up; an addition would put a suffix on it.
BENCHMARK(BM_OpenSchema)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefillList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainList)->Unit(benchmark::kMillisecond);
// Every kind of change the window records, in the order of the summary.
const std::pair<const char*, const char*> kUndoKinds[] = {
    {"BM_UndoRedoProductAdded", "product added"},
    {"BM_UndoRedoProductEdit", "product renamed"},
    {"BM_UndoRedoProductRemoval", "product removed"},
    {"BM_UndoRedoProductMoved", "product moved in the tree"},
    {"BM_UndoRedoCalloutDropped", "callout dropped onto a sheet"},
    {"BM_UndoRedoCalloutEdit", "callout edited"},
    {"BM_UndoRedoCalloutRemoved", "callout removed"},
    {"BM_UndoRedoCalloutMove", "callout moved on the sheet"},
    {"BM_UndoRedoSheetAdded", "sheet added"},
    {"BM_UndoRedoSheetRemoved", "sheet removed with 2,000 callouts"},
    {"BM_UndoRedoSheetProperties", "sheet renamed"},
    {"BM_UndoRedoSheetMoved", "sheet moved"},
    {"BM_UndoRedoPrintSettings", "print settings"},
};
// A benchmark added here also needs its row in kUndoKinds, spelled exactly like the function, or
// the summary leaves it out.
BENCHMARK(BM_UndoRedoProductAdded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoRedoProductEdit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoRedoProductRemoval)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoRedoProductMoved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoRedoCalloutDropped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoRedoCalloutEdit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoRedoCalloutRemoved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoRedoCalloutMove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoRedoSheetAdded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoRedoSheetRemoved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoRedoSheetProperties)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoRedoSheetMoved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoRedoPrintSettings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecoveryCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is constructed, which picks the platform; a value from the
    // environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The offscreen platform's note on every window shown would drown the table.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (!text.contains(QLatin1String("propagateSizeHints"))) std::fprintf(stderr, "%s\n", qPrintable(text));
        // Stands outside the filter above, so a fatal message ends the program even when its text
        // was not printed.
        if (type == QtFatalMsg) std::abort();
    });
    // The benchmarks create widgets, and Qt requires the application object before the first of
    // them.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    EditorReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& ms = reporter.ms;
    // Looking up a benchmark that did not run inserts 0 into the map; the test then yields a ratio
    // of 0 instead of a division by zero.
    auto ratio = [&](const char* a, const char* b) { return ms[b] > 0 ? ms[a] / ms[b] : 0.0; };
    std::printf("opening 5,000 products with 10,000 callouts on 5 sheets: %.1f ms, %.2f x a plain tree of the same "
                "items; refilling a list of 500 callouts: %.2f ms, %.2f x a plain list\n",
                ms["BM_OpenSchema"], ratio("BM_OpenSchema", "BM_PlainTree"), ms["BM_RefillList"],
                ratio("BM_RefillList", "BM_PlainList"));
    std::printf("undo and redo (one of each, 5,000 products and 10,000 callouts; a frame is 16 ms):\n");
    // Prints the mean of one undo plus one redo, then each half from the counters, then the share
    // of the time it takes to open the schema.
    for (const auto& [name, what] : kUndoKinds)
        std::printf("  %-36s %8.3f ms (undo %.3f, redo %.3f), %.4f x opening\n", what, ms[name],
                    reporter.counters[name]["undo_ms"], reporter.counters[name]["redo_ms"], ratio(name, "BM_OpenSchema"));
    std::printf("the recovery copy: %.1f ms, %.2f x a plain write\n", ms["BM_RecoveryCopy"],
                ratio("BM_RecoveryCopy", "BM_PlainWrite"));
    benchmark::Shutdown();
    return 0;
}
