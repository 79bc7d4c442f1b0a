// The metafile conversion: attributes, candidates and the picture written,
// for a metafile chosen by the user and for a drawing's export.
#include "callmarks/illustration/metafileconvunit.h"

#include "callmarks/illustration/convparamsunit.h"
#include "callmarks/illustration/metafileutils.h"
#include "groundkit/xmlunit.h"
#include "platform/exceptions.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/screen.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/scriptedmodal.h"
#include "tests/gdi/emftestutil.h"
#include "tests/illustration/metafilebuild.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

using namespace platform;
using namespace mfbuild;

namespace {

// Bytes 36 and 40 of a text record hold the x and y of its reference point. The record comes in by
// value, so the caller's string stays as it was.
std::string At(std::string record, int x, int y)
{
    Set32(record, 36, uint32_t(x));
    Set32(record, 40, uint32_t(y));
    return record;
}

// Adds the result of each comparison as 0 or 1, so a type the picture lacks gives 0 and not an
// error.
int CountType(const TMetafile& mf, uint32_t type)
{
    int n = 0;
    for (const TEmfRecordView& r : mf.Records()) n += r.type == type;
    return n;
}

// Fixture for one conversion. A test writes a source, sets the attributes of "element", calls
// ConvertMetaFile and then reads the attributes, the child elements and the picture in "dir".
class ConvertTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected sizes and positions below are worked out from this screen, so it must be
        // fixed before a conversion runs.
        SetScreen(TScreenInfo{1920, 1080, 96});
        SetDecimalSeparator('.');
        element.SetFElementName("notes_schema");
        // The folder goes in without its trailing separator, while dir.File() gives full paths for
        // the checks.
        element.Attributes().SetFAttr("directory", ExcludeTrailingPath(dir.Path()));
    }
    // The screen and the decimal separator outlive a test. They are put back here because a test
    // may leave ',' set, which would change how later tests write their factors.
    void TearDown() override
    {
        ResetScreen();
        SetDecimalSeparator('.');
    }
    // Cuts the last character without looking at it, so the path must end in a separator, as the
    // paths of the temporary folders do.
    static std::string ExcludeTrailingPath(const std::string& p) { return p.substr(0, p.size() - 1); }
    std::string Attr(const char* name) const { return element.Attributes().GetFAttr(name); }
    void Set(const char* name, const std::string& value) { element.Attributes().SetFAttr(name, value); }
    // A source chosen by the user: "pic_file" and "src_file" are its path.
    void UseSource(const std::string& path)
    {
        // An empty "conversion" stands for a metafile chosen by the user, in contrast to "acad"
        // for a drawing's export. A conversion replaces "pic_file" by a bare name, so this has to
        // be called again before the next one.
        Set("conversion", "");
        Set("src_file", path);
        Set("pic_file", path);
    }

    // The pictures are written to "dir", which the element names as its folder. "elsewhere" holds
    // sources that lie outside it, so that reading and writing can be told apart.
    testutil::TempFolder dir, elsewhere;
    TXMLElement element;
    TConversionSettings settings;
    ScriptedModal modal;
};

// A picture of 960 x 480 pixels: a label at (10, 20), a filled path.
std::string Sample(const std::u16string& label = u"12")
{
    // The records in order: the text, begin path (59), move (27), two lines (54), end path (60)
    // and fill path (62) with its bounds. The path is there so that a test can see the fill turn
    // into a stroke.
    return Emf(960, 480, {At(TextOut({0, 0, 0, 0}, label), 10, 20), Rec(59, {}), Rec(27, {10, 10}),
                          Rec(54, {100, 10}), Rec(54, {100, 100}), Rec(60, {}), Rec(62, {10, 10, 100, 100})});
}

