// The enhanced-metafile record format: record type numbers, the little-endian
// record layouts as plain structs, and bounds-checked readers over raw bytes.
// The structs have no padding and match the file layout byte for byte; read
// them only with ReadAt (memcpy), never by casting a pointer into a buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace platform {

// ---- record types --------------------------------------------------------
enum : uint32_t {
    EMR_HEADER = 1,
    EMR_POLYBEZIER = 2,
    EMR_POLYGON = 3,
    EMR_POLYLINE = 4,
    EMR_POLYBEZIERTO = 5,
    EMR_POLYLINETO = 6,
    EMR_POLYPOLYLINE = 7,
    EMR_POLYPOLYGON = 8,
    EMR_SETWINDOWEXTEX = 9,
    EMR_SETWINDOWORGEX = 10,
    EMR_SETVIEWPORTEXTEX = 11,
    EMR_SETVIEWPORTORGEX = 12,
    EMR_SETBRUSHORGEX = 13,
    EMR_EOF = 14,
    EMR_SETPIXELV = 15,
    EMR_SETMAPPERFLAGS = 16,
    EMR_SETMAPMODE = 17,
    EMR_SETBKMODE = 18,
    EMR_SETPOLYFILLMODE = 19,
    EMR_SETROP2 = 20,
    EMR_SETSTRETCHBLTMODE = 21,
    EMR_SETTEXTALIGN = 22,
    EMR_SETCOLORADJUSTMENT = 23,
    EMR_SETTEXTCOLOR = 24,
    EMR_SETBKCOLOR = 25,
    EMR_OFFSETCLIPRGN = 26,
    EMR_MOVETOEX = 27,
    EMR_SETMETARGN = 28,
    EMR_EXCLUDECLIPRECT = 29,
    EMR_INTERSECTCLIPRECT = 30,
    EMR_SCALEVIEWPORTEXTEX = 31,
    EMR_SCALEWINDOWEXTEX = 32,
    EMR_SAVEDC = 33,
    EMR_RESTOREDC = 34,
    EMR_SETWORLDTRANSFORM = 35,
    EMR_MODIFYWORLDTRANSFORM = 36,
    EMR_SELECTOBJECT = 37,
    EMR_CREATEPEN = 38,
    EMR_CREATEBRUSHINDIRECT = 39,
    EMR_DELETEOBJECT = 40,
    EMR_ANGLEARC = 41,
    EMR_ELLIPSE = 42,
    EMR_RECTANGLE = 43,
    EMR_ROUNDRECT = 44,
    EMR_ARC = 45,
    EMR_CHORD = 46,
    EMR_PIE = 47,
    EMR_SELECTPALETTE = 48,
    EMR_CREATEPALETTE = 49,
    EMR_SETPALETTEENTRIES = 50,
    EMR_RESIZEPALETTE = 51,
    EMR_REALIZEPALETTE = 52,
    EMR_EXTFLOODFILL = 53,
    EMR_LINETO = 54,
    EMR_ARCTO = 55,
    EMR_POLYDRAW = 56,
    EMR_SETARCDIRECTION = 57,
    EMR_SETMITERLIMIT = 58,
    EMR_BEGINPATH = 59,
    EMR_ENDPATH = 60,
    EMR_CLOSEFIGURE = 61,
    EMR_FILLPATH = 62,
    EMR_STROKEANDFILLPATH = 63,
    EMR_STROKEPATH = 64,
    EMR_FLATTENPATH = 65,
    EMR_WIDENPATH = 66,
    EMR_SELECTCLIPPATH = 67,
    EMR_ABORTPATH = 68,
    EMR_GDICOMMENT = 70,
    EMR_FILLRGN = 71,
    EMR_FRAMERGN = 72,
    EMR_INVERTRGN = 73,
    EMR_PAINTRGN = 74,
    EMR_EXTSELECTCLIPRGN = 75,
    EMR_BITBLT = 76,
    EMR_STRETCHBLT = 77,
    EMR_MASKBLT = 78,
    EMR_PLGBLT = 79,
    EMR_SETDIBITSTODEVICE = 80,
    EMR_STRETCHDIBITS = 81,
    EMR_EXTCREATEFONTINDIRECTW = 82,
    EMR_EXTTEXTOUTA = 83,
    EMR_EXTTEXTOUTW = 84,
    EMR_POLYBEZIER16 = 85,
    EMR_POLYGON16 = 86,
    EMR_POLYLINE16 = 87,
    EMR_POLYBEZIERTO16 = 88,
    EMR_POLYLINETO16 = 89,
    EMR_POLYPOLYLINE16 = 90,
    EMR_POLYPOLYGON16 = 91,
    EMR_POLYDRAW16 = 92,
    EMR_CREATEMONOBRUSH = 93,
    EMR_CREATEDIBPATTERNBRUSHPT = 94,
    EMR_EXTCREATEPEN = 95,
    EMR_POLYTEXTOUTA = 96,
    EMR_POLYTEXTOUTW = 97,
    EMR_SETICMMODE = 98,
    EMR_CREATECOLORSPACE = 99,
    EMR_SETCOLORSPACE = 100,
    EMR_DELETECOLORSPACE = 101,
    EMR_GLSRECORD = 102,
    EMR_GLSBOUNDEDRECORD = 103,
    EMR_PIXELFORMAT = 104,
    EMR_DRAWESCAPE = 105,
    EMR_EXTESCAPE = 106,
    EMR_SMALLTEXTOUT = 108,
    EMR_FORCEUFIMAPPING = 109,
    EMR_NAMEDESCAPE = 110,
    EMR_COLORCORRECTPALETTE = 111,
    EMR_SETICMPROFILEA = 112,
    EMR_SETICMPROFILEW = 113,
    EMR_ALPHABLEND = 114,
    EMR_SETLAYOUT = 115,
    EMR_TRANSPARENTBLT = 116,
    EMR_GRADIENTFILL = 118,
    EMR_SETLINKEDUFIS = 119,
    EMR_SETTEXTJUSTIFICATION = 120,
    EMR_COLORMATCHTOTARGETW = 121,
    EMR_CREATECOLORSPACEW = 122,
    EMR_MIN = 1,
    EMR_MAX = 122,
};

