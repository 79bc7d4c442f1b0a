// The CAD application on DXF drawings made here: reading ASCII and binary
// files, refusing broken ones with their place, the automation calls the
// drawing conversion makes, and saving.
#include "outside/cadapp/cadapplication.h"
#include "outside/cadapp/dxfdrawing.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tests/outside/cadfixtures.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <memory>

using namespace cad;
using namespace cadfix;

namespace {

// The source literals are UTF-8, while the drawing calls hand out strings in the program's own
// encoding, so expected Cyrillic text goes through here before it is compared.
std::string U(const char* utf8) { return platform::FromUtf8(utf8); }

// The bytes are copied into a shared string of their own, so callers can pass a temporary such as
// the result of Build or Save.
std::unique_ptr<TDxfDrawing> ReadBytes(const std::string& bytes)
{
    return TDxfDrawing::Read(std::make_shared<const std::string>(bytes));
}

// The message of the automation error that reading the bytes raises.
std::string ReadError(const std::string& bytes)
{
    // Only EOleException is turned into text. Another exception type passes through and fails the
    // calling test, so this also checks how broken bytes are reported.
    try {
        ReadBytes(bytes);
    } catch (const EOleException& e) {
        return platform::ToUtf8(e.Message());
    }
    // This text contains none of the expected message parts, so bytes that read without an error
    // fail the comparison in the caller.
    return "(no error)";
}

// One application with a folder of its own for each test case, so drawings and saved files of
// different cases cannot meet.
struct App {
    std::unique_ptr<TAcadApplication> app = CreateOleObject(kAcadApplicationClassId);
    testutil::TempFolder dir;
    // Goes through a real file, as the automation interface takes a path. A test that opens
    // several drawings in one App gives each its own name, and each time gets back the one that
    // has just become active.
    TAcadDocument& Open(const std::string& bytes, const std::string& name = "d.dxf")
    {
        testutil::WriteFile(dir.File(name), bytes);
        app->Documents().Open(dir.File(name));
        return app->ActiveDocument();
    }
};

// Tests count on these three entities and their order: LINE at index 0, TEXT at 1, MTEXT at 2.
// Adding one here changes the expected counts of 3, and of 4 after AddLine, and also the byte
// positions at which the broken-file test cuts.
Drawing Sample()
{
    Drawing d;
    d.layers = {{{2, "0"}, {70, "0"}, {62, "7"}, {6, "CONTINUOUS"}}};
    d.entities = {Line(0, 0, 10, 5), Text(1, 2, 2.5, "12"), MText(3, 4, 2.5, "\\A1;POS\\P12")};
    return d;
}

}  // namespace

TEST(CadDxfRead, AsciiAndBinaryGiveTheSameDrawing)
{
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        const auto d = ReadBytes(Build(Sample(), binary));
        ASSERT_EQ(d->Entities().size(), 3u);
        EXPECT_EQ(d->Entities()[0].Type(), "LINE");
        EXPECT_DOUBLE_EQ(d->Entities()[0].Point(11).x, 10);
        EXPECT_DOUBLE_EQ(d->Entities()[0].Point(11).y, 5);
        // The group text is compared raw: at this level the MTEXT codes are still in place, and
        // decoding belongs to TextString.
        EXPECT_EQ(d->Entities()[2].Text(1), "\\A1;POS\\P12");
        // The drawing remembers the form it was read from, which is what lets a save keep it.
        EXPECT_EQ(d->File().binary, binary);
        // Saved and read again, nothing is lost.
        const auto again = ReadBytes(d->Save());
        ASSERT_EQ(again->Entities().size(), 3u);
        EXPECT_DOUBLE_EQ(again->Entities()[1].Num(40), 2.5);
    }
}

