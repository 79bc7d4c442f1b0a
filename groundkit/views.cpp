/*
 * Draws blocks, lines, striped lines, tinted glass, text and an inverting text cursor into a
 * 32-bit QImage that is the view itself. Filled shapes are clipped in 64-bit arithmetic and
 * written through the row table from Rows(), which is checked against the image buffer on each
 * use. Text goes through one QFont; SetFont updates it field by field and remeasures, while the
 * outline figures are read again when their key no longer matches the font. The cursor is painted
 * by inverting pixels, so a second inversion with the same place and shape erases it, and it has
 * to be hidden before any of these change.
 */
#include "groundkit/views.h"

#include "platform/exceptions.h"
#include "platform/numbers.h"
#include "platform/text.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <cstring>
#include <cwchar>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr int32_t kSymbolCharset = 2;

// The system's texts come in Tahoma; Debian ships it with Wine's fonts,
// outside the fontconfig path, so the faces are added once on first use.
void RegisterWineFonts()
{
    static bool done = false;
    // The flag stays unset until an application object exists, because QFontDatabase needs one; a
    // view made earlier leaves the work to a later view.
    if (done || !qGuiApp) return;
    done = true;
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) return;
    for (const char* file : {"tahoma.ttf", "tahomabd.ttf"})
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/") + QLatin1String(file));
}

// The palette role that stands for each Windows system colour number.
QColor SystemColor(int index)
{
    using R = QPalette::ColorRole;
    struct Entry {
        QPalette::ColorGroup group;
        R role;
    };
    constexpr QPalette::ColorGroup A = QPalette::Active, I = QPalette::Inactive, D = QPalette::Disabled;
    // Indexed by the Windows number, so the order of the entries is the mapping: 5 (window
    // background) gives Base, 8 (window text) gives Text, 17 (greyed text) gives Text of the
    // disabled group.
    static const std::array<Entry, 31> table = {{
        {A, R::Button},          {A, R::Dark},           {A, R::Highlight},  {I, R::Highlight},
        {A, R::Window},          {A, R::Base},           {A, R::Shadow},     {A, R::WindowText},
        {A, R::Text},            {A, R::HighlightedText}, {A, R::Button},    {I, R::Button},
        {A, R::Mid},             {A, R::Highlight},      {A, R::HighlightedText}, {A, R::Button},
        {A, R::Dark},            {D, R::Text},           {A, R::ButtonText}, {I, R::HighlightedText},
        {A, R::Light},           {A, R::Shadow},         {A, R::Midlight},   {A, R::ToolTipText},
        {A, R::ToolTipBase},     {A, R::Window},         {A, R::Link},       {A, R::Highlight},
        {I, R::Highlight},       {A, R::Highlight},      {A, R::Window},
    }};
    // ColorToRGB passes a whole byte, 0 to 255, while the table ends at 30; higher numbers come
    // out black.
    if (index < 0 || index >= int(table.size())) return QColor(0, 0, 0);
    const QPalette palette = qGuiApp ? QGuiApplication::palette() : QPalette();
    return palette.color(table[size_t(index)].group, table[size_t(index)].role);
}

// Big-endian 16-bit field of a font table; 0 beyond its end.
int ReadI16(const QByteArray& table, int offset)
{
    if (offset + 2 > table.size()) return 0;
    // The cast to int16_t restores the sign: the bytes FF 38 give -200, as fields such as an
    // underline position below the baseline need.
    return int16_t((uint8_t(table[offset]) << 8) | uint8_t(table[offset + 1]));
}

// Font units to pixels at the given em size, halves away from zero.
int32_t Scale(int units, int32_t em, int unitsPerEm)
{
    // The product is taken in 64 bits, and the negative case is rounded on its absolute value
    // because integer division truncates towards zero. 1331 units at 12 pixels and 2048 units per
    // em: (15972 + 1024) / 2048 = 8. unitsPerEm must be above 0, which GetOutlineMetric checks
    // before it calls.
    const int64_t p = int64_t(units) * em;
    const int64_t half = unitsPerEm / 2;
    return int32_t(p >= 0 ? (p + half) / unitsPerEm : -((-p + half) / unitsPerEm));
}

