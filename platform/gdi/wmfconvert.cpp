// Windows metafiles (placeable or not) -> enhanced metafile, record by record.
#include "platform/gdi/metafile.h"

#include "platform/gdi/charsets.h"
#include "platform/gdi/emfwriter_p.h"
#include "platform/gdi/screen.h"

#include <climits>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

using detail::RecordBuilder;

// Function numbers of the Windows metafile records. How long a record is comes from its size
// field, not from this number. Some values, such as META_ESCAPE, have no case in Record and end in
// its default branch.
enum : uint16_t {
    META_EOF = 0x0000,
    META_SAVEDC = 0x001E,
    META_REALIZEPALETTE = 0x0035,
    META_CREATEPALETTE = 0x00F7,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_SETROP2 = 0x0104,
    META_SETRELABS = 0x0105,
    META_SETPOLYFILLMODE = 0x0106,
    META_SETSTRETCHBLTMODE = 0x0107,
    META_SETTEXTCHAREXTRA = 0x0108,
    META_RESTOREDC = 0x0127,
    META_INVERTREGION = 0x012A,
    META_PAINTREGION = 0x012B,
    META_SELECTCLIPREGION = 0x012C,
    META_SELECTOBJECT = 0x012D,
    META_SETTEXTALIGN = 0x012E,
    META_RESIZEPALETTE = 0x0139,
    META_DIBCREATEPATTERNBRUSH = 0x0142,
    META_SETLAYOUT = 0x0149,
    META_DELETEOBJECT = 0x01F0,
    META_CREATEPATTERNBRUSH = 0x01F9,
    META_SETBKCOLOR = 0x0201,
    META_SETTEXTCOLOR = 0x0209,
    META_SETTEXTJUSTIFICATION = 0x020A,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_SETVIEWPORTORG = 0x020D,
    META_SETVIEWPORTEXT = 0x020E,
    META_OFFSETWINDOWORG = 0x020F,
    META_OFFSETVIEWPORTORG = 0x0211,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_OFFSETCLIPRGN = 0x0220,
    META_FILLREGION = 0x0228,
    META_SETMAPPERFLAGS = 0x0231,
    META_SELECTPALETTE = 0x0234,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_POLYGON = 0x0324,
    META_POLYLINE = 0x0325,
    META_SCALEWINDOWEXT = 0x0410,
    META_SCALEVIEWPORTEXT = 0x0412,
    META_EXCLUDECLIPRECT = 0x0415,
    META_INTERSECTCLIPRECT = 0x0416,
    META_ELLIPSE = 0x0418,
    META_FLOODFILL = 0x0419,
    META_FRAMEREGION = 0x0429,
    META_ANIMATEPALETTE = 0x0436,
    META_RECTANGLE = 0x041B,
    META_SETPIXEL = 0x041F,
    META_TEXTOUT = 0x0521,
    META_POLYPOLYGON = 0x0538,
    META_EXTFLOODFILL = 0x0548,
    META_ROUNDRECT = 0x061C,
    META_PATBLT = 0x061D,
    META_ESCAPE = 0x0626,
    META_CREATEREGION = 0x06FF,
    META_ARC = 0x0817,
    META_PIE = 0x081A,
    META_CHORD = 0x0830,
    META_BITBLT = 0x0922,
    META_DIBBITBLT = 0x0940,
    META_EXTTEXTOUT = 0x0A32,
    META_STRETCHBLT = 0x0B23,
    META_DIBSTRETCHBLT = 0x0B41,
    META_SETDIBTODEV = 0x0D33,
    META_STRETCHDIB = 0x0F43,
};

// Right lies left of left, so this reads as an empty inclusive rectangle; the converted drawing
// records claim no bounds of their own.
constexpr RECTL kNoBounds{0, 0, -1, -1};

POINTL Offset(const POINTL& p, int32_t dx, int32_t dy) {
    // Adds in 64 bits and clamps, since a long row of offsets could otherwise overflow a signed
    // 32-bit number.
    auto add = [](int32_t a, int32_t b) { return int32_t(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN, INT32_MAX)); };
    return POINTL{add(p.x, dx), add(p.y, dy)};
}

// Ends the conversion. index is the record's place in the file, counted from 1, and the function
// is printed as four hex digits, so META_LINETO shows as 0x0213.
[[noreturn]] void Bad(size_t index, uint16_t function, const std::string& what) {
    char fn[8];
    std::snprintf(fn, sizeof fn, "%04X", function);
    throw EInvalidGraphic("Invalid Windows metafile: record " + std::to_string(index) + " (function 0x" + fn +
                          "): " + what);
}

// The parameter words of one record, every access checked.
class Params {
public:
    // words begins behind the record's size and function, so word 0 is the first parameter. The
    // index and the function serve only to name the record in a fault.
    Params(ByteSpan words, size_t index, uint16_t function) : w_(words), index_(index), fn_(function) {}
    size_t Count() const { return w_.size() / 2; }
    uint16_t W(size_t i) const {
        uint16_t v;
        if (!ReadAt(w_, uint64_t(i) * 2, v))
            Bad(index_, fn_, "record too short");
        return v;
    }
    // Coordinates are signed 16-bit words: 0xFFFF reads as -1.
    int16_t S(size_t i) const { return int16_t(W(i)); }
    // The low word comes first: 0x5678 followed by 0x1234 gives 0x12345678.
    uint32_t DW(size_t i) const { return uint32_t(W(i)) | (uint32_t(W(i + 1)) << 16); }
    // Bytes from word i on, n of them.
    ByteSpan Bytes(size_t i, uint64_t n) const {
        // i counts words but n counts bytes, so an odd n may end in the middle of a word.
        if (!InBounds(w_.size(), uint64_t(i) * 2, n))
            Bad(index_, fn_, "data runs past the record");
        return w_.subspan(i * 2, n);
    }
    ByteSpan From(size_t i) const {
        // Starting exactly at the end is allowed and gives an empty span, as for a font record
        // without a face name.
        if (i * 2 > w_.size())
            Bad(index_, fn_, "record too short");
        return w_.subspan(i * 2);
    }
    [[noreturn]] void Fail(const std::string& what) const { Bad(index_, fn_, what); }

private:
    ByteSpan w_;
    size_t index_;
    uint16_t fn_;
};

// What a slot of the object table holds. Regions take a slot like the others, although no enhanced
// object is made for them.
enum class Kind { Free, Pen, Brush, Font, Palette, Region, Placeholder };

