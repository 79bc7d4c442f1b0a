/*
 * Keeps an enhanced metafile as one block of bytes plus a table of views, one per record, that
 * point into that block. Loading gathers the bytes, tells the format by its first fields, has
 * Windows metafiles converted, and then walks the records once to check them and build the table.
 * The members change only after that walk has succeeded, so a refused load leaves the earlier
 * picture in place. Whenever the block is moved or copied, the views must be rebased onto the new
 * one before a record is read.
 */
#include "platform/gdi/metafile.h"

#include "platform/atomicfile.h"
#include "platform/gdi/enummetafile.h"
#include "platform/gdi/screen.h"
#include "platform/paths.h"
#include "platform/stream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace platform {

namespace {

// Takes the value in 64 bits because the difference of two 32-bit coordinates may need 33: a frame
// from -2000000000 to 2000000000 is 4000000000 wide and is refused.
bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The index counts from 0, the header being record 0.
std::string Fault(uint32_t index, uint32_t type, const std::string& what) {
    return "Invalid metafile: record " + std::to_string(index) + " (type " + std::to_string(type) + "): " + what;
}

// Every EMRTEXT run at offset textOff inside the record: string and dx array
// inside the record.
std::string CheckText(ByteSpan rec, uint64_t textOff, bool wide) {
    EMRTEXT t;
    if (!ReadAt(rec, textOff, t))
        return "text run outside the record";
    const uint64_t charSize = wide ? 2 : 1;
    // offString counts from the start of the record, not from the text run. The length is worked
    // out in 64 bits: 0x80000000 wide characters would wrap to 0 bytes in 32 bits and pass. With
    // no characters the offsets are not looked at, whatever they hold.
    if (t.nChars > 0 && !InBounds(rec.size(), t.offString, uint64_t(t.nChars) * charSize))
        return "text string outside the record";
    // An offDx of 0 means there is no spacing array. With ETO_PDY each character has two 4-byte
    // values, one across and one down, otherwise one.
    if (t.nChars > 0 && t.offDx != 0) {
        const uint64_t per = (t.fOptions & ETO_PDY) ? 8 : 4;
        if (!InBounds(rec.size(), t.offDx, uint64_t(t.nChars) * per))
            return "character spacing outside the record";
    }
    return {};
}

// A bitmap given by offsets and sizes inside the record (cb 0: none).
std::string CheckBitmap(ByteSpan rec, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits, uint32_t cbBits) {
    if (cbBmi > 0) {
        if (!InBounds(rec.size(), offBmi, cbBmi))
            return "bitmap header outside the record";
        uint32_t headerSize = 0;
        // The stored header size is read only once cbBmi covers its 4 bytes. It must then fit in
        // cbBmi, so a 40-byte block that claims a 124-byte header is refused, and be at least 12,
        // the smallest bitmap header there is.
        if (cbBmi < 4 || !ReadAt(rec, offBmi, headerSize) || headerSize > cbBmi || headerSize < 12)
            return "bitmap header too small";
    }
    // Tested even when there is no header, as the two sizes are independent fields.
    if (cbBits > 0 && !InBounds(rec.size(), offBits, cbBits))
        return "bitmap bits outside the record";
    return {};
}

// Checks a region block of cbRgnData bytes at offset. With required false a length of 0 is
// accepted and means that the record has no region.
std::string CheckRegion(ByteSpan rec, uint64_t offset, uint32_t cbRgnData, bool required) {
    if (!InBounds(rec.size(), offset, cbRgnData))
        return "region data outside the record";
    if (cbRgnData == 0)
        return required ? "empty region" : std::string();
    RGNDATAHEADER h;
    if (cbRgnData < sizeof h || !ReadAt(rec, offset, h))
        return "region header too small";
    // The subtraction cannot go below 0, since the test before it made sure that the header fits.
    // With a 32-byte header and 16-byte rectangles, 64 bytes of data hold two: a count of 3 needs
    // 48 bytes where 32 are left.
    if (uint64_t(h.nCount) * sizeof(RECTL) > cbRgnData - sizeof h)
        return "region rectangles outside the region data";
    return {};
}

// For records of fixed layout: compares the size only and looks at no field.
template <class T>
bool Fits(ByteSpan rec) {
    return rec.size() >= sizeof(T);
}

// The points follow the fixed part, and with withTypes one type byte per point follows them. Five
// 4-byte points with types need 5 * (4 + 1) = 25 bytes after the fixed part.
std::string CheckPoly(ByteSpan rec, uint64_t pointSize, bool withTypes) {
    EMRPOLY p;
    if (!ReadAt(rec, 0, p))
        return "record too small";
    const uint64_t need = sizeof p + uint64_t(p.cptl) * (pointSize + (withTypes ? 1 : 0));
    if (need > rec.size())
        return "point count exceeds the record";
    return {};
}

// After the fixed part come nPolys 4-byte counts, then the cptl points shared out among the
// polygons.
std::string CheckPolyPoly(ByteSpan rec, uint64_t pointSize) {
    EMRPOLYPOLY p;
    if (!ReadAt(rec, 0, p))
        return "record too small";
    const uint64_t need = sizeof p + uint64_t(p.nPolys) * 4 + uint64_t(p.cptl) * pointSize;
    if (need > rec.size())
        return "point counts exceed the record";
    // The test of need has shown that the whole count array is inside the record, so the result of
    // ReadAt can be ignored. The sum is 64-bit so that large counts cannot wrap to a small total.
    // Counts may leave points over: 3 and 4 pass with 8 points, 3 and 6 do not.
    uint64_t total = 0;
    for (uint32_t i = 0; i < p.nPolys; ++i) {
        uint32_t n = 0;
        ReadAt(rec, sizeof p + uint64_t(i) * 4, n);
        total += n;
    }
    if (total > p.cptl)
        return "polygon counts exceed the point count";
    return {};
}

}  // namespace

