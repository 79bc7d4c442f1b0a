// Drawing enhanced metafiles with QPainter: pixels of small drawings built
// here, robustness against damaged records, the sample files, and agreement
// with an independent converter (emf2svg) on the samples both draw well.
#include "platform/gdi/emfrenderer.h"
#include "platform/gdi/emfwriter_p.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/picture.h"

#include "tests/gdi/emftestutil.h"
#include "tests/support/testutil.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <gtest/gtest.h>

#include <emf2svg.h>

#include <filesystem>
#include <functional>
#include <set>

using namespace platform;
using platform::detail::RecordBuilder;

namespace {

// ---- building metafiles -------------------------------------------------------
// The reference device has 4 pixels per millimetre; the frame covers w x h
// device pixels from the origin.
std::string Header(int w, int h, uint32_t nBytes, uint32_t nRecords)
{
    // One pixel is 0.25 mm, or 25 of the frame's hundredths of a millimetre, so a width of 200
    // gives a frame of 5000. The device is given as 1000 pixels over 250 mm, and again as 250000
    // micrometres. The fields add up to 108 bytes, the size that Emf::Bytes and the damage test
    // count on.
    RecordBuilder b(EMR_HEADER);
    b.Rect({0, 0, w - 1, h - 1}).Rect({0, 0, w * 25, h * 25});
    b.U32(ENHMETA_SIGNATURE).U32(ENHMETA_VERSION).U32(nBytes).U32(nRecords);
    b.U16(32).U16(0).U32(0).U32(0).U32(0);
    b.I32(1000).I32(1000).I32(250).I32(250);
    b.U32(0).U32(0).U32(0).I32(250000).I32(250000);
    return b.Finish();
}

// Collects finished records in drawing order. The header and the end record are made anew in
// Bytes, so records can be added after a rendering and the whole drawn again.
struct Emf {
    int w = 200, h = 100;
    std::vector<std::string> records;

    Emf& operator<<(std::string rec)
    {
        records.push_back(std::move(rec));
        return *this;
    }
    std::string Bytes() const
    {
        RecordBuilder eof(EMR_EOF);
        // An end record without a palette; its last field repeats the record's own size, 20 bytes.
        eof.U32(0).U32(16).U32(20);
        std::string tail = eof.Finish();
        size_t body = tail.size();
        for (const auto& r : records) body += r.size();
        // The header states the size of the whole file and the number of records, so the sizes are
        // summed first. The 2 stands for the header and the end record.
        std::string out = Header(w, h, uint32_t(108 + body), uint32_t(records.size() + 2));
        for (const auto& r : records) out += r;
        return out + tail;
    }
};

std::string Value(uint32_t type, uint32_t v) { return RecordBuilder(type).U32(v).Finish(); }
std::string Pair(uint32_t type, int32_t a, int32_t b) { return RecordBuilder(type).I32(a).I32(b).Finish(); }
std::string Box(uint32_t type, int l, int t, int r, int b) { return RecordBuilder(type).Rect({l, t, r, b}).Finish(); }
// The width is stored as a point, of which x counts and y is left 0. The first field is the handle
// number that Select later names.
std::string Pen(uint32_t ih, uint32_t style, int width, COLORREF c)
{
    return RecordBuilder(EMR_CREATEPEN).U32(ih).U32(style).I32(width).I32(0).U32(c).Finish();
}
std::string Brush(uint32_t ih, uint32_t style, COLORREF c, uint32_t hatch = 0)
{
    return RecordBuilder(EMR_CREATEBRUSHINDIRECT).U32(ih).U32(style).U32(c).U32(hatch).Finish();
}
std::string Select(uint32_t ih) { return Value(EMR_SELECTOBJECT, ih); }
// The high bit marks a stock object, so it needs no create record first.
std::string Stock(uint32_t s) { return Select(ENHMETA_STOCK_OBJECT | s); }
std::string Font(uint32_t ih, int height, uint8_t charset = ANSI_CHARSET, const char* face = "Liberation Sans",
                 int escapement = 0)
{
    RecordBuilder b(EMR_EXTCREATEFONTINDIRECTW);
    // A negative height asks for the character height without internal leading. The angle is in
    // tenths of a degree and is given for both the line and the characters.
    b.U32(ih).I32(height).I32(0).I32(escapement).I32(escapement).I32(FW_NORMAL);
    b.U8(0).U8(0).U8(0).U8(charset).U8(0).U8(0).U8(0).U8(0);
    // The name field holds 32 characters, zero-filled; copying stops at 31 so that a terminator
    // remains. Widening byte by byte is right for ASCII names only.
    char16_t name[32] = {};
    for (int i = 0; face[i] && i < 31; ++i) name[i] = char16_t(face[i]);
    b.Raw(name, sizeof name);
    return b.Finish();
}
std::string Xform(uint32_t type, XFORM x, uint32_t mode = 0)
{
    RecordBuilder b(type);
    b.Struct(x);
    // The mode field exists only in the modify record; the set record ends after the matrix.
    if (type == EMR_MODIFYWORLDTRANSFORM) b.U32(mode);
    return b.Finish();
}
std::string Poly16(uint32_t type, std::vector<POINTS> pts)
{
    RecordBuilder b(type);
    // The bounds are left empty, so a renderer that clipped to them or skipped by them would fail
    // these tests.
    b.Rect({0, 0, 0, 0}).U32(uint32_t(pts.size()));
    for (auto p : pts) b.I16(p.x).I16(p.y);
    return b.Finish();
}
std::string PolyPoly16(uint32_t type, std::vector<std::vector<POINTS>> polys)
{
    RecordBuilder b(type);
    // The layout is the number of polygons, the total number of points, the count for each
    // polygon, then the points one after another. A square with a square hole gives 2, 8, 4, 4 and
    // eight points.
    uint32_t n = 0;
    for (auto& p : polys) n += uint32_t(p.size());
    b.Rect({0, 0, 0, 0}).U32(uint32_t(polys.size())).U32(n);
    for (auto& p : polys) b.U32(uint32_t(p.size()));
    for (auto& p : polys)
        for (auto q : p) b.I16(q.x).I16(q.y);
    return b.Finish();
}
// EXTTEXTOUTW or, with bytes, EXTTEXTOUTA; dx optional.
std::string Text(int x, int y, const std::u16string& text, std::vector<int32_t> dx = {}, uint32_t options = 0)
{
    RecordBuilder b(EMR_EXTTEXTOUTW);
    b.Rect({0, 0, -1, -1}).U32(GM_COMPATIBLE).F32(1).F32(1);
    b.I32(x).I32(y).U32(uint32_t(text.size()));
    // The offsets of the string and of the spacing count from the start of the record and are
    // known only once the fixed part is written, so zeros are put in and patched later.
    size_t offString = b.Offset();
    b.U32(0).U32(options).Rect({0, 0, 0, 0});
    size_t offDx = b.Offset();
    b.U32(0);
    b.PatchU32(offString, uint32_t(b.Offset()));
    // Padding keeps the 32-bit spacing values aligned: three characters take 6 bytes and get 2
    // more.
    b.Raw(text.data(), text.size() * 2).Pad4();
    // Without spacing values the offset stays 0, and the renderer has to take the advances from
    // the font.
    if (!dx.empty()) {
        b.PatchU32(offDx, uint32_t(b.Offset()));
        for (int32_t d : dx) b.I32(d);
    }
    return b.Finish();
}
std::string TextA(int x, int y, const std::string& bytes)
{
    // The same layout with one byte per character, which leaves the meaning of the bytes to the
    // charset of the selected font.
    RecordBuilder b(EMR_EXTTEXTOUTA);
    b.Rect({0, 0, -1, -1}).U32(GM_COMPATIBLE).F32(1).F32(1);
    b.I32(x).I32(y).U32(uint32_t(bytes.size()));
    size_t offString = b.Offset();
    b.U32(0).U32(0).Rect({0, 0, 0, 0}).U32(0);
    b.PatchU32(offString, uint32_t(b.Offset()));
    b.Raw(bytes.data(), bytes.size());
    return b.Finish();
}
// STRETCHDIBITS of a DIB (header + colour table, bits) into a logical rectangle.
std::string StretchDib(int x, int y, int cx, int cy, const std::string& bmi, const std::string& bits, int srcW,
                       int srcH)
{
    RecordBuilder b(EMR_STRETCHDIBITS);
    b.Rect({0, 0, 0, 0}).I32(x).I32(y).I32(0).I32(0).I32(srcW).I32(srcH);
    // The fixed part is 80 bytes, so the bitmap header starts there and the pixels follow right
    // after it. A wrong sum here would make the renderer read the picture from the wrong place.
    b.U32(80).U32(uint32_t(bmi.size())).U32(uint32_t(80 + bmi.size())).U32(uint32_t(bits.size()));
    b.U32(DIB_RGB_COLORS).U32(SRCCOPY).I32(cx).I32(cy);
    b.Raw(bmi.data(), bmi.size()).Raw(bits.data(), bits.size());
    return b.Finish();
}
std::string InfoHeader(int w, int h, int bpp, uint32_t compression, uint32_t colors, std::vector<uint32_t> extra)
{
    std::string s;
    // A negative height means that the rows are stored from the top down. The extra words follow
    // the header as colour masks or palette entries.
    BITMAPINFOHEADER ih{40, w, h, 1, uint16_t(bpp), compression, 0, 0, 0, colors, 0};
    s.append(reinterpret_cast<const char*>(&ih), sizeof ih);
    for (uint32_t e : extra) s.append(reinterpret_cast<const char*>(&e), 4);
    return s;
}

// Stretches the frame over the whole image. A background other than white lets a test tell
// untouched pixels from ones painted white.
QImage Render(const std::string& emf, int w, int h, QColor background = Qt::white)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(background);
    QPainter p(&img);
    PlayEnhMetaFile(p, detail::AsBytes(emf), QRectF(0, 0, w, h));
    p.end();
    return img;
}
QImage Render(const Emf& e, int scale = 1) { return Render(e.Bytes(), e.w * scale, e.h * scale); }