// One entry of the Windows metafile's object table. Slot i answers to enhanced handle i + 1,
// because handle 0 stands for the enhanced metafile itself. charset matters for fonts and box for
// regions.
struct Slot {
    Kind kind = Kind::Free;
    uint8_t charset = DEFAULT_CHARSET;
    RECTL box{0, 0, 0, 0};  // regions: bounding box, logical units
};

// A packed DIB split into its info part (header, masks, colours) and bits.
struct Dib {
    // bits is a view into the file, while a non-empty ownBits takes its place. An empty info means
    // that no usable bitmap came out.
    std::string info;
    ByteSpan bits;
    std::string ownBits;  // bits made here (from a device-dependent bitmap)
};

// A device-dependent bitmap (type, width, height, bytes per row, planes,
// bits per pixel, rows top down) as a DIB; 1, 24 and 32 bits per pixel.
// Other depths give no bitmap (the caller draws grey).
Dib Bitmap16ToDib(const Params& p, ByteSpan bm) {
    // The first eight bytes are type, width, height and bytes per row; planes and depth are single
    // bytes behind them, so the rows begin at byte 10.
    int16_t v[4];
    uint8_t planes = 0, bpp = 0;
    if (!ReadAt(bm, 0, v) || !ReadAt(bm, 8, planes) || !ReadAt(bm, 9, bpp))
        p.Fail("bad pattern bitmap");
    const int32_t width = v[1], height = v[2];
    int32_t rowBytes = v[3];
    if (width <= 0 || height <= 0 || rowBytes <= 0 || planes != 1 || (bpp != 1 && bpp != 24 && bpp != 32))
        return Dib{};
    // Writers disagree on the row size; the even minimum is what the bits hold then.
    if (uint64_t(rowBytes) * 8 < uint64_t(width) * bpp || !InBounds(bm.size(), 10, uint64_t(rowBytes) * height))
        rowBytes = int32_t((int64_t(width) * bpp + 15) / 16 * 2);
    if (!InBounds(bm.size(), 10, uint64_t(rowBytes) * height))
        return Dib{};  // drawn grey: a pattern is not worth refusing the picture for
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    // A negative height marks the rows as top down, the order in which the source has them, so
    // none needs flipping.
    h.biHeight = -height;
    h.biPlanes = 1;
    h.biBitCount = bpp;
    h.biCompression = BI_RGB;
    Dib out;
    out.info.assign(reinterpret_cast<const char*>(&h), sizeof h);
    if (bpp == 1) {
        // Bit 0 is black and bit 1 white. A one-bit DIB needs its colour table; 24 and 32 bits do
        // without.
        const uint32_t colours[2] = {0x000000, 0xFFFFFF};
        out.info.append(reinterpret_cast<const char*>(colours), sizeof colours);
    }
    // The source pads rows to 16 bits and a DIB to 32, so they are copied one by one: 10 one-bit
    // pixels take 2 bytes there and (10 + 31) / 32 * 4 = 4 here. The rest of the row stays zero.
    const size_t stride = (size_t(width) * bpp + 31) / 32 * 4;
    out.ownBits.assign(stride * size_t(height), '\0');
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(out.ownBits.data() + stride * size_t(y), bm.data() + 10 + size_t(rowBytes) * size_t(y),
                    std::min(stride, size_t(rowBytes)));
    return out;
}

// Finds the end of the colour table, since a packed DIB has its bits right behind it. The info
// part is copied because its colour count may need correcting; the bits stay a view into the file.
// A header or table that doesn't fit the record throws.
Dib SplitDib(const Params& p, ByteSpan dib, uint32_t usage) {
    uint32_t headerSize = 0;
    if (!ReadAt(dib, 0, headerSize) || headerSize < 12 || headerSize > dib.size())
        p.Fail("bad bitmap header");
    // With DIB_PAL_COLORS the table holds 16-bit palette indexes, otherwise colours of four bytes.
    // The 64-bit sums keep a huge biClrUsed from wrapping round and passing the size check.
    uint64_t colours = 0, entry = usage == DIB_PAL_COLORS ? 2 : 4, masks = 0;
    BITMAPINFOHEADER h{};
    if (headerSize == 12) {
        BITMAPCOREHEADER c;
        if (!ReadAt(dib, 0, c))
            p.Fail("bad bitmap header");
        // The 12-byte header has no colour count, so the depth decides: 4 bits give 16 entries,
        // which at three bytes each make a table of 48 bytes.
        if (c.bcBitCount <= 8)
            colours = 1ull << c.bcBitCount;
        if (usage != DIB_PAL_COLORS)
            entry = 3;
    } else {
        if (!ReadAt(dib, 0, h))
            p.Fail("bad bitmap header");
        // A biClrUsed that is set counts at any depth. Zero means the full table up to 8 bits per
        // pixel and no table above that.
        colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? (1ull << h.biBitCount) : 0);
        // The three masks lie behind a 40-byte header; longer headers have them inside, so nothing
        // is added for those.
        if (headerSize == 40 && (h.biCompression == BI_BITFIELDS))
            masks = 12;
    }
    uint64_t infoSize = headerSize + masks + colours * entry;
    bool shortTable = false;
    if (infoSize > dib.size() && headerSize >= 40 && h.biCompression == BI_RGB && h.biBitCount <= 8 && h.biClrUsed == 0) {
        // Some writers store fewer colours than the bit depth implies and
        // leave biClrUsed at 0: the colours are what lies before the bits.
        const uint64_t stride = (uint64_t(std::abs(int64_t(h.biWidth))) * h.biBitCount + 31) / 32 * 4;
        const uint64_t image = stride * uint64_t(std::abs(int64_t(h.biHeight)));
        // For example, 360 bytes with an 8-bit image of 16 by 16 pixels: a full table would need
        // 40 + 1024 bytes, but 360 - 40 - 256 leaves 64, which is 16 colours.
        if (headerSize + image <= dib.size()) {
            colours = (dib.size() - headerSize - image) / entry;
            infoSize = headerSize + colours * entry;
            shortTable = colours > 0;
        }
    }
    // Up to 8 bits per pixel the pixels are indexes, which mean nothing without a table, so an
    // empty one is refused too.
    if (infoSize > dib.size() || (colours == 0 && h.biBitCount > 0 && h.biBitCount <= 8 && headerSize >= 40))
        p.Fail("bitmap colour table runs past the record");
    Dib out{std::string(reinterpret_cast<const char*>(dib.data()), size_t(infoSize)), dib.subspan(size_t(infoSize)), {}};
    if (shortTable) {
        // A biClrUsed of 0 would still promise the full table, and a reader would take pixels for
        // colours. The copy therefore gets the real count.
        const uint32_t used = uint32_t(colours);
        std::memcpy(out.info.data() + offsetof(BITMAPINFOHEADER, biClrUsed), &used, 4);
    }
    return out;
}