// Checks one record, which rec must span exactly, and returns an empty string when it passes or
// else the reason, to which the caller adds index and type. Offsets and counts are checked against
// the record, so that code playing it can follow them. Drawing values such as coordinates, modes
// and colours are not judged. Types the switch does not name pass on their size alone.
std::string CheckEmfRecord(ByteSpan rec) {
    EMR emr;
    if (!ReadAt(rec, 0, emr) || emr.nSize != rec.size())
        return "record size does not match";
    if (emr.nSize < 8 || emr.nSize % 4 != 0)
        return "bad record size";
    switch (emr.iType) {
    case EMR_POLYBEZIER: case EMR_POLYGON: case EMR_POLYLINE: case EMR_POLYBEZIERTO: case EMR_POLYLINETO:
        return CheckPoly(rec, sizeof(POINTL), false);
    case EMR_POLYBEZIER16: case EMR_POLYGON16: case EMR_POLYLINE16: case EMR_POLYBEZIERTO16: case EMR_POLYLINETO16:
        return CheckPoly(rec, sizeof(POINTS), false);
    case EMR_POLYDRAW:
        return CheckPoly(rec, sizeof(POINTL), true);
    case EMR_POLYDRAW16:
        return CheckPoly(rec, sizeof(POINTS), true);
    case EMR_POLYPOLYLINE: case EMR_POLYPOLYGON:
        return CheckPolyPoly(rec, sizeof(POINTL));
    case EMR_POLYPOLYLINE16: case EMR_POLYPOLYGON16:
        return CheckPolyPoly(rec, sizeof(POINTS));
    case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW:
        if (!Fits<EMREXTTEXTOUT>(rec))
            return "record too small";
        return CheckText(rec, offsetof(EMREXTTEXTOUT, emrtext), emr.iType == EMR_EXTTEXTOUTW);
    case EMR_POLYTEXTOUTA: case EMR_POLYTEXTOUTW: {
        EMRPOLYTEXTOUT p;
        if (!ReadAt(rec, 0, p))
            return "record too small";
        // The negative count must be caught first: cast to 64 bits, -1 becomes a huge number whose
        // product wraps round and could pass the size test.
        if (p.cStrings < 0 || sizeof p + uint64_t(p.cStrings) * sizeof(EMRTEXT) > rec.size())
            return "string count exceeds the record";
        for (int32_t i = 0; i < p.cStrings; ++i) {
            // The runs stand one after another behind the fixed part, but the string offset in
            // each still counts from the start of the record.
            std::string f = CheckText(rec, sizeof p + uint64_t(i) * sizeof(EMRTEXT), emr.iType == EMR_POLYTEXTOUTW);
            if (!f.empty())
                return f;
        }
        return {};
    }
    case EMR_SMALLTEXTOUT: {
        // ptlReference, cChars, fuOptions, iGraphicsMode, exScale, eyScale, [rclClip], text
        if (rec.size() < 36)
            return "record too small";
        // The 36 fixed bytes are the 8-byte record header and seven 4-byte values, so cChars is at
        // 16, after the reference point, and the options at 20.
        uint32_t cChars = 0, options = 0;
        ReadAt(rec, 16, cChars);
        ReadAt(rec, 20, options);
        // Without ETO_NO_RECT a 16-byte rectangle stands before the text, which then starts at 52
        // instead of 36. Five two-byte characters end at 62 there, so the record has to be 64
        // bytes long.
        const uint64_t textOff = 36 + ((options & ETO_NO_RECT) ? 0 : 16);
        const uint64_t charSize = (options & 0x200) ? 1 : 2;
        if (!InBounds(rec.size(), textOff, uint64_t(cChars) * charSize))
            return "text string outside the record";
        return {};
    }
    case EMR_EXTSELECTCLIPRGN: {
        EMREXTSELECTCLIPRGN r;
        if (!ReadAt(rec, 0, r))
            return "record too small";
        // RGN_COPY may come without a region, which resets the clipping; the other modes need one
        // to combine with the current clip.
        return CheckRegion(rec, sizeof r, r.cbRgnData, r.iMode != RGN_COPY);
    }
    case EMR_FILLRGN: {
        EMRFILLRGN r;
        if (!ReadAt(rec, 0, r))
            return "record too small";
        return CheckRegion(rec, sizeof r, r.cbRgnData, true);
    }
    case EMR_FRAMERGN: {
        EMRFRAMERGN r;
        if (!ReadAt(rec, 0, r))
            return "record too small";
        return CheckRegion(rec, sizeof r, r.cbRgnData, true);
    }
    // Both records have the same layout, a region and no brush, so one struct reads either.
    case EMR_INVERTRGN: case EMR_PAINTRGN: {
        EMRINVERTRGN r;
        if (!ReadAt(rec, 0, r))
            return "record too small";
        return CheckRegion(rec, sizeof r, r.cbRgnData, true);
    }
    case EMR_GDICOMMENT: {
        EMRGDICOMMENT c;
        if (!ReadAt(rec, 0, c))
            return "record too small";
        if (!InBounds(rec.size(), sizeof c, c.cbData))
            return "comment data outside the record";
        return {};
    }
    case EMR_BITBLT: {
        EMRBITBLT b;
        if (!ReadAt(rec, 0, b))
            return "record too small";
        return CheckBitmap(rec, b.offBmiSrc, b.cbBmiSrc, b.offBitsSrc, b.cbBitsSrc);
    }
    // The three types keep their source bitmap fields in the same places, so the stretch record's
    // struct serves for all of them.
    case EMR_STRETCHBLT: case EMR_ALPHABLEND: case EMR_TRANSPARENTBLT: {
        EMRSTRETCHBLT b;
        if (!ReadAt(rec, 0, b))
            return "record too small";
        return CheckBitmap(rec, b.offBmiSrc, b.cbBmiSrc, b.offBitsSrc, b.cbBitsSrc);
    }
    case EMR_MASKBLT: {
        EMRMASKBLT b;
        if (!ReadAt(rec, 0, b))
            return "record too small";
        std::string f = CheckBitmap(rec, b.offBmiSrc, b.cbBmiSrc, b.offBitsSrc, b.cbBitsSrc);
        // The mask is looked at only when the source bitmap has passed, so the first fault found
        // is the one reported. A record without a mask has sizes of 0 and passes.
        return f.empty() ? CheckBitmap(rec, b.offBmiMask, b.cbBmiMask, b.offBitsMask, b.cbBitsMask) : f;
    }
    case EMR_PLGBLT: {
        EMRPLGBLT b;
        if (!ReadAt(rec, 0, b))
            return "record too small";
        std::string f = CheckBitmap(rec, b.offBmiSrc, b.cbBmiSrc, b.offBitsSrc, b.cbBitsSrc);
        return f.empty() ? CheckBitmap(rec, b.offBmiMask, b.cbBmiMask, b.offBitsMask, b.cbBitsMask) : f;
    }
    case EMR_STRETCHDIBITS: {
        EMRSTRETCHDIBITS b;
        if (!ReadAt(rec, 0, b))
            return "record too small";
        return CheckBitmap(rec, b.offBmiSrc, b.cbBmiSrc, b.offBitsSrc, b.cbBitsSrc);
    }
    case EMR_SETDIBITSTODEVICE: {
        EMRSETDIBITSTODEVICE b;
        if (!ReadAt(rec, 0, b))
            return "record too small";
        return CheckBitmap(rec, b.offBmiSrc, b.cbBmiSrc, b.offBitsSrc, b.cbBitsSrc);
    }
    case EMR_CREATEMONOBRUSH: case EMR_CREATEDIBPATTERNBRUSHPT: {
        EMRCREATEDIBPATTERNBRUSHPT b;
        if (!ReadAt(rec, 0, b))
            return "record too small";
        return CheckBitmap(rec, b.offBmi, b.cbBmi, b.offBits, b.cbBits);
    }
    case EMR_EXTCREATEPEN: {
        EMREXTCREATEPEN p;
        if (!ReadAt(rec, 0, p))
            return "record too small";
        if (sizeof p + uint64_t(p.elp.elpNumEntries) * 4 > rec.size())
            return "pen style entries exceed the record";
        return CheckBitmap(rec, p.offBmi, p.cbBmi, p.offBits, p.cbBits);
    }
    case EMR_CREATEPALETTE: {
        EMRCREATEPALETTE p;
        if (!ReadAt(rec, 0, p))
            return "record too small";
        if (sizeof p + uint64_t(p.lgpl.palNumEntries) * 4 > rec.size())
            return "palette entries exceed the record";
        return {};
    }
    case EMR_SETPALETTEENTRIES: {
        EMRSETPALETTEENTRIES p;
        if (!ReadAt(rec, 0, p))
            return "record too small";
        if (sizeof p + uint64_t(p.cEntries) * 4 > rec.size())
            return "palette entries exceed the record";
        return {};
    }
    case EMR_CREATEPEN:
        return Fits<EMRCREATEPEN>(rec) ? std::string() : "record too small";
    case EMR_CREATEBRUSHINDIRECT:
        return Fits<EMRCREATEBRUSHINDIRECT>(rec) ? std::string() : "record too small";
    case EMR_EXTCREATEFONTINDIRECTW:
        return Fits<EMREXTCREATEFONTINDIRECTW>(rec) ? std::string() : "record too small";
    case EMR_SETWORLDTRANSFORM:
        return Fits<EMRSETWORLDTRANSFORM>(rec) ? std::string() : "record too small";
    case EMR_MODIFYWORLDTRANSFORM:
        return Fits<EMRMODIFYWORLDTRANSFORM>(rec) ? std::string() : "record too small";
    // The 8-byte record header and two 32-bit values.
    case EMR_SETWINDOWEXTEX: case EMR_SETVIEWPORTEXTEX: case EMR_SETWINDOWORGEX: case EMR_SETVIEWPORTORGEX:
    case EMR_SETBRUSHORGEX: case EMR_MOVETOEX: case EMR_LINETO: case EMR_OFFSETCLIPRGN:
        return rec.size() >= 16 ? std::string() : "record too small";
    case EMR_SCALEVIEWPORTEXTEX: case EMR_SCALEWINDOWEXTEX:
        return Fits<EMRSCALEEXTEX>(rec) ? std::string() : "record too small";
    // The record header and a single 32-bit value.
    case EMR_SETMAPMODE: case EMR_SETBKMODE: case EMR_SETPOLYFILLMODE: case EMR_SETROP2:
    case EMR_SETSTRETCHBLTMODE: case EMR_SETTEXTALIGN: case EMR_SETTEXTCOLOR: case EMR_SETBKCOLOR:
    case EMR_RESTOREDC: case EMR_SELECTOBJECT: case EMR_DELETEOBJECT: case EMR_SELECTPALETTE:
    case EMR_SETARCDIRECTION: case EMR_SETMITERLIMIT: case EMR_SETMAPPERFLAGS: case EMR_SETICMMODE:
    case EMR_SETLAYOUT: case EMR_SETCOLORSPACE: case EMR_DELETECOLORSPACE: case EMR_SELECTCLIPPATH:
        return rec.size() >= 12 ? std::string() : "record too small";
    // The record header and one rectangle of four 32-bit values.
    case EMR_RECTANGLE: case EMR_ELLIPSE: case EMR_INTERSECTCLIPRECT: case EMR_EXCLUDECLIPRECT:
    case EMR_FILLPATH: case EMR_STROKEPATH: case EMR_STROKEANDFILLPATH:
        return rec.size() >= 24 ? std::string() : "record too small";
    case EMR_ROUNDRECT:
        return Fits<EMRROUNDRECT>(rec) ? std::string() : "record too small";
    case EMR_ARC: case EMR_ARCTO: case EMR_CHORD: case EMR_PIE:
        return Fits<EMRARC>(rec) ? std::string() : "record too small";
    case EMR_ANGLEARC:
        return Fits<EMRANGLEARC>(rec) ? std::string() : "record too small";
    case EMR_EXTFLOODFILL:
        return Fits<EMREXTFLOODFILL>(rec) ? std::string() : "record too small";
    case EMR_SETPIXELV:
        return Fits<EMRSETPIXELV>(rec) ? std::string() : "record too small";
    case EMR_RESIZEPALETTE:
        return Fits<EMRRESIZEPALETTE>(rec) ? std::string() : "record too small";
    case EMR_CREATECOLORSPACE: case EMR_CREATECOLORSPACEW:
        return Fits<EMRCREATECOLORSPACE>(rec) ? std::string() : "record too small";
    default:
        return {};
    }
}

