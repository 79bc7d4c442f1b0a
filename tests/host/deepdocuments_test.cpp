// Documents nested a million levels deep through the real program: nothing
// walks them by recursion, and nothing of their size is built whole.
#include "tests/host/hostrun.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kDepth = 1000000;

// A schema whose products are nested kDepth deep.
std::string DeepSchema()
{
    std::string text = "<foot_note_schema maxid=\"1\">";
    for (int i = 0; i < kDepth; ++i) text += "<product>";
    for (int i = 0; i < kDepth; ++i) text += "</product>";
    return text + "</foot_note_schema>";
}

class DeepDocuments : public testing::Test {
protected:
    void SetUp() override
    {
        if (!testutil::WorkbenchBuilt()) GTEST_SKIP() << "the workbench program is not built";
        testutil::WriteFile(folder_.File("deep.xml"), DeepSchema());
    }
    testutil::TempFolder folder_;
};

TEST_F(DeepDocuments, ExportStreamsAMillionLevels)
{
    hostrun::Options options;
    options.fileSizeLimit = 512ll << 20;  // a guard: the export is far smaller
    const testutil::ProgramRun run =
        hostrun::Run({"xml", "export", Q(folder_.File("deep.xml")), Q(folder_.File("deep.plain.xml"))}, options);
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string out = testutil::ReadFile(folder_.File("deep.plain.xml"));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 * kDepth + 2);
    const std::string first = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<foot_note_schema maxid=\"1\">\n  <product>\n";
    const std::string last = "\n  </product>\n</foot_note_schema>\n";
    EXPECT_EQ(out.substr(0, first.size()), first);
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

// The tour counts and shows every product; saving the sample again then
// meets the limit of a full disk (or the text format's own limit) and says so.
TEST_F(DeepDocuments, TourWalksAMillionLevels)
{
    hostrun::Options options;
    options.fileSizeLimit = 64ll << 20;
    const testutil::ProgramRun run = hostrun::Run({"tour", Q(folder_.File("deep.xml")), Q(folder_.File("work"))}, options);
    ASSERT_TRUE(run.ran) << "crashed or did not finish";
    EXPECT_NE(run.out.find("elements: 1000001, attributes: 1; sheets: 0, products: 1000000, callouts: 0\n"),
              std::string::npos)
        << run.out.substr(0, 300);
    EXPECT_GE(std::count(run.out.begin(), run.out.end(), '\n'), kDepth);
    if (run.status != 0) {
        EXPECT_EQ(run.err.find("cannot write '" + folder_.File("work/sample_formatted.xml") + "'"), 11u) << run.err;
    }
}

}  // namespace