// The picture's box (logical units) and its units per inch.
struct WmfBox {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    uint16_t inch = 0;
};

// Builds one enhanced metafile from one Windows metafile. Run leaves room for the header, passes
// the records one by one to Record and fills in the header last. The object table, the two origins
// and the selected font's character set carry over from record to record. Run moves body_ out at
// its end, so an object serves for one run.
class Converter {
public:
    // start: the offset of the standard header (after a placeable header, if any).
    Converter(ByteSpan wmf, size_t start) : wmf_(wmf), start_(start) {}
    std::string Run(const WmfBox& box);

private:
    void Record(uint16_t function, const Params& p);
    // Every record made is checked as loading checks an enhanced metafile,
    // so that a fault names the record of the Windows metafile it came from.
    // Records are built in place at the end of the body.
    RecordBuilder Build(uint32_t type) { return RecordBuilder(type, body_); }
    // Finishes the record at the end of body_, has it checked and counts it. The header and the
    // end record don't pass through here, so count_ leaves them out.
    void Emit(RecordBuilder& record) {
        const std::string fault = CheckEmfRecord(detail::AsBytes(record.Done()));
        if (!fault.empty())
            Bad(index_, fn_, fault);
        ++count_;
    }
    // Takes a bare Build(...), a temporary that the overload above can't bind.
    void Emit(RecordBuilder&& record) { Emit(record); }
    // Gives a new object the lowest free slot, as playback in Windows does. Later records name the
    // object by that index alone, so create records must take their slots in file order, even
    // where the object is only approximated.
    uint32_t NewSlot(Kind kind, uint8_t charset = DEFAULT_CHARSET) {
        // The lowest free slot; none lies below firstFree_.
        size_t i = firstFree_;
        while (i < slots_.size() && slots_[i].kind != Kind::Free)
            ++i;
        // Slot i needs a table of i + 2 handles, counting handle 0, and the header stores that
        // number in 16 bits. The last usable slot is 65533, with 65535 handles.
        if (i + 2 > 0xFFFF)
            Bad(index_, fn_, "more objects than a metafile's handle table holds");
        if (i == slots_.size())
            slots_.emplace_back();
        slots_[i] = Slot{kind, charset, {}};
        // Everything up to i is in use now, so the next search can start behind it.
        // META_DELETEOBJECT moves the mark back.
        firstFree_ = i + 1;
        if (i + 2 > maxHandles_)
            maxHandles_ = uint32_t(i + 2);
        return uint32_t(i);
    }
    // Null for an index past the table and for a free slot. The pointer goes stale when NewSlot
    // makes the vector grow.
    const Slot* SlotAt(uint16_t i) const { return i < slots_.size() && slots_[i].kind != Kind::Free ? &slots_[i] : nullptr; }
    void PointRecord(uint32_t type, int32_t x, int32_t y) { Emit(Build(type).I32(x).I32(y)); }
    void ValueRecord(uint32_t type, uint32_t v) { Emit(Build(type).U32(v)); }
    void RectRecord(uint32_t type, const Params& p) {
        // bottom, right, top, left
        Emit(Build(type).I32(p.S(3)).I32(p.S(2)).I32(p.S(1)).I32(p.S(0)));
    }
    void Poly(uint32_t type, const Params& p);
    void PolyPolygon(const Params& p);
    void Text(int32_t x, int32_t y, uint32_t options, const RECTL& rect, ByteSpan text, const Params& p,
              size_t dxWord, bool haveDx);
    void StretchDib(const Params& p, int32_t xDst, int32_t yDst, int32_t cxDst, int32_t cyDst, int32_t xSrc,
                    int32_t ySrc, int32_t cxSrc, int32_t cySrc, uint32_t rop, uint32_t usage, size_t dibWord);
    void PatBlt(int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t rop);
    void Select(const Params& p);

    ByteSpan wmf_;
    size_t start_;
    size_t index_ = 0;  // the record being converted
    uint16_t fn_ = 0;
    std::string body_;
    std::u16string text_;  // the text record being made, its room kept
    uint32_t count_ = 0;
    std::vector<Slot> slots_;
    size_t firstFree_ = 0;
    // The largest table needed so far, not the number of live objects; it starts at 1 for handle
    // 0.
    uint32_t maxHandles_ = 1;
    // Set when a font is selected. Text decodes with it, as the text records themselves name no
    // character set.
    uint8_t charset_ = DEFAULT_CHARSET;
    // The origins last written, from which relative moves are turned into absolute ones.
    POINTL winOrg_{0, 0}, vpOrg_{0, 0};
};

// Points are stored as x, y here, unlike the y, x of META_MOVETO, and keep their 16 bits. A count
// larger than what the record holds throws at the first missing word.
void Converter::Poly(uint32_t type, const Params& p) {
    const int16_t n = p.S(0);
    if (n < 0)
        p.Fail("negative point count");
    RecordBuilder r = Build(type);
    r.Rect(kNoBounds).U32(uint32_t(n));
    for (int i = 0; i < n; ++i)
        r.I16(p.S(1 + 2 * i)).I16(p.S(2 + 2 * i));
    Emit(r);
}

void Converter::PolyPolygon(const Params& p) {
    const uint16_t polys = p.W(0);
    // This can't wrap: 65535 polygons of 65535 points still stay below 2^32.
    uint32_t total = 0;
    for (uint16_t i = 0; i < polys; ++i)
        total += p.W(1 + i);
    RecordBuilder r = Build(EMR_POLYPOLYGON16);
    r.Rect(kNoBounds).U32(polys).U32(total);
    for (uint16_t i = 0; i < polys; ++i)
        r.U32(p.W(1 + i));
    // The points of all polygons lie end to end behind the counts: with two polygons of 3 and 4
    // points, they start at word 3 and there are 7.
    const size_t first = 1 + polys;
    for (uint32_t i = 0; i < total; ++i)
        r.I16(p.S(first + 2 * i)).I16(p.S(first + 2 * i + 1));
    Emit(r);
}

