// The drawing exported as a Windows metafile: what each kind of entity
// leaves in the picture as the project's own metafile loading reads it.
#include "outside/cadapp/cadapplication.h"
#include "outside/cadapp/dxfrender.h"
#include "platform/gdi/metafile.h"
#include "platform/text.h"
#include "tests/outside/cadfixtures.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace cad;
using namespace cadfix;
using platform::TMetafile;

namespace {

// Record type numbers of the enhanced metafile format. Polylines and polygons are looked for in
// their 16-bit forms, so an export that wrote the 32-bit records would not be counted.
constexpr uint32_t kPolyline16 = 87, kPolyPolygon16 = 91, kExtTextOutW = 84, kCreatePen = 38;

// Exports every visible entity of the drawing and loads the picture.
TMetafile Export(const Drawing& d, bool addControlLine = false)
{
    testutil::TempFolder dir;
    testutil::WriteFile(dir.File("d.dxf"), Build(d));
    auto app = CreateOleObject(kAcadApplicationClassId);
    app->Documents().Open(dir.File("d.dxf"));
    TAcadDocument& doc = app->ActiveDocument();
    // The line is added before the selection is made, because only selected entities are exported.
    if (addControlLine) doc.ModelSpace().AddLine({0, 0, 0}, {50, 25, 0}).SetColor(254);
    TAcadSelectionSet& s = doc.SelectionSets().Add("AllSelectionSets");
    s.Select(5);
    // The path has no ending here; the export adds one from the format name, so the picture is
    // loaded from out.wmf.
    doc.Export(dir.File("out"), "wmf", s);
    TMetafile mf;
    mf.LoadFromFile(dir.File("out.wmf"));
    return mf;
}

int Count(const TMetafile& mf, uint32_t type)
{
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& r : mf.Records()) n += r.type == type;
    return n;
}

std::vector<std::string> Texts(const TMetafile& mf)
{
    std::vector<std::string> out;
    for (const auto& r : mf.Records()) {
        if (r.type != kExtTextOutW) continue;
        uint32_t n, off;
        // Offsets count from the start of the record, with its type and size included: the number
        // of characters is at 44 and the position of the string at 48. The characters are UTF-16
        // units, hence n * 2 bytes.
        std::memcpy(&n, r.data + 44, 4);
        std::memcpy(&off, r.data + 48, 4);
        std::u16string s(n, u'\0');
        std::memcpy(s.data(), r.data + off, n * 2);
        out.push_back(platform::FromQString(QString::fromStdU16String(s)));
    }
    return out;
}

// Gives the colours in the order the pens are created, one for each pen and not for each line
// drawn. They are stored as 0x00BBGGRR, so pure red reads 0x0000FF.
std::vector<uint32_t> PenColors(const TMetafile& mf)
{
    std::vector<uint32_t> out;
    for (const auto& r : mf.Records())
        if (r.type == kCreatePen) {
            uint32_t c;
            // The handle, the style and the two width fields of the pen come before its colour at
            // byte 24.
            std::memcpy(&c, r.data + 24, 4);
            out.push_back(c);
        }
    return out;
}

}  // namespace