// Compares channel by channel with a tolerance, so slightly blended pixels still match.
bool Near(QColor a, QColor b, int tol = 40)
{
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}
std::string Describe(QColor c) { return c.name().toStdString(); }

// A macro rather than a function, so that a failure is reported at the line of the test that used
// it.
#define EXPECT_PIXEL(img, x, y, color)                                                              \
    EXPECT_TRUE(Near(QColor((img).pixel((x), (y))), (color)))                                        \
        << "at " << (x) << "," << (y) << ": " << Describe(QColor((img).pixel((x), (y)))) << " wanted " \
        << Describe(color)

// Bounding box of pixels near a colour.
QRect Extent(const QImage& img, QColor c, int tol = 60)
{
    // Starts as a null rectangle, which a union ignores. If no pixel matches, the result is empty,
    // and tests use that to assert that nothing was drawn.
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (Near(QColor(img.pixel(x, y)), c, tol)) r |= QRect(x, y, 1, 1);
    return r;
}

// These are values for the records, with red in the lowest byte. Expected pixels are given as
// QColor instead, so a swap of red and blue in the renderer shows up.
constexpr COLORREF kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255), kGreen = RGB(0, 160, 0);

// ---- shapes, pens, brushes ----------------------------------------------------------

struct Probe {
    int x, y;
    QColor color;
};
// One drawing and the pixels to check in it; several tests share this form, each adding its own
// common records before or after the listed ones.
struct FigureCase {
    const char* name;
    std::vector<std::string> records;
    std::vector<Probe> probes;
};

TEST(EmfRenderer, FiguresLandWhereTheRecordsPutThem)
{
    // The background is grey because the default brush is white: on white, a filled inside and an
    // untouched one would look alike.
    const QColor red(255, 0, 0), white(Qt::white), black(Qt::black), blue(0, 0, 255), bg(128, 128, 128);
    // Probes lie a pixel or two on either side of an edge: for a box from 20 to 80, x = 21 and 78
    // are inside, 18 and 82 outside. The pie runs from the point on the right to the point at the
    // top, so going counter-clockwise fills only the upper right quarter; the other direction
    // would fill the other three.
    const std::vector<FigureCase> cases = {
        {"filled rectangle, null pen",
         {Brush(1, BS_SOLID, kRed), Select(1), Stock(NULL_PEN), Box(EMR_RECTANGLE, 20, 10, 80, 50)},
         {{50, 30, red}, {21, 11, red}, {78, 48, red}, {18, 30, bg}, {82, 30, bg}, {50, 52, bg}}},
        {"the default brush is white, the default pen black",
         {Box(EMR_RECTANGLE, 20, 10, 80, 50)},
         {{50, 30, white}, {20, 30, black}, {50, 10, black}}},
        {"null brush leaves the inside alone",
         {Stock(NULL_BRUSH), Box(EMR_RECTANGLE, 20, 10, 80, 50)},
         {{50, 30, bg}, {20, 30, black}}},
        {"ellipse",
         {Brush(1, BS_SOLID, kBlue), Select(1), Box(EMR_ELLIPSE, 100, 0, 200, 100)},
         {{150, 50, blue}, {103, 3, bg}, {196, 96, bg}}},
        {"polygon16 with a 16-bit triangle",
         {Brush(1, BS_SOLID, kRed), Select(1), Stock(NULL_PEN),
          Poly16(EMR_POLYGON16, {{0, 0}, {100, 0}, {0, 100}})},
         {{10, 10, red}, {90, 90, bg}}},
        {"polypolygon with a hole (alternate fill)",
         {Brush(1, BS_SOLID, kRed), Select(1), Stock(NULL_PEN),
          PolyPoly16(EMR_POLYPOLYGON16, {{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{40, 40}, {60, 40}, {60, 60}, {40, 60}}})},
         {{20, 20, red}, {50, 50, bg}}},
        {"polypolygon with winding fill fills the hole",
         {Value(EMR_SETPOLYFILLMODE, WINDING), Brush(1, BS_SOLID, kRed), Select(1), Stock(NULL_PEN),
          PolyPoly16(EMR_POLYPOLYGON16, {{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{40, 40}, {60, 40}, {60, 60}, {40, 60}}})},
         {{20, 20, red}, {50, 50, red}}},
        {"stock black brush",
         {Stock(BLACK_BRUSH), Box(EMR_RECTANGLE, 0, 0, 50, 50)},
         {{25, 25, black}}},
        {"pie: the quarter from 0 to 90 degrees is counter-clockwise",
         {Brush(1, BS_SOLID, kRed), Select(1), Stock(NULL_PEN),
          RecordBuilder(EMR_PIE).Rect({0, 0, 100, 100}).Point({100, 50}).Point({50, 0}).Finish()},
         {{75, 25, red}, {75, 75, bg}, {25, 25, bg}}},
        {"path filled",
         {Brush(1, BS_SOLID, kBlue), Select(1), RecordBuilder(EMR_BEGINPATH).Finish(), Pair(EMR_MOVETOEX, 10, 10),
          Pair(EMR_LINETO, 90, 10), Pair(EMR_LINETO, 90, 90), RecordBuilder(EMR_CLOSEFIGURE).Finish(),
          RecordBuilder(EMR_ENDPATH).Finish(), RecordBuilder(EMR_FILLPATH).Rect({0, 0, 0, 0}).Finish()},
         {{80, 30, blue}, {20, 80, bg}}},
    };
    // Each case gets a fresh metafile, so no selected object or mode carries over to the next.
    for (const FigureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Emf e;
        for (const auto& r : c.records) e << r;
        QImage img = Render(e.Bytes(), e.w, e.h, QColor(128, 128, 128));
        for (const Probe& p : c.probes) EXPECT_PIXEL(img, p.x, p.y, p.color);
    }
}