// " EMF" in the header's dSignature.
inline constexpr uint32_t ENHMETA_SIGNATURE = 0x464D4520;
inline constexpr uint32_t ENHMETA_VERSION = 0x00010000;

// ---- mapping, modes, flags -----------------------------------------------
enum : int32_t {
    MM_TEXT = 1,
    MM_LOMETRIC = 2,
    MM_HIMETRIC = 3,
    MM_LOENGLISH = 4,
    MM_HIENGLISH = 5,
    MM_TWIPS = 6,
    MM_ISOTROPIC = 7,
    MM_ANISOTROPIC = 8,
};

enum : uint32_t { MWT_IDENTITY = 1, MWT_LEFTMULTIPLY = 2, MWT_RIGHTMULTIPLY = 3, MWT_SET = 4 };
enum : uint32_t { GM_COMPATIBLE = 1, GM_ADVANCED = 2 };
enum : uint32_t { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };
enum : uint32_t { TRANSPARENT = 1, OPAQUE = 2 };
enum : uint32_t { ALTERNATE = 1, WINDING = 2 };

// Text alignment (SETTEXTALIGN).
enum : uint32_t {
    TA_NOUPDATECP = 0,
    TA_UPDATECP = 1,
    TA_LEFT = 0,
    TA_RIGHT = 2,
    TA_CENTER = 6,
    TA_TOP = 0,
    TA_BOTTOM = 8,
    TA_BASELINE = 24,
    TA_RTLREADING = 256,
};

// EXTTEXTOUT options.
enum : uint32_t {
    ETO_OPAQUE = 0x0002,
    ETO_CLIPPED = 0x0004,
    ETO_GLYPH_INDEX = 0x0010,
    ETO_RTLREADING = 0x0080,
    ETO_NO_RECT = 0x0100,
    ETO_PDY = 0x2000,
};

