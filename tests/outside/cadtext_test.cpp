// Where texts lie: the box the application reports for single-line and
// multi-line texts, against boxes worked out here from the font's metrics.
#include "outside/cadapp/cadapplication.h"
#include "tests/outside/cadfixtures.h"
#include "tests/support/testutil.h"

#include <QFont>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>

using namespace cad;
using namespace cadfix;

namespace {

// Advance and descent of a text at a capital height of h, measured at a size
// of its own.
struct Face {
    QFontMetricsF fm;
    explicit Face(const char* family) : fm(Font(family)) {}
    static QFont Font(const char* family)
    {
        QFont f(QString::fromLatin1(family));
        f.setPixelSize(1000);
        f.setHintingPreference(QFont::PreferNoHinting);
        f.setKerning(false);
        return f;
    }
    double W(const char* text, double h) const { return fm.horizontalAdvance(QString::fromUtf8(text)) * h / fm.capHeight(); }
    double D(double h) const { return fm.descent() * h / fm.capHeight(); }
};

struct Box {
    double x0, y0, x1, y1;
};

struct Case {
    const char* name;
    Groups entity;
    Box expect;
};

Box Measure(const Groups& entity, const std::vector<Groups>& styles)
{
    Drawing d;
    d.styles = styles;
    d.entities = {entity};
    auto app = CreateOleObject(kAcadApplicationClassId);
    testutil::TempFolder dir;
    testutil::WriteFile(dir.File("t.dxf"), Build(d));
    app->Documents().Open(dir.File("t.dxf"));
    TVariantPoint lo, hi;
    app->ActiveDocument().ModelSpace().Item(0).GetBoundingBox(lo, hi);
    return Box{lo[0], lo[1], hi[0], hi[1]};
}

void Check(const Case& c, const std::vector<Groups>& styles)
{
    SCOPED_TRACE(c.name);
    const Box b = Measure(c.entity, styles);
    const double tol = 0.006 * std::max(c.expect.x1 - c.expect.x0, c.expect.y1 - c.expect.y0) + 1e-6;
    EXPECT_NEAR(b.x0, c.expect.x0, tol);
    EXPECT_NEAR(b.y0, c.expect.y0, tol);
    EXPECT_NEAR(b.x1, c.expect.x1, tol);
    EXPECT_NEAR(b.y1, c.expect.y1, tol);
}

const std::vector<Groups> kStyles = {
    {{2, "STANDARD"}, {70, "0"}, {40, "0.0"}, {41, "1.0"}, {50, "0.0"}, {3, "arial.ttf"}},
    {{2, "NARROW"}, {70, "0"}, {40, "0.0"}, {41, "0.5"}, {50, "0.0"}, {3, "arial.ttf"}},
    {{2, "SERIF"}, {70, "0"}, {40, "0.0"}, {41, "1.0"}, {50, "0.0"}, {3, "times.ttf"}},
    {{2, "SHAPES"}, {70, "0"}, {40, "0.0"}, {41, "1.0"}, {50, "0.0"}, {3, "txt.shx"}},
};

// The extended data of a text in columns of width w, gutter g, flowing at height h.
Groups DynamicColumns(double w, double g, double h)
{
    return {{1001, "ACAD"}, {1000, "ACAD_MTEXT_COLUMN_INFO_BEGIN"}, {1070, "75"}, {1070, "2"}, {1070, "79"}, {1070, "1"},
            {1070, "48"}, {1040, Num(w)}, {1070, "49"}, {1040, Num(g)}, {1000, "ACAD_MTEXT_COLUMN_INFO_END"},
            {1000, "ACAD_MTEXT_DEFINED_HEIGHT_BEGIN"}, {1070, "46"}, {1040, Num(h)}, {1000, "ACAD_MTEXT_DEFINED_HEIGHT_END"}};
}

}  // namespace

