/*
 * Checks a drawing surface pixel by pixel, along with its colour conversions, text cursor and font
 * measures. The drawing tests size a TView, clear it to a known colour and draw; small helpers
 * then collect the changed pixels as a set of coordinates, which is compared with a set built from
 * rows and columns. The glass and cursor tests also check exact colour values, since both work on
 * what is already there. The font tests name concrete fonts and compare the view's numbers with
 * values from those fonts' tables, so they depend on the fonts installed.
 */
#include "groundkit/views.h"

#include "platform/exceptions.h"
#include "platform/numbers.h"
#include "platform/text.h"

#include <QFileInfo>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>
#include <climits>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <utility>

namespace {

using Pixels = std::set<std::pair<int, int>>;
// Must differ from the background passed to Drawn, or the drawn pixels would not be found.
constexpr TTrueColor kInk = CreateTrueColor(10, 20, 30, 0);

// The pixels that differ from the background after drawing.
Pixels Drawn(const TView& view, TTrueColor background = TrueBlack)
{
    Pixels p;
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x)
            if (!(view.Pixel(x, y) == background)) p.insert({x, y});
    return p;
}

// Both ends are included: Row(0, 0, 4) has five pixels. An end before the start gives an empty
// set.
Pixels Row(int y, int x0, int x1)
{
    Pixels p;
    for (int x = x0; x <= x1; ++x) p.insert({x, y});
    return p;
}

Pixels Column(int x, int y0, int y1)
{
    Pixels p;
    for (int y = y0; y <= y1; ++y) p.insert({x, y});
    return p;
}