// Converts the same source at 100, 150 and 50 %. The picture has the screen's size times the
// scale, for example 1920 * 1.5 = 2880 by 1080 * 1.5 = 1620.
TEST_F(ConvertTest, MetafileSourceAtEveryScale)
{
    struct Case {
        int scale;
        char separator;
        const char* factor;
        int width, height;
    };
    // The separator changes along with the scale, because the factors are written with the current
    // one: 150 % gives "1,5" under a comma.
    const Case cases[] = {{100, '.', "1", 1920, 1080}, {150, ',', "1,5", 2880, 1620}, {50, '.', "0.5", 960, 540}};
    const std::string source = elsewhere.File("label.emf");
    testutil::WriteFile(source, Sample());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        SetDecimalSeparator(c.separator);
        // Candidates are added as children of the element. Without clearing them the second scale
        // would find two where one is expected.
        element.ClearChildren();
        UseSource(source);
        // The second argument is the scale in percent. The rule number -1 with no characters lets
        // every text through as a candidate.
        settings.SetUp(0, c.scale, true, -1, "");
        ConvertMetaFile(&element, settings);
        EXPECT_EQ(MetaNotes, &element);
        // The attribute now holds the bare name, since the picture lies in the element's own
        // folder and no longer at the path of the source.
        EXPECT_EQ(Attr("pic_file"), "label.emf");
        EXPECT_EQ(Attr("conversion"), "");
        EXPECT_EQ(Attr("ctrl_cx"), c.factor);
        EXPECT_EQ(Attr("ctrl_cy"), c.factor);
        // No control line is measured for a metafile source: the offsets are zero and "ctrl_width"
        // is not written at all.
        EXPECT_EQ(Attr("ctrl_dx"), "0");
        EXPECT_EQ(Attr("ctrl_dy"), "0");
        EXPECT_EQ(Attr("ctrl_width"), "");
        TMetafile out;
        out.LoadFromFile(dir.File("label.emf"));
        EXPECT_EQ(out.Width(), c.width);
        EXPECT_EQ(out.Height(), c.height);
        // The one filled path of the sample has to come out as one stroked path.
        EXPECT_EQ(CountType(out, EMR_FILLPATH), 0);
        EXPECT_EQ(CountType(out, EMR_STROKEPATH), 1);
        // The candidate is in pixels of the picture stretched onto the
        // screen (x 2, y 2.25), whatever the scale: the scale is applied
        // through "ctrl_cx" and "ctrl_cy". Below 100 % a pixel of the
        // picture drawn covers more than one of those.
        const double slack = std::max(1.0, 100.0 / c.scale);
        ASSERT_EQ(element.Count(), 1);
        EXPECT_EQ(element.Items(0)->Attributes().GetFAttr("text"), "12");
        // The label at (10, 20) lands at 10 * 1920 / 960 = 20 and 20 * 1080 / 480 = 45. The slack
        // is 1 at 100 and 150 %, and 100 / 50 = 2 at 50 %.
        EXPECT_NEAR(std::stoi(element.Items(0)->Attributes().GetFAttr("x")), 20, slack);
        EXPECT_NEAR(std::stoi(element.Items(0)->Attributes().GetFAttr("y")), 45, slack);
    }
    // None of the three conversions may have shown a message to the user.
    EXPECT_TRUE(modal.Log().empty());
}

TEST_F(ConvertTest, WideAndTallSourcesTakeTheScreensProportions)
{
    // Each axis is stretched on its own, so both shapes end as 1920 x 1080. The wide one grows by
    // 1920 / 1600 = 1.2 across and 1080 / 96 = 11.25 down.
    for (auto [w, h] : {std::pair{1600, 96}, std::pair{96, 1600}}) {
        const std::string source = elsewhere.File("shape.emf");
        testutil::WriteFile(source, Emf(w, h, {Rec(43, {0, 0, 50, 50})}));
        UseSource(source);
        // The settings are used as constructed, which leaves the picture at the plain screen size.
        ConvertMetaFile(&element, settings);
        TMetafile out;
        out.LoadFromFile(dir.File("shape.emf"));
        EXPECT_EQ(out.Width(), 1920) << w << "x" << h;
        EXPECT_EQ(out.Height(), 1080) << w << "x" << h;
    }
}

TEST_F(ConvertTest, SourceInTheFolderIsOverwrittenByItsPicture)
{
    // Source and target are the same file here, so the source must have been read in full before
    // the picture is written over it.
    const std::string source = dir.File("label.emf");
    testutil::WriteFile(source, Sample());
    UseSource(source);
    ConvertMetaFile(&element, settings);
    EXPECT_EQ(Attr("pic_file"), "label.emf");
    TMetafile out;
    out.LoadFromFile(source);
    // The sample was 960 wide and held a filled path. The new width and the missing fill show that
    // the file now holds the picture and not the source.
    EXPECT_EQ(out.Width(), 1920);
    EXPECT_EQ(CountType(out, EMR_FILLPATH), 0);
}

