// The catalogue viewer on small catalogues in a SQLite store, shown
// offscreen and driven with the mouse and keys as a user would.
#include "shelfview/zep_catalogue_viewer.h"

#include "groundkit/xmlunit.h"
#include "outside/storelink/store.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/scriptedmodal.h"
#include "platform/text.h"
#include "shelfview/zep_catalogue_debugdlg.h"
#include "shelfview/zep_catalogue_tree.h"
#include "shelfview/zep_catalogue_utils.h"
#include "shelfview/zep_catalogue_viewer_linkselectdlg.h"
#include "tests/support/testutil.h"

#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <regex>

namespace {

using platform::FromUtf8;

std::string Utf8(const std::string& cp1251) { return platform::ToUtf8(cp1251); }

// The text format has no empty-element tags: "<a x=\"1\"/>" is written out.
std::string Expand(const std::string& text)
{
    // $1 is the element's name and $2 its attributes. The middle part excludes angle brackets, so
    // a match stays within one tag, and a slash inside an attribute value is left alone because
    // the match has to end at the slash before the closing bracket.
    return std::regex_replace(text, std::regex(R"(<([a-z_]+)([^<>]*)/>)"), "<$1$2></$1>");
}

// Four of these become columns, and the tests use their numbers: 0 name, 1 position, 2 file, 3
// links. The running number (type 0) gets no column in the viewer though its "tbused" is 1, "note"
// has "tbused" 0, and the group is no attribute.
const char* const kDefinition = R"(<definition>
  <defattribute id="n" type="0" tbused="1" namer="N"/>
  <defattribute id="name" type="2" tbused="1" namer="Наименование"/>
  <defattribute id="pos" type="1" tbused="1" namer="Позиция"/>
  <defattribute id="file" type="4" tbused="1" namer="Файл"/>
  <defattribute id="link" type="5" list="1" tbused="1" namer="Ссылки"/>
  <defattribute id="note" type="3" tbused="0" namer="Примечание"/>
  <group/>
</definition>
)";

// An item file: its name, position, file and links (identifiers).
std::string ItemText(const std::string& name, const std::string& pos, const std::string& file,
                     const std::vector<std::string>& links)
{
    // The name comes in already converted to Windows-1251. A position is stored in "position", the
    // other values in "val". An empty file or link list leaves the whole attribute out, which is
    // how the tests get a cell without a value.
    std::string text = "<catalogue_item>\n<attribute attr_id=\"name\" attr_type=\"2\"><value val=\"" + name +
                       "\"/></attribute>\n<attribute attr_id=\"pos\" attr_type=\"1\"><value position=\"" + pos +
                       "\"/></attribute>\n";
    if (!file.empty()) text += "<attribute attr_id=\"file\" attr_type=\"4\"><value val=\"" + file + "\"/></attribute>\n";
    if (!links.empty()) {
        text += "<attribute attr_id=\"link\" attr_type=\"5\">";
        for (const std::string& link : links) text += "<value val=\"" + link + "\"/>";
        text += "</attribute>\n";
    }
    return text + "</catalogue_item>\n";
}

