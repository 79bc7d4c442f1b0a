// A schema file open in the editor window: closing saves what was changed,
// and the workbench command opens the window or draws its pages.
#include "callmarks/schema/gcallmarksunit.h"
#include "callmarks/schema/gitempropertyformunit.h"
#include "callmarks/schema/gschemaeditsession.h"
#include "callmarks/schema/gtabsheet.h"
#include "callmarks/schema/schemadocument.h"
#include "groundkit/xmlunit.h"
#include "outside/plotboard/tkdiagram.h"
#include "platform/paths.h"
#include "platform/scriptedmodal.h"
#include "platform/text.h"
#include "tests/schema/realdrag.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDrag>
#include <QEvent>
#include <QImage>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

using platform::ScriptedModal;

std::string SamplesDir()
{
    // Goes up three parent_path steps from the data folder. On a path that ends with a slash the
    // first step removes only that slash.
    return std::filesystem::path(testutil::DataDir()).parent_path().parent_path().parent_path().string() +
           "/resources/samples/";
}
std::string SampleFile() { return SamplesDir() + "sample_schema.xml"; }

// Renames the first product through its dialog (sets Modified).
void RenameFirstProduct(TSchemaEditSession& s, ScriptedModal& modal)
{
    TGCallmarksForm* f = s.Form();
    // The change button works on the current item, so the product is selected before it is used.
    f->TreeView->setCurrentItem(f->TreeView->topLevelItem(0));
    // The answer has to be queued first, as ChangeItemBtnClick opens the dialog and comes back
    // only when it is closed. The reference cast throws std::bad_cast should another kind of
    // dialog open.
    modal.AnswerDialog([](QDialog& d) {
        auto& item = dynamic_cast<TGItemPropertyForm&>(d);
        item.NameEdit->setText("Renamed");
        item.OKBtnClick();
        return platform::mrNone;
    });
    f->ChangeItemBtnClick();
}