TEST(EmfRenderer, HatchedBrushShowsTheBackgroundModeBetweenItsLines)
{
    for (uint32_t mode : {TRANSPARENT, OPAQUE}) {
        SCOPED_TRACE(mode);
        Emf e;
        e << Value(EMR_SETBKMODE, mode) << Value(EMR_SETBKCOLOR, kGreen) << Brush(1, BS_HATCHED, kBlue, HS_CROSS)
          << Select(1) << Stock(NULL_PEN) << Box(EMR_RECTANGLE, 0, 0, 200, 100);
        QImage img = Render(e.Bytes(), e.w, e.h, QColor(128, 128, 128));
        // The window is 16 by 16, or 256 pixels, and is away from the edges. Both limits are
        // loose: they ask for clear lines and mostly gaps without fixing the exact spacing of the
        // hatch.
        int lines = 0, gaps = 0;
        for (int y = 40; y < 56; ++y)
            for (int x = 40; x < 56; ++x) {
                QColor c = img.pixel(x, y);
                lines += Near(c, QColor(0, 0, 255));
                // In opaque mode the gaps take the background colour of the records, in
                // transparent mode the grey that was there before.
                gaps += Near(c, mode == OPAQUE ? QColor(0, 160, 0) : QColor(128, 128, 128));
            }
        EXPECT_GT(lines, 16);
        EXPECT_GT(gaps, 100);
    }
}

TEST(EmfRenderer, PenWidthScalesWithTheTarget)
{
    Emf e;
    e << Pen(1, PS_SOLID, 10, kBlue) << Select(1) << Pair(EMR_MOVETOEX, 20, 50) << Pair(EMR_LINETO, 180, 50);
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        // At scale 2 the line must be about 20 pixels high with its middle near 100. The tolerance
        // of 2 allows for soft edges and rounding.
        QRect ink = Extent(Render(e, scale), QColor(0, 0, 255), 100);
        EXPECT_NEAR(ink.height(), 10 * scale, 2);
        EXPECT_NEAR(ink.center().y(), 50 * scale, 2);
    }
    // A zero-width pen stays one pixel wide at any size.
    Emf thin;
    thin << Pen(1, PS_SOLID, 0, kBlue) << Select(1) << Pair(EMR_MOVETOEX, 20, 50) << Pair(EMR_LINETO, 180, 50);
    // The wide colour tolerance also counts half-covered rows as ink, so two rows are allowed even
    // at three times the size.
    EXPECT_LE(Extent(Render(thin, 3), QColor(0, 0, 255), 160).height(), 2);
}

TEST(EmfRenderer, DashedPenLeavesGaps)
{
    Emf e;
    e << Pen(1, PS_DASH, 0, 0) << Select(1) << Pair(EMR_MOVETOEX, 0, 50) << Pair(EMR_LINETO, 200, 50);
    QImage img = Render(e);
    int dark = 0;
    // Counts dark pixels along the line. A solid line would give about 200 and a missing one 0, so
    // the two limits rule out both.
    for (int x = 0; x < 200; ++x) dark += qGray(img.pixel(x, 50)) < 128;
    EXPECT_GT(dark, 100);
    EXPECT_LT(dark, 190);
}

// ---- text -----------------------------------------------------------------------