TEST(CadExport, EveryEntityKindDraws)
{
    // An entity may hold several DXF records, as the polyline does with its vertices and SEQEND,
    // since Build writes the groups straight through. The data must fit together: the spline has 4
    // points and degree 3, so 4 + 3 + 1 = 8 knots. The edge hatch closes because its arc runs from
    // (5, 0) back to (0, 0), the ends of its straight edge.
    struct Case {
        const char* name;
        Groups entity;
        uint32_t record;
    } cases[] = {
        {"line", Line(0, 0, 10, 10), kPolyline16},
        {"circle", {{0, "CIRCLE"}, {8, "0"}, {10, "5"}, {20, "5"}, {40, "3"}}, kPolyline16},
        {"arc", {{0, "ARC"}, {8, "0"}, {10, "5"}, {20, "5"}, {40, "3"}, {50, "0"}, {51, "90"}}, kPolyline16},
        {"ellipse", {{0, "ELLIPSE"}, {8, "0"}, {10, "5"}, {20, "5"}, {11, "4"}, {21, "0"}, {40, "0.5"}}, kPolyline16},
        {"lwpolyline with a bulge",
         {{0, "LWPOLYLINE"}, {8, "0"}, {90, "2"}, {70, "0"}, {10, "0"}, {20, "0"}, {42, "1"}, {10, "10"}, {20, "0"}},
         kPolyline16},
        {"polyline", {{0, "POLYLINE"}, {8, "0"}, {66, "1"}, {70, "1"}, {0, "VERTEX"}, {8, "0"}, {10, "0"}, {20, "0"},
                      {0, "VERTEX"}, {8, "0"}, {10, "5"}, {20, "5"}, {0, "SEQEND"}, {8, "0"}},
         kPolyline16},
        {"spline", {{0, "SPLINE"}, {8, "0"}, {71, "3"}, {72, "8"}, {73, "4"}, {40, "0"}, {40, "0"}, {40, "0"}, {40, "0"},
                    {40, "1"}, {40, "1"}, {40, "1"}, {40, "1"}, {10, "0"}, {20, "0"}, {10, "3"}, {20, "9"},
                    {10, "6"}, {20, "-9"}, {10, "9"}, {20, "0"}},
         kPolyline16},
        {"solid", {{0, "SOLID"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "4"}, {21, "0"}, {12, "0"}, {22, "4"}, {13, "4"}, {23, "4"}},
         kPolyPolygon16},
        {"solid hatch", {{0, "HATCH"}, {8, "0"}, {10, "0"}, {20, "0"}, {30, "0"}, {2, "SOLID"}, {70, "1"}, {71, "0"},
                         {91, "1"}, {92, "2"}, {72, "0"}, {73, "1"}, {93, "3"}, {10, "0"}, {20, "0"}, {10, "5"},
                         {20, "0"}, {10, "5"}, {20, "5"}, {97, "0"}, {75, "0"}, {76, "1"}, {98, "0"}},
         kPolyPolygon16},
        {"edge hatch", {{0, "HATCH"}, {8, "0"}, {10, "0"}, {20, "0"}, {30, "0"}, {2, "SOLID"}, {70, "1"}, {71, "0"},
                        {91, "1"}, {92, "1"}, {93, "2"}, {72, "1"}, {10, "0"}, {20, "0"}, {11, "5"}, {21, "0"},
                        {72, "2"}, {10, "2.5"}, {20, "0"}, {40, "2.5"}, {50, "0"}, {51, "180"}, {73, "1"},
                        {97, "0"}, {75, "0"}, {76, "1"}, {98, "0"}},
         kPolyPolygon16},
        {"3D face", {{0, "3DFACE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "4"}, {21, "0"}, {12, "4"}, {22, "4"}, {13, "0"}, {23, "4"}},
         kPolyline16},
        {"text", Text(0, 0, 2.5, "A1"), kExtTextOutW},
        {"multi-line text", MText(0, 0, 2.5, "A1\\PB2"), kExtTextOutW},
        {"dimension's block", {{0, "DIMENSION"}, {8, "0"}, {2, "*D1"}, {10, "0"}, {20, "0"}, {70, "0"}}, kExtTextOutW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drawing d;
        // The block is there for the dimension case: DIMENSION has no text of its own here, so a
        // text record can only come from *D1. The other cases leave it unused, and it must not be
        // drawn for them.
        d.blocks = {{"*D1", {Line(0, 0, 10, 0), Text(4, 1, 1, "10")}}};
        d.entities = {c.entity};
        EXPECT_GE(Count(Export(d), c.record), 1);
    }
}

TEST(CadExport, ControlLineIsTheLastPolylineRecord)
{
    Drawing d;
    d.entities = {Line(0, 0, 100, 0), {{0, "CIRCLE"}, {8, "0"}, {10, "5"}, {20, "5"}, {40, "3"}}, Text(0, 0, 2, "7")};
    const TMetafile mf = Export(d, true);
    const auto& recs = mf.Records();
    size_t last = 0;
    for (size_t i = 0; i < recs.size(); ++i)
        if (recs[i].type == kPolyline16) last = i;
    // Zero means no polyline was found, as record 0 is the metafile's header.
    ASSERT_GT(last, 0u);
    uint32_t points;
    // The point count follows the type, the size and the bounding box. Two points tell the added
    // line from the circle, which takes many.
    std::memcpy(&points, recs[last].data + 24, 4);
    EXPECT_EQ(points, 2u);
    // The line, the circle and the control line give one polyline each; the text must add none.
    EXPECT_EQ(Count(mf, kPolyline16), 3);
}

TEST(CadExport, BlocksExpandNestedWithTheirAttributes)
{
    Drawing d;
    // PAIR draws LEAF twice, the second time turned and stretched. The last insert repeats LEAF in
    // 3 columns and 2 rows, so lines and block texts both come to 2 + 6 = 8. The attribute belongs
    // to the insert before it and is drawn once.
    d.blocks = {{"LEAF", {Line(0, 0, 1, 0), Text(0, 1, 1, "in block")}},
                {"PAIR", {Insert("LEAF", 0, 0), Insert("LEAF", 5, 0, {{50, "90"}, {41, "2"}})}}};
    d.entities = {Insert("PAIR", 10, 10, {{66, "1"}}),
                  {{0, "ATTRIB"}, {8, "0"}, {10, "10"}, {20, "12"}, {40, "1"}, {1, "POS 5"}, {2, "TAG"}, {70, "0"}},
                  {{0, "SEQEND"}, {8, "0"}},
                  Insert("LEAF", 0, 0, {{70, "3"}, {71, "2"}, {44, "5"}, {45, "5"}})};
    const TMetafile mf = Export(d);
    EXPECT_EQ(Count(mf, kPolyline16), 2 + 6);
    const std::vector<std::string> texts = Texts(mf);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "in block"), 8);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "POS 5"), 1);
}