TEST(EditSession, ClosingSavesWhatChanged)
{
    enum Change { None, Dialog, Moved };
    // answer 0 stands for no question expected, and then nothing is queued. closes, saved and
    // asked are what must be seen after the window was told to close.
    struct Case { const char* name; Change change; int answer; bool closes; bool saved; bool asked; };
    const Case cases[] = {
        {"unchanged", None, 0, true, false, false},
        {"yes", Dialog, platform::mrYes, true, true, true},
        {"no", Dialog, platform::mrNo, true, false, true},
        {"cancel", Dialog, platform::mrCancel, false, false, true},
        // A callout moved asks like any other change.
        {"moved yes", Moved, platform::mrYes, true, true, true},
        {"moved no", Moved, platform::mrNo, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempFolder dir;
        const std::string file = dir.File("schema.xml");
        const std::string original = testutil::ReadFile(SampleFile());
        testutil::WriteFile(file, original);
        ScriptedModal modal;
        // The arguments are the schema file, the folder of its pictures, read-only or not, and the
        // id of a product to select, empty for none.
        TSchemaEditSession s(file, SamplesDir(), false, "");
        ASSERT_TRUE(s.Form()->SchemaLoaded());
        EXPECT_FALSE(s.IsNew());
        if (c.change == Dialog) RenameFirstProduct(s, modal);
        if (c.change == Moved) {
            // The tree is changed directly, past the window, so the form must be told by hand.
            // Without OnDocumentChanged the session would not know of anything to save.
            FindFirstXMLAttr("", "", s.Root(), kNoteElem)->Attributes().SetFAttr(kPositionAttr, "1,2,3,4,");
            s.Form()->OnDocumentChanged();
        }
        if (c.answer) modal.AnswerMessage(c.answer);
        // Empties the log so that only what close() asks is counted, above all not the rename
        // dialog. It runs after the answer was queued and relies on that answer being kept.
        modal.Clear();
        s.Form()->close();
        // The window is deleted through a deferred event, which does not run by itself without an
        // event loop. Sent here, it lets Form() become null when the window really closed and stay
        // set after Cancel.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(s.Form() == nullptr, c.closes);
        EXPECT_EQ(!modal.Log().empty(), c.asked);
        if (c.asked) {
            EXPECT_EQ(modal.Log().front().buttons, unsigned(platform::mbYes | platform::mbNo | platform::mbCancel));
        }
        const std::string now = testutil::ReadFile(file);
        EXPECT_EQ(now != original, c.saved);
        if (c.saved) {
            // Root() is read after the window is gone: the tree must outlive the form.
            EXPECT_EQ(now, SaveXMLToString(s.Root()));
        }
    }
}

TEST(EditSession, NewFilesReadOnlyAndFailures)
{
    testutil::TempFolder dir;
    ScriptedModal modal;
    {
        // A missing file is a new schema, written only when something was made.
        TSchemaEditSession s(dir.File("new.xml"), "", false, "");
        EXPECT_TRUE(s.IsNew());
        EXPECT_EQ(s.Form()->SchemaPgCtrl->count(), 1);
        // With no picture folder given, the folder of the schema file is used.
        EXPECT_EQ(s.Form()->GetSrcDir(), dir.Path());
        // No answer is queued: an untouched new schema closes without a question and without
        // leaving a file.
        s.Form()->close();
        EXPECT_FALSE(std::filesystem::exists(dir.File("new.xml")));
    }
    {
        testutil::WriteFile(dir.File("ro.xml"), testutil::ReadFile(SampleFile()));
        TSchemaEditSession s(dir.File("ro.xml"), "", true, "");
        // The flag is forced so that the test shows read-only winning over modified: no question
        // and no save.
        s.Form()->SetModified(true);
        s.Form()->close();
        EXPECT_TRUE(modal.Log().empty());
        EXPECT_EQ(testutil::ReadFile(dir.File("ro.xml")), testutil::ReadFile(SampleFile()));
    }
    {
        // A save that fails keeps the window open and says so.
        std::filesystem::create_directory(dir.File("gone"));
        testutil::WriteFile(dir.File("gone/s.xml"), testutil::ReadFile(SampleFile()));
        TSchemaEditSession s(dir.File("gone/s.xml"), "", false, "");
        // The file was loaded already, so the session works on, but a save no longer has a folder
        // to write to.
        std::filesystem::remove_all(dir.File("gone"));
        s.Form()->OnDocumentChanged();
        modal.Clear();
        modal.AnswerMessage(platform::mrYes);
        EXPECT_FALSE(s.CloseQuery());
        // The question whether to save comes first, the error message second.
        ASSERT_EQ(modal.Log().size(), 2u);
        EXPECT_EQ(modal.Last().type, platform::MsgDlgType::Error);
    }
    // XML that breaks off inside a tag, and then a folder in place of a file: both must make the
    // constructor throw, so no window comes up that could save over them.
    testutil::WriteFile(dir.File("bad.xml"), "<foot_note_schema><sheet");
    EXPECT_THROW(TSchemaEditSession(dir.File("bad.xml"), "", false, ""), platform::Exception);
    EXPECT_THROW(TSchemaEditSession(dir.Path(), "", false, ""), platform::Exception);
}

// Dark pixels of the image inside the rectangle.
int DarkPixels(const QImage& image, const QRect& r)
{
    // Both ends of a QRect are inclusive, so a 30 x 30 rectangle looks at 900 pixels. Points
    // outside the image are skipped, and gray below 128 of 255 counts as dark.
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.valid(x, y) && qGray(image.pixel(x, y)) < 128) ++n;
    return n;
}