// A catalogue section in a new store: "bolt" with the children "nut" and
// "washer", an entry naming no document with the child "screw", "nail",
// "empty" (a document without its item file) and an entry without "idref";
// "foreign" holds an item file
// of another root, "picture" is an illustration among the items.
class Catalogue {
public:
    Catalogue(const char* definition = kDefinition)
    {
        store = TStore::Create(TStoreAddress::Parse(folder.File("shelf.db")), "");
        TStoreTransaction transaction(*store);
        sectionId = store->AddSection({}, FromUtf8("Крепёж"), false).id;
        const TStore::TAdded data = store->AddSection(sectionId, "#CatalogueData", true);
        dataFolder = store->FilesRoot() + data.folder;
        const std::string pictures = store->AddSection(data.id, "#CatalogueIllustrations", false).id;
        // The one picture that Illustrations() later counts; the document "picture" below is also
        // of kind 2 but lies among the items.
        store->AddDocument(pictures, "scheme.png", 2, data.folder);
        for (const char* name : {"bolt", "nut", "washer", "screw", "nail", "empty", "foreign"})
            ids[name] = store->AddDocument(sectionId, name, 1).id;
        ids["picture"] = store->AddDocument(sectionId, "picture", 2).id;
        // The structure refers to identifiers, so it is made after the documents. "#ghost" matches
        // no document, while "foreign" and "picture" are documents that the structure does not
        // mention.
        auto structure = LoadXMLFromString(Expand("<structure><item idref=\"" + ids["bolt"] + "\"><item idref=\"" + ids["nut"] +
                                           "\"/><item idref=\"" + ids["washer"] + "\"/></item><item idref=\"#ghost\"><item idref=\"" +
                                           ids["screw"] + "\"/></item><item idref=\"" + ids["nail"] + "\"/><item idref=\"" +
                                           ids["empty"] + "\"/><item/></structure>\n"));
        store->SetStructure(sectionId, *structure);
        transaction.Commit();

        platform::ForceDirectories(dataFolder);
        // A null definition leaves catalog.xml out, one of the cases the opening has to refuse.
        if (definition) testutil::WriteFile(dataFolder + "catalog.xml", Expand(FromUtf8(definition)));
        // The item files come after all documents because links need identifiers in both
        // directions: "bolt" links to "nut", and "nut" links back.
        Item("bolt", ItemText(FromUtf8("Болт М6"), "3", "photo.jpg", {ids["nut"]}));
        Item("nut", ItemText(FromUtf8("Гайка"), "1", "", {ids["bolt"], ids["washer"]}));
        Item("washer", ItemText(FromUtf8("шайба"), "2", "manual.txt", {}));
        Item("screw", ItemText(FromUtf8("Винт"), "4", "", {}));
        Item("nail", ItemText(FromUtf8("Гвоздь"), "5", "", {}));
        Item("empty", "");
        Item("foreign", "<catalogue_entry/>\n");
        // "picture" has a complete item file, so its absence from the rows comes from its document
        // kind.
        Item("picture", ItemText("Picture", "9", "", {}));
    }

    std::string Folder(const std::string& name) { return store->FolderOf(ids[name]); }
    std::shared_ptr<IPSection> Section() { return AsSection(store->FindNode(sectionId)); }
    IPNodeRef Document(const std::string& name) { return store->FindDocument(ids[name]); }

    // Declared first and so destroyed last, after the store whose database is in it.
    testutil::TempFolder folder;
    std::shared_ptr<TStore> store;
    std::string sectionId, dataFolder;
    std::map<std::string, std::string> ids;

private:
    void Item(const std::string& name, const std::string& text)
    {
        const std::string dir = store->FolderOf(ids[name]);
        platform::ForceDirectories(dir);
        if (!text.empty()) testutil::WriteFile(dir + "CatalogueItemMain.xml", Expand(text));
    }
};

