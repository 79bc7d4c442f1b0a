// The record filter's decisions, colour rewriting, re-recording and the
// placeable header, on small metafiles built here.
#include "callmarks/illustration/metafileutils.h"

#include "callmarks/illustration/convparamsunit.h"
#include "callmarks/illustration/metafileconvunit.h"
#include "groundkit/xmlunit.h"
#include "platform/exceptions.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/metafilecanvas.h"
#include "platform/gdi/screen.h"
#include "platform/scriptedmodal.h"
#include "tests/illustration/metafilebuild.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

using namespace platform;
using namespace mfbuild;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// Keeps the order in which the attributes stand in the element, so a comparison with a list also
// checks the order they were written in.
Attrs AttrsOf(const TXMLElement* e)
{
    Attrs out;
    for (int i = 0; i < e->Attributes().Count(); ++i)
        out.emplace_back(e->Attributes().Names(i), e->Attributes().Values(i));
    return out;
}

// A type that does not occur has no entry. Use count() to ask whether it is there, since at()
// throws for a missing one.
std::map<uint32_t, int> Types(const TMetafile& mf)
{
    std::map<uint32_t, int> count;
    for (const TEmfRecordView& r : mf.Records()) ++count[r.type];
    return count;
}

// The first record of a type in the picture, as bytes ("" when none).
std::string FirstRecord(const TMetafile& mf, uint32_t type)
{
    // The copy includes the 8 bytes of type and size at the front, so offsets into it are offsets
    // from the start of the record.
    for (const TEmfRecordView& r : mf.Records())
        if (r.type == type) return std::string(reinterpret_cast<const char*>(r.data), r.size);
    return {};
}

// The filter works through globals: MetaNotes is the element it reads and writes, RecNo the
// running record number and OutHDC the device of the pass. The fixture sets them up and checks
// them around each pass.
class FilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetScreen(TScreenInfo{1920, 1080, 96});
        notes = std::make_unique<TXMLElement>();
        notes->SetFElementName("notes_schema");
        MetaNotes = notes.get();
    }
    void TearDown() override
    {
        // The pointer is cleared here because the element it points to is destroyed together with
        // the fixture.
        MetaNotes = nullptr;
        ResetScreen();
    }

    // One pass as the conversion makes it: with firstPass, a pass without a
    // device under "tmp" first; then the pass into a new picture.
    TMetafile Filter(const std::string& emf, const std::string& conversion = "", bool firstPass = false)
    {
        TMetafile source;
        source.LoadFromBytes(emf);
        // The rectangle has the source's own size, so nothing is scaled and the coordinates in the
        // tests carry over one to one.
        const RECTL rect{0, 0, source.Width(), source.Height()};
        if (firstPass) {
            notes->Attributes().SetFAttr("conversion", "tmp");
            // The filter numbers records by counting RecNo up and finds the control line by that
            // number, so both passes have to start from 0.
            RecNo = 0;
            EXPECT_TRUE(EnumEnhMetaFile(nullptr, source, EnhMetaFileProc, &settings, &rect));
        }
        // The kind is set again after the first pass, which ran under "tmp". This is the value
        // that decides what the second pass does.
        notes->Attributes().SetFAttr("conversion", conversion);
        TMetafile out;
        TMetafileCanvas canvas(out, rect.right, rect.bottom);
        RecNo = 0;
        EXPECT_TRUE(EnumEnhMetaFile(&canvas, source, EnhMetaFileProc, &settings, &rect));
        // The count covers all records of the source, header and end included, even those the
        // filter leaves out of the picture.
        EXPECT_EQ(RecNo, int32_t(source.Records().size()));
        EXPECT_EQ(OutHDC, &canvas);
        // Closing ends the recording, so it has to come before the picture is returned.
        canvas.Close();
        return out;
    }

    TConversionSettings settings;
    std::unique_ptr<TXMLElement> notes;
};

