// The summary table of a catalogue and the document of one item, built from
// a catalogue made here in a store of its own.
#include "shelfview/zep_catalogue_viewer_utils.h"

#include "groundkit/xmlunit.h"
#include "outside/storelink/store.h"
#include "outside/textframe/uinout.h"
#include "platform/exceptions.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <QImage>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Stored text and table cells are Windows-1251 while the literals here are UTF-8, so Cyrillic
// passes through W in the input as well as in the expected values. ASCII reads the same in both
// encodings and goes in as it is.
std::string W(const char* utf8) { return platform::FromUtf8(utf8); }

// The text format of one element with attributes, children inside.
std::string E(const std::string& name, std::vector<std::pair<std::string, std::string>> attrs,
              const std::string& inside = "")
{
    auto e = std::make_unique<TXMLElement>();
    e->SetFElementName(name);
    for (auto& [k, v] : attrs) e->Attributes().SetFAttr(k, v);
    std::string text = SaveXMLToString(e.get());
    if (inside.empty()) return text;
    // The element was saved without children, so the last "</" is its own end tag and the text of
    // the children goes in front of it. "inside" must already be element text, as it is spliced in
    // without escaping; this is what lets calls of E nest.
    const size_t close = text.rfind("</");
    return text.substr(0, close) + inside + text.substr(close);
}

// Seven attributes, of which the table shows five: "pic" is a file (type 4) and "pos" has "tbused"
// 0. "mat" holds one predefined value, "st", with a Russian and an English text; "use" is a list,
// so its values share a cell. Columns follow this order, so "name" is column 1 and "mat" is column
// 2.
const std::string kDefinition = E("definition", {},
    E("defattribute", {{"id", "n"}, {"type", "0"}, {"tbused", "1"}, {"tbtextr", W("№")}, {"tbtexte", "No."}, {"tbwidth", "30"}}) +
    E("defattribute", {{"id", "name"}, {"type", "2"}, {"tbused", "1"}, {"tbtextr", W("Наименование")}, {"tbtexte", "Name"}, {"tbwidth", "150"}}) +
    E("defattribute", {{"id", "mat"}, {"type", "2"}, {"tbused", "1"}, {"tbtextr", W("Материал")}, {"tbtexte", "Material"}},
      E("defvalue", {{"id", "st"}, {"valuer", W("Сталь")}, {"valuee", "Steel"}})) +
    E("defattribute", {{"id", "use"}, {"type", "2"}, {"list", "1"}, {"tbused", "1"}, {"tbtextr", W("Применение")}, {"tbtexte", "Use"}}) +
    E("defattribute", {{"id", "note"}, {"type", "3"}, {"tbused", "1"}, {"tbtextr", W("Описание")}, {"tbtexte", "Notes"}}) +
    E("defattribute", {{"id", "pic"}, {"type", "4"}, {"tbused", "1"}, {"tbtextr", W("Рисунок")}, {"tbtexte", "Picture"}}) +
    E("defattribute", {{"id", "pos"}, {"type", "1"}, {"tbused", "0"}}));

std::string Value(std::vector<std::pair<std::string, std::string>> attrs) { return E("value", std::move(attrs)); }
std::string Attribute(const std::string& id, const std::string& values)
{
    // "attr_type" is 2 whatever the definition says, even for "note" and "pic". The definition's
    // own type decides how a value is treated, which is why "note" still breaks into lines and
    // "pic" still becomes an image.
    return E("attribute", {{"attr_id", id}, {"attr_type", "2"}}, values);
}

// Members are destroyed in reverse order, so the temporary folder, declared first, outlives the
// store whose database file lies in it. "ids" runs parallel to the constructor's items: ids[i] is
// the document made from items[i].
struct Catalogue {
    testutil::TempFolder dir;
    std::shared_ptr<TStore> store;
    std::shared_ptr<IPSection> section;
    std::string folder;
    std::vector<std::string> ids;