namespace {

// Walks the records of an enhanced metafile, checking the structure (sizes,
// types, order) and what lies inside each record.
std::vector<TEmfRecordView> IndexEnhMetaFile(ByteSpan bytes) {
    ENHMETAHEADER h{};
    if (!ReadPartial(bytes, 0, kEnhMetaHeaderMinSize, h) || h.iType != EMR_HEADER || h.dSignature != ENHMETA_SIGNATURE)
        throw EInvalidGraphic("Invalid metafile: no enhanced-metafile header");
    // Older, shorter headers are accepted down to the minimum size.
    if (h.nSize < kEnhMetaHeaderMinSize || h.nSize % 4 != 0 || h.nSize > bytes.size())
        throw EInvalidGraphic("Invalid metafile: bad header size");
    if (h.nBytes > bytes.size())
        throw EInvalidGraphic("Invalid metafile: the file is shorter than its header says (truncated)");
    if (h.nBytes < h.nSize)
        throw EInvalidGraphic("Invalid metafile: bad file size in the header");
    // The description has to lie within the header record itself, not just within the file; its
    // length counts 2-byte characters.
    if (h.nDescription > 0 && !InBounds(h.nSize, h.offDescription, uint64_t(h.nDescription) * 2))
        throw EInvalidGraphic("Invalid metafile: description outside the header");
    // Sizes are 32-bit everywhere a picture is measured: a frame wider or
    // taller than that is no picture's.
    if (!FitsInt32(int64_t(h.rclFrame.right) - h.rclFrame.left) || !FitsInt32(int64_t(h.rclFrame.bottom) - h.rclFrame.top))
        throw EInvalidGraphic("Invalid metafile: frame (" + std::to_string(h.rclFrame.left) + ", " +
                              std::to_string(h.rclFrame.top) + ")-(" + std::to_string(h.rclFrame.right) + ", " +
                              std::to_string(h.rclFrame.bottom) + ") too large");

    // Input longer than nBytes is accepted, but no record is looked for past that point: of 1100
    // bytes with nBytes 1000 only the first 1000 are walked.
    const ByteSpan file = bytes.first(h.nBytes);
    std::vector<TEmfRecordView> records;
    // nRecords is the file's own claim and is not compared with what the walk finds. The cap of
    // 1048576 entries keeps a wrong count from reserving gigabytes; the vector still grows if
    // there are more.
    records.reserve(h.nRecords < (1u << 20) ? h.nRecords : (1u << 20));
    uint64_t pos = 0;
    bool sawEof = false;
    uint32_t index = 0;
    // The walk ends at the first end-of-file record, and bytes after it are not indexed.
    while (pos < file.size() && !sawEof) {
        EMR emr;
        if (!ReadAt(file, pos, emr))
            throw EInvalidGraphic(Fault(index, 0, "truncated record"));
        // A size of 0 would keep the walk at the same place forever, so this test must come before
        // pos moves on.
        if (emr.nSize < 8 || emr.nSize % 4 != 0)
            throw EInvalidGraphic(Fault(index, emr.iType, "bad record size " + std::to_string(emr.nSize)));
        if (!InBounds(file.size(), pos, emr.nSize))
            throw EInvalidGraphic(Fault(index, emr.iType, "record runs past the end of the file"));
        if (emr.iType < EMR_MIN || emr.iType > EMR_MAX)
            throw EInvalidGraphic(Fault(index, emr.iType, "unknown record type"));
        // Comparing the two conditions refuses both cases at once: a first record that is no
        // header, and a header anywhere later.
        if ((emr.iType == EMR_HEADER) != (index == 0))
            throw EInvalidGraphic(Fault(index, emr.iType, "misplaced header"));
        const ByteSpan rec = file.subspan(pos, emr.nSize);
        if (index > 0) {
            std::string f = CheckEmfRecord(rec);
            // Only a record that passed its check is sure to reach the handle at offset 8. Slot 0
            // is not for created objects and nHandles counts it, so with nHandles 4 the valid
            // handles are 1 to 3.
            if (f.empty() && CreatesObject(emr.iType)) {
                uint32_t ih = 0;
                ReadAt(rec, 8, ih);
                if (ih == 0 || ih >= h.nHandles)
                    f = "object handle " + std::to_string(ih) + " outside the handle table";
            }
            if (!f.empty())
                throw EInvalidGraphic(Fault(index, emr.iType, f));
        }
        // The view points into the caller's bytes, so it is good only as long as that buffer stays
        // where it is.
        records.push_back(TEmfRecordView{emr.iType, emr.nSize, rec.data()});
        sawEof = emr.iType == EMR_EOF;
        pos += emr.nSize;
        ++index;
    }
    if (!sawEof)
        throw EInvalidGraphic("Invalid metafile: no end-of-file record (truncated)");
    return records;
}

}  // namespace

