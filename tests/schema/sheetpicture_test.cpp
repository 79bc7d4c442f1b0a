// Loading pictures behind sheets: callouts mapped onto the picture and its
// working area, the sheet's files stored under free names, the source
// drawing opened by the desktop; and both commands in the editor window.
#include "callmarks/schema/gsheetpictureunit.h"

#include "callmarks/illustration/filenameedit.h"
#include "callmarks/illustration/openillustrationunit.h"
#include "callmarks/illustration/picjustifyunit.h"
#include "callmarks/schema/gcallmarksunit.h"
#include "callmarks/schema/gitempropertyformunit.h"
#include "callmarks/schema/gtabsheet.h"
#include "callmarks/schema/schemadocument.h"
#include "groundkit/xmlunit.h"
#include "outside/plotboard/tkdiagram.h"
#include "platform/gdi/screen.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/scriptedmodal.h"
#include "platform/text.h"
#include "tests/illustration/metafilebuild.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoStack>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

using namespace platform;

namespace {

// Schema attributes and message texts are compared in the platform layer's string encoding, so
// Cyrillic literals are converted first. Texts read from Qt widgets through toStdString are UTF-8
// already and are compared with bare literals.
std::string U(const char* utf8) { return FromUtf8(utf8); }

// Appends a child element and returns it. The tree keeps ownership, so callers hold a plain
// pointer that stays good while the parent still has the child, and they don't delete it.
TXMLElement* Add(TXMLElement* parent, const char* name, std::initializer_list<std::pair<const char*, const char*>> attrs)
{
    TXMLElement* e = parent->AddItem();
    e->SetFElementName(name);
    for (const auto& [n, v] : attrs) e->Attributes().SetFAttr(n, v);
    return e;
}

// Joins the four separate attributes and the combined "position" text, so one comparison shows
// that both forms of the rectangle were rewritten together. The position form ends with a comma.
std::string Rect(const TXMLElement* note)
{
    const TXMLAttributes& a = note->Attributes();
    return a.GetFAttr("x") + " " + a.GetFAttr("y") + " " + a.GetFAttr("width") + " " + a.GetFAttr("height") + " | " +
           a.GetFAttr("position");
}

TEST(SheetPicture, ScaleNotesFromDrawingToPicture)
{
    // The separator is global state and decides how attribute numbers are read: with a comma set,
    // "10,4" parses as 10.4.
    SetDecimalSeparator(',');
    struct Case {
        const char *x, *y, *w, *h;
        // Factors are applied first, shifts second. A negative sy turns the y axis over, as for a
        // drawing whose y grows upwards.
        double sx, sy;
        int dx, dy;
        const char* want;
    } cases[] = {
        {"10,4", "20,6", "3", "2", 2, -2, 5, 300, "26 259 6 4 | 26,259,6,4,"},
        {"-4", "1", "1,25", "1,25", 1, 1, 1, 0, "0 1 1 1 | 0,1,1,1,"},     // -3 becomes 0; 1.25 to 1
        {"1,25", "0", "2,5", "3,5", 2, -1, 0, 10, "2 10 5 4 | 2,10,5,4,"},  // halves to even: 2.5 -> 2 ... 5, 3.5 -> 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        TXMLElement root;
        TXMLElement* product = Add(&root, "product", {});
        TXMLElement* note = Add(product, "note", {{"x", c.x}, {"y", c.y}, {"width", c.w}, {"height", c.h}});
        // First case: x = 10.4 * 2 + 5 = 25.8, stored as 26; y = 20.6 * -2 + 300 = 258.8, stored
        // as 259. Sizes take the factor without its sign or the shift, so height 2 becomes 4 and
        // not -4.
        ScaleNotes(&root, c.sx, c.sy, c.dx, c.dy);
        EXPECT_EQ(Rect(note), c.want);
    }
    // Text that is no number must throw and not count as 0. This note hangs directly under the
    // element passed in, so the scaling has to reach notes outside products too.
    TXMLElement bad;
    Add(&bad, "note", {{"x", "ten"}});
    EXPECT_THROW(ScaleNotes(&bad, 1, 1, 0, 0), EConvertError);
    // Put back for the tests that follow. The checks above are of the EXPECT kind, so a failed one
    // still gets here.
    SetDecimalSeparator('.');
}

TEST(SheetPicture, PlacementKeepsWhatLiesInTheWorkingArea)
{
    TXMLElement root;
    TXMLElement* kept = Add(&root, "product", {{"id", "1"}});
    // Lies within x 100..500 and y 50..350. Moved to the area's corner and halved: (150 - 100) *
    // 0.5 = 25, (80 - 50) * 0.5 = 15, size 10 by 5.
    TXMLElement* inside = Add(kept, "note", {{"x", "150"}, {"y", "80"}, {"width", "20"}, {"height", "10"}});
    Add(&root, "product", {{"id", "2"}});  // empty already: goes too
    TXMLElement* gone = Add(&root, "product", {{"id", "3"}});
    // Starts inside but ends at 480 + 30 = 510, past the right edge at 500. A note that sticks out
    // is dropped and not clipped, and its product, now empty, goes with it.
    Add(gone, "note", {{"x", "480"}, {"y", "80"}, {"width", "30"}, {"height", "10"}});
    // One note outside and one inside: the product stays as long as a single note is left in it.
    TXMLElement* mixed = Add(&root, "product", {{"id", "4"}});
    Add(mixed, "note", {{"x", "0"}, {"y", "0"}, {"width", "5"}, {"height", "5"}});
    // Exactly as large as the working area, 100 + 400 = 500 and 50 + 300 = 350. Touching the
    // border counts as inside, so it stays and becomes 0, 0, 200, 150.
    TXMLElement* border = Add(mixed, "note", {{"x", "100"}, {"y", "50"}, {"width", "400"}, {"height", "300"}});
    // The area is given as left, top, width and height, followed by the scale.
    UpdateNotePlacement(&root, 100, 50, 400, 300, 0.5);
    ASSERT_EQ(root.Count(), 2);
    // Comparing pointers shows that the surviving products are the same elements, still in their
    // order, and not copies.
    EXPECT_EQ(root.Items(0), kept);
    EXPECT_EQ(Rect(inside), "25 15 10 5 | 25,15,10,5,");
    EXPECT_EQ(root.Items(1), mixed);
    ASSERT_EQ(mixed->Count(), 1);
    EXPECT_EQ(Rect(border), "0 0 200 150 | 0,0,200,150,");
}

// The last two arguments are the right and bottom edges, not a width and height as in
// UpdateNotePlacement. A note at 10 with size 90 ends at 100 and is inside; one at 95 with size 6
// ends at 101 and is not. A note of zero size counts by its point.
TEST(SheetPicture, InsideTestCountsTheBorder)
{
    struct Case {
        const char *x, *y, *w, *h;
        bool inside;
    } cases[] = {
        {"10", "10", "90", "90", true}, {"9", "10", "5", "5", false}, {"10", "9", "5", "5", false},
        {"95", "10", "6", "5", false},  {"10", "95", "5", "6", false}, {"50", "50", "0", "0", true},
    };
    for (const Case& c : cases) {
        TXMLElement note;
        for (auto [n, v] : {std::pair{"x", c.x}, {"y", c.y}, {"width", c.w}, {"height", c.h}}) note.Attributes().SetFAttr(n, v);
        EXPECT_EQ(IsNoteInsideRect(&note, 10, 10, 100, 100), c.inside) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

// Stores a picture of the same name three times. Where the name is taken, a number starting at 0
// goes before the extension, and files stored earlier must keep their contents.
TEST(SheetPicture, StoredUnderFreeNames)
{
    for (bool ownSource : {true, false}) {
        SCOPED_TRACE(ownSource ? "a source folder of its own" : "the work folder as the source folder");
        testutil::TempFolder work, source;
        // With a shared folder the picture itself already occupies "plan.bmp", so the first stored
        // name is "plan0.bmp" and the whole series moves on by one.
        const std::string srcDir = ownSource ? source.Path() : work.Path();
        std::vector<std::string> stored;
        for (int i = 0; i < 3; ++i) {
            // Written anew with other contents in each round, so the check below tells which
            // round's picture lies under the stored name.
            testutil::WriteFile(work.File("plan.bmp"), "picture " + std::to_string(i));
            TXMLElement sheet;
            sheet.Attributes().SetFAttr("pic_file", "plan.bmp");
            // Replaces pic_file with the name the picture was stored under, which the test reads
            // back on the next line.
            SaveSheet(&sheet, work.Path(), srcDir);
            stored.push_back(sheet.Attributes().GetFAttr("pic_file"));
            // Folder path and name are joined without a separator, so Path() has to end in one.
            EXPECT_EQ(testutil::ReadFile(srcDir + stored.back()), "picture " + std::to_string(i));
        }
        const std::vector<std::string> own{"plan.bmp", "plan0.bmp", "plan1.bmp"}, shared{"plan0.bmp", "plan1.bmp", "plan2.bmp"};
        EXPECT_EQ(stored, ownSource ? own : shared);
    }
    testutil::TempFolder dir;
    testutil::WriteFile(dir.File("README"), "");
    // A taken name without an extension gets the number at its end.
    EXPECT_EQ(GetNextFileName("README", dir.Path()), "README0");
    // A free name comes back unchanged, whatever number of dots it has.
    EXPECT_EQ(GetNextFileName("a.b.emf", dir.Path()), "a.b.emf");
}

TEST(SheetPicture, SourceDrawingKeptOnlyWhenAsked)
{
    testutil::TempFolder work, source, outside;
    testutil::WriteFile(outside.File("part.dxf"), "drawing");
    // Takes the plain name in advance, so a kept drawing must move on to "part0.dxf" and leave
    // this one alone.
    testutil::WriteFile(source.File("part.dxf"), "older drawing");
    // The unkept round runs first. Had it stored the drawing after all, "part0.dxf" would be taken
    // and the second round would end with "part1.dxf".
    for (const char* keep : {"", "1"}) {
        TXMLElement sheet;
        sheet.Attributes().SetFAttr("src_file", outside.File("part.dxf"));
        sheet.Attributes().SetFAttr("save_src_file", keep);
        SaveSheet(&sheet, work.Path(), source.Path());
        // A kept drawing is recorded by its bare stored name, without the folder it came from; an
        // unkept one leaves the attribute empty.
        EXPECT_EQ(sheet.Attributes().GetFAttr("src_file"), *keep ? "part0.dxf" : "");
        // Both rounds expect an empty value: the request to keep the drawing is used up by saving
        // and does not stay in the schema.
        EXPECT_EQ(sheet.Attributes().GetFAttr("save_src_file"), *keep ? "" : keep);
    }
    EXPECT_EQ(testutil::ReadFile(source.File("part0.dxf")), "drawing");
    EXPECT_EQ(testutil::ReadFile(source.File("part.dxf")), "older drawing");
}

// Of the stored text just the part after the last slash or backslash is used, so a schema cannot
// point outside the source folder: "../../etc/passwd" gives "/src/passwd". Where that part is
// empty, "." or "..", the result is an empty path.
TEST(SheetPicture, SourceDrawingNamesStayInTheSourceFolder)
{
    struct Case {
        const char* stored;
        const char* path;
    } cases[] = {
        {"part.dxf", "/src/part.dxf"},      {"../../etc/passwd", "/src/passwd"}, {"C:\\work\\a.dxf", "/src/a.dxf"},
        {"..", ""},                         {"dir/.", ""},                       {"", ""},
    };
    for (const Case& c : cases) {
        TXMLElement sheet;
        sheet.Attributes().SetFAttr("src_file", c.stored);
        EXPECT_EQ(SourceDrawingPath(&sheet, "/src"), c.path) << c.stored;
    }
}

// The editor window with one sheet and one product, its folders of its own.
class SheetPictureWindow : public ::testing::Test {
protected:
    // Also called by hand between the cases of the undo test, so it builds the window and schema
    // anew, while the temporary folders keep the files stored so far.
    void SetUp() override
    {
        SetScreen(TScreenInfo{1920, 1080, 96});
        SetDecimalSeparator('.');
        // Copied into a string, because the pointer from getenv may go bad once setenv changes the
        // variable.
        oldTemp = std::getenv("TEMP") ? std::getenv("TEMP") : "";
        setenv("TEMP", temp.Path().c_str(), 1);
        root = CreateEmptySchemaElement();
        TXMLElement* p = Add(root.get(), "product", {{"id", "p1"}, {"position", "9"}, {"name", "old"}});
        Add(p, "note", {{"id", "n1"}, {"sheet_ref", "0"}, {"is_area", "1"}, {"caption", "9"}, {"position", "1,1,5,5,"}});
        form = std::make_unique<TGCallmarksForm>();
        // The window works on this very tree and does not own it: the tests read the results
        // straight from root.
        form->OpenCallmarksForm(root.get(), source.Path(), false, "");
        form->SetWorkDir(work.Path());
        // A picture with two labels: "12" inside the later working area, "7" outside.
        std::string t1 = mfbuild::TextOut({20, 20, 60, 40}, u"12"), t2 = mfbuild::TextOut({500, 400, 540, 420}, u"7");
        testutil::WriteFile(input.File("plan.emf"), mfbuild::Emf(960, 540, {t1, t2}));
    }
    // A fresh window on the schema as it stands.
    void Reopen()
    {
        form.reset();
        form = std::make_unique<TGCallmarksForm>();
        form->OpenCallmarksForm(root.get(), source.Path(), false, "");
        form->SetWorkDir(work.Path());
    }
    void TearDown() override
    {
        // The window goes first, while the schema it points to and the screen settings are still
        // there.
        form.reset();
        ResetScreen();
        setenv("TEMP", oldTemp.c_str(), 1);
    }
    // Answers the wizard: the source or ready picture, the legend; and the framing window.
    void AnswerWizard(bool useSource, const std::string& file, const char* legend = "")
    {
        // The answer runs later, when the command opens its dialog, so the arguments are captured
        // by value. Of the legend just the pointer is copied, so pass a literal or text that lives
        // long enough.
        modal.AnswerDialog([=](QDialog& d) {
            // The cast is unchecked: answers must be queued in the order the dialogs open, or this
            // one meets a window of another class.
            auto& f = static_cast<TGOpenImageForm&>(d);
            if (f.UseSourceCheckBox->isChecked() != useSource) f.UseSourceCheckBox->click();  // kept from the last run
            (useSource ? f.SourceFilenameEdit : f.ImageFilenameEdit)->SetFileName(file);
            f.FNRichEdit->setPlainText(QString::fromUtf8(legend));
            f.NextButton->click();
            f.OkSpeedBtn->click();
            // The clicked button has already decided the outcome, so no result of its own is given
            // here.
            return mrNone;
        });
    }
    void AnswerFraming(int x, int y, int w, int h)
    {
        modal.AnswerDialog([=](QDialog& d) {
            auto& f = static_cast<TPicJustifyForm&>(d);
            // Sets the working area that the picture is cut to. Callouts that do not lie in it are
            // dropped afterwards.
            f.AreaObject->SetBounds(x, y, w, h);
            f.NextButton->click();
            f.OkSpeedBtn->click();
            return mrNone;
        });
    }
    // Menu actions are found by their Qt object name, not by their text.
    QAction* Command(const char* name) const { return form->SchemaPopup->findChild<QAction*>(name); }
    // The sheet is the first child of the schema, so the products start at index 1, also after the
    // schema has been cleared.
    TXMLElement* Sheet() const { return root->Items(0); }
    // Lists the top-level products as "position name" and passes over the sheet and any notes
    // lying directly under the root.
    std::vector<std::string> Products() const
    {
        std::vector<std::string> r;
        for (int i = 0; i < root->Count(); ++i)
            if (root->Items(i)->ElementName() == "product")
                r.push_back(root->Items(i)->Attributes().GetFAttr("position") + " " + root->Items(i)->Attributes().GetFAttr("name"));
        return r;
    }

    // Members are destroyed in reverse order: the window goes before the schema it points to, and
    // the folders go last.
    testutil::TempFolder work, source, input, temp;
    std::string oldTemp;
    ScriptedModal modal;
    std::unique_ptr<TXMLElement> root;
    std::unique_ptr<TGCallmarksForm> form;
};

TEST_F(SheetPictureWindow, SchemaMenuOffersBothCommands)
{
    EXPECT_EQ(Command("N1")->text().toStdString(), "Загрузить изображение");
    EXPECT_EQ(Command("N2")->text().toStdString(), "Исходный файл");
}

// The legend gives label "12" its name, and the framing window cuts the picture to 200 by 100
// starting at (20, 40).
TEST_F(SheetPictureWindow, ConvertedPictureBringsItsLabelsAsCallouts)
{
    AnswerWizard(true, input.File("plan.emf"), "12 Вал");
    AnswerFraming(20, 40, 200, 100);
    // Queued last although the question comes between the two dialogs, as the log below shows:
    // messages and dialogs are answered from separate queues.
    modal.AnswerMessage(mrNo);  // keep the schema
    // The question about clearing the schema is asked when the window has unsaved changes, so the
    // flag is set to bring it up.
    form->SetModified(true);
    Command("N1")->trigger();
    ASSERT_EQ(modal.Unanswered(), 0);
    std::vector<std::string> asked;
    for (const auto& a : modal.Log()) asked.push_back(a.text + " | " + a.caption);
    EXPECT_EQ(asked, (std::vector<std::string>{"GOpenImageForm | " + U("Мастер загрузки изображения"),
                                               U("Очистить схему? | Загрузка рисунка"),
                                               "PicJustifyForm | " + U("Настройка изображения")}));
    // "7" lay outside the working area and went with its product.
    EXPECT_EQ(Products(), (std::vector<std::string>{"9 old", U("12 Вал")}));
    const TXMLElement* note = root->Items(2)->Items(0);
    EXPECT_EQ(note->ElementName(), "note");
    // The working area's corner is taken off: 40 - 20 = 20 and 80 - 40 = 40.
    EXPECT_EQ(note->Attributes().GetFAttr("position"), "20,40,13,32,");  // from (40, 80)
    // The picture got the plain name first, so the drawing of the same name had to take
    // "plan0.emf".
    EXPECT_EQ(Sheet()->Attributes().GetFAttr("pic_file"), "plan.emf");
    EXPECT_EQ(Sheet()->Attributes().GetFAttr("src_file"), "plan0.emf");  // kept: the box is ticked at first
    EXPECT_EQ(testutil::ReadFile(source.File("plan0.emf")), testutil::ReadFile(input.File("plan.emf")));
    EXPECT_TRUE(FileExists(source.File("plan.emf")));
    EXPECT_EQ(form->GetTkDiagram()->BackGroundSize(), QSize(200, 100));
    // The callout that was there before plus the one made from "12".
    EXPECT_EQ(form->GetTkDiagram()->GetAreaCount(), 2);
    EXPECT_TRUE(form->Modified());
}

TEST_F(SheetPictureWindow, AnsweringYesClearsTheSchemaFirst)
{
    AnswerWizard(true, input.File("plan.emf"));
    modal.AnswerDialog([](QDialog& d) {  // framing cancelled: the whole picture
        static_cast<TPicJustifyForm&>(d).CancelBtn->click();
        return mrNone;
    });
    modal.AnswerMessage(mrYes);
    form->SetModified(true);
    Command("N1")->trigger();
    // Without a legend a label serves as both position and name. "7" stays this time, since no
    // working area was set to leave it out.
    EXPECT_EQ(Products(), (std::vector<std::string>{"12 12", "7 7"}));
    EXPECT_EQ(form->GetTkDiagram()->GetAreaCount(), 2);
}

TEST_F(SheetPictureWindow, ReadyPictureWithTypedItems)
{
    // Metafile bytes under a bitmap name; the undo test shows that such a file still loads, at 960
    // by 540.
    testutil::WriteFile(input.File("photo.bmp"), testutil::ReadFile(input.File("plan.emf")));
    AnswerWizard(false, input.File("photo.bmp"), "3 Ось 4 Колесо");
    Command("N1")->trigger();  // not modified: nothing asked
    ASSERT_EQ(modal.Unanswered(), 0);
    // One typed line yields two items, a new one starting at the next number, and they are added
    // after the product already there.
    EXPECT_EQ(Products(), (std::vector<std::string>{"9 old", U("3 Ось"), U("4 Колесо")}));
    EXPECT_EQ(root->Items(2)->Count(), 0);  // no callouts for typed items
    EXPECT_EQ(Sheet()->Attributes().GetFAttr("pic_file"), "photo.bmp");
    EXPECT_EQ(Sheet()->Attributes().GetFAttr("src_file"), "");
    EXPECT_TRUE(FileExists(source.File("photo.bmp")));
    EXPECT_TRUE(FileExists(input.File("photo.bmp")));  // copied, not moved
    // The old product's callout, since typed items bring none.
    EXPECT_EQ(form->GetTkDiagram()->GetAreaCount(), 1);
}

// What the window shows: the tree's rows, the sheet's picture and callouts.
struct Shown {
    QStringList rows;
    QSize picture;
    std::vector<std::string> objects;
    // Compares the members one by one, which lets two snapshots be checked with a single
    // EXPECT_EQ.
    bool operator==(const Shown&) const = default;
};

// GoogleTest finds this by argument lookup and uses it in failure messages, so it has to stay in
// the same namespace as Shown.
void PrintTo(const Shown& s, std::ostream* os)
{
    *os << "rows [" << s.rows.join(" | ").toStdString() << "] picture "
        << s.picture.width() << "x" << s.picture.height() << " objects [";
    for (const std::string& o : s.objects) *os << o << " ";
    *os << "]";
}

Shown ShownOf(const TGCallmarksForm& f)
{
    Shown shown;
    // itemBelow walks the rows as displayed and skips children of collapsed nodes, so a change in
    // what is expanded shows up as a difference too. An empty tree gives no rows.
    for (QTreeWidgetItem* n = f.TreeView->topLevelItem(0); n; n = f.TreeView->itemBelow(n)) shown.rows << n->text(0);
    const TTkDiagram* d = f.GetTkDiagram();
    shown.picture = d->BackGroundSize();
    for (int k = 0; k < d->GetAreaCount(); ++k) shown.objects.push_back(d->GetAreaNotes(k)->GetPlacement());
    for (int k = 0; k < d->GetExplCount(); ++k) shown.objects.push_back(d->GetExpls(k)->GetPlacement());
    std::sort(shown.objects.begin(), shown.objects.end());  // objects made again come in another order
    return shown;
}

// The callout list shows the callouts of the product selected in the tree.
void ExpectListOfSelection(const TGCallmarksForm& f)
{
    QStringList listed, want;
    for (int i = 0; i < f.ListView->topLevelItemCount(); ++i) listed << f.ListView->topLevelItem(i)->text(0);
    // With no product selected the wanted list stays empty, so the callout list must be empty as
    // well. Callouts of sub-products are not counted.
    if (const TXMLElement* product = TGCallmarksForm::NodeElement(f.SelectedNode()))
        for (int i = 0; i < product->Count(); ++i)
            if (product->Items(i)->ElementName() == "note")
                want << ToQString(product->Items(i)->Attributes().GetFAttr("caption"));
    EXPECT_EQ(listed, want);
}

// The whole load is one step: undone, the schema's text and what the window
// shows are as before it, the earlier step under it undoes on its own
// product; redone, as after it. The stored pictures stay on disk.
TEST_F(SheetPictureWindow, PictureLoadUndoesAsOneStep)
{
    testutil::WriteFile(input.File("photo.bmp"), testutil::ReadFile(input.File("plan.emf")));
    struct Case {
        const char* name;
        bool useSource;
        int clear;  // the answer to "Очистить схему?"
        const char* legend;
        bool pictured;  // the sheet has a picture already
    } cases[] = {
        {"drawing, schema cleared", true, mrYes, "", false},
        {"drawing over a picture, schema kept", true, mrNo, "12 Вал", true},
        {"ready picture with typed items, schema cleared", false, mrYes, "3 Ось 4 Колесо", false},
        {"ready picture alone, schema kept", false, mrNo, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // True from the second case on. Files stored by earlier cases still lie in the source
        // folder, so the stored name differs from case to case and is read from the sheet later.
        if (&c != cases) {  // a fresh window and schema for each
            TearDown();
            SetUp();
        }
        // A sub-product with a leader callout, and a callout under the root.
        TXMLElement* sub = Add(root->Items(1), "product", {{"id", "p2"}, {"position", "9.1"}, {"name", "sub"}});
        Add(sub, "note", {{"id", "n2"}, {"sheet_ref", "0"}, {"is_area", "0"}, {"caption", "9.1"},
                          {"position", "expl:x1=30;y1=30;x2=10;y2=10;kind=1;arrow=2;end=0"}});
        Add(root.get(), "note",
            {{"id", "n3"}, {"sheet_ref", "0"}, {"is_area", "1"}, {"position", "area:x=50;y=5;w=9;h=9;style=0"}});
        // The elements were added behind the window's back, so a new window is needed to show
        // them. It replaces the form, which is why the reference below is taken afterwards.
        Reopen();
        TGCallmarksForm& f = *form;
        if (c.pictured) {
            AnswerWizard(false, input.File("photo.bmp"));
            // Nothing has been changed in the window yet, so this first load asks no question.
            Command("N1")->trigger();
            ASSERT_EQ(f.GetTkDiagram()->BackGroundSize(), QSize(960, 540));
        }
        // Taken after the first load where there is one: that load stays on the undo stack to the
        // end and belongs to the starting state.
        const std::string original = SaveXMLToString(root.get());
        const Shown shownOriginal = ShownOf(f);
        // The earlier step: the product renamed.
        f.TreeView->setCurrentItem(f.FindNodeByProduct(root->Items(1)));
        modal.AnswerDialog([](QDialog& d) {
            auto& p = dynamic_cast<TGItemPropertyForm&>(d);
            p.NameEdit->setText(QString::fromUtf8("Корпус"));
            p.OKBtnClick();
            return mrNone;
        });
        // Besides adding a step, the renaming leaves the window modified, so the load below asks
        // whether to clear the schema.
        f.ChangeItemBtn->click();
        const std::string before = SaveXMLToString(root.get());
        const Shown shownBefore = ShownOf(f);
        ASSERT_NE(before, original);

        AnswerWizard(c.useSource, input.File(c.useSource ? "plan.emf" : "photo.bmp"), c.legend);
        if (c.useSource) AnswerFraming(20, 40, 200, 100);
        modal.AnswerMessage(c.clear);
        Command("N1")->trigger();
        ASSERT_EQ(modal.Unanswered(), 0);
        const std::string after = SaveXMLToString(root.get());
        const Shown shownAfter = ShownOf(f);
        ASSERT_NE(after, before);
        // Renaming and load make 2 steps; the first picture, where there is one, makes 3.
        EXPECT_EQ(f.UndoStack()->count(), c.pictured ? 3 : 2);
        EXPECT_EQ(f.UndoMI->text().toStdString(), "Отменить загрузку изображения");
        const std::string stored = Sheet()->Attributes().GetFAttr("pic_file");

        f.UndoMI->trigger();
        EXPECT_EQ(SaveXMLToString(root.get()), before);
        EXPECT_EQ(ShownOf(f), shownBefore);
        ExpectListOfSelection(f);
        // Looked up again through the schema, since pointers and nodes from before the load may be
        // gone.
        f.TreeView->setCurrentItem(f.FindNodeByProduct(root->Items(1)));  // the product put back
        ExpectListOfSelection(f);
        // Just "n1": the callout of the sub-product belongs to "p2" and the one under the root to
        // no product.
        ASSERT_EQ(f.ListView->topLevelItemCount(), 1);
        // Undoing leaves the stored file alone, because redo names it again and needs it there.
        EXPECT_TRUE(FileExists(source.File(stored)));  // the schema names it no more
        f.RedoMI->trigger();
        EXPECT_EQ(SaveXMLToString(root.get()), after);
        EXPECT_EQ(ShownOf(f), shownAfter);
        ExpectListOfSelection(f);
        // The first takes back the load once more, the second the renaming.
        f.UndoMI->trigger();
        f.UndoMI->trigger();
        EXPECT_EQ(SaveXMLToString(root.get()), original);
        EXPECT_EQ(ShownOf(f), shownOriginal);
        // With both steps undone the window is as opened, unless the first picture load still
        // counts as an unsaved change.
        EXPECT_EQ(f.HasUnsavedChanges(), c.pictured);
    }
}

// A load that fails halfway (the picture does not load) is still one step:
// undone, the schema is back as it was, the cleared products with it.
TEST_F(SheetPictureWindow, FailedLoadUndoesToo)
{
    testutil::WriteFile(input.File("damaged.bmp"), "not a picture");
    const std::string before = SaveXMLToString(root.get());
    const Shown shownBefore = ShownOf(*form);
    form->SetModified(true);
    AnswerWizard(false, input.File("damaged.bmp"), "3 Ось");
    // Two messages are answered in the order asked: the question about clearing, then the report
    // of the failure.
    modal.AnswerMessage(mrYes);
    modal.AnswerMessage(mrOk);  // the error
    Command("N1")->trigger();
    EXPECT_EQ(modal.Unanswered(), 0);
    EXPECT_EQ(modal.Last().type, MsgDlgType::Error);
    // The old product is gone and the typed item is in already, so the failure comes after the
    // schema was changed; that is why the step must still go on the undo stack.
    EXPECT_EQ(Products(), std::vector<std::string>{U("3 Ось")});
    EXPECT_EQ(ShownOf(*form).rows, QStringList{QString::fromUtf8("3:  Ось")});
    ASSERT_EQ(form->UndoStack()->count(), 1);
    form->UndoMI->trigger();
    EXPECT_EQ(SaveXMLToString(root.get()), before);
    EXPECT_EQ(ShownOf(*form), shownBefore);
}

// The tree node pressed last goes with the cleared schema: a drop on the
// sheet afterwards puts no callout on a product that is gone.
TEST_F(SheetPictureWindow, ClearingForgetsThePressedNode)
{
    // The window has to be shown and laid out before a row has a rectangle to press on; this
    // attribute does that without putting it on the display.
    form->setAttribute(Qt::WA_DontShowOnScreen);
    form->show();
    QCoreApplication::processEvents();
    const QPoint p = form->TreeView->visualItemRect(form->FindNodeByProduct(root->Items(1))).center();
    form->TreeViewMouseDown(Qt::LeftButton, p.x(), p.y());
    ASSERT_NE(form->PressedNode(), nullptr);
    testutil::WriteFile(input.File("photo.bmp"), testutil::ReadFile(input.File("plan.emf")));
    form->SetModified(true);
    AnswerWizard(false, input.File("photo.bmp"));
    modal.AnswerMessage(mrYes);
    Command("N1")->trigger();
    EXPECT_EQ(form->PressedNode(), nullptr);
    // Empties the log of the load, so that a dialog found below can have come from the drop alone.
    modal.Clear();
    // The drop names the tree as its source and would take the pressed node's product; with none
    // remembered it has to do nothing.
    form->OnTkDiagramDragDrop(form->GetTkDiagram(), form->TreeView, 10, 10);
    EXPECT_TRUE(modal.Log().empty());  // no callout dialog
    EXPECT_EQ(form->GetTkDiagram()->GetAreaCount() + form->GetTkDiagram()->GetExplCount(), 0);
}

TEST_F(SheetPictureWindow, CancelledWizardChangesNothing)
{
    modal.AnswerDialog([](QDialog& d) {
        static_cast<TGOpenImageForm&>(d).CancelSpeedBtn->click();
        return mrNone;
    });
    Command("N1")->trigger();
    EXPECT_EQ(Products(), std::vector<std::string>{"9 old"});
    EXPECT_FALSE(form->Modified());
    // A cancelled load must not leave an empty step for the user to undo.
    EXPECT_EQ(form->UndoStack()->count(), 0);
    EXPECT_EQ(Sheet()->Attributes().GetFAttr("pic_file"), "");
}

// The stored name is reduced to its last part before opening. A missing file, an unusable name and
// a program that does not start end in the same message.
TEST_F(SheetPictureWindow, SourceDrawingOpensInItsProgram)
{
    testutil::WriteFile(source.File("part.dxf"), "drawing");
    struct Case {
        const char* stored;
        bool started;
        std::string opened;  // "" when nothing may be opened
    } cases[] = {
        {"part.dxf", true, source.File("part.dxf")},
        {"part.dxf", false, source.File("part.dxf")},
        {"../part.dxf", true, source.File("part.dxf")},
        {"missing.dxf", true, ""},
        {"..", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        modal.Clear();
        Sheet()->Attributes().SetFAttr("src_file", c.stored);
        // An answer is queued just where an attempt to open is expected; a missing file must be
        // noticed before the desktop is asked.
        if (!c.opened.empty()) modal.AnswerOpen(c.started);
        Command("N2")->trigger();
        std::vector<std::string> opens, messages;
        for (const auto& a : modal.Log()) (a.kind == ScriptedModal::Asked::Open ? opens : messages).push_back(a.text);
        EXPECT_EQ(opens, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
        const bool failed = c.opened.empty() || !c.started;
        EXPECT_EQ(messages, failed ? std::vector<std::string>{U("Не найдено ассоциированное с файлом приложение.")}
                                   : std::vector<std::string>{});
    }
    modal.Clear();
    // A sheet without a source drawing is no error: the command does nothing and shows no message,
    // unlike the unusable name "..".
    Sheet()->Attributes().SetFAttr("src_file", "");
    Command("N2")->trigger();
    EXPECT_TRUE(modal.Log().empty());
}

}  // namespace
