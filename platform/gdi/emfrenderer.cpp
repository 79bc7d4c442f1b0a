/*
 * Replays the records of a Windows enhanced metafile onto a QPainter, fitting the picture's frame
 * into a target rectangle. Run reads the header, builds the transform from reference-device pixels
 * to the painter, and hands the later records to Play, which changes the device-context state in
 * dc_, fills the object table or draws. Figures go through Paint, images through DrawDeviceImage,
 * strings through Text; while a path bracket is open, figures and text collect in path_ instead.
 * Transforms and clip are cached, so code that changes the mapping must call Dirty and code that
 * changes the clip must set clipDirty_.
 */
#include "platform/gdi/emfrenderer.h"

#include "platform/gdi/charsets.h"
#include "platform/gdi/metafile.h"
#include "platform/fonts.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRawFont>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

namespace {

// Largest glyph, in device pixels, drawn through Qt's glyph cache.
constexpr double kMaxCachedGlyphPixels = 1024;


// Limits that keep hostile input from exhausting memory or time; real
// pictures stay far below them.
constexpr uint64_t kMaxDibPixels = 64ull * 1024 * 1024;
// Text cuts longer strings to this many characters before it reads them or their spacing, so the
// arrays it allocates stay bounded however large nChars is.
constexpr uint32_t kMaxTextChars = 65536;
// NewObject refuses handles from this value up and Run clamps the header's handle count to it, so
// objects_ cannot grow beyond this many slots.
constexpr uint32_t kMaxObjects = 65536;
// Each saved state is a full copy of DcState with its palette and clip path, which is why the
// depth needs a bound.
constexpr size_t kMaxSavedStates = 4096;
constexpr double kMaxDashedLength = 1e6;  // output pixels; longer dashed lines are drawn solid

// ---- colours, fonts ---------------------------------------------------------

QColor ColorOf(COLORREF c, const std::vector<QRgb>& palette)
{
    // The high byte says how to read the rest. With 0x01 the low 16 bits index the logical
    // palette: 0x01000005 takes entry 5, and an index past the end gives black. Any other high
    // byte is ignored and the low three bytes are the colour.
    if ((c >> 24) == 0x01) {  // PALETTEINDEX
        size_t i = c & 0xFFFF;
        return i < palette.size() ? QColor(palette[i]) : QColor(Qt::black);
    }
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// Producers name Windows faces: the ones Wine ships (Tahoma, MS Sans Serif,
// Symbol, ...) are registered, the rest mapped to installed look-alikes.
void RegisterWindowsFonts()
{
    static std::once_flag once;
    // Returning before call_once leaves the flag unused, so a call made later, when the
    // application object exists, still does the registration.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    std::call_once(once, [] {
        RegisterPlatformFonts();
        // Qt consults a substitution when the named family is not found, so a machine that has the
        // real face keeps using it.
        QFont::insertSubstitution(QStringLiteral("MS Shell Dlg"), QStringLiteral("Tahoma"));
        QFont::insertSubstitution(QStringLiteral("MS Shell Dlg 2"), QStringLiteral("Tahoma"));
        QFont::insertSubstitution(QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"));
        QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("Tahoma"));
        QFont::insertSubstitution(QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"));
        // Far-Eastern fixed-pitch faces: a fixed-pitch stand-in keeps the
        // producer's character cells.
        for (const char* face : {"MS Gothic", "MS Mincho", "\uFF2D\uFF33 \u30B4\u30B7\u30C3\u30AF",
                                 "\uFF2D\uFF33 \u660E\u671D", "SimSun", "NSimSun", "MingLiU"})
            QFont::insertSubstitution(QString::fromUtf8(face), QStringLiteral("DejaVu Sans Mono"));
    });
}

// A LOGFONT resolved to Qt fonts, with the ratios that turn its cell height and character width
// into Qt's em-based sizes. They are measured once at kBaseSize and applied at any output size.
// Objects are shared through pointers to const by the font cache, the object table and saved
// states.
struct FontInfo {
    LOGFONTW lf{};
    QFont font;
    QRawFont base;           // at kBaseSize pixels
    double cellToEm = 1.0;   // em height per cell height (positive lfHeight)
    double avgWidth = 0.5;   // average character width per em
    // At fills this cache on objects that are shared as const, hence mutable. No lock guards it,
    // so a FontInfo has to stay within one thread.
    mutable std::map<int, QRawFont> sized;  // by pixel size in 1/16 px

    static constexpr double kBaseSize = 64.0;

    // Rounds the size to a sixteenth of a pixel so that nearly equal sizes share an entry: 12.3
    // gives key 197 and a font of 12.3125 pixels. Metrics should therefore be taken from the
    // returned font, as Text does, and not worked out from the requested size.
    QRawFont At(double pixels) const
    {
        int key = int(std::lround(pixels * 16));
        auto it = sized.find(key);
        if (it != sized.end()) return it->second;
        QRawFont f = base;
        f.setPixelSize(key / 16.0);
        // Dropping the whole cache once it has passed 64 sizes bounds memory when a picture keeps
        // changing its scale. The result is a separate copy, so clearing does not affect it.
        if (sized.size() > 64) sized.clear();
        sized.emplace(key, f);
        return f;
    }
};

// The name is only a request that Qt's font matching resolves. When it is blank, the family class
// in the high four bits of lfPitchAndFamily chooses a face.
QString FamilyFor(const LOGFONTW& lf)
{
    // A face name may fill all 32 code units without a terminator, so its length is counted with a
    // limit.
    size_t n = 0;
    while (n < 32 && lf.lfFaceName[n]) ++n;
    QString face = QString::fromUtf16(lf.lfFaceName, qsizetype(n)).trimmed();
    if (!face.isEmpty()) return face;
    switch (lf.lfPitchAndFamily & 0xF0) {
    case 0x10: return QStringLiteral("Times New Roman");  // FF_ROMAN
    case 0x30: return QStringLiteral("Courier New");      // FF_MODERN
    default: return QStringLiteral("Arial");
    }
}

// Builds and measures the font at the fixed base size. lfHeight, lfWidth and lfEscapement are not
// applied here but in Text, because the output size depends on the transform in force when a
// string is drawn.
std::shared_ptr<const FontInfo> MakeFont(const LOGFONTW& lf)
{
    // Has to come before the QFont is resolved below, or the platform fonts and substitutions
    // would not be considered for it.
    RegisterWindowsFonts();
    auto fi = std::make_shared<FontInfo>();
    fi->lf = lf;
    QFont f(FamilyFor(lf));
    f.setPixelSize(int(FontInfo::kBaseSize));
    // Zero and negative weights mean normal. The others are held to 1 to 1000, the range QFont
    // accepts.
    int weight = lf.lfWeight <= 0 ? FW_NORMAL : std::clamp(lf.lfWeight, 1, 1000);
    f.setWeight(QFont::Weight(weight));
    f.setItalic(lf.lfItalic != 0);
    f.setUnderline(lf.lfUnderline != 0);
    f.setStrikeOut(lf.lfStrikeOut != 0);
    // The hint steers Qt's choice when neither the family nor a substitute for it is installed.
    switch (lf.lfPitchAndFamily & 0xF0) {
    case 0x10: f.setStyleHint(QFont::Serif); break;
    case 0x30: f.setStyleHint(QFont::TypeWriter); break;
    case 0x40: f.setStyleHint(QFont::Cursive); break;
    case 0x50: f.setStyleHint(QFont::Decorative); break;
    default: f.setStyleHint(QFont::SansSerif); break;
    }
    fi->font = f;
    fi->base = QRawFont::fromFont(f);
    // An invalid raw font keeps the default ratios. Text tests base.isValid() itself and draws no
    // characters with such a font.
    if (fi->base.isValid()) {
        // A positive lfHeight is the cell height, ascent plus descent, while Qt sizes fonts by the
        // em. If the 64-pixel font has a cell of 80, cellToEm is 0.8 and a height of 20 becomes an
        // em of 16.
        double cell = fi->base.ascent() + fi->base.descent();
        if (cell > 0) fi->cellToEm = FontInfo::kBaseSize / cell;
        double avg = fi->base.averageCharWidth();
        if (avg > 0) fi->avgWidth = avg / FontInfo::kBaseSize;
    }
    return fi;
}

// Describes stock fonts as LOGFONTs so that they take the same way through Font and MakeFont as
// created ones. The sign of the height matters: 16 is a cell of 16 units, -11 an em of 11 units.
LOGFONTW StockLogFont(uint32_t stock)
{
    LOGFONTW lf{};
    auto face = [&lf](const char* name) {
        // lf starts zeroed and at most 31 characters are copied, so the name stays terminated.
        for (int i = 0; name[i] && i < 31; ++i) lf.lfFaceName[i] = char16_t(name[i]);
    };
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    switch (stock) {
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case SYSTEM_FIXED_FONT:
        lf.lfHeight = 16;
        face("Courier New");
        break;
    case ANSI_VAR_FONT:
        lf.lfHeight = 13;
        face("MS Sans Serif");
        break;
    case DEFAULT_GUI_FONT:
        lf.lfHeight = -11;
        face("Tahoma");
        break;
    default:  // SYSTEM_FONT, DEVICE_DEFAULT_FONT
        lf.lfHeight = 16;
        lf.lfWeight = FW_BOLD;
        face("Tahoma");
        break;
    }
    return lf;
}

// ---- GDI objects and device-context state ------------------------------------

struct PenData {
    uint32_t style = PS_SOLID;  // full style word (type, caps, joins)
    double width = 0;           // logical units; 0 = one device pixel
    COLORREF color = 0;
    bool ext = false;           // made by EXTCREATEPEN
    std::vector<qreal> dashes;  // PS_USERSTYLE entries, logical units
    // An extended pen keeps its type, cap and join bits in the same word, so they are masked off
    // before comparing.
    bool IsNull() const { return (style & PS_STYLE_MASK) == PS_NULL; }
};

// The defaults describe the solid white brush of a fresh device context. pattern holds the decoded
// image; MakeBrush paints black for a pattern brush whose image is null.
struct BrushData {
    uint32_t style = BS_SOLID;
    COLORREF color = RGB(255, 255, 255);
    uint32_t hatch = 0;
    QImage pattern;  // BS_DIBPATTERN
};

// One slot of the handle table; kind tells which member is in use. Selecting copies that member
// into dc_, so deleting or replacing a slot leaves the current selection as it was.
struct GdiObject {
    enum Kind { None, Pen, Brush, Font, Palette } kind = None;
    PenData pen;
    BrushData brush;
    std::shared_ptr<const FontInfo> font;
    std::vector<QRgb> palette;
};

// A clipping region in reference-device pixels: none, a rectangle, or a path.
struct ClipRegion {
    // rect is set while the region is a single rectangle and then takes precedence over path.
    // Keeping the rectangle apart lets SetClipRect intersect without path arithmetic and lets the
    // painter use a rectangular clip.
    bool active = false;
    std::optional<QRectF> rect;
    QPainterPath path;

    QPainterPath AsPath() const
    {
        if (rect) {
            QPainterPath p;
            p.addRect(*rect);
            return p;
        }
        return path;
    }
};

// Everything that EMR_SAVEDC stores and EMR_RESTOREDC brings back. All members are values or
// shared font pointers, so plain assignment takes a snapshot. The object table and the recorded
// path live in Player and are untouched by a restore.
struct DcState {
    int32_t mapMode = MM_TEXT;
    QPointF windowOrg, viewportOrg;
    QSizeF windowExt{1, 1}, viewportExt{1, 1};
    QTransform world;
    PenData pen;
    BrushData brush;
    std::shared_ptr<const FontInfo> font;
    std::vector<QRgb> palette;
    COLORREF textColor = 0;
    COLORREF bkColor = RGB(255, 255, 255);
    uint32_t bkMode = OPAQUE;
    uint32_t textAlign = TA_LEFT | TA_TOP;
    uint32_t fillMode = ALTERNATE;
    int32_t rop2 = R2_COPYPEN;
    bool clockwise = false;
    double miterLimit = 10;
    QPointF current;  // logical
    ClipRegion clip;
};

// ---- record reading -----------------------------------------------------------

struct Rec {
    // Covers exactly the nSize bytes of one record, its type and size fields included. Offsets
    // stored in a record count from here, and a bounds check against b also keeps a read out of
    // the next record.
    ByteSpan b;
    uint32_t type = 0;

    template <class T>
    bool Read(T& out) const { return ReadAt(b, 0, out); }
    template <class T>
    bool Read(uint64_t off, T& out) const { return ReadAt(b, off, out); }
    // Short forms for records with a single value, which follows the type and size at offset 8.
    // They drop ReadAt's result, so use Read where a missing value must be told from zero, as
    // EMR_SETMITERLIMIT does.
    uint32_t U32(uint64_t off) const { uint32_t v = 0; ReadAt(b, off, v); return v; }
    int32_t I32(uint64_t off) const { int32_t v = 0; ReadAt(b, off, v); return v; }
};

// Reads an array of 16-bit or 32-bit points and returns false if it does not fit in the record.
// The fit is tested before the resize, so a count larger than the record cannot cause a large
// allocation.
bool ReadPoints(const Rec& r, uint64_t off, uint64_t count, bool small, QPolygonF& out)
{
    out.clear();
    if (small ? !ArrayFits<POINTS>(r.b, off, count) : !ArrayFits<POINTL>(r.b, off, count)) return false;
    out.resize(qsizetype(count));
    const uint8_t* p = r.b.data() + off;
    for (uint64_t i = 0; i < count; ++i) {
        if (small) {
            POINTS pt;
            // Copied bytewise because a point in the record need not be aligned for its struct.
            std::memcpy(&pt, p + i * sizeof(POINTS), sizeof pt);
            out[qsizetype(i)] = QPointF(pt.x, pt.y);
        } else {
            POINTL pt;
            std::memcpy(&pt, p + i * sizeof(POINTL), sizeof pt);
            out[qsizetype(i)] = QPointF(pt.x, pt.y);
        }
    }
    return true;
}

// normalized() swaps edges stored in reverse order, so the width and height callers see are not
// negative.
QRectF RectOf(const RECTL& r) { return QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom)).normalized(); }