// Throws EInvalidGraphic at the first fault. The views returned point into bytes, which the caller
// must keep alive while using them.
std::vector<TEmfRecordView> ValidateEnhMetaFile(ByteSpan bytes) { return IndexEnhMetaFile(bytes); }

// Only a quick test of the kind of file, from the first record's type and the signature at offset
// 40; false when the bytes are too few to hold both.
bool LooksLikeEnhMetaFile(ByteSpan bytes) {
    uint32_t type = 0, signature = 0;
    return ReadAt(bytes, 0, type) && type == EMR_HEADER && ReadAt(bytes, 40, signature) &&
           signature == ENHMETA_SIGNATURE;
}

bool LooksLikePlaceableWmf(ByteSpan bytes) {
    uint32_t key = 0;
    return ReadAt(bytes, 0, key) && key == 0x9AC6CDD7u;
}

bool LooksLikePlainWmf(ByteSpan bytes) {
    // METAHEADER: type (1 memory, 2 disk), header size 9 words, version.
    uint16_t type = 0, headerSize = 0, version = 0;
    // An enhanced metafile also begins with a 1, but as a 32-bit value: read here it gives type 1
    // and header size 0, and so is not taken for a Windows metafile.
    return ReadAt(bytes, 0, type) && ReadAt(bytes, 2, headerSize) && ReadAt(bytes, 4, version) &&
           (type == 1 || type == 2) && headerSize == 9 && (version == 0x0100 || version == 0x0300);
}