TEST(EditSession, SheetsAreDrawnWithCalloutsOutsideTheirPicture)
{
    testutil::TempFolder dir;
    std::unique_ptr<TXMLElement> root = LoadXMLFromFile(SampleFile());
    ASSERT_NE(root, nullptr);
    // Callout 13 (an area on the first sheet) moves past the picture's corner.
    FindFirstXMLAttr(kIdAttr, "13", root.get())->Attributes().SetFAttr(kPositionAttr, "area:x=1400;y=900;w=40;h=40;style=0");
    ASSERT_TRUE(SaveXMLToFile(root.get(), dir.File("moved.xml")));
    TSchemaEditSession s(dir.File("moved.xml"), SamplesDir(), false, "");
    TTkDiagram* diagram = static_cast<TGTabSheet*>(s.Form()->SchemaPgCtrl->widget(0))->TkDiagram;
    // A selection and a doubled scale are set up first, so that the test can see that drawing
    // neither picks them up nor loses them.
    diagram->SetSelected(diagram->GetAreaNotes(0));
    diagram->SetScale(2);

    ASSERT_EQ(s.RenderPages(dir.File("out"), 100), 2);
    const QImage sheet(QString::fromStdString(dir.File("out/sheet-1.png")));
    // The area ends at 1400 + 40 = 1440 and 900 + 40 = 940, and the sheet reaches 10 beyond it
    // each way: 1450 x 950. At the window's scale of 2 the picture would be twice that.
    EXPECT_EQ(sheet.size(), QSize(1450, 950));
    // Covers 1396 to 1443 across, so the frame lines at 1400 and 1440 lie within it. The next
    // rectangle starts five pixels inside the frame and must be empty.
    EXPECT_GT(DarkPixels(sheet, QRect(1396, 896, 48, 48)), 0);   // the callout's frame
    EXPECT_EQ(DarkPixels(sheet, QRect(1405, 905, 30, 30)), 0);   // its inside
    // The sample picture is 1000 wide, so this strip starts at its right edge. It ends at 799,
    // above the moved callout.
    EXPECT_EQ(DarkPixels(sheet, QRect(1000, 0, 450, 800)), 0);   // beside the picture: the sheet, white
    // The window is as it was.
    EXPECT_DOUBLE_EQ(diagram->GetScale(), 2.0);
    EXPECT_EQ(diagram->GetSelected(), diagram->GetAreaNotes(0));
    // indexOf gives -1 for a widget that is not in the layout, so this checks that the diagram is
    // back in its place on the page.
    EXPECT_GE(diagram->parentWidget()->layout()->indexOf(diagram), 0);
    EXPECT_EQ(s.Form()->SchemaPgCtrl->currentIndex(), 0);

    // A scale the sheet cannot be drawn at (14500 x 9500) or none at all:
    // refused, and the pictures drawn before stay as they were.
    const std::string drawn = testutil::ReadFile(dir.File("out/sheet-1.png"));
    EXPECT_THROW(s.RenderPages(dir.File("out"), 1000), platform::Exception);
    EXPECT_THROW(s.RenderPages(dir.File("out"), 0), platform::Exception);
    // The refusal must come before the first file is written, or the good picture would be lost.
    EXPECT_EQ(testutil::ReadFile(dir.File("out/sheet-1.png")), drawn);
    EXPECT_DOUBLE_EQ(diagram->GetScale(), 2.0);
}

// The README's example: product 16 of the sample, whose callouts lie on the second sheet.
TEST(EditSession, SelectingASampleProductShowsItsSheet)
{
    // Opened read-only, because this is the sample itself and not a copy.
    TSchemaEditSession s(SampleFile(), "", true, "16");
    TGCallmarksForm* f = s.Form();
    ASSERT_NE(f->SelectedNode(), nullptr);
    EXPECT_TRUE(f->SelectedNode()->text(0).startsWith("4.1:"));
    // Index 1 is the second sheet: selecting the product must also turn to the page where its
    // callouts are.
    EXPECT_EQ(f->SchemaPgCtrl->currentIndex(), 1);
    ASSERT_EQ(f->ListView->topLevelItemCount(), 1);
    EXPECT_EQ(f->ListView->topLevelItem(0)->text(0), "4.1");
}

TEST(EditSession, LinkCallbacks)
{
    testutil::TempFolder dir;
    ScriptedModal modal;
    TSchemaEditSession s(dir.File("links.xml"), "", false, "");
    EXPECT_EQ(TSchemaEditSession::LinkText("/docs/manuals/motor.pdf"), "motor.pdf");
    EXPECT_EQ(TSchemaEditSession::LinkText("http://host/a/b.html"), "b.html");
    EXPECT_EQ(TSchemaEditSession::LinkText("http://host/"), "http://host/");

    std::string ref = "old";
    // An empty file name is a cancelled file dialog: SelectLink returns false and leaves ref
    // alone. The dialog starts in the folder of the current link, here /docs/.
    modal.AnswerFile("");
    EXPECT_FALSE(s.SelectLink("/docs/a.pdf", ref));
    EXPECT_EQ(ref, "old");
    EXPECT_EQ(modal.Last().file.initialDir, "/docs/");
    modal.AnswerFile("/docs/b.pdf");
    EXPECT_TRUE(s.SelectLink("", ref));
    EXPECT_EQ(ref, "/docs/b.pdf");

    modal.AnswerOpen(true);
    // A link without a folder is taken relative to the schema file's folder.
    s.OpenLink("manual.pdf");
    EXPECT_EQ(modal.Last().kind, ScriptedModal::Asked::Open);
    EXPECT_EQ(modal.Last().text, dir.File("manual.pdf"));
    // When the system cannot open the link, the user must get a message rather than silence.
    modal.AnswerOpen(false);
    s.OpenLink("http://host/x");
    EXPECT_EQ(modal.Last().kind, ScriptedModal::Asked::Message);
}

