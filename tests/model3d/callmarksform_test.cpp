// The 3D-model callout window on real widgets: opening, the product tree
// taken from a model, import with stamped geometry names, selection between
// tree, list and viewer, the dialogs, read-only links and writing back.
#include "callmarks/model3d/callmarksunit.h"

#include "callmarks/model3d/idasfwarning.h"
#include "callmarks/model3d/itempropertyunit.h"
#include "callmarks/model3d/noteformunit.h"
#include "groundkit/xmlunit.h"
#include "outside/zuzview/zuzview.h"
#include "platform/modal.h"
#include "platform/scriptedmodal.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <filesystem>
#include <regex>

namespace {

// Document attributes and the model text use the encoding that FromUtf8 yields, while widget texts
// are compared as QString or converted back first.
std::string W(const char* utf8) { return platform::FromUtf8(utf8); }

// A unit cube in OBJ form, with eight vertices and six four-sided faces whose indices count from
// 1. The import test compares the stored copy with this text byte for byte.
const char* kCube = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1\nv 1 1 1\n"
                    "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";

// Two top-level groups, each holding one object; the objects share a.obj,
// the second group has a file of its own that is missing.
std::string Model()
{
    // The ids tie the tests together: 10 and 20 are the groups, 11 and 21 the objects inside them.
    // Selection and callouts refer to objects by these numbers.
    return W("VEVAZ (\r\n"
             "  GROUP (\r\n    NAME ( \"Корпус\" )\r\n    ID ( 10 )\r\n"
             "    OBJECT (\r\n      NAME ( \"Крышка\" )\r\n      ID ( 11 )\r\n      FILE ( \"a.obj\" )\r\n    )\r\n  )\r\n"
             "  GROUP (\r\n    NAME ( \"Вал\" )\r\n    ID ( 20 )\r\n    FILE ( \"b.stl\" )\r\n"
             "    OBJECT (\r\n      NAME ( \"Шестерня\" )\r\n      ID ( 21 )\r\n      FILE ( \"a.obj\" )\r\n    )\r\n  )\r\n"
             ")\r\n");
}

// The document root and the two folders outlive the window, so a test can close it, look at what
// was written to doc, and open it again on the same root.
class CallmarksFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(src.Path() + "in");
        testutil::WriteFile(src.File("in/model.vevaz"), Model());
        // Only a.obj is written. The b.stl that the model also names is left out, which makes each
        // import raise the missing-file warning.
        testutil::WriteFile(src.File("in/a.obj"), kCube);
        root = CreateEmptyCallmarks();
    }
    TCallmarksForm* Open(bool readOnly = false)
    {
        form = new TCallmarksForm;
        // Deletion on close is switched off because the fixture owns the form and deletes it
        // itself.
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        form->OpenCallmarksForm(root.get(), doc.Path(), readOnly);
        return form;
    }
    // Runs before the members are destroyed, so the form goes while the root it points to still
    // exists. A test that deletes the form must set the pointer to null, or it would be deleted
    // twice here.
    void TearDown() override { delete form; }
    std::vector<std::string> Texts(QTreeWidget* tree, int column = 0)
    {
        std::vector<std::string> out;
        // The iterator walks the tree depth first, each parent before its children, so the result
        // shows nesting by order alone.
        for (QTreeWidgetItemIterator it(tree); *it; ++it) out.push_back(platform::FromQString((*it)->text(column)));
        return out;
    }
    // Returns the first node with this name, or null if there is none; after a rename two nodes
    // may share a name.
    QTreeWidgetItem* Node(const char* utf8Name)
    {
        for (QTreeWidgetItemIterator it(form->TreeView); *it; ++it)
            if ((*it)->text(0) == QString::fromUtf8(utf8Name)) return *it;
        return nullptr;
    }
    // Needs an open form. The answer has to be queued before the call, because the warning appears
    // inside ImportVEVAZ. The file is passed directly, without a chooser.
    void Import()
    {
        modal.AnswerDialog([](QDialog&) { return int(platform::mrOk); });  // the missing-file warning
        form->ImportVEVAZ(src.File("in/model.vevaz"));
    }
    testutil::TempFolder src, doc;
    std::unique_ptr<TXMLElement> root;
    TCallmarksForm* form = nullptr;
    platform::ScriptedModal modal;
};