TEST(CadDxfRead, BrokenFilesNameTheirPlace)
{
    // The "cut inside the entities" case keeps this text up to and including the line LINE. Each
    // group is whole there, so the error must come from the ENTITIES section lacking its ENDSEC
    // and not from a half-read group.
    const std::string good = Build(Sample());
    // Dropping the last 30 bytes cuts through the eight-byte height of the last MTEXT, so the cut
    // moves if that text changes length. Keeping the first 30 leaves the 22-byte signature and a
    // first group whose string SECTION has no closing zero, hence the expected offset 22.
    const std::string binary = Build(Sample(), true);
    struct Case {
        const char* name;
        std::string bytes;
        const char* expect;
    } cases[] = {
        {"dwg", "AC1027\x01\x02garbage", "Формат DWG не поддерживается: сохраните чертёж в формате DXF."},
        {"empty", "", "не является чертежом DXF"},
        {"garbage", "hello\nworld\n", "строка 1: ожидался код группы"},
        {"code without value", "0\nSECTION\n2\nENTITIES\n0\n", "строка 5: файл обрывается после кода группы"},
        {"bad number", "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\nabc\n0\nENDSEC\n0\nEOF\n", "строка 8: ожидалось число"},
        {"cut inside the entities", good.substr(0, good.find('\n', good.find("\nLINE\n") + 1) + 1),
         "не закончен"},
        {"binary cut inside a number", binary.substr(0, binary.size() - 30), "смещение"},
        {"binary string without its end", binary.substr(0, 30), "смещение 22"},
        {"no section", "0\nLINE\n8\n0\n", "не является чертежом DXF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second ReadError call runs only when the check fails, to show the whole message.
        EXPECT_NE(ReadError(c.bytes).find(c.expect), std::string::npos) << ReadError(c.bytes);
    }
}

TEST(CadDxfRead, GroupsBetweenSectionsArePassedOver)
{
    // The groups 9 and 10 stand after one ENDSEC and before the next SECTION, so they belong to no
    // section. They must neither raise an error nor end up in the LINE read before them.
    const auto d = ReadBytes("0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n0\nENDSEC\n9\n$EXTMIN\n10\n1.0\n"
                             "0\nSECTION\n2\nENTITIES\n0\nCIRCLE\n8\n0\n0\nENDSEC\n0\nEOF\n");
    ASSERT_EQ(d->Entities().size(), 2u);  // and several entity sections make one
    EXPECT_EQ(d->Entities()[1].Type(), "CIRCLE");
}

TEST(CadDxfRead, StringsInTheirCodePageOrUtf8)
{
    // All four cases must give these same bytes, however the file stores the word.
    const std::string word = U("Деталь");  // Windows-1251 bytes
    // The bytes field is the text as it stands in the file. The AC1021 case names a code page
    // without Cyrillic letters, so it passes only if that name is ignored in favour of UTF-8.
    struct Case {
        const char* version;
        const char* codepage;
        std::string bytes;
    } cases[] = {
        {"AC1009", "ANSI_1251", word},
        {"AC1015", "ANSI_1251", word},
        {"AC1021", "ANSI_1252", "Деталь"},  // UTF-8 from AC1021 on, whatever the code page says
        {"AC1032", "ANSI_1251", "Деталь"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.codepage);
        Drawing d;
        d.version = c.version;
        d.codepage = c.codepage;
        d.entities = {Text(0, 0, 1, c.bytes)};
        App a;
        TAcadDocument& doc = a.Open(Build(d));
        EXPECT_EQ(doc.ModelSpace().Item(0).TextString(), word);
    }
}

TEST(CadDxfRead, TextStringDecodesSpecialCodesAndKeepsMultiLineFormatting)
{
    // In TEXT the %% codes are resolved: the underline and overline switches vanish, and %%177 is
    // a decimal character number. In MTEXT the formatting codes stay and only \U+ is decoded. The
    // last case has an escaped backslash before its second U+0416, so that one is plain text and
    // must remain.
    struct Case {
        bool mtext;
        const char* raw;
        const char* expect;  // UTF-8
    } cases[] = {
        {false, "%%d45 %%p0.1", "°45 ±0.1"},
        {false, "%%u12%%u %%o3", "12 3"},
        {false, "100%%%", "100%"},
        {false, "%%177", "±"},
        {false, "90%%127 %%128", "90° ±"},  // the signs of the CAD fonts
        {false, "\\U+0416x", "Жx"},
        {false, "A^JB", "A\nB"},
        {true, "\\A1;12", "\\A1;12"},
        {true, "{\\H2;POS}\\P12", "{\\H2;POS}\\P12"},
        {true, "\\U+0416\\\\U+0416", "Ж\\\\U+0416"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        Drawing d;
        d.entities = {c.mtext ? MText(0, 0, 1, c.raw) : Text(0, 0, 1, c.raw)};
        App a;
        EXPECT_EQ(platform::ToUtf8(a.Open(Build(d)).ModelSpace().Item(0).TextString()), c.expect);
    }
}

TEST(CadDxfRead, LongMultiLineTextsJoinTheirChunks)
{
    Drawing d;
    // Pieces in group 3 come before the closing piece in group 1, and they are joined in file
    // order with nothing put between them.
    d.entities = {{{0, "MTEXT"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "1"}, {3, "first "}, {3, "second "}, {1, "last"}}};
    App a;
    EXPECT_EQ(a.Open(Build(d)).ModelSpace().Item(0).TextString(), "first second last");
}

TEST(CadApplication, CreatedOnlyByItsClassIdentifier)
{
    // The identifier is written out instead of using kAcadApplicationClassId, so this test does
    // not follow a change of that constant.
    EXPECT_NO_THROW(CreateOleObject("{8e75d911-3d21-11d2-85c4-080009a0c626}"));
    EXPECT_THROW(CreateOleObject("{00000000-0000-0000-0000-000000000000}"), EOleException);
    EXPECT_THROW(CreateOleObject("AutoCAD.Application"), EOleException);
}

TEST(CadApplication, OpenFailsForMissingAndUnreadableFiles)
{
    App a;
    EXPECT_THROW(a.app->Documents().Open(a.dir.File("none.dxf")), EOleException);
    // The failed Open must leave no half-opened document behind, and asking for the active one is
    // an error, not an empty result.
    EXPECT_THROW(a.app->ActiveDocument(), EOleException);
    // The path exists but is a folder, so this fails at reading and not at the search for the
    // file.
    EXPECT_THROW(a.app->Documents().Open(a.dir.Path()), EOleException);
}

TEST(CadApplication, ActiveViewportFromTheTableElseExtentsElseLimits)
{
    App a;
    Drawing withVport = Sample();
    // The pair is height and aspect, and the width is their product: 50.2 * (100.7 / 50.2) =
    // 100.7. The division and the trip through text can round, so the width is compared with a
    // tolerance.
    withVport.vport = std::make_pair(50.2, 100.7 / 50.2);
    TAcadViewport v = a.Open(Build(withVport), "a.dxf").ActiveViewport();
    EXPECT_NEAR(v.Width(), 100.7, 1e-9);
    EXPECT_DOUBLE_EQ(v.Height(), 50.2);

    Drawing lines;
    // The minimum lies above the maximum, so these header extents enclose nothing and the size has
    // to come from the entities: x from -5 to 15 gives 20, y from 0 to 9 gives 9.
    lines.header = {{9, "$EXTMIN"}, {10, "1e20"}, {20, "1e20"}, {9, "$EXTMAX"}, {10, "-1e20"}, {20, "-1e20"}};
    lines.entities = {Line(-5, 1, 15, 9), Line(0, 0, 1, 1)};
    v = a.Open(Build(lines), "b.dxf").ActiveViewport();
    EXPECT_DOUBLE_EQ(v.Width(), 20);
    EXPECT_DOUBLE_EQ(v.Height(), 9);

    // With neither a viewport nor entities, the limits are the last source left for the size.
    Drawing empty;
    empty.header = {{9, "$LIMMIN"}, {10, "0.0"}, {20, "0.0"}, {9, "$LIMMAX"}, {10, "420.0"}, {20, "297.0"}};
    v = a.Open(Build(empty), "c.dxf").ActiveViewport();
    EXPECT_DOUBLE_EQ(v.Width(), 420);
    EXPECT_DOUBLE_EQ(v.Height(), 297);
}

TEST(CadApplication, EntityTypesAndModelSpaceOnly)
{
    Drawing d;
    // Group 67 with value 1 puts an entity in paper space. The WIPEOUT still counts and keeps its
    // index, though its type is reported as unknown.
    d.entities = {Text(0, 0, 1, "a"), MText(0, 0, 1, "b"), Line(0, 0, 1, 1),
                  {{0, "CIRCLE"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "1"}},
                  {{0, "TEXT"}, {8, "0"}, {67, "1"}, {10, "0"}, {20, "0"}, {40, "1"}, {1, "paper"}},
                  {{0, "WIPEOUT"}, {8, "0"}}};
    App a;
    TAcadModelSpace& ms = a.Open(Build(d)).ModelSpace();
    ASSERT_EQ(ms.Count(), 5);  // the paper-space text is not in model space
    const int expect[] = {32, 21, acLine, acCircle, acUnknownEntity};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ms.Item(i).EntityType(), expect[i]) << i;
    // Indexes run from 0 to 4 here, so the count itself is the first one refused.
    EXPECT_THROW(ms.Item(5), EOleException);
    EXPECT_THROW(ms.Item(2).TextString(), EOleException);
    EXPECT_THROW(ms.Item(2).InsertionPoint(), EOleException);
}

TEST(CadApplication, SecondSelectionSetOfTheSameNameFails)
{
    App a;
    TAcadDocument& doc = a.Open(Build(Sample()));
    TAcadSelectionSet& s = doc.SelectionSets().Add("AllSelectionSets");
    // The value 5 selects everything visible in the drawing; 0 is a mode the set refuses below.
    s.Select(5);
    EXPECT_EQ(s.Count(), 3);
    EXPECT_THROW(doc.SelectionSets().Add("AllSelectionSets"), EOleException);
    EXPECT_THROW(s.Select(0), EOleException);
}

TEST(CadApplication, SelectingAllLeavesHiddenLayersOut)
{
    Drawing d = Sample();
    // A negative colour number marks a layer as switched off; in the next layer, bit 1 of group 70
    // marks it as frozen.
    d.layers.push_back({{2, "OFF"}, {70, "0"}, {62, "-3"}});
    d.layers.push_back({{2, "FROZEN"}, {70, "1"}, {62, "3"}});
    Groups off = Line(0, 0, 1, 1), frozen = Line(0, 0, 2, 2);
    // Index 1 is the layer group that Line puts right after the type, so a change of that order in
    // the fixture breaks this.
    off[1].second = "OFF";
    // The small letters are deliberate: the layer is FROZEN in the table, and layer names must
    // match without regard to case.
    frozen[1].second = "frozen";
    d.entities.push_back(off);
    d.entities.push_back(frozen);
    App a;
    TAcadSelectionSet& s = a.Open(Build(d)).SelectionSets().Add("x");
    s.Select(5);
    EXPECT_EQ(s.Count(), 3);
}

TEST(CadApplication, NewLineTakesTheHandleSeedAndModelSpaceOwner)
{
    Drawing d = Sample();
    d.version = "AC1015";
    d.header = {{9, "$HANDSEED"}, {5, "2A"}};
    // The handle goes in at index 1 because the type group must stay first. Handles are
    // hexadecimal: the seed says 2A, but 30 is already taken, so the new line must get 31 and the
    // saved seed becomes 32.
    d.entities[0].insert(d.entities[0].begin() + 1, {5, "30"});  // a handle above the seed
    App a;
    TAcadDocument& doc = a.Open(Build(d));
    TAcadEntity line = doc.ModelSpace().AddLine({0, 0, 0}, {50, 25, 0});
    line.SetColor(254);
    EXPECT_EQ(doc.ModelSpace().Count(), 4);
    EXPECT_EQ(line.EntityType(), acLine);
    EXPECT_EQ(line.Color(), 254);
    doc.SaveAs(a.dir.File("saved.dxf"));
    // The file is read afresh, so the checks below see what was written and not the document in
    // memory.
    const auto saved = ReadBytes(testutil::ReadFile(a.dir.File("saved.dxf")));
    ASSERT_EQ(saved->Entities().size(), 4u);
    const TDxfEntity& added = saved->Entities().back();
    EXPECT_EQ(added.Type(), "LINE");
    EXPECT_EQ(added.Text(5), "31");
    EXPECT_EQ(added.Num(62), 254);
    EXPECT_DOUBLE_EQ(added.Point(11).x, 50);
    EXPECT_EQ(saved->Header("$HANDSEED")->text, "32");
}

TEST(CadApplication, SaveAsRefusesDwgAndCallsAfterQuitFail)
{
    App a;
    TAcadDocument& doc = a.Open(Build(Sample()));
    EXPECT_THROW(doc.SaveAs(a.dir.File("x.dwg")), EOleException);
    // The refusal must come before anything is written under that name.
    EXPECT_FALSE(platform::FileExists(a.dir.File("x.dwg")));
    a.app->Quit();
    EXPECT_THROW(a.app->Documents(), EOleException);
}

TEST(CadApplication, BinaryDrawingsAreSavedBinary)
{
    App a;
    TAcadDocument& doc = a.Open(Build(Sample(), true));
    doc.ModelSpace().AddLine({0, 0, 0}, {1, 1, 0});
    doc.SaveAs(a.dir.File("saved.dxf"));
    const std::string bytes = testutil::ReadFile(a.dir.File("saved.dxf"));
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix. The ending .dxf is the same for both forms; the form of the opened file decides.
    EXPECT_EQ(bytes.rfind("AutoCAD Binary DXF", 0), 0u);
    EXPECT_EQ(ReadBytes(bytes)->Entities().size(), 4u);
}

TEST(CadApplication, TextInColumnsIsOneEntity)
{
    Drawing d;
    Groups main = MText(0, 0, 1, "first column");
    // The extended data between the BEGIN and END marks names the further column by its handle,
    // 2E, which the second MTEXT carries. Without that link the two would count as separate texts.
    main.insert(main.end(), {{5, "2D"}, {1001, "ACAD"}, {1000, "ACAD_MTEXT_COLUMNS_BEGIN"}, {1070, "47"},
                             {1070, "2"}, {1005, "2E"}, {1000, "ACAD_MTEXT_COLUMNS_END"}});
    Groups second = MText(10, 0, 1, "second column");
    second.push_back({5, "2E"});
    d.entities = {main, second};
    App a;
    TAcadDocument& doc = a.Open(Build(d));
    EXPECT_EQ(doc.ModelSpace().Count(), 1);
    TAcadSelectionSet& s = doc.SelectionSets().Add("all");
    s.Select(5);
    EXPECT_EQ(s.Count(), 2);  // both columns are drawn
}

TEST(CadDxfRead, DrawingsThatOnceHungTheExportDrawOrAreRefused)
{
    const std::string dir = testutil::DataDir() + "fuzz-findings/";
    for (const char* name : {"dxfreader-endless-arc.dxf"}) {
        SCOPED_TRACE(name);
        App a;
        // Both outcomes are right: the drawing is exported, or it is refused with an automation
        // error. A different exception fails the test, and an endless loop shows as a test that
        // does not finish.
        try {
            TAcadDocument& doc = a.Open(testutil::ReadFile(dir + name));
            TAcadSelectionSet& s = doc.SelectionSets().Add("all");
            s.Select(5);
            // A drawing may open and yet have nothing visible to export.
            if (s.Count() > 0) doc.Export(a.dir.File("out"), "wmf", s);
        } catch (const EOleException&) {
        }
    }
}