TEST(UpdateColor, RewritesByProperty)
{
    struct Case {
        TGColorProperty property;
        COLORREF in, out;
    };
    // Gray is the mean of the three parts, rounded down: (48 + 32 + 16) / 3 = 32 = 0x20, and (1 +
    // 1 + 0) / 3 = 0. Inverting takes each part from 255: 48 becomes 207 = 0xCF. A COLORREF has
    // red in its lowest byte, hence 0x00EFDFCF.
    const Case cases[] = {
        {cpDefault, 0x02123456, 0x02123456},
        {cpGray, RGB(48, 32, 16), 0x00202020},
        {cpGray, RGB(1, 1, 0), 0x00000000},
        {cpGray, 0x02FFFFFF, 0x00FFFFFF},  // the flag byte is cleared
        {cpInvert, 0x02FFFFFF, 0x02000000},  // ... and kept here
        {cpInvert, RGB(48, 32, 16), 0x00EFDFCF},
        {cpInvertGray, 0x00000000, 0x00FFFFFF},
        {cpInvertGray, 0x02000000, 0x00FFFFFF},
        {cpInvertGray, RGB(48, 32, 16), 0x00DFDFDF},
    };
    for (const Case& c : cases) {
        // UpdateColor changes its argument in place, so it works on a copy and the table entry
        // stays whole.
        COLORREF color = c.in;
        UpdateColor(color, c.property);
        EXPECT_EQ(color, c.out) << "property " << c.property << " on " << std::hex << c.in;
    }
}

TEST_F(FilterTest, ColoursRewrittenAtTheirOffsets)
{
    const COLORREF c = RGB(48, 32, 16);
    const std::vector<std::string> records = {
        Rec(24, {c}),                                  // SETTEXTCOLOR
        Rec(25, {c}),                                  // SETBKCOLOR
        Rec(38, {1, 0, 1, 0, c}),                      // CREATEPEN
        Rec(39, {2, 0, c, 0}),                         // CREATEBRUSHINDIRECT
        Rec(53, {5, 5, c, 1}),                         // EXTFLOODFILL
        Rec(95, {3, 0, 0, 0, 0, 0, 1, 0, c, 0, 0}),    // EXTCREATEPEN
    };
    // Record type and byte offset of its colour. After the 8 bytes of type and size each value
    // takes 4, so the fifth value of type 38 is at 8 + 4 * 4 = 24 and the ninth of type 95 at 8 +
    // 8 * 4 = 40.
    const std::pair<uint32_t, size_t> where[] = {{24, 8}, {25, 8}, {38, 24}, {39, 16}, {53, 16}, {95, 40}};
    const std::pair<int, COLORREF> properties[] = {{cpDefault, c}, {cpGray, 0x00202020}, {cpInvert, 0x00EFDFCF}};
    // One property leaves the colour alone and two change it, so both a wrong offset and a skipped
    // record type would show.
    for (auto [property, expected] : properties) {
        settings.SetUp(property, 100, true, -1, "");
        const TMetafile out = Filter(Emf(960, 480, records));
        for (auto [type, offset] : where) {
            const std::string rec = FirstRecord(out, type);
            ASSERT_FALSE(rec.empty()) << "type " << type;
            EXPECT_EQ(Get32(rec, offset), expected) << "type " << type << " property " << property;
        }
    }
}

TEST_F(FilterTest, FilledPathsBecomeOutlinesUnderEveryColourSetting)
{
    // Builds a complete closed path that ends in the given paint record: 62 fills it, 63 strokes
    // and fills it.
    auto path = [](uint32_t paint) {
        return std::vector<std::string>{Rec(59, {}), Rec(27, {10, 10}), Rec(54, {100, 10}), Rec(54, {100, 100}),
                                        Rec(61, {}), Rec(60, {}), Rec(paint, {10, 10, 100, 100})};
    };
    std::vector<std::string> records = path(62);
    for (const std::string& r : path(63)) records.push_back(r);
    // The change to type 64, a plain stroke, must not depend on the colour setting, so it is tried
    // with colours untouched and with colours rewritten.
    for (int property : {cpDefault, cpInvertGray}) {
        settings.SetUp(property, 100, true, -1, "");
        const auto types = Types(Filter(Emf(960, 480, records)));
        EXPECT_EQ(types.count(62) + types.count(63), 0u);
        EXPECT_EQ(types.at(64), 2);
    }
}

