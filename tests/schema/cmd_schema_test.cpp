// workbench schema, run as the user runs it.
#include "callmarks/schema/schemadocument.h"

#include "groundkit/xmlunit.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <filesystem>

namespace {

using Outcome = testutil::ProgramRun;

Outcome Workbench(const QStringList& args)
{
    // ADD_FAILURE is nonfatal, so the run still goes ahead and the caller's own checks report as
    // well.
    if (!testutil::WorkbenchBuilt()) ADD_FAILURE() << "build the workbench target first: " << testutil::BinDir();
    return testutil::RunWorkbench(args);
}

// The expected text is built through the library rather than kept as a literal, so the test
// follows changes in the empty schema or its column info.
std::string EmptySchemaText()
{
    std::unique_ptr<TXMLElement> root = CreateEmptySchemaElement();
    AddColumnInfo(root.get());
    return SaveXMLToString(root.get());
}

TEST(SchemaCommand, NewWritesAnEmptySchemaAndKeepsExistingFiles)
{
    testutil::TempFolder dir;
    const std::string file = dir.File("parts.xml");
    const QString qfile = QString::fromStdString(file);

    EXPECT_EQ(Workbench({"schema", "new", qfile}).status, 0);
    EXPECT_EQ(testutil::ReadFile(file), EmptySchemaText());

    // Text that is no schema at all shows whether the refused run touched the file and whether
    // --force really replaced it.
    testutil::WriteFile(file, "kept");
    const Outcome refused = Workbench({"schema", "new", qfile});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(testutil::ReadFile(file), "kept");

    EXPECT_EQ(Workbench({"schema", "new", "--force", qfile}).status, 0);
    EXPECT_EQ(testutil::ReadFile(file), EmptySchemaText());

    // A Cyrillic file name.
    const QString cyrillic = QString::fromStdString(dir.Path()) + QString::fromUtf8("Схема.xml");
    EXPECT_EQ(Workbench({"schema", "new", cyrillic}).status, 0);
    EXPECT_EQ(testutil::ReadFile(cyrillic.toStdString()), EmptySchemaText());
}

TEST(SchemaCommand, FailuresExitWithOneLine)
{
    testutil::TempFolder dir;
    std::filesystem::create_directory(dir.File("folder"));
    // The link's target does not exist, so an existence test that follows links would call the
    // name free. The command must still refuse, and the last check makes sure nothing was created
    // at the target.
    std::filesystem::create_symlink(dir.File("nowhere"), dir.File("dangling.xml"));
    const auto in = [&](const char* name) { return QString::fromUtf8(dir.File(name).c_str()); };
    const QStringList cases[] = {
        {"schema"},
        {"schema", "open", in("a.xml")},
        {"schema", "new"},
        {"schema", "new", in("a.xml"), in("b.xml")},
        {"schema", "new", "--quiet", in("a.xml")},
        {"schema", "new", in("missing/a.xml")},
        {"schema", "new", "--force", in("folder")},
        {"schema", "new", in("dangling.xml")},
        {"schema", "new", in("\xe4\xb8\xad.xml")},  // not expressible in Windows-1251
    };
    for (const QStringList& args : cases) {
        const Outcome r = Workbench(args);
        EXPECT_EQ(r.status, 1) << args.join(' ').toStdString();
        EXPECT_EQ(r.err.rfind("workbench: ", 0), 0u) << r.err;
        // The first line break must be the last character. For an empty text both sides would be
        // npos and compare equal, so the prefix check above is what rules out silence.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    // Several refused cases name a.xml, so one look after the loop covers them all.
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.xml")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("\xe4\xb8\xad.xml")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("dangling.xml")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
}

}  // namespace