// Goes through the assignment so that the views are rebased in one place only.
TMetafile::TMetafile(const TMetafile& other) { *this = other; }

TMetafile& TMetafile::operator=(const TMetafile& other) {
    if (this != &other) {
        bytes_ = other.bytes_;
        header_ = other.header_;
        records_ = other.records_;
        // The copied views still point into the other object's block until this moves them to the
        // same offsets in our own.
        Rebase(other.bytes_.data());
        fromWmf_ = other.fromWmf_;
        enhanced_ = other.enhanced_;
    }
    return *this;
}

// Indexing comes first because it throws on a bad file while the members are still untouched.
void TMetafile::Adopt(std::string bytes, bool fromWmf) {
    const ByteSpan span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::vector<TEmfRecordView> records = IndexEnhMetaFile(span);
    ENHMETAHEADER h{};
    ReadPartial(span, 0, kEnhMetaHeaderMinSize, h);
    // Fields past the stored header size belong to the first record, not to us.
    const size_t stored = std::min<size_t>(h.nSize, sizeof h);
    // With a stored size of 88 only the first 88 bytes of h are kept, and the later fields read as
    // 0.
    std::memset(reinterpret_cast<char*>(&h) + stored, 0, sizeof h - stored);
    // Taken before the move: the views were made against this address, and the moved string need
    // not keep it.
    const char* oldBase = bytes.data();
    bytes_ = std::move(bytes);
    records_ = std::move(records);
    Rebase(oldBase);
    header_ = h;
    fromWmf_ = fromWmf;
    enhanced_ = true;
}

