// Enumerating and playing enhanced-metafile records, the shape of the
// platform's EnumEnhMetaFile / PlayEnhMetaFileRecord.
//
// Coordinates the callback sees: every record that carries a bounding
// rectangle (text, poly, path, region and bitmap records) arrives with that
// rectangle in the OUTPUT's device pixels, the coordinates the destination
// rectangle is given in (inclusive, as GDI writes them). Text records get a
// rectangle measured from the string's extent in the current font (its height
// mapped through the transform) at the place the text is drawn: the source's
// own text rectangles are not used, as writers other than GDI fill them with
// logical units or the whole picture, and Windows metafiles have none. Other
// records get the source rectangle mapped from the source's frame onto the
// destination, or, when the source left it empty, one computed from their
// points. The mapping is the source's world transform, mapping mode and the
// destination; it holds with and without a device. All other fields are the
// source's own.
#pragma once

#include "platform/gdi/emfformat.h"
#include "platform/gdi/metafilecanvas.h"

#include <cstdint>
#include <vector>

namespace platform {

class TMetafile;

// A mutable copy of one record (type, size and payload, 4-byte multiple).
// Within an enumeration the bounding rectangle in output pixels is worked
// out when the record's bytes or bounds are first asked for, so records that
// nobody reads cost nothing to measure.
class ENHMETARECORD {
public:
    ENHMETARECORD() = default;
    explicit ENHMETARECORD(ByteSpan bytes) : bytes_(bytes.begin(), bytes.end()) {}
    ENHMETARECORD(const ENHMETARECORD& other);
    ENHMETARECORD& operator=(const ENHMETARECORD& other);
    // Replaces the record by a copy of bytes, reusing this record's buffer:
    // one record can carry every record of a walk outside an enumeration.
    void Assign(ByteSpan bytes);

    uint32_t Type() const;
    void SetType(uint32_t type);  // the layout must stay valid for the new type
    uint32_t Size() const { return uint32_t(Raw().size()); }
    ByteSpan Bytes() const;
    MutableByteSpan Bytes();
    uint8_t* Data();

    // The rectangle at offset 8 of a bounded record (false when the type has none).
    bool GetBounds(RECTL& bounds) const;
    bool SetBounds(const RECTL& bounds);

private:
    friend struct TPlaybackState;
    void Resolve() const;
    void Own() const;  // copies a record still read in place
    ByteSpan Raw() const { return source_ ? ByteSpan(source_, sourceSize_) : ByteSpan(bytes_.data(), bytes_.size()); }