// The record's floats may hold infinity or NaN. Callers skip such a record, which leaves the
// current world transform in force.
bool Finite(const XFORM& x)
{
    return std::isfinite(x.eM11) && std::isfinite(x.eM12) && std::isfinite(x.eM21) && std::isfinite(x.eM22) &&
           std::isfinite(x.eDx) && std::isfinite(x.eDy);
}
QTransform TransformOf(const XFORM& x) { return QTransform(x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy); }

// Rectangles of region data (RGNDATAHEADER + RECTLs) at off, at most cb bytes.
std::vector<QRectF> RegionRects(const Rec& r, uint64_t off, uint64_t cb)
{
    std::vector<QRectF> out;
    RGNDATAHEADER h;
    if (cb < sizeof h || !InBounds(r.b.size(), off, cb) || !ReadAt(r.b, off, h)) return out;
    // dwSize says where the rectangles begin. A value smaller than the header or larger than the
    // data is replaced by the header's own size.
    uint64_t first = off + (h.dwSize >= sizeof h && h.dwSize <= cb ? h.dwSize : sizeof h);
    // Counts the whole rectangles that fit in cb bytes. With a 32-byte header and cb of 70, 38
    // bytes remain and hold two, even if nCount claims more. The inner min keeps the unsigned
    // subtraction from wrapping.
    uint64_t avail = (off + cb - std::min<uint64_t>(first, off + cb)) / sizeof(RECTL);
    uint64_t n = std::min<uint64_t>(h.nCount, avail);
    out.reserve(size_t(n));
    for (uint64_t i = 0; i < n; ++i) {
        RECTL rc;
        if (!ReadAt(r.b, first + i * sizeof(RECTL), rc)) break;
        QRectF q = RectOf(rc);
        // Rectangles without area are dropped, so an empty result may mean unreadable data as well
        // as a region that covers nothing.
        if (!q.isEmpty()) out.push_back(q);
    }
    return out;
}

// ---- device-independent bitmaps -----------------------------------------------

std::vector<QRgb> DibPalette(ByteSpan bmi, uint32_t headerSize, uint32_t bitCount, uint32_t clrUsed,
                             uint32_t usage, bool core, const std::vector<QRgb>& logical)
{
    // Builds the colour table of images with up to 8 bits per pixel; deeper ones get an empty
    // table. The table ends up with one entry for each possible pixel value, which lets DecodeDib
    // index it without a test.
    std::vector<QRgb> pal;
    if (bitCount > 8) return pal;
    // A stored count of zero means a full table, and a larger count than the pixels can address is
    // cut: 300 entries at 4 bits become 16.
    uint32_t n = clrUsed ? std::min<uint32_t>(clrUsed, 1u << bitCount) : (1u << bitCount);
    // In this mode the table holds 16-bit indexes into the logical palette instead of colours. An
    // index outside the palette becomes a grey made from its low byte.
    if (usage == DIB_PAL_COLORS) {
        for (uint32_t i = 0; i < n; ++i) {
            uint16_t idx = 0;
            if (!ReadAt(bmi, headerSize + uint64_t(i) * 2, idx)) break;
            pal.push_back(idx < logical.size() ? logical[idx] : qRgb(idx, idx, idx));
        }
    } else {
        // Core headers store three bytes per entry and the others four, both in the order blue,
        // green, red. The fourth byte is not read, so three bytes in bounds are enough.
        uint32_t entry = core ? 3 : 4;
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t o = headerSize + uint64_t(i) * entry;
            if (!InBounds(bmi.size(), o, 3)) break;
            pal.push_back(qRgb(bmi[o + 2], bmi[o + 1], bmi[o]));
        }
    }
    if (pal.empty()) pal = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    // Repeats the last colour for entries that were not stored: three colours of a 4-bit image are
    // extended to sixteen. The black and white pair set just before makes sure that back() has an
    // element.
    pal.resize(size_t(1) << bitCount, pal.back());
    return pal;
}

// Position of the lowest set bit: 0x03E0 gives 5. A zero mask gives 0 instead of looping for ever.
int MaskShift(uint32_t m) { int s = 0; while (m && !(m & 1)) { m >>= 1; ++s; } return s; }
// Length of the run of set bits starting at the lowest one: 0x7C00 gives 5.
int MaskBits(uint32_t m) { int n = 0; m >>= MaskShift(m); while (m & 1) { m >>= 1; ++n; } return n; }
uint8_t MaskChannel(uint32_t px, uint32_t mask)
{
    if (!mask) return 0;
    int bits = MaskBits(mask);
    uint32_t v = (px & mask) >> MaskShift(mask);
    // Channels of eight or more bits keep their top eight. Narrower ones are stretched so that
    // their largest value becomes 255: a 5-bit 16 gives 16 * 255 / 31 = 131. Returning early for
    // wide masks also keeps the shift below within 32 bits.
    if (bits >= 8) return uint8_t(v >> (bits - 8));
    uint32_t max = (1u << bits) - 1;
    return uint8_t(v * 255 / max);
}

// Run-length encoded 4- and 8-bit bitmaps; pixels the runs skip stay transparent.
QImage DecodeRle(ByteSpan bits, int w, int h, bool rle4, const std::vector<QRgb>& pal, bool topDown)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    int x = 0, y = 0;
    size_t i = 0;
    // Stores a pixel only when it lies inside the image but advances x in either case, so the
    // excess of an over-long run is swallowed and does not spill into the next row. In a bottom-up
    // image decoded row 0 goes to the last scan line.
    auto put = [&](uint32_t idx) {
        if (x < w && y < h) {
            int row = topDown ? y : h - 1 - y;
            reinterpret_cast<QRgb*>(img.scanLine(row))[x] = pal[idx % pal.size()] | 0xFF000000u;
        }
        ++x;
    };
    // Each step takes a pair of bytes: a count with a value, or a zero followed by an escape code.
    // Data that ends early leaves the rows decoded so far.
    while (i + 1 < bits.size() && y < h) {
        uint8_t a = bits[i], b = bits[i + 1];
        i += 2;
        if (a > 0) {
            // In a 4-bit run the two halves of b alternate, high half first: count 3 with 0x12
            // gives 1, 2, 1.
            for (int k = 0; k < a; ++k) put(rle4 ? ((k & 1) ? (b & 0x0F) : (b >> 4)) : b);
        } else if (b == 0) {
            x = 0;
            ++y;
        } else if (b == 1) {
            break;
        } else if (b == 2) {
            // The two bytes after a delta escape are the steps right and down, and both must be
            // present before they are read.
            if (i + 1 >= bits.size()) break;
            x += bits[i];
            y += bits[i + 1];
            i += 2;
        } else {
            // A literal run of b pixels, padded to an even number of bytes. Five 4-bit pixels take
            // 3 bytes, so i moves on by 4; without the padding the next pair would be read one
            // byte too early.
            size_t bytes = rle4 ? (b + 1) / 2 : b;
            if (i + bytes > bits.size()) break;
            for (int k = 0; k < b; ++k) {
                uint8_t v = rle4 ? ((k & 1) ? (bits[i + k / 2] & 0x0F) : (bits[i + k / 2] >> 4)) : bits[i + k];
                put(v);
            }
            i += (bytes + 1) & ~size_t(1);
        }
    }
    return img;
}

// Decodes a DIB held in a record; a null image for anything unreadable.
// rows > 0 limits the scan lines that the bits hold (SETDIBITSTODEVICE).
QImage DecodeDib(const Rec& r, uint64_t offBmi, uint64_t cbBmi, uint64_t offBits, uint64_t cbBits, uint32_t usage,
                 const std::vector<QRgb>& logicalPalette, bool keepAlpha = false, uint32_t rows = 0)
{
    // Both parts are checked against the record before the spans are cut. Twelve bytes is the size
    // of the smallest header, the core one, which also covers the reading of the size field.
    if (cbBmi < 12 || !InBounds(r.b.size(), offBmi, cbBmi) || !InBounds(r.b.size(), offBits, cbBits)) return {};
    ByteSpan bmi = r.b.subspan(size_t(offBmi), size_t(cbBmi));
    ByteSpan bits = r.b.subspan(size_t(offBits), size_t(cbBits));
    uint32_t hs = 0;
    ReadAt(bmi, 0, hs);
    int64_t w, h;
    uint32_t bpp, compression = BI_RGB, clrUsed = 0;
    // The stored size tells the header kinds apart: 12 is the core header, anything else must hold
    // at least the 40 bytes of BITMAPINFOHEADER and fit in cbBmi.
    bool core = hs == 12;
    if (core) {
        BITMAPCOREHEADER c;
        if (!ReadAt(bmi, 0, c)) return {};
        w = c.bcWidth;
        h = c.bcHeight;
        bpp = c.bcBitCount;
    } else {
        BITMAPINFOHEADER ih;
        if (hs < 40 || hs > cbBmi || !ReadAt(bmi, 0, ih)) return {};
        w = ih.biWidth;
        h = ih.biHeight;
        bpp = ih.biBitCount;
        compression = ih.biCompression;
        clrUsed = ih.biClrUsed;
    }
    // A negative height marks an image stored from the top row down. h is 64 bits wide, so even
    // the smallest 32-bit height can be negated.
    bool topDown = h < 0;
    if (topDown) h = -h;
    // Tested before any pixel memory is allocated. Both factors are at most 2^31 here, so the
    // 64-bit product cannot wrap.
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxDibPixels) return {};
    if (rows > 0 && rows < h) h = rows;

    if (compression == BI_JPEG || compression == BI_PNG) {
        // The bits are a complete image file here. Its own dimensions become those of the result,
        // not w and h from the header.
        QImage img = QImage::fromData(bits.data(), int(std::min<uint64_t>(bits.size(), INT32_MAX)));
        return img.isNull() ? img : img.convertToFormat(keepAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    std::vector<QRgb> pal = DibPalette(bmi, hs, bpp, clrUsed, usage, core, logicalPalette);
    if (compression == BI_RLE8 || compression == BI_RLE4) {
        if ((compression == BI_RLE8 && bpp != 8) || (compression == BI_RLE4 && bpp != 4)) return {};
        return DecodeRle(bits, int(w), int(h), compression == BI_RLE4, pal, topDown);
    }
    uint32_t rm = 0, gm = 0, bm = 0, am = 0;
    if (compression == BI_BITFIELDS || compression == 6 /* BI_ALPHABITFIELDS */) {
        if (bpp != 16 && bpp != 32) return {};
        const uint64_t mo = 40;  // the masks follow a 40-byte header and sit there in the larger ones too
        if (!ReadAt(bmi, mo, rm) || !ReadAt(bmi, mo + 4, gm) || !ReadAt(bmi, mo + 8, bm)) return {};
        // The alpha mask is read only where one exists: when the compression type includes it or
        // the header is long enough to contain it. Otherwise am stays 0 and the pixels become
        // opaque.
        if (compression == 6 || hs >= 56) ReadAt(bmi, mo + 12, am);
    } else if (compression != BI_RGB) {
        return {};  // other compressions are not drawn
    } else if (bpp == 16) {
        // 16-bit pixels without masks have five bits per channel with the top bit unused. For
        // 32-bit pixels the masks stay 0, which selects the plain byte order in the pixel loop.
        rm = 0x7C00, gm = 0x03E0, bm = 0x001F;
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return {};
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, rounded up to 4
    // words or 16 bytes.
    uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4;
    if (stride * uint64_t(h) > bits.size()) {
        // With a stride of 16 and 100 bytes of data, 6 rows remain. The image is then lower than
        // its header says, so callers must use img.height() for their arithmetic.
        h = int64_t(bits.size() / stride);  // draw the rows that are there
        if (h <= 0) return {};
    }
    // Alpha is kept only when the caller asks for it and the pixels have room for it. In the other
    // cases the fourth byte is overwritten with 255 below.
    bool alpha = keepAlpha && bpp == 32 && (compression == BI_RGB || am);
    QImage img(int(w), int(h), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (img.isNull()) return {};
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* src = bits.data() + stride * uint64_t(y);
        QRgb* dst = reinterpret_cast<QRgb*>(img.scanLine(int(topDown ? y : h - 1 - y)));
        for (int64_t x = 0; x < w; ++x) {
            QRgb c;
            switch (bpp) {
            // The leftmost pixel is the highest bit of its byte: x = 10 lies in byte 1, shifted
            // down by 5.
            case 1: c = pal[(src[x >> 3] >> (7 - (x & 7))) & 1]; break;
            case 4: c = pal[(x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4)]; break;
            case 8: c = pal[src[x]]; break;
            case 16: {
                uint32_t v = uint32_t(src[2 * x]) | (uint32_t(src[2 * x + 1]) << 8);
                c = qRgb(MaskChannel(v, rm), MaskChannel(v, gm), MaskChannel(v, bm));
                break;
            }
            case 24: c = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]); break;
            default: {
                const uint8_t* p = src + 4 * x;
                uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
                // The masks pick the channels when there are any; all zero means the bytes are
                // blue, green, red, alpha.
                if (rm | gm | bm)
                    c = qRgba(MaskChannel(v, rm), MaskChannel(v, gm), MaskChannel(v, bm), am ? MaskChannel(v, am) : 255);
                else
                    c = qRgba(p[2], p[1], p[0], p[3]);
                break;
            }
            }
            dst[x] = alpha ? c : (c | 0xFF000000u);
        }
    }
    return img;
}

// ---- the player -------------------------------------------------------------------

class Player {
public:
    // The painter is held by reference and the metafile bytes as a span, so both must stay valid
    // until Run returns.
    Player(QPainter& painter, ByteSpan emf, const QRectF& target) : p_(painter), emf_(emf), target_(target) {}
    void Run();

private:
    // transforms
    QTransform Page() const;
    // This and Full refresh the cached transforms before returning them. The references point at
    // members, so they show new values after the next Dirty and recomputation.
    const QTransform& LogicalToDevice();  // world x page
    const QTransform& Full();             // logical -> painter coordinates
    // Has to follow every change to the world transform, map mode, extents or origins in dc_;
    // otherwise drawing goes on with the old mapping.
    void Dirty() { xformValid_ = false; }
    // The coordinate system last set on the painter. None means unknown, which makes the next
    // UseSpace set it again. The Half forms are moved by half an output pixel for one-pixel lines.
    enum class Space { None, Logical, Device, Caller, LogicalHalf, DeviceHalf };
    void UseSpace(Space s);