class ViewerTest : public testing::Test {
protected:
    void SetUp() override
    {
        viewer.resize(900, 400);
        // Link texts come from here. The identifier is looked up among the values of "ids"; a
        // document with an entry in "names" is shown by that caption, another one by its key. An
        // unknown identifier leaves the text as it came.
        viewer.OnRequestLinkName = [this](TZEPCatalogueViewer*, const std::string& link, std::string& text) {
            for (const auto& [name, id] : catalogue.ids)
                if (id == link) text = names.count(name) ? FromUtf8(names.at(name)) : name;
        };
        viewer.OnItemChange = [this](TZEPCatalogueViewer*, TXMLElement* item) {
            // The item files carry no "item_id"; the viewer adds it when it loads them, so the
            // tests can match events with "ids". A row without an item is recorded as "nil".
            changes.push_back(item ? Utf8(item->Attributes().GetFAttr("item_id")) : "nil");
        };
        viewer.OnOpenFile = [this](TZEPCatalogueViewer*, const std::string& file) { opened.push_back(file); };
        viewer.OnGoToLink = [this](TZEPCatalogueViewer*, const std::string& link) { links.push_back(link); };
        ASSERT_TRUE(Open());
        viewer.show();
        // The rows need a window on show before their places can be clicked and their colours
        // read, so SetUp waits for it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    }

    bool Open(bool progress = false)
    {
        return viewer.Open(catalogue.store, catalogue.Section(), catalogue.dataFolder, nullptr, nullptr, progress);
    }

    TCatalogueTree* Tree() { return viewer.MainTree(); }

    // The text a user reads in a cell.
    std::string Text(const QModelIndex& index) { return index.data().toString().toStdString(); }

    // The rows under a parent (top level for an invalid one), by their first column.
    std::vector<std::string> Rows(const QModelIndex& parent = {})
    {
        std::vector<std::string> rows;
        for (int i = 0; i < Tree()->model()->rowCount(parent); ++i) rows.push_back(Text(Tree()->model()->index(i, 0, parent)));
        return rows;
    }

    QModelIndex Row(const std::string& name, int column = 0)
    {
        // Goes through the nodes of all levels and takes the first whose column 0 has this text;
        // rows without text cannot be told apart this way and are reached by index instead. A miss
        // is reported but does not stop the test. The index is for use at once, since the tests
        // rebuild and sort the rows.
        for (TCatalogueNode* node : Tree()->NodesFrom(nullptr)) {
            const QModelIndex index = Tree()->Model()->IndexOf(node, column);
            if (Text(Tree()->Model()->IndexOf(node, 0)) == name) return index;
        }
        ADD_FAILURE() << "no row " << name;
        return {};
    }

    void Click(const QModelIndex& index)
    {
        // Scrolling comes first: for a row out of view visualRect gives a place outside the
        // viewport, and the click would miss it. Events go to the viewport because that is the
        // widget that receives the mouse in a Qt item view.
        Tree()->scrollTo(index);
        QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, Tree()->visualRect(index).center());
    }

    void DoubleClick(const QModelIndex& index)
    {
        Click(index);
        QTest::mouseDClick(Tree()->viewport(), Qt::LeftButton, {}, Tree()->visualRect(index).center());
    }

    void ClickHeader(int column)
    {
        QHeaderView* header = Tree()->header();
        // 20 pixels in from the section's left edge keep the click off the border, where a header
        // starts resizing instead.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 20, header->height() / 2));
    }

    // "none" means no focused row; a focused row without text gives an empty string.
    std::string Focused() { return Tree()->FocusedNode() ? Text(Tree()->Model()->IndexOf(Tree()->FocusedNode(), 0)) : "none"; }

    // The colour a user sees in the middle of a cell, off its text.
    QColor CellColour(const QModelIndex& index)
    {
        const QImage shot = Tree()->viewport()->grab().toImage();
        const QRect cell = Tree()->visualRect(index);
        return shot.pixelColor(cell.right() - 3, cell.center().y());
    }

    const std::map<std::string, std::string> names{{"bolt", "Болт М6"}, {"washer", "шайба"}};
    // The viewer is declared after the catalogue and so is destroyed before the store it shows.
    Catalogue catalogue;
    TZEPCatalogueViewer viewer;
    std::vector<std::string> changes, opened, links;
};