TEST(CadTextBox, SingleLineTexts)
{
    const Face sans("Liberation Sans"), serif("Liberation Serif");
    const double W = sans.W("AB12", 10), D = sans.D(10);
    const double t30 = std::tan(30 * M_PI / 180), fit = 100 / W;
    auto at = [](const Groups& extra) { return Text(100, 50, 10, "AB12", extra); };
    const Groups p2 = {{11, "100"}, {21, "50"}, {31, "0"}};
    auto with = [&](Groups g) {
        g.insert(g.end(), p2.begin(), p2.end());
        return at(g);
    };
    const Case cases[] = {
        {"left on the baseline", at({}), {100, 50 - D, 100 + W, 60}},
        {"height is the capitals' height", Text(100, 50, 5, "AB12"), {100, 50 - D / 2, 100 + W / 2, 55}},
        {"width factor", at({{41, "2"}}), {100, 50 - D, 100 + 2 * W, 60}},
        {"style's width factor", at({{7, "NARROW"}}), {100, 50 - D, 100 + W / 2, 60}},
        {"serif face", at({{7, "SERIF"}}), {100, 50 - serif.D(10), 100 + serif.W("AB12", 10), 60}},
        {"SHX font as sans", at({{7, "SHAPES"}}), {100, 50 - D, 100 + W, 60}},
        {"centre", with({{72, "1"}}), {100 - W / 2, 50 - D, 100 + W / 2, 60}},
        {"right", with({{72, "2"}}), {100 - W, 50 - D, 100, 60}},
        {"middle", with({{72, "4"}}), {100 - W / 2, 45 - D, 100 + W / 2, 55}},
        {"top", with({{73, "3"}}), {100, 40 - D, 100 + W, 50}},
        {"bottom", with({{73, "1"}}), {100, 50, 100 + W, 60 + D}},
        {"vertical middle", with({{73, "2"}}), {100, 45 - D, 100 + W, 55}},
        {"rotated 90", at({{50, "90"}}), {90, 50, 100 + D, 50 + W}},
        {"rotated 180", at({{50, "180"}}), {100 - W, 40, 100, 50 + D}},
        {"oblique 30", at({{51, "30"}}), {100 - D * t30, 50 - D, 100 + W + 10 * t30, 60}},
        {"mirrored in x", at({{71, "2"}}), {100 - W, 50 - D, 100, 60}},
        {"upside down", at({{71, "4"}}), {100, 40, 100 + W, 50 + D}},
        {"aligned", at({{72, "3"}, {11, "200"}, {21, "50"}}), {100, 50 - D * fit, 200, 50 + 10 * fit}},
        {"fit", at({{72, "5"}, {11, "200"}, {21, "50"}}), {100, 50 - D, 200, 60}},
    };
    for (const Case& c : cases) Check(c, kStyles);
}

TEST(CadTextBox, MultiLineTexts)
{
    const Face sans("Liberation Sans"), serif("Liberation Serif");
    const double AB = sans.W("AB", 10), CD = sans.W("CD", 10), line = 10 * 5.0 / 3.0;
    const Case cases[] = {
        {"two paragraphs", MText(0, 0, 10, "AB\\PCD"), {0, -(10 + line), std::max(AB, CD), 0}},
        {"caret line break", MText(0, 0, 10, "AB^JCD"), {0, -(10 + line), std::max(AB, CD), 0}},
        {"height code", MText(0, 0, 10, "\\H20;AB"), {0, -20, 2 * AB, 0}},
        {"relative height scoped by braces", MText(0, 0, 10, "{\\H2x;AB}CD"), {0, -20, 2 * AB + CD, 0}},
        {"width code", MText(0, 0, 10, "{\\W2;AB}CD"), {0, -10, 2 * AB + CD, 0}},
        {"font code", MText(0, 0, 10, "\\fTimes New Roman|b0|i0;AB"), {0, -10, serif.W("AB", 10), 0}},
        {"codes do not count", MText(0, 0, 10, "\\LA\\lB\\C1;\\Q15;"), {0, -10, AB, 0}},
        {"stacked fraction", MText(0, 0, 10, "\\S1^2;"), {0, -10, sans.W("1", 7), 0}},
        {"middle centre", MText(0, 0, 10, "AB", {{71, "5"}}), {-AB / 2, -5, AB / 2, 5}},
        {"bottom right", MText(0, 0, 10, "AB", {{71, "9"}}), {-AB, 0, 0, 10}},
        {"wrapped at the reference width", MText(0, 0, 10, "AB CD", {{41, Num(sans.W("AB CD", 10) * 0.7)}}),
         {0, -(10 + line), std::max(AB, CD), 0}},
        {"no wrapping at a non-breaking space", MText(0, 0, 10, "AB\\~CD", {{41, Num(sans.W("AB CD", 10) * 0.7)}}),
         {0, -10, sans.W("AB\u00A0CD", 10), 0}},
        {"rotated 90", MText(0, 0, 10, "AB", {{50, "90"}}), {0, 0, 10, AB}},
        {"direction vector", MText(0, 0, 10, "AB", {{11, "0"}, {21, "1"}, {31, "0"}}), {0, 0, 10, AB}},
        // From 2018 on a copy of the text's frame follows group 101; its 10 is a
        // direction and its 11 the insertion point, neither of the text itself.
        {"embedded object", MText(50, 60, 10, "AB", {{101, "Embedded Object"}, {70, "1"}, {10, "1"}, {20, "0"}, {30, "0"},
                                                    {11, "50"}, {21, "60"}, {31, "0"}, {40, "0"}}),
         {50, 50, 50 + AB, 60}},
        {"dynamic columns flow at their height", MText(0, 0, 10, "AB\\PCD\\PEF", DynamicColumns(30, 5, 10 + line)),
         {0, -(10 + line), 35 + sans.W("EF", 10), 0}},
        {"static columns break at \\N", MText(0, 0, 10, "AB\\NCD", {{101, "Embedded Object"}, {71, "1"}, {44, "30"}, {45, "5"}}),
         {0, -10, 35 + CD, 0}},
    };
    for (const Case& c : cases) Check(c, kStyles);
}