TEST(CadExport, BlockThatInsertsItselfIsRefused)
{
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "itself" : "through another");
        Drawing d;
        if (direct)
            d.blocks = {{"LOOP", {Line(0, 0, 1, 1), Insert("LOOP", 1, 1)}}};
        else
            d.blocks = {{"LOOP", {Insert("OTHER", 1, 1)}}, {"OTHER", {Insert("loop", 1, 1)}}};
        d.entities = {Insert("LOOP", 0, 0)};
        try {
            Export(d);
            // Reached when the export ends without an exception, which would otherwise pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const EOleException& e) {
            EXPECT_NE(platform::ToUtf8(e.Message()).find("вставляет сам себя"), std::string::npos) << e.what();
        }
    }
}

TEST(CadExport, ColoursByNumberLayerAndBlock)
{
    Drawing d;
    d.layers = {{{2, "0"}, {70, "0"}, {62, "7"}}, {{2, "GREEN"}, {70, "0"}, {62, "3"}}};
    // Colour 256 means by layer, so the line takes 3 from GREEN. In the block below, colour 0
    // means by block, so that line takes 5 from the insert.
    Groups onGreen = Line(0, 0, 1, 1, 256);
    onGreen[1].second = "GREEN";
    d.blocks = {{"B", {Line(0, 0, 2, 2, 0)}}};
    d.entities = {Line(0, 0, 1, 0, 1), onGreen, Insert("B", 0, 0, {{62, "5"}}), Line(0, 0, 3, 0, 7),
                  {{0, "LINE"}, {8, "0"}, {420, "16744448"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "2"}}};
    const std::vector<uint32_t> pens = PenColors(Export(d));
    // One pen for each entity, in drawing order. The last is a true colour: 16744448 is 0xFF8000
    // as red, green, blue, and with the bytes turned round for the metafile it is 0x0080FF.
    const std::vector<uint32_t> expect = {0x0000FF, 0x00FF00, 0xFF0000, 0x000000, 0x0080FF};
    EXPECT_EQ(pens, expect);
}

TEST(CadExport, AciPalette)
{
    EXPECT_EQ(AciColor(1), 0x0000FFu);
    EXPECT_EQ(AciColor(10), 0x0000FFu);
    // Number 11 is the red of 10 made paler: red stays FF while green and blue rise to 7F. Number
    // 12 is the same red made darker, down to A5.
    EXPECT_EQ(AciColor(11), 0x7F7FFFu);
    EXPECT_EQ(AciColor(12), 0x0000A5u);
    EXPECT_EQ(AciColor(250), 0x333333u);
    // Colour 7 is drawn black.
    EXPECT_EQ(AciColor(7), 0u);
}