// Writes one EMR_EXTTEXTOUTW for either kind of text record. The bytes are decoded with the
// selected font's character set. dxWord is the word where the spacing would begin and matters only
// with haveDx.
void Converter::Text(int32_t x, int32_t y, uint32_t options, const RECTL& rect, ByteSpan text, const Params& p,
                     size_t dxWord, bool haveDx) {
    std::u16string& wide = text_;
    DecodeCharsetText(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), charset_, wide);
    // The spacing is what the record holds after the string: one advance per
    // character, or with ETO_PDY an advance and a vertical move. Options that
    // promise more than was written keep what there is; a character set that
    // joins bytes into one character leaves no spacing to follow.
    const size_t n = text.size();
    // The words left behind the string, or 0 when the record ends before them; the test keeps the
    // subtraction from wrapping.
    const size_t room = p.Count() > dxWord ? p.Count() - dxWord : 0;
    size_t per = 0;
    // For 5 characters with ETO_PDY, 10 words left give pairs, 7 give plain advances and 4 give no
    // spacing.
    if (haveDx && n > 0 && wide.size() == n)
        per = (options & ETO_PDY) && room >= 2 * n ? 2 : room >= n ? 1 : 0;
    // The flag tells a reader to expect two values per character, so it may stay only when pairs
    // are written.
    if (per != 2)
        options &= ~uint32_t(ETO_PDY);
    RecordBuilder r = Build(EMR_EXTTEXTOUTW);
    r.Rect(kNoBounds).U32(GM_COMPATIBLE).F32(0).F32(0);
    r.I32(x).I32(y).U32(uint32_t(wide.size()));
    // The string and the spacing come after the fixed fields, so the places of their offsets are
    // noted and patched once reached. Without spacing the second offset stays 0.
    const size_t offStringAt = r.Offset();
    r.U32(0).U32(options).Rect(rect);
    const size_t offDxAt = r.Offset();
    r.U32(0);
    r.PatchU32(offStringAt, uint32_t(r.Offset()));
    for (char16_t c : wide)
        r.U16(uint16_t(c));
    // An odd number of 16-bit characters would leave the 32-bit advances off their boundary.
    r.Pad4();
    if (per > 0) {
        r.PatchU32(offDxAt, uint32_t(r.Offset()));
        for (size_t i = 0; i < per * n; ++i)
            r.I32(p.S(dxWord + i));
    }
    Emit(r);
}

// Writes a bitmap blit. dibWord is the word where the packed DIB begins, which differs between the
// records that come here.
void Converter::StretchDib(const Params& p, int32_t xDst, int32_t yDst, int32_t cxDst, int32_t cyDst, int32_t xSrc,
                           int32_t ySrc, int32_t cxSrc, int32_t cySrc, uint32_t rop, uint32_t usage, size_t dibWord) {
    const Dib dib = SplitDib(p, p.From(dibWord), usage);
    RecordBuilder r = Build(EMR_STRETCHDIBITS);
    r.Rect(kNoBounds).I32(xDst).I32(yDst).I32(xSrc).I32(ySrc).I32(cxSrc).I32(cySrc);
    const uint32_t offBmi = sizeof(EMRSTRETCHDIBITS);
    const uint32_t cbBmi = uint32_t(dib.info.size());
    // Rounded up to agree with the Pad4 below: a 12-byte header with two three-byte colours takes
    // 18 bytes, so the bits start 20 bytes after offBmi.
    const uint32_t offBits = offBmi + ((cbBmi + 3) & ~3u);
    r.U32(offBmi).U32(cbBmi).U32(offBits).U32(uint32_t(dib.bits.size()));
    r.U32(usage).U32(rop).I32(cxDst).I32(cyDst);
    r.Raw(dib.info.data(), dib.info.size()).Pad4();
    r.Raw(dib.bits.data(), dib.bits.size());
    Emit(r);
}

// A blit without a source bitmap: the selected brush supplies the pattern, so the source position
// and the bitmap's offsets and sizes are all zero.
void Converter::PatBlt(int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t rop) {
    RecordBuilder r = Build(EMR_BITBLT);
    r.Rect(kNoBounds).I32(x).I32(y).I32(cx).I32(cy).U32(rop).I32(0).I32(0);
    r.Struct(XFORM{1, 0, 0, 1, 0, 0}).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
    Emit(r);
}

void Converter::Select(const Params& p) {
    const uint16_t i = p.W(0);
    const Slot* s = SlotAt(i);
    if (!s)
        return;  // selecting a deleted or unknown object does nothing
    switch (s->kind) {
    case Kind::Region:
        // Copying with no region data lifts the clip in force; without that the intersection could
        // only shrink it further. The region then counts as its bounding box.
        Emit(Build(EMR_EXTSELECTCLIPRGN).U32(0).U32(RGN_COPY));
        Emit(Build(EMR_INTERSECTCLIPRECT).Rect(s->box));
        return;
    case Kind::Palette:
        // Enhanced metafiles select palettes with a record of their own, not with
        // EMR_SELECTOBJECT.
        ValueRecord(EMR_SELECTPALETTE, i + 1u);
        return;
    case Kind::Font:
        charset_ = s->charset;
        break;
    default:
        break;
    }
    ValueRecord(EMR_SELECTOBJECT, i + 1u);
}