    // Items "a" .. : each a name, and whatever attributes the test gives it.
    Catalogue(const std::vector<std::string>& items, const std::string& structureOf = "")
    {
        store = TStore::Create(TStoreAddress::Parse(dir.File("c.db")), "");
        TStoreTransaction t(*store);
        const std::string top = store->AddSection({}, "cat", false).id;
        const auto data = store->AddSection(top, "#CatalogueData", true);
        folder = store->FilesRoot() + data.folder;
        store->AddSection(data.id, "#CatalogueIllustrations", false);
        for (size_t i = 0; i < items.size(); ++i) {
            // An empty text makes a document of kind 2, an illustration, which gets a folder but
            // no item file. Its id is recorded all the same, so the indexes of the items after it
            // stay right.
            const auto doc = store->AddDocument(top, "item" + std::to_string(i), items[i].empty() ? 2 : 1);
            ids.push_back(doc.id);
            std::filesystem::create_directories(store->FilesRoot() + doc.folder);
            if (!items[i].empty())
                testutil::WriteFile(store->FilesRoot() + doc.folder + "CatalogueItemMain.xml",
                                    E("catalogue_item", {}, items[i]));
        }
        if (!structureOf.empty()) {
            std::string s = structureOf;
            // Identifiers are known once the documents have been added, so a test writes "#0",
            // "#1" and so on in its structure, and they are exchanged here before the text is
            // parsed.
            for (size_t i = 0; i < ids.size(); ++i) s = Replace(s, "#" + std::to_string(i), ids[i]);
            store->SetStructure(top, *LoadXMLFromString(s));
        }
        t.Commit();
        std::filesystem::create_directories(folder);
        testutil::WriteFile(folder + "catalog.xml", kDefinition);
        section = AsSection(store->FindNode(top));
    }
    static std::string Replace(std::string s, const std::string& from, const std::string& to)
    {
        // The search goes on after the inserted text, so an identifier that happens to contain the
        // placeholder is not replaced again and the loop ends.
        for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
        return s;
    }
    std::string ItemFolder(int i) const { return store->FolderOf(ids[size_t(i)]); }
};

// The table's cells as text, row by row.
std::vector<std::vector<std::string>> Cells(const TUDocument& doc)
{
    std::vector<std::vector<std::string>> out;
    // The casts are unchecked: the document must begin with the table, and every cell must begin
    // with a paragraph. Further paragraphs of a cell are not read. Row 0 of the result is the
    // header.
    auto* table = static_cast<TUTable*>(doc.paragraphs.Item(0));
    for (int r = 0; r < table->rows.Count(); ++r) {
        std::vector<std::string> row;
        auto* tr = static_cast<TURow*>(table->rows.Item(r));
        for (int c = 0; c < tr->cells.Count(); ++c)
            row.push_back(ParagraphText(
                static_cast<TUParagraph*>(static_cast<TUCell*>(tr->cells.Item(c))->paragraphs.Item(0))));
        out.push_back(row);
    }
    return out;
}

std::string Item(const char* name, const std::string& more = "")
{
    return Attribute("name", Value({{"val", W(name)}})) + more;
}

