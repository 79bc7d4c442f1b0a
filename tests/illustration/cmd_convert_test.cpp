// workbench convert, run as the user runs it.
#include "groundkit/xmlunit.h"
#include "tests/gdi/emftestutil.h"
#include "tests/illustration/metafilebuild.h"
#include "tests/outside/cadfixtures.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <filesystem>

using namespace mfbuild;

namespace {

using Outcome = testutil::ProgramRun;

// Runs the built workbench program with the convert command and judges it from outside, by exit
// status, printed text and the files it leaves. Each test writes its sources into a temporary
// folder, passes an argument list through Workbench and inspects the Outcome that comes back. Runs
// that succeed are checked further by loading notes_schema.xml from the output folder and counting
// its child elements against the candidates printed. Runs that fail must end with status 1, give a
// message on the error stream and leave no result behind.
Outcome Workbench(const QStringList& args) { return testutil::RunBuiltWorkbench(args); }

// The record is built with empty bounds, then bytes 36 and 40 are overwritten. In an extended text
// record these hold the reference point, so the label is placed at x, y.
std::string Label(const std::u16string& text, int x, int y)
{
    std::string r = TextOut({0, 0, 0, 0}, text);
    Set32(r, 36, uint32_t(x));
    Set32(r, 40, uint32_t(y));
    return r;
}

TEST(ConvertCommand, ConvertsWithTheChosenOptions)
{
    testutil::TempFolder src;
    const std::string source = src.File("sheet.emf");
    // Three text records give the candidate counts below their meaning; the last record only sets
    // the text colour and must not be counted.
    testutil::WriteFile(source, Emf(960, 480, {Label(u"12", 10, 10), Label(u"A-7", 100, 10),
                                               Label(u"123456", 200, 10), Rec(24, {0x00102030})}));
    struct Case {
        QStringList options;
        int candidates;
        const char* scale;
    };
    // Without options, or with "any", all three labels count. The digit set drops "A-7", leaving
    // 2, and max:3 drops the six characters of "123456", also leaving 2. A scale of 150 percent
    // must come back as the factor 1.5.
    const Case cases[] = {
        {{}, 3, "1"},
        {{"--notes", "any", "--scale", "150", "--colors", "invert-gray"}, 3, "1.5"},
        {{"--notes", "none"}, 0, "1"},
        {{"--notes", "chars:0123456789"}, 2, "1"},
        {{"--notes", "max:3"}, 2, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        // A fresh output folder for each case, so that files of an earlier run cannot satisfy the
        // checks of a later one.
        testutil::TempFolder dir;
        const Outcome r =
            Workbench(QStringList{"convert", QString::fromStdString(source), "--dir", QString::fromStdString(dir.Path())} +
                      c.options);
        // Stops the whole test on failure, since the checks below need the files of a successful
        // run.
        ASSERT_EQ(r.status, 0) << r.err;
        // The folder path already ends in its separator, so the file name is appended directly.
        // The whole output is compared, so one more printed line would fail here.
        EXPECT_EQ(r.out, dir.Path() + "sheet.emf\n" + std::to_string(c.candidates) + " candidates\n");
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("sheet.emf")));
        std::unique_ptr<TXMLElement> notes = LoadXMLFromFile(dir.File("notes_schema.xml"));
        ASSERT_TRUE(notes);
        EXPECT_EQ(notes->ElementName(), "notes_schema");
        EXPECT_EQ(notes->Attributes().GetFAttr("pic_file"), "sheet.emf");
        EXPECT_EQ(notes->Attributes().GetFAttr("src_file"), source);
        EXPECT_EQ(notes->Attributes().GetFAttr("conversion"), "");
        std::string factor = notes->Attributes().GetFAttr("ctrl_cx");
        std::replace(factor.begin(), factor.end(), ',', '.');  // the user's decimal separator
        EXPECT_EQ(factor, c.scale);
        // The number printed for the user and the elements stored in the schema must agree,
        // including 0 for "none".
        EXPECT_EQ(notes->Count(), c.candidates);
    }
}

