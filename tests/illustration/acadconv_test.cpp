// The drawing conversion on drawings made here: the control line, the
// candidates from model-space texts, the exported picture, the picture of
// an empty drawing, the temporary drawing and the untouched source; and on
// the sample drawings.
#include "callmarks/illustration/acadconvunit.h"

#include "callmarks/illustration/convparamsunit.h"
#include "callmarks/illustration/metafileconvunit.h"
#include "groundkit/xmlunit.h"
#include "outside/cadapp/cadapplication.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/screen.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/scriptedmodal.h"
#include "platform/text.h"
#include "tests/outside/cadfixtures.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstring>
#include <filesystem>

using namespace platform;
using namespace cadfix;

namespace {

// Debian's python3, where python3-ezdxf installs, before any other on the path.
QString PythonProgram() { return QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3"); }

// Shortens the conversion of Cyrillic literals to the encoding the program's strings use.
std::string U(const char* utf8) { return FromUtf8(utf8); }

// Sources are written to one temporary folder and pictures to another, so whatever the conversion
// leaves behind is visible. The element is both input and result: it carries the directory and the
// source file in, and the picture name, the control size and the candidates out. Tests that
// convert repeatedly therefore have to clear what the previous round left in it.
class AcadConvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed separator and screen keep the numbers independent of the machine the test runs
        // on.
        SetDecimalSeparator('.');
        SetScreen(TScreenInfo{1920, 1080, 96});
        element.SetFElementName("notes_schema");
        element.Attributes().SetFAttr("directory", ExcludeTrailingPathDelimiter(out.Path()));
    }
    void TearDown() override { ResetScreen(); }
    std::string Attr(const char* name) const { return element.Attributes().GetFAttr(name); }
    // Writes the drawing as the source and converts it.
    bool Convert(const std::string& bytes, const std::string& name = "part.dxf")
    {
        // The file name decides the name of the picture, part.dxf giving part.wmf, and the
        // attribute is set anew on each call.
        testutil::WriteFile(src.File(name), bytes);
        element.Attributes().SetFAttr("src_file", src.File(name));
        return ConvertAcadToWMF(&element, settings);
    }
    // Looks at direct children only. The pointers belong to the element and must not be used after
    // its children are cleared.
    std::vector<TXMLElement*> Notes() const
    {
        std::vector<TXMLElement*> notes;
        for (int i = 0; i < element.Count(); ++i)
            if (element.Items(i)->ElementName() == "acad_note") notes.push_back(element.Items(i));
        return notes;
    }
    std::vector<std::string> OutFiles() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(out.Path())) names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before they are compared
        // with a list.
        std::sort(names.begin(), names.end());
        return names;
    }

    testutil::TempFolder src, out;
    TXMLElement element;
    TConversionSettings settings;
    ScriptedModal modal;
};

}  // namespace