TEST_F(CallmarksFormTest, ANewDocumentLoadsNothingAndOffersImport)
{
    EXPECT_EQ(SaveXMLToString(root.get()), SaveXMLToString(CreateEmptyCallmarks().get()));
    // The new document uses ids 0 and 1, so maxid 2 is the next free one.
    EXPECT_EQ(root->Attributes().GetFAttr("maxid"), "2");
    EXPECT_EQ(root->Attributes().GetFAttr("id"), "0");
    EXPECT_EQ(root->Items(0)->Attributes().GetFAttr("id"), "1");
    Open();
    EXPECT_TRUE(form->Opened());
    EXPECT_FALSE(form->ExportMenu->isEnabled());
    EXPECT_TRUE(form->ImportMenu->isEnabled());
    EXPECT_EQ(form->Viewer(), nullptr);
    EXPECT_TRUE(modal.Log().empty());
}

TEST_F(CallmarksFormTest, ImportBuildsProductsNumbersThemAndCopiesGeometry)
{
    Open();
    Import();
    // The warning lists the missing file.
    ASSERT_EQ(modal.Log().size(), 1u);
    EXPECT_EQ(modal.Log()[0].text, "IDASFWarningForm");
    EXPECT_EQ(form->WarningForm->List->toPlainText(), "b.stl");

    // Two products before the sheet, each a nested product and then its own callout.
    ASSERT_EQ(root->Count(), 3);
    EXPECT_EQ(root->Items(2)->ElementNameView(), "sheet");
    EXPECT_EQ(root->Items(2)->Attributes().GetFAttr("pic_file"), "model.vevaz");
    const TXMLElement* first = root->Items(0);
    // The nested product comes before the product's own callout. A group's callout is thus at
    // index 1, and that of an object without children at index 0.
    ASSERT_EQ(first->Count(), 2);
    EXPECT_EQ(first->Items(0)->ElementNameView(), "product");
    EXPECT_EQ(first->Items(1)->ElementNameView(), "note");
    EXPECT_EQ(first->Items(1)->Attributes().GetFAttr("idasfid"), "10");
    // This is the id of the sheet in a new document, so the callout refers to the sheet by number
    // and not by its place among the children.
    EXPECT_EQ(first->Items(1)->Attributes().GetFAttr("sheet_ref"), "1");
    EXPECT_EQ(Texts(form->TreeView), (std::vector<std::string>{W("Корпус"), W("Крышка"), W("Вал"), W("Шестерня")}));
    std::vector<std::string> positions, captions;
    for (const TXMLElement* p : root->Children(true, false))
        if (p->ElementNameView() == "product") positions.push_back(p->Attributes().GetFAttr("position"));
        else if (p->ElementNameView() == "note") captions.push_back(p->Attributes().GetFAttr("caption"));
    EXPECT_EQ(positions, (std::vector<std::string>{"1", "1.1", "2", "2.1"}));
    // The captions follow the order of the walk, and the nested callout is met before its parent's
    // own. Each is the product's position with a counter added: position 1.1 gives "1.1.(1)".
    EXPECT_EQ(captions, (std::vector<std::string>{"1.1.(1)", "1.(1)", "2.1.(1)", "2.(1)"}));

    // The geometry came under stamped names and the model names them.
    const std::string stored = testutil::ReadFile(doc.File("model.vevaz"));
    std::smatch m;
    // The stamp is not known beforehand, so its digits are captured here and reused to build the
    // other names. The match points into the stored string, which must stay alive as long as m is
    // used.
    ASSERT_TRUE(std::regex_search(stored, m, std::regex("FILE \\( \"([0-9]+)_0\\.obj\" \\)"))) << stored;
    EXPECT_EQ(testutil::ReadFile(doc.File(m[1].str() + "_0.obj")), kCube);
    // The missing file is renamed in the model as well, though nothing could be copied. Numbers go
    // to distinct files: a.obj is used by two objects but takes only _0, which leaves _1 for
    // b.stl.
    EXPECT_NE(stored.find("\"" + m[1].str() + "_1.stl\""), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(doc.File(m[1].str() + "_1.stl")));  // it was missing
    EXPECT_TRUE(form->ExportMenu->isEnabled());
    ASSERT_TRUE(form->Viewer());
    EXPECT_EQ(form->Viewer()->MissingFiles().size(), 1u);

    // Reopening keeps the stored numbers and makes no new products.
    delete form;
    form = nullptr;
    // Taken after closing and compared after reopening, so a new id, a renumbered position or an
    // extra product would show up as a difference.
    const std::string before = SaveXMLToString(root.get());
    Open();
    EXPECT_EQ(SaveXMLToString(root.get()), before);
    EXPECT_FALSE(form->ImportMenu->isEnabled());
    EXPECT_EQ(Texts(form->TreeView).size(), 4u);
}

