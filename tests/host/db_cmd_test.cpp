// workbench db, run as the user runs it, on a small catalogue folder made
// here: what the store then holds, and that failures leave it as it was.
#include "tests/support/testutil.h"

#include "groundkit/xmlunit.h"
#include "outside/storelink/store.h"
#include "platform/text.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Runs the workbench db commands as separate processes and then opens the store they wrote to see
// what it holds. MakeCatalogue lays out a source folder with good, broken and stray entries; the
// tests create a store with db init, import the folder and walk the resulting nodes, files and
// structure. The import prints the new section's identifier on standard output and its warnings on
// standard error, so the two are checked apart. The last test compares the store file byte for
// byte to show that failed commands change nothing. The two names are Cyrillic on purpose, to take
// the text conversion through folders, nodes and output.
const char* const kBolt = "Болт М6";  // UTF-8, as on disk and the terminal
const char* const kNut = "Гайка";

class DbCommand : public testing::Test {
protected:
    void SetUp() override
    {
        if (!testutil::WorkbenchBuilt()) GTEST_SKIP() << "the workbench program is not built";
    }

    static testutil::ProgramRun Workbench(const QStringList& args) { return testutil::RunWorkbench(args); }
    QString Db() const { return QString::fromStdString(folder_.File("shelf.db")); }
    // The folder's own name matters: without --name it becomes the name of the imported section.
    QString Catalogue() const { return QString::fromStdString(folder_.File("каталог")); }
    std::string CatalogueFile(const std::string& name) const { return folder_.File("каталог/" + name); }

    // Creates no folders, so MakeCatalogue has to make them before it saves anything.
    void Save(const std::string& utf8Path, const std::string& text) const
    {
        ASSERT_TRUE(SaveXMLToFile(LoadXMLFromString(platform::FromUtf8(text)).get(), platform::FromUtf8(utf8Path)));
    }

    // Definition, a template, two illustrations, three items (one whose item
    // file is broken) and a folder that holds no item.
    void MakeCatalogue() const
    {
        for (const char* sub : {"RusTempl", "illustrations", kBolt, kNut, "zz", "notes"})
            fs::create_directories(CatalogueFile(sub));
        Save(CatalogueFile("catalog.xml"), "<definition>\n  <defattribute id=\"1\" type=\"2\">\n  </defattribute>\n</definition>\n");
        testutil::WriteFile(CatalogueFile("RusTempl/index.sgm"), "template");
        testutil::WriteFile(CatalogueFile("illustrations/b.png"), "b");
        // Written after b.png, yet expected before it in the store, so the import must sort the
        // names itself.
        testutil::WriteFile(CatalogueFile("illustrations/a.emf"), "a");
        testutil::WriteFile(CatalogueFile("notes/readme.txt"), "notes");
        for (const char* item : {kBolt, kNut})
            Save(CatalogueFile(std::string(item) + "/CatalogueItemMain.xml"), "<catalogue_item>\n</catalogue_item>\n");
        testutil::WriteFile(CatalogueFile(std::string(kBolt) + "/drawing.emf"), "drawing");
        // Not XML at all. The import must warn about it and still keep zz as an item.
        testutil::WriteFile(CatalogueFile("zz/CatalogueItemMain.xml"), "broken");
    }

    // Opened read-only and after the program has ended, so the checks look at what was really
    // saved and cannot alter it.
    std::shared_ptr<TStore> Store() const
    {
        return TStore::Open(TStoreAddress::Parse(folder_.File("shelf.db")), {}, TStore::TMode::ReadOnly);
    }

    // Demands that the output is a single line by checking that its first newline is also its last
    // character, then returns the identifier without that newline.
    std::string Import(const QStringList& extra = {}) const
    {
        const auto run = Workbench(QStringList{"db", "import-catalogue", Db(), Catalogue()} + extra);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
        return run.out.substr(0, run.out.size() - 1);
    }

    testutil::TempFolder folder_;
};

// Exit 1, nothing on standard output, and the failure in the last line of
// standard error (warnings about the folder may come before it).
void ExpectFailure(const testutil::ProgramRun& run, const std::string& mention)
{
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.err.empty());
    // Starts the search one character before the final newline, which would otherwise be found
    // first. In "a\nb\n" it finds position 1 and the last line becomes "b\n"; with a single line
    // nothing is found and the text is taken from 0.
    const size_t start = run.err.rfind('\n', run.err.size() - 2);
    const std::string last = run.err.substr(start == std::string::npos ? 0 : start + 1);
    // Searching backwards from position 0 can only match at the start, so this tests for the
    // prefix.
    EXPECT_EQ(last.rfind("workbench: ", 0), 0u) << run.err;
    EXPECT_EQ(last.find("warning"), std::string::npos) << run.err;
    EXPECT_NE(last.find(mention), std::string::npos) << run.err;
}