// Turns one record into its enhanced counterpart, or into nothing. Many Windows records store
// their arguments last one first, y before x, which is why the word indexes below often run
// downwards. A word that the record lacks throws from Params.
void Converter::Record(uint16_t fn, const Params& p) {
    switch (fn) {
    case META_SETBKCOLOR: ValueRecord(EMR_SETBKCOLOR, p.DW(0)); break;
    case META_SETTEXTCOLOR: ValueRecord(EMR_SETTEXTCOLOR, p.DW(0)); break;
    case META_SETBKMODE: ValueRecord(EMR_SETBKMODE, p.W(0)); break;
    case META_SETMAPMODE: ValueRecord(EMR_SETMAPMODE, p.W(0)); break;
    case META_SETROP2: ValueRecord(EMR_SETROP2, p.W(0)); break;
    case META_SETPOLYFILLMODE: ValueRecord(EMR_SETPOLYFILLMODE, p.W(0)); break;
    case META_SETSTRETCHBLTMODE: ValueRecord(EMR_SETSTRETCHBLTMODE, p.W(0)); break;
    case META_SETTEXTALIGN: ValueRecord(EMR_SETTEXTALIGN, p.W(0)); break;
    case META_SETMAPPERFLAGS: ValueRecord(EMR_SETMAPPERFLAGS, p.DW(0)); break;
    case META_SETLAYOUT: ValueRecord(EMR_SETLAYOUT, p.DW(0)); break;
    case META_SETWINDOWORG:
        winOrg_ = POINTL{p.S(1), p.S(0)};
        PointRecord(EMR_SETWINDOWORGEX, winOrg_.x, winOrg_.y);
        break;
    case META_OFFSETWINDOWORG:
        // Enhanced metafiles have no relative form of this record, so a move goes out as a new
        // origin: from 100, 50 an offset of 10, -5 writes 110, 45.
        winOrg_ = Offset(winOrg_, p.S(1), p.S(0));
        PointRecord(EMR_SETWINDOWORGEX, winOrg_.x, winOrg_.y);
        break;
    case META_SETVIEWPORTORG:
        vpOrg_ = POINTL{p.S(1), p.S(0)};
        PointRecord(EMR_SETVIEWPORTORGEX, vpOrg_.x, vpOrg_.y);
        break;
    case META_OFFSETVIEWPORTORG:
        vpOrg_ = Offset(vpOrg_, p.S(1), p.S(0));
        PointRecord(EMR_SETVIEWPORTORGEX, vpOrg_.x, vpOrg_.y);
        break;
    case META_SETWINDOWEXT: PointRecord(EMR_SETWINDOWEXTEX, p.S(1), p.S(0)); break;
    case META_SETVIEWPORTEXT: PointRecord(EMR_SETVIEWPORTEXTEX, p.S(1), p.S(0)); break;
    case META_SCALEWINDOWEXT:
    case META_SCALEVIEWPORTEXT:
        // The words are y denominator, y numerator, x denominator and x numerator; read backwards
        // they give the order the enhanced record wants.
        Emit(Build(fn == META_SCALEWINDOWEXT ? EMR_SCALEWINDOWEXTEX : EMR_SCALEVIEWPORTEXTEX)
                 .I32(p.S(3)).I32(p.S(2)).I32(p.S(1)).I32(p.S(0)));
        break;
    case META_SAVEDC: Emit(Build(EMR_SAVEDC)); break;
    case META_RESTOREDC: Emit(Build(EMR_RESTOREDC).I32(p.S(0))); break;
    case META_MOVETO: PointRecord(EMR_MOVETOEX, p.S(1), p.S(0)); break;
    case META_LINETO: PointRecord(EMR_LINETO, p.S(1), p.S(0)); break;
    case META_POLYLINE: Poly(EMR_POLYLINE16, p); break;
    case META_POLYGON: Poly(EMR_POLYGON16, p); break;
    case META_POLYPOLYGON: PolyPolygon(p); break;
    case META_RECTANGLE: RectRecord(EMR_RECTANGLE, p); break;
    case META_ELLIPSE: RectRecord(EMR_ELLIPSE, p); break;
    case META_INTERSECTCLIPRECT: RectRecord(EMR_INTERSECTCLIPRECT, p); break;
    case META_EXCLUDECLIPRECT: RectRecord(EMR_EXCLUDECLIPRECT, p); break;
    case META_ROUNDRECT:
        // The corner's height and width come first in the record but belong behind the box.
        Emit(Build(EMR_ROUNDRECT).I32(p.S(5)).I32(p.S(4)).I32(p.S(3)).I32(p.S(2)).I32(p.S(1)).I32(p.S(0)));
        break;
    case META_ARC:
    case META_PIE:
    case META_CHORD:
        // The end point, the start point and the box lie in that order, so reading backwards gives
        // box, start, end.
        Emit(Build(fn == META_ARC ? EMR_ARC : fn == META_PIE ? EMR_PIE : EMR_CHORD)
                 .I32(p.S(7)).I32(p.S(6)).I32(p.S(5)).I32(p.S(4))
                 .I32(p.S(3)).I32(p.S(2)).I32(p.S(1)).I32(p.S(0)));
        break;
    case META_OFFSETCLIPRGN: PointRecord(EMR_OFFSETCLIPRGN, p.S(1), p.S(0)); break;
    case META_SETPIXEL:
        Emit(Build(EMR_SETPIXELV).I32(p.S(3)).I32(p.S(2)).U32(p.DW(0)));
        break;
    case META_FLOODFILL:
        // The older flood fill runs up to a border of the given colour, which is mode 0 of the
        // extended one. META_EXTFLOODFILL has its mode in word 0, so its other words sit one
        // further on.
        Emit(Build(EMR_EXTFLOODFILL).I32(p.S(3)).I32(p.S(2)).U32(p.DW(0)).U32(0));
        break;
    case META_EXTFLOODFILL:
        Emit(Build(EMR_EXTFLOODFILL).I32(p.S(4)).I32(p.S(3)).U32(p.DW(1)).U32(p.W(0)));
        break;
    case META_TEXTOUT: {
        const int16_t n = p.S(0);
        if (n < 0)
            p.Fail("negative character count");
        const ByteSpan text = p.Bytes(1, uint64_t(n));
        // The string is padded to whole words and the position follows it: 5 characters fill words
        // 1 to 3, which puts y at word 4 and x at word 5.
        const size_t after = 1 + (size_t(n) + 1) / 2;
        Text(p.S(after + 1), p.S(after), 0, RECTL{0, 0, -1, -1}, text, p, 0, false);
        break;
    }
    case META_EXTTEXTOUT: {
        const int32_t y = p.S(0), x = p.S(1);
        const int16_t n = p.S(2);
        const uint16_t options = p.W(3);
        if (n < 0)
            p.Fail("negative character count");
        RECTL rect{0, 0, -1, -1};
        size_t at = 4;
        // The rectangle is present only with one of these options; without it the string starts at
        // word 4 instead of 8.
        if (options & (ETO_OPAQUE | ETO_CLIPPED)) {
            rect = RECTL{p.S(4), p.S(5), p.S(6), p.S(7)};
            at = 8;
        }
        const ByteSpan text = p.Bytes(at, uint64_t(n));
        const size_t dxWord = at + (size_t(n) + 1) / 2;
        Text(x, y, options, rect, text, p, dxWord, true);
        break;
    }
    case META_STRETCHDIB:
        StretchDib(p, p.S(10), p.S(9), p.S(8), p.S(7), p.S(6), p.S(5), p.S(4), p.S(3), p.DW(0), p.W(2), 11);
        break;
    case META_DIBSTRETCHBLT:
        // Without a bitmap the record has exactly 11 words, with a filler ahead of the
        // destination, whose words therefore sit one higher. With a bitmap the DIB header alone
        // makes it longer than that.
        if (p.Count() == 11)
            PatBlt(p.S(10), p.S(9), p.S(8), p.S(7), p.DW(0));
        else
            StretchDib(p, p.S(9), p.S(8), p.S(7), p.S(6), p.S(5), p.S(4), p.S(3), p.S(2), p.DW(0), DIB_RGB_COLORS, 10);
        break;
    case META_DIBBITBLT:
        // Again the form without a bitmap, here 9 words. Otherwise nothing is scaled, so words 5
        // and 4 serve as the width and height of both destination and source.
        if (p.Count() == 9)
            PatBlt(p.S(8), p.S(7), p.S(6), p.S(5), p.DW(0));
        else
            StretchDib(p, p.S(7), p.S(6), p.S(5), p.S(4), p.S(3), p.S(2), p.S(5), p.S(4), p.DW(0), DIB_RGB_COLORS, 8);
        break;
    case META_PATBLT: PatBlt(p.S(5), p.S(4), p.S(3), p.S(2), p.DW(0)); break;
    case META_SETDIBTODEV: {
        const uint32_t usage = p.W(0);
        const Dib dib = SplitDib(p, p.From(9), usage);
        RecordBuilder r = Build(EMR_SETDIBITSTODEVICE);
        r.Rect(kNoBounds).I32(p.S(8)).I32(p.S(7)).I32(p.S(4)).I32(p.S(3)).I32(p.S(6)).I32(p.S(5));
        const uint32_t offBmi = sizeof(EMRSETDIBITSTODEVICE);
        const uint32_t cbBmi = uint32_t(dib.info.size());
        const uint32_t offBits = offBmi + ((cbBmi + 3) & ~3u);
        // The Windows record has the number of scan lines before the first line, the enhanced one
        // after it, hence word 2 ahead of word 1.
        r.U32(offBmi).U32(cbBmi).U32(offBits).U32(uint32_t(dib.bits.size())).U32(usage).U32(p.W(2)).U32(p.W(1));
        r.Raw(dib.info.data(), dib.info.size()).Pad4().Raw(dib.bits.data(), dib.bits.size());
        Emit(r);
        break;
    }
    case META_CREATEPENINDIRECT: {
        const uint32_t slot = NewSlot(Kind::Pen);
        Emit(Build(EMR_CREATEPEN).U32(slot + 1).U32(p.W(0)).I32(p.S(1)).I32(p.S(2)).U32(p.DW(3)));
        break;
    }
    case META_CREATEBRUSHINDIRECT: {
        const uint32_t slot = NewSlot(Kind::Brush);
        Emit(Build(EMR_CREATEBRUSHINDIRECT).U32(slot + 1).U32(p.W(0)).U32(p.DW(1)).U32(p.W(3)));
        break;
    }
    case META_CREATEFONTINDIRECT: {
        // Words 5 to 8 pack eight fields of one byte each; the face name follows from word 9.
        const ByteSpan tail = p.Bytes(5, 8);
        LOGFONTW f{};
        f.lfHeight = p.S(0);
        f.lfWidth = p.S(1);
        f.lfEscapement = p.S(2);
        f.lfOrientation = p.S(3);
        f.lfWeight = p.S(4);
        f.lfItalic = tail[0];
        f.lfUnderline = tail[1];
        f.lfStrikeOut = tail[2];
        f.lfCharSet = tail[3];
        f.lfOutPrecision = tail[4];
        f.lfClipPrecision = tail[5];
        f.lfQuality = tail[6];
        f.lfPitchAndFamily = tail[7];
        ByteSpan face = p.From(9);
        size_t len = 0;
        // The name may lack its terminator, so the record's end stops the search as well. f starts
        // zeroed and takes at most 31 characters, which leaves lfFaceName terminated.
        while (len < face.size() && len < 31 && face[len] != 0)
            ++len;
        const std::u16string name =
            DecodeCharsetText(std::string_view(reinterpret_cast<const char*>(face.data()), len), f.lfCharSet);
        for (size_t i = 0; i < name.size() && i < 31; ++i)
            f.lfFaceName[i] = name[i];
        // The character set goes into the slot because Select needs it when the font is chosen,
        // perhaps many records later.
        const uint32_t slot = NewSlot(Kind::Font, f.lfCharSet);
        Emit(Build(EMR_EXTCREATEFONTINDIRECTW).U32(slot + 1).Struct(f));
        break;
    }
    case META_DIBCREATEPATTERNBRUSH: {
        const uint16_t style = p.W(0);
        // With BS_PATTERN the data is a device-dependent bitmap, whose converted colours are RGB
        // values; otherwise it is a packed DIB and word 1 tells how to read its table.
        const uint32_t usage = style == BS_PATTERN ? uint32_t(DIB_RGB_COLORS) : uint32_t(p.W(1));
        const Dib dib = style == BS_PATTERN ? Bitmap16ToDib(p, p.From(2)) : SplitDib(p, p.From(2), usage);
        const uint32_t slot = NewSlot(Kind::Brush);
        // The bitmap could not be used. A grey brush fills the slot, so that later records naming
        // this index still find a brush.
        if (dib.info.empty()) {
            Emit(Build(EMR_CREATEBRUSHINDIRECT).U32(slot + 1).U32(BS_SOLID).U32(RGB(128, 128, 128)).U32(0));
            break;
        }
        RecordBuilder r = Build(EMR_CREATEDIBPATTERNBRUSHPT);
        const uint32_t offBmi = sizeof(EMRCREATEDIBPATTERNBRUSHPT);
        const uint32_t cbBmi = uint32_t(dib.info.size());
        const uint32_t offBits = offBmi + ((cbBmi + 3) & ~3u);
        const size_t bitsSize = dib.ownBits.empty() ? dib.bits.size() : dib.ownBits.size();
        r.U32(slot + 1).U32(usage).U32(offBmi).U32(cbBmi).U32(offBits).U32(uint32_t(bitsSize));
        r.Raw(dib.info.data(), dib.info.size()).Pad4();
        if (dib.ownBits.empty())
            r.Raw(dib.bits.data(), dib.bits.size());
        else
            r.Raw(dib.ownBits.data(), dib.ownBits.size());
        Emit(r);
        break;
    }
    case META_CREATEPATTERNBRUSH: {
        // A device-dependent bitmap brush: drawn as grey, it keeps its slot.
        const uint32_t slot = NewSlot(Kind::Brush);
        Emit(Build(EMR_CREATEBRUSHINDIRECT).U32(slot + 1).U32(BS_SOLID).U32(RGB(128, 128, 128)).U32(0));
        break;
    }
    case META_CREATEPALETTE: {
        const uint16_t n = p.W(1);
        // Palette entries take four bytes each and pass through unchanged.
        const ByteSpan entries = p.Bytes(2, uint64_t(n) * 4);
        const uint32_t slot = NewSlot(Kind::Palette);
        Emit(Build(EMR_CREATEPALETTE).U32(slot + 1).U16(0x300).U16(n).Raw(entries.data(), entries.size()));
        break;
    }
    case META_CREATEREGION: {
        const uint32_t slot = NewSlot(Kind::Region);
        // The bounding box is in words 7 to 10. A shorter record still takes its slot and keeps an
        // empty box.
        if (p.Count() >= 11)
            slots_[slot].box = RECTL{p.S(7), p.S(8), p.S(9), p.S(10)};
        break;
    }
    case META_SELECTOBJECT: Select(p); break;
    case META_SELECTPALETTE:
        // An index that names no live palette writes nothing, so a pen or a brush can't reach the
        // palette record.
        if (const Slot* s = SlotAt(p.W(0)); s && s->kind == Kind::Palette)
            ValueRecord(EMR_SELECTPALETTE, p.W(0) + 1u);
        break;
    case META_REALIZEPALETTE: Emit(Build(EMR_REALIZEPALETTE)); break;
    case META_SELECTCLIPREGION:
        if (const Slot* s = SlotAt(p.W(0)); s && s->kind == Kind::Region) {
            Select(p);
        } else {
            // An index that names no region lifts the clip.
            Emit(Build(EMR_EXTSELECTCLIPRGN).U32(0).U32(RGN_COPY));
        }
        break;
    case META_DELETEOBJECT: {
        const uint16_t i = p.W(0);
        if (const Slot* s = SlotAt(i)) {
            // No region was created in the output, so there is none to delete there.
            if (s->kind != Kind::Region)
                ValueRecord(EMR_DELETEOBJECT, i + 1u);
            slots_[i].kind = Kind::Free;
            // The next create record must reuse the lowest free index, so the search has to start
            // no higher than this one.
            firstFree_ = std::min<size_t>(firstFree_, i);
        }
        break;
    }
    default:
        // Escapes, region painting, device-dependent bitmaps and the rest
        // have no part in the converted picture.
        break;
    }
}