// The first set is taken by value, so the caller's set stays as it was and calls can be nested.
Pixels Join(Pixels a, const Pixels& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

TEST(TrueColor, LayoutAndConversions)
{
    // Read as a little-endian word, a pixel is 0xXXRRGGBB.
    EXPECT_EQ(CreateTrueColor(0x11, 0x22, 0x33, 0x44).Value(), 0x44112233u);
    EXPECT_EQ(TrueBtnFace.Value(), 0x00AAA29Au);
    EXPECT_EQ(TrueMGray.Value(), 0x00A0A0A0u);
    // A TColor holds red in its lowest byte, the reverse of the pixel word, so the conversion
    // swaps red and blue. The fourth byte is dropped: (1, 2, 3, 0xFF) becomes 0x00030201.
    EXPECT_EQ(TTrueColorToTColor(TrueLRed), 0x000000FF);
    EXPECT_EQ(TTrueColorToTColor(CreateTrueColor(1, 2, 3, 0xFF)), 0x00030201);
    EXPECT_EQ(TColorToTTrueColor(0x00FF0000), TrueLBlue);
    EXPECT_EQ(TColorToTTrueColor(0x00008000), TrueDGreen);
    // clBtnFace follows the application's palette, unlike the fixed TrueBtnFace, so the expected
    // value is read from the palette at run time.
    const QColor face = QGuiApplication::palette().color(QPalette::Active, QPalette::Button);
    EXPECT_EQ(TColorToTTrueColor(clBtnFace), CreateTrueColor(uint8_t(face.red()), uint8_t(face.green()), uint8_t(face.blue()), 0));
}

struct PrimitiveCase {
    const char* name;
    std::function<void(TView&)> draw;
    Pixels expected;
};

TEST(View, PrimitivesWriteExactlyTheirPixels)
{
    // Lengths count pixels: a line from -5 with length 10 ends at 4. A frame has its right edge at
    // x + width - 1, so width 0 at x = 3 also draws column 2. Stripes are fixed to the surface:
    // ink goes where the coordinate divided by the step is odd, so step 2 gives 2, 3, 6, 7
    // wherever the line starts, and step 0 gives a solid line. Lines include both ends, and their
    // pixels depend neither on the direction nor on clipping. The INT_MAX cases catch sums that
    // would overflow an int.
    const std::vector<PrimitiveCase> cases = {
        {"frame 1x1", [](TView& v) { v.DrawFrame(0, 0, 1, 1, kInk); }, {{0, 0}}},
        {"frame 0x0", [](TView& v) { v.DrawFrame(2, 2, 0, 0, kInk); }, {}},
        {"frame 0 wide", [](TView& v) { v.DrawFrame(3, 1, 0, 3, kInk); }, Join(Column(3, 1, 3), Column(2, 1, 3))},
        {"frame", [](TView& v) { v.DrawFrame(1, 1, 3, 3, kInk); },
         Join(Join(Row(1, 1, 3), Row(3, 1, 3)), Pixels{{1, 2}, {3, 2}})},
        {"hline from the left", [](TView& v) { v.DrawHLine(-5, 0, 10, kInk); }, Row(0, 0, 4)},
        {"hline above", [](TView& v) { v.DrawHLine(3, -1, 5, kInk); }, {}},
        {"hline to the right", [](TView& v) { v.DrawHLine(10, 2, 100, kInk); }, Row(2, 10, 11)},
        {"hline negative length", [](TView& v) { v.DrawHLine(3, 3, -4, kInk); }, {}},
        {"vline clipped", [](TView& v) { v.DrawVLine(4, -2, 4, kInk); }, Column(4, 0, 1)},
        {"vline outside", [](TView& v) { v.DrawVLine(12, 0, 4, kInk); }, {}},
        {"stripes", [](TView& v) { v.DrawStripeHLine(0, 0, 10, 2, kInk); }, {{2, 0}, {3, 0}, {6, 0}, {7, 0}}},
        {"stripes fixed to the surface", [](TView& v) { v.DrawStripeHLine(3, 1, 5, 2, kInk); }, {{3, 1}, {6, 1}, {7, 1}}},
        {"stripes from the left", [](TView& v) { v.DrawStripeHLine(-3, 1, 6, 3, kInk); }, {}},
        {"stripe 0", [](TView& v) { v.DrawStripeHLine(1, 2, 3, 0, kInk); }, Row(2, 1, 3)},
        {"vertical stripes", [](TView& v) { v.DrawStripeVLine(5, 0, 100, 3, kInk); }, Column(5, 3, 5)},
        {"block clipped", [](TView& v) { v.DrawBlock(-1, -1, 3, 3, kInk); }, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"block far away", [](TView& v) { v.DrawBlock(INT_MAX - 1, 0, INT_MAX, 2, kInk); }, {}},
        {"pixel outside", [](TView& v) { v.PutPixel(12, 0, kInk); v.PutPixel(0, -1, kInk); }, {}},
        {"line", [](TView& v) { v.DrawLine(0, 0, 4, 2, kInk); }, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {"line reversed", [](TView& v) { v.DrawLine(4, 2, 0, 0, kInk); }, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {"line point", [](TView& v) { v.DrawLine(2, 2, 2, 2, kInk); }, {{2, 2}}},
        {"steep line", [](TView& v) { v.DrawLine(0, 0, 1, 4, kInk); }, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}}},
        {"line rising", [](TView& v) { v.DrawLine(0, 4, 4, 2, kInk); }, {{0, 4}, {1, 3}, {2, 3}, {3, 2}, {4, 2}}},
        {"line entering from outside", [](TView& v) { v.DrawLine(-2, -1, 6, 3, kInk); },
         {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 3}}},
        {"line across the plane", [](TView& v) { v.DrawLine(INT_MIN, 1, INT_MAX, 1, kInk); }, Row(1, 0, 11)},
        {"huge diagonal", [](TView& v) { v.DrawLine(-2000000000, -2000000000, 2000000000, 2000000000, kInk); },
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
    };
    for (const PrimitiveCase& c : cases) {
        TView view;
        // The 12 x 6 size sets the limits in the table: the last column is 11 and the last row 5.
        view.Resize(12, 6);
        view.Clear(TrueBlack);
        c.draw(view);
        EXPECT_EQ(Drawn(view), c.expected) << c.name;
        // The set comparison shows only where pixels changed; this shows that they took the exact
        // ink.
        for (const auto& [x, y] : c.expected) EXPECT_EQ(view.Pixel(x, y), kInk) << c.name;
    }
}

TEST(View, SizeAndEmptySurface)
{
    TView view;
    // A new view has no surface until Resize, and the calls below must all return without touching
    // memory.
    EXPECT_TRUE(view.Sweeped());
    view.DrawBlock(0, 0, 10, 10, kInk);  // nothing to draw on, nothing happens
    view.DrawLine(0, 0, 5, 5, kInk);
    view.DrawGlass(0, 0, 5, 5, TrueBlack, 2, 3);
    view.SetCursorVisible(true);
    view.Print(0, 0, "abc");
    view.SetCursorVisible(false);

    view.Resize(7, 3);
    EXPECT_FALSE(view.Sweeped());
    EXPECT_EQ(view.width(), 7);
    EXPECT_EQ(view.height(), 3);
    EXPECT_EQ(view.depth(), 32);
    view.Clear(TrueYellow);
    // QImage's own pixel() is used here, which shows that Qt sees the same colours; the mask
    // leaves out the fourth byte.
    EXPECT_EQ(view.pixel(6, 2) & 0xFFFFFFu, 0xFFFF00u);
    // A zero or negative size in either direction leaves an empty surface, the same state that
    // Sweep produces.
    view.Resize(0, 5);
    EXPECT_TRUE(view.Sweeped());
    view.Resize(-3, 4);
    EXPECT_TRUE(view.Sweeped());
    view.Resize(3, 3);
    view.Sweep();
    EXPECT_TRUE(view.Sweeped());
    EXPECT_EQ(view.width(), 0);
}

TEST(View, CopiesOfTheImageKeepTheirPixels)
{
    TView view;
    view.Resize(4, 4);
    view.Clear(TrueWhite);
    const QImage snapshot = view;  // shares the pixels until one side writes
    // The drawing has to separate the shared pixels before it writes, or the snapshot would turn
    // red as well.
    view.DrawBlock(0, 0, 4, 4, TrueDRed);
    EXPECT_EQ(view.Pixel(2, 2), TrueDRed);
    EXPECT_EQ(snapshot.pixel(2, 2) & 0xFFFFFFu, 0xFFFFFFu);
}

TEST(View, Glass)
{
    TView view;
    view.Resize(20, 20);
    view.Clear(TrueWhite);
    // White glass takes nothing away, because each channel loses a share that grows with 255 minus
    // the glass channel.
    view.DrawGlass(0, 0, 20, 20, TrueWhite, 0, 0);
    EXPECT_TRUE(Drawn(view, TrueWhite).empty());

    view.DrawGlass(1, 1, 2, 1, TrueBlack, 0, 0);
    // Black glass on white: 255 - 255 * 63 / 128 = 255 - 125 = 130, where 63 is 255 / 4 in whole
    // numbers.
    EXPECT_EQ(view.Pixel(1, 1), CreateTrueColor(130, 130, 130, 0));
    EXPECT_EQ(view.Pixel(3, 1), TrueWhite);
    // Each channel uses its own factor; the fourth byte is kept.
    view.PutPixel(5, 1, CreateTrueColor(255, 255, 255, 0x7E));
    view.DrawGlass(5, 1, 1, 1, TrueLRed, 0, 0);
    EXPECT_EQ(view.Pixel(5, 1), CreateTrueColor(255, 130, 130, 0x7E));

    // Left edge leaning one pixel every 3 rows going up, right edge upright.
    view.Clear(TrueWhite);
    // The lean is counted from the bottom row: rows 15 to 13 start at column 10, rows 12 to 10 at
    // column 11, and the right edge stays at 14.
    view.DrawGlass(10, 10, 5, 6, TrueBlack, 3, 0);
    Pixels expected;
    for (int y = 13; y <= 15; ++y) expected.merge(Row(y, 10, 14));
    for (int y = 10; y <= 12; ++y) expected.merge(Row(y, 11, 14));
    EXPECT_EQ(Drawn(view, TrueWhite), expected);

    // Both edges leaning by one every 2 rows; the top rows lie above the surface.
    view.Clear(TrueWhite);
    // The glass covers rows -2 to 2. Rows 2 and 1 are not shifted, row 0 is shifted by one, and
    // the rows above are cut away. The cut must not change where the counting starts.
    view.DrawGlass(0, -2, 3, 5, TrueBlack, 2, 2);
    EXPECT_EQ(Drawn(view, TrueWhite), Join(Join(Row(2, 0, 2), Row(1, 0, 2)), Row(0, 1, 3)));
}

TEST(View, GlassOverRunsOfEqualPixels)
{
    TView view;
    view.Resize(6, 1);
    // Two pairs of equal neighbours, then white again after grey: a tint carried over from an
    // earlier pixel of another colour would show. A channel of 192 gives 192 - 94 = 98, and 128
    // gives 128 - 63 = 65.
    const TTrueColor colours[] = {TrueWhite, TrueWhite, TrueLGray, TrueLGray, TrueWhite, TrueDBlue};
    for (int x = 0; x < 6; ++x) view.PutPixel(x, 0, colours[x]);
    view.DrawGlass(0, 0, 6, 1, TrueBlack, 0, 0);
    const TTrueColor tinted[] = {CreateTrueColor(130, 130, 130, 0), CreateTrueColor(130, 130, 130, 0),
                                 CreateTrueColor(98, 98, 98, 0),    CreateTrueColor(98, 98, 98, 0),
                                 CreateTrueColor(130, 130, 130, 0), CreateTrueColor(0, 0, 65, 0)};
    for (int x = 0; x < 6; ++x) EXPECT_EQ(view.Pixel(x, 0), tinted[x]) << x;
}

TEST(View, GlassTintsEveryByteValue)
{
    // 257 pixels: every byte value in each channel, and an odd count.
    const TTrueColor glasses[] = {TrueBlack, TrueWhite, TrueBtnFace, CreateTrueColor(3, 130, 254, 0)};
    for (const TTrueColor glass : glasses) {
        TView view;
        view.Resize(257, 1);
        // Multiplying by 7 modulo 256 also runs through all byte values, in another order than the
        // other channels, so channels that got mixed up would not go unnoticed.
        for (int x = 0; x < 257; ++x) view.PutPixel(x, 0, CreateTrueColor(uint8_t(x), uint8_t(255 - x), uint8_t(x * 7), uint8_t(x)));
        view.DrawGlass(0, 0, 257, 1, glass, 0, 0);
        // Both divisions cut off the fraction, and their order matters for the exact result. For a
        // glass channel of 130 the factor is 125 / 4 = 31, and a byte of 255 becomes 255 - 7905 /
        // 128 = 255 - 61 = 194.
        auto tint = [](int b, int channel) { return uint8_t(b - (b * ((255 - channel) / 4)) / 128); };
        for (int x = 0; x < 257; ++x) {
            const TTrueColor expected = CreateTrueColor(tint(uint8_t(x), glass.Red), tint(uint8_t(255 - x), glass.Green),
                                                        tint(uint8_t(x * 7), glass.Blue), uint8_t(x));
            ASSERT_EQ(view.Pixel(x, 0), expected) << "glass " << glass.Value() << " x " << x;
        }
    }
}

// Works only on a surface cleared to TrueDGray, since it looks for that one colour with all 32
// bits inverted.
Pixels Inverted(const TView& view)
{
    Pixels p;
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x)
            if (view.Pixel(x, y) == TTrueColor::FromValue(~TrueDGray.Value())) p.insert({x, y});
    return p;
}