// Text rectangles come measured from the string in its font, so a
// candidate starts at the text's reference point (top-left alignment) and
// has the size the text takes.
void ExpectNoteAt(const TXMLElement* note, int x, int y, const std::string& text, bool description = false)
{
    // Checks the names of the attributes as well as their order. "description" is expected just
    // for records of several strings, where it is present even when empty.
    ASSERT_EQ(note->ElementName(), "mf_note");
    std::vector<std::string> names;
    for (const auto& [name, value] : AttrsOf(note)) names.push_back(name);
    std::vector<std::string> expected{"x", "y", "width", "height", "text"};
    if (description) expected.push_back("description");
    EXPECT_EQ(names, expected);
    const TXMLAttributes& a = note->Attributes();
    EXPECT_EQ(a.GetFAttr("x"), std::to_string(x));
    EXPECT_EQ(a.GetFAttr("y"), std::to_string(y));
    // Width and height depend on the font that measures the text, so no exact value is asked for,
    // merely that there is some room.
    EXPECT_GT(std::stoi(a.GetFAttr("width")), 0);
    EXPECT_GT(std::stoi(a.GetFAttr("height")), 0);
    EXPECT_EQ(a.GetFAttr("text"), text);
}

int TextRecords(const TMetafile& mf)
{
    // Adds up the three kinds of text record, 83, 84 and 96. The count is asked first because at()
    // throws for a type that is missing.
    const auto types = Types(mf);
    return int((types.count(83) ? types.at(83) : 0) + (types.count(84) ? types.at(84) : 0) +
               (types.count(96) ? types.at(96) : 0));
}