// Checks the standard header at start; the offset of the first record.
size_t RecordsStart(ByteSpan wmf, size_t start) {
    uint16_t mtType = 0, mtHeaderSize = 0;
    // The header takes 18 bytes and gives its own size in 16-bit words, hence 9. The types are 1
    // for a metafile in memory and 2 for one on disk.
    if (wmf.size() < start + 18 || !ReadAt(wmf, start, mtType) || !ReadAt(wmf, start + 2, mtHeaderSize) ||
        (mtType != 1 && mtType != 2) || mtHeaderSize != 9)
        throw EInvalidGraphic("Invalid Windows metafile: bad metafile header");
    return start + 18;
}

// Calls each(index, function, params) for every record before META_EOF,
// numbered from 1 as the records after an enhanced metafile's header are. A
// file that ends without META_EOF was cut short.
template <class Each>
void ForEachRecord(ByteSpan wmf, size_t start, Each each) {
    size_t pos = RecordsStart(wmf, start);
    for (size_t index = 1;; ++index) {
        if (pos >= wmf.size())
            throw EInvalidGraphic("Invalid Windows metafile: no end record after record " + std::to_string(index - 1) +
                                  " (truncated)");
        uint32_t words = 0;
        uint16_t fn = 0;
        if (!ReadAt(wmf, pos, words) || !ReadAt(wmf, pos + 4, fn))
            Bad(index, 0, "truncated record");
        // The size counts words and includes itself and the function, so 3 is the least possible.
        // The limit also makes pos advance in every round, which ends the loop.
        if (words < 3 || !InBounds(wmf.size(), pos, uint64_t(words) * 2))
            Bad(index, fn, "bad record size");
        if (fn == META_EOF)
            return;
        // The view skips the six bytes of size and function: a record of 5 words leaves 4 bytes,
        // two parameters.
        each(index, fn, Params(wmf.subspan(pos + 6, size_t(words) * 2 - 6), index, fn));
        pos += size_t(words) * 2;
    }
}

