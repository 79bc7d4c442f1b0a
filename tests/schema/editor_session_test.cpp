// A schema file open in the editor window: closing saves what was changed,
// and the workbench command opens the window or draws its pages.
#include "callmarks/schema/gcallmarksunit.h"
#include "callmarks/schema/gitempropertyformunit.h"
#include "callmarks/schema/gschemaeditsession.h"
#include "callmarks/schema/gtabsheet.h"
#include "callmarks/schema/schemadocument.h"
#include "groundkit/xmlunit.h"
#include "outside/plotboard/tkdiagram.h"
#include "platform/scriptedmodal.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <filesystem>

namespace {

using platform::ScriptedModal;

std::string SamplesDir()
{
    return std::filesystem::path(testutil::DataDir()).parent_path().parent_path().parent_path().string() +
           "/resources/samples/";
}
std::string SampleFile() { return SamplesDir() + "sample_schema.xml"; }

// Renames the first product through its dialog (sets Modified).
void RenameFirstProduct(TSchemaEditSession& s, ScriptedModal& modal)
{
    TGCallmarksForm* f = s.Form();
    f->TreeView->setCurrentItem(f->TreeView->topLevelItem(0));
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
    struct Case { const char* name; Change change; int answer; bool closes; bool saved; bool asked; };
    const Case cases[] = {
        {"unchanged", None, 0, true, false, false},
        {"yes", Dialog, platform::mrYes, true, true, true},
        {"no", Dialog, platform::mrNo, true, false, true},
        {"cancel", Dialog, platform::mrCancel, false, false, true},
        {"moved", Moved, 0, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempFolder dir;
        const std::string file = dir.File("schema.xml");
        const std::string original = testutil::ReadFile(SampleFile());
        testutil::WriteFile(file, original);
        ScriptedModal modal;
        TSchemaEditSession s(file, SamplesDir(), false, "");
        ASSERT_TRUE(s.Form()->SchemaLoaded());
        EXPECT_FALSE(s.IsNew());
        if (c.change == Dialog) RenameFirstProduct(s, modal);
        if (c.change == Moved) {
            FindFirstXMLAttr("", "", s.Root(), kNoteElem)->Attributes().SetFAttr(kPositionAttr, "1,2,3,4,");
            s.Form()->OnDocumentChanged();
        }
        if (c.answer) modal.AnswerMessage(c.answer);
        modal.Clear();
        s.Form()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(s.Form() == nullptr, c.closes);
        EXPECT_EQ(!modal.Log().empty(), c.asked);
        if (c.asked) {
            EXPECT_EQ(modal.Log().front().buttons, unsigned(platform::mbYes | platform::mbNo | platform::mbCancel));
        }
        const std::string now = testutil::ReadFile(file);
        EXPECT_EQ(now != original, c.saved);
        if (c.saved) {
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
        EXPECT_EQ(s.Form()->GetSrcDir(), dir.Path());
        s.Form()->close();
        EXPECT_FALSE(std::filesystem::exists(dir.File("new.xml")));
    }
    {
        testutil::WriteFile(dir.File("ro.xml"), testutil::ReadFile(SampleFile()));
        TSchemaEditSession s(dir.File("ro.xml"), "", true, "");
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
        std::filesystem::remove_all(dir.File("gone"));
        s.Form()->OnDocumentChanged();
        modal.Clear();
        EXPECT_FALSE(s.CloseQuery());
        ASSERT_EQ(modal.Log().size(), 1u);
        EXPECT_EQ(modal.Last().type, platform::MsgDlgType::Error);
    }
    testutil::WriteFile(dir.File("bad.xml"), "<foot_note_schema><sheet");
    EXPECT_THROW(TSchemaEditSession(dir.File("bad.xml"), "", false, ""), platform::Exception);
    EXPECT_THROW(TSchemaEditSession(dir.Path(), "", false, ""), platform::Exception);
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
    modal.AnswerFile("");
    EXPECT_FALSE(s.SelectLink("/docs/a.pdf", ref));
    EXPECT_EQ(ref, "old");
    EXPECT_EQ(modal.Last().file.initialDir, "/docs/");
    modal.AnswerFile("/docs/b.pdf");
    EXPECT_TRUE(s.SelectLink("", ref));
    EXPECT_EQ(ref, "/docs/b.pdf");

    modal.AnswerOpen(true);
    s.OpenLink("manual.pdf");
    EXPECT_EQ(modal.Last().kind, ScriptedModal::Asked::Open);
    EXPECT_EQ(modal.Last().text, dir.File("manual.pdf"));
    modal.AnswerOpen(false);
    s.OpenLink("http://host/x");
    EXPECT_EQ(modal.Last().kind, ScriptedModal::Asked::Message);
}

using Outcome = testutil::ProgramRun;

// headless: no display at all, as in a batch run.
Outcome Workbench(const QStringList& args, bool headless = false)
{
    if (!testutil::WorkbenchBuilt()) ADD_FAILURE() << "build the workbench target first";
    Outcome r = testutil::RunWorkbench(args, headless);
    if (testutil::WorkbenchBuilt() && !r.ran) ADD_FAILURE() << "workbench did not finish";
    return r;
}

TEST(EditCommand, DrawsEachSheetPage)
{
    testutil::TempFolder dir;
    const QString sample = QString::fromStdString(SampleFile());
    const std::string before = testutil::ReadFile(SampleFile());
    const Outcome r = Workbench({"schema", "edit", sample, "--select", "2", "--png", QString::fromStdString(dir.Path() + "out")}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* page : {"out/sheet-1.png", "out/sheet-2.png"}) {
        QImage image(QString::fromStdString(dir.File(page)));
        EXPECT_EQ(image.size(), QSize(890, 548)) << page;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/sheet-3.png")));
    EXPECT_EQ(testutil::ReadFile(SampleFile()), before);

    struct Bad { QStringList args; const char* says; };
    const Bad bad[] = {
        {{"schema", "edit"}, "usage"},
        {{"schema", "edit", sample, "--bogus"}, "--bogus"},
        {{"schema", "edit", sample, "--src"}, "--src"},
        {{"schema", "edit", sample, "--src", QString::fromStdString(dir.File("none")), "--png", "x"}, "no folder"},
        {{"schema", "edit", QString::fromStdString(dir.Path()), "--png", "x"}, ""},
    };
    for (const Bad& b : bad) {
        const Outcome o = Workbench(b.args);
        EXPECT_EQ(o.status, 1) << b.args.join(' ').toStdString();
        EXPECT_NE(o.err.find(b.says), std::string::npos) << o.err;
    }
    testutil::WriteFile(dir.File("bad.xml"), "<foot_note_schema><sheet");
    EXPECT_EQ(Workbench({"schema", "edit", QString::fromStdString(dir.File("bad.xml")), "--png", "x"}).status, 1);
    EXPECT_EQ(testutil::ReadFile(dir.File("bad.xml")), "<foot_note_schema><sheet");
}

}  // namespace
