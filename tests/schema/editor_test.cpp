// The callout schema editor window, driven as a user drives it: through its
// controls and event handlers, with the dialogs and message boxes answered
// by a script.
#include "callmarks/schema/gcallmarksmodel.h"
#include "callmarks/schema/gcallmarksunit.h"
#include "callmarks/schema/gitempropertyformunit.h"
#include "callmarks/schema/gnoteformunit.h"
#include "callmarks/schema/gpublishsettingsformunit.h"
#include "callmarks/schema/gsheetmovingformunit.h"
#include "callmarks/schema/gsheetpropertyformunit.h"
#include "callmarks/schema/gtabsheet.h"
#include "callmarks/schema/schemadocument.h"
#include "groundkit/xmlunit.h"
#include "outside/plotboard/tkdiagram.h"
#include "outside/widgetry/orbscalecombobox.h"
#include "platform/scriptedmodal.h"
#include "platform/text.h"
#include "tests/schema/realdrag.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoStack>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

using platform::ScriptedModal;
using Attrs = std::vector<std::pair<const char*, std::string>>;

// Turns a UTF-8 literal of this source into the std::string form the schema's attributes and the
// message boxes use. Text read from a Qt widget is compared with QString::fromUtf8 instead, so an
// expected value must go through the converter that matches the place it is read from.
std::string W(const char* utf8) { return platform::FromUtf8(utf8); }

// Appends a child and sets its attributes in the order given. The tests never delete the returned
// pointer: the element belongs to its parent, and the pointer serves to hang further children
// below it, as MakeSchema does with p1 and p11.
TXMLElement* Add(TXMLElement* parent, const char* name, const Attrs& attrs)
{
    TXMLElement* e = parent->AddItem();
    e->SetFElementName(name);
    for (const auto& [n, v] : attrs) e->Attributes().SetFAttr(n, v);
    return e;
}

std::string SamplesDir()
{
    // Climbs three levels from the test data folder: /r/a/b/c becomes /r, and the result is
    // /r/resources/samples/. A data folder ending in a slash would lose just that slash in the
    // first step and end one level too deep. The result keeps its closing slash because callers
    // append a file name directly.
    return std::filesystem::path(testutil::DataDir()).parent_path().parent_path().parent_path().string() +
           "/resources/samples/";
}

// Three sheets; products 1 (with 1.1 and 1.2), 2 and 3; callouts on
// several sheets, one without a sheet, one naming no sheet.
std::unique_ptr<TXMLElement> MakeSchema()
{
    auto root = std::make_unique<TXMLElement>();
    root->SetFElementName(kSchemaElem);
    // The counter gives the next new element its ID: the first product a test adds is expected to
    // get exactly "100". The fixture's own IDs start with a letter, so they cannot collide with
    // it.
    root->Attributes().SetFAttr(kMaxIdAttr, "100");
    Add(root.get(), kSheetElem, {{kIdAttr, "s0"}, {kCaptionAttr, W("Общий вид")}, {kPicFileAttr, "sample_sheet1.emf"}});
    Add(root.get(), kSheetElem, {{kIdAttr, "s1"}, {kCaptionAttr, "B"}, {kPicFileAttr, "sample_sheet2.emf"}});
    // The name climbs out of the source folder, so this sheet is expected to open with an empty
    // background although the picture it points to may well exist.
    Add(root.get(), kSheetElem, {{kIdAttr, "s2"}, {kCaptionAttr, "C"}, {kPicFileAttr, "../sample_sheet1.emf"}});
    TXMLElement* p1 = Add(root.get(), kProductElem, {{kIdAttr, "p1"}, {kPositionAttr, "1"}, {kNameAttr, W("Редуктор")}});
    // The area sits near the lower right corner of the 1000 x 700 picture. The selection tests
    // need it there: choosing its row must scroll the diagram, which a callout near the origin
    // would not cause.
    Add(p1, kNoteElem, {{kIdAttr, "n1"}, {kSheetRefAttr, "s0"}, {kIsAreaAttr, "1"}, {kCaptionAttr, "1"},
                        {kPositionAttr, "area:x=900;y=620;w=40;h=40;style=0"}});
    // A leader, since its area flag is 0. Quantity 2 with the show flag set makes its label "1
    // x2", and kind=1 is expected to be read as ansRound.
    Add(p1, kNoteElem, {{kIdAttr, "n2"}, {kSheetRefAttr, "s1"}, {kIsAreaAttr, "0"}, {kCaptionAttr, "1"},
                        {kQuantityAttr, "2"}, {kShowQuantityAttr, "1"},
                        {kPositionAttr, "expl:x1=150;y1=150;x2=100;y2=200;kind=1;arrow=2;end=0"}});
    // No sheet reference is given, so opening the schema writes "s0" into this callout. From then
    // on it counts as one of the first sheet's callouts: it is listed there, and it is removed
    // when that sheet's page goes.
    Add(p1, kNoteElem, {{kIdAttr, "n3"}, {kIsAreaAttr, "0"}, {kCaptionAttr, "1a"}, {kInstPointAttr, W("Рама")},
                        {kPositionAttr, "expl:x1=60;y1=40;x2=20;y2=80;kind=0;arrow=0;end=1"}});
    // Its sheet does not exist, so it gets no diagram object and its Data stays null. The status
    // bar still counts it, which is why the fixture has five callouts but four objects.
    Add(p1, kNoteElem, {{kIdAttr, "n9"}, {kSheetRefAttr, "gone"}, {kIsAreaAttr, "1"}, {kCaptionAttr, "9"}});
    TXMLElement* p11 = Add(p1, kProductElem, {{kIdAttr, "p11"}, {kPositionAttr, "1.1"}, {kNameAttr, W("Корпус")}});
    // Uses the short placement form of bare numbers: "10,20,30,15," is read as x=10, y=20, w=30,
    // h=15 and comes back from the diagram object as "area:x=10;y=20;w=30;h=15;style=0".
    Add(p11, kNoteElem, {{kIdAttr, "n4"}, {kSheetRefAttr, "s0"}, {kIsAreaAttr, "1"}, {kCaptionAttr, "1.1"},
                         {kPositionAttr, "10,20,30,15,"}});
    Add(p1, kProductElem, {{kIdAttr, "p12"}, {kPositionAttr, "1.2"}, {kNameAttr, W("Крышка")}});
    Add(root.get(), kProductElem, {{kIdAttr, "p2"}, {kPositionAttr, "2"}, {kNameAttr, W("Двигатель")},
                                   {kRefAttr, "docs/motor.pdf"}});
    Add(root.get(), kProductElem, {{kIdAttr, "p3"}, {kPositionAttr, "3"}, {kNameAttr, W("Муфта")}});
    AddColumnInfo(root.get());
    return root;
}

// Finds sheets, products and callouts alike at whatever depth they lie, and gives null for an ID
// that is not there, which the removal tests rely on. Look the element up again after an undo or a
// rebuild instead of keeping the pointer.
TXMLElement* ById(TXMLElement* root, const std::string& id) { return FindFirstXMLAttr(kIdAttr, id, root); }

// The document apart from its ID counter, which cancelled commands may advance.
std::string Body(const TXMLElement* root)
{
    // The counter is removed from a copy, so the live document and the element pointers the window
    // holds stay as they are. Tests that must see the counter too compare SaveXMLToString of the
    // root directly.
    std::unique_ptr<TXMLElement> copy = root->Clone(false);
    copy->Attributes().Remove(kMaxIdAttr);
    return SaveXMLToString(copy.get());
}

// Dialog answers.
ScriptedModal::DialogScript ProductDialog(const char* name, bool ok = true)
{
    // The script answers through the form's own OK or Cancel handler, so the dialog's checks run
    // as well: a blank name confirmed with OK ends as a cancel. The cast to a reference throws
    // when some other dialog was opened. The lambda keeps the pointer and not the text, so pass a
    // literal or something that outlives the dialog.
    return [name, ok](QDialog& d) {
        auto& f = dynamic_cast<TGItemPropertyForm&>(d);
        f.NameEdit->setText(QString::fromUtf8(name));
        ok ? f.OKBtnClick() : f.CancelBtnClick();
        return platform::mrNone;
    };
}

ScriptedModal::DialogScript NoteDialog(bool ok, const char* caption = nullptr, const char* place = nullptr,
                                       const char* quantity = nullptr, bool show = false)
{
    // A null argument leaves that field as the dialog filled it, so NoteDialog(true) accepts the
    // proposed caption. The show flag has no such "leave alone" value: it is set on each run, and
    // an answer that omits it unticks the quantity box.
    return [=](QDialog& d) {
        auto& f = dynamic_cast<TGNoteForm&>(d);
        if (caption) f.NoteCaptionEdit->setText(QString::fromUtf8(caption));
        if (place) f.PosEdit->setText(QString::fromUtf8(place));
        if (quantity) f.QuantityEdit->setText(QString::fromUtf8(quantity));
        f.ShowQuantityCheckBox->setChecked(show);
        ok ? f.OKBtnClick() : f.CancelBtnClick();
        return platform::mrNone;
    };
}

// One window on one schema; the schema outlives the window.
struct Editor {
    // Declared first, so the scripted answers are in place before the window is built and are the
    // last member to be destroyed. Queue an answer before the click that needs it, because the
    // dialog runs and returns inside that click.
    ScriptedModal modal;
    std::unique_ptr<TXMLElement> root;
    // Becomes null by itself if the window is destroyed elsewhere, so the delete in the destructor
    // cannot hit the same form twice.
    QPointer<TGCallmarksForm> form;
    std::vector<std::string> opened;
    // Counts calls of OnDocumentChanged. Moving a product, a callout or a page is reported here
    // while Modified stays false, so the tests check the two separately.
    int changes = 0;

    // The handlers are attached before the schema is opened, so a change reported during opening
    // would be counted. Tests that expect exactly one change after one move therefore also show
    // that opening reports none.
    explicit Editor(std::unique_ptr<TXMLElement> schema = MakeSchema(), bool readOnly = false,
                    const std::string& selectId = {})
        : root(std::move(schema))
    {
        form = new TGCallmarksForm;
        form->OnOpenLink = [this](const std::string& ref) { opened.push_back(ref); };
        form->OnDocumentChanged = [this] { ++changes; };
        form->OpenCallmarksForm(root.get(), SamplesDir(), readOnly, selectId);
        // Set before show, because the attribute takes effect when the widget is shown: the window
        // gets its layout and its children count as visible, but nothing appears on the screen.
        form->setAttribute(Qt::WA_DontShowOnScreen);
        form->show();
        // Lets the pending layout and show events run, so item rectangles and viewport sizes are
        // final before a test computes a mouse position from them.
        QCoreApplication::processEvents();
    }
    // The body of a destructor runs before the members are destroyed, so the window goes while the
    // schema it is linked to still exists. The opposite order would leave the form with dangling
    // elements.
    ~Editor() { delete form.data(); }

    // Looks the node up each time, since refilling a branch frees the old items; a node kept
    // across an expansion, an undo or a move may be dangling.
    QTreeWidgetItem* Node(const char* id) const { return form->FindNodeByProduct(ById(root.get(), id)); }
    // A row exists just while the callout's product is selected and its sheet is the active one,
    // so select and switch pages first.
    QTreeWidgetItem* Row(const char* id) const { return form->FindLIByNote(ById(root.get(), id)); }
    void Select(const char* productId) { form->TreeView->setCurrentItem(Node(productId)); }
    QPoint At(QTreeWidgetItem* node) const { return form->TreeView->visualItemRect(node).center(); }
    // A point three pixels above the bottom edge of the tree. It counts as empty space as long as
    // the rows do not reach that far down, which holds for the few products of the fixture.
    QPoint Empty() const { return QPoint(5, form->TreeView->viewport()->height() - 3); }
    // Calls the handler directly with viewport coordinates, without a Qt mouse event. It sets the
    // pressed product that a following drop or drag uses; over empty space it clears it.
    void Press(const QPoint& p) { form->TreeViewMouseDown(Qt::LeftButton, p.x(), p.y()); }
    // The cast is unchecked and an index past the last page yields a null widget, so assert the
    // page count before asking for a page that may be missing.
    TTkDiagram* Diagram(int page) const { return static_cast<TGTabSheet*>(form->SchemaPgCtrl->widget(page))->TkDiagram; }
    std::vector<std::string> ListCaptions() const
    {
        std::vector<std::string> r;
        for (int i = 0; i < form->ListView->topLevelItemCount(); ++i)
            r.push_back(platform::FromQString(form->ListView->topLevelItem(i)->text(0)));
        return r;
    }
    // Counts what is drawn and not what the document holds: areas and leaders over all pages. For
    // the fixture that is n1, n4 and n3 on the first sheet and n2 on the second, four in total.
    int Objects() const
    {
        int n = 0;
        for (int i = 0; i < form->SchemaPgCtrl->count(); ++i) n += Diagram(i)->GetAreaCount() + Diagram(i)->GetExplCount();
        return n;
    }
    // Saving and reopening gives the same document.
    void ExpectRoundTrip() const
    {
        // Opening can itself write to a schema, as it does for a callout without a sheet. Equal
        // text after a second opening therefore shows that the saved document is already complete
        // and that loading it adds or drops nothing.
        const std::string saved = SaveXMLToString(root.get());
        Editor again(LoadXMLFromString(saved));
        EXPECT_TRUE(again.form->SchemaLoaded());
        EXPECT_EQ(SaveXMLToString(again.root.get()), saved);
    }
};

