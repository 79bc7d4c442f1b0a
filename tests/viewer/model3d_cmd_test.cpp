// workbench model3d: a model imported into a document and its viewer drawn to
// a PNG, on a display of the test's own; without OpenGL a clear refusal.
#include "tests/support/testutil.h"

#include <QImage>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

TEST(Model3DCommand, ImportsAModelAndDrawsIt)
{
    if (!testutil::WorkbenchBuilt()) GTEST_SKIP() << "workbench is not built";
    testutil::TempFolder dir;
    const std::string model = std::string(WB_SOURCE_DIR) + "/resources/samples/gearbox/gearbox.vevaz";
    // Mesa's software renderer keeps blocks to the process's end that the leak
    // checker of a sanitizer build cannot trace back (it has no frame pointers).
    const auto run = testutil::RunWorkbenchOnDisplay({"model3d", Q(dir.File("doc.xml")), "--dir", Q(dir.File("docs")),
                                                      "--import", Q(model), "--png", Q(dir.File("out.png"))},
                                                     {{"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_TRUE(run.ran);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // the sample has every geometry file
    const QImage image(Q(dir.File("out.png")));
    ASSERT_EQ(image.size(), QSize(1280, 800));
    // The model is drawn in the middle, the background shows at the corner.
    EXPECT_EQ(image.pixelColor(2, 2), QColor(187, 187, 187));
    int drawn = 0;
    for (int y = 200; y < 600; y += 10)
        for (int x = 300; x < 980; x += 10) drawn += image.pixelColor(x, y) != QColor(187, 187, 187);
    EXPECT_GT(drawn, 1000);
    const std::string doc = testutil::ReadFile(dir.File("doc.xml"));
    EXPECT_NE(doc.find("<product"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.File("docs/gearbox.vevaz")));

    // Without OpenGL (no display at all): said so, exit 1.
    const auto headless = testutil::RunWorkbench({"model3d", Q(dir.File("doc.xml")), "--dir", Q(dir.File("docs")),
                                                  "--readonly", "--png", Q(dir.File("none.png"))});
    ASSERT_TRUE(headless.ran);
    EXPECT_EQ(headless.status, 1);
    EXPECT_NE(headless.err.find("OpenGL"), std::string::npos) << headless.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("none.png")));
}

TEST(Model3DCommand, BadArgumentsAreOneLine)
{
    if (!testutil::WorkbenchBuilt()) GTEST_SKIP() << "workbench is not built";
    testutil::TempFolder dir;
    for (const QStringList& args : {QStringList{"model3d"}, QStringList{"model3d", "d.xml"},
                                    QStringList{"model3d", "d.xml", "--dir", Q(dir.Path()), "--import", "no.vevaz", "--png", "o.png"},
                                    QStringList{"model3d", "d.xml", "--dir", Q(dir.Path()), "--png", Q(dir.File("o.png"))}}) {
        const auto run = testutil::RunWorkbench(args);
        ASSERT_TRUE(run.ran);
        EXPECT_EQ(run.status, 1) << args.join(' ').toStdString();
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

}  // namespace