TEST(EmfRenderer, TextInItsColourAtItsAlignment)
{
    // The rectangles are given as x, y, width and height. For "left baseline" they end at y = 50,
    // so the ink has to stand on the reference point, while "left top" has it hang below.
    struct Case {
        const char* name;
        uint32_t align;
        QRect within;  // where the ink must lie
    };
    // "HHHH" in a 20-pixel font at (60, 50): about 55 wide, caps about 14 high.
    const std::vector<Case> cases = {
        {"left top", TA_LEFT | TA_TOP, QRect(58, 49, 70, 22)},
        {"left baseline", TA_LEFT | TA_BASELINE, QRect(58, 32, 70, 19)},
        {"right bottom", TA_RIGHT | TA_BOTTOM, QRect(0, 28, 62, 23)},
        {"center top", TA_CENTER | TA_TOP, QRect(25, 49, 70, 22)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emf e;
        e << Font(1, -20) << Select(1) << Value(EMR_SETTEXTCOLOR, kRed) << Value(EMR_SETBKMODE, TRANSPARENT)
          << Value(EMR_SETTEXTALIGN, c.align) << Text(60, 50, u"HHHH");
        QRect ink = Extent(Render(e), QColor(255, 0, 0));
        // Stops here when nothing was drawn, since the position of an empty rectangle would only
        // give misleading messages.
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_TRUE(c.within.contains(ink)) << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
        // The size limits catch text that lies inside the rectangle but is too small or has lost
        // characters.
        EXPECT_GT(ink.width(), 35);
        EXPECT_GT(ink.height(), 10);
    }
}

TEST(EmfRenderer, TextDetails)
{
    // Returns the bounds of the black ink for the given records, drawn with a 20-pixel font and no
    // background fill. Records that choose another font or text colour do not fit this helper.
    auto ink = [](std::vector<std::string> recs) {
        Emf e;
        e << Font(1, -20) << Select(1) << Value(EMR_SETBKMODE, TRANSPARENT);
        for (auto& r : recs) e << r;
        return Extent(Render(e), QColor(0, 0, 0), 100);
    };
    // dx spreads the characters.
    EXPECT_GT(ink({Text(10, 10, u"III", {60, 60, 60})}).width(), 110);
    // TA_UPDATECP: the second text starts where the first ended.
    QRect one = ink({Value(EMR_SETTEXTALIGN, TA_UPDATECP), Pair(EMR_MOVETOEX, 10, 10), Text(0, 0, u"HH")});
    // The texts carry the coordinates 0, 0, so only the current position can put them at 10, 10.
    // If drawing did not move that position, the second text would cover the first and the width
    // would not grow.
    QRect two = ink({Value(EMR_SETTEXTALIGN, TA_UPDATECP), Pair(EMR_MOVETOEX, 10, 10), Text(0, 0, u"HH"), Text(0, 0, u"HH")});
    EXPECT_GT(two.width(), one.width() * 3 / 2);
    EXPECT_NEAR(two.left(), one.left(), 1);
    // POLYTEXTOUT draws each of its strings at its own place.
    RecordBuilder poly(EMR_POLYTEXTOUTA);
    // The fixed part is 40 bytes and each of the two string descriptions takes another 40, so the
    // characters start at 120: "HH" there and "II" at 122. Their places are x = 10 and x = 160.
    poly.Rect({0, 0, -1, -1}).U32(GM_COMPATIBLE).F32(1).F32(1).I32(2);
    for (int i = 0; i < 2; ++i)
        poly.I32(10 + 150 * i).I32(60).U32(2).U32(40 + 2 * 40 + 2 * i).U32(ETO_NO_RECT).Rect({0, 0, 0, 0}).U32(0);
    poly.Raw("HHII", 4);
    QRect both = ink({poly.Finish()});
    EXPECT_LE(both.left(), 12);
    // The right edge can only be this far out if the second string used its own position.
    EXPECT_GE(both.right(), 165);
    EXPECT_GE(both.top(), 58);
    // Text inside a path bracket becomes glyph outlines that the path fill paints.
    Emf outlined;
    outlined << Font(1, -40) << Select(1) << Brush(2, BS_SOLID, kRed) << Select(2) << Stock(NULL_PEN)
             << RecordBuilder(EMR_BEGINPATH).Finish() << Text(20, 20, u"HH") << RecordBuilder(EMR_ENDPATH).Finish();
    EXPECT_TRUE(Extent(Render(outlined), QColor(0, 0, 0), 100).isEmpty());  // nothing drawn yet
    // The same drawing grows by one record and is played again from the start, so the only
    // difference between the two pictures is the fill.
    outlined << RecordBuilder(EMR_FILLPATH).Rect({0, 0, 0, 0}).Finish();
    QRect filled = Extent(Render(outlined), QColor(255, 0, 0));
    EXPECT_GT(filled.width(), 30);
    EXPECT_GT(filled.height(), 20);
    // Escapement 900 runs the text upwards.
    Emf up;
    up << Font(1, -20, ANSI_CHARSET, "Liberation Sans", 900) << Select(1) << Value(EMR_SETBKMODE, TRANSPARENT)
       << Value(EMR_SETTEXTALIGN, TA_BASELINE) << Text(100, 90, u"HHHH");
    QRect r = Extent(Render(up), QColor(0, 0, 0), 100);
    // Upright text is far taller than wide, while text left horizontal would be the reverse. The
    // baseline starts at y = 90, so nothing may reach much below it.
    EXPECT_GT(r.height(), r.width() * 2);
    EXPECT_LE(r.bottom(), 92);
    // Opaque background mode paints the text cell in the background colour.
    QRect cell = [] {
        Emf e;
        // No background mode is set, so this also checks that opaque is the default. Two dots
        // cover little of the cell and leave its full height to measure.
        e << Font(1, -20) << Select(1) << Value(EMR_SETBKCOLOR, kGreen) << Text(10, 10, u"..");
        return Extent(Render(e), QColor(0, 160, 0), 30);
    }();
    EXPECT_GE(cell.height(), 18);
}

// A Windows metafile's text with ETO_PDY: each character moves the next one
// by its advance and by its vertical value (upwards when positive).
TEST(EmfRenderer, WmfTextStepsByBothSpacingValues)
{
    auto draw = [](int16_t dy) {
        // The first five words are height, width, the two angles and weight; the other four hold
        // the eight single-byte fields. The face name follows as bytes packed into words, with its
        // terminator counted in the 16.
        std::vector<uint16_t> font{uint16_t(-20), 0, 0, 0, 400, 0, 0, 0, 0};
        for (uint16_t w : emftest::Bytes16(std::string("Liberation Sans\0", 16))) font.push_back(w);
        // y, x, count, options, "II", then (dx, dy) for each character
        const emftest::WmfRec text{0x0A32, {40, 20, 2, ETO_PDY, 0x4949, 60, uint16_t(dy), 60, 0}};
        TMetafile mf;
        mf.LoadFromBytes(emftest::Wmf(0, 0, 200, 100, 96, {{0x02FB, font}, {0x012D, {0}}, {0x0102, {1}}, text}));
        QImage img(200, 100, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        PlayEnhMetaFile(p, mf, QRectF(0, 0, 200, 100));
        p.end();
        // The first character starts at x = 20 and the second at 20 + 60 = 80, so a cut at 60
        // separates them. The right part is measured from its own left edge, hence the 60 added
        // back below.
        return std::pair{Extent(img.copy(0, 0, 60, 100), Qt::black, 100), Extent(img.copy(60, 0, 140, 100), Qt::black, 100)};
    };
    for (int16_t dy : {0, 25, -25}) {
        SCOPED_TRACE(dy);
        const auto [first, second] = draw(dy);
        ASSERT_FALSE(first.isEmpty());
        ASSERT_FALSE(second.isEmpty());
        EXPECT_NEAR(second.left() + 60 - first.left(), 60, 2);
        // Image rows count downwards, so a positive step gives the second character a smaller top:
        // with 25 it stands 25 rows higher.
        EXPECT_NEAR(first.top() - second.top(), dy, 2);
        // Both characters are the same letter, so equal heights show that neither was cut off at
        // an edge.
        EXPECT_NEAR(first.height(), second.height(), 1);
    }
}

TEST(EmfRenderer, EightBitTextFollowsTheFontCharset)
{
    // 0xC6 is the Cyrillic Zhe in Windows-1251 and AE in Windows-1252.
    auto draw = [](uint8_t charset, std::vector<std::string> text) {
        // The charset is set in the font record alone; the text record does not carry one.
        Emf e;
        e << Font(1, -40, charset) << Select(1) << Value(EMR_SETBKMODE, TRANSPARENT);
        for (auto& t : text) e << t;
        return Render(e);
    };
    // Whole images are compared for equality, which works because both sides use the same font and
    // place and differ only in how the character is given.
    EXPECT_EQ(draw(RUSSIAN_CHARSET, {TextA(20, 20, "\xC6")}), draw(RUSSIAN_CHARSET, {Text(20, 20, u"\u0416")}));
    EXPECT_EQ(draw(ANSI_CHARSET, {TextA(20, 20, "\xC6")}), draw(ANSI_CHARSET, {Text(20, 20, u"\u00C6")}));
    // Guards the two checks above: they would also pass if both characters were drawn as the same
    // missing-glyph box.
    EXPECT_NE(draw(RUSSIAN_CHARSET, {TextA(20, 20, "\xC6")}), draw(ANSI_CHARSET, {TextA(20, 20, "\xC6")}));
}

TEST(EmfRenderer, TahomaComesFromTheWindowsFonts)
{
    auto draw = [](const char* face) {
        Emf e;
        e << Font(1, -30, ANSI_CHARSET, face) << Select(1) << Text(10, 10, u"Wag Tahoma 123");
        return Render(e);
    };
    // A missing face is silently replaced by another, so the picture is compared with two likely
    // replacements. Equality with either would mean that the requested face was not used.
    EXPECT_NE(draw("Tahoma"), draw("Liberation Sans"));
    EXPECT_NE(draw("Tahoma"), draw("DejaVu Sans"));
}

// ---- transforms, mapping modes, clipping -------------------------------------------

TEST(EmfRenderer, TransformsAndMappingModes)
{
    // With a left multiply, the corner 40 is first doubled to 80 and then moved to 180, so x = 170
    // is inside. Were the shift doubled too, the box would start beyond the right edge of the
    // picture.
    const QColor red(255, 0, 0), white(Qt::white);
    // In the anisotropic case 500 units become 500 * 200 / 1000 = 100 pixels across and 50 down.
    // In the metric case 100 units are 10 mm or 40 pixels, drawn upwards from the origin at y =
    // 100, so the box covers rows 60 to 100.
    const std::vector<FigureCase> cases = {
        {"world transform moves",
         {Xform(EMR_SETWORLDTRANSFORM, {1, 0, 0, 1, 100, 0}), Box(EMR_RECTANGLE, 10, 10, 50, 50)},
         {{130, 30, red}, {30, 30, white}}},
        {"modify: left multiply scales before the translation",
         {Xform(EMR_SETWORLDTRANSFORM, {1, 0, 0, 1, 100, 0}),
          Xform(EMR_MODIFYWORLDTRANSFORM, {2, 0, 0, 2, 0, 0}, MWT_LEFTMULTIPLY), Box(EMR_RECTANGLE, 5, 5, 40, 40)},
         {{170, 70, red}, {30, 30, white}}},
        {"modify: identity resets",
         {Xform(EMR_SETWORLDTRANSFORM, {1, 0, 0, 1, 100, 0}),
          Xform(EMR_MODIFYWORLDTRANSFORM, {1, 0, 0, 1, 0, 0}, MWT_IDENTITY), Box(EMR_RECTANGLE, 10, 10, 50, 50)},
         {{30, 30, red}, {130, 30, white}}},
        {"anisotropic window onto the viewport",
         {Value(EMR_SETMAPMODE, MM_ANISOTROPIC), Pair(EMR_SETWINDOWEXTEX, 1000, 1000), Pair(EMR_SETVIEWPORTEXTEX, 200, 100),
          Box(EMR_RECTANGLE, 0, 0, 500, 500)},
         {{50, 25, red}, {150, 25, white}, {50, 75, white}}},
        {"window origin shifts",
         {Value(EMR_SETMAPMODE, MM_ANISOTROPIC), Pair(EMR_SETWINDOWORGEX, -100, 0), Box(EMR_RECTANGLE, 0, 0, 50, 50)},
         {{125, 25, red}, {25, 25, white}}},
        {"extents are ignored in MM_TEXT",
         {Pair(EMR_SETWINDOWEXTEX, 1000, 1000), Pair(EMR_SETVIEWPORTEXTEX, 200, 100), Box(EMR_RECTANGLE, 0, 0, 50, 50)},
         {{25, 25, red}, {100, 25, white}}},
        {"isotropic keeps the aspect",
         {Value(EMR_SETMAPMODE, MM_ISOTROPIC), Pair(EMR_SETWINDOWEXTEX, 100, 100), Pair(EMR_SETVIEWPORTEXTEX, 200, 100),
          Box(EMR_RECTANGLE, 0, 0, 100, 100)},
         {{50, 50, red}, {150, 50, white}}},
        {"lometric: tenths of a millimetre, y up",
         {Value(EMR_SETMAPMODE, MM_LOMETRIC), Pair(EMR_SETVIEWPORTORGEX, 0, 100), Box(EMR_RECTANGLE, 0, 0, 100, 100)},
         {{20, 80, red}, {20, 40, white}, {60, 80, white}}},
        {"scaling the viewport extent",
         {Value(EMR_SETMAPMODE, MM_ANISOTROPIC), RecordBuilder(EMR_SCALEVIEWPORTEXTEX).I32(2).I32(1).I32(2).I32(1).Finish(),
          Box(EMR_RECTANGLE, 0, 0, 40, 40)},
         {{70, 70, red}, {90, 90, white}}},
        {"restore brings back the saved transform",
         {RecordBuilder(EMR_SAVEDC).Finish(), Xform(EMR_SETWORLDTRANSFORM, {1, 0, 0, 1, 100, 0}),
          Value(EMR_RESTOREDC, uint32_t(-1)), Box(EMR_RECTANGLE, 10, 10, 50, 50)},
         {{30, 30, red}, {130, 30, white}}},
    };
    for (const FigureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Emf e;
        // These come before the records of the case, so the tested transform affects just the box.
        // The null pen keeps an outline from widening it.
        e << Brush(1, BS_SOLID, kRed) << Select(1) << Stock(NULL_PEN);
        for (const auto& r : c.records) e << r;
        QImage img = Render(e);
        for (const Probe& p : c.probes) EXPECT_PIXEL(img, p.x, p.y, p.color);
    }
}

TEST(EmfRenderer, Clipping)
{
    const QColor red(255, 0, 0), white(Qt::white);
    auto region = [](uint32_t mode, std::vector<RECTL> rects) {
        RecordBuilder b(EMR_EXTSELECTCLIPRGN);
        // The region data is a 32-byte header and 16 bytes for each rectangle; two rectangles give
        // 64. The header repeats its own size, the count and the size of the rectangles.
        b.U32(uint32_t(32 + 16 * rects.size())).U32(mode);
        b.U32(32).U32(1).U32(uint32_t(rects.size())).U32(uint32_t(16 * rects.size())).Rect({0, 0, 200, 100});
        for (auto& r : rects) b.Rect(r);
        return b.Finish();
    };
    // In the world transform case the clip of 0 to 50 is set while everything is shifted by 100,
    // and then the shift is reset. The clip has to stay at 100 to 150, so it must be fixed in
    // device space when it is set.
    const std::vector<FigureCase> cases = {
        {"intersect", {Box(EMR_INTERSECTCLIPRECT, 0, 0, 100, 100)}, {{50, 50, red}, {150, 50, white}}},
        {"exclude", {Box(EMR_EXCLUDECLIPRECT, 0, 0, 100, 100)}, {{50, 50, white}, {150, 50, red}}},
        {"intersect twice", {Box(EMR_INTERSECTCLIPRECT, 0, 0, 100, 100), Box(EMR_INTERSECTCLIPRECT, 50, 0, 200, 100)},
         {{25, 50, white}, {75, 50, red}, {150, 50, white}}},
        {"restore drops the clip",
         {RecordBuilder(EMR_SAVEDC).Finish(), Box(EMR_INTERSECTCLIPRECT, 0, 0, 10, 10), Value(EMR_RESTOREDC, uint32_t(-1))},
         {{150, 50, red}}},
        {"clip rectangles follow the world transform",
         {Xform(EMR_SETWORLDTRANSFORM, {1, 0, 0, 1, 100, 0}), Box(EMR_INTERSECTCLIPRECT, 0, 0, 50, 100),
          Xform(EMR_MODIFYWORLDTRANSFORM, {1, 0, 0, 1, 0, 0}, MWT_IDENTITY)},
         {{125, 50, red}, {50, 50, white}, {175, 50, white}}},
        {"region in device pixels, two rectangles", {region(RGN_COPY, {{0, 0, 20, 100}, {180, 0, 200, 100}})},
         {{10, 50, red}, {190, 50, red}, {100, 50, white}}},
        {"region copy with no data clears", {Box(EMR_INTERSECTCLIPRECT, 0, 0, 10, 10), RecordBuilder(EMR_EXTSELECTCLIPRGN).U32(0).U32(RGN_COPY).Finish()},
         {{150, 50, red}}},
        {"clip path",
         {RecordBuilder(EMR_BEGINPATH).Finish(), Box(EMR_ELLIPSE, 0, 0, 100, 100), RecordBuilder(EMR_ENDPATH).Finish(),
          Value(EMR_SELECTCLIPPATH, RGN_COPY)},
         {{50, 50, red}, {3, 3, white}, {150, 50, white}}},
    };
    for (const FigureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Emf e;
        e << Brush(1, BS_SOLID, kRed) << Select(1) << Stock(NULL_PEN);
        for (const auto& r : c.records) e << r;
        // The box covers the whole picture and comes last, so what is missing from it shows the
        // clip left by the case.
        e << Box(EMR_RECTANGLE, 0, 0, 200, 100);
        QImage img = Render(e);
        for (const Probe& p : c.probes) EXPECT_PIXEL(img, p.x, p.y, p.color);
    }
}

TEST(EmfRenderer, FrameMapsOntoTheTarget)
{
    Emf e;
    e << Brush(1, BS_SOLID, kRed) << Select(1) << Stock(NULL_PEN) << Box(EMR_RECTANGLE, 100, 50, 200, 100);
    QImage img(300, 300, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    std::string bytes = e.Bytes();
    PlayEnhMetaFile(p, detail::AsBytes(bytes), QRectF(50, 100, 100, 50));  // half size, offset
    p.end();
    // The box fills the lower right quarter of the frame. On a 100 by 50 target at (50, 100) that
    // is x = 50 + 50 and y = 100 + 25, with size 50 by 25. The low tolerance also demands sharp
    // edges.
    EXPECT_EQ(Extent(img, QColor(255, 0, 0), 10), QRect(100, 125, 50, 25));
    // 5000 hundredths of a millimetre at 4 pixels per millimetre are 200 pixels.
    EXPECT_EQ(EnhMetaFileFramePixels(detail::AsBytes(bytes)), QRectF(0, 0, 200, 100));
}

// ---- bitmaps -----------------------------------------------------------------------

TEST(EmfRenderer, DibFormatsDrawTheSameFourColours)
{
    // A 2 x 2 picture: top row red, green; bottom row blue, white.
    const QColor want[2][2] = {{QColor(255, 0, 0), QColor(0, 255, 0)}, {QColor(0, 0, 255), QColor(255, 255, 255)}};
    auto pal = [](std::vector<uint32_t> c) { return c; };
    struct Case {
        const char* name;
        std::string bmi, bits;
    };
    auto bytes = [](std::initializer_list<int> v) {
        std::string s;
        for (int b : v) s.push_back(char(b));
        return s;
    };
    // Rows are padded to 4 bytes, so two 24-bit pixels take 6 bytes and 2 of padding; the empty
    // comments mark where a row ends. Positive heights start with the bottom row, so the data
    // begins with blue and white. In the 4-bit case 0x23 holds index 2 for the left pixel and 3
    // for the right. The run-length data is pairs of count and index, with 0, 0 ending a row and
    // 0, 1 the bitmap.
    const std::vector<Case> cases = {
        {"24-bit bottom-up", InfoHeader(2, 2, 24, BI_RGB, 0, {}),
         bytes({255, 0, 0, 255, 255, 255, 0, 0, /**/ 0, 0, 255, 0, 255, 0, 0, 0})},
        {"24-bit top-down", InfoHeader(2, -2, 24, BI_RGB, 0, {}),
         bytes({0, 0, 255, 0, 255, 0, 0, 0, /**/ 255, 0, 0, 255, 255, 255, 0, 0})},
        {"32-bit", InfoHeader(2, 2, 32, BI_RGB, 0, {}),
         bytes({255, 0, 0, 0, 255, 255, 255, 0, /**/ 0, 0, 255, 0, 0, 255, 0, 0})},
        {"32-bit bitfields", InfoHeader(2, 2, 32, BI_BITFIELDS, 0, {0x00FF0000, 0x0000FF00, 0x000000FF}),
         bytes({255, 0, 0, 0, 255, 255, 255, 0, /**/ 0, 0, 255, 0, 0, 255, 0, 0})},
        {"16-bit 5-5-5", InfoHeader(2, 2, 16, BI_RGB, 0, {}), bytes({0x1F, 0, 0xFF, 0x7F, /**/ 0, 0x7C, 0xE0, 0x03})},
        {"16-bit 5-6-5 bitfields", InfoHeader(2, 2, 16, BI_BITFIELDS, 0, {0xF800, 0x07E0, 0x001F}),
         bytes({0x1F, 0, 0xFF, 0xFF, /**/ 0, 0xF8, 0xE0, 0x07})},
        {"8-bit palette", InfoHeader(2, 2, 8, BI_RGB, 4, pal({0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF})).append(
                              bytes({0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0})),
         bytes({2, 3, 0, 0, /**/ 0, 1, 0, 0})},
        {"4-bit palette", InfoHeader(2, 2, 4, BI_RGB, 4, {}).append(
                              bytes({0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0})),
         bytes({0x23, 0, 0, 0, /**/ 0x01, 0, 0, 0})},
        {"8-bit run-length", InfoHeader(2, 2, 8, BI_RLE8, 4, {}).append(
                                 bytes({0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0})),
         bytes({1, 2, 1, 3, 0, 0, /**/ 1, 0, 1, 1, 0, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emf e;
        // Each source pixel is stretched to 100 by 50, so the probes at 50 and 150 across, and 25
        // and 75 down, lie in the middle of a colour, away from any smoothing between them.
        e << StretchDib(0, 0, 200, 100, c.bmi, c.bits, 2, 2);
        QImage img = Render(e);
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col) EXPECT_PIXEL(img, 50 + col * 100, 25 + row * 50, want[row][col]);
    }
    // A 1-bit DIB takes its two colours from the table.
    Emf mono;
    // Table entries are stored blue, green, red and a spare byte, so the second entry is red.
    std::string bmi = InfoHeader(8, 1, 1, BI_RGB, 2, {}).append(bytes({0, 0, 0, 0, 0, 0, 255, 0}));
    // The highest bit is the leftmost pixel: 0x0F gives four pixels of entry 0, then four of entry
    // 1.
    mono << StretchDib(0, 0, 200, 100, bmi, bytes({0x0F, 0, 0, 0}), 8, 1);
    QImage img = Render(mono);
    EXPECT_PIXEL(img, 20, 50, QColor(0, 0, 0));
    EXPECT_PIXEL(img, 180, 50, QColor(255, 0, 0));
}

TEST(EmfRenderer, BlitsPlaceTheirBitmaps)
{
    // 2 x 2, bottom-up: top row red, green; bottom row blue, white.
    const std::string bmi = InfoHeader(2, 2, 24, BI_RGB, 0, {});
    // The length is passed because the data contains zero bytes, at which a plain string literal
    // would end.
    const std::string bits("\xff\0\0\xff\xff\xff\0\0\0\0\xff\0\xff\0\0\0", 16);
    auto blt = [&](uint32_t type, int cx, int cy, uint32_t rop, bool withBitmap) {
        RecordBuilder b(type);
        b.Rect({0, 0, 0, 0}).I32(0).I32(0).I32(cx).I32(cy).U32(rop).I32(0).I32(0);
        b.Struct(XFORM{1, 0, 0, 1, 0, 0}).U32(0).U32(DIB_RGB_COLORS);
        // The stretching record has two more fields, the source width and height, so its fixed
        // part is 8 bytes longer and the bitmap offsets move with it.
        uint32_t head = type == EMR_BITBLT ? 100 : 108;
        if (withBitmap)
            b.U32(head).U32(uint32_t(bmi.size())).U32(uint32_t(head + bmi.size())).U32(uint32_t(bits.size()));
        else
            b.U32(0).U32(0).U32(0).U32(0);
        // A plain bit blit has no source size of its own; it copies the size of the destination.
        if (type == EMR_STRETCHBLT) b.I32(2).I32(2);
        // Without a bitmap the four offset and size fields are zero and nothing follows, which is
        // the form for operations that use just the brush or a constant colour.
        if (withBitmap) b.Raw(bmi.data(), bmi.size()).Raw(bits.data(), bits.size());
        return b.Finish();
    };
    auto dibits = [&] {
        RecordBuilder b(EMR_SETDIBITSTODEVICE);
        b.Rect({0, 0, 0, 0}).I32(10).I32(20).I32(0).I32(0).I32(2).I32(2);
        // The fixed part here is 76 bytes. This record has no destination size, so the picture
        // must appear at 2 by 2 pixels.
        b.U32(76).U32(uint32_t(bmi.size())).U32(uint32_t(76 + bmi.size())).U32(uint32_t(bits.size()));
        b.U32(DIB_RGB_COLORS).U32(0).U32(2);
        b.Raw(bmi.data(), bmi.size()).Raw(bits.data(), bits.size());
        return b.Finish();
    };
    const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255), white(Qt::white), grey(128, 128, 128);
    // The unscaled cases probe neighbouring single pixels, so an offset of one or any smoothing
    // would fail them. Grey outside shows that the copy ends where it should.
    const std::vector<FigureCase> cases = {
        {"stretch blit", {blt(EMR_STRETCHBLT, 200, 100, SRCCOPY, true)},
         {{50, 25, red}, {150, 25, green}, {50, 75, blue}, {150, 75, white}}},
        {"bit blit copies pixel for pixel", {blt(EMR_BITBLT, 2, 2, SRCCOPY, true)},
         {{0, 0, red}, {1, 0, green}, {0, 1, blue}, {5, 5, grey}}},
        {"pattern blit fills with the brush", {Brush(1, BS_SOLID, kRed), Select(1), blt(EMR_BITBLT, 50, 50, PATCOPY, false)},
         {{25, 25, red}, {75, 25, grey}}},
        {"blackness", {blt(EMR_BITBLT, 50, 50, BLACKNESS, false)}, {{25, 25, QColor(Qt::black)}}},
        {"bits to the device at their own size", {dibits()}, {{10, 20, red}, {11, 21, white}, {13, 20, grey}}},
    };
    for (const FigureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Emf e;
        for (const auto& r : c.records) e << r;
        QImage img = Render(e.Bytes(), e.w, e.h, grey);
        for (const Probe& p : c.probes) EXPECT_PIXEL(img, p.x, p.y, p.color);
    }
}

// ---- damaged input -------------------------------------------------------------------

TEST(EmfRenderer, DamagedRecordsAreSkipped)
{
    Emf e;
    // Holds records with handles, counts, offsets and a bitmap, so the damage below reaches
    // different kinds of fields. The box must stay last and the bitmap just before it, because the
    // end of the test relies on that order.
    e << Font(1, -20) << Select(1) << Brush(2, BS_SOLID, kRed) << Select(2)
      << Text(10, 10, u"abc", {10, 10, 10}) << Poly16(EMR_POLYLINE16, {{0, 0}, {50, 50}, {100, 0}})
      << PolyPoly16(EMR_POLYPOLYGON16, {{{0, 0}, {10, 0}, {10, 10}}})
      << StretchDib(0, 0, 20, 20, InfoHeader(2, 2, 24, BI_RGB, 0, {}), std::string(16, '\x7f'), 2, 2)
      << Box(EMR_RECTANGLE, 150, 50, 190, 90);
    const std::string good = e.Bytes();
    // Every single 32-bit field set to values that break counts and offsets.
    for (uint32_t bad : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x10000u}) {
        // Goes from the end of the 108-byte header to the start of the 20-byte end record, and so
        // also hits the type and size fields. The pictures are not checked: the test is that each
        // call returns.
        for (size_t at = 108; at + 4 <= good.size() - 20; at += 4) {
            std::string b = good;
            std::memcpy(b.data() + at, &bad, 4);
            (void)Render(b, 50, 25);
        }
    }
    // Extreme but well-formed values: must finish and leave the picture sane.
    const std::vector<std::vector<std::string>> extremes = {
        {Pen(1, PS_DOT, 0, 0), Select(1), Pair(EMR_MOVETOEX, INT32_MIN, INT32_MIN), Pair(EMR_LINETO, INT32_MAX, INT32_MAX)},
        {Xform(EMR_SETWORLDTRANSFORM, {1e30f, 0, 0, 1e30f, 0, 0}), Box(EMR_ELLIPSE, -5, -5, 5, 5), Text(0, 0, u"x")},
        {Xform(EMR_SETWORLDTRANSFORM, {0, 0, 0, 0, 0, 0}), Box(EMR_RECTANGLE, 0, 0, 10, 10), Text(0, 0, u"x")},
        {Value(EMR_SETMAPMODE, MM_ANISOTROPIC), Pair(EMR_SETWINDOWEXTEX, 1, 1), Pair(EMR_SETVIEWPORTEXTEX, INT32_MAX, INT32_MAX),
         Font(1, INT32_MIN), Select(1), Text(0, 0, u"x"), Box(EMR_ROUNDRECT, INT32_MIN, 0, INT32_MAX, 10)},
        {RecordBuilder(EMR_ANGLEARC).I32(0).I32(0).U32(0x7FFFFFFF).F32(0).F32(1e30f).Finish()},
    };
    for (const auto& recs : extremes) {
        Emf x;
        for (const auto& r : recs) x << r;
        (void)Render(x);
    }
    // Truncated at every record boundary and inside records.
    for (size_t n = 0; n < good.size(); n += 3) (void)Render(good.substr(0, n), 50, 25);
    // A record that claims more bytes than are there ends the drawing, a
    // sound one before it is still drawn.
    std::string cut = good;
    uint32_t huge = 0x7FFFFFF0;
    // The box record takes 24 bytes, 8 for type and size and 16 for the rectangle, and ends where
    // the 20-byte end record starts. Its size field is 4 bytes in.
    size_t lastRect = good.size() - 20 - 24;
    std::memcpy(cut.data() + lastRect + 4, &huge, 4);
    QImage img = Render(cut, 200, 100);
    // The bitmap's bytes are all 0x7F, which is 127 in each channel, and it covers this point
    // after the earlier text and lines.
    EXPECT_PIXEL(img, 10, 10, QColor(127, 127, 127));  // the bitmap before it
}

// ---- sample files -----------------------------------------------------------------------

std::vector<std::string> CorpusFiles()
{
    std::vector<std::string> out;
    for (const char* sub : {"emf", "wmf"}) {
        std::filesystem::path dir = testutil::CorpusDir() + sub;
        // A folder that is not there is passed over, so either kind of sample may be missing.
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file()) out.push_back(entry.path().string());
    }
    // A directory is listed in no fixed order, so sorting keeps the output the same from run to
    // run.
    std::sort(out.begin(), out.end());
    return out;
}

double InkShare(const QImage& img)
{
    // Counts pixels that are not almost white or not fully opaque. A transparent picture therefore
    // counts as ink even where its colour is white.
    int64_t ink = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ink += qGray(img.pixel(x, y)) < 250 || qAlpha(img.pixel(x, y)) < 250;
    return double(ink) / (double(img.width()) * img.height());
}

TEST(EmfRenderer, EverySampleDrawsSomething)
{
    WB_NEED_CORPUS();
    auto files = CorpusFiles();
    // Without this an empty folder would let the loop below pass without checking anything.
    ASSERT_FALSE(files.empty()) << "no sample files under " << testutil::CorpusDir();
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        TPicture pic;
        // Only a refusal by the loader is accepted, and it is printed. Another exception leaves
        // the test and fails it.
        try {
            pic.LoadFromFile(f);
        } catch (const EInvalidGraphic& e) {
            std::printf("  %s is refused by the loader: %s\n", f.c_str(), e.what());
            continue;
        }
        if (std::filesystem::path(f).filename() == "e2s__test-030.emf") continue;  // selects objects, draws nothing
        // The height follows the picture's proportions: 200 by 100 gives 400 by 200. A width of 0
        // is treated as 1 to avoid dividing by zero, and the clamp keeps odd proportions from
        // making an empty or enormous image.
        int w = 400, h = std::clamp(400 * pic.Height() / std::max(1, pic.Width()), 1, 2000);
        // For 400 by 200 this means more than 80 pixels of ink.
        EXPECT_GT(InkShare(pic.ToImage(w, h)), 0.001);
    }
}

// ---- an outside oracle: emf2svg drawn with QSvgRenderer ----------------------------------

QImage ThroughEmf2Svg(const std::string& emf, int w, int h)
{
    // Clears all options first, so the ones not set below are off.
    generatorOptions opt{};
    opt.nameSpace = const_cast<char*>("");
    opt.svgDelimiter = true;
    opt.imgWidth = w;
    opt.imgHeight = h;
    char* svg = nullptr;
    size_t len = 0;
    // The converter takes a pointer to writable bytes, so it is given a copy and the caller's data
    // stays as it was.
    std::string copy = emf;
    int ok = emf2svg(copy.data(), copy.size(), &svg, &len, &opt);
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    // If the conversion fails the image stays white, which the comparison then reports as a
    // difference wherever our picture has ink.
    if (ok && svg) {
        QSvgRenderer r(QByteArray(svg, qsizetype(len)));
        QPainter p(&img);
        r.render(&p, QRectF(0, 0, w, h));
    }
    // The text was allocated by the C library call and belongs to the caller. Freeing is harmless
    // when it is still null, and the renderer works from its own copy.
    free(svg);
    return img;
}

// Mean difference of two pictures in grey, after shrinking both to a coarse
// grid so that antialiasing and font details do not count.
double Difference(const QImage& a, const QImage& b)
{
    // Both pictures are squeezed to the same square, so they need equal proportions beforehand;
    // the caller draws them at the same size.
    QImage sa = a.scaled(48, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_Grayscale8);
    QImage sb = b.scaled(48, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) sum += std::abs(int(sa.pixel(x, y) & 0xFF) - int(sb.pixel(x, y) & 0xFF));
    // Scales the mean to 0 for equal pictures and 1 for black against white.
    return sum / (48 * 48 * 255.0);
}

TEST(EmfRenderer, AgreesWithEmf2SvgOnTheSamplesBothDrawWell)
{
    WB_NEED_CORPUS();
    // Files where the two disagree, and why (checked by eye):
    const std::set<std::string> differ = {
        "e2s__test-171.emf",   // emf2svg misplaces the lines and loses the black background
        "e2s__test-177.emf",   // drawn with R2_XORPEN, which emf2svg ignores
        "e2s__test-186.emf",   // emf2svg fills an open stroked path (a blue blob over the text)
        "rtfjs__image-1.emf",  // emf2svg strokes the outlines many times too wide
        "e2s__test-150.emf",   // clip paths (SELECTCLIPPATH) that emf2svg applies differently
        "e2s__test-182.emf",   // the same
        "e2s__test-175.emf",   // marker outlines and a monospace CJK face replaced by another
    };
    // Counts the files that were really judged, apart from those skipped or listed as differing.
    int compared = 0;
    for (const std::string& f : CorpusFiles()) {
        // The converter reads enhanced metafiles only, so the older format is left to the test
        // above.
        if (std::filesystem::path(f).extension() != ".emf") continue;
        std::string name = std::filesystem::path(f).filename().string();
        TMetafile mf;
        try {
            mf.LoadFromFile(f);
        } catch (const Exception&) {
            continue;
        }
        QRectF frame = EnhMetaFileFramePixels(detail::AsBytes(mf.Bytes()));
        // The width is fixed at 240 and the height follows the frame: 200 by 100 gives 120. The
        // lower bound keeps very flat drawings from shrinking to nothing.
        int w = 240, h = std::clamp(int(240 * frame.height() / std::max(1.0, frame.width())), 8, 960);
        QImage ours(w, h, QImage::Format_ARGB32_Premultiplied);
        ours.fill(Qt::white);
        QPainter p(&ours);
        PlayEnhMetaFile(p, mf, QRectF(0, 0, w, h));
        p.end();
        double d = Difference(ours, ThroughEmf2Svg(mf.Bytes(), w, h));
        // Printed before the exceptions are skipped, so the values of the listed files can still
        // be followed.
        std::printf("  %-40s difference %.3f\n", name.c_str(), d);
        if (differ.count(name)) continue;
        // 0.08 is a mean of about 20 of 255 grey levels over the coarse grid.
        EXPECT_LT(d, 0.08) << name;
        ++compared;
    }
    // Keeps the test from passing when almost all samples fail to load or are listed as
    // exceptions.
    EXPECT_GT(compared, 10);
}

}  // namespace