TEST_F(ViewerTest, ShowsUsedColumnsAndRowsNestedByTheStructure)
{
    std::vector<std::string> captions;
    for (int i = 0; i < Tree()->model()->columnCount(); ++i)
        captions.push_back(Tree()->model()->headerData(i, Qt::Horizontal).toString().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"Наименование", "Позиция", "Файл", "Ссылки"}));
    EXPECT_EQ(Tree()->columnWidth(0), 150);

    // The entry naming no document and the document without an item file are
    // rows without text and without children.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Болт М6", "", "Гвоздь", "", ""}));
    EXPECT_EQ(Rows(Tree()->model()->index(0, 0)), (std::vector<std::string>{"Гайка", "шайба"}));
    // "screw" stands under the entry for "#ghost" and is dropped with it from the nested view.
    EXPECT_EQ(Tree()->model()->rowCount(Tree()->model()->index(1, 0)), 0);
    // The entry without "idref" stands for no item, also in a list column.
    EXPECT_EQ(Text(Tree()->model()->index(4, 3)), "");
    EXPECT_TRUE(Tree()->isExpanded(Tree()->model()->index(0, 0)));

    EXPECT_EQ(Text(Row("Болт М6", 1)), "3");
    EXPECT_EQ(Text(Row("Болт М6", 2)), "Изображение (.JPG)");
    // The links come in stored order, joined with a semicolon, with the captions that
    // OnRequestLinkName supplied.
    EXPECT_EQ(Text(Row("Гайка", 3)), "Болт М6; шайба");
    EXPECT_EQ(viewer.Illustrations().size(), 1u);
    EXPECT_EQ(OnGetLinkText.object, &viewer);

    // Cells without a value are grey, the others white.
    EXPECT_EQ(CellColour(Tree()->model()->index(1, 1)), QColor(230, 230, 230));
    EXPECT_EQ(CellColour(Row("Гайка", 2)), QColor(230, 230, 230));
    EXPECT_EQ(CellColour(Row("Гайка", 1)), QColor(Qt::white));
}

TEST_F(ViewerTest, FlatModeShowsEveryLoadedItemOnceAndSwitchesBack)
{
    viewer.SetShowStructure(false);
    // Flat rows come from the loaded items and not from the structure, so "screw" appears here.
    // "empty" has no item file, "foreign" has another root and "picture" is an illustration, so
    // none of them has a row.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Болт М6", "Гайка", "шайба", "Винт", "Гвоздь"}));
    EXPECT_EQ(Tree()->model()->rowCount(Tree()->model()->index(0, 0)), 0);
    EXPECT_FALSE(Tree()->rootIsDecorated());
    viewer.SetShowStructure(true);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Болт М6", "", "Гвоздь", "", ""}));
    EXPECT_TRUE(Tree()->rootIsDecorated());

    // Opening again with the progress window gives the same rows.
    ASSERT_TRUE(Open(true));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Болт М6", "", "Гвоздь", "", ""}));
}

TEST_F(ViewerTest, CloseEmptiesTheControl)
{
    // The viewer puts the address of this local into the global Codification, so Close has to
    // clear it before the local ends.
    TXMLElement codification;
    ASSERT_TRUE(viewer.Open(catalogue.store, catalogue.Section(), catalogue.dataFolder, &codification, nullptr, false));
    EXPECT_EQ(Codification, &codification);
    viewer.Close();
    EXPECT_FALSE(viewer.Opened());
    EXPECT_EQ(Tree()->model()->rowCount(), 0);
    EXPECT_EQ(Tree()->model()->columnCount(), 0);
    EXPECT_FALSE(Tree()->isVisible());
    EXPECT_EQ(Codification, nullptr);
    viewer.SelectItem(catalogue.Document("bolt"));  // nothing to reach
    EXPECT_TRUE(changes.empty());
}

TEST(ViewerLifetime, ADestroyedViewerLeavesNoLinkCallback)
{
    Catalogue catalogue;
    {
        TZEPCatalogueViewer viewer;
        ASSERT_TRUE(viewer.Open(catalogue.store, catalogue.Section(), catalogue.dataFolder, nullptr, nullptr, false));
        EXPECT_TRUE(OnGetLinkText);
    }
    // The global callback refers to the viewer object, so the destructor must clear it, or the
    // next link text would be asked of a destroyed viewer.
    EXPECT_FALSE(OnGetLinkText);
}

struct BadDefinition {
    const char* name;
    const char* text;  // nullptr: no catalog.xml
};
void PrintTo(const BadDefinition& c, std::ostream* out) { *out << c.name; }

class ViewerDefinitionTest : public testing::TestWithParam<BadDefinition> {};