// The tint of one glass colour: byte b of a pixel becomes b - (b * k) div 128
// with k = (255 - channel) div 4, which equals (b * (128 - k) + 127) div 128.
// The fourth byte gets the factor 128 and so stays as it is.
struct Tint {
    uint16_t mul[4];  // blue, green, red, fourth
};

Tint MakeTint(TTrueColor c)
{
    // A channel of 255 gives the factor 128 and leaves the byte alone; a channel of 0 gives 128 -
    // 63 = 65, so a full byte 255 drops to (255 * 65 + 127) / 128 = 130. Glass therefore darkens
    // but never blacks out a pixel in one pass.
    auto m = [](uint8_t channel) { return uint16_t(128 - (255 - channel) / 4); };
    return Tint{{m(c.Blue), m(c.Green), m(c.Red), 128}};
}

uint32_t TintPixel(uint32_t p, const Tint& t)
{
    uint32_t r = 0;
    for (int i = 0; i < 4; ++i) r |= (((p >> (8 * i) & 0xFF) * t.mul[i] + 127) >> 7) << (8 * i);
    return r;
}

// Both loops must round alike, or the pixels of the tail would differ visibly from those done in
// fours.
void TintSpan(uint32_t* px, size_t n, const Tint& t)
{
    size_t i = 0;
#ifdef __SSE2__
    // Four pixels at a time; the products fit in 16 bits (255 * 128 + 127).
    const __m128i mul = _mm_setr_epi16(short(t.mul[0]), short(t.mul[1]), short(t.mul[2]), short(t.mul[3]),
                                       short(t.mul[0]), short(t.mul[1]), short(t.mul[2]), short(t.mul[3]));
    const __m128i round = _mm_set1_epi16(127), zero = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i));
        // Interleaving with zero widens the bytes to 16 bits, two pixels in each half, which lines
        // them up with the factors repeated in mul. The results are at most 255, so the saturating
        // pack only narrows them.
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), mul), round), 7);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), mul), round), 7);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i), _mm_packus_epi16(lo, hi));
    }
#endif
    // Finishes the up to three pixels left after the groups of four, or the whole span when SSE2
    // is not there.
    for (; i < n; ++i) px[i] = TintPixel(px[i], t);
}

// Tints the part of [left, left + width) that lies on a row of rowWidth pixels.
void TintRow(uint32_t* row, int64_t rowWidth, int64_t left, int64_t width, const Tint& t)
{
    // An empty overlap gives x0 >= x1 and is skipped; that test also keeps the conversion of the
    // length to size_t from a negative value.
    const int64_t x0 = std::max<int64_t>(left, 0), x1 = std::min<int64_t>(left + width, rowWidth);
    if (x0 < x1) TintSpan(row + x0, size_t(x1 - x0), t);
}

// The C library's word fill is tuned for large runs.
void FillWords(uint32_t* to, size_t count, uint32_t value)
{
    static_assert(sizeof(wchar_t) == sizeof(uint32_t));
    std::wmemset(reinterpret_cast<wchar_t*>(to), wchar_t(value), count);
}

}  // namespace

TColor TTrueColorToTColor(TTrueColor color)
{
    // Red sits in the lowest byte: red 12, green 34, blue 56 (hex) give 563412. The fourth byte is
    // left out, so the result is never negative and ColorToRGB passes it through.
    return TColor(uint32_t(color.Red) | uint32_t(color.Green) << 8 | uint32_t(color.Blue) << 16);
}

TColor ColorToRGB(TColor color)
{
    // A negative value has its top bit set and names a system colour by its low byte: 80000005
    // (hex) looks up number 5. Other values are colours already.
    if (color >= 0) return color;
    const QColor c = SystemColor(color & 0xFF);
    return TColor(uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16);
}

TTrueColor TColorToTTrueColor(TColor color)
{
    const uint32_t rgb = uint32_t(ColorToRGB(color));
    // System colours are resolved first, so the bytes taken here are always real channels.
    return CreateTrueColor(uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0);
}

