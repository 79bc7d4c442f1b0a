// workbench catalogue view: a catalogue imported into a store, drawn to PNG
// by identifier and by name, nested and flat, and what it refuses.
#include "groundkit/xmlunit.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <QImage>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Runs the workbench program as a separate process on a small catalogue built in a temporary
// folder, and checks the PNG it draws or the reason it gives for refusing. Import has to come
// first: it writes the catalogue files, creates the store, imports the folder and returns the
// section's identifier, which the tests then pass to the view command. View runs a drawing that
// must succeed and loads the image, while ExpectFailure judges runs that must fail. All files lie
// in one temporary folder per test, and the tests are skipped when the program is not built.
class CatalogueCommand : public testing::Test {
protected:
    void SetUp() override
    {
        if (!testutil::WorkbenchBuilt()) GTEST_SKIP() << "the workbench program is not built";
    }

    static testutil::ProgramRun Workbench(const QStringList& args) { return testutil::RunWorkbench(args); }
    QString Db() const { return QString::fromStdString(folder_.File("shelf.db")); }
    QString Png(const char* name) const { return QString::fromStdString(folder_.File(name)); }
    std::string File(const std::string& name) const { return folder_.File("каталог/" + name); }

    // Passes the text through the XML parser and writer, so malformed test data fails here and not
    // later in the program. Missing parent folders are created, which is how the item folders come
    // about. A failed ASSERT only leaves this method; the caller goes on.
    void Save(const std::string& utf8Path, const std::string& text) const
    {
        fs::create_directories(fs::path(utf8Path).parent_path());
        ASSERT_TRUE(SaveXMLToFile(LoadXMLFromString(platform::FromUtf8(text)).get(), platform::FromUtf8(utf8Path)));
    }

    // Two items, the nut under the bolt; the nut has no drawing.
    std::string Import(const char* definition = nullptr)
    {
        // A caller can replace the definition to get a catalogue that imports but cannot be shown.
        // The default one declares a name and a file attribute, which the item files below fill
        // in.
        Save(File("catalog.xml"), definition ? definition
                                             : "<definition>\n"
                                               "<defattribute id=\"name\" type=\"2\" tbused=\"1\" namer=\"Наименование\">\n</defattribute>\n"
                                               "<defattribute id=\"file\" type=\"4\" tbused=\"1\" namer=\"Чертёж\">\n</defattribute>\n"
                                               "</definition>\n");
        Save(File("болт/CatalogueItemMain.xml"),
             "<catalogue_item>\n<attribute attr_id=\"name\" attr_type=\"2\">\n<value val=\"Болт\">\n</value>\n</attribute>\n"
             "<attribute attr_id=\"file\" attr_type=\"4\">\n<value val=\"a.emf\">\n</value>\n</attribute>\n</catalogue_item>\n");
        Save(File("гайка/CatalogueItemMain.xml"),
             "<catalogue_item>\n<attribute attr_id=\"name\" attr_type=\"2\">\n<value val=\"Гайка\">\n</value>\n</attribute>\n"
             "</catalogue_item>\n");
        // The idref values name the item folders, so the nesting here makes the nut a child of the
        // bolt.
        Save(File("structure.xml"), "<s>\n<item idref=\"болт\">\n<item idref=\"гайка\">\n</item>\n</item>\n</s>\n");
        EXPECT_EQ(Workbench({"db", "init", Db()}).status, 0);
        const auto run = Workbench({"db", "import-catalogue", Db(), QString::fromStdString(folder_.File("каталог")), "--name", "Крепёж"});
        EXPECT_EQ(run.status, 0) << run.err;
        // The identifier of the new section is the first line of the output.
        return run.out.substr(0, run.out.find('\n'));
    }

    // On success the program prints nothing but the path of the PNG, so the output is compared
    // whole before the image is loaded.
    QImage View(const QStringList& args, const char* png)
    {
        const auto run = Workbench(QStringList{"catalogue", "view", Db()} + args + QStringList{"--png", Png(png)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, folder_.File(png) + "\n");
        return QImage(Png(png));
    }

    testutil::TempFolder folder_;
};

// Exit 1, nothing on standard output, the failure named in the last line.
void ExpectFailure(const testutil::ProgramRun& run, const std::string& mention)
{
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(mention), std::string::npos) << run.err;
}

// Counts the pixels of exactly this grey; each comparison adds 0 or 1 to the sum.
int GreyPixels(const QImage& image)
{
    int grey = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) grey += image.pixelColor(x, y) == QColor(230, 230, 230);
    return grey;
}