TEST_F(AcadConvTest, CandidatesFromModelSpaceTexts)
{
    // A rule of -1 sets no limit, 0 allows only the listed characters and 3 limits the length. The
    // test sees the whole string, so "\A1;12" fails on digits alone, yet a kept note shows only
    // what follows the semicolon, "12". A break moves the rest into the description: "POS\P12"
    // splits at the backslash into "POS" and "P12" with CR LF.
    struct Case {
        const char* name;
        Groups entity;
        int rule;
        const char* chars;
        bool kept;
        const char* text;
        const char* description;
    } cases[] = {
        {"formatting code tested with the text", MText(0, 0, 2, "\\A1;12"), 0, "0123456789", false, "", ""},
        {"formatting code cut off", MText(0, 0, 2, "\\A1;12"), -1, "", true, "12", ""},
        {"single-line text cut at ';'", Text(0, 0, 2, "1;2"), -1, "", true, "2", ""},
        {"no ';' keeps everything", Text(0, 0, 2, "12.3 (4)"), 0, "0123456789./()", true, "12.3 (4)", ""},
        {"paragraph code breaks the line", MText(0, 0, 2, "POS\\P12"), -1, "", true, "POS", "P12\r\n"},
        {"inner line break counts twice", Text(0, 0, 2, "AB^JCD"), 3, "", false, "", ""},
        {"three characters pass rule 3", Text(0, 0, 2, "ABC"), 3, "", true, "ABC", ""},
        {"blank text", Text(0, 0, 2, "   "), -1, "", false, "", ""},
        {"lines are no candidates", Line(0, 0, 5, 5), -1, "", false, "", ""},
        {"Cyrillic", Text(0, 0, 2, U("Корпус")), -1, "", true, "Корпус", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the notes of the previous case would be counted again.
        element.ClearChildren();
        settings.SetUp(0, 100, true, c.rule, c.chars);
        Drawing d;
        d.entities = {c.entity};
        ASSERT_TRUE(Convert(Build(d)));
        const auto notes = Notes();
        ASSERT_EQ(notes.size(), c.kept ? 1u : 0u);
        // A refused text has no note, so there is nothing to index below.
        if (!c.kept) continue;
        EXPECT_EQ(notes[0]->Attributes().GetFAttr("text"), FromUtf8(c.text));
        EXPECT_EQ(notes[0]->Attributes().GetFAttr("description"), c.description);
    }
}

TEST_F(AcadConvTest, CandidateRectangleIsTheTextsBox)
{
    Drawing d;
    // Group 67 with the value 1 places an entity in paper space, so only the first text may become
    // a candidate.
    d.entities = {Text(100, 50, 10, "12"), Text(0, 0, 1, "paper", {{67, "1"}})};
    ASSERT_TRUE(Convert(Build(d)));
    const auto notes = Notes();
    ASSERT_EQ(notes.size(), 1u);  // paper space gives none
    const TXMLAttributes& a = notes[0]->Attributes();
    EXPECT_EQ(a.GetFAttr("x"), "100");
    EXPECT_EQ(a.GetFAttr("y"), "60");  // the top: baseline + capital height
    // Only a lower bound, because the exact extent follows from the font and not from the drawing.
    EXPECT_GT(StrToFloat(a.GetFAttr("width")), 10);
    EXPECT_GT(StrToFloat(a.GetFAttr("height")), 10);  // with the descent
}

TEST_F(AcadConvTest, ControlLineFromTheActiveViewport)
{
    Drawing d;
    // The view is 50.2 high and, by its ratio, 100.7 wide. The control line spans half of each
    // with the fraction dropped: 50.35 gives 50 and 25.1 gives 25.
    d.vport = std::make_pair(50.2, 100.7 / 50.2);
    d.entities = {Line(0, 0, 10, 10), Text(1, 1, 1, "7")};
    ASSERT_TRUE(Convert(Build(d)));
    EXPECT_EQ(Attr("src_ctrl_width"), "50");
    EXPECT_EQ(Attr("src_ctrl_height"), "25");
    EXPECT_EQ(Attr("conversion"), "acad");
    EXPECT_EQ(Attr("pic_file"), "part.wmf");
    TMetafile picture;
    picture.LoadFromFile(out.File("part.wmf"));
    // The control line is the last two-point polyline of the picture.
    const TEmfRecordView* last = nullptr;
    // Each match replaces the one before, so the drawing's own line, which comes earlier, is
    // passed over.
    for (const auto& r : picture.Records())
        if (r.type == 87) last = &r;
    ASSERT_NE(last, nullptr);
    uint32_t points;
    // Copied instead of read through a cast pointer, as the record bytes need not be aligned for a
    // 32-bit number.
    std::memcpy(&points, last->data + 24, 4);
    EXPECT_EQ(points, 2u);
}

TEST_F(AcadConvTest, ViewTooSmallForAControlLineGivesWayToTheWholeDrawing)
{
    Drawing d;
    // Half of this view would be 0.67 by 0.5, which both truncate to 0.
    d.vport = std::make_pair(1.0, 1.34);
    d.entities = {Line(0, 0, 300, 100)};
    ASSERT_TRUE(Convert(Build(d)));
    EXPECT_EQ(Attr("src_ctrl_width"), "150");
    // The height comes from the drawing's width and the ratio of the view, not from the drawing's
    // height: 300 / 1.34 / 2 is 111.9, hence 111, whereas half of 100 would be 50.
    EXPECT_EQ(Attr("src_ctrl_height"), std::to_string(int(300 / 1.34 / 2)));
}

TEST_F(AcadConvTest, MetafileConversionFindsTheControlLine)
{
    Drawing d;
    d.vport = std::make_pair(100.0, 2.0);
    d.entities = {Line(0, 0, 200, 100), Text(20, 20, 5, "15")};
    ASSERT_TRUE(Convert(Build(d)));
    // Has to follow the drawing conversion, since it works on the picture and control size left in
    // the element. It then replaces the picture name with that of the enhanced metafile.
    ConvertMetaFile(&element, settings);
    EXPECT_EQ(Attr("pic_file"), "part.emf");
    EXPECT_TRUE(FileExists(out.File("part.emf")));
    EXPECT_GT(StrToInt(Attr("ctrl_width")), 0);
    EXPECT_GT(StrToInt(Attr("ctrl_height")), 0);
    EXPECT_GT(StrToFloat(Attr("ctrl_cx")), 0);
    EXPECT_LT(StrToFloat(Attr("ctrl_cy")), 0);
    // The second step must leave the mark of the first one in place.
    EXPECT_EQ(Attr("conversion"), "acad");
}

TEST_F(AcadConvTest, EmptyDrawingGivesAnEnhancedMetafileWithOneText)
{
    // Nothing to select: the current layer, where the control line goes, is off.
    Drawing d;
    d.header = {{9, "$CLAYER"}, {8, "HIDDEN"}};
    // A negative colour number means in DXF that the layer is switched off.
    d.layers = {{{2, "HIDDEN"}, {70, "0"}, {62, "-7"}}};
    ASSERT_TRUE(Convert(Build(d)));
    // The enhanced metafile is there at once, without the second conversion that other drawings
    // need.
    EXPECT_EQ(Attr("pic_file"), "part.emf");
    EXPECT_EQ(Attr("conversion"), "acad");
    TMetafile picture;
    picture.LoadFromFile(out.File("part.emf"));
    // Just the first 14 characters are compared, the length of the expected phrase; the
    // description may go on after it.
    EXPECT_EQ(picture.Description().substr(0, 14), u"Empty EMF file");
    int texts = 0;
    // Each comparison adds 0 or 1, so text records of either kind are counted together.
    for (const auto& r : picture.Records()) texts += r.type == 83 || r.type == 84;
    EXPECT_EQ(texts, 1);
    EXPECT_FALSE(picture.ConvertedFromWmf());
}

TEST_F(AcadConvTest, SourceUntouchedAndTemporaryDrawingGone)
{
    Drawing d;
    d.entities = {Line(0, 0, 10, 10)};
    const std::string bytes = Build(d);
    ASSERT_TRUE(Convert(bytes));
    EXPECT_EQ(testutil::ReadFile(src.File("part.dxf")), bytes);
    // The picture is the only file left, which also proves that the temporary drawing was removed.
    EXPECT_EQ(OutFiles(), std::vector<std::string>{"part.wmf"});
}

TEST_F(AcadConvTest, SourceNamedLikeTheTemporaryDrawingIsNotOverwritten)
{
    Drawing d;
    d.entities = {Line(0, 0, 10, 10)};
    const std::string bytes = Build(d);
    testutil::WriteFile(out.File("$$$.dxf"), bytes);
    // Set directly, because the fixture's helper would write the drawing to the source folder.
    // Here it has to lie in the output folder, under the very name the temporary drawing would
    // take.
    element.Attributes().SetFAttr("src_file", out.File("$$$.dxf"));
    ASSERT_TRUE(ConvertAcadToWMF(&element, settings));
    EXPECT_EQ(testutil::ReadFile(out.File("$$$.dxf")), bytes);
    // The source must survive both the writing and the clean-up of the temporary drawing, with the
    // picture named after it.
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"$$$.dxf", "$$$.wmf"}));
}