// A Windows metafile without a placeable header says nothing of its size:
// the box is the window its first SetWindowOrg / SetWindowExt records set,
// else what its drawing records cover, one logical unit a screen pixel.
WmfBox PlainWmfBox(ByteSpan wmf) {
    bool haveOrg = false, haveExt = false;
    int32_t orgX = 0, orgY = 0, extX = 0, extY = 0;
    // Inverted at the start, so the first point sets all four. If none comes, l < r fails below
    // and the picture is refused.
    int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    auto add = [&](int32_t x, int32_t y) {
        l = std::min(l, x);
        t = std::min(t, y);
        r = std::max(r, x);
        b = std::max(b, y);
    };
    ForEachRecord(wmf, 0, [&](size_t, uint16_t fn, const Params& p) {
        switch (fn) {
        case META_SETWINDOWORG:
            if (!haveOrg) {
                orgX = p.S(1);
                orgY = p.S(0);
                haveOrg = true;
            }
            break;
        case META_SETWINDOWEXT:
            // An extent with a zero side gives no box and is passed over, so that a later one can
            // still count.
            if (!haveExt && p.S(0) != 0 && p.S(1) != 0) {
                extX = p.S(1);
                extY = p.S(0);
                haveExt = true;
            }
            break;
        case META_MOVETO: case META_LINETO: case META_SETPIXEL:
            add(p.S(1), p.S(0));
            break;
        case META_RECTANGLE: case META_ELLIPSE: case META_ROUNDRECT: case META_ARC: case META_PIE: case META_CHORD: {
            // ..., bottom, right, top, left are the last four words
            const size_t n = p.Count();
            // Counting from the end finds the box alike in all these records, though round
            // rectangles and arcs have other words in front of it.
            if (n >= 4) {
                add(p.S(n - 1), p.S(n - 2));
                add(p.S(n - 3), p.S(n - 4));
            }
            break;
        }
        case META_POLYLINE: case META_POLYGON: {
            const uint16_t count = p.W(0);
            for (size_t i = 0; i < count; ++i)
                add(p.S(1 + 2 * i), p.S(2 + 2 * i));
            break;
        }
        case META_POLYPOLYGON: {
            const uint16_t polys = p.W(0);
            size_t total = 0;
            for (size_t i = 0; i < polys; ++i)
                total += p.W(1 + i);
            for (size_t i = 0; i < total; ++i)
                add(p.S(1 + polys + 2 * i), p.S(2 + polys + 2 * i));
            break;
        }
        case META_TEXTOUT: {
            const size_t words = (size_t(p.W(0)) + 1) / 2;
            add(p.S(2 + words), p.S(1 + words));
            break;
        }
        case META_EXTTEXTOUT:
            add(p.S(1), p.S(0));
            break;
        default:
            break;
        }
    });
    WmfBox box;
    box.inch = uint16_t(std::clamp(ScreenPixelsPerInch(), 1, 0xFFFF));
    // A window extent takes precedence over what was drawn. It may be negative, which leaves right
    // below left; Run copes with that.
    if (haveExt) {
        box.left = orgX;
        box.top = orgY;
        box.right = orgX + extX;
        box.bottom = orgY + extY;
    } else if (l < r && t < b) {
        box.left = l;
        box.top = t;
        box.right = r;
        box.bottom = b;
    } else {
        throw EInvalidGraphic("Invalid Windows metafile: no window extent and nothing drawn");
    }
    return box;
}