// Takes over a finished recording without walking it. The records must point into the very bytes
// passed in, and the header must be stored in full, as nothing past its nSize is zeroed here.
void TMetafile::AdoptRecording(std::string bytes, std::vector<TEmfRecordView> records) {
    ENHMETAHEADER h{};
    std::memcpy(&h, bytes.data(), std::min(bytes.size(), sizeof h));
    const char* oldBase = bytes.data();
    bytes_ = std::move(bytes);
    records_ = std::move(records);
    Rebase(oldBase);
    header_ = h;
    fromWmf_ = false;
    enhanced_ = true;
}

// Turns each pointer into its offset from oldBase and applies that to bytes_: a record at oldBase
// + 108 ends up at bytes_.data() + 108. Call it exactly once after bytes_ and records_ have both
// been replaced, since a second call with the same base would shift the views again.
void TMetafile::Rebase(const char* oldBase) {
    for (TEmfRecordView& r : records_)
        r.data = reinterpret_cast<const uint8_t*>(bytes_.data()) + (reinterpret_cast<const char*>(r.data) - oldBase);
}

void TMetafile::LoadFromBytes(std::string_view bytes) { TakeBytes(std::string(bytes)); }

void TMetafile::TakeBytes(std::string bytes) {
    const ByteSpan span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (LooksLikeEnhMetaFile(span)) {
        Adopt(std::move(bytes), false);
    } else if (LooksLikePlaceableWmf(span)) {
        // What is kept is the converted picture, so saving later writes an enhanced metafile, not
        // the Windows metafile that was loaded. The converter's result goes through the same
        // checks as a loaded file.
        Adopt(ConvertPlaceableWmf(span), true);
    } else if (LooksLikePlainWmf(span)) {
        Adopt(ConvertPlainWmf(span), true);
    } else {
        throw EInvalidGraphic("Invalid metafile: neither an enhanced metafile nor a Windows metafile");
    }
}