TEST(View, CursorIsInvertedIntoThePixels)
{
    TView view;
    view.Resize(20, 12);
    view.Clear(TrueDGray);
    // The arguments are column, top row, height and slant. The cursor is two pixels wide, so this
    // one covers columns 3 and 4 in rows 2 to 5.
    view.LocateCursor(3, 2, 4, 0);
    view.SetCursorVisible(true);
    // Showing it twice must count once: a second inversion would bring the old pixels back and
    // hide the cursor.
    view.SetCursorVisible(true);
    EXPECT_EQ(Inverted(view), Join(Column(3, 2, 5), Column(4, 2, 5)));
    view.SetCursorVisible(false);
    EXPECT_TRUE(Inverted(view).empty());
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(view.Pixel(x, y), TrueDGray);

    view.SetCursorVisible(true);
    // With slant 4 the cursor moves one column right for every 4 rows going up: rows 8 to 5 at
    // columns 10 and 11, rows 4 to 1 at 11 and 12, row 0 at 12 and 13. The old place must be
    // restored in the same call.
    view.LocateCursor(10, 0, 9, 4);  // moves while visible
    EXPECT_EQ(Inverted(view), Join(Join(Join(Column(10, 5, 8), Column(11, 5, 8)), Join(Column(11, 1, 4), Column(12, 1, 4))),
                                   Row(0, 12, 13)));

    view.Clear(TrueDGray);  // the fill erased it
    EXPECT_FALSE(view.CursorVisible());
    view.LocateCursor(18, -2, 5, 0);  // at the right edge only one column; rows above cut away
    view.SetCursorVisible(true);
    EXPECT_EQ(Inverted(view), Column(18, 0, 2));
    view.SetCursorVisible(false);
    view.LocateCursor(-1, 10, 5, 0);  // column -1 counts as 0
    view.SetCursorVisible(true);
    EXPECT_EQ(Inverted(view), Join(Column(0, 10, 11), Column(1, 10, 11)));
    view.SetCursorVisible(false);
    view.LocateCursor(-5, 0, INT_MAX, 1);  // a long leaning cursor only visits the surface
    view.SetCursorVisible(true);
    // The foot of this cursor is far below the surface, and with slant 1 it has leaned far to the
    // right by the time it reaches row 0, so the corner stays untouched.
    EXPECT_EQ(Inverted(view).count({0, 0}), 0u);
    view.SetCursorVisible(false);
    EXPECT_TRUE(Inverted(view).empty());
}