TEST_P(ViewerDefinitionTest, IsRefusedWithTheMessageAndLeavesTheControlClosed)
{
    Catalogue catalogue(GetParam().text);
    // It must exist before the opening, so that the message box raised there is recorded instead
    // of waiting for a user.
    platform::ScriptedModal modal;
    TZEPCatalogueViewer viewer;
    EXPECT_FALSE(viewer.Open(catalogue.store, catalogue.Section(), catalogue.dataFolder, nullptr, nullptr, false));
    ASSERT_EQ(modal.Log().size(), 1u);
    EXPECT_EQ(Utf8(modal.Last().text),
              "Для данного каталога не определен или определен не полностью шаблон. Просмотр невозможен");
    EXPECT_EQ(Utf8(modal.Last().caption), "Ошибка");
    EXPECT_EQ(modal.Last().type, platform::MsgDlgType::Error);
    EXPECT_FALSE(viewer.Opened());
    EXPECT_EQ(viewer.MainTree()->model()->rowCount(), 0);
}

// Each case breaks one condition: the file is absent, the root has no children, the root has
// another name although its child is right, or the text ends inside a tag. The names become part
// of the test names, where googletest takes letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ViewerDefinitionTest,
                         testing::Values(BadDefinition{"missing", nullptr}, BadDefinition{"childless", "<definition/>\n"},
                                         BadDefinition{"other_root", "<catalogue><defattribute/></catalogue>\n"},
                                         BadDefinition{"damaged", "<definition><defattribute id=\"a\""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ViewerOpen, NeedsADatabaseASectionAndAFolderAndSaysNothing)
{
    Catalogue catalogue;
    platform::ScriptedModal modal;
    TZEPCatalogueViewer viewer;
    // These calls lack something the caller must supply, and they fail without a message, unlike a
    // bad definition.
    EXPECT_FALSE(viewer.Open(nullptr, catalogue.Section(), catalogue.dataFolder, nullptr, nullptr, false));
    EXPECT_FALSE(viewer.Open(catalogue.store, nullptr, catalogue.dataFolder, nullptr, nullptr, false));
    EXPECT_FALSE(viewer.Open(catalogue.store, catalogue.Section(), catalogue.dataFolder + "nowhere/", nullptr, nullptr, false));
    EXPECT_TRUE(modal.Log().empty());
    EXPECT_FALSE(viewer.Opened());
}

TEST(ViewerOpen, AUsedAttributeWithATypeThatIsNoNumberFailsTheOpening)
{
    // The first attribute is valid and the second is not, so the checks after the exception see
    // that nothing partial remains: no rows, no root, and the viewer not opened.
    Catalogue catalogue("<definition><defattribute id=\"name\" type=\"2\" tbused=\"1\"/>"
                        "<defattribute id=\"x\" type=\"two\" tbused=\"1\"/></definition>\n");
    TZEPCatalogueViewer viewer;
    EXPECT_THROW(viewer.Open(catalogue.store, catalogue.Section(), catalogue.dataFolder, nullptr, nullptr, false),
                 platform::EConvertError);
    EXPECT_FALSE(viewer.Opened());
    EXPECT_EQ(viewer.MainTree()->model()->rowCount(), 0);
    EXPECT_EQ(viewer.Root(), nullptr);
}

TEST_F(ViewerTest, HeaderClicksSortByTheColumnAndReverse)
{
    viewer.SetShowStructure(false);
    ClickHeader(0);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Болт М6", "Винт", "Гайка", "Гвоздь", "шайба"}));
    ClickHeader(0);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"шайба", "Гвоздь", "Гайка", "Винт", "Болт М6"}));
    EXPECT_EQ(Tree()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    // Another column keeps the direction.
    ClickHeader(1);
    // Still descending, now by position: 5 for "nail", 4 "screw", 3 "bolt", 2 "washer" and 1
    // "nut".
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Гвоздь", "Винт", "Болт М6", "шайба", "Гайка"}));
    EXPECT_EQ(Tree()->header()->sortIndicatorSection(), 1);
    EXPECT_EQ(Tree()->header()->sortIndicatorOrder(), Qt::DescendingOrder);

    // Every level is sorted; F5 sorts again by the same column and direction.
    viewer.SetShowStructure(true);
    // Sorting stays within a level: 5, then 3, then the three rows without a position; below
    // "bolt" the 2 of "washer" comes before the 1 of "nut".
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Гвоздь", "Болт М6", "", "", ""}));
    EXPECT_EQ(Rows(Row("Болт М6")), (std::vector<std::string>{"шайба", "Гайка"}));
    // The value is changed in the viewer's own tree, and F5 brings the new order: 3 comes before
    // 0, and 0 still before the rows without a position. The focus stays with the same item.
    TXMLElement* nail = FindFirstXMLAttr("item_id", catalogue.ids["nail"], viewer.Root());
    FindFirstXMLAttr("attr_id", "pos", nail)->Items(0)->Attributes().SetFAttr("position", "0");
    Click(Row("Болт М6"));
    QTest::keyClick(Tree(), Qt::Key_F5);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Болт М6", "Гвоздь", "", "", ""}));
    EXPECT_EQ(Focused(), "Болт М6");
    EXPECT_EQ(Tree()->header()->sortIndicatorSection(), 1);
}