    mutable std::vector<uint8_t> bytes_;
    // Within an enumeration a record is read in place in its picture until
    // it is changed or measured: most records are only played.
    mutable const uint8_t* source_ = nullptr;
    mutable uint32_t sourceSize_ = 0;
    mutable const TPlaybackState* pending_ = nullptr;  // bounds still to be set by this enumeration
    bool checked_ = false;  // the bytes are those of a validated file
};
using LPENHMETARECORD = ENHMETARECORD*;

namespace detail {

constexpr bool HasBoundsSwitch(uint32_t type) {
    switch (type) {
    case EMR_POLYBEZIER: case EMR_POLYGON: case EMR_POLYLINE: case EMR_POLYBEZIERTO: case EMR_POLYLINETO:
    case EMR_POLYPOLYLINE: case EMR_POLYPOLYGON: case EMR_POLYDRAW:
    case EMR_POLYBEZIER16: case EMR_POLYGON16: case EMR_POLYLINE16: case EMR_POLYBEZIERTO16: case EMR_POLYLINETO16:
    case EMR_POLYPOLYLINE16: case EMR_POLYPOLYGON16: case EMR_POLYDRAW16:
    case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: case EMR_POLYTEXTOUTA: case EMR_POLYTEXTOUTW:
    case EMR_FILLPATH: case EMR_STROKEANDFILLPATH: case EMR_STROKEPATH:
    case EMR_FILLRGN: case EMR_FRAMERGN: case EMR_INVERTRGN: case EMR_PAINTRGN:
    case EMR_BITBLT: case EMR_STRETCHBLT: case EMR_MASKBLT: case EMR_PLGBLT: case EMR_SETDIBITSTODEVICE:
    case EMR_STRETCHDIBITS: case EMR_ALPHABLEND: case EMR_TRANSPARENTBLT: case EMR_GRADIENTFILL:
        return true;
    default:
        return false;
    }
}

constexpr bool CreatesObjectSwitch(uint32_t type) {
    switch (type) {
    case EMR_CREATEPEN: case EMR_CREATEBRUSHINDIRECT: case EMR_CREATEPALETTE: case EMR_EXTCREATEFONTINDIRECTW:
    case EMR_CREATEMONOBRUSH: case EMR_CREATEDIBPATTERNBRUSHPT: case EMR_EXTCREATEPEN: case EMR_CREATECOLORSPACE:
    case EMR_CREATECOLORSPACEW:
        return true;
    default:
        return false;
    }
}

// One bit per record type of each kind: asked for every record played.
struct RecordKinds {
    bool bounds[EMR_MAX + 1] = {};
    bool creates[EMR_MAX + 1] = {};
    constexpr RecordKinds() {
        for (uint32_t t = 0; t <= EMR_MAX; ++t) {
            bounds[t] = HasBoundsSwitch(t);
            creates[t] = CreatesObjectSwitch(t);
        }
    }
};
inline constexpr RecordKinds kRecordKinds{};

}  // namespace detail

// Does the record type carry rclBounds at offset 8?
inline bool HasBounds(uint32_t type) { return type <= EMR_MAX && detail::kRecordKinds.bounds[type]; }
// Does the record type create an object in the handle slot at offset 8?
inline bool CreatesObject(uint32_t type) { return type <= EMR_MAX && detail::kRecordKinds.creates[type]; }

// The handle table of one enumeration: objectHandle[i] is the output handle
// given to the source's object i (0 = none). The enumeration owns the state.
struct HANDLETABLE {
    std::vector<uint32_t> objectHandle;
    TPlaybackState* state = nullptr;
};
using LPHANDLETABLE = HANDLETABLE*;

// The callback: non-zero to go on, 0 to stop the enumeration.
using ENHMFENUMPROC = int (*)(HDC dc, HANDLETABLE* table, ENHMETARECORD* record, int nObjects, void* data);

// Hands every record of metafile, in order, to proc (a fresh copy each time,
// bounds in output pixels as described above). destRect (pixels, right and
// bottom exclusive as in the platform) receives the source's frame; null
// means the picture's own size at (0, 0). With a canvas as dc the caller's
// state of the canvas is kept: the enumeration saves it first and restores
// it after the last record. Returns false when proc stopped the enumeration
// or the metafile is empty.
bool EnumEnhMetaFile(HDC dc, const TMetafile& metafile, ENHMFENUMPROC proc, void* data, const RECTL* destRect);

// Plays one record (possibly changed by the callback) into dc within the
// enumeration that table belongs to. The picture recorded is the source
// stretched onto the destination rectangle: mapping mode, window and
// viewport, world transform and saved states of the source are tracked and
// written as one world transform into the MM_TEXT output. With a null dc the
// state is still tracked and nothing is drawn. Returns false for a record it
// cannot play (unknown table, malformed record).
bool PlayEnhMetaFileRecord(HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, unsigned nObjects);

// Maps a rectangle the callback sees (output pixels, inclusive) back to the
// device units of the metafile being enumerated. The rectangle last handed
// to a record gives that record's own one (the source's, or the one its
// points make), exact at any output size; any other goes through the
// inverse of the mapping of the frame onto the destination rectangle. The
// rectangle as given when table belongs to no enumeration.
RECTL SourceDeviceRect(const HANDLETABLE* table, const RECTL& outputRect);

// Plays a whole metafile into dc's rectangle, as EnumEnhMetaFile with a
// callback that plays every record.
bool PlayEnhMetaFile(HDC dc, const TMetafile& metafile, const RECTL& destRect);

}  // namespace platform