TEST(View, FontNames)
{
    // Only a space followed by CYR at the very end is removed, in upper or lower case. A name
    // without that space, or with something after the suffix, is kept whole.
    const std::pair<std::string, std::string> cases[] = {
        {"Arial CYR", "Arial"},
        {"Times New Roman cYr", "Times New Roman"},
        {"CYR", "CYR"},
        {" CYR", ""},
        {"ArialCYR", "ArialCYR"},
        {"Courier CYR ", "Courier CYR "},
    };
    for (const auto& [given, stored] : cases) {
        TView view;
        view.SetFont(15, given, 204, false, false, false, TrueBlack);
        EXPECT_EQ(view.FontName(), stored) << given;
    }
}

TEST(View, FontStateAndTextHeight)
{
    TView view;
    // These are the values of a view on which SetFont was never called.
    EXPECT_EQ(view.FontName(), "Times New Roman");
    EXPECT_EQ(view.FontSize(), 15);
    EXPECT_EQ(view.FontCharset(), 204);
    EXPECT_GT(view.TextHeight(), 15);
    EXPECT_LT(view.TextHeight(), 25);

    view.SetFont(40, "Liberation Serif", 204, true, true, true, TrueDBlue);
    const int height = view.TextHeight();
    EXPECT_GT(height, 40);
    EXPECT_TRUE(view.CanvasFont().bold() && view.CanvasFont().italic() && view.CanvasFont().underline());
    EXPECT_EQ(view.CanvasFont().pixelSize(), 40);
    // QFontInfo reports the font really in use, so this fails when Liberation Serif is not
    // installed and Qt puts another in its place.
    EXPECT_EQ(QFontInfo(view.CanvasFont()).family(), "Liberation Serif");
    // Setting the same font once more must not change the measures.
    view.SetFont(40, "Liberation Serif", 204, true, true, true, TrueDBlue);
    EXPECT_EQ(view.TextHeight(), height);
    view.SetFont(20, "Liberation Serif", 204, false, false, false, TrueDBlue);
    EXPECT_LT(view.TextHeight(), height);
    EXPECT_FALSE(view.CanvasFont().bold());
}