TEST_F(ViewerTest, TypingMovesToTheNextRowWhoseTextStartsWithIt)
{
    viewer.SetShowStructure(false);
    EXPECT_EQ(Tree()->IncrementalSearchTimeout(), 2500);
    Click(Row("Болт М6"));
    testutil::TypeText(Tree(), QString::fromUtf8("г"));
    EXPECT_EQ(Focused(), "Гайка");
    // The second letter arrives within the timeout and is added to the first, so the text sought
    // is both letters together, with case ignored. The focused row no longer fits, and the search
    // moves on to the next one that does.
    testutil::TypeText(Tree(), QString::fromUtf8("В"));
    EXPECT_EQ(Focused(), "Гвоздь");

    // After the pause a new search starts; it goes on past the last row.
    Tree()->SetIncrementalSearchTimeout(1);
    // 20 ms is longer than the new timeout of 1 ms, so the next letter begins a search of its own.
    // The focus is on the last row, which makes the search for the first one wrap round.
    QTest::qWait(20);
    testutil::TypeText(Tree(), QString::fromUtf8("б"));
    EXPECT_EQ(Focused(), "Болт М6");
    QTest::qWait(20);
    testutil::TypeText(Tree(), QString::fromUtf8("ш"));
    EXPECT_EQ(Focused(), "шайба");

    // In another column.
    Click(Row("Болт М6", 1));
    QTest::qWait(20);
    testutil::TypeText(Tree(), "5");
    EXPECT_EQ(Focused(), "Гвоздь");
}

TEST_F(ViewerTest, WithoutAFocusedColumnTheSearchUsesTheSortColumn)
{
    TZEPCatalogueViewer fresh;
    fresh.resize(900, 300);
    ASSERT_TRUE(fresh.Open(catalogue.store, catalogue.Section(), catalogue.dataFolder, nullptr, nullptr, false));
    fresh.SetShowStructure(false);
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    // The sort column is set without a mouse click, so no cell gets the focus. The search then
    // falls back on column 1, finds the position 2 there and makes that cell the current one.
    fresh.TreeHeaderClick(1);
    ASSERT_EQ(fresh.MainTree()->FocusedColumn(), -1);
    testutil::TypeText(fresh.MainTree(), "2");
    ASSERT_NE(fresh.MainTree()->FocusedNode(), nullptr);
    EXPECT_EQ(fresh.MainTree()->FocusedColumn(), 1);
    EXPECT_EQ(fresh.MainTree()->currentIndex().data().toString().toStdString(), "2");
}