// Checks the state right after opening from three sides: the pages and their pictures, the tree,
// and the link between each callout element and its diagram object in both directions.
TEST(EditorOpen, BuildsPagesTreeAndCallouts)
{
    Editor e;
    TGCallmarksForm& f = *e.form;
    EXPECT_TRUE(f.SchemaLoaded());
    EXPECT_FALSE(f.Modified());
    EXPECT_EQ(f.windowTitle(), QString::fromUtf8("Редактор схемы с выносками"));
    ASSERT_EQ(f.SchemaPgCtrl->count(), 3);
    EXPECT_EQ(f.SchemaPgCtrl->currentIndex(), 0);
    EXPECT_EQ(f.SchemaPgCtrl->tabText(0), QString::fromUtf8("Общий вид"));
    EXPECT_EQ(f.SchemaPgCtrl->tabText(2), "C");
    // Pictures come from the source folder; a name leaving it is not followed.
    EXPECT_EQ(e.Diagram(0)->BackGroundSize(), QSize(1000, 700));
    EXPECT_FALSE(e.Diagram(1)->BackGroundSize().isEmpty());
    EXPECT_TRUE(e.Diagram(2)->BackGroundSize().isEmpty());
    // Whole tree filled, no placeholders left.
    EXPECT_EQ(f.TreeView->topLevelItemCount(), 3);
    // The nested product has a node without anyone having expanded its parent. The assertion is
    // fatal because the lines after it presume a filled tree.
    ASSERT_NE(e.Node("p11"), nullptr);
    EXPECT_EQ(e.Node("p1")->childCount(), 2);
    EXPECT_EQ(e.Node("p1")->text(0), QString::fromUtf8("1:  Редуктор"));
    // Objects: every callout on an existing sheet; the one without a sheet lands on the first.
    EXPECT_EQ(e.Objects(), 4);
    // Opening filled in this reference, yet Modified was false above: repairing a missing sheet
    // does not count as an edit by the user.
    EXPECT_EQ(ById(e.root.get(), "n3")->Attributes().GetFAttr(kSheetRefAttr), "s0");
    EXPECT_EQ(ById(e.root.get(), "n9")->Data(), nullptr);
    // Index 1 is the second area drawn on the sheet, n4 after n1, and its placement is already
    // given in the long form.
    EXPECT_EQ(e.Diagram(0)->GetAreaNotes(1)->GetPlacement(), "area:x=10;y=20;w=30;h=15;style=0");
    auto* leader = e.Diagram(1)->GetExpls(0);
    EXPECT_EQ(leader->GetText(), "1  x2");
    EXPECT_EQ(leader->GetKind(), ansRound);
    EXPECT_EQ(static_cast<TGTabSheet*>(f.SchemaPgCtrl->widget(1))->FindTkObjByNote(ById(e.root.get(), "n2")), leader);
    EXPECT_EQ(leader->GetColor(), 0u);
    e.ExpectRoundTrip();
}

// A product ID selects its node and fills the list with its callouts on the first sheet. For p1
// that is n1 and n3, captions "1" and "1a"; n2 lies on another sheet and n9 on none. An unknown,
// empty or callout ID selects no node and leaves the list empty.
TEST(EditorOpen, SelectsByID)
{
    struct Case { const char* id; const char* node; std::vector<std::string> list; };
    const Case cases[] = {
        {"", nullptr, {}},
        {"p1", "p1", {"1", "1a"}},
        {"p11", "p11", {"1.1"}},
        {"n1", nullptr, {}},   // the list shows no callout before a product is chosen
        {"zz", nullptr, {}},
    };
    for (const Case& c : cases) {
        Editor e(MakeSchema(), false, c.id);
        SCOPED_TRACE(c.id);
        EXPECT_EQ(e.form->SelectedNode(), c.node ? e.Node(c.node) : nullptr);
        EXPECT_EQ(e.ListCaptions(), c.list);
        EXPECT_FALSE(e.form->Modified());
        EXPECT_EQ(e.form->ChangeItemBtn->isEnabled(), c.node != nullptr);
        // Holds for a filled list too: listing the callouts makes no row current, so there is
        // nothing to remove yet.
        EXPECT_FALSE(e.form->RemoveNoteBtn->isEnabled());
    }
}

// The sheet of the selected product's first callout comes to the front
// when none of its callouts lies on the active sheet.
TEST(EditorOpen, SelectingAProductShowsTheSheetOfItsCallouts)
{
    // Here sheets names the sheet of each callout added to the product before opening, in order,
    // and page is the tab expected in front. With gone, s2, s1 the first is skipped, s2 is the
    // first that exists, and its page index is 2.
    struct Case { const char* id; std::vector<const char*> sheets; int page; std::vector<std::string> list; };
    const Case cases[] = {
        {"p1", {}, 0, {"1", "1a"}},                  // its callouts on s0 and s1: the first sheet stays
        {"p3", {"s1"}, 1, {"3"}},
        {"p3", {"gone", "s2", "s1"}, 2, {"3"}},      // a callout on no sheet is passed over
        {"p3", {"gone"}, 0, {}},
        {"p12", {}, 0, {}},                          // no callouts at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " with " + std::to_string(c.sheets.size()) + " callout(s)");
        std::unique_ptr<TXMLElement> schema = MakeSchema();
        for (const char* sheet : c.sheets)
            Add(ById(schema.get(), c.id), kNoteElem,
                {{kSheetRefAttr, sheet}, {kIsAreaAttr, "1"}, {kCaptionAttr, "3"}, {kPositionAttr, "5,5,20,20,"}});
        // Opened read-only, where the tree and list panels are hidden. Selection, page switch and
        // list contents must work the same there.
        Editor e(std::move(schema), true, c.id);
        EXPECT_EQ(e.form->SchemaPgCtrl->currentIndex(), c.page);
        EXPECT_EQ(e.form->SelectedNode(), e.Node(c.id));
        EXPECT_EQ(e.ListCaptions(), c.list);
        EXPECT_FALSE(e.form->Modified());
    }
}

// The temp folder named by TEMP (UTF-8 in the environment) is the work
// folder, and so the source folder when none is given.
TEST(EditorOpen, WorkFolderFromACyrillicTemp)
{
    testutil::TempFolder dir;
    const std::string tempUtf8 = dir.Path() + "Временная папка";
    std::filesystem::create_directory(tempUtf8);
    std::filesystem::copy_file(SamplesDir() + "sample_sheet1.emf", tempUtf8 + "/sample_sheet1.emf");
    const std::string temp = W(tempUtf8.c_str());
    struct Case { std::string temp, tmpdir, workDir; };  // an empty value: the variable unset
    const Case cases[] = {
        {tempUtf8, "", temp + "/"},
        {tempUtf8 + "/", "", temp + "/"},
        {"", tempUtf8, temp + "/"},
        {"", "", "/tmp/"},
    };
    const char* saved[2] = {std::getenv("TEMP"), std::getenv("TMPDIR")};
    // The texts are copied before anything is set, because a later setenv or unsetenv may
    // invalidate what getenv returned. Afterwards the saved pointers serve just to tell whether a
    // variable existed.
    const std::string savedText[2] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : ""};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workDir);
        c.temp.empty() ? unsetenv("TEMP") : setenv("TEMP", c.temp.c_str(), 1);
        c.tmpdir.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", c.tmpdir.c_str(), 1);
        std::unique_ptr<TXMLElement> schema = CreateEmptySchemaElement();
        schema->Items(0)->Attributes().SetFAttr(kPicFileAttr, "sample_sheet1.emf");
        // Built without Editor, which would pass the samples folder as the source folder. The
        // empty source folder below is what makes the form fall back on its work folder.
        QPointer<TGCallmarksForm> form = new TGCallmarksForm;
        EXPECT_EQ(form->GetWorkDir(), c.workDir);
        form->OpenCallmarksForm(schema.get(), "", false, "");
        EXPECT_EQ(form->GetSrcDir(), c.workDir);
        // The picture was copied into the temporary folder alone, so the /tmp/ case cannot expect
        // to load it.
        if (c.workDir == temp + "/") {
            EXPECT_TRUE(form->PictureErrors().empty());
            auto* page = static_cast<TGTabSheet*>(form->SchemaPgCtrl->widget(0));
            EXPECT_EQ(page->TkDiagram->BackGroundSize(), QSize(1000, 700));
        }
        // The folder is given without its closing slash and read back with one, so code that
        // appends a file name can rely on it.
        form->SetWorkDir(temp);
        EXPECT_EQ(form->GetWorkDir(), temp + "/");
        delete form.data();
    }
    // Puts the environment back for the tests that follow. A variable that did not exist is unset
    // again instead of being left as an empty one. The checks above are nonfatal, so a failure
    // among them still reaches this loop.
    for (int i = 0; i < 2; ++i) {
        const char* name = i ? "TMPDIR" : "TEMP";
        saved[i] ? setenv(name, savedText[i].c_str(), 1) : unsetenv(name);
    }
}

// A chain of products as deep as asked, with one callout on the deepest.
std::unique_ptr<TXMLElement> DeepSchema(int depth)
{
    // The empty schema already has one sheet, referred to here as "0", and the callout needs it to
    // get a diagram object. IDs run from p0 to p followed by depth - 1, each product being the
    // child of the one before.
    std::unique_ptr<TXMLElement> root = CreateEmptySchemaElement();
    TXMLElement* product = root.get();
    for (int i = 0; i < depth; ++i) product = Add(product, kProductElem, {{kIdAttr, "p" + std::to_string(i)}});
    Add(product, kNoteElem, {{kIdAttr, "deep"}, {kSheetRefAttr, "0"}, {kIsAreaAttr, "1"}, {kPositionAttr, "5,5,20,20,"}});
    return root;
}

// Tests both sides of the limit. At exactly the limit, which the message gives as 1000, the
// deepest product p999 can be selected and its callout is drawn. One level more is refused, and so
// is a chain of 30000.
TEST(EditorOpen, ProductsNestedDeeperThanTheTreeShowsAreRefused)
{
    {
        Editor e(DeepSchema(kMaxProductDepth), false, "p" + std::to_string(kMaxProductDepth - 1));
        EXPECT_TRUE(e.form->SchemaLoaded());
        EXPECT_TRUE(e.form->LoadError().empty());
        EXPECT_NE(e.form->SelectedNode(), nullptr);
        EXPECT_EQ(e.ListCaptions().size(), 1u);
        EXPECT_NE(ById(e.root.get(), "deep")->Data(), nullptr);
    }
    for (const int depth : {kMaxProductDepth + 1, 30000}) {
        SCOPED_TRACE(depth);
        Editor e(DeepSchema(depth));
        EXPECT_FALSE(e.form->SchemaLoaded());
        EXPECT_EQ(platform::ToUtf8(e.form->LoadError()),
                  "Изделия схемы вложены на " + std::to_string(depth) + " уровней, окно показывает не больше 1000.");
        EXPECT_EQ(e.form->SchemaPgCtrl->count(), 0);
        EXPECT_EQ(e.form->TreeView->topLevelItemCount(), 0);
        // The document is as it was: every element there, none linked to the window.
        const std::vector<TXMLElement*> all = e.root->Children(true, false);
        // The products plus the one sheet and the one callout: for a depth of 30000 that makes
        // 30002 elements. A refused schema must keep them all.
        EXPECT_EQ(all.size(), size_t(depth) + 2);
        EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](const TXMLElement* x) { return !x->Data(); }));
    }
}

// A sheet's picture is opened only by the name that was checked.
// A sheet's picture is opened only by the name that was checked.
TEST(EditorOpen, PictureNamesHoldingANulAreRefused)
{
    // The lengths are spelled out because a std::string built from a plain literal stops at the
    // first NUL. For the second case that is 17 characters of the name, one NUL and 4 of ".png",
    // 22 in all. Code that passed such a name on as a C string would open sample_sheet1.emf after
    // having checked a different name.
    struct Case { std::string picFile; QSize background; };
    const Case cases[] = {
        {"sample_sheet1.emf", QSize(1000, 700)},
        {std::string("sample_sheet1.emf\0.png", 22), QSize(0, 0)},
        {std::string("..\0", 3), QSize(0, 0)},
        {std::string("\0sample_sheet1.emf", 18), QSize(0, 0)},
    };
    for (const Case& c : cases) {
        // The length identifies the case, 17, 22, 3 or 18, and avoids printing a name with a NUL
        // in it.
        SCOPED_TRACE(c.picFile.size());
        std::unique_ptr<TXMLElement> schema = CreateEmptySchemaElement();
        schema->Items(0)->Attributes().SetFAttr(kPicFileAttr, c.picFile);
        Editor e(std::move(schema));
        ASSERT_TRUE(e.form->SchemaLoaded());
        EXPECT_EQ(e.Diagram(0)->BackGroundSize(), c.background);
        // A refused name leaves the sheet without a background but is not listed as a picture
        // error, unlike a file that could not be found.
        EXPECT_TRUE(e.form->PictureErrors().empty());
    }
}