// Reads from the current position to the end of the stream, so nothing stored behind the metafile
// is left for the caller to read.
void TMetafile::LoadFromStream(TStream& stream) {
    std::string data;
    const int64_t rest = stream.Size() - stream.Position();
    // Read straight into place as far as the size goes, then whatever more
    // the stream gives.
    size_t got = 0;
    // The limit keeps the remaining length within the 32-bit count that Read takes. A larger size,
    // or one reported as 0, is left to the buffer loop below.
    if (rest > 0 && rest < (int64_t(1) << 31)) {
        data.resize(size_t(rest));
        while (got < data.size()) {
            const int32_t n = stream.Read(data.data() + got, int32_t(data.size() - got));
            if (n <= 0)
                break;
            got += size_t(n);
        }
        // Drops the part not filled when the stream ended early, so that no zero bytes are taken
        // for data.
        data.resize(got);
    }
    char buffer[65536];
    for (;;) {
        const int32_t n = stream.Read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        data.append(buffer, size_t(n));
    }
    TakeBytes(std::move(data));
}

void TMetafile::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, TFileStream::OpenRead);
    LoadFromStream(stream);
}

void TMetafile::SaveToStream(TStream& stream) const {
    if (Empty())
        throw EInvalidGraphic("Cannot save an empty metafile");
    // In pieces a stream's 32-bit count takes; a short write says why.
    constexpr size_t kPiece = size_t(1) << 30;
    for (size_t done = 0; done < bytes_.size();) {
        // 2.5 GiB go out as pieces of 1, 1 and 0.5 GiB.
        const int32_t n = int32_t(std::min(kPiece, bytes_.size() - done));
        // Cleared so that an error left by some earlier call is not reported as the cause, and
        // saved right after the write, before building the message can change it.
        errno = 0;
        if (stream.Write(bytes_.data() + done, n) != n) {
            const int e = errno;
            throw EStreamError(std::string("Stream write error: ") + (e ? std::strerror(e) : "the stream took no more"));
        }
        done += size_t(n);
    }
}

