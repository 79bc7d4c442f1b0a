// The vevaz command of the real workbench program: the tree and missing
// files of a model, and models written back in the writer's form.
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Result = testutil::ProgramRun;

// Puts the command word in front, so a test names only the subcommand and its paths. Each call is
// a separate run, and nothing but the files in the folders passes from one to the next.
Result Vevaz(const std::vector<std::string>& args)
{
    QStringList list{"vevaz"};
    for (const std::string& a : args) list << QString::fromStdString(a);
    return testutil::RunWorkbench(list);
}

// Found from the path of this source file as it was compiled, so the samples must stay two folders
// above it. The closing slash matters: callers append the file name by plain concatenation.
std::string SampleDir()
{
    return (std::filesystem::path(__FILE__).parent_path() / "../../resources/samples/gearbox/").string();
}

TEST(VevazCommand, CheckPrintsTheTreeAndTheMissingFiles)
{
    testutil::TempFolder folder;
    testutil::WriteFile(folder.File("m.vevaz"), platform::FromUtf8(
        "M (\r\n"
        "  VERSION ( 1 )\r\n"
        "  GROUP (\r\n    NAME ( \"Редуктор\" )\r\n    ID ( 1 )\r\n"
        "    OBJECT (\r\n      NAME ( Вал )\r\n      ID ( 12 )\r\n      FILE ( \"C:\\m\\val.stl\" )\r\n    )\r\n"
        "    OBJECT (\r\n      ID ( 13 )\r\n      FILE ( \"gear.obj\" )\r\n    )\r\n"
        "  )\r\n"
        "  OBJECT (\r\n    NAME ( Болт )\r\n    FILE ( \"../bolt.stl\" )\r\n  )\r\n"
        ")\r\n"));
    // Only this one of the three geometry files exists, so gear.obj stays off the missing list.
    // The other two are listed by bare name, C:\m\val.stl as val.stl and ../bolt.stl as bolt.stl,
    // and bolt comes first although the model names val before it.
    testutil::WriteFile(folder.File("gear.obj"), "v 0 0 0\n");
    const Result r = Vevaz({"check", folder.File("m.vevaz")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "GROUP \"Редуктор\" id 1\n"
              "  OBJECT \"Вал\" id 12 file \"C:\\m\\val.stl\"\n"
              "  OBJECT \"\" id 13 file \"gear.obj\"\n"
              "OBJECT \"Болт\" file \"../bolt.stl\"\n"
              "missing files:\n"
              "  bolt.stl\n"
              "  val.stl\n");
}

TEST(VevazCommand, TheBundledGearboxHasAllItsGeometry)
{
    const Result r = Vevaz({"check", SampleDir() + "gearbox.vevaz"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Everything from the heading to the end of the output has to equal the heading itself, which
    // proves that no name follows it.
    const size_t missing = r.out.find("missing files:\n");
    ASSERT_NE(missing, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(missing), "missing files:\n");
    // The leading blanks are part of the check: two for a group one level down, four for an object
    // two levels down.
    EXPECT_NE(r.out.find("  GROUP \"Тихоходный вал\" id 300\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    OBJECT \"Болт М10 правый\" id 402 file \"bolt.stl\"\n"), std::string::npos);

    testutil::TempFolder folder;
    const Result f = Vevaz({"format", SampleDir() + "gearbox.vevaz", folder.File("g.vevaz")});
    ASSERT_EQ(f.status, 0) << f.err;
    // A byte-for-byte comparison, so a hand edit of the sample that leaves the writer's layout
    // fails here even when the model still means the same.
    EXPECT_EQ(testutil::ReadFile(folder.File("g.vevaz")), testutil::ReadFile(SampleDir() + "gearbox.vevaz"))
        << "the sample is in the writer's own form";
}

TEST(VevazCommand, FormatWritesTheWritersFormAndNothingForNoModel)
{
    testutil::TempFolder folder;
    // Exercises what the writer normalises: the comments vanish, 1.50 becomes 1.5, the tabs become
    // two blanks and LF becomes CR LF, while DEFAULT stays a bare word.
    testutil::WriteFile(folder.File("in.vevaz"), "; model\nM (\n\tID(\"12\") ; id\n\tX ( 1.50, DEFAULT )\n)\n");
    Result r = Vevaz({"format", folder.File("in.vevaz"), folder.File("out.vevaz")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::ReadFile(folder.File("out.vevaz")), "M (\r\n   ( 12 )\r\n  X ( 1.5, DEFAULT )\r\n)\r\n");

    testutil::WriteFile(folder.File("cut.vevaz"), "M (\r\n  ID ( 1 )\r\n");
    // An output file that already has content: a format that fails must not have opened it for
    // writing.
    testutil::WriteFile(folder.File("keep.vevaz"), "keep");
    std::string deep;
    // Thousands of groups opened and never closed. This must end in an ordinary error message, and
    // a different one from the model that merely lacks its last bracket.
    for (int i = 0; i < 5000; ++i) deep += "G (\n";
    testutil::WriteFile(folder.File("deep.vevaz"), deep);
    const struct {
        std::string in, message;
    } cases[] = {
        {folder.File("cut.vevaz"), "workbench: '" + folder.File("cut.vevaz") + "' holds no model\n"},
        {folder.File("missing.vevaz"), "workbench: cannot open '" + folder.File("missing.vevaz") + "': No such file or directory\n"},
        {folder.File("deep.vevaz"),
         "workbench: '" + folder.File("deep.vevaz") + "': the model cannot be read (OEGeneral_FileOpenError)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        r = Vevaz({"format", c.in, folder.File("keep.vevaz")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        // Checked inside the loop, so that damage is blamed on the case that did it.
        EXPECT_EQ(testutil::ReadFile(folder.File("keep.vevaz")), "keep");
    }
    // The input was formatted successfully above, so only the absent output folder can cause this
    // failure.
    r = Vevaz({"format", folder.File("in.vevaz"), folder.File("no/folder/out.vevaz")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "workbench: cannot write '" + folder.File("no/folder/out.vevaz") + "': No such file or directory\n");
    r = Vevaz({"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "workbench: usage: workbench vevaz check FILE | vevaz format IN OUT\n");
}

}  // namespace