// The identifier and the name must lead to the same picture, pixel for pixel, while --flat has to
// change it.
TEST_F(CatalogueCommand, DrawsTheSectionNestedAndFlat)
{
    const std::string id = Import();
    const QImage nested = View({QString::fromStdString(id)}, "nested.png");
    const QImage byName = View({"Крепёж"}, "by-name.png");
    const QImage flat = View({"Крепёж", "--flat"}, "flat.png");
    ASSERT_FALSE(nested.isNull());
    EXPECT_GE(nested.width(), 300);
    EXPECT_EQ(nested, byName);
    EXPECT_NE(nested, flat);
    // The nut's drawing cell is grey.
    EXPECT_GT(GreyPixels(flat), 100);
}

struct Refusal {
    const char* name;
    // OUT is a third placeholder and stands for the path of the PNG.
    QStringList args;   // after "catalogue"; DB and SECTION stand for the store and its section
    const char* mention;
};
// GoogleTest finds this function by the argument's type and prints the case name in place of the
// raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

class CatalogueRefusal : public CatalogueCommand, public testing::WithParamInterface<Refusal> {};

TEST_P(CatalogueRefusal, SaysWhy)
{
    // The import runs even for the pure usage errors, so a refusal comes from the arguments and
    // not from a missing store.
    const std::string id = Import();
    QStringList args;
    // Only arguments that equal a placeholder exactly are replaced; everything else, such as "5"
    // or "--wide", goes through as written.
    for (const QString& a : GetParam().args)
        args << (a == "DB" ? Db() : a == "SECTION" ? QString::fromStdString(id) : a == "OUT" ? Png("out.png") : a);
    ExpectFailure(Workbench(QStringList{"catalogue"} + args), GetParam().mention);
    // A refused command must not leave a picture behind, not even an empty one.
    EXPECT_FALSE(fs::exists(folder_.File("out.png")));
}

// The last argument turns the case names into test names, which may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueRefusal,
    testing::Values(Refusal{"no_sub_command", {}, "usage: workbench catalogue view"},
                    Refusal{"unknown_sub_command", {"print", "DB", "SECTION"}, "unknown catalogue command 'print'"},
                    Refusal{"no_section_given", {"view", "DB", "--png", "OUT"}, "usage: workbench catalogue view"},
                    Refusal{"unknown_section", {"view", "DB", "Гвозди", "--png", "OUT"}, "no section Гвозди"},
                    Refusal{"item_as_section", {"view", "DB", "5", "--png", "OUT"}, "no section 5"},
                    Refusal{"unknown_option", {"view", "DB", "SECTION", "--wide"}, "unknown option --wide"}),
    [](const auto& info) { return std::string(info.param.name); });

// The import accepts the empty definition, as Import itself checks for status 0; only viewing
// fails. The error has to carry both the program's own line and the Russian message of the viewer.
TEST_F(CatalogueCommand, RefusesADefinitionWithoutAttributesWithTheViewersMessage)
{
    Import("<definition>\n</definition>\n");
    const auto run = Workbench({"catalogue", "view", Db(), "Крепёж", "--png", Png("out.png")});
    ExpectFailure(run, "the catalogue Крепёж cannot be shown");
    EXPECT_NE(run.err.find("Для данного каталога не определен или определен не полностью шаблон"), std::string::npos) << run.err;
}

TEST_F(CatalogueCommand, RefusesADamagedCodification)
{
    const std::string id = Import();
    // Each row of the listing starts with an identifier and a tab, so the text before the first
    // tab is the identifier of the first child.
    const auto run = Workbench({"db", "list", Db(), QString::fromStdString(id)});
    ASSERT_EQ(run.status, 0);
    // The catalogue's own files lie in the folder of its first child.
    const std::string data = run.out.substr(0, run.out.find('\t'));
    // Import puts no codification.xml into the source folder, and the drawing test passes that
    // way. A file that is present but cut short has to stop the view instead of being ignored.
    testutil::WriteFile(folder_.File("shelf.db.files/" + data + "/codification.xml"), "<codification");
    ExpectFailure(Workbench({"catalogue", "view", Db(), "Крепёж", "--png", Png("out.png")}), "codification.xml does not load");
}

TEST_F(CatalogueCommand, TheWindowNeedsADisplay)
{
    Import();
    // Without --png the command is asked for its window rather than a file, and that is where a
    // missing display has to be reported.
    const auto run = testutil::RunWorkbench({"catalogue", "view", Db(), "Крепёж"}, true);
    ExpectFailure(run, "there is no display");
}

}  // namespace