// Pen styles (LOGPEN.lopnStyle, EXTLOGPEN.elpPenStyle).
enum : uint32_t {
    PS_SOLID = 0,
    PS_DASH = 1,
    PS_DOT = 2,
    PS_DASHDOT = 3,
    PS_DASHDOTDOT = 4,
    PS_NULL = 5,
    PS_INSIDEFRAME = 6,
    PS_USERSTYLE = 7,
    PS_ALTERNATE = 8,
    PS_STYLE_MASK = 0x0000000F,
    PS_ENDCAP_ROUND = 0x00000000,
    PS_ENDCAP_SQUARE = 0x00000100,
    PS_ENDCAP_FLAT = 0x00000200,
    PS_ENDCAP_MASK = 0x00000F00,
    PS_JOIN_ROUND = 0x00000000,
    PS_JOIN_BEVEL = 0x00001000,
    PS_JOIN_MITER = 0x00002000,
    PS_JOIN_MASK = 0x0000F000,
    PS_COSMETIC = 0x00000000,
    PS_GEOMETRIC = 0x00010000,
    PS_TYPE_MASK = 0x000F0000,
};

// Brush styles and hatches.
enum : uint32_t {
    BS_SOLID = 0,
    BS_NULL = 1,
    BS_HOLLOW = 1,
    BS_HATCHED = 2,
    BS_PATTERN = 3,
    BS_DIBPATTERN = 5,
    BS_DIBPATTERNPT = 6,
};
enum : uint32_t {
    HS_HORIZONTAL = 0,
    HS_VERTICAL = 1,
    HS_FDIAGONAL = 2,
    HS_BDIAGONAL = 3,
    HS_CROSS = 4,
    HS_DIAGCROSS = 5,
};

// Font weights and character sets.
enum : int32_t { FW_NORMAL = 400, FW_BOLD = 700 };
enum : uint8_t {
    ANSI_CHARSET = 0,
    DEFAULT_CHARSET = 1,
    SYMBOL_CHARSET = 2,
    SHIFTJIS_CHARSET = 128,
    HANGUL_CHARSET = 129,
    GB2312_CHARSET = 134,
    CHINESEBIG5_CHARSET = 136,
    OEM_CHARSET = 255,
    JOHAB_CHARSET = 130,
    HEBREW_CHARSET = 177,
    ARABIC_CHARSET = 178,
    GREEK_CHARSET = 161,
    TURKISH_CHARSET = 162,
    VIETNAMESE_CHARSET = 163,
    THAI_CHARSET = 222,
    EASTEUROPE_CHARSET = 238,
    RUSSIAN_CHARSET = 204,
    MAC_CHARSET = 77,
    BALTIC_CHARSET = 186,
};

// DIB colour table usage and compression.
enum : uint32_t { DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1 };
enum : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_JPEG = 4, BI_PNG = 5 };

// Raster operations most often met.
enum : uint32_t {
    SRCCOPY = 0x00CC0020,
    SRCPAINT = 0x00EE0086,
    SRCAND = 0x008800C6,
    SRCINVERT = 0x00660046,
    PATCOPY = 0x00F00021,
    BLACKNESS = 0x00000042,
    WHITENESS = 0x00FF0062,
};
enum : int32_t { R2_BLACK = 1, R2_NOT = 6, R2_XORPEN = 7, R2_NOP = 11, R2_COPYPEN = 13, R2_WHITE = 16 };

// Stock objects: a handle with the high bit set names the stock object in
// the low bits instead of a slot of the handle table.
inline constexpr uint32_t ENHMETA_STOCK_OBJECT = 0x80000000u;
enum : uint32_t {
    WHITE_BRUSH = 0,
    LTGRAY_BRUSH = 1,
    GRAY_BRUSH = 2,
    DKGRAY_BRUSH = 3,
    BLACK_BRUSH = 4,
    NULL_BRUSH = 5,
    HOLLOW_BRUSH = 5,
    WHITE_PEN = 6,
    BLACK_PEN = 7,
    NULL_PEN = 8,
    OEM_FIXED_FONT = 10,
    ANSI_FIXED_FONT = 11,
    ANSI_VAR_FONT = 12,
    SYSTEM_FONT = 13,
    DEVICE_DEFAULT_FONT = 14,
    DEFAULT_PALETTE = 15,
    SYSTEM_FIXED_FONT = 16,
    DEFAULT_GUI_FONT = 17,
    DC_BRUSH = 18,
    DC_PEN = 19,
};
inline constexpr bool IsStockObject(uint32_t handle) { return (handle & ENHMETA_STOCK_OBJECT) != 0; }