TEST(CatalogueTable, FlatRowsWithTheirValuesByType)
{
    // In the first item "mat" has both a predefined id and an own text "x", and the predefined one
    // wins; the two values of "use" are joined with a comma; the CR LF inside "note" becomes one
    // space. The second item has a name alone, so its other cells are empty.
    Catalogue c({Item("Болт", Attribute("mat", Value({{"idref", "1"}, {"val_id", "st"}, {"val", "x"}})) +
                                  Attribute("use", Value({{"val", "A"}}) + Value({{"val", "B"}})) +
                                  Attribute("note", Value({{"val", W("две\r\nстроки")}})) +
                                  Attribute("pic", Value({{"val", "p.png"}}))),
                 "",  // an illustration: no row
                 Item("Гайка")});
    auto doc = GetCatalogueTable(c.store, c.section, c.folder, nullptr, {}, false, true);
    ASSERT_TRUE(doc);
    // The illustration takes no number, so the last row is 2 although its document is the third
    // one.
    EXPECT_EQ(Cells(*doc), (std::vector<std::vector<std::string>>{
                               {W("№"), W("Наименование"), W("Материал"), W("Применение"), W("Описание")},
                               {"1", W("Болт"), W("Сталь"), "A, B", W("две строки")},
                               {"2", W("Гайка"), "", "", ""}}));
    auto english = GetCatalogueTable(c.store, c.section, c.folder, nullptr, {}, false, false);
    EXPECT_EQ(Cells(*english)[0][2], "Material");
    EXPECT_EQ(Cells(*english)[1][2], "Steel");
    const auto* table = static_cast<TUTable*>(doc->paragraphs.Item(0));
    EXPECT_EQ(table->columnWidths[1], CreateTUSize(0, 150));
}

TEST(CatalogueTable, RowsByStructureAreNumberedByTheirPlace)
{
    // 0 with sub-items 1 and 2, then 3; a non-item element before the last entry;
    // entry 4 is an illustration, so it and its sub-item 5 are left out.
    Catalogue c({Item("a"), Item("a1"), Item("a2"), Item("b"), "", Item("x")},
                "<structure>\n  <item idref=\"#0\">\n    <item idref=\"#1\">\n    </item>\n    <item idref=\"#2\">\n"
                "    </item>\n  </item>\n  <note>\n  </note>\n  <item idref=\"#3\">\n  </item>\n"
                "  <item idref=\"#4\">\n    <item idref=\"#5\">\n    </item>\n  </item>\n</structure>\n");
    auto doc = GetCatalogueTable(c.store, c.section, c.folder, nullptr, {}, true, true);
    ASSERT_TRUE(doc);
    std::vector<std::string> numbers, names;
    for (const auto& row : Cells(*doc)) {
        numbers.push_back(row[0]);
        names.push_back(row[1]);
    }
    // A number is built from the row's place among its siblings at each level. The note element
    // holds place 2, so "b" is 3 and not 2. The illustration at place 4 leaves no row, nor does
    // its sub-item, though that one is an ordinary item.
    EXPECT_EQ(numbers, (std::vector<std::string>{W("№"), "1", "1.1", "1.2", "3"}));
    EXPECT_EQ(names, (std::vector<std::string>{W("Наименование"), "a", "a1", "a2", "b"}));
}

TEST(CatalogueTable, NothingWithoutItsParts)
{
    Catalogue c({Item("a")});
    // One part is left out at a time: the store, the section, then the folder. The definition is
    // deleted last because that change stays for the calls after it.
    EXPECT_FALSE(GetCatalogueTable(nullptr, c.section, c.folder, nullptr, {}, false, true));
    EXPECT_FALSE(GetCatalogueTable(c.store, nullptr, c.folder, nullptr, {}, false, true));
    EXPECT_FALSE(GetCatalogueTable(c.store, c.section, c.dir.File("none"), nullptr, {}, false, true));
    std::filesystem::remove(c.folder + "catalog.xml");
    EXPECT_FALSE(GetCatalogueTable(c.store, c.section, c.folder, nullptr, {}, false, true));
}

// ---- the item document

std::string Template(const std::string& paragraphs)
{
    // The template declares UTF-8, so the tests pass its Cyrillic without W, while the paragraphs
    // read back from the document are compared with W texts.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<udoc>\n" + paragraphs + "</udoc>\n";
}
// "ref" names the attribute whose value goes here. The visible text is the same name in brackets,
// so a placeholder that was left alone can be seen in the result.
std::string Holder(const char* ref) { return std::string("<t markup=\"#ctdef\" ref=\"") + ref + "\">[" + ref + "]</t>"; }