TEST_F(FilterTest, SingleTextCandidates)
{
    struct Case {
        const char* what;
        std::string record;  // drawn at (10, 20)
        const char* chars;   // nullptr: every text; else rule 0 with these
        const char* text;    // nullptr: no candidate
    };
    // The text is stored in the 8-bit code page: U+0412 becomes 0xC2, U+2116 becomes 0xB9, and a
    // character without a place there becomes '?'. A rule wants all characters in its list, so
    // "A1" fails although '1' is allowed. Blanks around a text are kept, but a text of nothing
    // else is no candidate.
    const Case cases[] = {
        {"wide text", TextOut({10, 20, 40, 36}, u"12"), nullptr, "12"},
        {"wide Cyrillic text in the 8-bit code page", TextOut({10, 20, 40, 36}, u"\u0412\u0430\u043B \u2116"),
         nullptr, "\xC2\xE0\xEB \xB9"},
        {"a character the code page lacks", TextOut({10, 20, 40, 36}, u"1\u4E2D"), nullptr, "1?"},
        {"8-bit text, blanks kept", TextOutA({10, 20, 40, 36}, " 7 "), nullptr, " 7 "},
        {"passes the rule", TextOut({10, 20, 40, 36}, u"(12)"), "0123456789()", "(12)"},
        {"rejected by the rule", TextOut({10, 20, 40, 36}, u"A1"), "0123456789", nullptr},
        {"blank", TextOut({10, 20, 40, 36}, u"   "), nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notes->ClearChildren();
        // Rule 0 checks the text against the given characters, while -1 turns the check off.
        settings.SetUp(0, 100, true, c.chars ? 0 : -1, c.chars ? c.chars : "");
        std::string record = c.record;
        // The candidate is placed by the reference point at offsets 36 and 40 and not by the
        // record's bounds, so the point must be set.
        Set32(record, 36, 10);
        Set32(record, 40, 20);
        const TMetafile out = Filter(Emf(960, 480, {record}));
        ASSERT_EQ(notes->Count(), c.text ? 1 : 0);
        if (c.text) ExpectNoteAt(notes->Items(0), 10, 20, c.text);
        // A rejected text gives no candidate but still belongs to the picture.
        EXPECT_EQ(TextRecords(out), 1);  // played either way
    }
}

TEST_F(FilterTest, MultiTextCandidates)
{
    struct Case {
        const char* what;
        std::vector<std::string> strings;  // the first at (10, 20)
        const char* chars;
        const char* description;  // nullptr: no candidate
    };
    // The first string becomes the text, the others go into the description, each followed by a
    // line break. The rule looks at the first string alone: "A" fails it, and the "12" behind it
    // does not save the record.
    const Case cases[] = {
        {"three strings", {"12", "\xC1\xEE\xEB\xF2", "M6"}, nullptr, "\xC1\xEE\xEB\xF2\r\nM6\r\n"},
        {"one string", {"7"}, nullptr, ""},
        {"first string rejected", {"A", "12"}, "0123456789", nullptr},
        {"no strings", {}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notes->ClearChildren();
        settings.SetUp(0, 100, true, c.chars ? 0 : -1, c.chars ? c.chars : "");
        std::string record = PolyTextOutA({10, 20, 60, 50}, c.strings);
        // The first entry begins at offset 40 with its reference point. A record without strings
        // has no entry, so there is nothing to set.
        if (!c.strings.empty()) {
            Set32(record, 40, 10);
            Set32(record, 44, 20);
        }
        Filter(Emf(960, 480, {record}));
        ASSERT_EQ(notes->Count(), c.description ? 1 : 0);
        if (!c.description) continue;
        ExpectNoteAt(notes->Items(0), 10, 20, c.strings[0], true);
        EXPECT_EQ(notes->Items(0)->Attributes().GetFAttr("description"), c.description);
    }
}

TEST_F(FilterTest, TextWithoutRoomIsDroppedSingleButKeptMulti)
{
    // Logical units of a hundred-thousandth pixel: the texts shrink to nothing.
    const std::vector<std::string> tiny = {Rec(17, {8}), Rec(9, {100000, 100000}), Rec(11, {1, 1})};
    // An ordinary text comes before the tiny mapping. Its candidate shows that the filter works
    // and that just the shrunken text is dropped.
    std::vector<std::string> records = {TextOut({1, 1, 9, 9}, u"1")};  // a candidate before
    for (const std::string& r : tiny) records.push_back(r);
    // A width of 40 units comes to 40 / 100000 of a pixel, which rounds to zero.
    records.push_back(TextOut({0, 0, 40, 16}, u"12"));
    const TMetafile single = Filter(Emf(960, 480, records));
    ASSERT_EQ(notes->Count(), 1);
    EXPECT_EQ(notes->Items(0)->Attributes().GetFAttr("text"), "1");
    EXPECT_EQ(TextRecords(single), 1);  // the tiny text left the picture

    notes->ClearChildren();
    // Replaces the tiny text alone, so the mapping and the ordinary text before it stay the same
    // for the second half.
    records.back() = PolyTextOutA({0, 0, 40, 16}, {"12", "3"});
    const TMetafile multi = Filter(Emf(960, 480, records));
    ASSERT_EQ(notes->Count(), 2);
    // Unlike the single text, the record of several strings keeps its candidate with a size of
    // zero, and both text records are played.
    EXPECT_EQ(notes->Items(1)->Attributes().GetFAttr("width"), "0");
    EXPECT_EQ(notes->Items(1)->Attributes().GetFAttr("height"), "0");
    EXPECT_EQ(notes->Items(1)->Attributes().GetFAttr("description"), "3\r\n");
    EXPECT_EQ(TextRecords(multi), 2);
}

TEST_F(FilterTest, MalformedTextRecordsYieldNothing)
{
    std::string longCount = TextOut({10, 20, 40, 36}, u"12");
    Set32(longCount, 44, 1000);  // more characters than the record holds
    std::string farOffset = TextOut({10, 20, 40, 36}, u"12");
    // Offset 48 says where the characters start. A value this close to the top of 32 bits would
    // wrap round to a small one if a length were added to it without care.
    Set32(farOffset, 48, 0xFFFFFFF0u);
    std::string manyEntries = PolyTextOutA({0, 0, 30, 10}, {"12"});
    // Offset 36 holds the number of strings, here far more than the record has room for.
    Set32(manyEntries, 36, 0x7FFFFFFF);
    std::string entryOffset = PolyTextOutA({0, 0, 30, 10}, {"12"});
    // Offset 52 lies in the first entry and says where its characters start, here far past the end
    // of the record.
    Set32(entryOffset, 52, 0xFFFFFFFCu);
    // The last two are cut short inside their fixed part, at 40 and 36 bytes, before the values
    // that the filter needs to place or count the text.
    const std::string cases[] = {longCount, farOffset, manyEntries, entryOffset, longCount.substr(0, 40),
                                 PolyTextOutA({0, 0, 30, 10}, {"12"}).substr(0, 36)};
    // Under this kind the filter does collect candidates, so finding none at the end is down to
    // the records themselves.
    notes->Attributes().SetFAttr("conversion", "");
    for (const std::string& bytes : cases) {
        ENHMETARECORD record(ByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        // The filter is called directly, without device or table. It must still return 1, the
        // value that lets an enumeration go on to the next record.
        EXPECT_EQ(EnhMetaFileProc(nullptr, nullptr, &record, 0, &settings), 1);
    }
    EXPECT_EQ(notes->Count(), 0);
}

TEST_F(FilterTest, ControlLineIsTheLastPolylineOfTheFirstPass)
{
    // Records: 1 header, 2 and 4 polylines, 5 the control line, 6 EOF.
    const std::string drawing = Emf(960, 480, {Polyline16({0, 0, 10, 10}, {{0, 0}, {10, 10}}), Rec(24, {0}),
                                               Polyline16({20, 20, 40, 40}, {{20, 20}, {40, 40}}),
                                               Polyline16({100, 50, 300, 250}, {{100, 250}, {300, 50}})});
    // The first pass notes the number of the last polyline, 5. The second leaves that record out
    // and takes the control values from it.
    TMetafile out = Filter(drawing, "acad", true);
    EXPECT_EQ(AttrsOf(notes.get()), (Attrs{{"conversion", "acad"}, {"ctrl_dx", "100"}, {"ctrl_dy", "250"},
                                           {"ctrl_width", "200"}, {"ctrl_height", "200"}}));
    EXPECT_EQ(Types(out).at(87), 2);
    // The point as it would stand in the record: 100 is 64 00 and 250 is FA 00, low byte first.
    EXPECT_EQ(out.Bytes().find(std::string("\x64\x00\xFA\x00", 4)), std::string::npos);  // point (100, 250) gone

    // A metafile source keeps every polyline and gets no control values.
    notes = std::make_unique<TXMLElement>();
    // The old element was destroyed by the assignment above, so the global pointer has to be moved
    // to the new one before the next pass.
    MetaNotes = notes.get();
    out = Filter(drawing, "", true);
    EXPECT_EQ(Types(out).at(87), 3);
    EXPECT_EQ(notes->Attributes().GetFAttr("ctrl_dx"), "");

    // A first pass that meets no polyline keeps the number found before:
    // record 5 is taken as the control line again.
    const std::string other = Emf(960, 480, {Rec(24, {0}), Rec(24, {0}), Rec(24, {0}),
                                             Polyline16({1, 2, 3, 4}, {{1, 2}, {3, 4}})});
    // This source has no polyline, so its first pass finds no new number to remember.
    Filter(Emf(960, 480, {Rec(24, {0})}), "acad", true);
    // Runs without a first pass of its own. With the header as record 1 and three colour records,
    // the polyline of "other" is again record 5.
    out = Filter(other, "acad");
    EXPECT_EQ(Types(out).count(87), 0u);
    // The line goes from (1, 2) to (3, 4), so 4 is its lower edge and not the y of its starting
    // point.
    EXPECT_EQ(notes->Attributes().GetFAttr("ctrl_dy"), "4");
}

TEST_F(FilterTest, FirstPassOnlyCounts)
{
    settings.SetUp(cpInvert, 100, true, -1, "");
    TMetafile source;
    source.LoadFromBytes(Emf(960, 480, {TextOut({10, 20, 40, 36}, u"12"), Rec(62, {10, 10, 100, 100})}));
    notes->Attributes().SetFAttr("conversion", "tmp");
    RecNo = 0;
    // With no device there is nothing to draw on, and the rectangle may be left out too.
    EXPECT_TRUE(EnumEnhMetaFile(nullptr, source, EnhMetaFileProc, &settings, nullptr));
    // The header, the text, the path record and the end record make four. All are counted, though
    // none gives a candidate.
    EXPECT_EQ(RecNo, 4);
    EXPECT_EQ(OutHDC, nullptr);
    EXPECT_EQ(notes->Count(), 0);
}

// A pass reads the kind once, for the element it began on; the filter
// called outside a pass, or for another element, reads the attribute.
TEST_F(FilterTest, PassesReadTheKindOfTheirOwnElement)
{
    settings.SetUp(cpDefault, 100, true, -1, "");
    const std::string text = TextOut({10, 20, 40, 36}, u"12");
    // Sends one text record straight to the filter without a device. Whether a candidate appears
    // then depends on the kind the filter sees.
    auto filter = [&] {
        ENHMETARECORD record(ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        EXPECT_EQ(EnhMetaFileProc(nullptr, nullptr, &record, 0, &settings), 1);
    };
    // Set before the pass object is made, because the pass reads the kind when it begins.
    notes->Attributes().SetFAttr("conversion", "tmp");
    TXMLElement other;
    {
        TFilterPass pass;
        filter();
        EXPECT_EQ(notes->Count(), 0);  // a first pass collects nothing
        // The other element has no "conversion" attribute, which reads as empty, so a candidate is
        // collected although the running pass began as a first pass.
        MetaNotes = &other;
        filter();
        EXPECT_EQ(other.Count(), 1);
        // Points back to the fixture's element, which the check after the pass relies on.
        MetaNotes = notes.get();
    }
    notes->Attributes().SetFAttr("conversion", "");
    // The pass object is gone by now, so the changed attribute has to take effect at once.
    filter();
    EXPECT_EQ(notes->Count(), 1);
}

// Points TEMP at another folder for as long as the object lives and then restores it.
class TempEnv {
public:
    explicit TempEnv(const std::string& dir)
    {
        // The old value is copied before setenv, which may make the pointer from getenv invalid.
        // The flag tells a variable that was not set from one that was set but empty.
        if (const char* old = std::getenv("TEMP")) saved_ = old, had_ = true;
        setenv("TEMP", dir.c_str(), 1);
    }
    ~TempEnv()
    {
        if (had_) setenv("TEMP", saved_.c_str(), 1);
        else unsetenv("TEMP");
    }

private:
    std::string saved_;
    bool had_ = false;
};

TEST_F(FilterTest, RebuiltAtScreenSizeThroughAFileThatIsRemoved)
{
    testutil::TempFolder temp;
    // Declared after the folder and so destroyed before it: TEMP is restored while the folder
    // still exists.
    TempEnv env(temp.Path());
    // One picture is wider than the screen's proportions and one is narrower. Both must come out
    // at the full screen size.
    for (auto [w, h] : {std::pair{960, 240}, std::pair{96, 960}}) {
        TMetafile picture;
        picture.LoadFromBytes(Emf(w, h, {TextOut({10, 20, 40, 36}, u"12")}));
        RebuilderMetafile(picture);
        EXPECT_EQ(picture.Width(), 1920);
        EXPECT_EQ(picture.Height(), 1080);
        EXPECT_TRUE(picture.Enhanced());
        EXPECT_TRUE(std::filesystem::is_empty(temp.Path())) << "the temporary picture is left behind";

        double horizontal = 0, vertical = 0;
        // The picture already has the screen's size, so both factors are exactly 1, and asking for
        // them must neither resize it nor leave a file.
        GetProportions(picture, horizontal, vertical);
        EXPECT_EQ(horizontal, 1.0);
        EXPECT_EQ(vertical, 1.0);
        EXPECT_EQ(picture.Width(), 1920);
        EXPECT_TRUE(std::filesystem::is_empty(temp.Path()));
        // Has no result to compare, so the call merely has to return without an exception.
        WriteHDRInfo(picture);
    }
}

TEST_F(FilterTest, RebuildingNeedsNoTemporaryFolder)
{
    testutil::TempFolder temp;
    // The path names a folder that does not exist, so a temporary file could not be created there.
    // The rebuilding has to give the same size all the same.
    TempEnv env(temp.Path() + "missing/");
    TMetafile picture;
    picture.LoadFromBytes(Emf(960, 240, {TextOut({10, 20, 40, 36}, u"12")}));
    RebuilderMetafile(picture);
    EXPECT_EQ(picture.Width(), 1920);
    EXPECT_EQ(picture.Height(), 1080);
}

// The re-recording is taken over without being read back: what it holds must
// be a picture that loading from a file accepts, record for record.
TEST_F(FilterTest, RebuiltPictureReadsBackAsItWasRecorded)
{
    // Texts under a mapping with y upwards are each written with transforms
    // of their own: that recording outgrows the room made for it.
    std::vector<std::string> mirrored{Rec(17, {2})};  // SETMAPMODE MM_LOMETRIC
    // In this mapping y grows upwards, so the negative values lie below the origin, inside the
    // picture.
    for (int i = 0; i < 200; ++i) mirrored.push_back(TextOut({10, -20, 40, -36}, u"12"));
    // One source mixes text, a polyline and a filled path, the other is long and uniform. Together
    // they test the kinds of record and the growth of the recording.
    for (const std::string& source :
         {Emf(960, 240,
              {TextOut({10, 20, 40, 36}, u"12"), Polyline16({5, 5, 50, 40}, {{5, 5}, {50, 40}}), Rec(59, {}),
               Rec(27, {10, 10}), Rec(54, {100, 10}), Rec(60, {}), Rec(62, {10, 10, 100, 10})}),
          Emf(960, 240, mirrored)}) {
        TMetafile picture;
        picture.LoadFromBytes(source);
        RebuilderMetafile(picture);
        TMetafile reread;
        ASSERT_NO_THROW(reread.LoadFromBytes(picture.Bytes()));
        // Has to hold before the loop, which uses one index for both lists.
        ASSERT_EQ(reread.Records().size(), picture.Records().size());
        for (size_t i = 0; i < reread.Records().size(); ++i) {
            EXPECT_EQ(reread.Records()[i].type, picture.Records()[i].type) << i;
            EXPECT_EQ(reread.Records()[i].size, picture.Records()[i].size) << i;
            // The views the recording handed over point into the picture's own bytes.
            EXPECT_EQ(reread.Records()[i].data - reinterpret_cast<const uint8_t*>(reread.Bytes().data()),
                      picture.Records()[i].data - reinterpret_cast<const uint8_t*>(picture.Bytes().data()))
                << i;
        }
        EXPECT_EQ(reread.Width(), picture.Width());
    }
}

TEST(PlaceableHeader, ReadsTheHeaderOrSaysItCannot)
{
    testutil::TempFolder temp;
    std::string header;
    // The header takes 22 bytes: the key, a 16-bit handle, the four edges of the box, the units
    // per inch, a reserved 32-bit value and the checksum.
    Put32(header, 0x9AC6CDD7);
    Put16(header, 0);
    for (int16_t v : {-10, 20, 110, 220}) Put16(header, uint16_t(v));
    Put16(header, 1440);
    Put32(header, 0);
    Put16(header, 0x1234);
    testutil::WriteFile(temp.File("good.wmf"), header + std::string(18, '\0'));
    // Ten bytes reach just past the key, the handle and the left and top edges, which decides what
    // can still be read below.
    testutil::WriteFile(temp.File("short.wmf"), header.substr(0, 10));

    ScriptedModal modal;
    TMetafileHeader h;
    ReadWMFPlaceableHdr(temp.File("good.wmf"), h);
    EXPECT_TRUE(modal.Log().empty());
    EXPECT_EQ(h.Key, 0x9AC6CDD7u);
    EXPECT_EQ(h.Box.Left, -10);
    EXPECT_EQ(h.Box.Top, 20);
    EXPECT_EQ(h.Box.Right, 110);
    EXPECT_EQ(h.Box.Bottom, 220);
    EXPECT_EQ(h.Inch, 1440);
    EXPECT_EQ(h.CheckSum, 0x1234);

    // The same structure is used again with the good values still in it, so the zeros checked
    // below show that it is cleared and not just partly overwritten.
    ReadWMFPlaceableHdr(temp.File("short.wmf"), h);
    ASSERT_EQ(modal.Log().size(), 1u);
    EXPECT_EQ(modal.Last().text, "Unable to read placeable header");
    EXPECT_EQ(modal.Last().type, MsgDlgType::Error);
    EXPECT_EQ(h.Box.Left, -10);  // what was read
    EXPECT_EQ(h.Box.Right, 0);   // zeros beyond
    EXPECT_EQ(h.Inch, 0);

    // A file that is missing gives a message as well, and the key left by the short file is reset
    // to 0.
    ReadWMFPlaceableHdr(temp.File("missing.wmf"), h);
    EXPECT_EQ(modal.Log().size(), 2u);
    EXPECT_EQ(h.Key, 0u);

    // A readable header adds no message to the log, and the short one adds exactly one.
    WriteWMFPlaceableHdrInfo(temp.File("good.wmf"));
    EXPECT_EQ(modal.Log().size(), 2u);
    WriteWMFPlaceableHdrInfo(temp.File("short.wmf"));
    EXPECT_EQ(modal.Log().size(), 3u);
}

TEST(PlaceableHeader, MapsTheBoxOntoTheRectangle)
{
    TMetafileHeader h{};
    h.Box = {-10, 20, 110, 220};
    TMetafile out;
    {
        TMetafileCanvas canvas(out, 200, 100);
        SetPlaceableExts(&canvas, h, RECTL{5, 5, 200, 100});
        // A null canvas has to be accepted and must add nothing to the picture.
        SetPlaceableExts(nullptr, h, RECTL{5, 5, 200, 100});
        canvas.Close();
    }
    const std::pair<uint32_t, std::pair<int32_t, int32_t>> expected[] = {
        {10, {-10, 20}}, {9, {120, 240}}, {12, {0, 0}}, {11, {200, 100}}};
    // Under this mode the two axes scale independently, and it is what makes the extents take
    // effect. The first value of a record stands at offset 8.
    EXPECT_EQ(Get32(FirstRecord(out, 17), 8), uint32_t(MM_ANISOTROPIC));
    for (auto [type, xy] : expected) {
        const std::string rec = FirstRecord(out, type);
        ASSERT_FALSE(rec.empty()) << type;
        // The values are read as unsigned, so they are turned back into signed ones before the
        // comparison. The origin's x of -10 needs this.
        EXPECT_EQ(int32_t(Get32(rec, 8)), xy.first) << type;
        EXPECT_EQ(int32_t(Get32(rec, 12)), xy.second) << type;
    }
}

}  // namespace