using Outcome = testutil::ProgramRun;

// headless: no display at all, as in a batch run.
Outcome Workbench(const QStringList& args, bool headless = false)
{
    return testutil::RunBuiltWorkbench(args, headless);
}

TEST(EditCommand, DrawsEachSheetWhole)
{
    testutil::TempFolder dir;
    const QString sample = QString::fromStdString(SampleFile());
    const std::string before = testutil::ReadFile(SampleFile());
    // Both sample pictures are 1000 x 700, larger than the window's view.
    struct Case { QStringList scale; QSize size; };
    const Case cases[] = {
        {{}, QSize(1000, 700)},
        {{"--scale", "50"}, QSize(500, 350)},
        {{"--scale", "150"}, QSize(1500, 1050)},
    };
    for (const Case& c : cases) {
        // Each row gets a folder of its own, out, out--scale50 and out--scale150, so the count of
        // files below is not upset by an earlier row.
        const QString out = QString::fromStdString(dir.Path()) + "out" + c.scale.join("");
        // Selecting product 16 turns the window to the second sheet. Both sheets must be drawn all
        // the same.
        const Outcome r = Workbench(QStringList{"schema", "edit", sample, "--select", "16", "--png", out} + c.scale, true);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* page : {"/sheet-1.png", "/sheet-2.png"}) {
            QImage image(out + page);
            EXPECT_EQ(image.size(), c.size) << page << " " << c.scale.join(' ').toStdString();
        }
        EXPECT_FALSE(std::filesystem::exists((out + "/sheet-3.png").toStdString()));
        // Nothing but the pictures is left in the folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.toStdString()),
                                std::filesystem::directory_iterator()), 2);
    }
    EXPECT_EQ(testutil::ReadFile(SampleFile()), before);

    // says must appear in the error text. An empty one is found in whatever text there is, so that
    // row checks the exit status alone.
    struct Bad { QStringList args; const char* says; };
    // 0 and 1001 lie just outside the allowed range of 1 to 1000. "50%" is refused whole rather
    // than read as 50, and --scale without --png is an error instead of being ignored.
    const Bad bad[] = {
        {{"schema", "edit"}, "usage"},
        {{"schema", "edit", sample, "--bogus"}, "--bogus"},
        {{"schema", "edit", sample, "--src"}, "--src"},
        {{"schema", "edit", sample, "--src", QString::fromStdString(dir.File("none")), "--png", "x"}, "no folder"},
        {{"schema", "edit", QString::fromStdString(dir.Path()), "--png", "x"}, ""},
        {{"schema", "edit", sample, "--png", "x", "--scale", "0"}, "--scale '0'"},
        {{"schema", "edit", sample, "--png", "x", "--scale", "1001"}, "from 1 to 1000"},
        {{"schema", "edit", sample, "--png", "x", "--scale", "50%"}, "--scale '50%'"},
        {{"schema", "edit", sample, "--png", "x", "--scale"}, "--scale"},
        {{"schema", "edit", sample, "--scale", "50"}, "--scale goes with --png"},
    };
    for (const Bad& b : bad) {
        const Outcome o = Workbench(b.args);
        EXPECT_EQ(o.status, 1) << b.args.join(' ').toStdString();
        EXPECT_NE(o.err.find(b.says), std::string::npos) << o.err;
    }
    testutil::WriteFile(dir.File("bad.xml"), "<foot_note_schema><sheet");
    EXPECT_EQ(Workbench({"schema", "edit", QString::fromStdString(dir.File("bad.xml")), "--png", "x"}).status, 1);
    // The damaged file must be left byte for byte, so that the user can still repair it.
    EXPECT_EQ(testutil::ReadFile(dir.File("bad.xml")), "<foot_note_schema><sheet");
}

// A schema whose products nest as deep as asked, written without indenting.
std::string DeepSchemaText(int depth)
{
    // Plain lines keep the text proportional to the depth. At 30000 levels, indenting by one space
    // a level would add about 900 million characters.
    std::string text = "<foot_note_schema maxid=\"1\">\n<sheet id=\"0\">\n</sheet>\n";
    for (int i = 0; i < depth; ++i) text += "<product>\n";
    text += "<note sheet_ref=\"0\" position=\"5,5,20,20,\">\n</note>\n";
    for (int i = 0; i < depth; ++i) text += "</product>\n";
    return text + "</foot_note_schema>\n";
}