    // state
    void ApplyClip();
    void SetClip(const QPainterPath& devicePath, uint32_t mode);
    void SetClipRect(const QRectF& deviceRect, uint32_t mode);
    void SelectObject(uint32_t handle);
    void ResetDc();
    std::shared_ptr<const FontInfo> Font(const LOGFONTW& lf);
    GdiObject* NewObject(uint32_t ih, GdiObject::Kind kind);

    // drawing
    bool MakePen(QPen& pen, double logicalToPainter, double painterToOutput);
    bool MakeBrush(QBrush& brush);
    void DrawPath(const QPainterPath& logical, bool fill, bool stroke, bool continues = false);
    void DrawPolyline(const QPolygonF& pts);
    void DrawPolygon(const QPolygonF& pts);
    void StrokeAndFill(const QPainterPath& path, Space space, bool fill, bool stroke);
    // outline: the figure's points when its outline may be stroked segment by segment.
    template <class Draw>
    void Paint(Space space, const QRectF& bounds, bool fill, bool stroke, Draw&& draw,
               const QPolygonF* outline = nullptr, bool closed = false);
    void DrawDeviceImage(const QImage& img, const QRectF& srcRect, const QRectF& destLogical, uint32_t rop);
    void FillLogicalRect(const QRectF& r, const QColor& c);
    void Text(const Rec& r, const EMRTEXT& t, bool wide, uint32_t graphicsMode);
    void RestoreTextClip(bool clipped);

    // records
    void Play(const Rec& r);
    void Poly(const Rec& r, bool small);
    void PolyPoly(const Rec& r, bool small);
    void PolyDraw(const Rec& r, bool small);
    void ArcLike(const Rec& r);
    void Blit(const Rec& r);
    void RegionRecord(const Rec& r);

    QPainter& p_;
    ByteSpan emf_;
    QRectF target_;
    // The painter's transform and clip as they were on entry. Playback is composed with them and
    // does not replace them, so a picture can be drawn inside an already transformed and clipped
    // scene.
    QTransform caller_;
    bool callerClip_ = false;
    QPainterPath callerClipPath_;
    QTransform device_;  // reference-device pixels -> painter
    QSizeF pxPerMm_{96 / 25.4, 96 / 25.4};
    QSizeF devicePixels_;
    // Whether the paint engine can combine pixels with the destination. Without that, figures and
    // bitmaps with such an operation are drawn by plain source-over.
    bool rasterOps_ = false;

    DcState dc_;
    std::vector<DcState> saved_;
    std::vector<GdiObject> objects_;
    std::map<std::string, std::shared_ptr<const FontInfo>> fonts_;  // by LOGFONT: producers repeat them often
    bool inPath_ = false;
    // Points are mapped when they are recorded, so a mapping changed later, even inside the
    // bracket, leaves them where they were. Drawing the finished path therefore uses
    // Space::Device.
    QPainterPath path_;  // device pixels

    // Guards l2d_, full_, fullScale_ and drawable_, which Full derives together from dc_ and
    // device_. They should be read only after a call of Full.
    bool xformValid_ = false;
    QTransform l2d_, full_;
    double fullScale_ = 1;
    bool drawable_ = true;
    Space space_ = Space::None;
    // Set whenever dc_.clip changes; ApplyClip then rebuilds the painter's clip before something
    // is drawn. It starts out true so that the target rectangle is applied at first use.
    bool clipDirty_ = true;
};

// Returns the picture's extent in reference-device pixels and, if asked, the pixels per
// millimetre. The frame is stored in hundredths of a millimetre: with 1920 pixels over 480 mm
// there are 4 per mm, so a right edge of 10000 lies at pixel 400. An axis without usable sizes
// counts as 96 pixels per inch.
QRectF FramePixels(const ENHMETAHEADER& h, QSizeF* pxPerMm)
{
    QSizeF ppm(96 / 25.4, 96 / 25.4);
    if (h.szlDevice.cx > 0 && h.szlMillimeters.cx > 0) ppm.setWidth(double(h.szlDevice.cx) / h.szlMillimeters.cx);
    if (h.szlDevice.cy > 0 && h.szlMillimeters.cy > 0) ppm.setHeight(double(h.szlDevice.cy) / h.szlMillimeters.cy);
    if (pxPerMm) *pxPerMm = ppm;
    QRectF frame(QPointF(h.rclFrame.left * ppm.width() / 100.0, h.rclFrame.top * ppm.height() / 100.0),
                 QPointF(h.rclFrame.right * ppm.width() / 100.0, h.rclFrame.bottom * ppm.height() / 100.0));
    if (frame.width() > 0 && frame.height() > 0) return frame;
    // Used when the frame is empty. The bounds name the last pixel inside, so one is added: 0 to
    // 99 is 100 pixels wide.
    QRectF bounds(QPointF(h.rclBounds.left, h.rclBounds.top), QPointF(h.rclBounds.right + 1.0, h.rclBounds.bottom + 1.0));
    if (bounds.width() > 0 && bounds.height() > 0) return bounds;
    return {};
}

// Checks type, signature and minimum size before anything else is believed. A header shorter than
// the struct has the fields it lacks set to zero, so later code can test them without knowing the
// stored length.
bool ReadHeader(ByteSpan emf, ENHMETAHEADER& h)
{
    if (!ReadPartial(emf, 0, kEnhMetaHeaderMinSize, h)) return false;
    if (h.iType != EMR_HEADER || h.dSignature != ENHMETA_SIGNATURE || h.nSize < kEnhMetaHeaderMinSize) return false;
    if (h.nSize < sizeof h) {  // fields beyond the stored header are not part of it
        ENHMETAHEADER z{};
        std::memcpy(&z, &h, h.nSize);
        h = z;
    }
    return true;
}

void Player::Run()
{
    ENHMETAHEADER h;
    if (!ReadHeader(emf_, h) || target_.isEmpty()) return;
    QRectF frame = FramePixels(h, &pxPerMm_);
    if (frame.isEmpty()) return;
    // The fixed map modes derive their extents from this size, so it must not be zero.
    devicePixels_ = QSizeF(h.szlDevice.cx > 0 ? h.szlDevice.cx : 1920, h.szlDevice.cy > 0 ? h.szlDevice.cy : 1080);

    // Together with the restore at the end, this gives the caller back its pen, clip, transform,
    // hints and composition mode. A return added between the two would leave the painter changed.
    p_.save();
    caller_ = p_.worldTransform();
    callerClip_ = p_.hasClipping();
    if (callerClip_) callerClipPath_ = p_.clipPath();
    rasterOps_ = p_.paintEngine() && p_.paintEngine()->hasFeature(QPaintEngine::RasterOpModes);
    // Applied from left to right: move the frame's corner to the origin, scale the frame to the
    // target's size, move to the target, then apply the caller's transform. A frame 400 pixels
    // wide in a target 200 units wide is scaled by 0.5.
    device_ = QTransform::fromTranslate(-frame.left(), -frame.top()) *
              QTransform::fromScale(target_.width() / frame.width(), target_.height() / frame.height()) *
              QTransform::fromTranslate(target_.left(), target_.top()) * caller_;
    p_.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    ResetDc();
    // The header's count is only a starting size, held between 1 and kMaxObjects; NewObject
    // enlarges the table when a higher handle turns up.
    objects_.assign(std::min<uint32_t>(std::max<uint32_t>(h.nHandles, 1), kMaxObjects), GdiObject{});

    size_t off = 0;
    while (off + 8 <= emf_.size()) {
        EMR e;
        ReadAt(emf_, off, e);
        // A record must at least hold its type and size, be a multiple of four bytes long and end
        // within the data. The loop condition keeps off below the total, so the subtraction cannot
        // wrap.
        if (e.nSize < 8 || e.nSize % 4 != 0 || e.nSize > emf_.size() - off) break;  // no way to the next record
        Rec r{emf_.subspan(off, e.nSize), e.iType};
        // The record at offset 0 is the header, which was evaluated above.
        if (off > 0) Play(r);
        if (e.iType == EMR_EOF) break;
        off += e.nSize;
    }
    p_.restore();
}

// Looks fonts up by the raw bytes of the LOGFONT. Two descriptions that differ only in leftover
// bytes behind the face name get separate entries, which costs time but gives the same result.
std::shared_ptr<const FontInfo> Player::Font(const LOGFONTW& lf)
{
    std::string key(reinterpret_cast<const char*>(&lf), sizeof lf);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    auto f = MakeFont(lf);
    // Once 1024 fonts are held, new ones are still made and returned but no longer remembered.
    if (fonts_.size() < 1024) fonts_.emplace(std::move(key), f);
    return f;
}

// The slot for a new object; the table grows when a producer wrote too small
// a handle count in the header.
GdiObject* Player::NewObject(uint32_t ih, GdiObject::Kind kind)
{
    // Handle 0 and handles past the limit give null, which callers must test. Growing the table
    // may move its slots, so a returned pointer must not be kept across another call. An object
    // already stored under the handle is replaced.
    if (ih == 0 || ih >= kMaxObjects) return nullptr;
    if (ih >= objects_.size()) objects_.resize(ih + 1);
    objects_[ih] = GdiObject{};
    objects_[ih].kind = kind;
    return &objects_[ih];
}

// Gives dc_ a font from the start, because Text dereferences dc_.font without a test; code that
// sets the font must keep it non-null.
void Player::ResetDc()
{
    dc_ = DcState{};
    dc_.font = Font(StockLogFont(SYSTEM_FONT));
    Dirty();
    clipDirty_ = true;
}

// Subtracts the window origin, scales by viewport extent over window extent and adds the viewport
// origin. With window origin 100, window extent 1000, viewport extent 500 and viewport origin 10,
// x = 300 becomes 200 * 0.5 + 10 = 110.
QTransform Player::Page() const
{
    auto ratio = [](double v, double w) { return w != 0 ? v / w : 1.0; };
    double sx = ratio(dc_.viewportExt.width(), dc_.windowExt.width());
    double sy = ratio(dc_.viewportExt.height(), dc_.windowExt.height());
    // Isotropic mapping uses the smaller factor on both axes and keeps each axis's direction: 2
    // and -0.5 become 0.5 and -0.5.
    if (dc_.mapMode == MM_ISOTROPIC) {
        double m = std::min(std::abs(sx), std::abs(sy));
        sx = std::copysign(m, sx);
        sy = std::copysign(m, sy);
    }
    return QTransform::fromTranslate(-dc_.windowOrg.x(), -dc_.windowOrg.y()) * QTransform::fromScale(sx, sy) *
           QTransform::fromTranslate(dc_.viewportOrg.x(), dc_.viewportOrg.y());
}

const QTransform& Player::LogicalToDevice()
{
    Full();
    return l2d_;
}

// Recomputes the cached transforms if Dirty was called since the last time. space_ is reset along
// with them, because the painter's transform may have been made from the old values.
const QTransform& Player::Full()
{
    if (!xformValid_) {
        l2d_ = dc_.world * Page();
        full_ = l2d_ * device_;
        // The square root of the area factor serves as a single mean scale for pen widths: a
        // mapping that stretches by 2 and by 8 gives 4.
        fullScale_ = std::sqrt(std::abs(full_.m11() * full_.m22() - full_.m12() * full_.m21()));
        // A transform far beyond any picture (or degenerate) draws nothing.
        auto sane = [](double v) { return std::isfinite(v) && std::abs(v) < 1e12; };
        drawable_ = sane(full_.m11()) && sane(full_.m12()) && sane(full_.m21()) && sane(full_.m22()) &&
                    sane(full_.dx()) && sane(full_.dy()) && full_.type() != QTransform::TxProject &&
                    fullScale_ > 1e-12;
        xformValid_ = true;
        space_ = Space::None;
    }
    return full_;
}

// Full runs first because a recomputation resets space_; comparing before that could leave an
// outdated transform on the painter. Code that calls setWorldTransform itself must set space_ to
// None afterwards, as the image and text drawing does.
void Player::UseSpace(Space s)
{
    Full();
    if (space_ == s) return;
    switch (s) {
    case Space::Logical: p_.setWorldTransform(full_); break;
    case Space::Device: p_.setWorldTransform(device_); break;
    // The shift is multiplied in after the mapping, so it is half an output pixel at any scale.
    case Space::LogicalHalf: p_.setWorldTransform(full_ * QTransform::fromTranslate(0.5, 0.5)); break;
    case Space::DeviceHalf: p_.setWorldTransform(device_ * QTransform::fromTranslate(0.5, 0.5)); break;
    default: p_.setWorldTransform(caller_); break;
    }
    space_ = s;
}

// Builds the clip from the outside in: the caller's clip, the target rectangle, then the
// metafile's own region, each in the coordinates it is stored in. Starting with ReplaceClip lets a
// region grow again. The call may change the painter's transform, so callers choose their space
// after it.
void Player::ApplyClip()
{
    if (!clipDirty_) return;
    UseSpace(Space::Caller);
    if (callerClip_) {
        p_.setClipPath(callerClipPath_, Qt::ReplaceClip);
        p_.setClipRect(target_, Qt::IntersectClip);
    } else {
        p_.setClipRect(target_, Qt::ReplaceClip);
    }
    if (dc_.clip.active) {
        UseSpace(Space::Device);
        if (dc_.clip.rect)
            p_.setClipRect(*dc_.clip.rect, Qt::IntersectClip);
        else
            p_.setClipPath(dc_.clip.path, Qt::IntersectClip);
    }
    clipDirty_ = false;
}

