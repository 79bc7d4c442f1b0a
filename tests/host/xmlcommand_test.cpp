// The xml command of the real workbench program: exit status, output and
// the one-line message of a failure.
#include "groundkit/xmlunit.h"
#include "tests/support/testutil.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Result = testutil::ProgramRun;

// Passes the arguments on unchanged; unlike a helper tied to one command, it needs the leading
// "xml" from the caller.
Result Workbench(const std::vector<std::string>& args)
{
    QStringList list;
    for (const std::string& a : args) list << QString::fromStdString(a);
    return testutil::RunWorkbench(list);
}

// The stored layout: every character of a value is a decimal reference ("2" is &#50;), lines end
// in CR LF, and an element without children still gets an end tag on a line of its own.
const char kGood[] =
    "<schema maxid=\"&#50;\">\r\n  <sheet id=\"&#48;\" name=\"&#1051;\">\r\n  </sheet>\r\n"
    "  <product id=\"&#49;\">\r\n  </product>\r\n</schema>\r\n";

TEST(XmlCommand, CheckAndFormatAGoodFile)
{
    testutil::TempFolder folder;
    // Hand-made, unindented text comes out in the stored layout.
    testutil::WriteFile(folder.File("good.xml"),
                        "<SCHEMA maxid=\"2\"><sheet id=\"0\" name=\"&#1051;\"></sheet><product id=\"1\"></x></schema>");
    // Three elements are schema, sheet and product; four attributes are maxid, the two ids and
    // name. The input also closes product with a tag of another name, which the reader accepts.
    Result r = Workbench({"xml", "check", folder.File("good.xml")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "elements: 3, attributes: 4\n");
    EXPECT_EQ(r.err, "");

    // Besides the layout, two things change: SCHEMA comes out in lower case, and product gets its
    // own end tag back.
    r = Workbench({"xml", "format", folder.File("good.xml"), folder.File("out.xml")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::ReadFile(folder.File("out.xml")), kGood);

    // The way through plain XML and back must lose nothing, so the result is compared with the
    // stored text and not with the exported one.
    r = Workbench({"xml", "export", folder.File("out.xml"), folder.File("out.plain.xml")});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Workbench({"xml", "import", folder.File("out.plain.xml"), folder.File("back.xml")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::ReadFile(folder.File("back.xml")), kGood);
}

TEST(XmlCommand, FailuresExitWithOneLine)
{
    testutil::TempFolder folder;
    // Forty characters end inside the id of the sheet, just after "&#4", so the document stops in
    // the middle of a reference.
    testutil::WriteFile(folder.File("cut.xml"), std::string(kGood).substr(0, 40));
    // The reference has no closing semicolon, which surfaces as a failed number conversion and not
    // as an early end of the document.
    testutil::WriteFile(folder.File("ref.xml"), "<a v=\"&#49\"></a>");
    testutil::WriteFile(folder.File("text.xml"), "<a>words</a>");
    // The target of two failing cases, the format of the cut file and the import of the text file.
    // It is read once after the loop, so it shows that neither wrote to it.
    testutil::WriteFile(folder.File("out.xml"), "keep");
    testutil::WriteFile(folder.File("good.xml"), kGood);
    const std::string cut = folder.File("cut.xml"), missing = folder.File("missing.xml");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"xml", "check", cut}, "workbench: '" + cut + "': Unexpected end of document.\n"},
        {{"xml", "check", folder.File("ref.xml")},
         "workbench: '" + folder.File("ref.xml") + "': '' is not a valid integer value\n"},
        {{"xml", "check", missing}, "workbench: cannot open '" + missing + "': No such file or directory\n"},
        {{"xml", "format", cut, folder.File("out.xml")}, "workbench: '" + cut + "': Unexpected end of document.\n"},
        {{"xml", "format", folder.File("good.xml"), folder.File("no/such/dir/out.xml")},
         "workbench: cannot write '" + folder.File("no/such/dir/out.xml") + "': No such file or directory\n"},
        {{"xml", "import", folder.File("text.xml"), folder.File("out.xml")},
         "workbench: '" + folder.File("text.xml") + "': line 1: text content is not supported\n"},
        {{"xml", "check"},
         "workbench: usage: workbench xml check FILE | xml format IN OUT | xml export IN OUT.xml | xml import "
         "IN.xml OUT\n"},
    };
    for (const Case& c : cases) {
        const Result r = Workbench(c.args);
        // The subcommand is printed on a mismatch, since several cases share the same kind of
        // message.
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, c.message);
        // A failing run prints nothing on standard output, so a script that reads it never gets
        // half a result.
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(testutil::ReadFile(folder.File("out.xml")), "keep");
}

}  // namespace