TEST(EditCommand, RefusesProductsNestedDeeperThanTheWindowShows)
{
    testutil::TempFolder dir;
    struct Case { int depth; int status; const char* says; };
    // 1000 levels is the deepest schema accepted and 1001 the first refused, with the depth named
    // in the message. At 30000 the refusal itself has to cope with a tree far beyond the limit,
    // where the program must exit with status 1 and not crash.
    const Case cases[] = {
        {1000, 0, "1 sheet page(s) drawn"},
        {1001, 1, "1001"},
        {30000, 1, "30000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        const std::string file = dir.File("deep" + std::to_string(c.depth) + ".xml");
        const std::string text = DeepSchemaText(c.depth);
        testutil::WriteFile(file, text);
        const std::string out = dir.File("out" + std::to_string(c.depth));
        const Outcome r = Workbench({"schema", "edit", QString::fromStdString(file), "--png", QString::fromStdString(out)}, true);
        EXPECT_EQ(r.status, c.status) << r.err;
        // The two outputs are joined because the success line and the refusal need not come on the
        // same stream.
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
        EXPECT_EQ(std::filesystem::exists(out + "/sheet-1.png"), c.status == 0);
        EXPECT_EQ(testutil::ReadFile(file), text);
    }
}

TEST(EditSession, CtrlSSavesAndTheTitleShowsWhatIsUnsaved)
{
    testutil::TempFolder dir;
    const std::string file = dir.File("schema.xml");
    testutil::WriteFile(file, testutil::ReadFile(SampleFile()));
    ScriptedModal modal;
    TSchemaEditSession s(file, SamplesDir(), false, "");
    TGCallmarksForm* f = s.Form();
    const QString plain = QString::fromUtf8("schema.xml - Редактор схемы с выносками");
    EXPECT_EQ(f->windowTitle(), plain);
    RenameFirstProduct(s, modal);
    EXPECT_EQ(f->windowTitle(), QString::fromUtf8("schema.xml* - Редактор схемы с выносками"));
    EXPECT_TRUE(s.RecoveryPending());
    f->show();
    // A window shortcut works only in the active window, so the form is shown and activated before
    // the key is sent.
    QApplication::setActiveWindow(f);
    QTest::keyClick(f->TreeView, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(testutil::ReadFile(file), SaveXMLToString(s.Root()));
    EXPECT_EQ(f->windowTitle(), plain);
    EXPECT_FALSE(s.Unsaved());
    // Undone past the save: unsaved again, and closing asks.
    f->UndoMI->trigger();
    EXPECT_EQ(f->windowTitle(), QString::fromUtf8("schema.xml* - Редактор схемы с выносками"));
    modal.Clear();
    modal.AnswerMessage(platform::mrNo);
    // Answering No lets the window close, with exactly one question asked.
    EXPECT_TRUE(s.CloseQuery());
    EXPECT_EQ(modal.Log().size(), 1u);

    // A save that fails says so and keeps the changes unsaved.
    std::filesystem::create_directory(dir.File("gone"));
    testutil::WriteFile(dir.File("gone/s.xml"), testutil::ReadFile(SampleFile()));
    TSchemaEditSession lost(dir.File("gone/s.xml"), SamplesDir(), false, "");
    RenameFirstProduct(lost, modal);
    std::filesystem::remove_all(dir.File("gone"));
    modal.Clear();
    // Saving through the menu asks nothing, so the error is the one entry in the log.
    lost.Form()->SaveMI->trigger();
    ASSERT_EQ(modal.Log().size(), 1u);
    EXPECT_EQ(modal.Last().type, platform::MsgDlgType::Error);
    EXPECT_TRUE(lost.Unsaved());
}

TEST(EditSession, TheRecoveryCopyKeepsUnsavedWorkAndIsOffered)
{
    testutil::TempFolder dir;
    const std::string file = dir.File("schema.xml");
    const std::string original = testutil::ReadFile(SampleFile());
    testutil::WriteFile(file, original);
    ScriptedModal modal;
    // Declared outside the block so that the text survives the session it came from.
    std::string worked;
    {
        TSchemaEditSession s(file, SamplesDir(), false, "");
        EXPECT_FALSE(s.RecoveryPending());
        RenameFirstProduct(s, modal);
        ASSERT_TRUE(s.RecoveryPending());
        // Called directly, so the test need not wait for the timer. The copy must hold the changed
        // tree while the schema file still has the old one.
        ASSERT_TRUE(s.WriteRecoveryCopy());  // what the timer runs
        worked = SaveXMLToString(s.Root());
        EXPECT_EQ(testutil::ReadFile(s.RecoveryFileName()), worked);
        // The session ends without closing its window, as in a crash.
        s.Form()->OnCloseQuery = nullptr;
    }
    const std::string copy = file + ".recovery";
    ASSERT_TRUE(std::filesystem::exists(copy));
    // The copy is offered when it is newer than the file. Both were written moments apart, so the
    // file is dated back ten seconds to make the order certain.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(copy) - std::chrono::seconds(10));

    struct Case { const char* name; int answer; bool restored; };
    // The declined turn has to come first: restoring ends with a save, which removes the copy.
    const Case cases[] = {{"declined", platform::mrNo, false}, {"restored", platform::mrYes, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modal.Clear();
        modal.AnswerMessage(c.answer);
        TSchemaEditSession s(file, SamplesDir(), false, "");
        ASSERT_EQ(modal.Log().size(), 1u);
        EXPECT_EQ(modal.Last().buttons, unsigned(platform::mbYes | platform::mbNo));
        // When declined, the tree is compared with the original after a load and a save, as the
        // sample's own bytes may be laid out differently from what the program writes.
        EXPECT_EQ(SaveXMLToString(s.Root()), c.restored ? worked : SaveXMLToString(LoadXMLFromString(original).get()));
        // Restored work is not in the schema file yet, so it counts as unsaved until Save runs.
        EXPECT_EQ(s.Unsaved(), c.restored);
        EXPECT_EQ(s.Form()->TreeView->topLevelItem(0)->text(0).contains("Renamed"), c.restored);
        if (c.restored) {
            // Saved, the copy goes.
            EXPECT_TRUE(s.Save());
            EXPECT_EQ(testutil::ReadFile(file), worked);
            EXPECT_FALSE(std::filesystem::exists(copy));
        }
        // Dropping the handler ends the session without the cleanup of a proper close. After the
        // declined turn the copy must still be there for the next one.
        s.Form()->OnCloseQuery = nullptr;
    }

    // A copy older than the file is not offered; a damaged one is told.
    testutil::WriteFile(copy, "<foot_note_schema><sheet");
    // The copy is damaged as well as old, so an empty log shows that its age is enough to pass
    // over it.
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(file) - std::chrono::seconds(10));
    {
        modal.Clear();
        TSchemaEditSession s(file, SamplesDir(), false, "");
        EXPECT_TRUE(modal.Log().empty());
        s.Form()->OnCloseQuery = nullptr;
    }
    // The same damaged copy is now the newer one and gets offered.
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(file) + std::chrono::seconds(10));
    modal.Clear();
    modal.AnswerMessage(platform::mrYes);
    TSchemaEditSession s(file, SamplesDir(), false, "");
    // First the offer, then the error, as Yes was answered but the copy cannot be read. The
    // session carries on with the file, which holds the renamed product since the restored turn
    // saved it.
    ASSERT_EQ(modal.Log().size(), 2u);
    EXPECT_EQ(modal.Last().type, platform::MsgDlgType::Error);
    EXPECT_EQ(SaveXMLToString(s.Root()), worked);
    EXPECT_FALSE(s.Unsaved());
    // A clean close removes the copy.
    EXPECT_TRUE(s.CloseQuery());
    EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST(EditSession, QtsOwnDialogsSpeakRussian)
{
    testutil::TempFolder dir;
    TSchemaEditSession s(dir.File("new.xml"), "", false, "");
    // translate gives the source text back when no installed translator knows it, so a missing
    // translation would show here as "Cancel".
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("Отмена"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QString::fromUtf8("Перейти к:"));
}

// The user guide's pictures: run with WB_SCREENSHOTS set to the folder
// (docs/) to write them; skipped otherwise.
TEST(EditSession, ScreenshotsForTheGuide)
{
    const char* out = std::getenv("WB_SCREENSHOTS");
    if (!out) GTEST_SKIP() << "WB_SCREENSHOTS not set";
    testutil::TempFolder dir;
    const std::string file = dir.File("sample_schema.xml");
    // Works on a copy because the product is renamed below. The copy keeps the sample's file name,
    // which the window title shows.
    testutil::WriteFile(file, testutil::ReadFile(SampleFile()));
    ScriptedModal modal;
    TSchemaEditSession s(file, SamplesDir(), false, "4");
    TGCallmarksForm* f = s.Form();
    // The window is laid out and can be grabbed without appearing on the screen.
    f->setAttribute(Qt::WA_DontShowOnScreen);
    f->resize(1100, 700);
    f->show();
    // Lets the pending layout and paint events run, or the picture could be taken of a half-built
    // window.
    QCoreApplication::processEvents();
    const std::string folder = platform::IncludeTrailingPathDelimiter(out);
    EXPECT_TRUE(f->grab().save(QString::fromStdString(folder + "editor-statusbar.png")));
    // Gives the undo entry in the menu something to undo.
    RenameFirstProduct(s, modal);
    f->SchemaPopup->popup(f->mapToGlobal(QPoint(0, 25)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(f->SchemaPopup->grab().save(QString::fromStdString(folder + "editor-undo-menu.png")));
    f->SchemaPopup->hide();
    // The rename is never saved, so with the handler in place the end of the test would ask about
    // it.
    f->OnCloseQuery = nullptr;
}

// The drag pictures, taken while a real drag from the tree runs: the selected
// product over the product below it, then over the sheet; Escape ends it.
TEST(EditSession, DragScreenshotsForTheGuide)
{
    const char* out = std::getenv("WB_SCREENSHOTS");
    if (!out) GTEST_SKIP() << "WB_SCREENSHOTS not set";
    if (!OnAPlatformThatDrags()) return;
    testutil::TempFolder dir;
    const std::string file = dir.File("sample_schema.xml");
    testutil::WriteFile(file, testutil::ReadFile(SampleFile()));
    TSchemaEditSession s(file, SamplesDir(), false, "4");
    TGCallmarksForm* f = s.Form();
    f->resize(1100, 700);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    const std::string folder = platform::IncludeTrailingPathDelimiter(out);
    QWidget* tree = f->TreeView->viewport();
    TTkDiagram* diagram = static_cast<TGTabSheet*>(f->SchemaPgCtrl->currentWidget())->TkDiagram;
    QTreeWidgetItem* dragged = f->SelectedNode();
    ASSERT_NE(dragged, nullptr);
    QTreeWidgetItem* target = f->TreeView->itemBelow(dragged);
    ASSERT_NE(target, nullptr);
    const std::string before = SaveXMLToString(s.Root());
    // Set from the timer once a drag was really running. Without it the test could pass though no
    // drag had ever started.
    bool ran = false;
    // A drag runs its own event loop, so the mouse move that starts it does not return until the
    // drag is over. Whatever has to happen during the drag must come from a timer.
    QTimer during;
    during.setInterval(10);
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (!f->TreeView->findChild<QDrag*>()) return;  // not started yet
        // Stopped at once, because processEvents below would let the timer fire again and enter
        // this function a second time.
        during.stop();
        ran = true;
        const QPoint onTarget = f->TreeView->visualItemRect(target).center();
        QTest::mouseMove(tree, onTarget);
        // The second move, one pixel on, gives the target a drag move after the one that entered
        // it.
        QTest::mouseMove(tree, onTarget + QPoint(1, 0));
        QCoreApplication::processEvents();
        EXPECT_TRUE(f->grab().save(QString::fromStdString(folder + "editor-drag-tree.png")));
        QTest::mouseMove(diagram->viewport(), QPoint(520, 200));
        QTest::mouseMove(diagram->viewport(), QPoint(521, 200));
        QCoreApplication::processEvents();
        EXPECT_TRUE(diagram->DropIndicatorShown());
        EXPECT_TRUE(f->grab().save(QString::fromStdString(folder + "editor-drag.png")));
        // Cancels the drag, which lets the mouse move at the end of the test return.
        QTest::keyClick(diagram->viewport(), Qt::Key_Escape);
    });
    QTimer stuck;  // should the drag not end, Escape ends it
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [&] { QTest::keyClick(tree, Qt::Key_Escape); });
    during.start();
    // Both timers must be running before the press, since nothing after the move is reached while
    // the drag lasts. This one allows thirty seconds.
    stuck.start(30000);
    const QPoint from = f->TreeView->visualItemRect(dragged).center();
    QTest::mousePress(tree, Qt::LeftButton, {}, from);
    QTest::mouseMove(tree, from + QPoint(0, 8));  // past five pixels: the drag runs until Escape
    EXPECT_TRUE(ran);
    // A cancelled drag must leave the schema exactly as it was, though it passed over two places
    // that take a drop.
    EXPECT_EQ(SaveXMLToString(s.Root()), before);
    f->OnCloseQuery = nullptr;
}

// A leader callout's circle hides the drawing under it; a framed area does not.
TEST(EditSession, CalloutCirclesAreFilledWithTheSheet)
{
    testutil::TempFolder dir;
    // With an all-black drawing, a light pixel can only come from a callout or the sheet.
    QImage black(400, 300, QImage::Format_RGB32);
    black.fill(Qt::black);
    ASSERT_TRUE(black.save(QString::fromStdString(dir.File("black.png"))));
    testutil::WriteFile(dir.File("s.xml"),
                        "<foot_note_schema maxid=\"9\"><sheet id=\"0\" caption=\"A\" pic_file=\"black.png\"></sheet>"
                        "<product id=\"1\" position=\"1\" name=\"P\">"
                        "<note id=\"2\" sheet_ref=\"0\" is_area=\"0\" caption=\"1\" quantity=\"1\" show_quantity=\"0\""
                        " position=\"expl:x1=100;y1=100;x2=300;y2=250;kind=1;arrow=2;end=0\"></note>"
                        "<note id=\"3\" sheet_ref=\"0\" is_area=\"1\" caption=\"1\" quantity=\"1\" show_quantity=\"0\""
                        " position=\"area:x=250;y=20;w=100;h=60;style=0\"></note></product></foot_note_schema>");
    TSchemaEditSession s(dir.File("s.xml"), dir.Path(), true, "");
    // No scale is given, and the pixel positions below are taken straight from the callouts'
    // coordinates, so they hold only while the default draws one pixel per unit.
    ASSERT_EQ(s.RenderPages(dir.File("out")), 1);
    QImage sheet(QString::fromStdString(dir.File("out/sheet-1.png")));
    ASSERT_FALSE(sheet.isNull());
    // The circle lies around 100,100. The point 94,106 is off its centre, so the strokes of the
    // number do not cover it.
    EXPECT_EQ(qGray(sheet.pixel(100 - 6, 100 + 6)), 255);   // inside the circle, beside its number
    // The area's middle: 250 + 100 / 2 = 300 and 20 + 60 / 2 = 50.
    EXPECT_LT(qGray(sheet.pixel(300, 50)), 128);             // inside the area: the drawing
}

// A folder that cannot take the copy sends it to the user's data folder, and
// it is offered from there.
TEST(EditSession, TheRecoveryCopyFallsBackToTheDataFolder)
{
    testutil::TempFolder dir;
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    // Set before the first session, so that the fallback lands in the temporary folder and not in
    // the real data of whoever runs the tests.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.File("data")));
    std::filesystem::create_directory(dir.File("work"));
    const std::string file = dir.File("work/s.xml");
    testutil::WriteFile(file, testutil::ReadFile(SampleFile()));
    ScriptedModal modal;
    std::string worked, fallback;
    {
        TSchemaEditSession s(file, SamplesDir(), false, "");
        RenameFirstProduct(s, modal);
        worked = SaveXMLToString(s.Root());
        fallback = s.FallbackRecoveryFileName();
        // The file name is followed by a dash and more text. Only the part up to the dash is
        // checked, so the rest may change freely.
        EXPECT_EQ(fallback.rfind(dir.File("data/workbench/recovery/s.xml-"), 0), 0u);
        // With the folder moved away, there is no place beside the schema file for the copy, and
        // the write has to go to the fallback.
        std::filesystem::rename(dir.File("work"), dir.File("away"));
        EXPECT_TRUE(s.WriteRecoveryCopy());
        EXPECT_EQ(testutil::ReadFile(fallback), worked);
        s.Form()->OnCloseQuery = nullptr;
    }
    // The folder comes back with the old schema in it, so the next session finds the file where it
    // was. The file is then dated before the copy, or the copy would not be offered.
    std::filesystem::rename(dir.File("away"), dir.File("work"));
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(fallback) - std::chrono::seconds(10));
    modal.Clear();
    modal.AnswerMessage(platform::mrYes);
    {
        TSchemaEditSession s(file, SamplesDir(), false, "");
        EXPECT_EQ(SaveXMLToString(s.Root()), worked);
        // The restored work is still unsaved, so closing asks once more. Answering No drops it,
        // and the fallback copy must go too.
        modal.AnswerMessage(platform::mrNo);
        EXPECT_TRUE(s.CloseQuery());
    }
    EXPECT_FALSE(std::filesystem::exists(fallback));
    // A null value means the variable was not set at all, which differs from set but empty, so it
    // is removed rather than set to nothing. Later tests in the same process see this environment,
    // so a fatal check added above would return before it is put back.
    if (oldData.isNull()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", oldData);
}

}  // namespace