std::vector<std::string> Paragraphs(const TUDocument& doc)
{
    std::vector<std::string> out;
    for (int i = 0; i < doc.paragraphs.Count(); ++i)
        if (doc.paragraphs.Item(i)->Kind() == TUKind::Paragraph)
            out.push_back(ParagraphText(static_cast<TUParagraph*>(doc.paragraphs.Item(i))));
    return out;
}

// Every test gets a new catalogue of one item, with both template folders and two pictures. The
// item is held as a tree in memory and handed to the build, so a test can change a value there
// without saving it. The definition is taken from the catalogue folder, so a change to it must be
// saved.
class ItemDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(c.folder + "RusTempl");
        std::filesystem::create_directories(c.folder + "EngTempl");
        for (auto [name, width] : {std::pair{"wide.bmp", 800}, {"narrow.bmp", 600}}) {
            QImage image(width, 50, QImage::Format_RGB32);
            image.fill(Qt::gray);
            image.save(QString::fromStdString(c.ItemFolder(0) + name));
        }
        item = LoadXMLFromFile(c.ItemFolder(0) + "CatalogueItemMain.xml");
    }
    std::shared_ptr<TUDocument> Build(const std::string& paragraphs, bool russian = true)
    {
        testutil::WriteFile(c.folder + (russian ? "RusTempl" : "EngTempl") + "/index.sgm", Template(paragraphs));
        return GetCatalogueItemDocument(item.get(), c.ItemFolder(0), c.folder, nullptr, {}, russian);
    }
    Catalogue c{{Item("Болт", Attribute("mat", Value({{"idref", "1"}, {"val_id", "st"}})) +
                                  Attribute("use", Value({{"val", "A"}}) + Value({{"val", "B"}})) +
                                  Attribute("note", Value({{"val", W("один\r\nдва\nтри")}})) +
                                  Attribute("pic", Value({{"val", "wide.bmp"}})) +
                                  Attribute("pos", Value({{"val", "../outside.bmp"}})))}};
    std::unique_ptr<TXMLElement> item;
};

TEST_F(ItemDocument, SingleValuesTakeThePlaceholdersPlace)
{
    auto doc = Build("<p><t>Имя: </t>" + Holder("name") + "<t>; материал </t>" + Holder("mat") + "</p>\n" +
                     "<p><t>нет </t>" + Holder("nosuch") + Holder("code") + "</p>\n");
    ASSERT_TRUE(doc);
    EXPECT_EQ(Paragraphs(*doc), (std::vector<std::string>{W("Имя: Болт; материал Сталь"), W("нет [nosuch][code]")}))
        << "a placeholder that names no attribute stays";
    auto english = Build("<p>" + Holder("mat") + "</p>\n", false);
    EXPECT_EQ(Paragraphs(*english), std::vector<std::string>{"Steel"});
}

TEST_F(ItemDocument, ListsAndTextsGetParagraphsOfTheirOwnInTemplateOrder)
{
    // A list or a text splits the paragraph it stands in. The words before it stay in front, A and
    // B become two paragraphs, and the words after it get one of their own; the three lines of
    // "note" follow, seven paragraphs in all.
    auto doc = Build("<p><t>до </t>" + Holder("use") + "<t> после</t></p>\n<p>" + Holder("note") + "</p>\n");
    ASSERT_TRUE(doc);
    EXPECT_EQ(Paragraphs(*doc), (std::vector<std::string>{W("до "), "A", "B", W(" после"), W("один"), W("два"), W("три")}));
}