// ImportSchema replaces the window's schema. The steps depend on each other: the first root is
// imported, left for another one, and then imported again, so it must come through unchanged and
// with its links to the window cleared in between.
TEST(EditorOpen, TakesSchemasOver)
{
    Editor e;
    TGCallmarksForm& f = *e.form;
    // The same root again: rebuilt, nothing lost.
    const std::string before = Body(e.root.get());
    EXPECT_TRUE(f.ImportSchema(e.root.get()));
    EXPECT_EQ(Body(e.root.get()), before);
    EXPECT_EQ(e.Objects(), 4);
    EXPECT_TRUE(f.ImportSchema(nullptr));
    // Another root: the first stays whole and unlinked for its owner.
    std::unique_ptr<TXMLElement> other = CreateEmptySchemaElement();
    EXPECT_TRUE(f.ImportSchema(other.get()));
    EXPECT_EQ(f.SchemaPgCtrl->count(), 1);
    EXPECT_EQ(f.TreeView->topLevelItemCount(), 0);
    EXPECT_EQ(Body(e.root.get()), before);
    for (TXMLElement* el : e.root->Children(true, true)) EXPECT_EQ(el->Data(), nullptr);
    // No sheet: no diagram to draw on.
    auto bare = std::make_unique<TXMLElement>();
    bare->SetFElementName(kSchemaElem);
    // The one import in this test that must fail: a schema needs at least one sheet. The original
    // root can still be imported right after it.
    EXPECT_FALSE(f.ImportSchema(bare.get()));
    // Colours follow the import wizard's colour choice.
    f.ImageSettings.FColorProperty = cpInvert;
    EXPECT_TRUE(f.ImportSchema(e.root.get()));
    // The leader and area colour is 0 by default; inverted it becomes 0xFFFFFF. The setting is
    // read during the import, so it has to be set beforehand.
    EXPECT_EQ(e.Diagram(0)->GetAreaNotes(0)->GetColor(), 0xFFFFFFu);
    // Dropping all pages removes the callouts drawn on them; sheets stay.
    f.RemoveAllSheet();
    EXPECT_EQ(f.SchemaPgCtrl->count(), 0);
    // n3 goes as well, since opening had placed it on the first sheet. n9 was never drawn on a
    // page, so nothing removes it, and the sheet elements outlive their pages.
    for (const char* gone : {"n1", "n2", "n3", "n4"}) EXPECT_EQ(ById(e.root.get(), gone), nullptr) << gone;
    EXPECT_NE(ById(e.root.get(), "n9"), nullptr);
    EXPECT_NE(ById(e.root.get(), "s1"), nullptr);
}

// A read-only window hides the editing panels and buttons but keeps its handlers. The test
// therefore calls the handlers directly and checks that no dialog is asked for, that links are
// still followed and that no drag begins.
TEST(EditorReadOnly, IsAViewerThatFollowsLinks)
{
    Editor e(MakeSchema(), true);
    TGCallmarksForm& f = *e.form;
    for (QWidget* w : std::initializer_list<QWidget*>{f.TreeViewPanel, f.ListViewPanel, f.SchemaBtn, f.SquareNoteBtn,
                                                      f.RoundNoteBtn, f.SquareNoteWithArrowBtn, f.RoundNoteWithArrowBtn,
                                                      f.StraightNoteWithArrow, f.SquareNoteArrowBtn,
                                                      f.StraightNoteArrowBtn, f.NoteArrowBtn, f.Separators[0]})
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    // With the style buttons before it hidden, the scale label moves to the left edge of the
    // toolbar.
    EXPECT_EQ(f.ScaleLabel->x(), 8);
    EXPECT_TRUE(e.Diagram(0)->GetReadOnly());

    // Double-clicks open nothing; Enter follows the product's link.
    e.Select("p2");
    f.TreeViewDblClick();
    e.Select("p1");
    f.ListView->setCurrentItem(e.Row("n1"));
    f.ListViewDblClick();
    EXPECT_TRUE(e.modal.Log().empty());
    e.Select("p2");
    QTest::keyClick(f.TreeView, Qt::Key_Return);
    EXPECT_EQ(e.opened, std::vector<std::string>{"docs/motor.pdf"});

    // Activating a callout follows its product's link (none here, so nothing).
    e.opened.clear();
    TTkBase* area = e.Diagram(0)->GetAreaNotes(0);
    // Selection comes before activation, as with a real double-click, so the callout's product is
    // known when its link is looked for.
    f.OnTkSelect(e.Diagram(0), area);
    f.OnTkActivate(e.Diagram(0), area);
    EXPECT_TRUE(e.opened.empty());
    // Written straight into the element, without telling the window: the link is read from the
    // document at the moment of activation and not kept from loading.
    ById(e.root.get(), "p1")->Attributes().SetFAttr(kRefAttr, "http://host/p1");
    f.OnTkActivate(e.Diagram(0), area);
    EXPECT_EQ(e.opened, std::vector<std::string>{"http://host/p1"});

    // No drag starts, nothing is dropped.
    const QPoint p = e.At(e.Node("p3"));
    e.Press(p);
    f.TreeViewMouseMove(Qt::LeftButton, p.x() + 30, p.y() + 30);
    EXPECT_FALSE(f.Dragging());
    // A drag that runs clears the pressed node before the handler returns, so a node still pressed
    // after a 30 pixel move shows that none was started.
    EXPECT_EQ(f.PressedNode(), e.Node("p3"));  // no drag ran
    EXPECT_TRUE(e.modal.Log().empty());
    EXPECT_FALSE(f.Modified());
}

// The new position is the parent's number and the next free place: three products at the top give
// "4", 1.1 and 1.2 under p1 give "1.3", and p11 without sub-products gives "1.1.1".
TEST(EditorProducts, AddKeepsOnlyConfirmedProducts)
{
    struct Case { const char* parent; const char* name; bool ok; const char* position; };
    const Case cases[] = {
        {nullptr, "Рама", true, "4"},
        {"p1", "Вал", true, "1.3"},
        {"p11", "Шпонка", true, "1.1.1"},
        {nullptr, "Рама", false, nullptr},
        {"p1", "   ", true, nullptr},  // a blank name cancels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor e;
        if (c.parent) e.Select(c.parent);
        // Compared without the ID counter, so the check concerns just whether the refused product
        // left an element or an attribute behind.
        const std::string before = Body(e.root.get());
        TXMLElement* parent = c.parent ? ById(e.root.get(), c.parent) : e.root.get();
        const int nodesBefore = c.parent ? e.Node(c.parent)->childCount() : e.form->TreeView->topLevelItemCount();
        e.modal.AnswerDialog(ProductDialog(c.name, c.ok));
        e.form->AddItemBtn->click();
        const int nodes = c.parent ? e.Node(c.parent)->childCount() : e.form->TreeView->topLevelItemCount();
        if (!c.position) {
            // After a refusal no node is selected, not even the one that was chosen as the parent.
            EXPECT_EQ(e.form->SelectedNode(), nullptr);
            EXPECT_EQ(Body(e.root.get()), before);
            EXPECT_EQ(nodes, nodesBefore);
            EXPECT_FALSE(e.form->Modified());
            continue;
        }
        EXPECT_TRUE(e.form->Modified());
        // A new product is appended behind the parent's other children, callouts included, so it
        // is the last item of its parent.
        TXMLElement* added = parent->Items(parent->Count() - 1);
        EXPECT_EQ(added->ElementName(), kProductElem);
        EXPECT_EQ(added->Attributes().GetFAttr(kIdAttr), "100");
        EXPECT_EQ(added->Attributes().GetFAttr(kPositionAttr), c.position);
        EXPECT_EQ(e.form->SelectedNode(), e.form->FindNodeByProduct(added));  // the new product is the selected one
        ASSERT_EQ(nodes, nodesBefore + 1);
        EXPECT_EQ(e.form->FindNodeByProduct(added)->text(0),
                  QString::fromUtf8(c.position) + ":  " + QString::fromUtf8(c.name));
        e.ExpectRoundTrip();
    }
}

TEST(EditorProducts, NewNodeUnderUnfilledNodeCountsThePlaceholder)
{
    Editor e;
    // Resets the tree to unread top-level nodes. A node with sub-products then has one child
    // showing "$", to be replaced by the real ones when the node is expanded.
    e.form->ReadProduct(nullptr);  // top-level nodes again, each holding "$"
    QTreeWidgetItem* p1 = e.Node("p1");
    ASSERT_EQ(p1->childCount(), 1);
    EXPECT_EQ(p1->child(0)->text(0), "$");
    e.form->TreeView->setCurrentItem(p1);
    e.modal.AnswerDialog(ProductDialog("Вал"));
    e.form->AddItemBtnClick();
    TXMLElement* product = ById(e.root.get(), "p1");
    // The number is taken from the children of the tree node and not of the element: the
    // placeholder counts as one, so the new product is the second, "1.2". Filling the node first
    // would change the result.
    EXPECT_EQ(product->Items(product->Count() - 1)->Attributes().GetFAttr(kPositionAttr), "1.2");
    // Expanding reads the sub-products in place of the placeholder.
    p1->setExpanded(true);
    // p11, p12 and the new product; the placeholder is gone. Reading takes them from the document,
    // so the node added by hand is not there twice.
    EXPECT_EQ(p1->childCount(), 3);
}

// A rename goes through the product dialog, and Enter in the tree opens the same one as the
// button. Removal asks a question whose default is No, and just a Yes takes the product with all
// that lies under it.
TEST(EditorProducts, ChangeAndRemoveAskFirst)
{
    Editor e;
    TGCallmarksForm& f = *e.form;
    e.Select("p2");
    e.modal.AnswerDialog(ProductDialog("Мотор", false));
    f.ChangeItemBtn->click();
    EXPECT_FALSE(f.Modified());
    e.modal.AnswerDialog(ProductDialog("Мотор"));
    QTest::keyClick(f.TreeView, Qt::Key_Return);
    EXPECT_TRUE(f.Modified());
    EXPECT_EQ(e.Node("p2")->text(0), QString::fromUtf8("2:  Мотор"));

    f.SetModified(false);
    e.Select("p1");
    e.modal.AnswerMessage(platform::mrNo);
    f.RemoveItemBtn->click();
    EXPECT_EQ(e.modal.Last().text, RemoveProductQuestion());
    EXPECT_EQ(e.modal.Last().caption, W("Удаление"));
    EXPECT_EQ(e.modal.Last().type, platform::MsgDlgType::Confirmation);
    EXPECT_EQ(e.modal.Last().buttons, unsigned(platform::mbYes | platform::mbNo));
    EXPECT_EQ(e.modal.Last().defaultButton, unsigned(platform::mbNo));
    EXPECT_NE(ById(e.root.get(), "p1"), nullptr);
    EXPECT_FALSE(f.Modified());

    e.modal.AnswerMessage(platform::mrYes);
    f.RemoveItemBtn->click();
    EXPECT_TRUE(f.Modified());
    EXPECT_EQ(ById(e.root.get(), "p1"), nullptr);
    // n4 belonged to p11 inside p1, so removal reaches nested products. The fixture's other drawn
    // callouts are p1's own, which is why no object is left on any sheet.
    EXPECT_EQ(ById(e.root.get(), "n4"), nullptr);
    EXPECT_EQ(f.TreeView->topLevelItemCount(), 2);
    EXPECT_EQ(e.Objects(), 0);
    EXPECT_EQ(e.form->ListView->topLevelItemCount(), 0);
    e.ExpectRoundTrip();
}