TView::TView() : QImage()
{
    // Comes before the font is set up and measured, so that the added faces can already take part
    // in the first match.
    RegisterWineFonts();
    FFont.setFamily(platform::ToQString(FName));
    FFont.setPixelSize(FSize);
    FFont.setBold(false);
    FFont.setItalic(false);
    FFont.setUnderline(false);
    // Placement and output match the platform's: whole-pixel advances, no kerning.
    FFont.setKerning(false);
    FFont.setHintingPreference(QFont::PreferFullHinting);
    MeasureText();
}

TView::~TView() = default;

uint32_t* const* TView::Rows()
{
    // bits() separates the pixels from any copy of the image, so the table
    // always points at memory of our own; a size change elsewhere rebuilds it.
    uchar* base = isNull() ? nullptr : bits();
    const size_t rows = size_t(std::max(height(), 0));
    // A non-null image has at least one row, so front() is reached only after the size test has
    // shown the table to be non-empty. Callers should fetch the table anew for each operation,
    // since a detach or a resize leaves old pointers stale.
    if (FRows.size() != rows || (base && FRows.front() != reinterpret_cast<uint32_t*>(base))) {
        FRows.resize(rows);
        for (size_t r = 0; r < rows; ++r)
            FRows[r] = reinterpret_cast<uint32_t*>(base + qsizetype(r) * bytesPerLine());
    }
    return FRows.data();
}

void TView::Resize(int32_t W, int32_t H)
{
    W = std::max(W, 0);
    H = std::max(H, 0);
    // An empty size is a valid request and yields a null image. It is handled apart because the
    // isNull() test below would report it as lack of memory.
    if (W == 0 || H == 0) {
        QImage::operator=(QImage(W, H, QImage::Format_RGB32));
        FRows.clear();
        return;
    }
    // The new image is built and checked before the old one is given up, so the exception leaves
    // the view as it was. Its pixels start uninitialised and nothing is carried over; the caller
    // has to paint the surface.
    QImage fresh(W, H, QImage::Format_RGB32);
    if (fresh.isNull())
        throw platform::Exception("Not enough memory for a surface of " + std::to_string(W) + " x " +
                                  std::to_string(H) + " pixels");
    QImage::operator=(std::move(fresh));
    FRows.clear();
    Rows();
}

// Gives the pixels back while font and cursor settings stay. With width and height at 0 the
// clipping turns drawing calls into no-ops until the next Resize.
void TView::Sweep()
{
    QImage::operator=(QImage());
    FRows.clear();
}

bool TView::Sweeped() const { return height() == 0 || width() == 0; }

TTrueColor TView::Pixel(int32_t X, int32_t Y) const
{
    if (X < 0 || Y < 0 || X >= width() || Y >= height()) return TrueBlack;
    TTrueColor c;
    // constScanLine() does not detach, so reading a shared image makes no copy. The copy of four
    // bytes relies on TTrueColor having the byte layout of a pixel.
    std::memcpy(&c, constScanLine(Y) + 4 * qsizetype(X), 4);
    return c;
}

void TView::Fill(int64_t X, int64_t Y, int64_t W, int64_t H, uint32_t value)
{
    if (W <= 0 || H <= 0) return;
    // The 64-bit parameters keep X + W from overflowing for any 32-bit arguments. X = -5 with W =
    // 8 clips to columns 0 to 2.
    const int64_t x0 = std::max<int64_t>(X, 0), y0 = std::max<int64_t>(Y, 0);
    const int64_t x1 = std::min<int64_t>(X + W, width()), y1 = std::min<int64_t>(Y + H, height());
    if (x0 >= x1 || y0 >= y1) return;
    uint32_t* const* rows = Rows();
    // Whole rows are one run of memory: fill them in one go.
    if (x0 == 0 && x1 == width() && bytesPerLine() == width() * 4) {
        // With no padding between rows the block is contiguous, and x1 equals the width here: 3
        // rows of 100 pixels become one run of 300 words.
        FillWords(rows[y0], size_t((y1 - y0) * x1), value);
        return;
    }
    for (int64_t y = y0; y < y1; ++y) FillWords(rows[y] + x0, size_t(x1 - x0), value);
}