TEST_F(ConvertTest, PictureNamesStayInTheFolder)
{
    // Read from the folder under the name part only.
    testutil::WriteFile(dir.File("inner.emf"), Sample(u"1"));
    // Both files have the same name but different labels, "1" inside the folder and "2" outside,
    // so the candidate's text tells which one was read.
    testutil::WriteFile(elsewhere.File("inner.emf"), Sample(u"2"));
    const std::string outsideBytes = testutil::ReadFile(elsewhere.File("inner.emf"));
    Set("conversion", "");
    // "src_file" differs from "pic_file" here, which makes the conversion look for the picture in
    // the element's folder and not at a path chosen by the user.
    Set("src_file", "/somewhere/drawing.dwg");
    // The path climbs out of the folder and down into the other one. Only its last part,
    // "inner.emf", may count.
    Set("pic_file", "../" + std::filesystem::path(ExcludeTrailingPath(elsewhere.Path())).filename().string() +
                        "/inner.emf");
    ConvertMetaFile(&element, settings);
    EXPECT_EQ(Attr("pic_file"), "inner.emf");
    ASSERT_EQ(element.Count(), 1);
    EXPECT_EQ(element.Items(0)->Attributes().GetFAttr("text"), "1");
    // The file outside must not have been written to either, hence the comparison of its bytes.
    EXPECT_EQ(testutil::ReadFile(elsewhere.File("inner.emf")), outsideBytes);

    // The last part of these is ".." or nothing, which names no file. The conversion throws and
    // leaves "pic_file" as it found it.
    for (const char* bad : {"..", "sub/..", ""}) {
        SCOPED_TRACE(bad);
        Set("pic_file", bad);
        EXPECT_THROW(ConvertMetaFile(&element, settings), Exception);
        EXPECT_EQ(Attr("pic_file"), bad);
    }
}