// A colour value: red in bits 0-7, green 8-15, blue 16-23, a flag byte on top.
using COLORREF = uint32_t;
inline constexpr uint8_t GetRValue(COLORREF c) { return uint8_t(c & 0xFF); }
inline constexpr uint8_t GetGValue(COLORREF c) { return uint8_t((c >> 8) & 0xFF); }
inline constexpr uint8_t GetBValue(COLORREF c) { return uint8_t((c >> 16) & 0xFF); }
inline constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) { return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16); }

// ---- basic structures ----------------------------------------------------
struct RECTL {
    int32_t left, top, right, bottom;
};
struct POINTL {
    int32_t x, y;
};
struct POINTS {
    int16_t x, y;
};
struct SIZEL {
    int32_t cx, cy;
};
struct XFORM {
    float eM11, eM12, eM21, eM22, eDx, eDy;
};

// The part every record starts with.
struct EMR {
    uint32_t iType;
    uint32_t nSize;
};

// The header record. Only the first 88 bytes are always present; the pixel
// format fields (to 100) and szlMicrometers (to 108) are optional.
struct ENHMETAHEADER {
    uint32_t iType;
    uint32_t nSize;
    RECTL rclBounds;  // inclusive, device units
    RECTL rclFrame;   // inclusive, 0.01 mm
    uint32_t dSignature;
    uint32_t nVersion;
    uint32_t nBytes;
    uint32_t nRecords;
    uint16_t nHandles;  // table size including the reserved slot 0
    uint16_t sReserved;
    uint32_t nDescription;    // in UTF-16 characters
    uint32_t offDescription;  // from the start of the record
    uint32_t nPalEntries;
    SIZEL szlDevice;       // reference device in pixels
    SIZEL szlMillimeters;  // reference device in millimetres
    uint32_t cbPixelFormat;
    uint32_t offPixelFormat;
    uint32_t bOpenGL;
    SIZEL szlMicrometers;
};
inline constexpr size_t kEnhMetaHeaderMinSize = 88;
inline constexpr size_t kEnhMetaHeaderSize = sizeof(ENHMETAHEADER);  // 108

struct LOGPEN {
    uint32_t lopnStyle;
    POINTL lopnWidth;  // only x is used
    COLORREF lopnColor;
};
struct EXTLOGPEN {  // as stored: 32-bit hatch, style entries follow
    uint32_t elpPenStyle;
    uint32_t elpWidth;
    uint32_t elpBrushStyle;
    COLORREF elpColor;
    uint32_t elpHatch;
    uint32_t elpNumEntries;
};
struct LOGBRUSH {  // as stored: 32-bit hatch
    uint32_t lbStyle;
    COLORREF lbColor;
    uint32_t lbHatch;
};
struct LOGFONTW {
    int32_t lfHeight;
    int32_t lfWidth;
    int32_t lfEscapement;
    int32_t lfOrientation;
    int32_t lfWeight;
    uint8_t lfItalic;
    uint8_t lfUnderline;
    uint8_t lfStrikeOut;
    uint8_t lfCharSet;
    uint8_t lfOutPrecision;
    uint8_t lfClipPrecision;
    uint8_t lfQuality;
    uint8_t lfPitchAndFamily;
    char16_t lfFaceName[32];
};

// One text run inside EXTTEXTOUT and POLYTEXTOUT records. The offsets count
// from the start of the record that holds the run.
struct EMRTEXT {
    POINTL ptlReference;
    uint32_t nChars;
    uint32_t offString;
    uint32_t fOptions;
    RECTL rcl;
    uint32_t offDx;
};