// Walks the whole result of one import: items, shared files, illustrations, the generated
// structure and the listings. Broken or stray folders give warnings, but the exit status stays 0.
TEST_F(DbCommand, ImportMakesTheCatalogueSection)
{
    MakeCatalogue();
    ASSERT_EQ(Workbench({"db", "init", Db()}).status, 0);
    const auto run = Workbench({"db", "import-catalogue", Db(), Catalogue()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string id = run.out.substr(0, run.out.size() - 1);
    EXPECT_EQ(run.out, id + "\n");
    EXPECT_NE(run.err.find("zz/CatalogueItemMain.xml does not load"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("notes has no CatalogueItemMain.xml"), std::string::npos) << run.err;

    auto store = Store();
    const auto section = AsSection(store->FindNode(id));
    ASSERT_TRUE(section);
    EXPECT_EQ(platform::ToUtf8(section->GetName()), "каталог");
    // Items in the byte order of their names (Windows-1251 inside).
    ASSERT_EQ(section->GetChildCount(), 4);
    std::vector<std::string> items;
    for (int i = 1; i < 4; ++i) {
        const auto item = AsDocument(section->GetChild(i));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->GetKind(), 1);
        items.push_back(platform::ToUtf8(item->GetName()));
    }
    // zz comes first because Latin letters have smaller byte values than Cyrillic ones.
    EXPECT_EQ(items, (std::vector<std::string>{"zz", kBolt, kNut}));
    const auto bolt = AsDocument(section->GetChild(2));
    // The file name is added straight to the folder, so GetDocFolder has to end with a separator.
    EXPECT_EQ(testutil::ReadFile(platform::ToUtf8(bolt->GetDocFolder()) + "drawing.emf"), "drawing");

    const auto data = AsSection(section->GetChild(0));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetName(), "#CatalogueData");
    const std::string dataFolder = platform::ToUtf8(store->FolderOf(data->GetID()));
    EXPECT_EQ(testutil::ReadFile(dataFolder + "RusTempl/index.sgm"), "template");
    // The notes folder is no item, but its content is kept among the catalogue's own files rather
    // than dropped.
    EXPECT_EQ(testutil::ReadFile(dataFolder + "notes/readme.txt"), "notes");
    EXPECT_TRUE(LoadXMLFromFile(platform::FromUtf8(dataFolder + "catalog.xml")));
    EXPECT_FALSE(fs::exists(dataFolder + kBolt)) << "items lie in their own folders";
    ASSERT_EQ(data->GetChildCount(), 1);
    const IPNodeRef pictures = data->GetChild(0);
    EXPECT_TRUE(IIs(pictures, IID_IPSection));
    EXPECT_EQ(pictures->GetName(), "#CatalogueIllustrations");
    ASSERT_EQ(pictures->GetChildCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto picture = AsDocument(pictures->GetChild(i));
        ASSERT_TRUE(picture);
        // Kind 2 marks an illustration and kind 1 an item; the listings below print the same
        // numbers.
        EXPECT_EQ(picture->GetKind(), 2);
        EXPECT_EQ(picture->GetName(), i == 0 ? "a.emf" : "b.png");
        EXPECT_EQ(testutil::ReadFile(platform::ToUtf8(picture->GetDocFolder() + picture->GetName())), i == 0 ? "a" : "b");
    }

    // Without structure.xml: one entry per item, in order.
    const TXMLElement* structure = section->GetStructure();
    ASSERT_EQ(structure->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(structure->Items(i)->ElementName(), "item");
        // Structure entry i belongs to child i + 1, because child 0 is the data section and gets
        // no entry.
        EXPECT_EQ(structure->Items(i)->Attributes().GetFAttr("idref"), section->GetChild(i + 1)->GetID());
    }

    // list: the sections, then one section's children by identifier or name.
    const auto sections = Workbench({"db", "list", Db()});
    // Only the imported section appears here; the data and illustration sections inside it are not
    // listed.
    EXPECT_EQ(sections.out, id + "\tкаталог\n");
    const auto children = Workbench({"db", "list", Db(), "каталог"});
    EXPECT_EQ(children.status, 0) << children.err;
    // A row holds identifier, type and name. The type is the word "section" for sections and the
    // kind number for documents, so the three items show 1.
    std::string expected = section->GetChild(0)->GetID() + "\tsection\t#CatalogueData\n";
    for (int i = 1; i < 4; ++i)
        expected += section->GetChild(i)->GetID() + "\t1\t" + platform::ToUtf8(section->GetChild(i)->GetName()) + "\n";
    EXPECT_EQ(children.out, expected);
    EXPECT_EQ(Workbench({"db", "list", Db(), QString::fromStdString(id)}).out, expected);
    // Nested sections can be listed by identifier too, although the plain listing does not show
    // them.
    EXPECT_EQ(Workbench({"db", "list", Db(), QString::fromStdString(pictures->GetID())}).out,
              pictures->GetChild(0)->GetID() + "\t2\ta.emf\n" + pictures->GetChild(1)->GetID() + "\t2\tb.png\n");
}

// The file refers to items by folder name, and the import must replace these names with node
// identifiers while keeping the nesting and other attributes such as note.
TEST_F(DbCommand, StructureFileNamesItemsByFolder)
{
    MakeCatalogue();
    Save(CatalogueFile("structure.xml"), std::string("<tree>\n  <item idref=\"") + kNut + "\" note=\"top\">\n    <item idref=\"" +
                                             kBolt + "\">\n    </item>\n    <item idref=\"gone\">\n    </item>\n  </item>\n</tree>\n");
    ASSERT_EQ(Workbench({"db", "init", Db()}).status, 0);
    const auto run = Workbench({"db", "import-catalogue", Db(), Catalogue(), "--name", "Крепёж"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("no item folder \"gone\""), std::string::npos) << run.err;
    const std::string id = run.out.substr(0, run.out.size() - 1);

    const auto section = AsSection(Store()->FindNode(id));
    EXPECT_EQ(platform::ToUtf8(section->GetName()), "Крепёж");
    const TXMLElement* tree = section->GetStructure();
    EXPECT_EQ(tree->ElementName(), "tree");
    // zz is not mentioned in the file, and it is not added to the tree on its own.
    ASSERT_EQ(tree->Count(), 1);
    const TXMLElement* nut = tree->Items(0);
    // Children are counted as before: 0 is the data section, 1 is zz, 2 the bolt and 3 the nut.
    EXPECT_EQ(nut->Attributes().GetFAttr("idref"), section->GetChild(3)->GetID());
    EXPECT_EQ(nut->Attributes().GetFAttr("note"), "top");
    ASSERT_EQ(nut->Count(), 2);
    EXPECT_EQ(nut->Items(0)->Attributes().GetFAttr("idref"), section->GetChild(2)->GetID());
    // A reference to a folder that does not exist stays in the tree, marked with a leading #, and
    // only causes a warning.
    EXPECT_EQ(nut->Items(1)->Attributes().GetFAttr("idref"), "#gone");
}

// Takes the source folder from one fault to the next, undoing each so that the following command
// fails for its own reason only.
TEST_F(DbCommand, FailuresLeaveTheStoreAsItWas)
{
    MakeCatalogue();
    ExpectFailure(Workbench({"db", "import-catalogue", Db(), Catalogue()}), "There is no store");
    // Importing without a store must not create one as a side effect.
    EXPECT_FALSE(fs::exists(Db().toStdString()));
    ASSERT_EQ(Workbench({"db", "init", Db()}).status, 0);
    ExpectFailure(Workbench({"db", "init", Db()}), "already exists");
    const std::string first = Import();
    // Taken after the one successful import; everything that follows has to leave these bytes
    // alone.
    const std::string before = testutil::ReadFile(Db().toStdString());

    ExpectFailure(Workbench({"db", "import-catalogue", Db(), QString::fromStdString(folder_.File("nowhere"))}), "no folder");
    fs::remove(CatalogueFile("catalog.xml"));
    ExpectFailure(Workbench({"db", "import-catalogue", Db(), Catalogue()}), "has no catalog.xml");
    testutil::WriteFile(CatalogueFile("catalog.xml"), "<definition");
    ExpectFailure(Workbench({"db", "import-catalogue", Db(), Catalogue()}), "catalog.xml does not load");
    // Puts a valid definition back, so that the next failure can only come from structure.xml.
    Save(CatalogueFile("catalog.xml"), "<definition>\n</definition>\n");
    testutil::WriteFile(CatalogueFile("structure.xml"), "<tree>");
    ExpectFailure(Workbench({"db", "import-catalogue", Db(), Catalogue()}), "structure.xml does not load");
    fs::remove(CatalogueFile("structure.xml"));
    // The first import took 8 identifiers. A folder of the store in the way
    // of the next import's files stops it whole.
    const std::string files = Db().toStdString() + ".files/";
    // The 8 identifiers are the section, its data section, the illustrations section, two pictures
    // and three items. The next import would need as many again, starting at first + 8, and the
    // twelve folders made here cover that range with some to spare.
    for (int id = std::stoi(first) + 8; id < std::stoi(first) + 20; ++id) fs::create_directories(files + std::to_string(id));
    const auto blocked = Workbench({"db", "import-catalogue", Db(), Catalogue()});
    ExpectFailure(blocked, "is in the way");
    for (int id = std::stoi(first) + 8; id < std::stoi(first) + 20; ++id)
        EXPECT_TRUE(fs::is_empty(files + std::to_string(id))) << "folders of others are neither filled nor taken away";

    // Compares the file itself and not just a listing, so a half-finished import would show up
    // even if its section were not listed.
    EXPECT_EQ(testutil::ReadFile(Db().toStdString()), before);
    EXPECT_EQ(Workbench({"db", "list", Db()}).out, first + "\tкаталог\n");
    ExpectFailure(Workbench({"db", "list", Db(), "nothing"}), "no section nothing");
    ExpectFailure(Workbench({"db", "frobnicate"}), "usage: workbench db");
}

}  // namespace