// A Windows metafile source: ETO_PDY text converts and gives its candidate;
// a damaged one is refused naming its own record.
TEST_F(ConvertTest, WindowsMetafileSourcesAndTheirFaults)
{
    // A polyline (0x0325): the number of points, then x and y of each. Its job is to be record 1,
    // so that the text after it is record 2.
    const emftest::WmfRec line{0x0325, {2, 0, 0, 10, 10}};
    const emftest::WmfRec text{0x0A32, {40, 20, 2, ETO_PDY, 0x3231, 30, 5, 30, 0}};  // "12" at (20, 40)
    const std::string source = elsewhere.File("shape.wmf");
    testutil::WriteFile(source, emftest::Wmf(0, 0, 960, 540, 96, {line, text}));
    UseSource(source);
    ConvertMetaFile(&element, settings);
    ASSERT_EQ(element.Count(), 1);
    EXPECT_EQ(element.Items(0)->Attributes().GetFAttr("text"), "12");
    // The name keeps its stem but takes the extension of the enhanced metafile that is written.
    EXPECT_EQ(Attr("pic_file"), "shape.emf");

    // Kept to show that the failing conversion below leaves the earlier picture byte for byte as
    // it was.
    const std::string picture = testutil::ReadFile(dir.File("shape.emf"));
    element.ClearChildren();
    const emftest::WmfRec cut{0x0A32, {40, 20, 9, 0, 0x3231}};  // nine characters promised, two written
    testutil::WriteFile(source, emftest::Wmf(0, 0, 960, 540, 96, {line, cut}));
    UseSource(source);
    // Caught by hand because the wording matters: the message has to give the record's number,
    // counted from 1 after the header, and its function.
    try {
        ConvertMetaFile(&element, settings);
        ADD_FAILURE() << "converted";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid Windows metafile: record 2 (function 0x0A32): data runs past the record");
    }
    EXPECT_EQ(testutil::ReadFile(dir.File("shape.emf")), picture);
    // A single file in the folder means that the failed conversion left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST_F(ConvertTest, UnreadableSourceWritesNothing)
{
    testutil::WriteFile(elsewhere.File("text.emf"), "not a metafile at all");
    // One source does not exist, the other exists but is no metafile. Both must fail before an
    // attribute is changed or a file is written.
    for (const std::string& source : {elsewhere.File("missing.emf"), elsewhere.File("text.emf")}) {
        UseSource(source);
        EXPECT_THROW(ConvertMetaFile(&element, settings), Exception);
        EXPECT_EQ(Attr("pic_file"), source);
        EXPECT_EQ(Attr("ctrl_cx"), "");
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    }
}

// A drawing's export: the control line from (100, 250) to (300, 50) and a label.
class DrawingTest : public ConvertTest {
protected:
    void Export(int w, int h, const std::string& controlLine)
    {
        // The file is called drawing.wmf but holds an enhanced metafile, so loading has to go by
        // the content. The control line comes last, because the last polyline is the one taken for
        // it.
        testutil::WriteFile(dir.File("drawing.wmf"),
                            Emf(w, h, {At(TextOut({0, 0, 0, 0}, u"5"), 400, 400), Rec(24, {0}), controlLine}));
        Set("src_file", "/drawings/drawing.dwg");
        Set("pic_file", "drawing.wmf");
        Set("conversion", "acad");
        // The size of the control line in the drawing's own units. The factors are the measured
        // size divided by these, so 200 pixels give 200 / 400 = 0.5.
        Set("src_ctrl_width", "400");
        Set("src_ctrl_height", "300");
    }
};

// The offsets are the left and lower edges of the line, 100 and 250, and its size is 300 - 100 and
// 250 - 50. The y factor is -200 / 300, negative because y runs downwards in the picture.
TEST_F(DrawingTest, ControlLineGivesTheMapping)
{
    Export(1920, 1080, Polyline16({100, 50, 300, 250}, {{100, 250}, {300, 50}}));
    ConvertMetaFile(&element, settings);
    EXPECT_EQ(Attr("conversion"), "acad");
    EXPECT_EQ(Attr("ctrl_dx"), "100");
    EXPECT_EQ(Attr("ctrl_dy"), "250");
    EXPECT_EQ(Attr("ctrl_width"), "200");
    EXPECT_EQ(Attr("ctrl_height"), "200");
    EXPECT_EQ(Attr("ctrl_cx"), "0.5");
    EXPECT_EQ(Attr("ctrl_cy"), "-0.666666666666667");
    EXPECT_EQ(Attr("pic_file"), "drawing.emf");
    ASSERT_EQ(element.Count(), 1);
    EXPECT_EQ(element.Items(0)->Attributes().GetFAttr("x"), "400");
    TMetafile out;
    out.LoadFromFile(dir.File("drawing.emf"));
    EXPECT_EQ(out.Width(), 1920);  // the export's own size
    // The control line was the only polyline of the export and must not show in the picture.
    EXPECT_EQ(CountType(out, EMR_POLYLINE16), 0);
}

TEST_F(DrawingTest, HalvesRoundToEven)
{
    // A 960 x 480 export at 50 %: the control line (5, 0)-(10, 7) gives
    // 2.5 -> 2 and 3.5 -> 4, whatever share of the screen the export takes.
    settings.SetUp(0, 50, true, -1, "");
    Export(960, 480, Polyline16({5, 0, 10, 7}, {{5, 7}, {10, 0}}));
    ConvertMetaFile(&element, settings);
    EXPECT_EQ(Attr("ctrl_dx"), "2");
    EXPECT_EQ(Attr("ctrl_dy"), "4");
    EXPECT_EQ(Attr("ctrl_width"), "2");
    EXPECT_EQ(Attr("ctrl_height"), "4");
    // The factors come from the rounded sizes: 2 / 400 = 0.005, where the unrounded 2.5 would give
    // 0.00625.
    EXPECT_EQ(Attr("ctrl_cx"), "0.005");
    EXPECT_EQ(Attr("ctrl_cy"), FloatToStr(-4.0 / 300));
}

// The export as AutoCAD writes it, a placeable Windows metafile one unit a
// pixel, narrower and wider than the 1920 x 1080 screen: the factors map
// the control line onto the picture written, at every scale.
TEST_F(DrawingTest, ExportOfAnySizeMapsOntoItsPicture)
{
    struct Case {
        int16_t width, height;
        int scale;
        const char *dx, *dy, *cw, *ch, *cx, *cy;
    };
    // Only the scale changes the expected values, not the size of the export. At 150 % the offsets
    // are 150 and 375, the size is 300 each way, and the factors are 300 / 400 = 0.75 and -300 /
    // 300 = -1.
    const Case cases[] = {
        {960, 540, 100, "100", "250", "200", "200", "0.5", "-0.666666666666667"},
        {3840, 2160, 100, "100", "250", "200", "200", "0.5", "-0.666666666666667"},
        {960, 540, 150, "150", "375", "300", "300", "0.75", "-1"},
        {3840, 2160, 50, "50", "125", "100", "100", "0.25", "-0.333333333333333"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.scale));
        element.ClearChildren();
        // Called for the attributes it sets, since "pic_file" was changed by the case before. The
        // file it writes is replaced just below.
        Export(960, 540, {});
        const std::vector<uint16_t> line{2, 100, 250, 300, 50};
        // Two polylines: the first is ordinary and has to survive, the last is the control line.
        // That is why exactly one remains at the end.
        testutil::WriteFile(dir.File("drawing.wmf"),
                            emftest::Wmf(0, 0, c.width, c.height, 96, {{0x0325, {2, 10, 10, 20, 20}}, {0x0325, line}}));
        settings.SetUp(0, c.scale, true, -1, "");
        ConvertMetaFile(&element, settings);
        EXPECT_EQ(Attr("ctrl_dx"), c.dx);
        EXPECT_EQ(Attr("ctrl_dy"), c.dy);
        EXPECT_EQ(Attr("ctrl_width"), c.cw);
        EXPECT_EQ(Attr("ctrl_height"), c.ch);
        EXPECT_EQ(Attr("ctrl_cx"), c.cx);
        EXPECT_EQ(Attr("ctrl_cy"), c.cy);
        TMetafile out;
        out.LoadFromFile(dir.File("drawing.emf"));
        EXPECT_EQ(out.Width(), c.width * c.scale / 100);
        EXPECT_EQ(out.Height(), c.height * c.scale / 100);
        EXPECT_EQ(CountType(out, EMR_POLYLINE16), 1);  // the control line is left out
    }
}