TEST_F(AcadConvTest, DwgAndBrokenDrawingsFailAndLeaveNothing)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"part.dwg", std::string("AC1032\0\0\0\0", 10), "Формат DWG не поддерживается: сохраните чертёж в формате DXF."},
        {"broken.dxf", "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n1,5\n", "строка 8"},
        {"binary.dxf", std::string("AutoCAD Binary DXF\r\n\x1a\0\0\0SECTION", 31), "смещение"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Convert(c.bytes, c.name);
            // Reached only when the conversion returns normally, whatever its result.
            ADD_FAILURE() << "no error";
        } catch (const cad::EOleException& e) {
            EXPECT_NE(ToUtf8(e.Message()).find(c.message), std::string::npos) << e.what();
        }
        // A failure must leave neither the mark of a finished conversion nor any file, so that the
        // element does not pass for converted.
        EXPECT_EQ(Attr("conversion"), "");
        EXPECT_TRUE(OutFiles().empty());
    }
}

// ---- the sample drawings ----------------------------------------------------

namespace {

std::vector<std::string> CorpusDrawings()
{
    std::vector<std::string> files;
    const std::filesystem::path dir = testutil::CorpusDir() + "dxf/";
    // A missing folder gives an empty list, which the caller turns into a skipped test. Subfolders
    // are not searched.
    if (std::filesystem::is_directory(dir))
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Model-space TEXT and MTEXT entities with a non-blank string, counted by
// ezdxf; -1 when python3 or ezdxf is missing or it cannot read the file.
int EzdxfTextCount(const std::string& path)
{
    QProcess p;
    // The path goes in as an argument and not as part of the script, so quotes or blanks in it do
    // no harm. Stripping the string leaves out blank texts, which the conversion does not take as
    // candidates either.
    p.start(PythonProgram(), {"-c",
                        "import sys, ezdxf\n"
                        "from ezdxf import recover\n"
                        "doc, _ = recover.readfile(sys.argv[1])\n"
                        "print(sum(1 for e in doc.modelspace() if e.dxftype() in ('TEXT', 'MTEXT')"
                        " and (e.text if e.dxftype() == 'MTEXT' else e.dxf.text).strip()))\n",
                        QString::fromStdString(path)});
    // Waits two minutes at most. A program that cannot be started also ends here, because the wait
    // then fails.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return -1;
    bool ok = false;
    const int n = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toInt(&ok);
    return ok ? n : -1;
}

}  // namespace

TEST_F(AcadConvTest, SampleDrawingsConvertAndTheirTextsAreTheCandidates)
{
    WB_NEED_CORPUS();
    const std::vector<std::string> files = CorpusDrawings();
    if (files.empty()) GTEST_SKIP() << "no drawings in " << testutil::CorpusDir() << "dxf/";
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // One element serves all drawings, so the notes and the mark of the previous one are
        // removed first.
        element.ClearChildren();
        element.Attributes().SetFAttr("conversion", "");
        element.Attributes().SetFAttr("src_file", file);
        try {
            ASSERT_TRUE(ConvertAcadToWMF(&element, settings));
        } catch (const cad::EOleException& e) {
            // An exception is recorded and the loop goes on, so one bad drawing does not hide the
            // results of the others; a false result ends the whole test.
            ADD_FAILURE() << e.what();
            continue;
        }
        // Taken before the second conversion, which changes the attribute to another file name.
        const std::string picture = out.File(Attr("pic_file"));
        TMetafile mf;
        EXPECT_NO_THROW(mf.LoadFromFile(picture));
        const int expected = EzdxfTextCount(file);
        // A negative count means there is no independent figure, and the comparison is left out
        // instead of failing.
        if (expected >= 0) {
            EXPECT_EQ(int(Notes().size()), expected);
        }
        try {
            ConvertMetaFile(&element, settings);
            EXPECT_GT(StrToInt(Attr("ctrl_width")), 0);
        } catch (const Exception& e) {
            // The control size is added to the message because the second conversion has to find
            // that line in the picture.
            ADD_FAILURE() << e.what() << " src_ctrl " << Attr("src_ctrl_width") << " x " << Attr("src_ctrl_height");
        }
        // Removes the picture of the first conversion, so pictures do not pile up over a large
        // set. A file that is already gone is no error here.
        std::filesystem::remove(picture);
    }
}