TEST(View, TahomaIsAvailable)
{
    if (!QFileInfo::exists("/usr/share/wine/fonts/tahoma.ttf")) GTEST_SKIP() << "fonts-wine is not installed";
    TView view;
    view.SetFont(12, "Tahoma CYR", 204, false, false, false, TrueBlack);
    EXPECT_EQ(QFontInfo(view.CanvasFont()).family(), "Tahoma");
}

TEST(View, OutlineMetrics)
{
    // Liberation Serif's tables (2048 units to the em) scaled to 100 pixels.
    struct Case {
        bool bold;
        int ascent, scriptSize, subOffset, superOffset, underlineOffset, underlineHeight;
    };
    const Case cases[] = {
        {false, 69, 65, 14, 45, -6, 5},
        {true, 68, 65, 14, 45, -1, 10},
    };
    // One view serves both cases, so the measures must follow a SetFont in which only the weight
    // differs.
    TView view;
    for (const Case& c : cases) {
        view.SetFont(100, "Liberation Serif", 204, c.bold, false, false, TrueBlack);
        EXPECT_EQ(view.FontAscent(), c.ascent) << c.bold;
        EXPECT_EQ(view.FontScriptSize(), c.scriptSize) << c.bold;
        EXPECT_EQ(view.FontSubOffset(), c.subOffset) << c.bold;
        EXPECT_EQ(view.FontSuperOffset(), c.superOffset) << c.bold;
        EXPECT_EQ(view.FontUnderlineOffset(), c.underlineOffset) << c.bold;
        EXPECT_EQ(view.FontUnderlineHeight(), c.underlineHeight) << c.bold;
    }
    view.SetFont(200, "Liberation Serif", 204, false, false, false, TrueBlack);
    // 1420 * 200 / 2048 = 138.7, rounded to 139; at 100 pixels the same units give 69.3 and so 69.
    // Doubling the rounded 69 would give 138 and fail.
    EXPECT_EQ(view.FontAscent(), 139);  // 1420 units at 200 pixels
}