// The command buttons follow the last selection: with a callout row current, the callout buttons
// work and the product's remove button is off. Cancelling drops what was typed, and confirming
// updates the element, the diagram label and the row together.
TEST(EditorNotes, ChangeAndRemove)
{
    Editor e(MakeSchema(), false, "p1");
    TGCallmarksForm& f = *e.form;
    f.ListView->setCurrentItem(e.Row("n3"));
    EXPECT_TRUE(f.ChangeNoteBtn->isEnabled());
    EXPECT_FALSE(f.RemoveItemBtn->isEnabled());

    e.modal.AnswerDialog(NoteDialog(false, "77"));
    f.ChangeNoteBtn->click();
    EXPECT_FALSE(f.Modified());
    EXPECT_EQ(ById(e.root.get(), "n3")->Attributes().GetFAttr(kCaptionAttr), "1a");

    // The row is picked again after each dialog instead of relying on the earlier item still being
    // current.
    f.ListView->setCurrentItem(e.Row("n3"));
    e.modal.AnswerDialog(NoteDialog(true, "7", "Опора", "3", true));
    f.ChangeNoteBtn->click();
    EXPECT_TRUE(f.Modified());
    TXMLElement* n3 = ById(e.root.get(), "n3");
    // Data holds a void pointer that was stored as a TTkBase, so it must be cast back to TTkBase
    // first and to the leader type after that. The label joins caption and quantity: "7" and "3"
    // give "7  x3".
    EXPECT_EQ(static_cast<TTkExpl*>(static_cast<TTkBase*>(n3->Data()))->GetText(), "7  x3");
    ASSERT_NE(e.Row("n3"), nullptr);
    EXPECT_EQ(e.Row("n3")->text(1), QString::fromUtf8("Опора"));

    f.SetModified(false);
    f.ListView->setCurrentItem(e.Row("n3"));
    e.modal.AnswerMessage(platform::mrNo);
    f.RemoveNoteBtn->click();
    EXPECT_EQ(e.modal.Last().text, RemoveNoteQuestion());
    EXPECT_EQ(e.modal.Last().defaultButton, unsigned(platform::mbNo));
    EXPECT_NE(ById(e.root.get(), "n3"), nullptr);
    e.modal.AnswerMessage(platform::mrYes);
    f.RemoveNoteBtn->click();
    EXPECT_TRUE(f.Modified());
    EXPECT_EQ(ById(e.root.get(), "n3"), nullptr);
    // Of p1's callouts on the active sheet n1 is the one left; n2 stays in the document but is on
    // another page.
    EXPECT_EQ(e.ListCaptions(), std::vector<std::string>{"1"});
    EXPECT_EQ(e.Diagram(0)->GetExplCount(), 0);
    e.ExpectRoundTrip();
}

// The list is the meeting of two choices, the selected product and the active page, so switching
// the page alone refills it.
TEST(EditorNotes, ListShowsTheActiveSheetAndSorts)
{
    Editor e(MakeSchema(), false, "p1");
    TGCallmarksForm& f = *e.form;
    EXPECT_EQ(e.ListCaptions(), (std::vector<std::string>{"1", "1a"}));
    f.SchemaPgCtrl->setCurrentIndex(1);
    EXPECT_EQ(e.ListCaptions(), std::vector<std::string>{"1"});
    // Each row carries the address of its element as an integer in the user role of column 0. This
    // is how a row is led back to its callout, so an element must not be freed while its row
    // remains.
    EXPECT_EQ(e.Row("n2")->data(0, Qt::UserRole).value<quintptr>(), reinterpret_cast<quintptr>(ById(e.root.get(), "n2")));
    f.SchemaPgCtrl->setCurrentIndex(0);

    TXMLElement* p1 = ById(e.root.get(), "p1");
    // Added to the document behind the window's back and without a placement. They appear after
    // ReadNote, in document order, which gives the unsorted list checked first.
    for (const char* caption : {"10", "2"})
        Add(p1, kNoteElem, {{kIdAttr, caption}, {kSheetRefAttr, "s0"}, {kCaptionAttr, caption}});
    f.ReadNote(e.Node("p1"));
    f.ListViewColumnClick(1);  // other columns do not sort
    EXPECT_EQ(e.ListCaptions(), (std::vector<std::string>{"1", "1a", "10", "2"}));
    f.ListViewColumnClick(0);
    // The first click on the caption column sorts downwards and the next one upwards. Captions are
    // compared as text and not as numbers: "10" comes before "1a" since the digit 0 sorts before
    // the letter, and both come before "2".
    EXPECT_EQ(e.ListCaptions(), (std::vector<std::string>{"2", "1a", "10", "1"}));
    f.ListViewColumnClick(0);
    EXPECT_EQ(e.ListCaptions(), (std::vector<std::string>{"1", "10", "1a", "2"}));
}

// Clicks a style and an arrow button, drops a product on the sheet and compares the created object
// with the table. For an area the arrow columns are not examined, since the arrow buttons are
// disabled then.
TEST(EditorDrop, CreatesTheCalloutOfTheChosenStyle)
{
    struct Case {
        const char* style;
        const char* arrow;  // nullptr: all arrow buttons up
        bool isArea;
        AreaNoteStyle shape, arrowStyle;
        bool endFlag;
    };
    const Case cases[] = {
        {"SquareNoteBtn", nullptr, true, ansSquare, ansSquare, true},
        {"RoundNoteBtn", nullptr, true, ansRound, ansSquare, true},
        {"SquareNoteWithArrowBtn", "SquareNoteArrowBtn", false, ansSquare, ansSquare, true},
        {"RoundNoteWithArrowBtn", "NoteArrowBtn", false, ansRound, ansPlain, false},
        {"StraightNoteWithArrow", "StraightNoteArrowBtn", false, ansPlain, ansPlain, true},
        {"SquareNoteWithArrowBtn", nullptr, false, ansSquare, ansSquare, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + " " + (c.arrow ? c.arrow : "-"));
        Editor e;
        TGCallmarksForm& f = *e.form;
        auto* style = f.findChild<QToolButton*>(c.style);
        QTest::mouseClick(style, Qt::LeftButton);
        EXPECT_TRUE(style->isChecked());
        EXPECT_EQ(f.NoteArrowBtn->isEnabled(), !c.isArea);
        // The straight arrow button is down by default, so it has to be released to get the case
        // without any arrow style. That case gives the same arrow as the square one.
        if (!c.arrow) f.StraightNoteArrowBtn->setChecked(false);
        else if (auto* arrow = f.findChild<QToolButton*>(c.arrow); !arrow->isChecked())
            QTest::mouseClick(arrow, Qt::LeftButton);

        // The drop does not name a product; it takes the one pressed last in the tree. Without
        // this press the drop would create nothing.
        e.Press(e.At(e.Node("p12")));
        bool accept = false;
        f.OnTkDiagramDragOver(e.Diagram(0), f.TreeView, 100, 200, accept);
        EXPECT_TRUE(accept);
        e.modal.AnswerDialog(NoteDialog(true));
        f.OnTkDiagramDragDrop(e.Diagram(0), f.TreeView, 100, 200);
        EXPECT_TRUE(f.Modified());
        TXMLElement* p12 = ById(e.root.get(), "p12");
        ASSERT_EQ(p12->Count(), 1);
        TXMLElement* note = p12->Items(0);
        EXPECT_EQ(note->Attributes().GetFAttr(kIsAreaAttr), c.isArea ? "1" : "0");
        EXPECT_EQ(note->Attributes().GetFAttr(kCaptionAttr), "1.2");
        EXPECT_EQ(note->Attributes().GetFAttr(kSheetRefAttr), "s0");
        auto* object = static_cast<TTkBase*>(note->Data());
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetData(), note);
        // The element must hold the same placement text as its object right after the drop,
        // without waiting for a later move.
        EXPECT_EQ(note->Attributes().GetFAttr(kPositionAttr), object->GetPlacement());
        if (c.isArea) {
            auto* area = dynamic_cast<TTkArea*>(object);
            ASSERT_NE(area, nullptr);
            // The drop point becomes the corner of the area, which starts at 50 x 50.
            EXPECT_EQ(area->GetCoords(), QPoint(100, 200));
            EXPECT_EQ(area->GetSize(), QSize(50, 50));
            EXPECT_EQ(area->GetStyle(), c.shape);
        } else {
            auto* leader = dynamic_cast<TTkExpl*>(object);
            ASSERT_NE(leader, nullptr);
            // The arrow tip goes to the drop point and the text is set 50 to the right and 50 up:
            // (100 + 50, 200 - 50) is (150, 150).
            EXPECT_EQ(leader->GetTextPoint(), QPoint(150, 150));
            EXPECT_EQ(leader->GetArrowPoint(), QPoint(100, 200));
            EXPECT_EQ(leader->GetKind(), c.shape);
            EXPECT_EQ(leader->GetArrowStyle(), c.arrowStyle);
            EXPECT_EQ(leader->GetEndFlag(), c.endFlag);
            EXPECT_EQ(leader->GetText(), "1.2");
        }
        EXPECT_EQ(e.ListCaptions(), std::vector<std::string>{"1.2"});
        e.ExpectRoundTrip();
    }
}

TEST(EditorDrop, RefusalsAndCancelCreateNothing)
{
    Editor e;
    TGCallmarksForm& f = *e.form;
    // Starts as true, so the handler has to write the refusal itself; leaving the flag untouched
    // would fail the test.
    bool accept = true;
    QTreeWidget stranger;
    f.OnTkDiagramDragOver(e.Diagram(0), &stranger, 10, 10, accept);
    EXPECT_FALSE(accept);
    f.OnTkDiagramDragOver(f.TreeView, f.TreeView, 10, 10, accept);
    EXPECT_FALSE(accept);

    const std::string before = Body(e.root.get());
    // The first drop has no pressed product and no scripted answer, so it must end before the
    // dialog. The second gets as far as the dialog and is cancelled there. Both must leave the
    // document and the diagrams alone.
    e.Press(e.Empty());  // no pressed product
    f.OnTkDiagramDragDrop(e.Diagram(0), f.TreeView, 10, 10);
    e.Press(e.At(e.Node("p3")));
    e.modal.AnswerDialog(NoteDialog(false));
    f.OnTkDiagramDragDrop(e.Diagram(0), f.TreeView, 10, 10);
    EXPECT_EQ(Body(e.root.get()), before);
    EXPECT_EQ(e.Objects(), 4);
    EXPECT_FALSE(f.Modified());
}

// Follows a product through press, drag-over and end of drag. The table holds refused and accepted
// moves alike; a refused one ends after the drag-over, which must not have put the window in its
// dragging state.
TEST(EditorTree, DragAndDropMovesProducts)
{
    struct Case { const char* moved; const char* target; bool accepted; };
    const Case refusals[] = {
        {"p11", "p11", false},  // onto itself
        {"p11", "p1", false},   // onto its parent
        {"p1", "p11", false},   // onto its descendant
        {"p1", nullptr, false}, // a top-level product onto empty space
        {"p11", "p2", true},
        {"p11", nullptr, true},
        {"p2", "p12", true},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(std::string(c.moved) + " -> " + (c.target ? c.target : "empty"));
        Editor e;
        TGCallmarksForm& f = *e.form;
        e.Press(e.At(e.Node(c.moved)));
        EXPECT_EQ(f.PressedNode(), e.Node(c.moved));
        const QPoint to = c.target ? e.At(e.Node(c.target)) : e.Empty();
        // Preset to the opposite of what is expected, so the check passes just when the handler
        // sets the flag.
        bool accept = !c.accepted;
        f.TreeViewDragOver(f.TreeView, f.TreeView, to.x(), to.y(), accept);
        EXPECT_EQ(accept, c.accepted);
        EXPECT_EQ(f.Dragging(), c.accepted);
        if (!c.accepted) continue;
        TXMLElement* moved = ById(e.root.get(), c.moved);
        // Taken before the move, because afterwards the element names its new parent and the old
        // one could not be found from it.
        TXMLElement* oldParent = moved->Parent();
        const std::string oldPosition = moved->Attributes().GetFAttr(kPositionAttr);
        f.TreeViewEndDrag(f.TreeView, to.x(), to.y());
        EXPECT_FALSE(f.Dragging());
        EXPECT_EQ(f.PressedNode(), nullptr);
        TXMLElement* newParent = c.target ? ById(e.root.get(), c.target) : e.root.get();
        EXPECT_EQ(moved->Parent(), newParent);
        EXPECT_EQ(newParent->Items(newParent->Count() - 1), moved);
        // A moved product becomes the last child of its new parent but keeps its old position
        // number: p11 under p2 is still "1.1".
        EXPECT_EQ(moved->Attributes().GetFAttr(kPositionAttr), oldPosition);
        EXPECT_FALSE(f.Modified());
        EXPECT_EQ(e.changes, 1);
        // The old parent's node shows what is left under it.
        if (oldParent != e.root.get()) {
            QTreeWidgetItem* old = f.FindNodeByProduct(oldParent);
            ASSERT_NE(old, nullptr);
            // The element's callouts are not counted, so p1 without p11 shows one child, p12. A
            // leftover node or placeholder would make the numbers differ.
            EXPECT_EQ(old->childCount(), TSchemaDocument::GetProductNumber(oldParent));
        }
        e.ExpectRoundTrip();
    }
}

// Whether the tree's drop mark is drawn within a few pixels of the point.
bool MarkNear(QWidget* view, QPoint at)
{
    // Renders the widget and looks for the exact mark colour in a 5 x 5 square around the point,
    // so the line may be off by two pixels. The bounds are tested first, since points near the
    // edge reach outside the image.
    const QImage shown = view->grab().toImage();
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            if (shown.rect().contains(at + QPoint(dx, dy)) && shown.pixelColor(at + QPoint(dx, dy)) == QColor(0, 90, 255))
                return true;
    return false;
}