TEST_F(ViewerTest, FocusEventsComeOncePerRow)
{
    Click(Row("Болт М6"));
    Click(Row("Болт М6", 1));
    QTest::keyClick(Tree(), Qt::Key_Right);
    EXPECT_EQ(Tree()->currentIndex().column(), 2);
    QTest::keyClick(Tree(), Qt::Key_Down);
    EXPECT_EQ(Tree()->currentIndex().column(), 2);
    Click(Tree()->model()->index(1, 0));  // the entry without an item
    viewer.SelectItem(nullptr);
    // Moving within a row adds nothing: the two clicks on "bolt" and the Right key give one entry.
    // Down gives "nut", the row without an item gives the first "nil", and dropping the focus
    // gives the second.
    EXPECT_EQ(changes, (std::vector<std::string>{catalogue.ids["bolt"], catalogue.ids["nut"], "nil", "nil"}));
    EXPECT_EQ(Focused(), "none");
    EXPECT_TRUE(Tree()->selectionModel()->selectedRows().isEmpty());
}

TEST_F(ViewerTest, AFocusedCellIsBroughtIntoView)
{
    // Too narrow for all four columns, so moving to a cell has to scroll.
    viewer.resize(340, 300);
    Click(Row("Болт М6"));
    QTest::keyClick(Tree(), Qt::Key_Right);
    QTest::keyClick(Tree(), Qt::Key_Right);
    // The cell fits: its right edge shows.
    EXPECT_EQ(Tree()->columnViewportPosition(2) + Tree()->columnWidth(2), Tree()->viewport()->width());
    QTest::keyClick(Tree(), Qt::Key_Left);
    QTest::keyClick(Tree(), Qt::Key_Left);
    EXPECT_EQ(Tree()->columnViewportPosition(0), 0);
    // A cell wider than the view shows from its left edge.
    Tree()->setColumnWidth(3, 600);
    // NoUpdate moves the current cell without touching the selection. At 600 pixels the column
    // cannot fit in the view, so showing its right edge would hide the start of the text.
    Tree()->selectionModel()->setCurrentIndex(Row("Болт М6", 3), QItemSelectionModel::NoUpdate);
    EXPECT_EQ(Tree()->columnViewportPosition(3), 0);
}

TEST_F(ViewerTest, SelectItemFocusesTheDocumentsRow)
{
    viewer.SelectItem(catalogue.Document("washer"));
    EXPECT_EQ(Focused(), "шайба");
    EXPECT_TRUE(Tree()->IsSelected(Tree()->FocusedNode()));
    EXPECT_EQ(changes, (std::vector<std::string>{catalogue.ids["washer"]}));
    // Not in the structure, or not loaded in flat mode's rows: nothing changes.
    viewer.SelectItem(catalogue.Document("foreign"));
    viewer.SelectItem(catalogue.Document("screw"));
    EXPECT_EQ(Focused(), "шайба");
    EXPECT_EQ(changes.size(), 1u);
    // Rows made anew are reached too.
    viewer.SetShowStructure(false);
    viewer.SelectItem(catalogue.Document("screw"));
    EXPECT_EQ(Focused(), "Винт");
}

struct FileCase {
    const char* name;
    const char* dir;  // the item's folder, replaced; nullptr: as loaded
    const char* value;
    const char* opened;  // relative to the test folder; nullptr: nothing opened
};
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class ViewerFileTest : public ViewerTest, public testing::WithParamInterface<FileCase> {};

TEST_P(ViewerFileTest, DoubleClickOpensTheItemsFile)
{
    const FileCase& c = GetParam();
    TXMLElement* bolt = FindFirstXMLAttr("item_id", catalogue.ids["bolt"], viewer.Root());
    // The folder comes from the item's "dir" attribute, so replacing that is enough to move the
    // item. The files need not exist: the viewer just hands the path to OnOpenFile.
    if (c.dir) bolt->Attributes().SetFAttr("dir", catalogue.folder.Path() + c.dir);
    FindFirstXMLAttr("attr_id", "file", bolt)->Items(0)->Attributes().SetFAttr("val", c.value);
    DoubleClick(Row("Болт М6", 2));
    if (!c.opened) {
        EXPECT_TRUE(opened.empty());
        return;
    }
    const std::string dir = c.dir ? catalogue.folder.Path() : catalogue.Folder("bolt");
    EXPECT_EQ(opened, (std::vector<std::string>{dir + c.opened}));
}

