// workbench schema import-picture, run as a script runs it.
#include "groundkit/xmlunit.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/screen.h"
#include "platform/text.h"
#include "tests/outside/cadfixtures.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QStringList>
#include <filesystem>

namespace {

using Outcome = testutil::ProgramRun;

// Runs the built workbench program with schema import-picture and checks its summary line, the
// schema file on disk and the files in the picture folder. The fixture prepares a drawing, a new
// schema and an empty folder for each test; Import adds the options under test to the common
// arguments, while Schema and Named read the result back. Successful runs cover a new sheet, a
// framed part of the drawing on a given sheet, and a ready picture. Refused runs must leave the
// schema's bytes as they were.
Outcome Workbench(const QStringList& args) { return testutil::RunBuiltWorkbench(args); }

QString Q(const std::string& s) { return QString::fromStdString(s); }

// GoogleTest builds a new fixture for each test, so the tests share no folder or schema and can
// run in any order.
class ImportPictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cadfix::Drawing d;
        d.vport = std::make_pair(100.0, 2.0);
        // A rectangle of 200 by 100 with a label near two opposite corners. As shares of the width
        // and height, label 1 stands at 0.1 and 0.2 from the lower left, label 2 at 0.8 and 0.8;
        // the position checks rest on these numbers.
        d.entities = {cadfix::Line(0, 0, 200, 0), cadfix::Line(200, 0, 200, 100), cadfix::Line(200, 100, 0, 100),
                      cadfix::Line(0, 100, 0, 0), cadfix::Text(20, 20, 8, "1"), cadfix::Text(160, 80, 8, "2")};
        testutil::WriteFile(dir.File("part.dxf"), cadfix::Build(d));
        // A fatal failure in SetUp keeps the test body from running without a schema.
        ASSERT_EQ(Workbench({"schema", "new", Q(dir.File("s.xml"))}).status, 0);
        // The folder has to exist beforehand, because the command refuses a missing one.
        std::filesystem::create_directory(dir.File("src"));
    }
    Outcome Import(const QStringList& more)
    {
        return Workbench(QStringList{"schema", "import-picture", Q(dir.File("s.xml")), Q(dir.File("part.dxf")), "--src",
                                     Q(dir.File("src"))} +
                         more);
    }
    // Reads the file anew on each call, so call it after the program has run. The caller owns the
    // tree.
    std::unique_ptr<TXMLElement> Schema() const { return LoadXMLFromFile(dir.File("s.xml")); }
    // Collects the elements of one name in the order Children gives them. The pointers belong to
    // the tree, so root must outlive the result.
    static std::vector<TXMLElement*> Named(TXMLElement* root, const char* name)
    {
        std::vector<TXMLElement*> r;
        for (TXMLElement* e : root->Children(true, false))
            if (e->ElementName() == name) r.push_back(e);
        return r;
    }
    testutil::TempFolder dir;
};

TEST_F(ImportPictureTest, DrawingBecomesANewSheetWithCalloutsOnItsLabels)
{
    const Outcome r = Import({"--legend", "1 Корпус 2 Крышка", "--keep-source"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A new schema already has one sheet, so the imported picture becomes sheet 2.
    EXPECT_EQ(r.out, "sheet 2: " + dir.File("src/part.emf") + ", 2 product(s), 2 callout(s)\n");
    auto root = Schema();
    ASSERT_TRUE(root);
    const auto sheets = Named(root.get(), "sheet");
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[1]->Attributes().GetFAttr("pic_file"), "part.emf");
    EXPECT_EQ(sheets[1]->Attributes().GetFAttr("src_file"), "part.dxf");
    // With --keep-source the drawing is copied next to the picture unchanged, and src_file holds
    // its bare name.
    EXPECT_EQ(testutil::ReadFile(dir.File("src/part.dxf")), testutil::ReadFile(dir.File("part.dxf")));
    const auto products = Named(root.get(), "product");
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[0]->Attributes().GetFAttr("name"), platform::FromUtf8("Корпус"));
    EXPECT_EQ(products[1]->Attributes().GetFAttr("name"), platform::FromUtf8("Крышка"));
    // Each callout lies over its label: the label "1" near the lower left,
    // "2" near the upper right of the picture.
    platform::SetScreen(platform::TScreenInfo{1920, 1080, 96});
    platform::TMetafile picture;
    picture.LoadFromFile(dir.File("src/part.emf"));
    const auto notes = Named(root.get(), "note");
    ASSERT_EQ(notes.size(), 2u);
    // Both callouts must point to the new sheet, not to the one that was there before.
    for (TXMLElement* n : notes) EXPECT_EQ(n->Attributes().GetFAttr("sheet_ref"), sheets[1]->Attributes().GetFAttr("id"));
    // Dividing by the picture's size turns the positions into shares, so the checks don't depend
    // on how large the picture came out.
    const double x1 = std::stod(notes[0]->Attributes().GetFAttr("x")) / picture.Width();
    const double y1 = std::stod(notes[0]->Attributes().GetFAttr("y")) / picture.Height();
    const double x2 = std::stod(notes[1]->Attributes().GetFAttr("x")) / picture.Width();
    const double y2 = std::stod(notes[1]->Attributes().GetFAttr("y")) / picture.Height();
    EXPECT_NEAR(x1, 0.1, 0.03);
    // The picture's y runs downwards and the callout is measured at the text's top: 20 + 8 = 28 of
    // 100 from below is 0.72 from above. For label 2, 80 + 8 = 88 gives 0.12.
    EXPECT_NEAR(y1, 0.72, 0.06);
    EXPECT_NEAR(x2, 0.8, 0.03);
    EXPECT_NEAR(y2, 0.12, 0.06);
    platform::ResetScreen();
}