TEST(View, SymbolAscentFollowsTheTextHeight)
{
    // The name is matched without regard to case. For this font the ascent is taken as 0.8 of the
    // text height and not from the tables: a height of 43 would give 34.4, so 34.
    for (const char* name : {"Symbol", "sYmBoL"}) {
        TView view;
        view.SetFont(37, name, 2, false, false, false, TrueBlack);
        EXPECT_EQ(view.FontAscent(), platform::RoundHalfEven(view.TextHeight() * 0.8)) << name;
    }
}

TEST(View, CaretPositions)
{
    TView view;
    view.SetFont(20, "Liberation Mono", 204, false, false, false, TrueBlack);
    // There is one entry per character, its left edge in pixels, so the first is 0 and the end of
    // the text is not included. In this font at 20 pixels each character is 12 wide.
    EXPECT_EQ(view.GetCaretArray("Abc"), (TCaretArray{0, 12, 24}));
    EXPECT_EQ(view.GetCaretArray(platform::FromUtf8("Жук 1")), (TCaretArray{0, 12, 24, 36, 48}));
    EXPECT_TRUE(view.GetCaretArray("").empty());

    view.SetFont(30, "Liberation Serif", 204, false, false, false, TrueBlack);
    const TCaretArray carets = view.GetCaretArray("WiW");
    ASSERT_EQ(carets.size(), 3u);
    EXPECT_EQ(carets[0], 0);
    EXPECT_GT(carets[2] - carets[1], 0);
    // The first difference is the width of W and the second that of i, so evenly spaced carets
    // would fail here.
    EXPECT_GT(carets[1], 2 * (carets[2] - carets[1]));  // W is much wider than i
}

TEST(View, PrintWritesTextInsideItsCell)
{
    TView view;
    view.Resize(200, 60);
    view.Clear(TrueWhite);
    view.SetFont(24, "Liberation Sans", 204, false, false, false, TrueLRed);
    const std::string text = platform::FromUtf8("Щит");
    view.Print(20, 10, text);
    // The extra letter makes carets[3] the right end of the three printed ones, which the array
    // for the text alone does not give.
    const TCaretArray carets = view.GetCaretArray(text + "x");
    int reddish = 0, outside = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            const TTrueColor p = view.Pixel(x, y);
            if (p == TrueWhite) continue;
            // One column to the left of the start is allowed for the soft edge of the first
            // letter.
            const bool inCell = x >= 19 && x <= 20 + carets[3] && y >= 10 && y < 10 + view.TextHeight();
            if (!inCell) ++outside;
            // Red ink on white keeps the red channel high while green and blue fall, so this
            // counts the pixels that are nearly full ink.
            if (p.Red > 200 && p.Green < 100 && p.Blue < 100) ++reddish;
        }
    EXPECT_EQ(outside, 0);
    // Without this, a Print that draws nothing would pass the check above.
    EXPECT_GT(reddish, 30);
}

}  // namespace