void TView::Clear(TTrueColor color)
{
    // The fill wipes the inverted pixels along with the rest. Were the cursor still marked
    // visible, the next hide would invert the fresh background and leave a mark.
    FCursorVisible = false;
    Fill(0, 0, width(), height(), color.Value());
}

void TView::PutPixel(int32_t X, int32_t Y, TTrueColor color)
{
    if (X < 0 || Y < 0 || X >= width() || Y >= height()) return;
    Rows()[Y][X] = color.Value();
}

void TView::DrawHLine(int32_t X, int32_t Y, int32_t length, TTrueColor color)
{
    Fill(X, Y, length, 1, color.Value());
}

void TView::DrawVLine(int32_t X, int32_t Y, int32_t length, TTrueColor color)
{
    Fill(X, Y, 1, length, color.Value());
}

void TView::DrawBlock(int32_t X, int32_t Y, int32_t W, int32_t H, TTrueColor color)
{
    Fill(X, Y, W, H, color.Value());
}

void TView::DrawFrame(int32_t X, int32_t Y, int32_t W, int32_t H, TTrueColor color)
{
    const uint32_t v = color.Value();
    Fill(X, Y, W, 1, v);
    // The cast comes before the sum, so Y + H cannot overflow 32 bits. The corners are written by
    // two edges, which does no harm because Fill overwrites.
    Fill(X, int64_t(Y) + H - 1, W, 1, v);
    Fill(X, Y, 1, H, v);
    Fill(int64_t(X) + W - 1, Y, 1, H, v);
}

// Stripes are counted from the edge of the surface, not from the start of the line, so
// neighbouring lines match up. Odd runs are painted and even ones keep the background: stripe 4
// over [2, 14) paints 4 to 7 and 12 to 13. A stripe of 0 draws a solid line.
void TView::Stripe(int64_t X, int64_t Y, int64_t length, int64_t stripe, bool vertical, uint32_t value)
{
    if (stripe == 0) {
        Fill(X, Y, vertical ? 1 : length, vertical ? length : 1, value);
        return;
    }
    if (length <= 0) return;
    const int64_t across = vertical ? X : Y;
    // The loop below writes through the row table without Fill's clipping, so a line beside the
    // surface has to be turned away here.
    if (across < 0 || across >= (vertical ? width() : height())) return;
    const int64_t s = stripe < 0 ? -stripe : stripe;  // x div -s is odd exactly when x div s is
    const int64_t a = std::max<int64_t>(vertical ? Y : X, 0);
    const int64_t b = std::min<int64_t>((vertical ? Y : X) + length, vertical ? height() : width());
    if (a >= b) return;
    uint32_t* const* rows = Rows();
    // Walk the odd runs [k*s, (k+1)*s) that meet [a, b).
    for (int64_t k = a / s; k * s < b; ++k) {
        if (k % 2 == 0) continue;
        const int64_t from = std::max(a, k * s), to = std::min(b, (k + 1) * s);
        if (vertical)
            for (int64_t y = from; y < to; ++y) rows[y][X] = value;
        else
            std::fill(rows[Y] + from, rows[Y] + to, value);
    }
}

void TView::DrawStripeHLine(int32_t X, int32_t Y, int32_t length, int32_t stripe, TTrueColor color)
{
    Stripe(X, Y, length, stripe, false, color.Value());
}

void TView::DrawStripeVLine(int32_t X, int32_t Y, int32_t length, int32_t stripe, TTrueColor color)
{
    Stripe(X, Y, length, stripe, true, color.Value());
}