TEST_F(ImportPictureTest, FrameOnAGivenSheetDropsWhatLiesOutside)
{
    const Outcome r = Import({"--sheet", "1", "--frame", "0,0,500,500", "--frame-scale", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Without a legend the product comes from the label; label 2 lies outside the frame and yields
    // neither product nor callout.
    EXPECT_EQ(r.out, "sheet 1: " + dir.File("src/part.emf") + ", 1 product(s), 1 callout(s)\n");
    auto root = Schema();
    const auto sheets = Named(root.get(), "sheet");
    // Naming sheet 1 fills the existing sheet instead of adding one.
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->Attributes().GetFAttr("src_file"), "");  // not kept
    EXPECT_FALSE(std::filesystem::exists(dir.File("src/part.dxf")));
    platform::TMetafile picture;
    picture.LoadFromFile(dir.File("src/part.emf"));
    // The frame's 500 units at a scale of 0.5 give 250 pixels each way.
    EXPECT_EQ(picture.Width(), 250);
    EXPECT_EQ(picture.Height(), 250);
    const auto products = Named(root.get(), "product");
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0]->Attributes().GetFAttr("position"), "1");
}

TEST_F(ImportPictureTest, ReadyPictureWithItsLegendItems)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::white);
    ASSERT_TRUE(image.save(Q(dir.File("photo.png"))));
    const Outcome r = Workbench({"schema", "import-picture", Q(dir.File("s.xml")), Q(dir.File("photo.png")), "--src",
                                 Q(dir.File("src")), "--legend", "5 Винт; 6 Гайка"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A plain image holds no text to put callouts on, yet both legend items still become products.
    EXPECT_EQ(r.out, "sheet 2: " + dir.File("src/photo.png") + ", 2 product(s), 0 callout(s)\n");
    EXPECT_TRUE(std::filesystem::exists(dir.File("photo.png")));
    EXPECT_EQ(Named(Schema().get(), "product").size(), 2u);
}

TEST_F(ImportPictureTest, RefusalsLeaveTheSchemaAsItWas)
{
    // The snapshot is compared after each case, so the trace names the case that changed the
    // schema.
    const std::string before = testutil::ReadFile(dir.File("s.xml"));
    testutil::WriteFile(dir.File("old.dwg"), std::string("AC1015") + std::string(40, '\0'));
    testutil::WriteFile(dir.File("bad.png"), "no picture");
    const QString s = Q(dir.File("s.xml")), src = Q(dir.File("src"));
    struct Case {
        QStringList args;
        const char* message;
    } cases[] = {
        {{Q(dir.File("part.dxf")), "--src", src, "--sheet", "3"}, "no sheet 3"},
        {{Q(dir.File("part.dxf")), "--src", src, "--frame", "0,0,5"}, "--frame"},
        {{Q(dir.File("part.dxf")), "--src", src, "--frame", "0,0,99999,10"}, "does not lie inside"},
        {{Q(dir.File("part.dxf")), "--src", src, "--frame-scale", "big"}, "--frame-scale"},
        {{Q(dir.File("part.dxf")), "--src", Q(dir.File("none"))}, "no such folder"},
        {{Q(dir.File("part.dxf"))}, "usage"},
        {{Q(dir.File("old.dwg")), "--src", src}, "Формат DWG не поддерживается"},
        {{Q(dir.File("bad.png")), "--src", src}, "bad.png"},
        {{Q(dir.File("bad.png")), "--src", src, "--frame", "0,0,5,5"}, "a ready picture is used whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Calls the program directly instead of through Import, because the cases bring their own
        // source and one leaves out --src.
        const Outcome r = Workbench(QStringList{"schema", "import-picture", s} + c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(testutil::ReadFile(dir.File("s.xml")), before);
    }
}

}  // namespace