TEST_F(CallmarksFormTest, OpeningWithoutItsModelSaysSo)
{
    // Inserted at index 0, the product pushes the sheet to index 1, and so the next attribute is
    // set on item 1.
    TXMLElement* product = root->AddItem(0);
    product->SetFElementName("product");
    // The path has a folder part, but the message names just the file.
    root->Items(1)->Attributes().SetFAttr("pic_file", "../gone.vevaz");
    modal.AnswerMessage(platform::mrOk);
    Open();
    ASSERT_EQ(modal.Log().size(), 1u);
    EXPECT_EQ(modal.Log()[0].text, W("Модель повреждена! Отсутствет файл \"gone.vevaz\""));
    EXPECT_TRUE(form->Opened());
    EXPECT_TRUE(form->ImportMenu->isEnabled());
}

TEST_F(CallmarksFormTest, SelectionGoesBetweenTreeListAndViewer)
{
    Open();
    Import();
    // Property 30 is 0 for the picks and is set to 1 before the tree click, where the final check
    // wants to find it at 1 again.
    form->Viewer()->SetIntProperty(30, 0);
    // Picking the object of "Шестерня" selects that product and its callout.
    form->SelectVEVAZObject(nullptr, 21);
    ASSERT_TRUE(form->TreeView->currentItem());
    EXPECT_EQ(form->TreeView->currentItem()->text(0), QString::fromUtf8("Шестерня"));
    ASSERT_EQ(form->ListView->topLevelItemCount(), 1);
    // The list shows the callouts of the current product only, so picking object 21 leaves a
    // single row.
    EXPECT_EQ(form->ListView->topLevelItem(0)->text(0), "2.1.(1)");
    EXPECT_EQ(form->ListView->topLevelItem(0)->text(1), "-");  // listed: stored as "-"
    EXPECT_EQ(form->Viewer()->View()->SelectedIds(), std::vector<int>{21});
    // The same pick again changes nothing.
    form->TreeView->setCurrentItem(Node("Корпус"));
    form->SelectVEVAZObject(nullptr, 10);
    // A second pick of the same object must not toggle the selection off.
    form->SelectVEVAZObject(nullptr, 10);
    EXPECT_EQ(form->TreeView->currentItem()->text(0), QString::fromUtf8("Корпус"));

    // Clicking a product in the tree highlights its object; the lock is restored.
    form->Viewer()->SetIntProperty(30, 1);
    QTreeWidgetItem* shaft = Node("Вал");
    const QRect at = form->TreeView->visualItemRect(shaft);
    form->show();
    // Item rectangles are given in viewport coordinates, so the click goes to the viewport and not
    // to the tree itself.
    QTest::mouseClick(form->TreeView->viewport(), Qt::LeftButton, {}, at.center());
    // Selecting a group also selects the object inside it: the click on group 20 gives 20 and 21.
    EXPECT_EQ(form->Viewer()->View()->SelectedIds(), (std::vector<int>{20, 21}));
    EXPECT_EQ(form->Viewer()->GetIntProperty(30), 1);
}

TEST_F(CallmarksFormTest, RenamingAProductRenamesThoseOfItsFileAndTheModel)
{
    Open();
    Import();
    // The dialog edits whichever product is current, so the node has to be chosen before the
    // button is called.
    form->TreeView->setCurrentItem(Node("Крышка"));
    modal.AnswerDialog([](QDialog& d) {
        auto& f = static_cast<TItemPropertyForm&>(d);
        f.NameEd->setText(QString::fromUtf8("Деталь"));
        f.CodeEd->setText("AB.01");
        return int(platform::mrOk);
    });
    form->ItemPropertyBtnClick();
    // "Шестерня" shows the same geometry file: renamed with it; the groups are not.
    EXPECT_EQ(Texts(form->TreeView), (std::vector<std::string>{W("Корпус"), W("Деталь"), W("Вал"), W("Деталь")}));
    EXPECT_EQ(root->Items(0)->Items(0)->Attributes().GetFAttr("code"), "AB.01");
    delete form;  // writes the model back
    form = nullptr;
    const std::string stored = testutil::ReadFile(doc.File("model.vevaz"));
    // The tree shows the new name on both products, but in the stored model only the object of the
    // edited product changes.
    EXPECT_NE(stored.find(W("NAME ( \"Деталь\" )")), std::string::npos);
    EXPECT_NE(stored.find(W("NAME ( \"Шестерня\" )")), std::string::npos);  // only the callouts' own object
}