// A real drag from the tree, started by the mouse: while it runs, the tree
// frames the product the dragged one would go under, draws a line across for
// the top level, and marks nothing where it may not go; the drop moves it.
TEST(EditorTree, ShowsWhereADraggedProductWouldGo)
{
    // Ends the test at once on a platform plugin where a drag cannot be run.
    if (!OnAPlatformThatDrags()) return;
    Editor e;
    TGCallmarksForm& f = *e.form;
    // Shown for real: the drag looks for the window under the mouse.
    f.hide();
    f.setAttribute(Qt::WA_DontShowOnScreen, false);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    QWidget* view = f.TreeView->viewport();
    bool ran = false;
    // The mouse move that starts the drag does not return until the drag is over, so the checks
    // cannot follow it in the code. This timer fires inside the drag's own event loop and makes
    // them from there.
    QTimer during;
    during.setInterval(10);
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (!f.TreeView->findChild<QDrag*>()) return;  // not started yet
        // Stopped before anything else: the helper below processes events, and a further tick
        // would enter this block a second time.
        during.stop();
        ran = true;
        auto over = [&](QPoint p) {
            QTest::mouseMove(view, p);
            QTest::mouseMove(view, p + QPoint(1, 0));
            QCoreApplication::processEvents();
        };
        const QRect p2 = f.TreeView->visualItemRect(e.Node("p2"));
        const QRect p1 = f.TreeView->visualItemRect(e.Node("p1"));
        over(p2.center());
        EXPECT_TRUE(MarkNear(view, {p2.left() + 1, p2.center().y()}));
        EXPECT_TRUE(MarkNear(view, {p2.right() - 1, p2.center().y()}));
        EXPECT_FALSE(MarkNear(view, {p1.left() + 1, p1.center().y()}));
        over(p1.center());  // its own parent
        EXPECT_FALSE(MarkNear(view, {p1.left() + 1, p1.center().y()}));
        EXPECT_FALSE(MarkNear(view, {p2.left() + 1, p2.center().y()}));
        const QPoint empty = e.Empty();
        over(empty);
        // The top-level mark is looked for near both ends of the row of pixels, which tells a line
        // across the whole view from a frame around one item.
        EXPECT_TRUE(MarkNear(view, {2, empty.y()}));
        EXPECT_TRUE(MarkNear(view, {view->width() - 3, empty.y()}));
        EXPECT_FALSE(MarkNear(view, {p2.left() + 1, p2.center().y()}));
        over(p2.center());
        // Released over p2, which ends the drag and lets the mouse move below return.
        QTest::mouseRelease(view, Qt::LeftButton, {}, p2.center() + QPoint(1, 0));
    });
    // Should the drag not end, Escape ends it.
    QTimer stuck;
    // A guard against hanging: if the release does not end the drag, the key press after 30
    // seconds does, and the checks at the end then report the failure.
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [&] { QTest::keyClick(view, Qt::Key_Escape); });
    // Both timers must run before the button is pressed, since nothing after the move that starts
    // the drag is reached while it lasts.
    during.start();
    stuck.start(30000);
    const QPoint from = e.At(e.Node("p11"));
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QTest::mouseMove(view, from + QPoint(0, 8));  // past five pixels: the drag runs until the release
    EXPECT_TRUE(ran);
    EXPECT_EQ(ById(e.root.get(), "p11")->Parent(), ById(e.root.get(), "p2"));
    // The move rebuilds nodes, so the selection is compared through its element and not by an item
    // pointer taken earlier.
    EXPECT_EQ(TGCallmarksForm::NodeElement(f.SelectedNode()), ById(e.root.get(), "p11"));
    EXPECT_FALSE(f.Dragging());
    EXPECT_FALSE(MarkNear(view, e.At(e.Node("p2"))));
}

TEST(EditorTree, MouseStartsDragOnlyPastFivePixels)
{
    Editor e;
    TGCallmarksForm& f = *e.form;
    const QPoint p = e.At(e.Node("p3"));
    e.Press(p);
    // Exactly five pixels in each direction is still no drag, nor is a longer way without the left
    // button. The pressed node survives both, so the next move is measured from the same start.
    f.TreeViewMouseMove(Qt::LeftButton, p.x() + 5, p.y() - 5);
    f.TreeViewMouseMove(Qt::NoButton, p.x() + 30, p.y());
    EXPECT_FALSE(f.Dragging());
    EXPECT_EQ(f.PressedNode(), e.Node("p3"));
    // Past five pixels the drag runs; dropped nowhere, it moves nothing.
    const std::string before = SaveXMLToString(e.root.get());
    // Six pixels is enough. The drag runs and ends within this call, and since it finds no target,
    // just the pressed node is cleared and the document stays the same.
    f.TreeViewMouseMove(Qt::LeftButton, p.x(), p.y() + 6);
    EXPECT_EQ(f.PressedNode(), nullptr);
    EXPECT_FALSE(f.Dragging());
    EXPECT_EQ(SaveXMLToString(e.root.get()), before);
    e.Press(e.Empty());
    EXPECT_EQ(f.PressedNode(), nullptr);
    EXPECT_EQ(f.SelectedNode(), nullptr);
    EXPECT_EQ(f.ListView->topLevelItemCount(), 0);
}

// A row scrolls the sheet to its callout, while a pick on the sheet selects node and row without
// moving the view. The second way sets the same list selection as the first, so the window has to
// tell the two apart.
TEST(EditorSelection, FollowsBothWaysWithoutScrollingBack)
{
    Editor e(MakeSchema(), false, "p1");
    TGCallmarksForm& f = *e.form;
    TTkDiagram* d = e.Diagram(0);
    QScrollBar* h = d->horizontalScrollBar();
    QScrollBar* v = d->verticalScrollBar();
    // Without a scroll range the later checks for a position of zero would pass without showing
    // anything.
    ASSERT_GT(h->maximum(), 0);
    // A row scrolls the diagram to its far callout.
    f.ListView->setCurrentItem(e.Row("n1"));
    EXPECT_GT(h->value(), 0);
    EXPECT_GT(v->value(), 0);
    // Picking on the diagram selects node and row, and the view stays.
    h->setValue(0);
    v->setValue(0);
    TTkBase* far = static_cast<TTkBase*>(ById(e.root.get(), "n1")->Data());
    TTkBase* near = static_cast<TTkBase*>(ById(e.root.get(), "n4")->Data());
    // Going from n4 to n1 switches the product from p11 to p1, so the list is refilled in the
    // middle of the selection. The view must stay at zero even though n1 lies in the far corner.
    f.OnTkSelect(d, near);
    EXPECT_EQ(f.SelectedNode(), e.Node("p11"));
    EXPECT_EQ(f.SelectedRow(), e.Row("n4"));
    f.OnTkSelect(d, far);
    EXPECT_EQ(f.SelectedNode(), e.Node("p1"));
    EXPECT_EQ(f.SelectedRow(), e.Row("n1"));
    EXPECT_EQ(h->value(), 0);
    EXPECT_EQ(v->value(), 0);
    // The next row picked in the list scrolls again.
    f.ListView->setCurrentItem(e.Row("n3"));
    // n1's row is already current from the pick on the sheet, and setting the same item again
    // would signal no change. Going through n3 makes it a real one, and it also shows that the
    // scrolling is not switched off for good.
    f.ListView->setCurrentItem(e.Row("n1"));
    EXPECT_GT(h->value(), 0);

    // Activating opens the callout dialog on the selected row.
    e.modal.AnswerDialog(NoteDialog(true, "1b"));
    f.OnTkActivate(d, far);
    EXPECT_EQ(ById(e.root.get(), "n1")->Attributes().GetFAttr(kCaptionAttr), "1b");
}