TEST(CadExport, PictureKeepsTheDrawingsProportions)
{
    Drawing d;
    // One line along each axis fixes the extents at 200 by 100, so the expected ratio is 2.
    d.entities = {Line(0, 0, 200, 0), Line(0, 0, 0, 100)};
    const TMetafile mf = Export(d);
    EXPECT_NEAR(double(mf.Width()) / mf.Height(), 2.0, 0.05);  // a thin margin around
}

TEST(CadExport, AlignedAndFitTextsSpanTheirTwoPoints)
{
    for (const char* alignment : {"3", "5"}) {
        SCOPED_TRACE(alignment);
        Drawing d;
        // Alignments 3 and 5 stretch the text between its first point and the one in groups 11 and
        // 21. The plain line below has the same length of 100 and serves as the measure in picture
        // units.
        d.entities = {Line(0, -20, 100, -20), Text(0, 0, 10, "AB12", {{72, alignment}, {11, "100"}, {21, "0"}})};
        const TMetafile mf = Export(d);
        int16_t line[4] = {};
        int32_t span = 0;
        for (const auto& r : mf.Records()) {
            // The two points follow the count as four 16-bit numbers x, y, x, y, so the line's
            // length is line[2] - line[0].
            if (r.type == kPolyline16) std::memcpy(line, r.data + 28, sizeof line);
            if (r.type != kExtTextOutW) continue;
            uint32_t n, offDx;
            std::memcpy(&n, r.data + 44, 4);
            std::memcpy(&offDx, r.data + 72, 4);
            for (uint32_t i = 0; i < n; ++i) {
                int32_t dx;
                std::memcpy(&dx, r.data + offDx + 4 * i, 4);
                // The advances of all characters are added up, over several text records if there
                // are any. Each is a rounded whole number, hence the tolerance of 2.
                span += dx;
            }
        }
        EXPECT_NEAR(span, line[2] - line[0], 2);
    }
}

TEST(CadExport, EveryLineDrawsInItsColourPastTheKeptPens)
{
    // More colours than the pens the export keeps, each used twice, far apart.
    Drawing d;
    std::vector<uint32_t> expect;
    for (int pass = 0; pass < 2; ++pass)
        for (int aci = 1; aci <= 90; ++aci) {
            // The first pass goes from 1 to 90 and the second from 90 back to 1. Colour 1 thus
            // returns after 178 other lines, long after its pen may have been dropped, while 90 is
            // used twice in a row.
            const int color = pass ? 91 - aci : aci;
            d.entities.push_back(Line(0, double(d.entities.size()), 100, double(d.entities.size()), color));
            expect.push_back(AciColor(color));
        }
    const TMetafile mf = Export(d);
    std::map<uint32_t, uint32_t> objects;  // handle -> pen colour
    // No palette colour has this value, so a line drawn before a pen is selected shows up as a
    // mismatch.
    uint32_t pen = 0xFFFFFFFF;
    std::vector<uint32_t> drawn;
    for (const auto& r : mf.Records()) {
        uint32_t handle = 0, color = 0;
        // Shorter records have no room for a handle at byte 8.
        if (r.size >= 12) std::memcpy(&handle, r.data + 8, 4);
        if (r.type == kCreatePen) {
            std::memcpy(&color, r.data + 24, 4);
            objects[handle] = color;
        } else if (r.type == 37 /* select */ && objects.count(handle)) {
            pen = objects[handle];
        } else if (r.type == 40 /* delete */) {
            // A deleted number may be given to another object. Forgetting it here means that
            // selecting a dropped pen does not count, and the next line is seen in the wrong
            // colour.
            objects.erase(handle);
        } else if (r.type == kPolyline16) {
            drawn.push_back(pen);
        }
    }
    EXPECT_EQ(drawn, expect);
}