// A slash is added to "dir" where it lacks one, and backslashes in the value become slashes. A
// value that climbs out of the folder, starts at the root or names a drive opens nothing.
INSTANTIATE_TEST_SUITE_P(Cases, ViewerFileTest,
                         testing::Values(FileCase{"as_stored", nullptr, "photo.jpg", "photo.jpg"},
                                         FileCase{"dir_without_slash", "item", "photo.jpg", "item/photo.jpg"},
                                         FileCase{"dir_with_slash", "item/", "photo.jpg", "item/photo.jpg"},
                                         FileCase{"sub_folder", nullptr, "docs\\a.txt", "docs/a.txt"},
                                         FileCase{"up_and_out", nullptr, "../nut/CatalogueItemMain.xml", nullptr},
                                         FileCase{"absolute", nullptr, "/etc/passwd", nullptr},
                                         FileCase{"drive", nullptr, "C:\\boot.ini", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerTest, EnterOpensTooAndOtherColumnsOpenNothing)
{
    Click(Row("Болт М6", 2));
    QTest::keyClick(Tree(), Qt::Key_Return);
    EXPECT_EQ(opened, (std::vector<std::string>{catalogue.Folder("bolt") + "photo.jpg"}));
    DoubleClick(Row("Болт М6", 1));
    DoubleClick(Row("Гайка", 2));  // no file
    // The count of one is the file opened with Enter; the position cell and the file cell without
    // a value add nothing.
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ViewerTest, OneLinkGoesThereAndSeveralAskWhich)
{
    platform::ScriptedModal modal;
    DoubleClick(Row("Болт М6", 3));
    EXPECT_EQ(links, (std::vector<std::string>{catalogue.ids["nut"]}));
    EXPECT_TRUE(modal.Log().empty());

    std::vector<std::string> listed;
    // Answers are queued before the double clicks, as a modal dialog holds up the code that opened
    // it. The first picks row 1 and accepts, the second cancels.
    modal.AnswerDialog([&](QDialog& dialog) {
        auto& form = dynamic_cast<TCatalogueViewerLinkSelectForm&>(dialog);
        for (int i = 0; i < form.LinksLB->count(); ++i) listed.push_back(form.LinksLB->item(i)->text().toStdString());
        form.LinksLB->setCurrentRow(1);
        return platform::mrOk;
    });
    modal.AnswerDialog([](QDialog&) { return platform::mrCancel; });
    DoubleClick(Row("Гайка", 3));
    EXPECT_EQ(listed, (std::vector<std::string>{"Болт М6", "шайба"}));
    DoubleClick(Row("Гайка", 3));
    // "washer" is row 1 of the first dialog; the cancelled one adds no link.
    EXPECT_EQ(links, (std::vector<std::string>{catalogue.ids["nut"], catalogue.ids["washer"]}));
    EXPECT_EQ(modal.Unanswered(), 0);
}

TEST_F(ViewerTest, TheHiddenSequenceShowsTheVersion)
{
    platform::ScriptedModal modal;
    std::string label;
    modal.AnswerDialog([&](QDialog& dialog) {
        label = dynamic_cast<TCatalogueDebugForm&>(dialog).Label1->text().toStdString();
        return platform::mrCancel;
    });
    const auto chord = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
    Click(Row("Гвоздь"));
    // The plain V has to follow the chord directly. Both keys go to the tree, which is why a row
    // is clicked first.
    QTest::keyClick(Tree(), Qt::Key_V, chord);
    QTest::keyClick(Tree(), Qt::Key_V);
    EXPECT_EQ(label, "Catalogue version: 0.98 beta");
    EXPECT_EQ(modal.Log().size(), 1u);

    // The chord and any other key: that key works as usual.
    QTest::keyClick(Tree(), Qt::Key_V, chord);
    testutil::TypeText(Tree(), QString::fromUtf8("б"));
    EXPECT_EQ(Focused(), "Болт М6");
    QTest::keyClick(Tree(), Qt::Key_V);
    // Still the one dialog from above: the letter broke the sequence, so this V counts as ordinary
    // input.
    EXPECT_EQ(modal.Log().size(), 1u);
}

}  // namespace