// Writes the mapping from the box to the device, then the converted records and the end record,
// and last the header, whose totals are known only then.
std::string Converter::Run(const WmfBox& box) {
    // A placeable header may leave this at 0; the box then counts as twips, 1440 to the inch.
    const uint16_t inch = box.inch == 0 ? 1440 : box.inch;
    // The sign survives into the window extent, so a mirrored box stays mirrored, while the frame
    // below uses the magnitudes.
    const int32_t boxW = box.right - box.left, boxH = box.bottom - box.top;
    if (boxW == 0 || boxH == 0)
        throw EInvalidGraphic("Invalid Windows metafile: empty bounding box");
    const size_t first = RecordsStart(wmf_, start_);
    (void)first;

    // The frame is in hundredths of a millimetre, 2540 to the inch. A box of 1440 by 2880 units at
    // 1440 per inch gives 2540 by 5080, which at 96 pixels per inch makes 96 by 192 device pixels.
    const int frameW = MulDiv(std::abs(boxW), 2540, inch), frameH = MulDiv(std::abs(boxH), 2540, inch);
    const SIZEL device = ScreenDeviceSize(), mm = ScreenMillimetersSize();
    const int ppi = ScreenPixelsPerInch();
    // A tiny box can round to no pixels at all, but the viewport and the bounds need at least one.
    const int devW = std::max(1, MulDiv(frameW, ppi, 2540)), devH = std::max(1, MulDiv(frameH, ppi, 2540));

    // The header goes in front when the records are known; about twice the
    // Windows metafile's size is what its records take as enhanced ones.
    body_.reserve(sizeof(ENHMETAHEADER) + std::min<size_t>(2 * wmf_.size(), size_t(1) << 28) + 64);
    // Holds the header's place, so that the records already stand at their final offsets.
    body_.assign(sizeof(ENHMETAHEADER), '\0');
    // The file's own records run inside this mapping. MM_ANISOTROPIC lets both axes scale on their
    // own and accepts negative extents.
    Emit(Build(EMR_SETMAPMODE).U32(MM_ANISOTROPIC));
    PointRecord(EMR_SETWINDOWORGEX, box.left, box.top);
    PointRecord(EMR_SETWINDOWEXTEX, boxW, boxH);
    PointRecord(EMR_SETVIEWPORTORGEX, 0, 0);
    PointRecord(EMR_SETVIEWPORTEXTEX, devW, devH);
    // The file may move the window before setting an origin, so offsets must start from the one
    // just written.
    winOrg_ = POINTL{box.left, box.top};

    ForEachRecord(wmf_, start_, [&](size_t index, uint16_t fn, const Params& p) {
        index_ = index;
        fn_ = fn;
        Record(fn, p);
    });

    // There are no palette entries, and the last field repeats the record's length: 8 bytes of
    // type and size plus these 12 make 20.
    RecordBuilder(EMR_EOF, body_).U32(0).U32(16).U32(20).Done();
    ENHMETAHEADER h{};
    h.iType = EMR_HEADER;
    h.nSize = sizeof h;
    // Bounds are inclusive, so 96 pixels run from 0 to 95.
    h.rclBounds = RECTL{0, 0, devW - 1, devH - 1};
    h.rclFrame = RECTL{0, 0, frameW, frameH};
    h.dSignature = ENHMETA_SIGNATURE;
    h.nVersion = ENHMETA_VERSION;
    // Right only with the end record already in body_. The 2 added to the count stands for the
    // header and that end record.
    h.nBytes = uint32_t(body_.size());
    h.nRecords = count_ + 2;
    h.nHandles = uint16_t(std::min<uint32_t>(maxHandles_, 0xFFFF));
    h.szlDevice = device;
    h.szlMillimeters = mm;
    // An inch is 25400 micrometres: 1920 pixels at 96 give 508000.
    h.szlMicrometers = SIZEL{MulDiv(device.cx, 25400, ppi), MulDiv(device.cy, 25400, ppi)};
    std::memcpy(body_.data(), &h, sizeof h);
    return std::move(body_);
}

}  // namespace

std::string ConvertPlaceableWmf(ByteSpan wmf) {
    if (!LooksLikePlaceableWmf(wmf))
        throw EInvalidGraphic("Invalid Windows metafile: no placeable header");
    // Placeable header: key, handle, box (left, top, right, bottom), units per inch.
    int16_t b[4];
    WmfBox box;
    // The placeable header takes 22 bytes and the standard one 18, so anything shorter can't hold
    // both. The box is at byte 6 and the units per inch at byte 14.
    if (wmf.size() < 22 + 18 || !ReadAt(wmf, 6, b) || !ReadAt(wmf, 14, box.inch))
        throw EInvalidGraphic("Invalid Windows metafile: file too short");
    box.left = b[0];
    box.top = b[1];
    box.right = b[2];
    box.bottom = b[3];
    return Converter(wmf, 22).Run(box);
}

std::string ConvertPlainWmf(ByteSpan wmf) {
    if (!LooksLikePlainWmf(wmf))
        throw EInvalidGraphic("Invalid Windows metafile: no metafile header");
    // The file is walked twice: PlainWmfBox reads it through to its end record before the
    // converter starts, so a truncated file fails there.
    return Converter(wmf, 0).Run(PlainWmfBox(wmf));
}

}  // namespace platform