void TView::DrawLine(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TTrueColor color)
{
    // Bresenham from the lower end of the major axis. The minor coordinate
    // after k steps is known in closed form, so only the steps that fall on
    // the surface are walked: a line far outside costs nothing.
    int64_t a1 = X1, b1 = Y1, a2 = X2, b2 = Y2;  // a: major axis, b: minor axis
    const bool yMajor = std::llabs(a2 - a1) < std::llabs(b2 - b1);
    if (yMajor) {
        std::swap(a1, b1);
        std::swap(a2, b2);
    }
    // The major axis has the larger extent, so equal ends on it mean that both points coincide;
    // this also keeps the divisor t above zero.
    if (a1 == a2) {
        PutPixel(X1, Y1, color);
        return;
    }
    // Ordering the ends makes the line the same set of pixels whichever end is given first.
    if (a1 > a2) {
        std::swap(a1, a2);
        std::swap(b1, b2);
    }
    const int64_t da = a2 - a1, db = std::llabs(b2 - b1);
    const int64_t t = 2 * da, inc = 2 * db, dir = b2 > b1 ? 1 : -1;
    const int64_t majorSize = yMajor ? height() : width();
    // Clips along the major axis only: a1 = -1000 starts at k = 1000. PutPixel drops the points
    // that miss the surface on the minor axis.
    const int64_t kFrom = std::max<int64_t>(0, -a1), kTo = std::min<int64_t>(da - 1, majorSize - 1 - a1);
    auto put = [&](int64_t a, int64_t b) {
        if (yMajor) PutPixel(int32_t(b), int32_t(a), color);
        else PutPixel(int32_t(a), int32_t(b), color);
    };
    for (int64_t k = kFrom; k <= kTo; ++k) {
        // The minor offset is k * db / da rounded to the nearest, halves up. From (0,0) to (4,2),
        // da = 4 and db = 2 give offsets 0, 1, 1, 2 for k = 0 to 3. With ends far apart k * inc
        // can exceed 64 bits, hence the 128-bit product.
        const int64_t steps = int64_t((__int128(da) + __int128(k) * inc) / t);
        put(a1 + k, b1 + dir * steps);
    }
    put(a2, b2);  // the loop always ends on the far end point
}

void TView::DrawGlass(int32_t X, int32_t Y, int32_t W, int32_t H, TTrueColor color, int32_t leftStep,
                      int32_t rightStep)
{
    if (W <= 0 || H <= 0 || Sweeped()) return;
    // A step is the number of rows over which an edge moves one pixel sideways. 0 means an upright
    // edge: dividing by INT_MAX gives no shift for any row.
    const int64_t L = leftStep == 0 ? INT_MAX : leftStep, R = rightStep == 0 ? INT_MAX : rightStep;
    const Tint tint = MakeTint(color);
    uint32_t* const* rows = Rows();
    // Each row distance d is below H, so with both steps at least H the quotients are all 0 and
    // the shape is a plain rectangle.
    if (H <= L && H <= R) {
        const int64_t y0 = std::max<int64_t>(Y, 0), y1 = std::min<int64_t>(int64_t(Y) + H, height());
        for (int64_t y = y0; y < y1; ++y) TintRow(rows[y], width(), X, W, tint);
        return;
    }
    // Row by row from the bottom; only rows on the surface are visited.
    const int64_t bottom = int64_t(Y) + H - 1;
    // d counts rows upwards from the bottom one. With a surface 100 high and bottom at 104, it
    // starts at 5, the first row that shows.
    const int64_t dFrom = std::max<int64_t>(0, bottom - (height() - 1)), dTo = std::min<int64_t>(H - 1, bottom);
    for (int64_t d = dFrom; d <= dTo; ++d) {
        const int64_t left = X + d / L;
        // The left edge sits at X + d / L and the right one at X + W + d / R. For X = 10, W = 20,
        // L = 2, R = 4 and d = 4 that is left 12 and width 19. Edges that meet or cross still
        // leave one pixel.
        const int64_t w = std::max<int64_t>(1, W + d / R - d / L);
        TintRow(rows[bottom - d], width(), left, w, tint);
    }
}

QString TView::DecodeText(const std::string& text) const
{
    // Symbol fonts take the bytes as their own code points.
    if (FCharset == kSymbolCharset) return QString::fromLatin1(text.data(), qsizetype(text.size()));
    return platform::ToQString(text);
}

void TView::MeasureText() { FTextHeight = QFontMetrics(FFont).height(); }