void Player::SetClip(const QPainterPath& devicePath, uint32_t mode)
{
    ClipRegion& c = dc_.clip;
    QPainterPath everything;
    // A large finite square stands for "no clip", because the path operations below need a real
    // shape to subtract from or intersect with.
    everything.addRect(QRectF(-1e7, -1e7, 2e7, 2e7));
    QPainterPath cur = c.active ? c.AsPath() : everything;
    QPainterPath result;
    switch (mode) {
    case RGN_AND: result = cur.intersected(devicePath); break;
    // Adding to an unlimited region leaves it unlimited, so without a clip the new shape makes no
    // difference.
    case RGN_OR: result = c.active ? cur.united(devicePath) : everything; break;
    case RGN_XOR: result = cur.subtracted(devicePath).united(devicePath.subtracted(cur)); break;
    case RGN_DIFF: result = cur.subtracted(devicePath); break;
    case RGN_COPY: result = devicePath; break;
    default: return;
    }
    c.active = true;
    // The rectangle takes precedence over the path, so a leftover one would hide the new result.
    c.rect.reset();
    c.path = result;
    clipDirty_ = true;
}

void Player::SetClipRect(const QRectF& deviceRect, uint32_t mode)
{
    ClipRegion& c = dc_.clip;
    // Copies, and intersections with no clip or with another rectangle, stay rectangular and skip
    // the path arithmetic. The remaining combinations go through SetClip.
    if (mode == RGN_COPY || (mode == RGN_AND && !c.active)) {
        c.active = true;
        c.rect = deviceRect;
        c.path = QPainterPath();
        clipDirty_ = true;
    } else if (mode == RGN_AND && c.rect) {
        // Rectangles that do not meet leave an empty rect, not an absent one, so the region stays
        // a rectangle and keeps clipping.
        c.rect = c.rect->intersected(deviceRect);
        clipDirty_ = true;
    } else {
        QPainterPath p;
        p.addRect(deviceRect);
        SetClip(p, mode);
    }
}

void Player::SelectObject(uint32_t handle)
{
    if (IsStockObject(handle)) {
        uint32_t s = handle & ~ENHMETA_STOCK_OBJECT;
        // Starting from a fresh BrushData, and in pen below from a fresh PenData, keeps patterns,
        // hatches or dashes of the previous selection from lingering.
        auto brush = [this](uint32_t style, COLORREF c) {
            dc_.brush = BrushData{};
            dc_.brush.style = style;
            dc_.brush.color = c;
        };
        auto pen = [this](uint32_t style, COLORREF c) {
            dc_.pen = PenData{};
            dc_.pen.style = style;
            dc_.pen.color = c;
        };
        switch (s) {
        case WHITE_BRUSH: case DC_BRUSH: brush(BS_SOLID, RGB(255, 255, 255)); break;
        case LTGRAY_BRUSH: brush(BS_SOLID, RGB(192, 192, 192)); break;
        case GRAY_BRUSH: brush(BS_SOLID, RGB(128, 128, 128)); break;
        case DKGRAY_BRUSH: brush(BS_SOLID, RGB(64, 64, 64)); break;
        case BLACK_BRUSH: brush(BS_SOLID, 0); break;
        case NULL_BRUSH: brush(BS_NULL, 0); break;
        case WHITE_PEN: pen(PS_SOLID, RGB(255, 255, 255)); break;
        case BLACK_PEN: case DC_PEN: pen(PS_SOLID, 0); break;
        case NULL_PEN: pen(PS_NULL, 0); break;
        case DEFAULT_PALETTE: dc_.palette.clear(); break;
        case OEM_FIXED_FONT: case ANSI_FIXED_FONT: case ANSI_VAR_FONT: case SYSTEM_FONT:
        case DEVICE_DEFAULT_FONT: case SYSTEM_FIXED_FONT: case DEFAULT_GUI_FONT:
            dc_.font = Font(StockLogFont(s));
            break;
        default: break;
        }
        return;
    }
    // Handles past the table, emptied slots and palettes leave the selection unchanged; a palette
    // is selected by EMR_SELECTPALETTE.
    if (handle >= objects_.size()) return;
    const GdiObject& o = objects_[handle];
    switch (o.kind) {
    case GdiObject::Pen: dc_.pen = o.pen; break;
    case GdiObject::Brush: dc_.brush = o.brush; break;
    case GdiObject::Font: dc_.font = o.font; break;
    default: break;
    }
}

// Pens are defined in logical units; logicalToPainter scales their width into
// the painter space used, painterToOutput from there to output pixels.
bool Player::MakePen(QPen& pen, double logicalToPainter, double painterToOutput)
{
    const PenData& d = dc_.pen;
    // False tells the caller that there is nothing to stroke; pen is then left as it was.
    if (d.IsNull()) return false;
    uint32_t style = d.style & PS_STYLE_MASK;
    // Plain pens count as geometric, so their width follows the mapping. An extended pen of the
    // cosmetic type gets width 0 and stays one pixel wide at any scale.
    bool geometric = !d.ext || (d.style & PS_TYPE_MASK) == PS_GEOMETRIC;
    double w = geometric ? d.width * logicalToPainter : 0;
    // GDI rounds pen widths to whole pixels: anything up to one and a half
    // pixels is the one-pixel line (and Qt's fast cosmetic stroker).
    bool cosmetic = w * painterToOutput < 1.5;
    QColor color = ColorOf(d.color, dc_.palette);
    // These two modes ignore the pen's colour. Replacing it here gives their result without a
    // raster operation from the engine.
    if (dc_.rop2 == R2_BLACK) color = Qt::black;
    if (dc_.rop2 == R2_WHITE) color = Qt::white;
    pen = QPen(color, cosmetic ? 0 : w);
    pen.setCosmetic(cosmetic);
    if (d.ext) {
        switch (d.style & PS_ENDCAP_MASK) {
        case PS_ENDCAP_SQUARE: pen.setCapStyle(Qt::SquareCap); break;
        case PS_ENDCAP_FLAT: pen.setCapStyle(Qt::FlatCap); break;
        default: pen.setCapStyle(Qt::RoundCap); break;
        }
        switch (d.style & PS_JOIN_MASK) {
        case PS_JOIN_BEVEL: pen.setJoinStyle(Qt::BevelJoin); break;
        case PS_JOIN_MITER: pen.setJoinStyle(Qt::MiterJoin); break;
        default: pen.setJoinStyle(Qt::RoundJoin); break;
        }
    } else {
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
    }
    pen.setMiterLimit(dc_.miterLimit);
    if (!cosmetic && w * painterToOutput < 4 && pen.joinStyle() == Qt::RoundJoin) {
        // At a few pixels round joins and caps look like plain ones and cost
        // Qt's stroker many times more.
        pen.setJoinStyle(Qt::BevelJoin);
        if (pen.capStyle() == Qt::RoundCap) pen.setCapStyle(Qt::SquareCap);
    }
    // Only one-pixel pens and extended geometric pens are dashed; wider plain
    // pens draw solid, as on Windows.
    bool dashed = style != PS_SOLID && style != PS_INSIDEFRAME && (cosmetic || d.ext);
    if (dashed) {
        QList<qreal> pattern;
        bool unitWidth = cosmetic;
        switch (style) {
        // Qt counts dash lengths in pen widths. A one-pixel pen thus takes them as pixels, a wide
        // one as multiples of its width: 3 and 1 at width 5 are 15 on and 5 off.
        case PS_DASH: pattern = unitWidth ? QList<qreal>{18, 6} : QList<qreal>{3, 1}; break;
        case PS_DOT: pattern = unitWidth ? QList<qreal>{3, 3} : QList<qreal>{1, 1}; break;
        case PS_DASHDOT: pattern = unitWidth ? QList<qreal>{9, 6, 3, 6} : QList<qreal>{3, 1, 1, 1}; break;
        case PS_DASHDOTDOT:
            pattern = unitWidth ? QList<qreal>{9, 3, 3, 3, 3, 3} : QList<qreal>{3, 1, 1, 1, 1, 1};
            break;
        case PS_ALTERNATE: pattern = {1, 1}; break;
        case PS_USERSTYLE: {
            // The logical length of one pattern unit: a single output pixel for one-pixel lines,
            // else the pen width. An entry of 20 at width 5 gives 4; on a one-pixel line at scale
            // 2 an entry of 4 gives 8. The lower bounds avoid a division by zero and dashes of no
            // length.
            double unit = cosmetic ? 1.0 / std::max(painterToOutput * logicalToPainter, 1e-9) : d.width;
            for (qreal e : d.dashes) pattern.append(std::max<qreal>(e / std::max(unit, 1e-9), 0.01));
            // QPen needs dashes and gaps in pairs, so an odd list has its last entry repeated.
            if (pattern.size() % 2) pattern.append(pattern.back());
            break;
        }
        default: break;
        }
        if (pattern.size() >= 2) {
            // Round or square caps would lengthen each dash of a wide line by half a width at both
            // ends and eat into the gaps.
            if (!cosmetic) pen.setCapStyle(Qt::FlatCap);
            pen.setDashPattern(pattern);
        }
    }
    return true;
}