// The disk takes no more (here: a file size limit): the message names the
// picture and the reason, and the picture written before stays whole.
TEST_F(DrawingTest, AFullDiskNamesThePictureAndTheReason)
{
    Export(960, 480, {});
    // At 24 bytes each these rectangles come to about 48,000 bytes, well above the limit of 16,384
    // set below, so the picture cannot fit.
    std::vector<std::string> records(2000, Rec(43, {0, 0, 50, 50}));
    records.push_back(Polyline16({100, 50, 300, 250}, {{100, 250}, {300, 50}}));
    testutil::WriteFile(dir.File("drawing.wmf"), Emf(960, 480, records));
    const std::string target = dir.File("drawing.emf");
    testutil::WriteFile(target, "the picture before");

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Just the soft limit is lowered. The hard one stays, so the process may raise the soft limit
    // again afterwards.
    small.rlim_cur = 16384;
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, which the conversion can report.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        ConvertMetaFile(&element, settings);
    } catch (const EStreamError& e) {
        message = e.what();
    }
    // The limit and the handler are put back before the checks, so that nothing written from here
    // on is held to the small size.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
    EXPECT_EQ(message, "Cannot write the picture \"" + target + "\": Stream write error: " + std::strerror(EFBIG));
    EXPECT_EQ(testutil::ReadFile(target), "the picture before");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);  // source and picture
}

TEST_F(DrawingTest, MissingOrZeroValuesFailWithoutAPicture)
{
    struct Case {
        const char* what;
        const char* name;
        const char* value;
        bool zero;
    };
    // An empty value fails as a number that cannot be read, a zero as a division by zero. The last
    // member selects which of the two exceptions is expected.
    const Case cases[] = {{"no source width", "src_ctrl_width", "", false},
                          {"no source height", "src_ctrl_height", "", false},
                          {"zero source width", "src_ctrl_width", "0", true},
                          {"zero source height", "src_ctrl_height", "0", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        element.ClearChildren();
        // Export sets both source sizes again, so each case has exactly one bad value.
        Export(1920, 1080, Polyline16({100, 50, 300, 250}, {{100, 250}, {300, 50}}));
        Set(c.name, c.value);
        if (c.zero) EXPECT_THROW(ConvertMetaFile(&element, settings), EZeroDivide);
        else EXPECT_THROW(ConvertMetaFile(&element, settings), EConvertError);
        // The failure has to come before the picture is written and before "pic_file" is changed
        // to the new name.
        EXPECT_FALSE(FileExists(dir.File("drawing.emf")));
        EXPECT_EQ(Attr("pic_file"), "drawing.wmf");
        EXPECT_EQ(Attr("conversion"), "acad");
    }
    // No control line in the export: nothing to measure.
    TXMLElement fresh;
    // A new element brings along nothing from the cases above. Its source sizes are valid and not
    // zero, so the failure must come from the missing control line.
    fresh.Attributes().SetFAttr("directory", ExcludeTrailingPath(dir.Path()));
    testutil::WriteFile(dir.File("plain.wmf"), Emf(960, 480, {Rec(24, {0})}));
    fresh.Attributes().SetFAttr("pic_file", "plain.wmf");
    fresh.Attributes().SetFAttr("conversion", "acad");
    fresh.Attributes().SetFAttr("src_ctrl_width", "1");
    fresh.Attributes().SetFAttr("src_ctrl_height", "1");
    EXPECT_THROW(ConvertMetaFile(&fresh, settings), EConvertError);
    EXPECT_FALSE(FileExists(dir.File("plain.emf")));
}

}  // namespace