TEST_F(ItemDocument, PicturesAreLimitedToThePageOrTheirCell)
{
    auto doc = Build("<p>" + Holder("pic") + "</p>\n");
    ASSERT_TRUE(doc);
    auto* p = static_cast<TUParagraph*>(doc->paragraphs.Item(0));
    ASSERT_EQ(p->fragments.Item(0)->Kind(), TUKind::Image);
    auto* image = static_cast<TUImage*>(p->fragments.Item(0));
    // The picture is 800 pixels wide, more than the page limit, so its display width is set to
    // 620. The file name is the item's folder plus the stored value.
    EXPECT_EQ(image->displayWidth, CreateTUSize(0, 620));
    EXPECT_EQ(image->File()->fileName, c.ItemFolder(0) + "wide.bmp");

    // In a cell 300 pixels wide with a margin of 10 the limit is 280.
    doc = Build("<table widths=\"0:300\"><tr><td><p margin=\"10\">" + Holder("pic") + "</p></td></tr></table>\n");
    auto* table = static_cast<TUTable*>(doc->paragraphs.Item(0));
    auto* cell = static_cast<TUCell*>(static_cast<TURow*>(table->rows.Item(0))->cells.Item(0));
    auto* inCell = static_cast<TUImage*>(static_cast<TUParagraph*>(cell->paragraphs.Item(0))->fragments.Item(0));
    EXPECT_EQ(inCell->displayWidth, CreateTUSize(0, 280));

    // A narrower picture keeps its size; a missing one leaves nothing.
    FindFirstXMLAttr("val", "wide.bmp", item.get())->Attributes().SetFAttr("val", "narrow.bmp");
    doc = Build("<p>" + Holder("pic") + "</p>\n");
    // 600 is below the limit of 620, so no display width is set and the size stays at its default.
    EXPECT_EQ(static_cast<TUImage*>(static_cast<TUParagraph*>(doc->paragraphs.Item(0))->fragments.Item(0))->displayWidth,
              TUSize{});
    FindFirstXMLAttr("val", "narrow.bmp", item.get())->Attributes().SetFAttr("val", "gone.bmp");
    doc = Build("<p><t>x</t>" + Holder("pic") + "</p>\n");
    EXPECT_EQ(static_cast<TUParagraph*>(doc->paragraphs.Item(0))->fragments.Count(), 2);  // "x" and the end mark
}

TEST_F(ItemDocument, FileNamesMayNotLeaveTheItemsFolder)
{
    // "pos" made a file attribute: its value "../outside.bmp" names a file that is there, beside the folder.
    testutil::WriteFile(c.ItemFolder(0) + "../outside.bmp", testutil::ReadFile(c.ItemFolder(0) + "wide.bmp"));
    std::unique_ptr<TXMLElement> definition = LoadXMLFromFile(c.folder + "catalog.xml");
    FindFirstXMLAttr("id", "pos", definition.get())->Attributes().SetFAttr("type", "4");
    ASSERT_TRUE(SaveXMLToFile(definition.get(), c.folder + "catalog.xml"));
    auto doc = Build("<p><t>x</t>" + Holder("pos") + "</p>\n");
    ASSERT_TRUE(doc);
    // The text and the end mark are left, the same outcome as for a missing picture, even though
    // this file exists.
    EXPECT_EQ(static_cast<TUParagraph*>(doc->paragraphs.Item(0))->fragments.Count(), 2);
}

TEST_F(ItemDocument, NothingWithoutItsTemplateAndTypesMustBeNumbers)
{
    std::unique_ptr<TXMLElement> definition = LoadXMLFromFile(c.folder + "catalog.xml");
    FindFirstXMLAttr("id", "name", definition.get())->Attributes().SetFAttr("type", "2x");
    ASSERT_TRUE(SaveXMLToFile(definition.get(), c.folder + "catalog.xml"));
    EXPECT_THROW(Build("<p>" + Holder("name") + "</p>\n"), platform::EConvertError);
    std::filesystem::remove(c.folder + "RusTempl/index.sgm");
    // The definition still holds the type "2x", yet this call gives no document rather than an
    // exception: a missing template ends it before that type is converted.
    EXPECT_FALSE(GetCatalogueItemDocument(item.get(), c.ItemFolder(0), c.folder, nullptr, {}, true));
    EXPECT_FALSE(GetCatalogueItemDocument(nullptr, c.ItemFolder(0), c.folder, nullptr, {}, true));
}

}  // namespace