void TView::SetFont(int32_t size, const std::string& name, int32_t charset, bool bold, bool italic, bool underline,
                    TTrueColor color)
{
    bool changed = false;
    if (size != FSize) {
        FSize = size;
        // QFont does not accept a pixel size below 1. FSize keeps the size as asked for, so
        // repeating the same call counts as no change.
        FFont.setPixelSize(std::max(size, 1));
        changed = true;
    }
    std::string family = name;
    // The suffix is cut before the comparison, so "Arial CYR" after "Arial" is the same family and
    // causes no new measurement.
    if (family.size() >= 4 && platform::AnsiUpperCase(family.substr(family.size() - 4)) == " CYR")
        family.resize(family.size() - 4);
    if (family != FName) {
        FName = family;
        FFont.setFamily(platform::ToQString(family));
        changed = true;
    }
    // The charset is not handed to FFont; it decides how DecodeText reads the bytes.
    if (charset != FCharset) {
        FCharset = charset;
        changed = true;
    }
    if (bold != FBold) {
        FBold = bold;
        FFont.setBold(bold);
        changed = true;
    }
    if (italic != FItalic) {
        FItalic = italic;
        FFont.setItalic(italic);
        changed = true;
    }
    if (underline != FUnderline) {
        FUnderline = underline;
        FFont.setUnderline(underline);
        changed = true;
    }
    if (!(color == FColor)) {
        FColor = color;
        changed = true;
    }
    if (changed) MeasureText();
}

void TView::Print(int32_t X, int32_t Y, const std::string& text)
{
    if (Sweeped() || text.empty()) return;
    QPainter painter(this);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setFont(FFont);
    painter.setPen(QColor(FColor.Red, FColor.Green, FColor.Blue));
    // Y is the top of the text line, while drawText expects the baseline: Y = 30 with an ascent of
    // 12 draws at 42.
    painter.drawText(QPointF(X, double(Y) + QFontMetrics(FFont).ascent()), DecodeText(text));
}

TCaretArray TView::GetCaretArray(const std::string& text)
{
    TCaretArray carets;
    if (text.empty()) return carets;
    const QString s = DecodeText(text);
    QTextLayout layout(s, FFont);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // The huge width keeps the whole text on a single line, so one QTextLine can answer for all
    // positions.
    if (line.isValid()) line.setLineWidth(1e9);
    layout.endLayout();
    // The result has one entry per byte, so a text whose decoding changes the number of characters
    // cannot be mapped and is refused.
    if (!line.isValid() || s.size() != qsizetype(text.size()))
        throw platform::Exception("TView.GetCaretArray: Win32 API call GetCharacterPlacement failed.");
    carets.reserve(text.size());
    // Each entry is the left edge of its character, counted from the start of the text; the
    // position after the last one is not included.
    for (qsizetype i = 0; i < s.size(); ++i) carets.push_back(int32_t(qRound(line.cursorToX(int(i)))));
    return carets;
}

void TView::GetOutlineMetric()
{
    const TMetricKey key{FName, FSize, FBold, FItalic, FUnderline};
    if (key == FMetricKey) return;
    // Stored before the tables are read, so a font without them is not looked up again on each
    // query. Colour and charset are not part of the key, as they do not enter the figures.
    FMetricKey = key;
    const QRawFont raw = QRawFont::fromFont(FFont);
    const QByteArray os2 = raw.isValid() ? raw.fontTable("OS/2") : QByteArray();
    const QByteArray post = raw.isValid() ? raw.fontTable("post") : QByteArray();
    const int upem = raw.isValid() ? int(raw.unitsPerEm()) : 0;
    const int32_t em = FFont.pixelSize();
    // A font without outline tables keeps the previous figures.
    if (upem > 0 && os2.size() >= 70) {
        FMetric.SubscriptSize = Scale(ReadI16(os2, 12), em, upem);
        FMetric.SubscriptOffset = Scale(ReadI16(os2, 16), em, upem);
        FMetric.SuperscriptOffset = Scale(ReadI16(os2, 24), em, upem);
        FMetric.Ascent = Scale(ReadI16(os2, 68), em, upem);
    }
    if (upem > 0 && post.size() >= 12) {
        FMetric.UnderscorePosition = Scale(ReadI16(post, 8), em, upem);
        FMetric.UnderscoreSize = Scale(ReadI16(post, 10), em, upem);
    }
    // Replaces the ascent from the font table, so it must come after it. It depends on the height
    // from MeasureText: 15 gives 12.
    if (platform::AnsiUpperCase(FName) == "SYMBOL") FMetric.Ascent = int32_t(platform::RoundHalfEven(FTextHeight * 0.8));
}

