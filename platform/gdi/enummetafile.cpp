/*
 * Replays the records of an enhanced metafile into a canvas, scaled to a destination rectangle.
 * EnumEnhMetaFile lends the records one by one to a callback, which may inspect or change one and
 * pass it to PlayEnhMetaFileRecord; TPlaybackState::Play then follows the source's mapping, font
 * and position in cur and writes the output. Mapping records are not copied: their effect goes out
 * as one world transform before the next record that needs it. A record's rectangle is measured on
 * first need, from the state at that moment. Begin comes before the first record, End after the
 * last.
 */
#include "platform/gdi/enummetafile.h"

#include "platform/gdi/charsets.h"
#include "platform/gdi/emfwriter_p.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/playback_p.h"
#include "platform/gdi/screen.h"
#include "platform/gdi/textextent_p.h"

#include <cmath>
#include <optional>

namespace platform {

using detail::RecordBuilder;

// ---- records -------------------------------------------------------------

ENHMETARECORD::ENHMETARECORD(const ENHMETARECORD& other) {
    // Measured before copying, so that the copy holds the finished rectangle and needs no playback
    // state of its own.
    other.Resolve();
    const ByteSpan b = other.Raw();
    bytes_.assign(b.begin(), b.end());
}

// The result owns its bytes: neither the borrowed source data nor the pending measurement of the
// old content survives, so the copy may outlive the enumeration.
ENHMETARECORD& ENHMETARECORD::operator=(const ENHMETARECORD& other) {
    if (this != &other) {
        other.Resolve();
        const ByteSpan b = other.Raw();
        bytes_.assign(b.begin(), b.end());
        source_ = nullptr;
        pending_ = nullptr;
    }
    return *this;
}

// New content has no link to the record that was handed in, so nothing is left to measure, and
// Play has to check the bytes before it uses them.
void ENHMETARECORD::Assign(ByteSpan bytes) {
    bytes_.assign(bytes.begin(), bytes.end());
    source_ = nullptr;
    pending_ = nullptr;
    checked_ = false;
}

// Turns a borrowed view of the metafile's data into a private copy. Does nothing when the record
// already owns its bytes; needed before a write, which would otherwise reach the metafile.
void ENHMETARECORD::Own() const {
    if (!source_)
        return;
    bytes_.assign(source_, source_ + sourceSize_);
    source_ = nullptr;
}

// Runs the postponed measurement at most once per hand-over. It uses the playback state as it is
// now, so it has to run before that state moves past this record. The bytes are copied first
// because PrepareBounds writes into them.
void ENHMETARECORD::Resolve() const {
    if (const TPlaybackState* state = pending_) {
        pending_ = nullptr;
        Own();
        state->PrepareBounds(bytes_);
    }
}

// Reads the raw bytes without measuring, since the type does not depend on the rectangle. Gives 0
// when the record is too short to hold one.
uint32_t ENHMETARECORD::Type() const {
    uint32_t t = 0;
    ReadAt(Raw(), 0, t);
    return t;
}

ByteSpan ENHMETARECORD::Bytes() const {
    Resolve();
    return Raw();
}

// Writable access: the caller may change anything, so the bytes are made private and the earlier
// check no longer counts.
MutableByteSpan ENHMETARECORD::Bytes() {
    Resolve();
    Own();
    checked_ = false;
    return MutableByteSpan(bytes_.data(), bytes_.size());
}

uint8_t* ENHMETARECORD::Data() {
    Resolve();
    Own();
    checked_ = false;
    return bytes_.data();
}

void ENHMETARECORD::SetType(uint32_t type) { WriteAt(Bytes(), 0, type); }

// Bytes() measures a pending rectangle first, so the caller gets output pixels. The rectangle
// follows the 4-byte type and the 4-byte size, hence offset 8.
bool ENHMETARECORD::GetBounds(RECTL& bounds) const { return HasBounds(Type()) && ReadAt(Bytes(), 8, bounds); }
bool ENHMETARECORD::SetBounds(const RECTL& bounds) {
    if (!HasBounds(Type()))
        return false;
    pending_ = nullptr;  // the caller's rectangle replaces the one to be measured
    // Copied without measuring, as the result would be overwritten at once.
    Own();
    return WriteAt(MutableByteSpan(bytes_.data(), bytes_.size()), 8, bounds);
}

// ---- playback state ------------------------------------------------------

namespace detail {

// Stands for stock fonts and for font slots that nothing has filled yet, so that text can be
// measured in either case.
LOGFONTW DefaultFont() {
    LOGFONTW f{};
    f.lfHeight = 16;
    f.lfWeight = FW_NORMAL;
    f.lfCharSet = DEFAULT_CHARSET;
    return f;
}

}  // namespace detail

namespace {

// Stock fonts are numbered in one run, with the default palette in the middle of it; selecting
// that palette must not reset the font. For example 0x8000000D gives 13, a font, while 0x8000000F
// gives 15, the palette.
bool IsFontStock(uint32_t h) {
    const uint32_t s = h & ~ENHMETA_STOCK_OBJECT;
    return s >= OEM_FIXED_FONT && s <= DEFAULT_GUI_FONT && s != DEFAULT_PALETTE;
}

QTransform ToQ(const XFORM& x) { return QTransform(x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy); }
XFORM ToXform(const QTransform& t) {
    using detail::ToFloat;
    return XFORM{ToFloat(t.m11()), ToFloat(t.m12()), ToFloat(t.m21()), ToFloat(t.m22()), ToFloat(t.dx()), ToFloat(t.dy())};
}

// Builds a clip record from rectangles in output pixels. One rectangle gives 32 bytes of region
// header plus 16 of data, so 48 is stored as the region size.
std::string RegionRecord(uint32_t mode, const std::vector<RECTL>& rects) {
    RECTL bound{0, 0, 0, 0};
    for (size_t i = 0; i < rects.size(); ++i) {
        const RECTL& r = rects[i];
        // The first rectangle starts the bound; starting from the zero rectangle would pull the
        // origin into it.
        bound = i == 0 ? r
                       : RECTL{std::min(bound.left, r.left), std::min(bound.top, r.top),
                               std::max(bound.right, r.right), std::max(bound.bottom, r.bottom)};
    }
    RecordBuilder b(EMR_EXTSELECTCLIPRGN);
    b.U32(uint32_t(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECTL))).U32(mode);
    b.Struct(RGNDATAHEADER{sizeof(RGNDATAHEADER), 1, uint32_t(rects.size()), uint32_t(rects.size() * sizeof(RECTL)), bound});
    for (const RECTL& r : rects)
        b.Rect(r);
    return b.Finish();
}

// Hands every point of a poly record to each, as logical points; false
// when the record holds none it can read.
template <class Each>
bool ForEachPolyPoint(ByteSpan rec, uint32_t type, Each each) {
    bool wide = true;
    uint64_t first = sizeof(EMRPOLY);
    uint32_t count = 0;
    switch (type) {
    case EMR_POLYPOLYLINE: case EMR_POLYPOLYGON: case EMR_POLYPOLYLINE16: case EMR_POLYPOLYGON16: {
        EMRPOLYPOLY p;
        if (!ReadAt(rec, 0, p))
            return false;
        // The point counts, 4 bytes for each polygon, lie between header and points: with 3
        // polygons the points start 12 bytes after the header. The sum is 64-bit so that a huge
        // nPolys cannot wrap round.
        first = sizeof p + uint64_t(p.nPolys) * 4;
        count = p.cptl;
        wide = type == EMR_POLYPOLYLINE || type == EMR_POLYPOLYGON;
        break;
    }
    default: {
        EMRPOLY p;
        if (!ReadAt(rec, 0, p))
            return false;
        count = p.cptl;
        wide = type < EMR_POLYBEZIER16;
        break;
    }
    }
    // The whole array has to fit before the first point is handed out, so each sees either the
    // complete list or nothing.
    if (!ArrayFits<POINTL>(rec, first, count) && wide)
        return false;
    if (!wide && !ArrayFits<POINTS>(rec, first, count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (wide) {
            POINTL p{};
            ReadAt(rec, first + uint64_t(i) * 8, p);
            each(QPointF(p.x, p.y));
        } else {
            POINTS p{};
            ReadAt(rec, first + uint64_t(i) * 4, p);
            each(QPointF(p.x, p.y));
        }
    }
    return count > 0;
}

// The type numbers form two runs, one for 32-bit and one for 16-bit points, with the 32-bit
// EMR_POLYDRAW standing apart from both.
bool IsPoly(uint32_t t) {
    return (t >= EMR_POLYBEZIER && t <= EMR_POLYPOLYGON) || t == EMR_POLYDRAW ||
           (t >= EMR_POLYBEZIER16 && t <= EMR_POLYDRAW16);
}
// Records that draw on from the current position. It therefore belongs to their bounds, and their
// last point becomes the new position.
bool IsPolyTo(uint32_t t) {
    return t == EMR_POLYBEZIERTO || t == EMR_POLYLINETO || t == EMR_POLYBEZIERTO16 || t == EMR_POLYLINETO16 ||
           t == EMR_POLYDRAW || t == EMR_POLYDRAW16;
}

// Maps inclusive pixels by their outer edges: at scale 2, pixels 0 to 9 have the edges 0 and 10,
// which become 0 and 20, so the result is 0 to 19. The far side never falls below the near one,
// which keeps at least one pixel. Two corners suffice for a mapping that does not rotate.
RECTL MapInclusive(const QTransform& t, const RECTL& r) {
    const QPointF pts[2] = {detail::MapPoint(t, QPointF(r.left, r.top)), detail::MapPoint(t, QPointF(r.right + 1.0, r.bottom + 1.0))};
    RECTL m = detail::PointsBounds(pts, 2);
    m.right = std::max(m.left, m.right - 1);
    m.bottom = std::max(m.top, m.bottom - 1);
    return m;
}

// An output rectangle (inclusive pixels) back through the destination mapping.
// back: the inverse of the mapping onto the output, when it has one.
RECTL MapBack(const std::optional<QTransform>& back, const RECTL& r) {
    // Without an inverse, or for an empty rectangle, the input comes back as it is.
    if (!back || RectEmpty(r))
        return r;
    // Inclusive pixels: the far edges are right + 1 and bottom + 1.
    const QPointF a = detail::MapPoint(*back, QPointF(r.left, r.top)), b = detail::MapPoint(*back, QPointF(r.right + 1.0, r.bottom + 1.0));
    auto round = [](double v) { return detail::ToInt32(v); };
    // The smaller and larger values are sorted out because a mirrored destination swaps the edges.
    // At half scale back, pixels 0 to 19 have the edges 0 and 20, which become 0 and 10, giving 0
    // to 9.
    const int32_t l = round(std::min(a.x(), b.x())), t = round(std::min(a.y(), b.y()));
    const int32_t rr = round(std::max(a.x(), b.x())), bb = round(std::max(a.y(), b.y()));
    return RECTL{l, t, std::max(l, rr - 1), std::max(t, bb - 1)};
}

bool SameRect(const RECTL& a, const RECTL& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Uses four corners, since the world transform may rotate or shear and any of them can then be the
// outermost.
RECTL MapBox(const QTransform& t, const RECTL& r) {
    return detail::PointsBounds({detail::MapPoint(t, QPointF(r.left, r.top)), detail::MapPoint(t, QPointF(r.right, r.top)),
                                 detail::MapPoint(t, QPointF(r.left, r.bottom)), detail::MapPoint(t, QPointF(r.right, r.bottom))});
}

}  // namespace

// Works out the mapping from source device pixels onto the destination d, then sets up the default
// font and one font slot per source handle. The metafile is held by reference.
TPlaybackState::TPlaybackState(HDC dcIn, const TMetafile& sourceIn, const RECTL& d)
    : dc(dcIn), source(sourceIn) {
    const ENHMETAHEADER& h = source.Header();
    pxPerMmX = pxPerMmY = 96 / 25.4;
    // The reference device's pixels per millimetre, from szlMillimeters as
    // the platform maps frames (and as the pictures are drawn): writers
    // compute rclFrame from it, while szlMicrometers often holds another
    // measure of the device or unrelated bytes. Our own recordings store the
    // exact size of the device at a logical resolution there, which is what
    // their frames were computed with; that one is believed.
    if (h.szlMillimeters.cx > 0 && h.szlMillimeters.cy > 0 && h.szlDevice.cx > 0 && h.szlDevice.cy > 0) {
        // For example 1920 pixels over 508 mm give about 3.78 pixels per millimetre.
        pxPerMmX = double(h.szlDevice.cx) / h.szlMillimeters.cx;
        pxPerMmY = double(h.szlDevice.cy) / h.szlMillimeters.cy;
        // The micrometres are believed when they are exactly what the pixel count gives at one of
        // these resolutions and agree with the millimetres to within 1. At 96 per inch 1920 pixels
        // make 508000 micrometres, which matches 508 mm.
        for (const int ppi : {ScreenPixelsPerInch(), 96}) {
            if (h.szlMicrometers.cx == MulDiv(h.szlDevice.cx, 25400, ppi) &&
                h.szlMicrometers.cy == MulDiv(h.szlDevice.cy, 25400, ppi) &&
                std::abs(h.szlMicrometers.cx / 1000.0 - h.szlMillimeters.cx) <= 1.0 &&
                std::abs(h.szlMicrometers.cy / 1000.0 - h.szlMillimeters.cy) <= 1.0) {
                pxPerMmX = h.szlDevice.cx * 1000.0 / h.szlMicrometers.cx;
                pxPerMmY = h.szlDevice.cy * 1000.0 / h.szlMicrometers.cy;
                break;
            }
        }
    }
    // The frame (0.01 mm) in source device pixels, onto the destination.
    double fl = h.rclFrame.left * pxPerMmX / 100, fr = h.rclFrame.right * pxPerMmX / 100;
    double ft = h.rclFrame.top * pxPerMmY / 100, fb = h.rclFrame.bottom * pxPerMmY / 100;
    // A frame without width or height cannot be scaled, so the drawing's bounds take its place.
    // Those are inclusive pixels, hence the added 1.
    if (!(std::abs(fr - fl) > 1e-9) || !(std::abs(fb - ft) > 1e-9)) {
        fl = h.rclBounds.left;
        fr = h.rclBounds.right + 1.0;
        ft = h.rclBounds.top;
        fb = h.rclBounds.bottom + 1.0;
    }
    // Destination size over source size. At 4 pixels per millimetre a frame from 0 to 10000 is 400
    // pixels wide, so a destination of 800 gives the scale 2. A size of zero falls back to 1
    // rather than dividing by it.
    const double sx = std::abs(fr - fl) > 1e-9 ? (d.right - d.left) / (fr - fl) : 1.0;
    const double sy = std::abs(fb - ft) > 1e-9 ? (d.bottom - d.top) / (fb - ft) : 1.0;
    // The shift puts the frame's left top corner exactly on the destination's.
    dest = QTransform(sx, 0, 0, sy, d.left - fl * sx, d.top - ft * sy);
    bool invertible = false;
    // A destination with zero width or height has no inverse; destBack then stays empty and
    // MapBack leaves rectangles unchanged.
    const QTransform back = dest.inverted(&invertible);
    if (invertible)
        destBack = back;
    cur.font = detail::DefaultFont();
    // At least one slot even when the header states no handles.
    const size_t n = std::max<size_t>(h.nHandles, 1);
    fonts.assign(n, detail::DefaultFont());
    isFont.assign(n, false);
}

// The mapping from page units to source device pixels, without the world transform and without
// dest. The metric modes have a negative y scale because y grows upwards in them. MM_TEXT takes
// the default, one unit per pixel.
QTransform TPlaybackState::Page() const {
    double sx = 1, sy = 1;
    switch (cur.mapMode) {
    case MM_LOMETRIC: sx = pxPerMmX / 10; sy = -pxPerMmY / 10; break;
    case MM_HIMETRIC: sx = pxPerMmX / 100; sy = -pxPerMmY / 100; break;
    case MM_LOENGLISH: sx = pxPerMmX * 0.254; sy = -pxPerMmY * 0.254; break;
    case MM_HIENGLISH: sx = pxPerMmX * 0.0254; sy = -pxPerMmY * 0.0254; break;
    // 1440 twips make one inch, which is 25.4 mm.
    case MM_TWIPS: sx = pxPerMmX * 25.4 / 1440; sy = -pxPerMmY * 25.4 / 1440; break;
    case MM_ISOTROPIC:
    case MM_ANISOTROPIC:
        sx = cur.winExt.x() != 0 ? cur.vpExt.x() / cur.winExt.x() : 1;
        sy = cur.winExt.y() != 0 ? cur.vpExt.y() / cur.winExt.y() : 1;
        // Both axes take the smaller scale while each keeps its own direction: 2 and -3 become 2
        // and -2.
        if (cur.mapMode == MM_ISOTROPIC) {
            const double s = std::min(std::abs(sx), std::abs(sy));
            sx = sx < 0 ? -s : s;
            sy = sy < 0 ? -s : s;
        }
        break;
    default: break;
    }
    // The offsets make the window origin land on the viewport origin.
    return QTransform(sx, 0, 0, sy, cur.vpOrg.x() - cur.winOrg.x() * sx, cur.vpOrg.y() - cur.winOrg.y() * sy);
}

// Measures a text record in output pixels under the current font, alignment and mapping. For a
// single text, advance receives how far the current position moves. It reads cur without changing
// it.
RECTL TPlaybackState::TextRecordBounds(ByteSpan rec, double* advance) const {
    uint32_t type = 0;
    ReadAt(rec, 0, type);
    const bool wide = type == EMR_EXTTEXTOUTW || type == EMR_POLYTEXTOUTW;
    const QTransform& full = Full();  // nothing here changes the mapping
    // Measures the one EMRTEXT at offset at. If its header or characters lie outside the record
    // the result is empty and adv is left untouched, so callers set it beforehand.
    auto run = [&](uint64_t at, bool updateCp, double* adv) {
        EMRTEXT t;
        if (!ReadAt(rec, at, t) || !InBounds(rec.size(), t.offString, uint64_t(t.nChars) * (wide ? 2 : 1)))
            return RECTL{0, 0, -1, -1};
        // 8-bit text is decoded by the font's character set (one character
        // may take two bytes); 16-bit text is only read when no spacing
        // gives its width.
        std::u16string& text = runText;
        text.clear();
        if (!wide)
            DecodeCharsetText(std::string_view(reinterpret_cast<const char*>(rec.data()) + t.offString, t.nChars),
                              cur.font.lfCharSet, text);
        // The spacing array has one entry per stored character unit. When two bytes decode to one
        // character the counts differ, and the decoded text is measured instead.
        const size_t length = wide ? t.nChars : text.size();
        const uint64_t step = (t.fOptions & ETO_PDY) ? 8 : 4;
        const bool spaced = t.offDx != 0 && InBounds(rec.size(), t.offDx, uint64_t(t.nChars) * step) && length == t.nChars;
        double width = 0, rise = 0, fall = 0;
        if (spaced) {
            // With ETO_PDY the second value of each pair moves the next
            // character up (positive) or down.
            double climb = 0;
            // Spacings 10, 12 and 9 give a width of 31. Vertical steps of 5 and then -8 climb to 5
            // and drop to -3, so rise is 5 and fall is 3. The last character's vertical step is
            // left out because no character follows to be moved by it.
            for (uint32_t i = 0; i < t.nChars; ++i) {
                int32_t v = 0;
                ReadAt(rec, t.offDx + step * i, v);
                width += v;
                if (step == 8 && i + 1 < t.nChars) {
                    ReadAt(rec, t.offDx + step * i + 4, v);
                    climb += v;
                    rise = std::max(rise, climb);
                    fall = std::max(fall, -climb);
                }
            }
        } else if (wide) {
            text.resize(t.nChars);
            std::memcpy(text.data(), rec.data() + t.offString, 2 * size_t(t.nChars));
        }
        const QPointF ref = updateCp ? cur.curPos : QPointF(t.ptlReference.x, t.ptlReference.y);
        RECTL r{0, 0, -1, -1};
        // No characters still leave the opaque rectangle below to be counted.
        if (length == 0) {
            if (adv)
                *adv = 0;
        } else if (spaced) {
            // The width is known from the spacing, so the empty text is measured just to obtain
            // the font.
            r = detail::RunBounds(cur.font, detail::MeasureText(cur.font, {}).font, width, cur.textAlign, ref.x(),
                                  ref.y(), full, adv, rise, fall);
        } else {
            const detail::TextMeasure m = detail::MeasureText(cur.font, text);
            r = detail::RunBounds(cur.font, m.font, m.width, cur.textAlign, ref.x(), ref.y(), full, adv);
        }
        // The background rectangle is in logical units and may reach beyond the characters.
        if ((t.fOptions & ETO_OPAQUE) && t.rcl.right > t.rcl.left && t.rcl.bottom > t.rcl.top)
            r = UnionRect(r, MapBox(full, t.rcl));
        return r;
    };
    const bool updateCp = (cur.textAlign & TA_UPDATECP) != 0;
    if (type == EMR_EXTTEXTOUTA || type == EMR_EXTTEXTOUTW)
        return run(offsetof(EMREXTTEXTOUT, emrtext), updateCp, advance);
    EMRPOLYTEXTOUT p;
    RECTL all{0, 0, -1, -1};
    if (!ReadAt(rec, 0, p))
        return all;
    // Stops at the first text header that would lie outside the record, so an overstated cStrings
    // does no more than end the loop early. These texts are placed by their own reference points,
    // not by the current position.
    for (int32_t i = 0; i < p.cStrings && InBounds(rec.size(), sizeof p + uint64_t(i) * sizeof(EMRTEXT), sizeof(EMRTEXT)); ++i)
        all = UnionRect(all, run(sizeof p + uint64_t(i) * sizeof(EMRTEXT), false, nullptr));
    return all;
}

// Replaces the record's rectangle by one in output pixels. Text is measured, a poly record with an
// empty rectangle is computed from its points, and another filled rectangle is mapped through
// dest. cur has to be the state the record is drawn in.
void TPlaybackState::PrepareBounds(std::vector<uint8_t>& bytes) const {
    const ByteSpan raw(bytes.data(), bytes.size());
    uint32_t type = 0;
    RECTL b;
    if (!ReadAt(raw, 0, type) || !HasBounds(type) || !ReadAt(raw, 8, b))
        return;
    const bool text = type == EMR_EXTTEXTOUTA || type == EMR_EXTTEXTOUTW || type == EMR_POLYTEXTOUTA ||
                      type == EMR_POLYTEXTOUTW;
    // The rectangle in the source's device units is kept beside it: mapped
    // back from output pixels it would lose what a smaller output rounds away.
    RECTL source;
    if (text) {
        // Text rectangles are always measured: writers other than GDI fill
        // them with logical units or the whole picture's bounds, and Windows
        // metafiles have none.
        b = TextRecordBounds(raw, nullptr);
        // Text is measured straight in output pixels, so its source rectangle can come just from
        // mapping back.
        source = MapBack(destBack, b);
    } else if (RectEmpty(b)) {
        if (!IsPoly(type))
            return;
        // The left factor applies first: logical points go through the world transform, then the
        // page mapping, to source device pixels.
        const QTransform device = cur.world * Page();
        detail::PointsBox inSource, inOutput;
        auto add = [&](const QPointF& p) {
            const QPointF d = detail::MapPoint(device, p);
            inSource.Add(d);
            inOutput.Add(detail::MapPoint(dest, d));
        };
        ForEachPolyPoint(raw, type, add);
        // The first segment starts at the current position, which the record itself does not
        // store.
        if (IsPolyTo(type))
            add(cur.curPos);
        source = inSource.Rect();
        b = inOutput.Rect();
    } else {
        // The recorded rectangle is already in source device pixels, so neither the world
        // transform nor the page mapping applies.
        source = b;
        b = MapInclusive(dest, b);
    }
    // Kept as a pair: SourceDeviceRect recognises the output rectangle and answers with the
    // matching source one.
    resolvedOutput = b;
    resolvedSource = source;
    WriteAt(MutableByteSpan(bytes.data(), bytes.size()), 8, b);
}

// The output area of a record, taken from its own rectangle or else from its geometry. For types
// not handled here the result stays empty. It has to be called before the record moves the current
// position.
RECTL TPlaybackState::DrawnBounds(const ENHMETARECORD& rec) const {
    RECTL b{0, 0, -1, -1};
    if (rec.GetBounds(b))
        return b;
    const ByteSpan bytes = rec.Bytes();
    const QTransform& full = Full();  // nothing here changes the mapping
    switch (rec.Type()) {
    // Arcs, chords and pies count with the full box of their ellipse, which may be larger than the
    // part drawn.
    case EMR_RECTANGLE: case EMR_ELLIPSE: case EMR_ROUNDRECT: case EMR_ARC: case EMR_ARCTO: case EMR_CHORD:
    case EMR_PIE: {
        RECTL box;
        if (ReadAt(bytes, 8, box))
            b = MapBox(full, box);
        break;
    }
    // The line starts at the current position, so that still has to be the old one.
    case EMR_LINETO: {
        POINTL p;
        if (ReadAt(bytes, 8, p))
            b = detail::PointsBounds({detail::MapPoint(full, cur.curPos), detail::MapPoint(full, QPointF(p.x, p.y))});
        break;
    }
    case EMR_SETPIXELV: case EMR_EXTFLOODFILL: {
        POINTL p;
        if (ReadAt(bytes, 8, p))
            b = detail::PointsBounds({detail::MapPoint(full, QPointF(p.x, p.y))});
        break;
    }
    // Uses the square around the full circle, whatever angle is swept.
    case EMR_ANGLEARC: {
        EMRANGLEARC a;
        if (ReadAt(bytes, 0, a)) {
            const double r = a.nRadius, x = a.ptlCenter.x, y = a.ptlCenter.y;
            b = detail::PointsBounds({detail::MapPoint(full, QPointF(x - r, y - r)), detail::MapPoint(full, QPointF(x + r, y - r)),
                                      detail::MapPoint(full, QPointF(x - r, y + r)), detail::MapPoint(full, QPointF(x + r, y + r))});
        }
        break;
    }
    default:
        break;
    }
    return b;
}

// Lends the record a view of the metafile's data without copying it; a copy is made when the
// record is measured or changed. The data must stay alive until then. The record counts as checked
// because loading did that.
void TPlaybackState::Hand(ENHMETARECORD& rec, const TEmfRecordView& view) {
    rec.source_ = view.data;
    rec.sourceSize_ = view.size;
    // Measuring waits until someone asks for the rectangle or Play needs it.
    rec.pending_ = HasBounds(view.type) ? this : nullptr;
    rec.checked_ = true;
    handed = &rec;
}

// A changed mapping is written before the record, which would otherwise be drawn through the old
// one. Without a canvas nothing is written, and playback just keeps its state.
void TPlaybackState::Out(ByteSpan bytes, const RECTL& bounds) {
    if (!dc)
        return;
    if (dirty)
        FlushTransform();
    dc->Append(bytes, bounds);
}

void TPlaybackState::Out(const std::string& bytes, const RECTL& bounds) { Out(detail::AsBytes(bytes), bounds); }

// Writes the complete mapping as a single world transform. Several mapping changes in a row thus
// cost one record, written when something next goes out through Out.
void TPlaybackState::FlushTransform() {
    if (!dc || !dirty)
        return;
    dirty = false;
    // Written in place: the transform changes with every saved or restored state.
    const XFORM xform = ToXform(Full());
    // 8 bytes of type and size plus six 4-byte floats make a record of 32 bytes.
    const uint32_t head[2] = {EMR_SETWORLDTRANSFORM, uint32_t(8 + sizeof xform)};
    uint8_t record[8 + sizeof xform];
    std::memcpy(record, head, 8);
    std::memcpy(record + 8, &xform, sizeof xform);
    dc->Append(ByteSpan(record, sizeof record));
}

// Repeats the canvas's clip rectangles in their order, each with its own combine mode. They are
// output pixels, which the transform does not affect, so nothing is flushed first.
void TPlaybackState::WriteCanvasClip() {
    if (!dc)
        return;
    for (const auto& [mode, rect] : dc->ClipRects())
        dc->Append(detail::AsBytes(RegionRecord(mode, {RECTL{rect.left, rect.top, rect.right, rect.bottom}})));
}

// Returns the rewritten record, or an empty string when the region header or one of its rectangles
// lies outside the record.
std::string TPlaybackState::MapRegion(ByteSpan rec, size_t offset, uint32_t cbRgnData) const {
    // The record up to the region data, then the region with every rectangle
    // mapped from source device pixels to output pixels.
    std::string out(reinterpret_cast<const char*>(rec.data()), offset);
    RGNDATAHEADER h;
    if (cbRgnData < sizeof h || !ReadAt(rec, offset, h))
        return {};
    std::vector<RECTL> rects;
    // nCount comes from the data; the first rectangle that cannot be read ends the loop, however
    // large the count.
    for (uint32_t i = 0; i < h.nCount; ++i) {
        RECTL r;
        if (!ReadAt(rec, offset + sizeof h + uint64_t(i) * sizeof r, r))
            return {};
        const QPointF a = detail::MapPoint(dest, QPointF(r.left, r.top)), b = detail::MapPoint(dest, QPointF(r.right, r.bottom));
        // The right and bottom of a region rectangle are already outer edges, so no 1 is added.
        // Sorting keeps the rectangle valid when dest mirrors.
        rects.push_back(RECTL{detail::ToInt32(std::min(a.x(), b.x())), detail::ToInt32(std::min(a.y(), b.y())),
                              detail::ToInt32(std::max(a.x(), b.x())), detail::ToInt32(std::max(a.y(), b.y()))});
    }
    h.rcBound = MapInclusive(dest, h.rcBound);
    h.dwSize = sizeof h;
    // The sizes are worked out afresh from the rectangles written, as the source may have had
    // extra bytes behind them.
    h.nRgnSize = uint32_t(rects.size() * sizeof(RECTL));
    out.append(reinterpret_cast<const char*>(&h), sizeof h);
    for (const RECTL& r : rects)
        out.append(reinterpret_cast<const char*>(&r), sizeof r);
    // The record's total size sits at offset 4. The region size is at 8 in the clip record and at
    // 24 in the others, where the 16-byte bounds come first.
    const uint32_t size = uint32_t(out.size()), cb = uint32_t(sizeof h + rects.size() * sizeof(RECTL));
    std::memcpy(out.data() + 4, &size, 4);
    // cbRgnData sits right before the region data's record-specific fields.
    const size_t cbAt = offset == sizeof(EMREXTSELECTCLIPRGN) ? 8 : 24;
    std::memcpy(out.data() + cbAt, &cb, 4);
    return out;
}

// Stock objects have the same handle in every metafile and pass through. 0 means that the output
// has no object for this source handle.
uint32_t TPlaybackState::Remap(const HANDLETABLE& table, uint32_t handle) const {
    if (IsStockObject(handle))
        return handle;
    return handle < table.objectHandle.size() ? table.objectHandle[handle] : 0;
}

void TPlaybackState::Begin() {
    if (!dc)
        return;
    // An eighth more bytes and 8 more records leave room for what playback adds; this is a
    // capacity, not a limit.
    dc->Reserve(source.Bytes().size() + source.Bytes().size() / 8, source.Records().size() + 8);
    // The former playback is remembered and put back by End, so that one enumeration can run
    // inside another on the same canvas.
    previous = dc->Playback();
    dc->SetPlayback(this);
    dc->Append(detail::AsBytes(RecordBuilder(EMR_SAVEDC).Finish()));
    // The first record sent through Out is then preceded by the mapping, even if the source never
    // sets one.
    dirty = true;
}

// Undoes Begin and releases what the source left behind. On a closed canvas just the former
// playback is restored.
void TPlaybackState::End(HANDLETABLE& table) {
    if (!dc)
        return;
    dc->SetPlayback(previous);
    if (dc->Closed())
        return;
    // Unwinds the source's unmatched saves together with the one from Begin: with 2 left over the
    // record restores by -3.
    dc->Append(detail::AsBytes(RecordBuilder(EMR_RESTOREDC).I32(-int32_t(saved.size() + 1)).Finish()));
    saved.clear();
    // Deleted after the restore, when the output no longer has these objects selected. Entries are
    // cleared as they go.
    for (uint32_t& h : table.objectHandle) {
        if (h != 0) {
            dc->Append(detail::AsBytes(RecordBuilder(EMR_DELETEOBJECT).U32(h).Finish()));
            dc->FreeHandle(h);
            h = 0;
        }
    }
}

// Follows one record in cur and writes its counterpart to the canvas. False means the record was
// refused; a record that is skipped or has no effect still gives true. Rectangles are taken before
// cur moves, because they depend on the old state.
bool TPlaybackState::Play(const ENHMETARECORD& rec, HANDLETABLE& table) {
    const uint32_t type = rec.Type();
    // The record handed to the callback keeps the rectangle of the state it
    // was handed in, whatever else the callback plays first.
    if (handed && handed != &rec && handed->pending_ == this)
        handed->Resolve();
    // The output needs the record's rectangle; so does a record whose
    // rectangle follows the current position this record is about to move.
    if (dc || IsPolyTo(type) ||
        ((type == EMR_EXTTEXTOUTA || type == EMR_EXTTEXTOUTW) && (cur.textAlign & TA_UPDATECP)))
        rec.Resolve();
    // Taken after any measuring above, since that moves the record into its own buffer and would
    // leave an earlier span behind.
    const ByteSpan b = rec.Raw();
    if (type == EMR_HEADER || type == EMR_EOF)
        return true;
    // Records as loaded were checked then; changed ones are checked again.
    if (type < EMR_MIN || type > EMR_MAX || (!rec.checked_ && !CheckEmfRecord(b).empty()))
        return false;
    // A read outside the record gives 0.
    auto u32 = [&](uint64_t at) {
        uint32_t v = 0;
        ReadAt(b, at, v);
        return v;
    };
    auto i32 = [&](uint64_t at) { return int32_t(u32(at)); };
    auto point = [&](uint64_t at) { return QPointF(i32(at), i32(at + 4)); };
    // The record with the output's handle in place of the source's.
    auto outWithHandle = [&](uint32_t h) {
        if (!dc)
            return;
        Out(b, RECTL{0, 0, -1, -1});
        // The record was just appended, so it fills the last b.size() bytes of the output. With
        // 500 bytes written and a 12-byte record, the handle goes to 500 - 12 + 8 = 496.
        std::memcpy(dc->bytes_.data() + dc->bytes_.size() - b.size() + 8, &h, 4);
    };
    // Without a canvas nobody needs the rectangle, so the measuring is saved.
    auto drawnBounds = [&] { return dc ? DrawnBounds(rec) : RECTL{0, 0, -1, -1}; };
    const bool scalable = cur.mapMode == MM_ISOTROPIC || cur.mapMode == MM_ANISOTROPIC;

    switch (type) {
    case EMR_SETMAPMODE: {
        const int32_t mode = i32(8);
        if (mode < MM_TEXT || mode > MM_ANISOTROPIC)
            return false;
        if ((mode == MM_ISOTROPIC || mode == MM_ANISOTROPIC) && !scalable && cur.mapMode != MM_TEXT) {
            // Leaving a metric mode keeps its scale in the extents.
            const QTransform page = Page();
            // At 4 pixels per millimetre MM_LOMETRIC has the scales 0.4 and -0.4, so the viewport
            // extents become 4000 and -4000 against a window of 10000. Page() must be read before
            // the mode changes.
            cur.winExt = QPointF(10000, 10000);
            cur.vpExt = QPointF(10000 * page.m11(), 10000 * page.m22());
        }
        cur.mapMode = mode;
        Changed();
        return true;
    }
    // Mapping records change cur and write nothing themselves; FlushTransform carries their effect
    // into the output.
    case EMR_SETWINDOWORGEX: cur.winOrg = point(8); Changed(); return true;
    case EMR_SETVIEWPORTORGEX: cur.vpOrg = point(8); Changed(); return true;
    case EMR_SETWINDOWEXTEX:
    case EMR_SETVIEWPORTEXTEX: {
        const QPointF e = point(8);
        if (!scalable || e.x() == 0 || e.y() == 0)
            return true;  // ignored, as by the platform, outside the scalable modes
        (type == EMR_SETWINDOWEXTEX ? cur.winExt : cur.vpExt) = e;
        Changed();
        return true;
    }
    case EMR_SCALEWINDOWEXTEX:
    case EMR_SCALEVIEWPORTEXTEX: {
        EMRSCALEEXTEX s;
        ReadAt(b, 0, s);
        if (!scalable || s.xDenom == 0 || s.yDenom == 0 || s.xNum == 0 || s.yNum == 0)
            return true;
        QPointF& e = type == EMR_SCALEWINDOWEXTEX ? cur.winExt : cur.vpExt;
        // The extents are floating point, so 100 times 3 over 2 is 150 and uneven results keep
        // their fraction.
        e = QPointF(e.x() * s.xNum / s.xDenom, e.y() * s.yNum / s.yDenom);
        Changed();
        return true;
    }
    case EMR_SETWORLDTRANSFORM: {
        EMRSETWORLDTRANSFORM w;
        ReadAt(b, 0, w);
        cur.world = ToQ(w.xform);
        Changed();
        return true;
    }
    case EMR_MODIFYWORLDTRANSFORM: {
        EMRMODIFYWORLDTRANSFORM w;
        ReadAt(b, 0, w);
        const QTransform x = ToQ(w.xform);
        switch (w.iMode) {
        case MWT_IDENTITY: cur.world = QTransform(); break;
        // The left factor applies first, so here the record's transform acts before the present
        // one, and in the next case after it.
        case MWT_LEFTMULTIPLY: cur.world = x * cur.world; break;
        case MWT_RIGHTMULTIPLY: cur.world = cur.world * x; break;
        case MWT_SET: cur.world = x; break;
        default: return false;
        }
        Changed();
        return true;
    }
    case EMR_SAVEDC:
        // Keeps the whole of cur, so font, position and alignment return together with the
        // mapping.
        saved.push_back(cur);
        Out(b, RECTL{0, 0, -1, -1});
        return true;
    case EMR_RESTOREDC: {
        const int32_t rel = i32(8);
        // Negative values count back from the newest state, positive ones name a level from the
        // oldest. With 3 states saved, 2 gives 3 - 2 + 1 = 2 levels, back to the second one saved;
        // 0 gives 4 and is refused.
        const int64_t levels = rel < 0 ? -int64_t(rel) : int64_t(saved.size()) - rel + 1;
        if (levels < 1 || levels > int64_t(saved.size()))
            return false;  // beyond the source's own saved states
        cur = saved[saved.size() - size_t(levels)];
        saved.resize(saved.size() - size_t(levels));
        // Written as a relative count, because the output holds further saves below the source's
        // own, and an absolute level would reach the wrong one.
        Out(RecordBuilder(EMR_RESTOREDC).I32(-int32_t(levels)).Finish());
        Changed();
        return true;
    }
    case EMR_SELECTOBJECT: {
        const uint32_t h = u32(8);
        if (IsStockObject(h)) {
            // Other stock objects, such as pens and brushes, leave the text font alone.
            if (IsFontStock(h))
                cur.font = detail::DefaultFont();
            Out(b, RECTL{0, 0, -1, -1});
            return true;
        }
        // The font is followed even without a canvas, since measuring text needs it.
        if (h < isFont.size() && isFont[h])
            cur.font = fonts[h];
        // A handle that was never created, or is already deleted, selects nothing and is not an
        // error.
        const uint32_t out = Remap(table, h);
        if (out != 0)
            outWithHandle(out);
        return true;
    }
    case EMR_DELETEOBJECT: {
        const uint32_t h = u32(8);
        if (IsStockObject(h))
            return true;
        // The slot is free again, but cur.font stays: deleting does not change what is selected
        // for measuring.
        if (h < isFont.size())
            isFont[h] = false;
        const uint32_t out = Remap(table, h);
        if (out != 0) {
            outWithHandle(out);
            if (dc)
                dc->FreeHandle(out);
            // Cleared so that End does not delete the object a second time.
            table.objectHandle[h] = 0;
        }
        return true;
    }
    case EMR_SELECTPALETTE: case EMR_SETPALETTEENTRIES: case EMR_RESIZEPALETTE: case EMR_SETCOLORSPACE:
    case EMR_DELETECOLORSPACE: {
        // These records keep their handle at offset 8, as object selection does, so the same
        // replacement works for them.
        const uint32_t h = u32(8);
        const uint32_t out = Remap(table, h);
        if (out != 0)
            outWithHandle(out);
        if (type == EMR_DELETECOLORSPACE && out != 0 && !IsStockObject(h)) {
            if (dc)
                dc->FreeHandle(out);
            table.objectHandle[h] = 0;
        }
        return true;
    }
    case EMR_SETTEXTALIGN:
        cur.textAlign = u32(8);
        Out(b, RECTL{0, 0, -1, -1});
        return true;
    case EMR_MOVETOEX:
        cur.curPos = point(8);
        Out(b, RECTL{0, 0, -1, -1});
        return true;
    case EMR_LINETO: {
        // Measured first, as the line runs from the position that the next statement overwrites.
        const RECTL drawn = drawnBounds();
        cur.curPos = point(8);
        Out(b, drawn);
        return true;
    }
    case EMR_EXTSELECTCLIPRGN: {
        EMREXTSELECTCLIPRGN r;
        ReadAt(b, 0, r);
        // Without region data there is nothing to map, and the record goes out unchanged.
        if (r.cbRgnData == 0) {
            Out(b, RECTL{0, 0, -1, -1});
        } else {
            const std::string mapped = MapRegion(b, sizeof r, r.cbRgnData);
            if (mapped.empty())
                return false;
            Out(mapped);
        }
        // A reset or a new region must not undo the canvas's own clipping.
        if (r.iMode == RGN_COPY)
            WriteCanvasClip();
        return true;
    }
    case EMR_FILLRGN: case EMR_FRAMERGN: case EMR_INVERTRGN: case EMR_PAINTRGN: {
        const size_t offset = type == EMR_FILLRGN ? sizeof(EMRFILLRGN)
                              : type == EMR_FRAMERGN ? sizeof(EMRFRAMERGN)
                                                     : sizeof(EMRINVERTRGN);
        // The region size follows the 16-byte bounds, at offset 24; for fills and frames the brush
        // handle comes next, at 28.
        std::string mapped = MapRegion(b, offset, u32(24));
        if (mapped.empty())
            return false;
        if (type == EMR_FILLRGN || type == EMR_FRAMERGN) {
            // Without a brush in the output nothing can be painted, so the record is skipped.
            const uint32_t brush = Remap(table, u32(28));
            if (brush == 0)
                return true;
            std::memcpy(mapped.data() + 28, &brush, 4);
        }
        // The region is device pixels and stays out of the world transform.
        Out(RecordBuilder(EMR_SETWORLDTRANSFORM).Struct(XFORM{1, 0, 0, 1, 0, 0}).Finish());
        Out(mapped, drawnBounds());
        // The identity transform has replaced the real mapping, which must be written again before
        // the next record.
        dirty = true;
        return true;
    }
    case EMR_GDICOMMENT: {
        // EMF+ records in a dual file would be placed by their own
        // transforms; the output keeps only the GDI drawing.
        uint32_t id = 0;
        if (u32(8) >= 4 && ReadAt(b, 12, id) && id == 0x2B464D45)
            return true;
        Out(b, RECTL{0, 0, -1, -1});
        return true;
    }
    case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: {
        double advance = 0;
        RECTL drawn = drawnBounds();
        const bool updateCp = (cur.textAlign & TA_UPDATECP) != 0;
        // Measured again just for the advance, which is needed even when there is no canvas.
        if (updateCp)
            TextRecordBounds(b, &advance);
        const QTransform full = Full();
        if (full.determinant() < 0) {
            // A mirroring mapping (y growing upwards) keeps text upright on
            // the platform: draw it through the mapping mirrored once more
            // about the text's own baseline.
            EMRTEXT t;
            ReadAt(b, offsetof(EMREXTTEXTOUT, emrtext), t);
            const double ry = updateCp ? cur.curPos.y() : t.ptlReference.y;
            // Sends y to 2 * ry - y, which leaves the baseline in place: with ry at 100, 90
            // becomes 110. As the left factor it acts before the full mapping, and the two
            // mirrorings cancel out.
            const QTransform flip(1, 0, 0, -1, 0, 2 * ry);
            std::string copy(reinterpret_cast<const char*>(b.data()), b.size());
            if (!RectEmpty(t.rcl)) {
                // The text's rectangle is mirrored in advance so that it ends up where it was
                // meant. With ry at 100, 80 to 110 becomes 90 to 120; top and bottom trade places
                // to stay in order.
                const RECTL r{t.rcl.left, detail::ToInt32(2 * ry - t.rcl.bottom), t.rcl.right,
                              detail::ToInt32(2 * ry - t.rcl.top)};
                std::memcpy(copy.data() + offsetof(EMREXTTEXTOUT, emrtext.rcl), &r, sizeof r);
            }
            dirty = false;  // replaced right away by the mirrored one
            Out(RecordBuilder(EMR_SETWORLDTRANSFORM).Struct(ToXform(flip * full)).Finish());
            Out(copy, drawn);
            // Brings the normal mapping back before the next record.
            dirty = true;
        } else {
            Out(b, drawn);
        }
        // Moved after the text has been written, because both the flip and the bounds start from
        // the old position.
        if (updateCp)
            cur.curPos += QPointF(advance, 0);
        return true;
    }
    default:
        break;
    }

    if (CreatesObject(type)) {
        const uint32_t h = u32(8);
        // Slot 0 stands for the metafile itself and cannot hold an object; a number beyond the
        // table has no slot.
        if (h == 0 || h >= table.objectHandle.size())
            return false;
        // The source may reuse a slot without deleting its object. The old output object is
        // deleted here, as its handle is about to be forgotten.
        if (table.objectHandle[h] != 0 && dc) {
            Out(RecordBuilder(EMR_DELETEOBJECT).U32(table.objectHandle[h]).Finish());
            dc->FreeHandle(table.objectHandle[h]);
        }
        table.objectHandle[h] = 0;
        // The font is kept under the source's handle, from where a later select copies it into
        // cur.
        if (type == EMR_EXTCREATEFONTINDIRECTW && h < fonts.size()) {
            ReadAt(b, offsetof(EMREXTCREATEFONTINDIRECTW, elfw), fonts[h]);
            isFont[h] = true;
        } else if (h < isFont.size()) {
            isFont[h] = false;
        }
        // Without a canvas the table entry stays 0, while the font above is remembered all the
        // same.
        if (dc) {
            const uint32_t out = dc->AllocHandle();
            table.objectHandle[h] = out;
            outWithHandle(out);
        }
        return true;
    }

    const RECTL drawn = drawnBounds();
    if (IsPolyTo(type)) {
        // The last point becomes the current position; a record without readable points leaves it
        // where it was.
        QPointF last;
        if (ForEachPolyPoint(b, type, [&](const QPointF& p) { last = p; }))
            cur.curPos = last;
    }
    // The coordinates stay in the source's logical units, since the transform written beforehand
    // places them.
    Out(b, drawn);
    return true;
}

// ---- enumeration ---------------------------------------------------------

namespace {

// Ends the enumeration's output also when the callback throws.
struct EnumGuard {
    TPlaybackState& state;
    HANDLETABLE& table;
    // An exception leaving a destructor would end the program, so it is stopped here.
    ~EnumGuard() {
        try {
            state.End(table);
        } catch (const Exception&) {
            // The canvas was closed under the enumeration: nothing to finish.
        }
    }
};

}  // namespace

// Returns false for an empty metafile, a missing callback, a closed canvas, or a callback that
// stops by returning 0. A null dc is allowed: records are still handed out with their rectangles,
// but nothing is drawn.
bool EnumEnhMetaFile(HDC dc, const TMetafile& metafile, ENHMFENUMPROC proc, void* data, const RECTL* destRect) {
    if (metafile.Empty() || !proc)
        return false;
    const RECTL rect = destRect ? *destRect : RECTL{0, 0, metafile.Width(), metafile.Height()};
    if (dc && dc->Closed())
        return false;
    TPlaybackState state(dc, metafile, rect);
    HANDLETABLE table;
    table.objectHandle.assign(std::max<size_t>(metafile.Header().nHandles, 1), 0);
    table.state = &state;
    const int nObjects = int(table.objectHandle.size());
    bool completed = true;
    state.Begin();
    {
        // The inner block makes End run before the frame is extended below. state and table are
        // declared outside it because the guard still uses them on leaving.
        EnumGuard guard{state, table};
        ENHMETARECORD rec;  // one buffer for all records
        for (const TEmfRecordView& view : metafile.Records()) {
            // The one record is pointed at new data each time round, so a callback that wants to
            // keep it has to copy it.
            state.Hand(rec, view);
            if (proc(dc, &table, &rec, nObjects, data) == 0) {
                completed = false;
                break;
            }
        }
    }
    // The destination counts towards the frame even where nothing was drawn, and also after an
    // early stop. The frame takes inclusive pixels, hence the 1 taken off.
    if (dc && rect.right > rect.left && rect.bottom > rect.top)
        dc->IncludeInFrame(RECTL{rect.left, rect.top, rect.right - 1, rect.bottom - 1});
    return completed;
}

// Works with the table passed to the callback, while that enumeration is running, and with the
// same dc. nObjects is ignored because the table knows its own size.
bool PlayEnhMetaFileRecord(HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, unsigned nObjects) {
    (void)nObjects;
    if (!table || !table->state || !record)
        return false;
    if (dc != table->state->dc)
        return false;
    return table->state->Play(*record, *table);
}

RECTL SourceDeviceRect(const HANDLETABLE* table, const RECTL& r) {
    if (!table || !table->state || RectEmpty(r))
        return r;
    const TPlaybackState& state = *table->state;
    // The rectangle last measured has its source kept, which avoids rounding: at a scale of 0.1 an
    // edge at 103 becomes 10, and mapping that back would give 100.
    if (SameRect(r, state.resolvedOutput))
        return state.resolvedSource;
    return MapBack(state.destBack, r);
}

namespace {

// The result of playing is ignored, so one refused record does not stop the rest of the picture.
int PlayAll(HDC dc, HANDLETABLE* table, ENHMETARECORD* record, int nObjects, void*) {
    PlayEnhMetaFileRecord(dc, table, record, unsigned(nObjects));
    return 1;
}

}  // namespace

bool PlayEnhMetaFile(HDC dc, const TMetafile& metafile, const RECTL& destRect) {
    return EnumEnhMetaFile(dc, metafile, PlayAll, nullptr, &destRect);
}

}  // namespace platform