// ---- record layouts ------------------------------------------------------
struct EMRSETCOLOR {  // SETTEXTCOLOR, SETBKCOLOR
    EMR emr;
    COLORREF crColor;
};
struct EMRSETVALUE {  // SETMAPMODE, SETBKMODE, SETPOLYFILLMODE, SETROP2, SETTEXTALIGN, SETSTRETCHBLTMODE, ...
    EMR emr;
    uint32_t iMode;
};
struct EMRPOINTREC {  // SETWINDOWORGEX, SETVIEWPORTORGEX, MOVETOEX, SETBRUSHORGEX, LINETO
    EMR emr;
    POINTL ptl;
};
struct EMRSIZEREC {  // SETWINDOWEXTEX, SETVIEWPORTEXTEX
    EMR emr;
    SIZEL szl;
};
struct EMRSCALEEXTEX {  // SCALEVIEWPORTEXTEX, SCALEWINDOWEXTEX
    EMR emr;
    int32_t xNum, xDenom, yNum, yDenom;
};
struct EMRRESTOREDC {
    EMR emr;
    int32_t iRelative;  // negative: that many levels back
};
struct EMRSETWORLDTRANSFORM {
    EMR emr;
    XFORM xform;
};
struct EMRMODIFYWORLDTRANSFORM {
    EMR emr;
    XFORM xform;
    uint32_t iMode;
};
struct EMRSELECTOBJECT {  // SELECTOBJECT, DELETEOBJECT, SELECTPALETTE, SETCOLORSPACE, DELETECOLORSPACE
    EMR emr;
    uint32_t ihObject;
};
struct EMRCREATEPEN {
    EMR emr;
    uint32_t ihPen;
    LOGPEN lopn;
};
struct EMREXTCREATEPEN {
    EMR emr;
    uint32_t ihPen;
    uint32_t offBmi, cbBmi, offBits, cbBits;
    EXTLOGPEN elp;  // elpNumEntries DWORD style entries follow
};
struct EMRCREATEBRUSHINDIRECT {
    EMR emr;
    uint32_t ihBrush;
    LOGBRUSH lb;
};
struct EMRCREATEDIBPATTERNBRUSHPT {  // also CREATEMONOBRUSH
    EMR emr;
    uint32_t ihBrush;
    uint32_t iUsage;
    uint32_t offBmi, cbBmi, offBits, cbBits;
};
struct EMREXTCREATEFONTINDIRECTW {  // the font may be followed by more (ENUMLOGFONTEXDV); only the LOGFONTW is read
    EMR emr;
    uint32_t ihFont;
    LOGFONTW elfw;
};
struct LOGPALETTEHEADER {
    uint16_t palVersion;
    uint16_t palNumEntries;  // 4-byte entries follow
};
struct EMRCREATEPALETTE {
    EMR emr;
    uint32_t ihPal;
    LOGPALETTEHEADER lgpl;
};
struct EMRSETPALETTEENTRIES {
    EMR emr;
    uint32_t ihPal;
    uint32_t iStart;
    uint32_t cEntries;
};
struct EMRRESIZEPALETTE {
    EMR emr;
    uint32_t ihPal;
    uint32_t cEntries;
};
struct EMRCREATECOLORSPACE {  // only the handle is read
    EMR emr;
    uint32_t ihCS;
};

struct EMRRECTREC {  // ELLIPSE, RECTANGLE, INTERSECTCLIPRECT, EXCLUDECLIPRECT
    EMR emr;
    RECTL rcl;
};
struct EMRROUNDRECT {
    EMR emr;
    RECTL rclBox;
    SIZEL szlCorner;
};
struct EMRARC {  // ARC, ARCTO, CHORD, PIE
    EMR emr;
    RECTL rclBox;
    POINTL ptlStart;
    POINTL ptlEnd;
};
struct EMRANGLEARC {
    EMR emr;
    POINTL ptlCenter;
    uint32_t nRadius;
    float eStartAngle;
    float eSweepAngle;
};
struct EMREXTFLOODFILL {
    EMR emr;
    POINTL ptlStart;
    COLORREF crColor;
    uint32_t iMode;
};
struct EMRSETPIXELV {
    EMR emr;
    POINTL ptlPixel;
    COLORREF crColor;
};
struct EMRSETMITERLIMIT {
    EMR emr;
    float eMiterLimit;
};
struct EMRBOUNDED {  // the path-drawing records FILLPATH, STROKEPATH, STROKEANDFILLPATH
    EMR emr;
    RECTL rclBounds;
};