TEST(ConvertCommand, RefusesBadInputWithOneLine)
{
    // All cases share this folder, so a result written by one of them is still there for the
    // checks after the loop.
    testutil::TempFolder dir;
    testutil::WriteFile(dir.File("text.emf"), "no metafile");
    testutil::WriteFile(dir.File("good.emf"), Emf(96, 96, {}));
    const QString d = QString::fromStdString(dir.Path());
    const QString good = QString::fromStdString(dir.File("good.emf"));
    // The first three lists are incomplete command lines. The others are complete and have one bad
    // part each: a missing folder, a missing or unreadable source, or an option with a bad value
    // or an unknown name.
    const QStringList cases[] = {
        {"convert"},
        {"convert", good},
        {"convert", good, "--dir"},
        {"convert", good, "--dir", d + "missing"},
        {"convert", QString::fromStdString(dir.File("none.emf")), "--dir", d},
        {"convert", QString::fromStdString(dir.File("text.emf")), "--dir", d},
        {"convert", good, "--dir", d, "--scale", "abc"},
        {"convert", good, "--dir", d, "--scale", "10"},
        {"convert", good, "--dir", d, "--colors", "sepia"},
        {"convert", good, "--dir", d, "--notes", "max:0"},
        {"convert", good, "--dir", d, "--notes", "some"},
        {"convert", good, "--dir", d, "--quality", "9"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome r = Workbench(args);
        EXPECT_EQ(r.status, 1);
        // Searching backwards from position 0 can match only at the very start, so this tests the
        // prefix and not merely that the text occurs somewhere.
        EXPECT_EQ(r.err.rfind("workbench: ", 0), 0u) << r.err;
        // Exactly one line break: neither a usage text nor a second message may follow.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("notes_schema.xml")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("text.emf.emf")));
}

// The message of a damaged Windows metafile names its own record and
// function, for the conversion and for drawing it.
TEST(ConvertCommand, MetafileFaultsNameTheRecordOfTheFile)
{
    // The source lies in the same folder as the output, which is why one file is expected at the
    // end and not none.
    testutil::TempFolder dir;
    const std::string source = dir.File("cut.wmf");
    // A polyline, then text that promises nine characters and holds two.
    testutil::WriteFile(source, emftest::Wmf(0, 0, 960, 540, 96,
                                             {{0x0325, {2, 0, 0, 10, 10}}, {0x0A32, {40, 20, 9, 0, 0x3231}}}));
    const QString d = QString::fromStdString(dir.Path()), s = QString::fromStdString(source);
    // Both commands read the same damaged file and must report the fault in the same words.
    for (const QStringList& args : {QStringList{"convert", s, "--dir", d},
                                    QStringList{"render", s, "--png", QString::fromStdString(dir.File("cut.png"))}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome r = Workbench(args);
        EXPECT_EQ(r.status, 1);
        // Records count from 1 here: the polyline is record 1 and the text record is number 2.
        EXPECT_NE(r.err.find("record 2 (function 0x0A32): data runs past the record"), std::string::npos) << r.err;
    }
    // The remaining file is cut.wmf itself, so neither a converted picture nor cut.png was left
    // after the failures.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// A drawing: the picture and the conversion element as the wizard leaves them.
TEST(ConvertCommand, DrawingBecomesAPictureWithItsTexts)
{
    testutil::TempFolder src, dir;
    cadfix::Drawing d;
    d.vport = std::make_pair(100.0, 2.0);
    // Of the three texts, max:2 keeps only "15". The multi-line one is the five characters \A1;7
    // with its code, and "long label" has ten, so the second case expects 1 candidate.
    d.entities = {cadfix::Line(0, 0, 200, 100), cadfix::Text(20, 20, 5, "15"), cadfix::MText(120, 60, 4, "\\A1;7"),
                  cadfix::Text(60, 20, 5, "long label")};
    const std::string source = src.File("part.dxf");
    // The bytes are kept so that the source can be compared after the run.
    const std::string bytes = cadfix::Build(d);
    testutil::WriteFile(source, bytes);
    struct Case {
        QStringList options;
        int candidates;
    } cases[] = {{{}, 3},
                 {{"--notes", "max:2", "--scale", "200"}, 1},  // the multi-line text is tested with its code
                 {{"--notes", "none"}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        testutil::TempFolder out;
        const Outcome r = Workbench(
            QStringList{"convert", QString::fromStdString(source), "--dir", QString::fromStdString(out.Path())} + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, out.Path() + "part.emf\n" + std::to_string(c.candidates) + " candidates\n");
        std::unique_ptr<TXMLElement> notes = LoadXMLFromFile(out.File("notes_schema.xml"));
        ASSERT_TRUE(notes);
        const TXMLAttributes& a = notes->Attributes();
        EXPECT_EQ(a.GetFAttr("conversion"), "acad");
        EXPECT_EQ(a.GetFAttr("pic_file"), "part.emf");
        EXPECT_EQ(a.GetFAttr("src_file"), source);
        // These sizes are the same in all cases, also at a scale of 200, so they must not follow
        // the scale option.
        EXPECT_EQ(a.GetFAttr("src_ctrl_width"), "100");
        EXPECT_EQ(a.GetFAttr("src_ctrl_height"), "50");
        // Only the presence of these values is checked, not their numbers.
        for (const char* name : {"ctrl_cx", "ctrl_cy", "ctrl_dx", "ctrl_dy", "ctrl_width", "ctrl_height"})
            EXPECT_FALSE(a.GetFAttr(name).empty()) << name;
        ASSERT_EQ(notes->Count(), c.candidates);
        for (int i = 0; i < notes->Count(); ++i) EXPECT_EQ(notes->Items(i)->ElementName(), "acad_note");
        EXPECT_TRUE(std::filesystem::is_regular_file(out.File("part.emf")));
        // No file of this name may remain beside the results.
        EXPECT_FALSE(std::filesystem::exists(out.File("$$$.dxf")));
        // Converting must leave the user's drawing unchanged, byte for byte.
        EXPECT_EQ(testutil::ReadFile(source), bytes);
    }
}

TEST(ConvertCommand, DwgAndBrokenDrawingsFailWithTheirMessage)
{
    testutil::TempFolder dir;
    // The six characters are the version mark that opens a DWG file. The zeros are added with a
    // count because a plain literal would end at the first one.
    testutil::WriteFile(dir.File("old.dwg"), std::string("AC1015") + std::string(64, '\0'));
    testutil::WriteFile(dir.File("cut.dxf"), "  0\nSECTION\n  2\nENTITIES\n  0\nLINE\n 10\n");
    const struct {
        const char* file;
        std::string message;
    } cases[] = {
        {"old.dwg", "Формат DWG не поддерживается: сохраните чертёж в формате DXF."},
        {"cut.dxf", "Файл DXF повреждён: строка 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testutil::TempFolder out;
        const Outcome r = Workbench({"convert", QString::fromStdString(dir.File(c.file)), "--dir",
                                     QString::fromStdString(out.Path())});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The sources lie in another folder, so the output folder must still be completely empty.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.Path()), {}), 0);
    }
}

}  // namespace