// Call this after UseSpace: a pattern is laid out with the inverse of the painter's transform at
// that moment. False means that there is nothing to fill with, as for BS_NULL.
bool Player::MakeBrush(QBrush& brush)
{
    const BrushData& b = dc_.brush;
    QColor c = ColorOf(b.color, dc_.palette);
    switch (b.style) {
    case BS_SOLID: brush = QBrush(c); return true;
    case BS_HATCHED: {
        static const Qt::BrushStyle styles[] = {Qt::HorPattern, Qt::VerPattern, Qt::FDiagPattern,
                                                Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        brush = QBrush(c, b.hatch < 6 ? styles[b.hatch] : Qt::SolidPattern);
        return true;
    }
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT:
        if (b.pattern.isNull()) {
            brush = QBrush(Qt::black);
        } else {
            brush = QBrush(b.pattern);
            brush.setTransform(p_.worldTransform().inverted());  // patterns repeat in output pixels
        }
        return true;
    default: return false;
    }
}

// Fills and strokes one figure: draw() issues the painter call, bounds is the
// figure's extent in the space it is drawn in.
template <class Draw>
void Player::Paint(Space space, const QRectF& bounds, bool fill, bool stroke, Draw&& draw, const QPolygonF* outline,
                   bool closed)
{
    if (dc_.rop2 == R2_NOP) return;
    Full();
    if (!drawable_) return;
    // The order of the next steps matters. ApplyClip may switch the painter's transform, so
    // UseSpace comes after it, and MakeBrush reads that transform, so it comes after UseSpace.
    // MakePen needs only the two scales.
    ApplyClip();
    QPen pen;
    QBrush brush;
    // Recorded paths are in device pixels already, so the pen's logical width must first be scaled
    // to them. Other figures are drawn in logical units, where the width applies as it stands. The
    // two scales multiply to about the same total.
    double toPainter = space == Space::Device ? std::sqrt(std::abs(l2d_.determinant())) : 1.0;
    double toOutput = space == Space::Device ? std::sqrt(std::abs(device_.determinant())) : fullScale_;
    bool hasPen = stroke && MakePen(pen, toPainter, toOutput);
    UseSpace(space);
    bool hasBrush = fill && MakeBrush(brush);
    if (!hasPen && !hasBrush) return;
    // Width plus height of the mapped extent is a rough measure of the outline's length: 600000 by
    // 500000 pixels sums to 1.1 million and is drawn solid.
    if (hasPen && pen.style() != Qt::SolidLine) {
        QRectF out = p_.worldTransform().mapRect(bounds);
        if (out.width() + out.height() > kMaxDashedLength) pen.setStyle(Qt::SolidLine);
    }
    bool composed = false;
    if (rasterOps_ && dc_.rop2 != R2_COPYPEN) {
        switch (dc_.rop2) {
        case R2_XORPEN: p_.setCompositionMode(QPainter::RasterOp_SourceXorDestination); composed = true; break;
        case R2_NOT: p_.setCompositionMode(QPainter::RasterOp_NotDestination); composed = true; break;
        case 9 /* R2_MASKPEN */: p_.setCompositionMode(QPainter::RasterOp_SourceAndDestination); composed = true; break;
        case 15 /* R2_MERGEPEN */: p_.setCompositionMode(QPainter::RasterOp_SourceOrDestination); composed = true; break;
        default: break;
        }
    }
    // Qt leaves the gaps of a hatch transparent. In opaque background mode the figure is therefore
    // filled with the background colour first and the hatch drawn over it.
    if (hasBrush && brush.style() != Qt::SolidPattern && brush.style() != Qt::TexturePattern &&
        dc_.bkMode == OPAQUE) {
        p_.setPen(Qt::NoPen);
        p_.setBrush(ColorOf(dc_.bkColor, dc_.palette));
        draw();
    }
    if (hasPen && pen.isCosmetic()) {
        // A one-pixel GDI line at x lights the pixel column [x, x+1): stroke
        // half a pixel over so that lines on whole coordinates stay sharp.
        if (hasBrush) {
            // The fill is issued first and on its own, before the half-pixel shift, so that only
            // the outline moves.
            p_.setPen(Qt::NoPen);
            p_.setBrush(brush);
            draw();
        }
        UseSpace(space == Space::Device ? Space::DeviceHalf : Space::LogicalHalf);
        p_.setPen(pen);
        p_.setBrush(Qt::NoBrush);
        draw();
    } else if (outline && hasPen && !composed && pen.style() == Qt::SolidLine && pen.color().alpha() == 255 &&
               pen.widthF() * toOutput < 4) {
        // Thin wide lines are drawn as GDI draws them, without antialiasing,
        // and segment by segment: Qt's antialiased stroker takes many times
        // longer for the same look at this width.
        if (hasBrush) {
            p_.setPen(Qt::NoPen);
            p_.setBrush(brush);
            draw();
        }
        QList<QLineF> lines;
        const QPolygonF& pts = *outline;
        lines.reserve(pts.size());
        for (qsizetype i = 1; i < pts.size(); ++i) lines.append(QLineF(pts[i - 1], pts[i]));
        // With only two points the closing segment would retrace the line already there.
        if (closed && pts.size() > 2) lines.append(QLineF(pts.back(), pts.front()));
        if (pen.capStyle() != Qt::FlatCap || closed) pen.setCapStyle(Qt::SquareCap);  // covers the joins
        p_.setPen(pen);
        p_.setBrush(Qt::NoBrush);
        // Run switches antialiasing on for the rest of the drawing, so it must be switched back
        // right after the lines.
        p_.setRenderHint(QPainter::Antialiasing, false);
        p_.drawLines(lines);
        p_.setRenderHint(QPainter::Antialiasing, true);
    } else {
        p_.setPen(hasPen ? pen : QPen(Qt::NoPen));
        p_.setBrush(hasBrush ? brush : QBrush(Qt::NoBrush));
        draw();
    }
    if (composed) p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// controlPointRect is quicker than the exact bounds and never smaller, which suffices for the dash
// limit that Paint uses it for. No outline is passed, so paths do not take the segment-by-segment
// route.
void Player::StrokeAndFill(const QPainterPath& path, Space space, bool fill, bool stroke)
{
    Paint(space, path.controlPointRect(), fill, stroke, [&] { p_.drawPath(path); });
}

// Every figure goes through here: into the open path while one is being
// recorded, else onto the painter.
void Player::DrawPath(const QPainterPath& logical, bool fill, bool stroke, bool continues)
{
    // Inside a bracket nothing reaches the painter, and the fill and stroke flags are dropped: the
    // record that later uses the path decides between them.
    if (inPath_) {
        QPainterPath mapped = LogicalToDevice().map(logical);
        // A figure that starts at the current position continues the open subpath, so a later
        // EMR_CLOSEFIGURE closes the whole outline and not just its last piece.
        if (continues && path_.elementCount() > 0)
            path_.connectPath(mapped);
        else
            path_.addPath(mapped);
        return;
    }
    QPainterPath p = logical;
    p.setFillRule(dc_.fillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    StrokeAndFill(p, Space::Logical, fill, stroke);
}

// Outside a bracket the points go straight to Paint, with the outline that allows its quick line
// drawing. Inside one they are turned into a path so that DrawPath can record them. A single point
// draws nothing.
void Player::DrawPolyline(const QPolygonF& pts)
{
    if (pts.size() < 2) return;
    if (!inPath_)
        return Paint(Space::Logical, pts.boundingRect(), false, true, [&] { p_.drawPolyline(pts); }, &pts, false);
    QPainterPath path;
    path.addPolygon(pts);
    DrawPath(path, false, true);
}

void Player::DrawPolygon(const QPolygonF& pts)
{
    if (pts.size() < 2) return;
    if (!inPath_) {
        Qt::FillRule rule = dc_.fillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill;
        return Paint(Space::Logical, pts.boundingRect(), true, true, [&] { p_.drawPolygon(pts, rule); }, &pts, true);
    }
    QPainterPath path;
    path.addPolygon(pts);
    // addPolygon leaves its subpath open; without this the recorded figure would lack its closing
    // edge when stroked.
    path.closeSubpath();
    DrawPath(path, true, true);
}

// Bypasses Paint, so pen, brush and binary raster operation have no influence. It does not look at
// inPath_ either; callers must test that first.
void Player::FillLogicalRect(const QRectF& r, const QColor& c)
{
    Full();
    if (!drawable_) return;
    ApplyClip();
    UseSpace(Space::Logical);
    p_.fillRect(r, c);
}

void Player::DrawDeviceImage(const QImage& img, const QRectF& src, const QRectF& dest, uint32_t rop)
{
    if (img.isNull() || src.isEmpty() || dest.width() == 0 || dest.height() == 0) return;
    Full();
    if (!drawable_) return;
    ApplyClip();
    // dest may have negative extents (mirrored): draw into the unit square.
    QTransform unit(dest.width(), 0, 0, dest.height(), dest.left(), dest.top());
    // unit maps the square from 0 to 1 onto dest. A width of -50 at left 100 runs from 100 back to
    // 50, which mirrors the image without a negative rectangle for drawImage. Setting the
    // transform directly is why space_ is reset next.
    p_.setWorldTransform(unit * full_);
    space_ = Space::None;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    // Operations not listed here, and engines without raster operations, use plain source-over,
    // which also honours the image's alpha.
    if (rasterOps_) {
        switch (rop) {
        case SRCAND: mode = QPainter::RasterOp_SourceAndDestination; break;
        case SRCPAINT: mode = QPainter::RasterOp_SourceOrDestination; break;
        case SRCINVERT: mode = QPainter::RasterOp_SourceXorDestination; break;
        case 0x00330008: mode = QPainter::RasterOp_NotSource; break;  // NOTSRCCOPY
        default: break;
        }
    }
    p_.setCompositionMode(mode);
    p_.drawImage(QRectF(0, 0, 1, 1), img, src);
    p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// ---- text ---------------------------------------------------------------------------

// A transform that is a translation but for rounding errors becomes an exact
// one: Qt draws such text from its glyph cache instead of outlines.
QTransform Snapped(const QTransform& m)
{
    // Text multiplies by 1/k and later by k, so a plain scale can come out as 1 + 1e-12; within
    // this tolerance it counts as 1.
    constexpr double eps = 1e-9;
    if (std::abs(m.m11() - 1) < eps && std::abs(m.m22() - 1) < eps && std::abs(m.m12()) < eps &&
        std::abs(m.m21()) < eps && m.type() != QTransform::TxProject)
        return QTransform::fromTranslate(m.dx(), m.dy());
    return m;
}

// Draws one string in stages: the opaque rectangle, reading characters and spacing, choosing
// glyphs, placing them along a baseline in output pixels, aligning, then drawing. Offsets in t
// count from the start of r. A stage that cannot go on returns, keeping what was drawn before it.
void Player::Text(const Rec& r, const EMRTEXT& t, bool wide, uint32_t /*graphicsMode*/)
{
    const FontInfo& font = *dc_.font;
    QRectF rcl = RectOf(t.rcl);
    bool hasRect = !(t.fOptions & ETO_NO_RECT) && !rcl.isEmpty();
    QColor bk = ColorOf(dc_.bkColor, dc_.palette);
    // Comes before the test for an empty string, because a string of no characters with ETO_OPAQUE
    // is a common way to fill a rectangle.
    if (hasRect && (t.fOptions & ETO_OPAQUE) && !inPath_) FillLogicalRect(rcl, bk);

    uint32_t n = std::min(t.nChars, kMaxTextChars);
    if (n == 0) return;
    QString text;
    QList<quint32> glyphs;
    bool glyphIndex = (t.fOptions & ETO_GLYPH_INDEX) != 0;
    if (wide || glyphIndex) {
        if (!ArrayFits<char16_t>(r.b, t.offString, n)) return;
        std::vector<char16_t> s(n);
        std::memcpy(s.data(), r.b.data() + t.offString, n * 2);
        if (glyphIndex)
            for (char16_t g : s) glyphs.append(g);
        else
            text = QString::fromUtf16(s.data(), qsizetype(n));
    } else {
        if (!InBounds(r.b.size(), t.offString, n)) return;
        std::u16string s = DecodeCharsetText(
            std::string_view(reinterpret_cast<const char*>(r.b.data() + t.offString), n), font.lf.lfCharSet);
        text = QString::fromUtf16(s.data(), qsizetype(s.size()));
    }
    std::vector<int32_t> dx;
    bool pdy = (t.fOptions & ETO_PDY) != 0;
    // With ETO_PDY each character has two values, x and then y. If the array is absent or does not
    // fit, dx stays empty and the font's own advances are used.
    uint64_t dxCount = uint64_t(n) * (pdy ? 2 : 1);
    if (t.offDx != 0 && ArrayFits<int32_t>(r.b, t.offDx, dxCount)) {
        dx.resize(size_t(dxCount));
        std::memcpy(dx.data(), r.b.data() + t.offDx, size_t(dxCount) * 4);
    }

    const QTransform& T = Full();
    if (!drawable_) return;
    double det = T.m11() * T.m22() - T.m12() * T.m21();
    // The mean scale from logical units to output pixels. Glyphs are sized and placed in output
    // pixels and the local transform divides by k again, so that the rasterised size is the one
    // seen.
    double k = std::sqrt(std::abs(det));
    if (!std::isfinite(k) || k < 1e-9) return;
    // Negative heights give the em directly, positive ones the cell height, and zero falls back on
    // 12 units.
    double emLogical = font.lf.lfHeight < 0 ? -double(font.lf.lfHeight)
                       : font.lf.lfHeight > 0 ? font.lf.lfHeight * font.cellToEm
                                              : 12.0;
    double em = emLogical * k;  // output pixels, in the text's local space
    if (!font.base.isValid() || em < 0.5 || em > 20000) return;
    QRawFont raw = font.At(em);
    double hs = 1.0;  // horizontal stretch from lfWidth
    // A nonzero lfWidth asks for an average character width. With an em of 16 and an average of
    // 0.5 em, the natural width is 8, so lfWidth 6 squeezes the text by 0.75. Zero keeps the
    // natural shape.
    if (font.lf.lfWidth > 0 && font.avgWidth > 0) hs = std::clamp(std::abs(font.lf.lfWidth) / (emLogical * font.avgWidth), 0.05, 20.0);

    if (!glyphIndex) {
        glyphs = raw.glyphIndexesForString(text);
        if (glyphs.size() != text.size()) {  // surrogate pairs: one glyph per code unit keeps dx in step
            glyphs.resize(text.size());
            for (qsizetype i = 0; i < text.size(); ++i) {
                quint32 g = 0;
                int one = 1;
                QChar ch = text[i];
                raw.glyphIndexesForChars(&ch, 1, &g, &one);
                glyphs[i] = g;
            }
        }
        // Symbol text arrives in the private range; fonts without a symbol
        // table keep the glyphs at the plain byte values.
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            // A character such as U+F041 without a glyph is tried again as 0x41. The text is
            // changed along with the glyph, so that drawing by characters further down shows the
            // same one.
            if (glyphs[i] == 0 && text[i].unicode() >= 0xF020 && text[i].unicode() <= 0xF0FF) {
                QChar ch(char16_t(text[i].unicode() - 0xF000));
                quint32 g = 0;
                int one = 1;
                raw.glyphIndexesForChars(&ch, 1, &g, &one);
                if (g) {
                    glyphs[i] = g;
                    text[i] = ch;
                }
            }
        }
    }
    // Positions along the baseline in local units (one local unit = 1/k logical).
    const qsizetype count = glyphs.size();
    QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
    std::vector<QPointF> pos(static_cast<size_t>(count));
    QPointF pen(0, 0);
    for (qsizetype i = 0; i < count; ++i) {
        pos[size_t(i)] = pen;
        size_t j = size_t(i) * (pdy ? 2 : 1);
        // Stored spacing is in logical units and is scaled by k: 10 at k = 1.5 moves the pen by
        // 15. The test covers both values of a pair. A positive dy raises the next character, as
        // local y runs down.
        if (j + (pdy ? 1 : 0) < dx.size()) {
            pen += QPointF(dx[j] * k, pdy ? -double(dx[j + 1]) * k : 0.0);
        } else {
            // The font's advances are natural widths and need the stretch hs; stored spacing
            // already is the final distance and does not get it.
            pen += QPointF(advances[i].x() * hs, 0);
        }
    }
    double width = pen.x();

    uint32_t align = dc_.textAlign;
    QPointF ref(t.ptlReference.x, t.ptlReference.y);
    if (align & TA_UPDATECP) ref = dc_.current;
    double x0 = 0, y0 = 0;
    // The alignment values overlap: TA_CENTER contains the bit of TA_RIGHT, and TA_BASELINE that
    // of TA_BOTTOM. Each therefore serves as the mask, and the masked value is compared as a
    // whole.
    switch (align & TA_CENTER) {
    case TA_CENTER: x0 = -width / 2; break;
    case TA_RIGHT: x0 = -width; break;
    default: break;
    }
    switch (align & TA_BASELINE) {
    case TA_BASELINE: break;
    // y0 is the baseline's offset from the reference point: up by the descent when that point is
    // the bottom of the cell, down by the ascent when it is the top.
    case TA_BOTTOM: y0 = -raw.descent(); break;
    default: y0 = raw.ascent(); break;
    }
    // Local text space: origin at the reference point, x along the baseline,
    // y down, upright even when the mapping turns the logical y axis up.
    double esc = font.lf.lfEscapement / 10.0;
    // A negative determinant means that the mapping mirrors, as in modes whose y axis runs up.
    // Flipping local y once more keeps the letters from being drawn mirrored.
    double flip = det < 0 ? -1.0 : 1.0;
    // Rotates about the reference point, shrinks output pixels to logical units and moves to the
    // reference point. lfEscapement counts tenths of a degree counter-clockwise while Qt turns
    // clockwise with y down, hence the minus sign: 900 is a quarter turn upwards.
    QTransform local = QTransform().rotate(-esc) * QTransform::fromScale(1 / k, flip / k) *
                       QTransform::fromTranslate(ref.x(), ref.y());

    if (align & TA_UPDATECP) {
        // The new position is the string's end for left-aligned text, its start for right-aligned
        // text and the unchanged reference point for centred text.
        double cx = (align & TA_CENTER) == TA_RIGHT ? x0 : (align & TA_CENTER) == TA_CENTER ? 0 : width;
        dc_.current = local.map(QPointF(cx, 0));
    }
    if (inPath_) {
        // Text inside a path bracket adds the outlines of its glyphs.
        QPainterPath outlines;
        for (qsizetype i = 0; i < count; ++i) {
            QPainterPath g = raw.pathForGlyph(glyphs[i]);
            // The scale by hs that follows would stretch the distances too. Dividing x by hs
            // beforehand cancels that, so only the glyph shapes are stretched.
            g.translate((pos[size_t(i)].x() + x0) / hs, pos[size_t(i)].y() + y0);
            outlines.addPath(g);
        }
        // Ends in device pixels, like everything else in path_, and is added without joining the
        // current subpath.
        path_.addPath((QTransform::fromScale(hs, 1) * local * LogicalToDevice()).map(outlines));
        return;
    }
    if (dc_.rop2 == R2_NOP) return;

    ApplyClip();
    // The save comes after ApplyClip, so the matching restore in RestoreTextClip returns to a clip
    // that is up to date. Every exit from here on must go through that function.
    bool clipped = hasRect && (t.fOptions & ETO_CLIPPED);
    if (clipped) {
        p_.save();
        UseSpace(Space::Logical);
        p_.setClipRect(rcl, Qt::IntersectClip);
    }
    p_.setWorldTransform(local * T);
    space_ = Space::None;
    // Opaque mode paints the text's own cell box, unless the record's rectangle has already been
    // filled.
    if (dc_.bkMode == OPAQUE && !(hasRect && (t.fOptions & ETO_OPAQUE)))
        p_.fillRect(QRectF(x0, y0 - raw.ascent(), width, raw.ascent() + raw.descent()), bk);

    QColor color = ColorOf(dc_.textColor, dc_.palette);
    // Glyph 0 stands for a character the font lacks. One such character above the space sends the
    // whole string to the fallback branch, where Qt may use other fonts.
    bool missing = false;
    for (qsizetype i = 0; i < count && !glyphIndex; ++i)
        if (glyphs[i] == 0 && text[i].unicode() > 0x20) missing = true;
    // SVG keeps characters only from text, not from glyph runs (those become
    // outlines): there the characters are drawn one by one.
    if (!glyphIndex && p_.paintEngine() && p_.paintEngine()->type() == QPaintEngine::SVG) missing = true;
    const QTransform glyphSpace = Snapped(QTransform::fromScale(hs, 1) * local * T);
    // The length of the longer transformed unit vector, which is how much the transform still
    // enlarges glyphs beyond their pixel size.
    const double axis = std::max(std::hypot(glyphSpace.m11(), glyphSpace.m12()),
                                 std::hypot(glyphSpace.m21(), glyphSpace.m22()));
    // Written as a negated comparison so that a NaN also ends up here, where the isfinite test
    // then drops the text.
    if (!missing && !(raw.pixelSize() * axis <= kMaxCachedGlyphPixels)) {
        // Glyphs this large (or under a broken transform) are beyond the
        // glyph cache, which fails on them: fill their outlines instead.
        QPainterPath outlines;
        for (qsizetype i = 0; i < count; ++i) {
            QPainterPath g = raw.pathForGlyph(glyphs[i]);
            g.translate((pos[size_t(i)].x() + x0) / hs, pos[size_t(i)].y() + y0);
            outlines.addPath(g);
        }
        if (std::isfinite(axis)) {
            p_.setWorldTransform(glyphSpace);
            p_.fillPath(outlines, color);
        }
    } else if (!missing) {
        p_.setWorldTransform(glyphSpace);
        QList<QPointF> positions;
        positions.reserve(count);
        for (const QPointF& q : pos) positions.append(QPointF((q.x() + x0) / hs, q.y() + y0));
        QGlyphRun run;
        run.setRawFont(raw);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        run.setUnderline(font.lf.lfUnderline != 0);
        run.setStrikeOut(font.lf.lfStrikeOut != 0);
        p_.setPen(color);
        p_.drawGlyphRun(QPointF(0, 0), run);
    } else {
        // The font lacks some characters: let Qt's font fallback find them.
        QFont f = font.font;
        // setPixelSize takes whole pixels, so adjust makes up the difference: an em of 12.4 gives
        // size 12 and a factor of 1.0333.
        f.setPixelSize(std::max(1, int(std::lround(em))));
        double adjust = em / f.pixelSize();
        const QTransform charSpace = QTransform::fromScale(hs * adjust, adjust) * local * T;
        const double charAxis = std::max(std::hypot(charSpace.m11(), charSpace.m12()),
                                         std::hypot(charSpace.m21(), charSpace.m22()));
        const bool huge = !(f.pixelSize() * charAxis <= kMaxCachedGlyphPixels);
        // Leaves through RestoreTextClip because the painter may have been saved above; a plain
        // return would leave that save unmatched.
        if (huge && !std::isfinite(charAxis)) return RestoreTextClip(clipped);
        p_.setWorldTransform(charSpace);
        p_.setFont(f);
        p_.setPen(color);
        QPainterPath outlines;
        for (qsizetype i = 0; i < count; ++i) {
            // charSpace multiplies by hs and adjust, so the positions are divided by them here and
            // come out where they were measured.
            const QPointF at((pos[size_t(i)].x() + x0) / (hs * adjust), (pos[size_t(i)].y() + y0) / adjust);
            if (huge) outlines.addText(at, f, QString(text[i]));  // beyond the glyph cache, as above
            else p_.drawText(at, QString(text[i]));
        }
        if (huge) p_.fillPath(outlines, color);
    }
    RestoreTextClip(clipped);
}

void Player::RestoreTextClip(bool clipped)
{
    if (clipped) {
        p_.restore();
        // The restore also brought back an earlier transform, so space_ no longer describes the
        // painter.
        space_ = Space::None;
        clipDirty_ = false;  // restore() brought back the applied clip
    }
}

// ---- figure records ------------------------------------------------------------------

void Player::Poly(const Rec& r, bool small)
{
    EMRPOLY h;
    QPolygonF pts;
    if (!r.Read(h) || !ReadPoints(r, sizeof h, h.cptl, small, pts) || pts.isEmpty()) return;
    auto fromCurrent = [&](QPolygonF p) {
        // The record stores only the points that follow the current position, so that position is
        // put in front, and it then moves on to the last point.
        p.prepend(dc_.current);
        dc_.current = p.back();
        return p;
    };
    QPainterPath path;
    switch (r.type) {
    case EMR_POLYLINE:
    case EMR_POLYLINE16:
        DrawPolyline(pts);
        break;
    case EMR_POLYGON:
    case EMR_POLYGON16:
        DrawPolygon(pts);
        break;
    case EMR_POLYLINETO:
    case EMR_POLYLINETO16: {
        QPolygonF p = fromCurrent(pts);
        path.addPolygon(p);
        DrawPath(path, false, true, true);
        break;
    }
    case EMR_POLYBEZIER:
    case EMR_POLYBEZIER16:
    case EMR_POLYBEZIERTO:
    case EMR_POLYBEZIERTO16: {
        bool to = r.type == EMR_POLYBEZIERTO || r.type == EMR_POLYBEZIERTO16;
        QPolygonF p = to ? fromCurrent(pts) : pts;
        path.moveTo(p[0]);
        // Behind the start point each curve takes two control points and an end point. Points that
        // do not complete a group are ignored: six points give one curve.
        for (qsizetype i = 1; i + 2 < p.size(); i += 3) path.cubicTo(p[i], p[i + 1], p[i + 2]);
        // Corrects the position set by fromCurrent, since points left over at the end are not part
        // of a curve.
        if (to) dc_.current = path.currentPosition();
        DrawPath(path, false, true, to);
        break;
    }
    default: break;
    }
}

void Player::PolyPoly(const Rec& r, bool small)
{
    EMRPOLYPOLY h;
    // The record holds nPolys counts after the fixed part and then the points of all figures in
    // one array, so the counts must fit before the points can be located.
    if (!r.Read(h) || !ArrayFits<uint32_t>(r.b, sizeof h, h.nPolys)) return;
    uint64_t ptsOff = sizeof h + uint64_t(h.nPolys) * 4;
    QPolygonF pts;
    if (!ReadPoints(r, ptsOff, h.cptl, small, pts)) return;
    bool polygon = r.type == EMR_POLYPOLYGON || r.type == EMR_POLYPOLYGON16;
    QPainterPath path;
    uint64_t at = 0;
    for (uint32_t i = 0; i < h.nPolys; ++i) {
        uint32_t c = 0;
        ReadAt(r.b, sizeof h + uint64_t(i) * 4, c);
        // at never exceeds the number of points, so the subtraction cannot wrap. The figures read
        // before a bad count are still drawn.
        if (c > pts.size() - at) break;  // counts beyond the points
        if (c >= 2) {
            path.addPolygon(pts.mid(qsizetype(at), qsizetype(c)));
            if (polygon) path.closeSubpath();
        }
        at += c;
    }
    // All figures go out as one path, so overlapping polygons meet the fill rule together, and
    // with alternate filling an inner one becomes a hole.
    DrawPath(path, polygon, true);
}

void Player::PolyDraw(const Rec& r, bool small)
{
    EMRPOLY h;
    QPolygonF pts;
    if (!r.Read(h) || !ReadPoints(r, sizeof h, h.cptl, small, pts)) return;
    // One type byte per point follows the point array, whose points take 4 or 8 bytes each.
    uint64_t typesOff = sizeof h + uint64_t(h.cptl) * (small ? 4 : 8);
    if (!InBounds(r.b.size(), typesOff, h.cptl)) return;
    QPainterPath path;
    path.moveTo(dc_.current);
    for (qsizetype i = 0; i < pts.size(); ++i) {
        uint8_t t = r.b[size_t(typesOff) + size_t(i)];
        // The lowest bit only says that the figure is closed after this point, so it is masked off
        // before the type is compared.
        switch (t & 0x06) {
        case 0x06:  // PT_MOVETO
            path.moveTo(pts[i]);
            break;
        case 0x04:
            // A curve uses this point and the next two, and the close flag that counts is the one
            // on its last point, hence the new value of t. An incomplete group adds nothing.
            if (i + 2 < pts.size()) {
                path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
                i += 2;
                t = r.b[size_t(typesOff) + size_t(i)];
            }
            break;
        default:
            path.lineTo(pts[i]);
            break;
        }
        if (t & 0x01) path.closeSubpath();  // PT_CLOSEFIGURE
    }
    dc_.current = path.currentPosition();
    DrawPath(path, false, true, true);
}

void Player::ArcLike(const Rec& r)
{
    EMRARC a;
    if (!r.Read(a)) return;
    QRectF box = RectOf(a.rclBox);
    if (box.width() <= 0 || box.height() <= 0) return;
    QPointF c = box.center();
    double rx = box.width() / 2, ry = box.height() / 2;
    auto angle = [&](const POINTL& pt) {
        // Dividing by the radii turns the ellipse into a circle and gives the angle Qt expects. In
        // a box of 200 by 100, a point 100 right of and 50 above the centre gives 45 degrees. y is
        // negated because Qt counts angles counter-clockwise while y runs down.
        return std::atan2(-(pt.y - c.y()) / ry, (pt.x - c.x()) / rx) * 180 / M_PI;
    };
    double a0 = angle(a.ptlStart), a1 = angle(a.ptlEnd);
    // Brings the counter-clockwise sweep into the range above 0 up to 360: from 90 to 0 degrees is
    // -90 and becomes 270.
    double sweep = a1 - a0;
    while (sweep <= 0) sweep += 360;
    if (a.ptlStart.x == a.ptlEnd.x && a.ptlStart.y == a.ptlEnd.y) sweep = 360;
    // Counter-clockwise on the device unless set otherwise; a mapping that
    // flips an axis reverses the sense in logical space.
    bool clockwise = dc_.clockwise != (LogicalToDevice().determinant() < 0);
    // Reaches the same end point the other way round: 90 becomes -270. A full turn would become 0
    // and vanish, so it is set to -360.
    if (clockwise) sweep -= 360;
    if (clockwise && sweep == 0) sweep = -360;
    QPainterPath path;
    switch (r.type) {
    case EMR_ARC:
        path.arcMoveTo(box, a0);
        path.arcTo(box, a0, sweep);
        DrawPath(path, false, true);
        break;
    case EMR_ARCTO:
        path.moveTo(dc_.current);
        // arcTo first draws a line from the current point to the start of the arc, which joins the
        // arc to what came before. The arc and chord cases use arcMoveTo to avoid that line.
        path.arcTo(box, a0, sweep);
        dc_.current = path.currentPosition();
        DrawPath(path, false, true, true);
        break;
    case EMR_CHORD:
        path.arcMoveTo(box, a0);
        path.arcTo(box, a0, sweep);
        path.closeSubpath();
        DrawPath(path, true, true);
        break;
    case EMR_PIE:
        path.moveTo(c);
        path.arcTo(box, a0, sweep);
        path.closeSubpath();
        DrawPath(path, true, true);
        break;
    default: break;
    }
}

void Player::Blit(const Rec& r)
{
    QImage img;
    QRectF src, dest;
    uint32_t rop = SRCCOPY;
    switch (r.type) {
    case EMR_STRETCHDIBITS: {
        EMRSTRETCHDIBITS s;
        if (!r.Read(s)) return;
        rop = s.dwRop;
        img = DecodeDib(r, s.offBmiSrc, s.cbBmiSrc, s.offBitsSrc, s.cbBitsSrc, s.iUsageSrc, dc_.palette);
        if (img.isNull()) return;
        // A bottom-up DIB counts source rows from its last line.
        int32_t biHeight = 0;
        ReadAt(r.b, uint64_t(s.offBmiSrc) + 8, biHeight);
        double sy = biHeight > 0 ? double(img.height()) - s.ySrc - s.cySrc : double(s.ySrc);
        src = QRectF(s.xSrc, sy, s.cxSrc, s.cySrc);
        dest = QRectF(s.xDest, s.yDest, s.cxDest, s.cyDest);
        break;
    }
    case EMR_SETDIBITSTODEVICE: {
        EMRSETDIBITSTODEVICE s;
        if (!r.Read(s)) return;
        img = DecodeDib(r, s.offBmiSrc, s.cbBmiSrc, s.offBitsSrc, s.cbBitsSrc, s.iUsageSrc, dc_.palette, false,
                        s.cScans);
        if (img.isNull()) return;
        src = QRectF(s.xSrc, std::max(0.0, double(img.height()) - s.ySrc - s.cySrc), s.cxSrc, s.cySrc);
        dest = QRectF(s.xDest, s.yDest, s.cxSrc, s.cySrc);
        break;
    }
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_ALPHABLEND:
    case EMR_TRANSPARENTBLT: {
        EMRSTRETCHBLT s{};
        if (r.type == EMR_BITBLT) {
            EMRBITBLT b;
            if (!r.Read(b)) return;
            // EMRBITBLT matches the beginning of EMRSTRETCHBLT, so its bytes can be copied over.
            // The source size it lacks equals the destination's, as this record does not scale.
            std::memcpy(&s, &b, sizeof b);
            s.cxSrc = b.cxDest;
            s.cySrc = b.cyDest;
        } else if (!r.Read(s)) {
            return;
        }
        rop = s.dwRop;
        dest = QRectF(s.xDest, s.yDest, s.cxDest, s.cyDest);
        if (s.cbBmiSrc == 0) {  // a pattern blit: no source bitmap
            if (inPath_) return;
            QColor c;
            if (rop == BLACKNESS) c = Qt::black;
            else if (rop == WHITENESS) c = Qt::white;
            else if (rop == PATCOPY && dc_.brush.style == BS_SOLID) c = ColorOf(dc_.brush.color, dc_.palette);
            else if (rop == PATCOPY) {
                // Hatched and patterned brushes go through Paint, which sets up the background and
                // the pattern's alignment.
                QPainterPath p;
                p.addRect(dest.normalized());
                StrokeAndFill(p, Space::Logical, true, false);
                return;
            } else return;
            FillLogicalRect(dest.normalized(), c);
            return;
        }
        // For this record dwRop holds blend settings instead of a raster operation: in 0x01FF0000
        // the top byte asks for per-pixel alpha and the next one is a constant alpha of 255.
        bool alpha = r.type == EMR_ALPHABLEND && ((s.dwRop >> 24) & 0x01);  // AC_SRC_ALPHA
        img = DecodeDib(r, s.offBmiSrc, s.cbBmiSrc, s.offBitsSrc, s.cbBitsSrc, s.iUsageSrc, dc_.palette, alpha);
        if (img.isNull()) return;
        if (r.type == EMR_ALPHABLEND) {
            uint8_t constant = uint8_t(s.dwRop >> 16);
            if (constant != 255) {
                QImage a = img.convertToFormat(QImage::Format_ARGB32);
                QPainter ap(&a);
                // DestinationIn multiplies the image's own alpha by the constant one, so both take
                // effect when the image is drawn.
                ap.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                ap.fillRect(a.rect(), QColor(0, 0, 0, constant));
                ap.end();
                img = a;
            }
            // The field did not hold a raster operation, so the value taken from it above is
            // replaced.
            rop = SRCCOPY;
        } else if (r.type == EMR_TRANSPARENTBLT) {
            // Here dwRop holds the colour to leave out. Pixels whose red, green and blue match it
            // become fully transparent; the top byte is ignored in the comparison.
            QColor key = ColorOf(s.dwRop, {});
            QImage a = img.convertToFormat(QImage::Format_ARGB32);
            QRgb k = key.rgb() & 0xFFFFFF;
            for (int y = 0; y < a.height(); ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(a.scanLine(y));
                for (int x = 0; x < a.width(); ++x)
                    if ((line[x] & 0xFFFFFF) == k) line[x] = 0;
            }
            img = a;
            rop = SRCCOPY;
        }
        src = QRectF(s.xSrc, s.ySrc, s.cxSrc, s.cySrc);
        break;
    }
    default: return;
    }
    // Bitmaps have no outline to add to a path, so they draw nothing inside a bracket.
    if (inPath_) return;
    if (src.width() < 0 || src.height() < 0) {  // a mirrored source: mirror the destination instead
        // Turns the source the right way round and negates the destination's width in exchange:
        // source x 100 with width -50 becomes x 50 with width 50. DrawDeviceImage needs this, as
        // it rejects a source without positive size.
        if (src.width() < 0) { src = QRectF(src.right(), src.top(), -src.width(), src.height()); dest = QRectF(dest.right(), dest.top(), -dest.width(), dest.height()); }
        if (src.height() < 0) { src = QRectF(src.left(), src.bottom(), src.width(), -src.height()); dest = QRectF(dest.left(), dest.bottom(), dest.width(), -dest.height()); }
    }
    DrawDeviceImage(img, src, dest, rop);
}

void Player::RegionRecord(const Rec& r)
{
    // The four region records begin alike, so the shortest struct is enough to reach cbRgnData.
    // Where the region data begins depends on the record's type.
    EMRINVERTRGN h;
    if (!r.Read(h)) return;
    uint64_t off = r.type == EMR_FILLRGN ? sizeof(EMRFILLRGN) : r.type == EMR_FRAMERGN ? sizeof(EMRFRAMERGN) : sizeof h;
    std::vector<QRectF> rects = RegionRects(r, off, h.cbRgnData);
    if (rects.empty() || inPath_) return;
    QPainterPath path;
    for (const QRectF& q : rects) path.addRect(q);
    path = path.simplified();
    // The record's brush applies to this one drawing only, so the selected pen and brush are put
    // back at the end.
    BrushData keep = dc_.brush;
    PenData keepPen = dc_.pen;
    if (r.type == EMR_FILLRGN || r.type == EMR_FRAMERGN) {
        uint32_t ih = r.U32(28);
        SelectObject(ih);
    }
    if (r.type == EMR_FRAMERGN) {
        // The frame is drawn with the brush, szlStroke wide.
        int32_t w = std::max(1, r.I32(36));
        dc_.pen = PenData{};
        dc_.pen.width = w;
        dc_.pen.color = dc_.brush.color;
        dc_.pen.style = dc_.brush.style == BS_NULL ? PS_NULL : PS_SOLID;
        StrokeAndFill(path, Space::Logical, false, true);
    } else if (r.type == EMR_INVERTRGN) {
        // The comma calls Full first, because drawable_ is only valid after it.
        if (rasterOps_ && (Full(), drawable_)) {
            ApplyClip();
            UseSpace(Space::Logical);
            p_.setCompositionMode(QPainter::RasterOp_NotDestination);
            p_.fillPath(path, Qt::black);
            p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
    } else {
        StrokeAndFill(path, Space::Logical, true, false);
    }
    dc_.brush = keep;
    dc_.pen = keepPen;
}

// Acts on one record by its type. A record too short for its struct is skipped and playback goes
// on with the next. State records change only dc_ and the dirty flags; nothing reaches the painter
// until a drawing record needs it.
void Player::Play(const Rec& r)
{
    switch (r.type) {
    // -- state --
    case EMR_SETMAPMODE: {
        int32_t m = r.I32(8);
        if (m < MM_TEXT || m > MM_ANISOTROPIC) break;
        if (m == dc_.mapMode && m >= MM_ISOTROPIC) break;
        dc_.mapMode = m;
        // Fixed modes set both extents; the free modes keep the current ones.
        double mmx = devicePixels_.width() / pxPerMm_.width(), mmy = devicePixels_.height() / pxPerMm_.height();
        double unitsPerMm = 0;
        switch (m) {
        case MM_TEXT: dc_.windowExt = {1, 1}; dc_.viewportExt = {1, 1}; break;
        case MM_LOMETRIC: unitsPerMm = 10; break;
        case MM_HIMETRIC: unitsPerMm = 100; break;
        case MM_LOENGLISH: unitsPerMm = 100 / 25.4; break;
        case MM_HIENGLISH: unitsPerMm = 1000 / 25.4; break;
        case MM_TWIPS: unitsPerMm = 1440 / 25.4; break;
        default: break;
        }
        // The window covers the device in the mode's units and the viewport covers it in pixels,
        // with a negative height because y runs up. At 1920 pixels and 4 per mm the width is 480
        // mm, so MM_LOMETRIC gets a window width of 4800 and one unit is 0.4 pixels.
        if (unitsPerMm > 0) {
            dc_.windowExt = QSizeF(mmx * unitsPerMm, mmy * unitsPerMm);
            dc_.viewportExt = QSizeF(devicePixels_.width(), -devicePixels_.height());
        }
        Dirty();
        break;
    }
    case EMR_SETWINDOWEXTEX:
    case EMR_SETVIEWPORTEXTEX: {
        EMRSIZEREC s;
        // Only the isotropic and anisotropic modes accept extents from a record. Zero is refused
        // because the window extent is a divisor in Page.
        if (!r.Read(s) || dc_.mapMode < MM_ISOTROPIC || s.szl.cx == 0 || s.szl.cy == 0) break;
        (r.type == EMR_SETWINDOWEXTEX ? dc_.windowExt : dc_.viewportExt) = QSizeF(s.szl.cx, s.szl.cy);
        Dirty();
        break;
    }
    case EMR_SETWINDOWORGEX:
    case EMR_SETVIEWPORTORGEX: {
        EMRPOINTREC s;
        if (!r.Read(s)) break;
        (r.type == EMR_SETWINDOWORGEX ? dc_.windowOrg : dc_.viewportOrg) = QPointF(s.ptl.x, s.ptl.y);
        Dirty();
        break;
    }
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX: {
        EMRSCALEEXTEX s;
        if (!r.Read(s) || dc_.mapMode < MM_ISOTROPIC || !s.xDenom || !s.yDenom || !s.xNum || !s.yNum) break;
        QSizeF& e = r.type == EMR_SCALEWINDOWEXTEX ? dc_.windowExt : dc_.viewportExt;
        e = QSizeF(e.width() * s.xNum / s.xDenom, e.height() * s.yNum / s.yDenom);
        Dirty();
        break;
    }
    case EMR_SETWORLDTRANSFORM: {
        EMRSETWORLDTRANSFORM s;
        if (!r.Read(s) || !Finite(s.xform)) break;
        dc_.world = TransformOf(s.xform);
        Dirty();
        break;
    }
    case EMR_MODIFYWORLDTRANSFORM: {
        EMRMODIFYWORLDTRANSFORM s;
        if (!r.Read(s) || !Finite(s.xform)) break;
        QTransform x = TransformOf(s.xform);
        switch (s.iMode) {
        case MWT_IDENTITY: dc_.world = QTransform(); break;
        // In Qt's products the left factor is applied first, so this puts x in front of the
        // existing transform and the next case puts it behind.
        case MWT_LEFTMULTIPLY: dc_.world = x * dc_.world; break;
        case MWT_RIGHTMULTIPLY: dc_.world = dc_.world * x; break;
        case MWT_SET: dc_.world = x; break;
        default: break;
        }
        Dirty();
        break;
    }
    case EMR_SAVEDC:
        if (saved_.size() < kMaxSavedStates) saved_.push_back(dc_);
        break;
    case EMR_RESTOREDC: {
        int32_t rel = r.I32(8);
        size_t depth = saved_.size();
        size_t keep;  // states left on the stack after the restore
        // Negative numbers count back from the newest state, positive ones name a state from the
        // oldest. With three states saved, -1 and 3 both load saved_[2] and keep two. The 64-bit
        // negation also handles the smallest 32-bit value.
        if (rel < 0) {
            if (uint64_t(-int64_t(rel)) > depth) break;
            keep = depth - size_t(-int64_t(rel));
        } else {
            if (rel == 0 || size_t(rel) > depth) break;
            keep = size_t(rel) - 1;
        }
        dc_ = saved_[keep];
        saved_.resize(keep);
        // The restored state brings its own mapping and clip, so both caches are out of date.
        Dirty();
        clipDirty_ = true;
        break;
    }
    case EMR_SETBKMODE: dc_.bkMode = r.U32(8); break;
    case EMR_SETPOLYFILLMODE: dc_.fillMode = r.U32(8); break;
    case EMR_SETROP2: dc_.rop2 = r.I32(8); break;
    case EMR_SETTEXTALIGN: dc_.textAlign = r.U32(8); break;
    case EMR_SETTEXTCOLOR: dc_.textColor = r.U32(8); break;
    case EMR_SETBKCOLOR: dc_.bkColor = r.U32(8); break;
    case EMR_SETARCDIRECTION: dc_.clockwise = r.U32(8) == 2; break;
    case EMR_SETMITERLIMIT: {
        float m = 0;
        if (r.Read(8, m) && std::isfinite(m) && m >= 1) dc_.miterLimit = m;
        break;
    }
    case EMR_MOVETOEX: {
        EMRPOINTREC s;
        if (!r.Read(s)) break;
        dc_.current = QPointF(s.ptl.x, s.ptl.y);
        // Inside a bracket a move also starts a new subpath at the mapped point.
        if (inPath_) path_.moveTo(LogicalToDevice().map(dc_.current));
        break;
    }

    // -- objects --
    case EMR_CREATEPEN: {
        EMRCREATEPEN s;
        // The slot is touched only after the record has been read, so a record that is too short
        // leaves an existing object alone.
        GdiObject* obj = r.Read(s) ? NewObject(s.ihPen, GdiObject::Pen) : nullptr;
        if (!obj) break;
        GdiObject& o = *obj;
        o.pen.style = s.lopn.lopnStyle & PS_STYLE_MASK;
        o.pen.width = std::abs(double(s.lopn.lopnWidth.x));
        o.pen.color = s.lopn.lopnColor;
        break;
    }
    case EMR_EXTCREATEPEN: {
        EMREXTCREATEPEN s;
        GdiObject* obj =
            ReadPartial(r.b, 0, sizeof(EMREXTCREATEPEN) - 4, s) ? NewObject(s.ihPen, GdiObject::Pen) : nullptr;
        if (!obj) break;
        GdiObject& o = *obj;
        o.pen.ext = true;
        o.pen.style = s.elp.elpPenStyle;
        o.pen.width = s.elp.elpWidth;
        o.pen.color = s.elp.elpColor;
        // A pen with a null brush is invisible, so its line style is replaced while the type, cap
        // and join bits stay.
        if (s.elp.elpBrushStyle == BS_NULL) o.pen.style = (o.pen.style & ~PS_STYLE_MASK) | PS_NULL;
        if ((s.elp.elpPenStyle & PS_STYLE_MASK) == PS_USERSTYLE &&
            ArrayFits<uint32_t>(r.b, sizeof(EMREXTCREATEPEN), s.elp.elpNumEntries) && s.elp.elpNumEntries <= 16) {
            for (uint32_t i = 0; i < s.elp.elpNumEntries; ++i)
                o.pen.dashes.push_back(r.U32(sizeof(EMREXTCREATEPEN) + i * 4));
        }
        break;
    }
    case EMR_CREATEBRUSHINDIRECT: {
        EMRCREATEBRUSHINDIRECT s;
        GdiObject* obj = r.Read(s) ? NewObject(s.ihBrush, GdiObject::Brush) : nullptr;
        if (!obj) break;
        GdiObject& o = *obj;
        o.brush.style = s.lb.lbStyle;
        o.brush.color = s.lb.lbColor;
        o.brush.hatch = s.lb.lbHatch;
        // This record carries no bitmap for the pattern styles, so those and unknown ones are
        // painted solid in lbColor.
        if (o.brush.style != BS_SOLID && o.brush.style != BS_NULL && o.brush.style != BS_HATCHED)
            o.brush.style = BS_SOLID;
        break;
    }
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT: {
        EMRCREATEDIBPATTERNBRUSHPT s;
        GdiObject* obj = r.Read(s) ? NewObject(s.ihBrush, GdiObject::Brush) : nullptr;
        if (!obj) break;
        GdiObject& o = *obj;
        o.brush.style = BS_DIBPATTERN;
        o.brush.pattern = DecodeDib(r, s.offBmi, s.cbBmi, s.offBits, s.cbBits, s.iUsage, dc_.palette);
        if (r.type == EMR_CREATEMONOBRUSH && !o.brush.pattern.isNull()) {
            // A monochrome pattern takes the text and background colours.
            QImage& img = o.brush.pattern;
            // The colours are taken when the brush is created; changing the text or background
            // colour later does not recolour it. Dark pixels, with a grey value below 128, take
            // the text colour.
            QRgb fg = ColorOf(dc_.textColor, dc_.palette).rgb(), bg = ColorOf(dc_.bkColor, dc_.palette).rgb();
            for (int y = 0; y < img.height(); ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
                for (int x = 0; x < img.width(); ++x) line[x] = qGray(line[x]) < 128 ? fg : bg;
            }
        }
        break;
    }
    case EMR_EXTCREATEFONTINDIRECTW: {
        EMREXTCREATEFONTINDIRECTW s;
        GdiObject* obj = ReadPartial(r.b, 0, 12 + 28, s) ? NewObject(s.ihFont, GdiObject::Font) : nullptr;
        if (!obj) break;
        obj->font = Font(s.elfw);
        break;
    }
    case EMR_CREATEPALETTE: {
        EMRCREATEPALETTE s;
        GdiObject* obj = r.Read(s) ? NewObject(s.ihPal, GdiObject::Palette) : nullptr;
        if (!obj) break;
        GdiObject& o = *obj;
        for (uint32_t i = 0; i < s.lgpl.palNumEntries; ++i) {
            uint64_t at = sizeof s + uint64_t(i) * 4;
            if (!InBounds(r.b.size(), at, 4)) break;
            o.palette.push_back(qRgb(r.b[at], r.b[at + 1], r.b[at + 2]));
        }
        break;
    }
    case EMR_SELECTPALETTE: {
        uint32_t ih = r.U32(8);
        if (IsStockObject(ih)) dc_.palette.clear();
        else if (ih < objects_.size() && objects_[ih].kind == GdiObject::Palette) dc_.palette = objects_[ih].palette;
        break;
    }
    case EMR_SELECTOBJECT: SelectObject(r.U32(8)); break;
    case EMR_DELETEOBJECT: {
        uint32_t ih = r.U32(8);
        // The slot is emptied but not removed, so the other handles keep their meaning.
        if (!IsStockObject(ih) && ih < objects_.size()) objects_[ih] = GdiObject{};
        break;
    }

    // -- clipping --
    case EMR_INTERSECTCLIPRECT:
    case EMR_EXCLUDECLIPRECT: {
        EMRRECTREC s;
        if (!r.Read(s)) break;
        QRectF rc = RectOf(s.rcl);
        const QTransform& l2d = LogicalToDevice();
        uint32_t mode = r.type == EMR_INTERSECTCLIPRECT ? RGN_AND : RGN_DIFF;
        // Under a translation or scale the rectangle stays one and can take the quick way. Once
        // rotated or sheared it has to be clipped as a path.
        if (l2d.type() <= QTransform::TxScale) {
            SetClipRect(l2d.mapRect(rc), mode);
        } else {
            QPainterPath p;
            p.addRect(rc);
            SetClip(l2d.map(p), mode);
        }
        break;
    }
    case EMR_EXTSELECTCLIPRGN: {
        EMREXTSELECTCLIPRGN s;
        if (!r.Read(s)) break;
        if (s.iMode == RGN_COPY && s.cbRgnData == 0) {
            dc_.clip = ClipRegion{};
            clipDirty_ = true;
            break;
        }
        // These rectangles are taken as device pixels and are not mapped, unlike those of the
        // clip-rectangle records. A single one keeps the clip rectangular.
        std::vector<QRectF> rects = RegionRects(r, sizeof s, s.cbRgnData);
        if (rects.size() == 1) {
            SetClipRect(rects[0], s.iMode);
        } else {
            QPainterPath p;
            for (const QRectF& q : rects) p.addRect(q);
            SetClip(p.simplified(), s.iMode);
        }
        break;
    }
    case EMR_OFFSETCLIPRGN: {
        EMRPOINTREC s;
        if (!r.Read(s) || !dc_.clip.active) break;
        const QTransform& l2d = LogicalToDevice();
        // The offset is a distance, so the mapped origin is subtracted to remove the translation:
        // 10 units at scale 2 with an origin shift of 100 give 120 - 100 = 20 pixels.
        QPointF d = l2d.map(QPointF(s.ptl.x, s.ptl.y)) - l2d.map(QPointF(0, 0));
        if (dc_.clip.rect) dc_.clip.rect->translate(d);
        else dc_.clip.path.translate(d);
        clipDirty_ = true;
        break;
    }

    // -- paths --
    case EMR_BEGINPATH:
        inPath_ = true;
        path_ = QPainterPath();
        // Gives figures that continue from the current position a starting point inside the new
        // path.
        path_.moveTo(LogicalToDevice().map(dc_.current));
        break;
    // Recording stops but path_ is kept for the fill, stroke, widen or clip record that follows.
    case EMR_ENDPATH: inPath_ = false; break;
    case EMR_ABORTPATH: inPath_ = false; path_ = QPainterPath(); break;
    case EMR_CLOSEFIGURE: if (inPath_) path_.closeSubpath(); break;
    case EMR_FLATTENPATH: break;
    case EMR_WIDENPATH: {
        if (inPath_) break;
        QPen pen;
        Full();
        // path_ is in device pixels, so the pen is scaled to those, and with a second factor of 1
        // its width limits are judged in device pixels too.
        if (!MakePen(pen, std::sqrt(std::abs(l2d_.determinant())), 1.0)) break;
        QPainterPathStroker stroker(pen);
        // A one-pixel pen has width 0, from which the stroker cannot make an outline; it is given
        // one device pixel.
        if (pen.widthF() <= 0) stroker.setWidth(1);
        path_ = stroker.createStroke(path_);
        break;
    }
    case EMR_FILLPATH:
    case EMR_STROKEPATH:
    case EMR_STROKEANDFILLPATH: {
        // The path must have been ended first. Drawing it uses it up, so a second such record
        // without a new bracket finds an empty path.
        if (inPath_) break;
        QPainterPath p = path_;
        p.setFillRule(dc_.fillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
        StrokeAndFill(p, Space::Device, r.type != EMR_STROKEPATH, r.type != EMR_FILLPATH);
        path_ = QPainterPath();
        break;
    }
    case EMR_SELECTCLIPPATH: {
        if (inPath_) break;
        QPainterPath p = path_;
        p.setFillRule(dc_.fillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
        // The path and the clip region are both kept in device pixels, so no mapping is needed.
        SetClip(p, r.U32(8));
        path_ = QPainterPath();
        break;
    }

    // -- figures --
    case EMR_LINETO: {
        EMRPOINTREC s;
        if (!r.Read(s)) break;
        QPointF to(s.ptl.x, s.ptl.y);
        QPainterPath path;
        path.moveTo(dc_.current);
        path.lineTo(to);
        dc_.current = to;
        DrawPath(path, false, true, true);
        break;
    }
    case EMR_POLYLINE: case EMR_POLYGON: case EMR_POLYBEZIER: case EMR_POLYLINETO: case EMR_POLYBEZIERTO:
        Poly(r, false);
        break;
    case EMR_POLYLINE16: case EMR_POLYGON16: case EMR_POLYBEZIER16: case EMR_POLYLINETO16: case EMR_POLYBEZIERTO16:
        Poly(r, true);
        break;
    case EMR_POLYPOLYLINE: case EMR_POLYPOLYGON: PolyPoly(r, false); break;
    case EMR_POLYPOLYLINE16: case EMR_POLYPOLYGON16: PolyPoly(r, true); break;
    case EMR_POLYDRAW: PolyDraw(r, false); break;
    case EMR_POLYDRAW16: PolyDraw(r, true); break;
    case EMR_RECTANGLE:
    case EMR_ELLIPSE: {
        EMRRECTREC s;
        if (!r.Read(s)) break;
        QRectF box = RectOf(s.rcl);
        if (!inPath_) {
            if (r.type == EMR_RECTANGLE) Paint(Space::Logical, box, true, true, [&] { p_.drawRect(box); });
            else Paint(Space::Logical, box, true, true, [&] { p_.drawEllipse(box); });
            break;
        }
        QPainterPath path;
        if (r.type == EMR_RECTANGLE) path.addRect(box);
        else path.addEllipse(box);
        DrawPath(path, true, true);
        break;
    }
    case EMR_ROUNDRECT: {
        EMRROUNDRECT s;
        if (!r.Read(s)) break;
        QPainterPath path;
        // The record gives the full width and height of the corner ellipse, Qt takes radii: 20
        // becomes 10.
        path.addRoundedRect(RectOf(s.rclBox), std::abs(double(s.szlCorner.cx)) / 2, std::abs(double(s.szlCorner.cy)) / 2);
        DrawPath(path, true, true);
        break;
    }
    case EMR_ARC: case EMR_ARCTO: case EMR_CHORD: case EMR_PIE: ArcLike(r); break;
    case EMR_ANGLEARC: {
        EMRANGLEARC s;
        if (!r.Read(s) || !std::isfinite(s.eStartAngle) || !std::isfinite(s.eSweepAngle) || s.nRadius > INT32_MAX)
            break;
        double rad = s.nRadius;
        QRectF box(s.ptlCenter.x - rad, s.ptlCenter.y - rad, 2 * rad, 2 * rad);
        QPainterPath path;
        path.moveTo(dc_.current);
        // arcTo adds the line from the current position to the start of the arc. The sweep is held
        // to ten turns either way, so a huge angle cannot produce an endless number of curve
        // pieces.
        path.arcTo(box, s.eStartAngle, std::clamp<double>(s.eSweepAngle, -3600, 3600));
        dc_.current = path.currentPosition();
        DrawPath(path, false, true, true);
        break;
    }
    case EMR_SETPIXELV: {
        EMRSETPIXELV s;
        if (!r.Read(s) || inPath_) break;
        ApplyClip();
        UseSpace(Space::Device);
        QPointF d = LogicalToDevice().map(QPointF(s.ptlPixel.x, s.ptlPixel.y));
        // Fills the one reference-device pixel that contains the mapped point, whatever size a
        // logical unit has.
        p_.fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), ColorOf(s.crColor, dc_.palette));
        break;
    }
    case EMR_FILLRGN: case EMR_FRAMERGN: case EMR_INVERTRGN: case EMR_PAINTRGN: RegionRecord(r); break;

    // -- text --
    case EMR_EXTTEXTOUTA:
    case EMR_EXTTEXTOUTW: {
        EMREXTTEXTOUT s;
        if (!r.Read(s)) break;
        Text(r, s.emrtext, r.type == EMR_EXTTEXTOUTW, s.iGraphicsMode);
        break;
    }
    case EMR_POLYTEXTOUTA:
    case EMR_POLYTEXTOUTW: {
        EMRPOLYTEXTOUT s;
        if (!r.Read(s) || s.cStrings <= 0) break;
        for (int32_t i = 0; i < s.cStrings; ++i) {
            EMRTEXT t;
            // The text descriptions lie one after another behind the fixed part. Stopping at the
            // first that does not fit bounds the loop whatever cStrings says.
            if (!ReadAt(r.b, sizeof s + uint64_t(i) * sizeof t, t)) break;
            Text(r, t, r.type == EMR_POLYTEXTOUTW, s.iGraphicsMode);
        }
        break;
    }

    case EMR_SMALLTEXTOUT: {
        // x, y, cChars, fuOptions, iGraphicsMode, exScale, eyScale, [rclClip], characters
        constexpr uint32_t kSmallChars = 0x0200;
        if (r.b.size() < 36) break;
        EMRTEXT t{};
        // Fills an ordinary EMRTEXT so that Text can do the drawing. The characters follow at
        // offset 36, or at 52 when a rectangle is stored. offDx stays 0, so the font's own
        // advances place the characters.
        t.ptlReference = {r.I32(8), r.I32(12)};
        t.nChars = r.U32(16);
        t.fOptions = r.U32(20);
        uint32_t at = 36;
        if (!(t.fOptions & ETO_NO_RECT)) {
            if (!r.Read(36, t.rcl)) break;
            at += 16;
        }
        t.offString = at;
        Text(r, t, !(t.fOptions & kSmallChars), r.U32(24));
        break;
    }

    // -- bitmaps --
    case EMR_BITBLT: case EMR_STRETCHBLT: case EMR_STRETCHDIBITS: case EMR_SETDIBITSTODEVICE:
    case EMR_ALPHABLEND: case EMR_TRANSPARENTBLT:
        Blit(r);
        break;

    default:  // comments (EMF+ included), palettes' realisation, colour management, ...
        break;
    }
}

}  // namespace

// Each call makes a new Player, so objects, fonts and state do not carry over from one picture to
// the next.
void PlayEnhMetaFile(QPainter& painter, ByteSpan emf, const QRectF& target)
{
    if (!painter.isActive()) return;
    Player(painter, emf, target).Run();
}

// Passes on a view of the metafile's bytes without copying them, so the metafile must not change
// while it is being played.
void PlayEnhMetaFile(QPainter& painter, const TMetafile& metafile, const QRectF& target)
{
    const std::string& b = metafile.Bytes();
    PlayEnhMetaFile(painter, ByteSpan(reinterpret_cast<const uint8_t*>(b.data()), b.size()), target);
}

// Returns the same frame that playback fits into its target, so a target with this aspect ratio
// shows the picture undistorted. The result is empty for an unreadable header or one without a
// usable frame or bounds.
QRectF EnhMetaFileFramePixels(ByteSpan emf)
{
    ENHMETAHEADER h;
    if (!ReadHeader(emf, h)) return {};
    return FramePixels(h, nullptr);
}

}  // namespace platform