TEST_F(CallmarksFormTest, CalloutDialogWritesItsThreeFields)
{
    Open();
    Import();
    form->SelectVEVAZObject(nullptr, 11);
    // The pick fills the list with the product's callout; the row still has to be made current for
    // the dialog to know which callout to edit.
    form->ListView->setCurrentItem(form->ListView->topLevelItem(0));
    modal.AnswerDialog([](QDialog& d) {
        auto& f = static_cast<TNoteForm&>(d);
        EXPECT_TRUE(f.NameEd->isReadOnly());
        EXPECT_EQ(f.NameEd->text(), QString::fromUtf8("Крышка"));
        f.CaptionEd->setText("X");
        f.PosMemo->setPlainText(QString::fromUtf8("Отсек 1\nслева"));
        return int(platform::mrOk);
    });
    form->NotePropertyBtnClick();
    const TXMLElement* note = root->Items(0)->Items(0)->Items(0);
    EXPECT_EQ(note->Attributes().GetFAttr("caption"), "X");
    // The memo separates lines with a bare line feed, while the document stores a carriage return
    // and line feed.
    EXPECT_EQ(note->Attributes().GetFAttr("inst_point"), W("Отсек 1\r\nслева"));
}

TEST_F(CallmarksFormTest, ReadOnlyDoubleClicksOpenLinks)
{
    Open();
    Import();
    delete form;
    form = nullptr;
    // The link is set while no window is open, and the read-only window then takes it from the
    // document on opening.
    root->Items(0)->Attributes().SetFAttr("ref", "doc-7");
    Open(true);
    EXPECT_TRUE(form->TopPanel->isHidden());
    std::vector<std::string> opened;
    form->OnOpenLink = [&](const std::string& ref) { opened.push_back(ref); };
    form->TreeView->setCurrentItem(Node("Корпус"));
    form->TreeViewDblClick();
    form->ViewerDblClick();
    // Both double clicks lead to the link of the current product, whether they come from the tree
    // or from the viewer.
    EXPECT_EQ(opened, (std::vector<std::string>{"doc-7", "doc-7"}));
    form->ItemPropertyBtnClick();  // no dialog in read-only mode
    // Had the button opened a dialog, there would have been no answer queued for it.
    EXPECT_EQ(modal.Unanswered(), 0);
}

// The dialogs' own keys and the link button.
TEST(Model3DDialogs, KeysAndLinks)
{
    platform::ScriptedModal modal;
    TItemPropertyForm item;
    for (QLineEdit* edit : {item.NameEd, item.CodeEd, item.PosEd}) {
        // Each key closes the dialog, so it is shown again before the next one.
        item.show();
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(item.result(), QDialog::Accepted);
        item.show();
        QTest::keyClick(edit, Qt::Key_Escape);
        EXPECT_EQ(item.result(), QDialog::Rejected);
    }
    item.Reference = "old";
    item.RefEd->setText("Old");
    // The stored link and the text shown for it are separate. The callback receives the stored
    // one, "old", and by handing back an empty string it removes the link: both are cleared and
    // the field is disabled.
    item.OnSelectLink = [](int kind, const std::string& current, std::string& chosen) {
        EXPECT_EQ(kind, 0);
        EXPECT_EQ(current, "old");
        chosen.clear();
    };
    item.LinkBtnClick();
    EXPECT_EQ(item.Reference, "");
    EXPECT_EQ(item.RefEd->text(), "");
    EXPECT_FALSE(item.RefEd->isEnabled());

    TNoteForm note;
    note.show();
    QTest::keyClick(note.CaptionEd, Qt::Key_Return);
    EXPECT_EQ(note.result(), QDialog::Accepted);
    note.show();
    // The earlier Return left the result at Accepted, so it is reset before the memo is tried.
    note.setResult(0);
    QTest::keyClick(note.PosMemo, Qt::Key_Return);  // a new line in the memo, nothing else
    EXPECT_TRUE(note.isVisible());

    TIDASFWarningForm warning;
    warning.SetFiles({"a.idg", "b.idb"});
    EXPECT_EQ(warning.List->toPlainText(), "a.idg\nb.idb");
    warning.show();
    // An ordinary letter key typed in the list is enough to close the warning, and it counts as
    // OK.
    QTest::keyClick(warning.List, Qt::Key_A);
    EXPECT_FALSE(warning.isVisible());
    EXPECT_EQ(warning.result(), QDialog::Accepted);
}

}  // namespace