TEST(CadExport, CurvesBoxesUnderInsertsAreTheirExtremes)
{
    // The box of an insert of one curve against the curve sampled densely
    // through the insert's rotation and unequal scales.
    struct Case {
        const char* name;
        Groups curve;
        // The span must run upwards, so the arc from 300 to 60 degrees is given as 300 to 420. The
        // tilted ellipse has its major axis end at (3, 4), so rx = 5 and ry = 0.3 * 5 = 1.5.
        double cx, cy, rx, ry, major, a0, a1;  // the curve as an ellipse: axes, major axis angle, span (radians)
    } cases[] = {
        {"circle", {{0, "CIRCLE"}, {8, "0"}, {10, "5"}, {20, "3"}, {40, "4"}}, 5, 3, 4, 4, 0, 0, 2 * M_PI},
        {"arc across 0 degrees", {{0, "ARC"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "10"}, {50, "300"}, {51, "60"}},
         0, 0, 10, 10, 0, 300 * M_PI / 180, 420 * M_PI / 180},
        {"short arc", {{0, "ARC"}, {8, "0"}, {10, "1"}, {20, "1"}, {40, "3"}, {50, "100"}, {51, "110"}},
         1, 1, 3, 3, 0, 100 * M_PI / 180, 110 * M_PI / 180},
        {"tilted ellipse", {{0, "ELLIPSE"}, {8, "0"}, {10, "2"}, {20, "2"}, {11, "3"}, {21, "4"}, {40, "0.3"}, {41, "0"}, {42, Num(2 * M_PI)}},
         2, 2, 5, 1.5, std::atan2(4, 3), 0, 2 * M_PI},
        {"part of an ellipse", {{0, "ELLIPSE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "0"}, {21, "6"}, {40, "0.5"}, {41, "1"}, {42, "4"}},
         0, 0, 6, 3, M_PI / 2, 1, 4},
    };
    for (const Case& c : cases) {
        for (const char* rotation : {"0", "30"}) {
            SCOPED_TRACE(std::string(c.name) + ", insert rotated " + rotation);
            Drawing d;
            d.blocks = {{"C", {c.curve}}};
            // Unequal scales with a rotation are the hard case: the box of the turned curve is not
            // the turned box of the curve.
            d.entities = {Insert("C", 10, 20, {{41, "2"}, {42, "0.5"}, {50, rotation}})};
            testutil::TempFolder dir;
            testutil::WriteFile(dir.File("d.dxf"), Build(d));
            auto app = CreateOleObject(kAcadApplicationClassId);
            app->Documents().Open(dir.File("d.dxf"));
            TVariantPoint lo, hi;
            app->ActiveDocument().ModelSpace().Item(0).GetBoundingBox(lo, hi);
            const double rot = std::atof(rotation) * M_PI / 180;
            double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
            for (int i = 0; i <= 200000; ++i) {
                // Both ends of the span are sampled. Between samples an extreme is missed by a few
                // billionths at most for these sizes, well within the tolerance of 1e-6.
                const double a = c.a0 + (c.a1 - c.a0) * i / 200000;
                const double ex = c.rx * std::cos(a), ey = c.ry * std::sin(a);
                // The order is that of an insert: tilt and centre of the curve, then the scales,
                // then the rotation and the shift to (10, 20). Rotating before scaling would give
                // another shape.
                const double bx = (c.cx + ex * std::cos(c.major) - ey * std::sin(c.major)) * 2;
                const double by = (c.cy + ex * std::sin(c.major) + ey * std::cos(c.major)) * 0.5;
                const double x = 10 + bx * std::cos(rot) - by * std::sin(rot), y = 20 + bx * std::sin(rot) + by * std::cos(rot);
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
            EXPECT_NEAR(lo[0], x0, 1e-6);
            EXPECT_NEAR(lo[1], y0, 1e-6);
            EXPECT_NEAR(hi[0], x1, 1e-6);
            EXPECT_NEAR(hi[1], y1, 1e-6);
        }
    }
}

TEST(CadExport, InvisibleEdgesOfA3DFaceAreLeftOut)
{
    struct Case {
        const char* flags;
        int polylines;
    } cases[] = {{"0", 1}, {"1", 3}, {"5", 2}, {"15", 0}};
    // The bits 1, 2, 4 and 8 hide one edge each. With none hidden the face is a single closed
    // polyline; otherwise each remaining edge is one of its own, so 5 = 1 + 4 leaves two. The
    // separate line accounts for the added 1 and keeps the picture from being empty when all four
    // are hidden.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Drawing d;
        d.entities = {Line(-1, -1, 5, 5),
                      {{0, "3DFACE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "4"}, {21, "0"}, {12, "4"}, {22, "4"},
                       {13, "0"}, {23, "4"}, {70, c.flags}}};
        EXPECT_EQ(Count(Export(d), kPolyline16), 1 + c.polylines);
    }
}