void TMetafile::SaveToFile(const std::string& fileName) const {
    // Tested before the write, so that an empty picture does not replace an existing file.
    if (Empty())
        throw EInvalidGraphic("Cannot save an empty metafile");
    WriteFileAtomically(fileName, bytes_);
}

// The views go together with the bytes they point into.
void TMetafile::Clear() {
    bytes_.clear();
    records_.clear();
    header_ = ENHMETAHEADER{};
    fromWmf_ = false;
    enhanced_ = true;
}

// Loading refused frames whose extents leave 32 bits.
int TMetafile::MMWidth() const { return Empty() ? 0 : int(int64_t(header_.rclFrame.right) - header_.rclFrame.left); }
int TMetafile::MMHeight() const { return Empty() ? 0 : int(int64_t(header_.rclFrame.bottom) - header_.rclFrame.top); }
// The frame is in hundredths of a millimetre, 2540 to the inch. A width of 21000 (210 mm) at 96
// pixels per inch gives 21000 * 96 / 2540, about 794 pixels, so the result depends on the screen.
int TMetafile::Width() const { return MulDiv(MMWidth(), ScreenPixelsPerInch(), 2540); }
int TMetafile::Height() const { return MulDiv(MMHeight(), ScreenPixelsPerInch(), 2540); }

// Returns all nDescription characters, including any zero characters that separate its parts.
std::u16string TMetafile::Description() const {
    std::u16string text;
    if (Empty() || header_.nDescription == 0)
        return text;
    // The span ends with the header, so a description that runs past it is cut short there instead
    // of taking in bytes of the next record.
    const ByteSpan span(reinterpret_cast<const uint8_t*>(bytes_.data()), header_.nSize);
    for (uint32_t i = 0; i < header_.nDescription; ++i) {
        char16_t c = 0;
        if (!ReadAt(span, uint64_t(header_.offDescription) + 2 * uint64_t(i), c))
            break;
        text.push_back(c);
    }
    return text;
}

}  // namespace platform