int32_t TView::FontAscent()
{
    // Each of these getters refreshes first, so they can be called in any order after SetFont.
    GetOutlineMetric();
    return FMetric.Ascent;
}

int32_t TView::FontScriptSize()
{
    GetOutlineMetric();
    return FMetric.SubscriptSize;
}

int32_t TView::FontSubOffset()
{
    GetOutlineMetric();
    return FMetric.SubscriptOffset;
}

int32_t TView::FontSuperOffset()
{
    GetOutlineMetric();
    return FMetric.SuperscriptOffset;
}

int32_t TView::FontUnderlineOffset()
{
    GetOutlineMetric();
    return FMetric.UnderscorePosition;
}

int32_t TView::FontUnderlineHeight()
{
    GetOutlineMetric();
    return FMetric.UnderscoreSize;
}

void TView::InvertSegment(int64_t C, int64_t T, int64_t h)
{
    // InvertCursor lets a slanted cursor begin at column -1; that segment is moved onto the first
    // column.
    if (C == -1) C = 0;
    if (C < 0 || C >= width() || h <= 0 || T + h <= 0 || T >= height()) return;
    const int64_t y0 = std::max<int64_t>(T, 0), y1 = std::min<int64_t>(T + h, height());
    const bool wide = C + 2 < width();
    uint32_t* const* rows = Rows();
    for (int64_t y = y0; y < y1; ++y) {
        // Inversion is its own opposite, so the same call restores the pixel whatever its colour
        // was.
        rows[y][C] = ~rows[y][C];
        if (wide) rows[y][C + 1] = ~rows[y][C + 1];
    }
}

void TView::InvertCursor()
{
    const int64_t height = FCursorHeight, step = FCursorStep;
    // A step at least as large as the height leaves no room for a slant, so the cursor is one
    // upright segment.
    if (height <= step) {
        InvertSegment(FCursorX, FCursorY, height);
        return;
    }
    // Segment i lies in column X + i - 1; only the columns on the surface are visited.
    const int64_t n = height / step;
    const int64_t iFrom = std::max<int64_t>(1, -int64_t(FCursorX));
    const int64_t iTo = std::min<int64_t>(n, int64_t(width()) - FCursorX);
    // Segments climb from the bottom, one column to the right each. Height 10, step 4 at X = 20, Y
    // = 0: rows 6 to 9 in column 20, rows 2 to 5 in column 21, and the remaining two rows at the
    // top in column 22.
    for (int64_t i = iFrom; i <= iTo; ++i) InvertSegment(FCursorX + i - 1, FCursorY + height - step * i, step);
    InvertSegment(FCursorX + n, FCursorY, height % step);
}

void TView::LocateCursor(int32_t X, int32_t Y, int32_t height, int32_t step)
{
    const bool visible = FCursorVisible;
    // Hiding has to happen while the fields still describe the old cursor, since InvertCursor
    // works from them; showing waits until all four are replaced.
    if (visible) SetCursorVisible(false);
    FCursorX = X;
    FCursorY = Y;
    FCursorHeight = height;
    // A step of 0 stands for an upright cursor, and replacing it keeps InvertCursor from dividing
    // by zero.
    FCursorStep = step == 0 ? INT_MAX : step;
    if (visible) SetCursorVisible(true);
}

void TView::SetCursorVisible(bool visible)
{
    // InvertCursor toggles, so showing a visible cursor again would erase it. Pixels under the
    // cursor should be redrawn only while it is hidden, or the hiding inversion hits the new
    // content.
    if (visible == FCursorVisible) return;
    FCursorVisible = visible;
    InvertCursor();
}