// POLYGON, POLYLINE, POLYBEZIER, POLYLINETO, POLYBEZIERTO: cptl POINTL follow.
// The *16 variants: cpts POINTS follow.
struct EMRPOLY {
    EMR emr;
    RECTL rclBounds;
    uint32_t cptl;
};
// POLYPOLYLINE, POLYPOLYGON (and *16): nPolys counts, then cptl points.
struct EMRPOLYPOLY {
    EMR emr;
    RECTL rclBounds;
    uint32_t nPolys;
    uint32_t cptl;
};
// POLYDRAW (and 16): cptl points, then cptl type bytes.
using EMRPOLYDRAW = EMRPOLY;

struct EMREXTTEXTOUT {  // EXTTEXTOUTA and EXTTEXTOUTW
    EMR emr;
    RECTL rclBounds;
    uint32_t iGraphicsMode;
    float exScale;
    float eyScale;
    EMRTEXT emrtext;
};
using EMREXTTEXTOUTA = EMREXTTEXTOUT;
using EMREXTTEXTOUTW = EMREXTTEXTOUT;

struct EMRPOLYTEXTOUT {  // POLYTEXTOUTA/W: cStrings EMRTEXT follow
    EMR emr;
    RECTL rclBounds;
    uint32_t iGraphicsMode;
    float exScale;
    float eyScale;
    int32_t cStrings;
};
using EMRPOLYTEXTOUTA = EMRPOLYTEXTOUT;
using EMRPOLYTEXTOUTW = EMRPOLYTEXTOUT;

struct RGNDATAHEADER {
    uint32_t dwSize;  // 32
    uint32_t iType;   // 1 = rectangles
    uint32_t nCount;
    uint32_t nRgnSize;
    RECTL rcBound;
};
struct EMREXTSELECTCLIPRGN {  // cbRgnData bytes of region data follow
    EMR emr;
    uint32_t cbRgnData;
    uint32_t iMode;
};
struct EMRFILLRGN {
    EMR emr;
    RECTL rclBounds;
    uint32_t cbRgnData;
    uint32_t ihBrush;
};
struct EMRFRAMERGN {
    EMR emr;
    RECTL rclBounds;
    uint32_t cbRgnData;
    uint32_t ihBrush;
    SIZEL szlStroke;
};
struct EMRINVERTRGN {  // INVERTRGN, PAINTRGN
    EMR emr;
    RECTL rclBounds;
    uint32_t cbRgnData;
};
struct EMRGDICOMMENT {
    EMR emr;
    uint32_t cbData;
};

struct EMRBITBLT {
    EMR emr;
    RECTL rclBounds;
    int32_t xDest, yDest, cxDest, cyDest;
    uint32_t dwRop;
    int32_t xSrc, ySrc;
    XFORM xformSrc;
    COLORREF crBkColorSrc;
    uint32_t iUsageSrc;
    uint32_t offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc;
};
struct EMRSTRETCHBLT {  // also ALPHABLEND (dwRop = blend function) and TRANSPARENTBLT (dwRop = colour)
    EMR emr;
    RECTL rclBounds;
    int32_t xDest, yDest, cxDest, cyDest;
    uint32_t dwRop;
    int32_t xSrc, ySrc;
    XFORM xformSrc;
    COLORREF crBkColorSrc;
    uint32_t iUsageSrc;
    uint32_t offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc;
    int32_t cxSrc, cySrc;
};
using EMRALPHABLEND = EMRSTRETCHBLT;
using EMRTRANSPARENTBLT = EMRSTRETCHBLT;
struct EMRMASKBLT {
    EMR emr;
    RECTL rclBounds;
    int32_t xDest, yDest, cxDest, cyDest;
    uint32_t dwRop;
    int32_t xSrc, ySrc;
    XFORM xformSrc;
    COLORREF crBkColorSrc;
    uint32_t iUsageSrc;
    uint32_t offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc;
    int32_t xMask, yMask;
    uint32_t iUsageMask;
    uint32_t offBmiMask, cbBmiMask, offBitsMask, cbBitsMask;
};
struct EMRPLGBLT {
    EMR emr;
    RECTL rclBounds;
    POINTL aptlDest[3];
    int32_t xSrc, ySrc, cxSrc, cySrc;
    XFORM xformSrc;
    COLORREF crBkColorSrc;
    uint32_t iUsageSrc;
    uint32_t offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc;
    int32_t xMask, yMask;
    uint32_t iUsageMask;
    uint32_t offBmiMask, cbBmiMask, offBitsMask, cbBitsMask;
};
struct EMRSTRETCHDIBITS {
    EMR emr;
    RECTL rclBounds;
    int32_t xDest, yDest;
    int32_t xSrc, ySrc, cxSrc, cySrc;
    uint32_t offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc;
    uint32_t iUsageSrc;
    uint32_t dwRop;
    int32_t cxDest, cyDest;
};
struct EMRSETDIBITSTODEVICE {
    EMR emr;
    RECTL rclBounds;
    int32_t xDest, yDest;
    int32_t xSrc, ySrc, cxSrc, cySrc;
    uint32_t offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc;
    uint32_t iUsageSrc;
    uint32_t iStartScan;
    uint32_t cScans;
};

struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
struct BITMAPCOREHEADER {
    uint32_t bcSize;  // 12
    uint16_t bcWidth;
    uint16_t bcHeight;
    uint16_t bcPlanes;
    uint16_t bcBitCount;
};

static_assert(sizeof(ENHMETAHEADER) == 108);
static_assert(sizeof(LOGFONTW) == 92);
static_assert(sizeof(EMRTEXT) == 40);
static_assert(sizeof(EMREXTTEXTOUT) == 76);
static_assert(offsetof(EMREXTTEXTOUT, emrtext) == 36);
static_assert(sizeof(EMRPOLYTEXTOUT) == 40);
static_assert(offsetof(EMRCREATEPEN, lopn.lopnColor) == 24);
static_assert(offsetof(EMRCREATEBRUSHINDIRECT, lb.lbColor) == 16);
static_assert(offsetof(EMREXTCREATEPEN, elp.elpColor) == 40);
static_assert(offsetof(EMREXTFLOODFILL, crColor) == 16);
static_assert(sizeof(EMRBITBLT) == 100);
static_assert(sizeof(EMRSTRETCHBLT) == 108);
static_assert(sizeof(EMRMASKBLT) == 128);
static_assert(sizeof(EMRPLGBLT) == 140);
static_assert(sizeof(EMRSTRETCHDIBITS) == 80);
static_assert(sizeof(EMRSETDIBITSTODEVICE) == 76);
static_assert(sizeof(EMREXTCREATEFONTINDIRECTW) == 104);
static_assert(sizeof(EMRMODIFYWORLDTRANSFORM) == 36);
static_assert(sizeof(RGNDATAHEADER) == 32);
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// ---- bounds-checked reading and writing ----------------------------------
using ByteSpan = std::span<const uint8_t>;
using MutableByteSpan = std::span<uint8_t>;

// True when [offset, offset + length) lies inside a buffer of size bytes
// (no overflow for any argument values).
inline constexpr bool InBounds(size_t size, uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
}

// Copies a T from bytes at offset; false (out untouched) when it does not fit.
template <class T>
bool ReadAt(ByteSpan bytes, uint64_t offset, T& out) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!InBounds(bytes.size(), offset, sizeof(T)))
        return false;
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return true;
}
template <class T>
std::optional<T> ReadAt(ByteSpan bytes, uint64_t offset) {
    T value;
    if (!ReadAt(bytes, offset, value))
        return std::nullopt;
    return value;
}
// Reads a struct whose tail may be missing: the bytes present (at most
// sizeof(T)) are copied, the rest is zero. False when fewer than minSize
// bytes are there.
template <class T>
bool ReadPartial(ByteSpan bytes, uint64_t offset, size_t minSize, T& out) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!InBounds(bytes.size(), offset, minSize))
        return false;
    std::memset(&out, 0, sizeof(T));
    size_t n = std::min<size_t>(sizeof(T), bytes.size() - size_t(offset));
    std::memcpy(&out, bytes.data() + offset, n);
    return true;
}
template <class T>
bool WriteAt(MutableByteSpan bytes, uint64_t offset, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!InBounds(bytes.size(), offset, sizeof(T)))
        return false;
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
    return true;
}

// True when count elements of T fit at offset (read them with ReadAt: the
// bytes have no alignment).
template <class T>
bool ArrayFits(ByteSpan bytes, uint64_t offset, uint64_t count) {
    return count <= bytes.size() / sizeof(T) + 1 && InBounds(bytes.size(), offset, count * sizeof(T));
}

}  // namespace platform