// A click on a callout whose product lies under collapsed nodes: each
// expansion on the way refills a node and frees the nodes under it.
TEST(EditorSelection, ClickOnACalloutUnderCollapsedProducts)
{
    struct Case { std::vector<const char*> collapsed; const char* note; const char* product; };
    const Case cases[] = {
        {{"p1"}, "n4", "p11"},
        {{"p1"}, "n5", "p111"},
        {{"p11"}, "n5", "p111"},
        {{"p11", "p1"}, "n5", "p111"},
        {{"p11", "p1"}, "n4", "p11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.note) + " under " + c.collapsed.front());
        std::unique_ptr<TXMLElement> schema = MakeSchema();
        // Adds a third level, so a click may have to open two nodes one after the other. The
        // nested callout lies at (100, 100), apart from the others on that sheet, so its centre
        // hits just this object.
        TXMLElement* p111 = Add(ById(schema.get(), "p11"), kProductElem, {{kIdAttr, "p111"}, {kPositionAttr, "1.1.1"}});
        Add(p111, kNoteElem, {{kIdAttr, "n5"}, {kSheetRefAttr, "s0"}, {kIsAreaAttr, "1"}, {kCaptionAttr, "1.1.1"},
                              {kPositionAttr, "area:x=100;y=100;w=40;h=40;style=0"}});
        Editor e(std::move(schema));
        TGCallmarksForm& f = *e.form;
        // The node is looked up anew for each ID, because collapsing or expanding one may replace
        // the items found before.
        for (const char* id : c.collapsed) e.Node(id)->setExpanded(false);
        TTkDiagram* d = e.Diagram(0);
        auto* object = static_cast<TTkBase*>(ById(e.root.get(), c.note)->Data());
        ASSERT_NE(object, nullptr);
        // A real mouse event, with the object's centre converted from diagram to view coordinates,
        // so hit testing takes part and not just the selection handler.
        QTest::mouseClick(d->viewport(), Qt::LeftButton, {}, d->DiagramToView(object->BoundsRect().center()).toPoint());
        ASSERT_NE(f.SelectedNode(), nullptr);
        EXPECT_EQ(f.SelectedNode(), e.Node(c.product));
        // Reads the element through the selected item as well as comparing item pointers: a
        // selection left on a freed node could otherwise go unnoticed.
        EXPECT_EQ(TGCallmarksForm::NodeElement(f.SelectedNode()), ById(e.root.get(), c.product));
        for (QTreeWidgetItem* n = f.SelectedNode()->parent(); n; n = n->parent()) EXPECT_TRUE(n->isExpanded());
        EXPECT_EQ(f.SelectedRow(), e.Row(c.note));
        EXPECT_EQ(TGCallmarksForm::NodeElement(f.SelectedRow()), ById(e.root.get(), c.note));
    }
}

TEST(EditorDiagram, MovingACalloutStoresItsPlacement)
{
    Editor e;
    TTkDiagram* d = e.Diagram(0);
    TXMLElement* n4 = ById(e.root.get(), "n4");
    // Drag the area (10, 20, 30 x 15) by its middle.
    const QPoint from = d->DiagramToView(QPointF(25, 27)).toPoint();
    // The drag goes by (40, 30) in view pixels, which at scale 1 are diagram units: x is 10 + 40 =
    // 50 and y is 20 + 30 = 50, while the size stays 30 x 15.
    QTest::mousePress(d->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(d->viewport(), from + QPoint(20, 10));
    QTest::mouseMove(d->viewport(), from + QPoint(40, 30));
    QTest::mouseRelease(d->viewport(), Qt::LeftButton, {}, from + QPoint(40, 30));
    EXPECT_EQ(n4->Attributes().GetFAttr(kPositionAttr), "area:x=50;y=50;w=30;h=15;style=0");
    // One report for the whole drag, although the mouse moved twice: the placement is stored when
    // the button is released.
    EXPECT_EQ(e.changes, 1);
    EXPECT_FALSE(e.form->Modified());
    e.ExpectRoundTrip();
}

// Goes through the sheet menu on one window, so each step starts from what the last one left. The
// count of pages and the active page matter to the steps that follow.
TEST(EditorSheets, AddRemovePropertiesAndMove)
{
    Editor e;
    TGCallmarksForm& f = *e.form;
    // Add: cancel leaves nothing, OK makes the last page.
    const std::string before = Body(e.root.get());
    e.modal.AnswerDialog([](QDialog& d) {
        dynamic_cast<TGSheetPropertyForm&>(d).SheetPropCancelClick();
        return platform::mrNone;
    });
    f.AddSheetMI->trigger();
    EXPECT_EQ(Body(e.root.get()), before);
    EXPECT_EQ(f.SchemaPgCtrl->count(), 3);
    e.modal.AnswerDialog([](QDialog& d) {
        auto& s = dynamic_cast<TGSheetPropertyForm&>(d);
        s.SheetNameEdit->setText(QString::fromUtf8("Вид сверху"));
        s.SheetPropOkOkButtonClick();
        return platform::mrNone;
    });
    f.AddSheetMI->trigger();
    EXPECT_TRUE(f.Modified());
    ASSERT_EQ(f.SchemaPgCtrl->count(), 4);
    EXPECT_EQ(f.SchemaPgCtrl->tabText(3), QString::fromUtf8("Вид сверху"));
    e.ExpectRoundTrip();

    // Properties of the active page.
    f.SetModified(false);
    e.modal.AnswerDialog([](QDialog& d) {
        auto& s = dynamic_cast<TGSheetPropertyForm&>(d);
        s.SheetNameEdit->setText("A1");
        s.SheetPropOkOkButtonClick();
        return platform::mrNone;
    });
    f.SheetPropertiesMI->trigger();
    EXPECT_TRUE(f.Modified());
    EXPECT_EQ(f.SchemaPgCtrl->tabText(0), "A1");
    EXPECT_EQ(ById(e.root.get(), "s0")->Attributes().GetFAttr(kCaptionAttr), "A1");

    // Move: the pages change order, the document does not.
    f.SetModified(false);
    const std::string unmoved = SaveXMLToString(e.root.get());
    // Choosing a row puts the active page before that sheet. The first of four pages placed before
    // row 3 ends at index 2, since taking it out shifts the others down by one.
    e.modal.AnswerDialog([](QDialog& d) {
        auto& m = dynamic_cast<TGSheetMovingForm&>(d);
        m.SheetsList->setCurrentRow(3);
        m.OKBtnClick();
        return platform::mrNone;
    });
    f.MoveSheetMI->trigger();
    EXPECT_EQ(f.SchemaPgCtrl->tabText(2), "A1");
    // The page is found by the sheet's ID and not by the order of sheets in the document, which
    // now differs from the order of the tabs.
    EXPECT_EQ(f.GetSheetByID("s0"), f.SchemaPgCtrl->widget(2));
    EXPECT_EQ(SaveXMLToString(e.root.get()), unmoved);
    EXPECT_FALSE(f.Modified());
    // The add and the property change before it did not raise this count; they were reported
    // through Modified. The page move is the one change counted here.
    EXPECT_EQ(e.changes, 1);
}

TEST(EditorSheets, RemoveTakesTheSheetsCalloutsOnly)
{
    Editor e;
    TGCallmarksForm& f = *e.form;
    EXPECT_TRUE(f.RemoveSheetMI->isEnabled());
    f.SchemaPgCtrl->setCurrentIndex(1);
    e.modal.AnswerMessage(platform::mrCancel);
    f.RemoveSheetMI->trigger();
    const auto& asked = e.modal.Last();
    // The expected text is put together from converted parts and raw bytes: a lone \x95 is not
    // valid UTF-8, so it has to stay outside W.
    EXPECT_EQ(asked.text, W("Удалить лист \"B\" вместе с его выносками?") + "\n\r\n\r\x95" +
                              W(" Чтобы удалить лист, нажмите кнопку \"ОК\".") + "\n\r\x95" +
                              W(" Чтобы отменить удаление, нажмите кнопку \"Отмена\"."));
    EXPECT_EQ(asked.type, platform::MsgDlgType::Warning);
    EXPECT_EQ(asked.buttons, unsigned(platform::mbOK | platform::mbCancel));
    EXPECT_EQ(asked.defaultButton, unsigned(platform::mbCancel));
    EXPECT_EQ(f.SchemaPgCtrl->count(), 3);
    EXPECT_FALSE(f.Modified());

    e.modal.AnswerMessage(platform::mrOk);
    f.RemoveSheetMI->trigger();
    EXPECT_TRUE(f.Modified());
    EXPECT_EQ(f.SchemaPgCtrl->count(), 2);
    EXPECT_EQ(ById(e.root.get(), "s1"), nullptr);
    EXPECT_EQ(ById(e.root.get(), "n2"), nullptr);
    // Callouts on other sheets stay, and so does n9, whose sheet does not exist and which
    // therefore belongs to no page.
    for (const char* kept : {"n1", "n3", "n4", "n9"}) EXPECT_NE(ById(e.root.get(), kept), nullptr) << kept;
    EXPECT_TRUE(f.RemoveSheetMI->isEnabled());
    e.ExpectRoundTrip();

    e.modal.AnswerMessage(platform::mrOk);
    f.RemoveSheetMI->trigger();
    EXPECT_EQ(f.SchemaPgCtrl->count(), 1);
    EXPECT_FALSE(f.RemoveSheetMI->isEnabled());
    EXPECT_FALSE(f.RemoveTabBtn->isEnabled());
    // Calls the handler past the disabled button. No answer is scripted, so it has to return
    // without asking and keep the one sheet a schema needs.
    f.RemoveTabBtnClick();  // the last sheet stays
    EXPECT_EQ(f.SchemaPgCtrl->count(), 1);
    e.ExpectRoundTrip();
}

// The two button groups behave differently: one note style is down at a time, while the arrow
// style may be released completely. The arrow group works just for styles that draw a leader.
TEST(EditorToolbar, StyleGroupsAndScale)
{
    Editor e;
    TGCallmarksForm& f = *e.form;
    EXPECT_TRUE(f.SquareNoteBtn->isChecked());
    EXPECT_TRUE(f.StraightNoteArrowBtn->isChecked());
    EXPECT_FALSE(f.NoteArrowBtn->isEnabled());
    EXPECT_FALSE(f.ShelfNoteWithArrowBtn->isVisible());
    EXPECT_EQ(f.RoundNoteWithArrowBtn->toolTip(), QString::fromUtf8("Круглая выноска со стрелкой"));
    QTest::mouseClick(f.RoundNoteWithArrowBtn, Qt::LeftButton);
    EXPECT_FALSE(f.SquareNoteBtn->isChecked());
    QTest::mouseClick(f.NoteArrowBtn, Qt::LeftButton);
    EXPECT_FALSE(f.StraightNoteArrowBtn->isChecked());
    QTest::mouseClick(f.NoteArrowBtn, Qt::LeftButton);  // all may be up
    EXPECT_EQ(f.NoteArrow(), TNoteArrowBtn::None);
    QTest::mouseClick(f.RoundNoteBtn, Qt::LeftButton);
    EXPECT_FALSE(f.SquareNoteArrowBtn->isEnabled());

    f.OrbScaleComboBox->SetValue(200);
    // The handler is called as if the user had confirmed the value. 200 percent gives a scale of
    // 2.0 on the active sheet alone; the others keep their own.
    f.OrbScaleComboBoxChanged();
    EXPECT_DOUBLE_EQ(e.Diagram(0)->GetScale(), 2.0);
    EXPECT_DOUBLE_EQ(e.Diagram(1)->GetScale(), 1.0);
}

TEST(EditorModel, DropStyleTable)
{
    struct Case { TNoteStyleBtn s; TNoteArrowBtn a; bool area; AreaNoteStyle shape, arrow; bool end; };
    // The same mapping as in the drop test, checked without a window. Pointed gives a plain arrow
    // with the end flag off, Straight a plain one with it on, and both Square and None a square
    // one with it on.
    const Case cases[] = {
        {TNoteStyleBtn::Round, TNoteArrowBtn::Pointed, true, ansRound, ansSquare, true},
        {TNoteStyleBtn::SquareWithArrow, TNoteArrowBtn::Square, false, ansSquare, ansSquare, true},
        {TNoteStyleBtn::SquareWithArrow, TNoteArrowBtn::Straight, false, ansSquare, ansPlain, true},
        {TNoteStyleBtn::RoundWithArrow, TNoteArrowBtn::Pointed, false, ansRound, ansPlain, false},
        {TNoteStyleBtn::StraightWithArrow, TNoteArrowBtn::None, false, ansPlain, ansSquare, true},
    };
    for (const Case& c : cases) {
        const TDropNoteStyle r = DropNoteStyle(c.s, c.a);
        EXPECT_EQ(r.isArea, c.area);
        EXPECT_EQ(r.style, c.shape);
        if (!c.area) {
            EXPECT_EQ(r.arrowStyle, c.arrow);
            EXPECT_EQ(r.endFlag, c.end);
        }
    }
    // A picture must be a bare file name: either kind of slash, the two dot names and an embedded
    // NUL each give an empty path. The names with a NUL carry their length, as a literal would be
    // cut at it.
    for (const std::string& bad : std::vector<std::string>{"../x.emf", "a/b.emf", "a\\b.emf", "..", ".", std::string("x.emf\0.png", 11),
                                  std::string("..\0", 3), std::string("\0", 1)})
        EXPECT_EQ(SheetPicturePath("/src/", bad), "") << bad;
    EXPECT_EQ(SheetPicturePath("/src", "x.emf"), "/src/x.emf");
}

// The product and callout selected in one place are the ones selected in the
// others: tree, list and sheet.
TEST(EditorSelection, IsOneAcrossTreeListAndSheet)
{
    Editor e(MakeSchema(), false, "p1");
    TGCallmarksForm& f = *e.form;
    // Reads the link at each call and not once in advance, since the callout's object may be
    // replaced when the window rebuilds.
    auto object = [&](const char* id) { return static_cast<TTkBase*>(ById(e.root.get(), id)->Data()); };
    f.ListView->setCurrentItem(e.Row("n3"));
    EXPECT_EQ(e.Diagram(0)->GetSelected(), object("n3"));
    f.ListView->setCurrentItem(e.Row("n1"));
    EXPECT_EQ(e.Diagram(0)->GetSelected(), object("n1"));  // the one before is cleared
    e.Select("p2");
    // Choosing another product must clear the mark on the sheet, or a callout of a product no
    // longer selected would still look selected.
    EXPECT_EQ(e.Diagram(0)->GetSelected(), nullptr);

    // A callout dropped for another product selects that product, its row and the callout.
    e.Press(e.At(e.Node("p12")));
    e.modal.AnswerDialog(NoteDialog(true, "12"));
    f.OnTkDiagramDragDrop(e.Diagram(0), f.TreeView, 100, 200);
    TXMLElement* added = ById(e.root.get(), "p12")->Items(0);
    EXPECT_EQ(f.SelectedNode(), e.Node("p12"));
    EXPECT_EQ(TGCallmarksForm::NodeElement(f.SelectedRow()), added);
    EXPECT_EQ(e.Diagram(0)->GetSelected(), added->Data());

    // Editing the callout keeps its row; moving its product keeps the product.
    e.modal.AnswerDialog(NoteDialog(true, "12a"));
    f.ChangeNoteBtn->click();
    EXPECT_EQ(TGCallmarksForm::NodeElement(f.SelectedRow()), added);
    e.Press(e.At(e.Node("p12")));
    const QPoint to = e.At(e.Node("p3"));
    bool accept = false;
    f.TreeViewDragOver(f.TreeView, f.TreeView, to.x(), to.y(), accept);
    ASSERT_TRUE(accept);
    f.TreeViewEndDrag(f.TreeView, to.x(), to.y());
    EXPECT_EQ(ById(e.root.get(), "p12")->Parent(), ById(e.root.get(), "p3"));
    EXPECT_EQ(f.SelectedNode(), e.Node("p12"));
}

TEST(EditorToolbar, TheScaleBoxShowsTheScaleOfTheSheetShown)
{
    Editor e;
    TGCallmarksForm& f = *e.form;
    TTkDiagram* d = e.Diagram(0);
    const QPointF at(40, 30);
    // One wheel notch, 120 units, with Ctrl held, zooms from 1.0 to 1.25. Sending it to the
    // viewport changes the scale from the diagram's side, so the box has to learn of it.
    QWheelEvent wheel(at, d->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(d->viewport(), &wheel);
    EXPECT_DOUBLE_EQ(d->GetScale(), 1.25);
    EXPECT_EQ(f.OrbScaleComboBox->GetValue(), 125);
    EXPECT_EQ(f.OrbScaleComboBox->currentText(), "125%");
    f.SchemaPgCtrl->setCurrentIndex(1);
    // Each sheet keeps its own scale, so changing the page must reload the box: 100 for the second
    // sheet and 125 again for the first.
    EXPECT_EQ(f.OrbScaleComboBox->GetValue(), 100);
    f.SchemaPgCtrl->setCurrentIndex(0);
    EXPECT_EQ(f.OrbScaleComboBox->currentText(), "125%");

    // Fit: the whole picture in the view, the box saying how much.
    const int fit = f.OrbScaleComboBox->findText(QString::fromUtf8("По размеру окна"));
    ASSERT_GE(fit, 0);
    // Emits the signal a user's choice would, since setting the index from code does not send it.
    emit f.OrbScaleComboBox->activated(fit);
    const QSize picture = d->BackGroundSize() * d->GetScale();
    EXPECT_LE(picture.width(), d->viewport()->width());
    EXPECT_LE(picture.height(), d->viewport()->height());
    EXPECT_LT(d->GetScale(), 1.25);
    // The fitted scale need not be a whole percentage. The box shows it rounded, so a scale of
    // 0.637 would read 64%.
    EXPECT_EQ(f.OrbScaleComboBox->GetValue(), int(std::lround(d->GetScale() * 100)));
    EXPECT_EQ(f.OrbScaleComboBox->currentText(), QString::number(f.OrbScaleComboBox->GetValue()) + "%");
}

// The menu commands work on the active page. The right click must therefore bring the tab under
// the mouse to the front first, or the removal would hit the first sheet instead of the third.
TEST(EditorSheets, TheTabMenuActsOnTheTabUnderTheMouse)
{
    Editor e;
    TGCallmarksForm& f = *e.form;
    QTabBar* tabs = f.SchemaPgCtrl->tabBar();
    const QPoint p = tabs->tabRect(2).center();
    QContextMenuEvent menu(QContextMenuEvent::Mouse, p, tabs->mapToGlobal(p));
    QApplication::sendEvent(tabs, &menu);
    EXPECT_EQ(f.SchemaPgCtrl->currentIndex(), 2);
    EXPECT_TRUE(f.PageCtrlPopUp->isVisible());
    f.PageCtrlPopUp->hide();
    e.modal.AnswerMessage(platform::mrOk);
    f.RemoveSheetMI->trigger();
    // A result of 0 from rfind with start 0 means that the message begins with this text; the rest
    // of the question is checked in the sheet removal test.
    EXPECT_EQ(e.modal.Last().text.rfind(W("Удалить лист \"C\""), 0), 0u);
    EXPECT_EQ(ById(e.root.get(), "s2"), nullptr);
    EXPECT_NE(ById(e.root.get(), "s1"), nullptr);
}

TEST(EditorStatus, TellsTheSheetCountsStateAndAMissingPicture)
{
    std::unique_ptr<TXMLElement> schema = MakeSchema();
    // Changed before opening, because the picture is looked for while the pages are built.
    ById(schema.get(), "s1")->Attributes().SetFAttr(kPicFileAttr, "missing.emf");
    Editor e(std::move(schema));
    TGCallmarksForm& f = *e.form;
    EXPECT_TRUE(f.StatusBar->isVisible());
    EXPECT_EQ(f.StatusSheet->text(), QString::fromUtf8("Лист: Общий вид, масштаб 100%"));
    // Products are counted at all levels: p1, p11, p12, p2 and p3. The callouts include n9, which
    // no sheet shows, so this is one more than the number of drawn objects.
    EXPECT_EQ(f.StatusCounts->text(), QString::fromUtf8("Изделий: 5, выносок: 5"));
    EXPECT_EQ(f.StatusState->text(), QString::fromUtf8("Сохранена"));
    // The missing picture is told on its sheet and in the status bar.
    f.SchemaPgCtrl->setCurrentIndex(1);
    auto* page = static_cast<TGTabSheet*>(f.SchemaPgCtrl->widget(1));
    ASSERT_NE(page->Note, nullptr);
    EXPECT_TRUE(page->Note->isVisible());
    EXPECT_TRUE(page->Note->text().contains("missing.emf"));
    EXPECT_TRUE(f.StatusSheet->text().startsWith(QString::fromUtf8("Лист: B, масштаб 100%; ")));
    EXPECT_TRUE(f.StatusSheet->text().contains("missing.emf"));
    // The note is created just for a page whose picture could not be loaded; elsewhere the pointer
    // is null and must be tested before use.
    EXPECT_EQ(static_cast<TGTabSheet*>(f.SchemaPgCtrl->widget(0))->Note, nullptr);
    // A change: counted, and the state says so; undone, saved again.
    e.Select("p3");
    e.modal.AnswerMessage(platform::mrYes);
    f.RemoveItemBtn->click();
    // p3 has no callouts, so the product count alone goes down.
    EXPECT_EQ(f.StatusCounts->text(), QString::fromUtf8("Изделий: 4, выносок: 5"));
    EXPECT_EQ(f.StatusState->text(), QString::fromUtf8("Изменена"));
    f.UndoMI->trigger();
    EXPECT_EQ(f.StatusCounts->text(), QString::fromUtf8("Изделий: 5, выносок: 5"));
    // Undoing the one change brings back both the counts and the saved state, so the state follows
    // the undo history and not merely the fact that something was edited.
    EXPECT_EQ(f.StatusState->text(), QString::fromUtf8("Сохранена"));
    // Full names as tooltips.
    EXPECT_EQ(e.Node("p11")->toolTip(0), e.Node("p11")->text(0));

    Editor viewer(MakeSchema(), true);
    EXPECT_EQ(viewer.form->StatusState->text(), QString::fromUtf8("Только просмотр"));
}

TEST(EditorWindow, HelpOpensTheGuideAndPlacementIsRemembered)
{
    Editor e;
    TGCallmarksForm& f = *e.form;
    e.modal.AnswerOpen(true);
    f.HelpMI->trigger();
    ASSERT_FALSE(e.modal.Log().empty());
    // Without a guide file there is no name to compare, and the test is content with the window
    // having told the user something.
    if (!TGCallmarksForm::GuideFileName().empty()) {
        EXPECT_EQ(e.modal.Last().kind, ScriptedModal::Asked::Open);
        EXPECT_EQ(e.modal.Last().text, TGCallmarksForm::GuideFileName());
    }

    testutil::TempFolder dir;
    const std::string ini = dir.File("editor.ini");
    {
        // The block destroys the first window before the second one reads the file, so the sizes
        // can come from the file alone. The splitter parts add up to the window's width, 150 + 550
        // = 700.
        Editor first;
        first.form->RememberPlacement(ini);
        first.form->resize(700, 500);
        first.form->LeftSplitter->setSizes({150, 550});
        first.form->close();
    }
    Editor second;
    second.form->RememberPlacement(ini);
    EXPECT_EQ(second.form->size(), QSize(700, 500));
    EXPECT_EQ(second.form->LeftSplitter->sizes().front(), 150);
    // A wider window widens the sheet, not the tree.
    second.form->resize(1000, 500);
    // The resize reaches the splitter through the event loop; without this the old sizes would be
    // read and the check would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(second.form->LeftSplitter->sizes().front(), 150);
}

TEST(EditorDrop, TheSheetMarksWhereADragWouldDrop)
{
    // A diagram on its own, without the editor. The handler copies the local flag into the
    // diagram's answer, so changing the flag between two events steers whether the next one is
    // accepted.
    TTkDiagram d;
    d.resize(300, 200);
    bool accept = true;
    d.SetOnTTkDragOver([&](QObject*, QObject*, int, int, TDragState, bool& a) { a = accept; });
    d.SetOnTTkDragDrop([](QObject*, QObject*, int, int) {});
    // The drag events keep a pointer to this object and do not copy it, so it has to outlive them.
    QMimeData mime;
    mime.setText("p");
    QDragEnterEvent enter(QPoint(50, 40), Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(d.viewport(), &enter);
    EXPECT_TRUE(d.DropIndicatorShown());
    accept = false;
    QDragMoveEvent refused(QPoint(60, 40), Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(d.viewport(), &refused);
    EXPECT_FALSE(d.DropIndicatorShown());
    accept = true;
    QDragMoveEvent move(QPoint(70, 40), Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(d.viewport(), &move);
    EXPECT_TRUE(d.DropIndicatorShown());
    QDragLeaveEvent leave;
    // The mark must also go when the drag leaves without a drop, after having been accepted last.
    QApplication::sendEvent(d.viewport(), &leave);
    EXPECT_FALSE(d.DropIndicatorShown());
}

// ---- undo and redo

// What the window shows of the schema, beside its text: the tree's rows as
// they stand open, the tabs, and each sheet's callouts (placement and label).
struct Shown {
    // Kept as text and not as item or object pointers, because undo and redo may rebuild the
    // window's items. Two snapshots are then equal whenever the user would see the same thing.
    QStringList rows, tabs;
    std::vector<std::vector<std::string>> objects;
    bool operator==(const Shown&) const = default;
};
Shown ShownOf(const Editor& e)
{
    Shown shown;
    QTreeWidget* tree = e.form->TreeView;
    // itemBelow walks the rows in display order and passes over those inside collapsed nodes, so
    // the snapshot also records which branches stand open. An empty tree ends the loop at once.
    for (QTreeWidgetItem* n = tree->topLevelItem(0); n; n = tree->itemBelow(n)) {
        int depth = 0;
        for (QTreeWidgetItem* p = n->parent(); p; p = p->parent()) ++depth;
        // One blank for each level in front of the text, so a product that moved to another depth
        // differs even though its label is the same.
        shown.rows << QString(depth, QLatin1Char(' ')) + n->text(0);
    }
    for (int i = 0; i < e.form->SchemaPgCtrl->count(); ++i) {
        shown.tabs << e.form->SchemaPgCtrl->tabText(i);
        TTkDiagram* d = e.Diagram(i);
        std::vector<std::string> objects;
        for (int k = 0; k < d->GetAreaCount(); ++k) objects.push_back(d->GetAreaNotes(k)->GetPlacement());
        for (int k = 0; k < d->GetExplCount(); ++k)
            objects.push_back(d->GetExpls(k)->GetPlacement() + " " + d->GetExpls(k)->GetText());
        // Sorted, since a rebuilt sheet may hold the same callouts in another order. The lists
        // stay separate for each sheet, so a callout that ends up on the wrong one is still
        // noticed.
        std::sort(objects.begin(), objects.end());
        shown.objects.push_back(objects);
    }
    return shown;
}

// The callout list shows the selected product's callouts on the sheet shown,
// each row pointing at its callout.
void ExpectListInStep(const Editor& e)
{
    // Computes the expected rows from the document, through the selected product and the active
    // sheet, and compares them with the list by address. With no product selected the list has to
    // be empty.
    const TXMLElement* product = TGCallmarksForm::NodeElement(e.form->SelectedNode());
    const TXMLElement* sheet = e.form->ActiveSheet();
    std::vector<TXMLElement*> listed;
    if (product) listed = ListedNotes(product, sheet ? sheet->Attributes().GetFAttr(kIdAttr) : std::string());
    // Fatal, so the loop does not index rows that are missing. It leaves just this helper; the
    // calling test goes on.
    ASSERT_EQ(e.form->ListView->topLevelItemCount(), int(listed.size()));
    for (size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(TGCallmarksForm::NodeElement(e.form->ListView->topLevelItem(int(i))), listed[i]) << i;
}

// The start is given in diagram coordinates and the distance in view pixels, which are the same
// length at scale 1. The move is made in two steps, for (40, 30) first to (20, 15), so the diagram
// sees motion before the end point.
void DragCallout(TTkDiagram* d, QPointF at, QPoint by)
{
    const QPoint from = d->DiagramToView(at).toPoint();
    QTest::mousePress(d->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(d->viewport(), from + by / 2);
    QTest::mouseMove(d->viewport(), from + by);
    QTest::mouseRelease(d->viewport(), Qt::LeftButton, {}, from + by);
}

// Sent to the tree as the user's focus would have it. The window's shortcuts answer just while the
// window is active, so activate it before calling this.
void Key(TGCallmarksForm& f, QKeyCombination key)
{
    QTest::keyClick(f.TreeView, key.key(), key.keyboardModifiers());
}

// A product dragged in the tree onto another, or onto empty space (nullptr).
std::function<void(Editor&)> MoveProduct(const char* moved, const char* target)
{
    // Returns a change for the undo table that goes through the same press, drag-over and end as a
    // real move. A refused drag ends the lambda alone, and the calling test then fails on finding
    // nothing to undo.
    return [=](Editor& e) {
        e.Press(e.At(e.Node(moved)));
        const QPoint to = target ? e.At(e.Node(target)) : e.Empty();
        bool accept = false;
        e.form->TreeViewDragOver(e.form->TreeView, e.form->TreeView, to.x(), to.y(), accept);
        ASSERT_TRUE(accept);
        e.form->TreeViewEndDrag(e.form->TreeView, to.x(), to.y());
    };
}

TEST(EditorUndo, EveryChangeUndoesAndRedoesWithTheKeyboard)
{
    // A case names the undo command's expected label, the product selected beforehand or none, and
    // the change itself. A new command in the window should get a row here, since the loop below
    // is what checks its undo.
    struct Case { const char* label; const char* select; std::function<void(Editor&)> change; };
    const Case cases[] = {
        {"добавление изделия", "p1", [](Editor& e) {
             e.modal.AnswerDialog(ProductDialog("Вал"));
             e.form->AddItemBtn->click();
         }},
        {"добавление изделия", "p11", [](Editor& e) {  // the first sub-product of a product
             e.modal.AnswerDialog(ProductDialog("Вал"));
             e.form->AddItemBtn->click();
         }},
        {"добавление изделия", nullptr, [](Editor& e) {  // the last at the top level
             e.modal.AnswerDialog(ProductDialog("Вал"));
             e.form->AddItemBtn->click();
         }},
        {"изменение изделия", "p2", [](Editor& e) {
             e.modal.AnswerDialog(ProductDialog("Мотор"));
             e.form->ChangeItemBtn->click();
         }},
        {"удаление изделия", "p1", [](Editor& e) {
             e.modal.AnswerMessage(platform::mrYes);
             e.form->RemoveItemBtn->click();
         }},
        {"удаление изделия", "p11", [](Editor& e) {
             e.modal.AnswerMessage(platform::mrYes);
             e.form->RemoveItemBtn->click();
         }},
        {"удаление изделия", "p3", [](Editor& e) {  // the last
             e.modal.AnswerMessage(platform::mrYes);
             e.form->RemoveItemBtn->click();
         }},
        {"перемещение изделия", "p11", MoveProduct("p11", "p2")},
        {"перемещение изделия", "p1", MoveProduct("p2", "p12")},  // into a product without sub-products
        {"перемещение изделия", nullptr, MoveProduct("p11", nullptr)},  // to the top level, last
        {"перемещение изделия", nullptr, MoveProduct("p3", "p1")},  // the last product into the first
        {"перемещение изделия", nullptr, MoveProduct("p2", "p3")},  // into the product after it
        {"добавление выноски", nullptr, [](Editor& e) {
             e.Press(e.At(e.Node("p12")));
             e.modal.AnswerDialog(NoteDialog(true, "12"));
             e.form->OnTkDiagramDragDrop(e.Diagram(0), e.form->TreeView, 100, 200);
         }},
        {"добавление выноски", "p1", [](Editor& e) {  // after the product's sub-products, on another sheet
             // The page is switched before the drop, so the undo is also tried with a sheet other
             // than the first in front.
             e.form->SchemaPgCtrl->setCurrentIndex(1);
             e.Press(e.At(e.Node("p1")));
             e.modal.AnswerDialog(NoteDialog(true, "1b"));
             e.form->OnTkDiagramDragDrop(e.Diagram(1), e.form->TreeView, 60, 70);
         }},
        {"изменение выноски", "p1", [](Editor& e) {
             e.form->ListView->setCurrentItem(e.Row("n3"));
             e.modal.AnswerDialog(NoteDialog(true, "7", "Опора", "3", true));
             e.form->ChangeNoteBtn->click();
         }},
        {"удаление выноски", "p1", [](Editor& e) {
             e.form->ListView->setCurrentItem(e.Row("n3"));
             e.modal.AnswerMessage(platform::mrYes);
             e.form->RemoveNoteBtn->click();
         }},
        {"удаление выноски", "p1", [](Editor& e) {  // the product's first child, listed first
             e.form->ListView->setCurrentItem(e.Row("n1"));
             e.modal.AnswerMessage(platform::mrYes);
             e.form->RemoveNoteBtn->click();
         }},
        {"удаление выноски", "p11", [](Editor& e) {  // the only one of a nested product
             e.form->ListView->setCurrentItem(e.Row("n4"));
             e.modal.AnswerMessage(platform::mrYes);
             e.form->RemoveNoteBtn->click();
         }},
        {"изменение положения выноски", nullptr, [](Editor& e) { DragCallout(e.Diagram(0), {25, 27}, {40, 30}); }},
        {"добавление листа", nullptr, [](Editor& e) {
             e.modal.AnswerDialog([](QDialog& d) {
                 auto& s = dynamic_cast<TGSheetPropertyForm&>(d);
                 s.SheetNameEdit->setText("D");
                 s.SheetPropOkOkButtonClick();
                 return platform::mrNone;
             });
             e.form->AddSheetMI->trigger();
         }},
        {"удаление листа", nullptr, [](Editor& e) {
             e.form->SchemaPgCtrl->setCurrentIndex(1);
             e.modal.AnswerMessage(platform::mrOk);
             e.form->RemoveSheetMI->trigger();
         }},
        {"удаление листа", "p11", [](Editor& e) {  // the first, its callouts in nested products
             // Removes the sheet while one of its callouts, in a nested product, is the current
             // row. The undo has to bring back the sheet, the callouts and their places within
             // their products.
             e.form->SchemaPgCtrl->setCurrentIndex(0);
             e.form->ListView->setCurrentItem(e.Row("n4"));
             e.modal.AnswerMessage(platform::mrOk);
             e.form->RemoveSheetMI->trigger();
         }},
        {"изменение свойств листа", nullptr, [](Editor& e) {
             e.modal.AnswerDialog([](QDialog& d) {
                 auto& s = dynamic_cast<TGSheetPropertyForm&>(d);
                 s.SheetNameEdit->setText("A1");
                 s.SheetPropOkOkButtonClick();
                 return platform::mrNone;
             });
             e.form->SheetPropertiesMI->trigger();
         }},
        {"перемещение листа", nullptr, [](Editor& e) {
             e.modal.AnswerDialog([](QDialog& d) {
                 auto& m = dynamic_cast<TGSheetMovingForm&>(d);
                 // With three pages, putting the first before row 2 gives B, the first, C. This
                 // changes the tabs but not the document's text.
                 m.SheetsList->setCurrentRow(2);
                 m.OKBtnClick();
                 return platform::mrNone;
             });
             e.form->MoveSheetMI->trigger();
         }},
        {"перемещение листа", nullptr, [](Editor& e) {  // the last before the first
             e.form->SchemaPgCtrl->setCurrentIndex(2);
             e.modal.AnswerDialog([](QDialog& d) {
                 auto& m = dynamic_cast<TGSheetMovingForm&>(d);
                 m.SheetsList->setCurrentRow(0);
                 m.OKBtnClick();
                 return platform::mrNone;
             });
             e.form->MoveSheetMI->trigger();
         }},
        {"изменение настройки печати", nullptr, [](Editor& e) {
             e.modal.AnswerDialog([](QDialog& d) {
                 auto& p = dynamic_cast<TPublishSettingsFormBase&>(d);
                 p.Fields[1]->Edit->setText(QString::fromUtf8("Наименование изделия"));
                 p.OKBtnClick();
                 return platform::mrNone;
             });
             e.form->PrintSettingsMI->trigger();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Editor e;
        TGCallmarksForm& f = *e.form;
        f.activateWindow();
        // Key presses become shortcuts just in the active window, so without this the keyboard
        // undo below would do nothing.
        QApplication::setActiveWindow(&f);
        if (c.select) e.Select(c.select);
        // Taken after opening and selecting, so what opening itself writes, such as n3's sheet, is
        // part of the starting state. The text includes the ID counter, which undo must therefore
        // restore too.
        const std::string before = SaveXMLToString(e.root.get());
        const Shown shownBefore = ShownOf(e);
        EXPECT_FALSE(f.UndoMI->isEnabled());
        c.change(e);
        const std::string after = SaveXMLToString(e.root.get());
        const Shown shownAfter = ShownOf(e);
        // Moving a page leaves the text as it was, so the tabs are compared as well. Without this
        // check a change that did nothing would pass all the undo comparisons.
        EXPECT_TRUE(before != after || shownBefore.tabs != shownAfter.tabs) << "the change changed nothing";
        EXPECT_TRUE(f.HasUnsavedChanges());
        ASSERT_TRUE(f.UndoMI->isEnabled());
        EXPECT_EQ(f.UndoMI->text(), QString::fromUtf8("Отменить ") + QString::fromUtf8(c.label));

        Key(f, Qt::CTRL | Qt::Key_Z);
        EXPECT_EQ(SaveXMLToString(e.root.get()), before);
        EXPECT_EQ(ShownOf(e), shownBefore);
        ExpectListInStep(e);
        // Back at the state that was opened, the document counts as saved again.
        EXPECT_FALSE(f.HasUnsavedChanges());
        EXPECT_EQ(f.RedoMI->text(), QString::fromUtf8("Повторить ") + QString::fromUtf8(c.label));
        Key(f, Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
        EXPECT_EQ(SaveXMLToString(e.root.get()), after);
        EXPECT_EQ(ShownOf(e), shownAfter);
        ExpectListInStep(e);
        Key(f, Qt::CTRL | Qt::Key_Z);
        // Both redo shortcuts must lead to the same result, so the change is undone once more and
        // redone with the second one. This also runs the command's undo and redo repeatedly.
        Key(f, Qt::CTRL | Qt::Key_Y);
        EXPECT_EQ(SaveXMLToString(e.root.get()), after);
        EXPECT_EQ(ShownOf(e), shownAfter);
        EXPECT_TRUE(f.HasUnsavedChanges());
        // Every diagram object still belongs to a callout of this tree.
        for (TXMLElement* note : e.root->Children(true, false)) {
            // Undo may recreate elements and objects, so the link is checked from element to
            // object and back. An object still pointing at a replaced element would write a later
            // move into the wrong one.
            auto* object = static_cast<TTkBase*>(note->Data());
            if (object && note->ElementNameView() == kNoteElem) {
                EXPECT_EQ(object->GetData(), note);
            }
        }
        e.ExpectRoundTrip();
    }
}

// Undo walks back through several changes of different kinds, and the
// selection is found again after each rebuild.
TEST(EditorUndo, WalksBackThroughSeveralChangesKeepingTheSelection)
{
    Editor e(MakeSchema(), false, "p1");
    TGCallmarksForm& f = *e.form;
    // Holds the text before the first change and after each of the three that follow, so texts[i]
    // is the document with i changes applied.
    std::vector<std::string> texts{SaveXMLToString(e.root.get())};
    DragCallout(e.Diagram(0), {25, 27}, {40, 30});
    texts.push_back(SaveXMLToString(e.root.get()));
    // Dragging a callout also selects it and its product, here p11, so p1 has to be chosen again
    // before its row can be.
    e.Select("p1");
    f.ListView->setCurrentItem(e.Row("n3"));
    e.modal.AnswerDialog(NoteDialog(true, "7"));
    f.ChangeNoteBtn->click();
    texts.push_back(SaveXMLToString(e.root.get()));
    e.Select("p2");
    e.modal.AnswerMessage(platform::mrYes);
    f.RemoveItemBtn->click();
    texts.push_back(SaveXMLToString(e.root.get()));
    // Chosen last, so the undo steps start with a selection that none of the changes concerned.
    // Each rebuild must find it again by itself.
    e.Select("p1");
    f.ListView->setCurrentItem(e.Row("n1"));
    // With four texts i runs over 2, 1, 0. The size is converted to int first, as an unsigned
    // counter would never fall below zero and the loop would not end.
    for (int i = int(texts.size()) - 2; i >= 0; --i) {
        f.UndoMI->trigger();
        EXPECT_EQ(SaveXMLToString(e.root.get()), texts[size_t(i)]) << i;
        EXPECT_EQ(TGCallmarksForm::NodeElement(f.SelectedNode()), ById(e.root.get(), "p1"));
    }
    EXPECT_EQ(TGCallmarksForm::NodeElement(f.SelectedRow()), ById(e.root.get(), "n1"));
    EXPECT_FALSE(f.UndoMI->isEnabled());
    for (size_t i = 1; i < texts.size(); ++i) {
        f.RedoMI->trigger();
        EXPECT_EQ(SaveXMLToString(e.root.get()), texts[i]) << i;
    }
    // A new change after an undo drops what could be redone.
    f.UndoMI->trigger();
    // Just the removal of p2 was undone, so the area still lies where the first drag put it, at
    // (50, 50), and is grabbed there by its corner. The new change replaces the removal that could
    // have been redone.
    DragCallout(e.Diagram(0), {50, 50}, {10, 10});
    EXPECT_FALSE(f.RedoMI->isEnabled());
}

TEST(EditorUndo, ReadOnlyAndCancelledChangesRecordNothing)
{
    Editor e;
    TGCallmarksForm& f = *e.form;
    // The whole text with the counter, unlike the tests that use Body: a cancelled command has to
    // give back the ID it took.
    const std::string before = SaveXMLToString(e.root.get());
    e.modal.AnswerDialog(ProductDialog("Вал", false));
    f.AddItemBtn->click();
    e.Press(e.At(e.Node("p3")));
    e.modal.AnswerDialog(NoteDialog(false));
    f.OnTkDiagramDragDrop(e.Diagram(0), f.TreeView, 10, 10);
    e.modal.AnswerDialog([](QDialog& d) {
        dynamic_cast<TGSheetPropertyForm&>(d).SheetPropCancelClick();
        return platform::mrNone;
    });
    f.AddSheetMI->trigger();
    EXPECT_EQ(SaveXMLToString(e.root.get()), before);  // the ID counter too
    e.Select("p1");
    e.modal.AnswerMessage(platform::mrNo);
    f.RemoveItemBtn->click();
    // Asks the stack itself, since a cancelled command that recorded an empty step would leave the
    // text unchanged and still offer something to undo.
    EXPECT_EQ(f.UndoStack()->count(), 0);
    EXPECT_FALSE(f.HasUnsavedChanges());

    Editor viewer(MakeSchema(), true);
    // Even when marked as modified by code, a viewer reports nothing to save, so closing it has no
    // reason to ask the user.
    viewer.form->SetModified(true);
    EXPECT_FALSE(viewer.form->HasUnsavedChanges());
    EXPECT_FALSE(viewer.form->UndoMI->isEnabled());
    EXPECT_FALSE(viewer.form->SaveMI->isEnabled());
}

}  // namespace
