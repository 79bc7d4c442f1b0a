/*
 * Each drawing call here is turned into one or more enhanced-metafile records appended to a single
 * byte string, with a view kept for each record. Append is the common path: it adds the bytes,
 * keeps the views pointing at them and widens the drawn bounds. Beside the records the canvas
 * follows the state later calls depend on: object slots, the selected font, text alignment, the
 * current position and the clipping stack. The header's space is reserved at the start and filled
 * by Close, which must come last because the counts, bounds and frame are known only then. Close
 * then moves the recording into the target picture.
 */
#include "platform/gdi/metafilecanvas.h"

#include "platform/exceptions.h"
#include "platform/gdi/charsets.h"
#include "platform/gdi/emfwriter_p.h"
#include "platform/gdi/enummetafile.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/playback_p.h"
#include "platform/gdi/screen.h"
#include "platform/gdi/textextent_p.h"

#include <cmath>

namespace platform {

using detail::AsBytes;
using detail::RecordBuilder;

// The target is held by pointer and written only in Close, which the destructor may also call, so
// it must outlive the canvas.
TMetafileCanvas::TMetafileCanvas(TMetafile& target, int width, int height)
    : target_(&target), width_(width), height_(height) {
    // Zero bytes hold the header's place, so that later records already stand at their final
    // offsets; Close copies the real header over them.
    bytes_.assign(sizeof(ENHMETAHEADER), '\0');
    views_.push_back(TEmfRecordView{EMR_HEADER, uint32_t(sizeof(ENHMETAHEADER)),
                                    reinterpret_cast<const uint8_t*>(bytes_.data())});
    // Text is measured with this description until SelectFont replaces it.
    font_lf_ = detail::DefaultFont();
}

// An open recording still reaches the target here. Exceptions stop in this destructor, because one
// leaving it would end the program.
TMetafileCanvas::~TMetafileCanvas() {
    if (!closed_) {
        try {
            Close();
        } catch (...) {
        }
    }
}

void TMetafileCanvas::CheckOpen() const {
    if (closed_)
        throw Exception("The metafile canvas is closed");
}

// Entry for records built elsewhere. One such call marks the whole recording as foreign for good,
// and Close then hands over the bytes alone instead of the bytes with their views.
void TMetafileCanvas::WriteRecord(ByteSpan record, const RECTL& bounds) {
    CheckOpen();
    foreign_ = true;
    Append(record, bounds);
}

void TMetafileCanvas::Append(ByteSpan record, const RECTL& bounds) {
    CheckOpen();
    // The old start is remembered because append may move the buffer, which would leave the
    // existing views pointing at the former place.
    const char* base = bytes_.data();
    const size_t at = bytes_.size();
    bytes_.append(reinterpret_cast<const char*>(record.data()), record.size());
    if (bytes_.data() != base)
        Rebase(base);
    uint32_t type = 0;
    ReadAt(record, 0, type);
    views_.push_back(TEmfRecordView{type, uint32_t(record.size()), reinterpret_cast<const uint8_t*>(bytes_.data()) + at});
    // Empty bounds, the default argument, leave the picture's bounds as they are, so state records
    // do not widen them.
    bounds_ = UnionRect(bounds_, bounds);
}

// Each view keeps its offset from the old start and gets the same offset from the new one. It has
// to run after anything that moves bytes_, before a view is read.
void TMetafileCanvas::Rebase(const char* oldBase) {
    const auto* base = reinterpret_cast<const uint8_t*>(bytes_.data());
    for (TEmfRecordView& v : views_)
        v.data = base + (v.data - reinterpret_cast<const uint8_t*>(oldBase));
}

// Searches upward from firstFree_, below which no slot is free, and grows the table when all are
// taken. With 1 and 2 in use and 1 released, the next call returns 1 again.
uint32_t TMetafileCanvas::AllocHandle() {
    size_t i = firstFree_;
    while (i < used_.size() && used_[i])
        ++i;
    if (i == used_.size())
        used_.push_back(true);
    else
        used_[i] = true;
    firstFree_ = i + 1;
    // The header stores its handle count in 16 bits, so slot numbers from 0xFFFF on are refused.
    if (i >= 0xFFFF)
        throw Exception("Too many objects in the metafile");
    return uint32_t(i);
}

// Slot 0 and numbers beyond the table are ignored. The table does not shrink, so its size still
// covers the highest slot ever given out, which Close needs for the handle count.
void TMetafileCanvas::FreeHandle(uint32_t handle) {
    if (handle > 0 && handle < used_.size()) {
        used_[handle] = false;
        firstFree_ = std::min<size_t>(firstFree_, handle);
    }
}

void TMetafileCanvas::Reserve(size_t bytes, size_t records) {
    if (closed_)
        return;
    // Growing the string moves it, hence the rebase. When the capacity is already enough, nothing
    // moves and the views stay as they are.
    if (bytes_.capacity() < bytes_.size() + bytes) {
        const char* base = bytes_.data();
        bytes_.reserve(bytes_.size() + bytes);
        Rebase(base);
    }
    views_.reserve(views_.size() + records);
}

void TMetafileCanvas::IncludeInFrame(const RECTL& rect) { frameBounds_ = UnionRect(frameBounds_, rect); }

void TMetafileCanvas::StretchDraw(const RECTL& rect, const TMetafile& picture) {
    CheckOpen();
    if (picture.Empty())
        return;
    PlayEnhMetaFile(this, picture, rect);
}

// The size comes from the picture's frame in screen pixels. An empty picture gives a zero size and
// StretchDraw returns without writing anything.
void TMetafileCanvas::Draw(int x, int y, const TMetafile& picture) {
    StretchDraw(RECTL{x, y, x + picture.Width(), y + picture.Height()}, picture);
}

// The clip is kept twice: as a record for whoever plays the file, and in clip_ for callers of
// ClipRects. Both must change together, here and in the calls below.
void TMetafileCanvas::IntersectClipRect(const RECTL& rect) {
    CheckOpen();
    Append(AsBytes(RecordBuilder(EMR_INTERSECTCLIPRECT).Rect(rect).Finish()));
    clip_.emplace_back(RGN_AND, rect);
}

void TMetafileCanvas::ExcludeClipRect(const RECTL& rect) {
    CheckOpen();
    Append(AsBytes(RecordBuilder(EMR_EXCLUDECLIPRECT).Rect(rect).Finish()));
    clip_.emplace_back(RGN_DIFF, rect);
}

void TMetafileCanvas::SaveDC() {
    CheckOpen();
    Append(AsBytes(RecordBuilder(EMR_SAVEDC).Finish()));
    // The whole clip list is copied, so RestoreDC can bring it back however many rectangles were
    // added since.
    savedClip_.push_back(clip_);
}

void TMetafileCanvas::RestoreDC(int relative) {
    CheckOpen();
    // A negative argument counts back from the latest save, a positive one names a save level from
    // 1. With three saves, -1 gives 1 level and restores the last one, while 1 gives 3 levels and
    // restores the first.
    const int levels = relative < 0 ? -relative : int(savedClip_.size()) - relative + 1;
    // Zero, or a level that was never saved, writes no record, so the recording and savedClip_
    // stay in step.
    if (levels < 1 || levels > int(savedClip_.size()))
        return;
    // The record takes the relative form only, so a positive level is written as the equivalent
    // negative count.
    Append(AsBytes(RecordBuilder(EMR_RESTOREDC).I32(-levels).Finish()));
    clip_ = savedClip_[savedClip_.size() - size_t(levels)];
    savedClip_.resize(savedClip_.size() - size_t(levels));
}

void TMetafileCanvas::SetTextColor(COLORREF color) {
    CheckOpen();
    Append(AsBytes(RecordBuilder(EMR_SETTEXTCOLOR).U32(color).Finish()));
}

void TMetafileCanvas::SetBkMode(uint32_t mode) {
    CheckOpen();
    Append(AsBytes(RecordBuilder(EMR_SETBKMODE).U32(mode).Finish()));
}

void TMetafileCanvas::SetTextAlign(uint32_t align) {
    CheckOpen();
    Append(AsBytes(RecordBuilder(EMR_SETTEXTALIGN).U32(align).Finish()));
    // Kept because the text calls need it to place their bounds and to know whether the current
    // position moves.
    textAlign_ = align;
}

void TMetafileCanvas::Select(uint32_t handle) {
    Append(AsBytes(RecordBuilder(EMR_SELECTOBJECT).U32(handle).Finish()));
}

// Selects the new object before deleting the old one, since an object still selected must not be
// deleted. The freed slot is reused: three SelectPen calls on a new canvas get handles 1, 2 and 1.
// Stock objects have no slot and are not deleted.
void TMetafileCanvas::Replace(uint32_t& slot, uint32_t handle) {
    Select(handle);
    if (slot != 0 && !IsStockObject(slot)) {
        Append(AsBytes(RecordBuilder(EMR_DELETEOBJECT).U32(slot).Finish()));
        FreeHandle(slot);
    }
    slot = handle;
}

void TMetafileCanvas::SelectFont(int height, const std::u16string& faceName, uint8_t charSet, int weight,
                                 int escapement) {
    CheckOpen();
    LOGFONTW f{};
    f.lfHeight = height;
    f.lfEscapement = escapement;
    f.lfOrientation = escapement;
    f.lfWeight = weight;
    f.lfCharSet = charSet;
    // At most 31 units are copied, so the last of the 32 stays zero and ends the name.
    for (size_t i = 0; i < faceName.size() && i < 31; ++i)
        f.lfFaceName[i] = faceName[i];
    const uint32_t h = AllocHandle();
    Append(AsBytes(RecordBuilder(EMR_EXTCREATEFONTINDIRECTW).U32(h).Struct(f).Finish()));
    Replace(font_, h);
    // The text calls measure with this copy, so it has to match the font selected in the
    // recording.
    font_lf_ = f;
}

void TMetafileCanvas::SelectPen(uint32_t style, int width, COLORREF color) {
    CheckOpen();
    const uint32_t h = AllocHandle();
    Append(AsBytes(RecordBuilder(EMR_CREATEPEN).U32(h).U32(style).I32(width).I32(0).U32(color).Finish()));
    Replace(pen_, h);
}

void TMetafileCanvas::SelectBrush(uint32_t style, COLORREF color, uint32_t hatch) {
    CheckOpen();
    const uint32_t h = AllocHandle();
    Append(AsBytes(RecordBuilder(EMR_CREATEBRUSHINDIRECT).U32(h).U32(style).U32(color).U32(hatch).Finish()));
    Replace(brush_, h);
}

// Stock numbers run in ranges, brushes first, then pens, then fonts, so the order of the tests
// matters. DC_BRUSH and DC_PEN lie above the fonts and are tested by name. The default palette
// writes nothing.
void TMetafileCanvas::SelectStockObject(uint32_t stockObject) {
    CheckOpen();
    const uint32_t h = stockObject | ENHMETA_STOCK_OBJECT;
    if (stockObject <= NULL_BRUSH || stockObject == DC_BRUSH)
        Replace(brush_, h);
    else if (stockObject <= NULL_PEN || stockObject == DC_PEN)
        Replace(pen_, h);
    else if (stockObject != DEFAULT_PALETTE) {
        Replace(font_, h);
        font_lf_ = detail::DefaultFont();
    }
}

namespace {

// Whole-pixel advances whose running sum follows the exact one.
std::vector<double> WholePixels(const std::vector<double>& advances) {
    std::vector<double> dx;
    double exact = 0;
    long done = 0;
    for (double a : advances) {
        exact += a;
        const long next = std::lround(exact);
        dx.push_back(double(next - done));
        done = next;
    }
    return dx;
}

// An EXTTEXTOUT record: the string's bytes (UTF-16 or 8-bit) and one
// spacing value per character when dx has one for each.
std::string TextRecord(uint32_t type, int x, int y, const RECTL& bounds, std::string_view chars, uint32_t nChars,
                       const std::vector<double>& dx) {
    RecordBuilder r(type);
    r.Rect(bounds).U32(GM_COMPATIBLE).F32(0).F32(0);
    r.I32(x).I32(y).U32(nChars);
    // The string and spacing offsets are written as 0 and patched once the position of each is
    // known. The spacing offset stays 0 when no spacing is written.
    const size_t offStringAt = r.Offset();
    r.U32(0).U32(0).Rect(RECTL{0, 0, -1, -1});
    const size_t offDxAt = r.Offset();
    r.U32(0);
    r.PatchU32(offStringAt, uint32_t(r.Offset()));
    // Padding puts the spacing values on a 4-byte boundary, also after an odd number of 8-bit
    // characters.
    r.Raw(chars.data(), chars.size()).Pad4();
    if (dx.size() == nChars) {
        r.PatchU32(offDxAt, uint32_t(r.Offset()));
        for (double d : dx)
            r.I32(int32_t(d));
    }
    return r.Finish();
}

}  // namespace

// With TA_UPDATECP the text starts at the current position and x and y do not count for the
// bounds; afterwards the position moves on by the text's advance. The identity transform fits
// because one logical unit is one pixel.
void TMetafileCanvas::TextOutW(int x, int y, const std::u16string& text) {
    CheckOpen();
    const std::vector<double> dx = WholePixels(detail::CharAdvances(font_lf_, text));
    const bool updateCp = (textAlign_ & TA_UPDATECP) != 0;
    const POINTL ref = updateCp ? pos_ : POINTL{x, y};
    double advance = 0;
    const RECTL bounds = detail::TextBounds(font_lf_, text, dx, textAlign_, ref.x, ref.y, QTransform(), &advance);
    const std::string_view chars(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    Append(AsBytes(TextRecord(EMR_EXTTEXTOUTW, x, y, bounds, chars, uint32_t(text.size()), dx)), bounds);
    if (updateCp)
        pos_.x = detail::ToInt32(double(pos_.x) + advance);
}

// The text is decoded only to measure it; the record keeps the original bytes and their count. A
// single character of two bytes yields one advance against a count of 2, so TextRecord leaves the
// spacing out.
void TMetafileCanvas::TextOutA(int x, int y, const std::string& text) {
    CheckOpen();
    const std::u16string wide = DecodeCharsetText(text, font_lf_.lfCharSet);
    const std::vector<double> dx = WholePixels(detail::CharAdvances(font_lf_, wide));
    const bool updateCp = (textAlign_ & TA_UPDATECP) != 0;
    const POINTL ref = updateCp ? pos_ : POINTL{x, y};
    double advance = 0;
    const RECTL bounds = detail::TextBounds(font_lf_, wide, dx, textAlign_, ref.x, ref.y, QTransform(), &advance);
    // Multi-byte text has no spacing per byte: none is written then.
    Append(AsBytes(TextRecord(EMR_EXTTEXTOUTA, x, y, bounds, text, uint32_t(text.size()), dx)), bounds);
    if (updateCp)
        pos_.x = detail::ToInt32(double(pos_.x) + advance);
}

void TMetafileCanvas::MoveTo(int x, int y) {
    CheckOpen();
    Append(AsBytes(RecordBuilder(EMR_MOVETOEX).I32(x).I32(y).Finish()));
    pos_ = POINTL{x, y};
}

void TMetafileCanvas::LineTo(int x, int y) {
    CheckOpen();
    // The bounds need the old position, so they are computed before pos_ changes. From (10, 20) to
    // (4, 30) they are 4, 20, 10, 30.
    const RECTL b{std::min(pos_.x, x), std::min(pos_.y, y), std::max(pos_.x, x), std::max(pos_.y, y)};
    Append(AsBytes(RecordBuilder(EMR_LINETO).I32(x).I32(y).Finish()), b);
    pos_ = POINTL{x, y};
}

void TMetafileCanvas::Polyline(const std::vector<POINTL>& points) {
    CheckOpen();
    if (points.empty())
        return;
    RECTL b{points[0].x, points[0].y, points[0].x, points[0].y};
    bool small = true;
    // One pass finds the bounds and whether every coordinate fits 16 bits. A single point at 32768
    // turns the whole record into the 32-bit form. The current position is neither used nor moved.
    for (const POINTL& p : points) {
        b = UnionRect(b, RECTL{p.x, p.y, p.x, p.y});
        small = small && p.x >= -32768 && p.x <= 32767 && p.y >= -32768 && p.y <= 32767;
    }
    RecordBuilder r(small ? EMR_POLYLINE16 : EMR_POLYLINE);
    r.Rect(b).U32(uint32_t(points.size()));
    for (const POINTL& p : points) {
        if (small)
            r.I16(int16_t(p.x)).I16(int16_t(p.y));
        else
            r.Point(p);
    }
    Append(AsBytes(r.Finish()), b);
}

// The rectangle's right and bottom are exclusive while bounds are inclusive, hence the minus 1: 0,
// 0, 10, 10 covers pixels 0 to 9. A rectangle of zero width or height gives empty bounds and
// widens nothing.
void TMetafileCanvas::Rectangle(const RECTL& rect) {
    CheckOpen();
    Append(AsBytes(RecordBuilder(EMR_RECTANGLE).Rect(rect).Finish()),
                RECTL{rect.left, rect.top, rect.right - 1, rect.bottom - 1});
}

void TMetafileCanvas::Ellipse(const RECTL& rect) {
    CheckOpen();
    Append(AsBytes(RecordBuilder(EMR_ELLIPSE).Rect(rect).Finish()),
                RECTL{rect.left, rect.top, rect.right - 1, rect.bottom - 1});
}

// Works in a fixed order: delete the objects, write the end record, fill the header from the final
// counts, then hand over. A second call raises, as CheckOpen does for other calls on a closed
// canvas.
void TMetafileCanvas::Close() {
    CheckOpen();
    // Objects of our own go before the end.
    for (uint32_t* slot : {&font_, &pen_, &brush_}) {
        if (*slot != 0 && !IsStockObject(*slot)) {
            // Deselect by selecting the stock object first, as the platform wants.
            const uint32_t stock = slot == &font_ ? SYSTEM_FONT : slot == &pen_ ? BLACK_PEN : WHITE_BRUSH;
            Select(stock | ENHMETA_STOCK_OBJECT);
            Append(AsBytes(RecordBuilder(EMR_DELETEOBJECT).U32(*slot).Finish()));
        }
        *slot = 0;
    }
    // No palette entries, their offset at 16, and the record's own size of 20 repeated as its last
    // field, as the format requires.
    Append(detail::AsBytes(RecordBuilder(EMR_EOF).U32(0).U32(16).U32(20).Finish()));

    const TScreenInfo screen = Screen();
    ENHMETAHEADER h{};
    h.iType = EMR_HEADER;
    h.nSize = sizeof h;
    h.rclBounds = RectEmpty(bounds_) ? RECTL{0, 0, -1, -1} : bounds_;
    const int ppi = screen.pixelsPerInch;
    if (width_ > 0 && height_ > 0) {
        // Pixels become 0.01 mm at 2540 to the inch: 96 pixels at 96 per inch give 2540.
        h.rclFrame = RECTL{0, 0, MulDiv(width_, 2540, ppi), MulDiv(height_, 2540, ppi)};
    } else {
        // The rectangles pictures were drawn into make the frame; what a
        // picture draws beyond its own frame does not widen it.
        const RECTL f = RectEmpty(frameBounds_) ? bounds_ : frameBounds_;
        if (RectEmpty(f))
            h.rclFrame = RECTL{0, 0, 0, 0};
        else
            h.rclFrame = RECTL{MulDiv(f.left, 2540, ppi), MulDiv(f.top, 2540, ppi), MulDiv(f.right + 1, 2540, ppi),
                               MulDiv(f.bottom + 1, 2540, ppi)};
    }
    h.dSignature = ENHMETA_SIGNATURE;
    h.nVersion = ENHMETA_VERSION;
    h.nBytes = uint32_t(bytes_.size());
    h.nRecords = uint32_t(views_.size());
    // The count includes the reserved slot 0, so a recording that used only handle 1 reports 2.
    size_t top = used_.size();
    h.nHandles = uint16_t(std::max<size_t>(top, 1));
    h.szlDevice = SIZEL{screen.width, screen.height};
    h.szlMillimeters = ScreenMillimetersSize();
    // 25400 micrometres make an inch: 1920 pixels at 96 per inch give 508000.
    h.szlMicrometers = SIZEL{MulDiv(screen.width, 25400, ppi), MulDiv(screen.height, 25400, ppi)};
    std::memcpy(bytes_.data(), &h, sizeof h);
    // Set before the hand-over, so that if the target raises, the destructor does not try to close
    // again.
    closed_ = true;
    std::string bytes = std::move(bytes_);
    bytes_.clear();
    std::vector<TEmfRecordView> views = std::move(views_);
    views_.clear();
    // With foreign records the views are dropped and the target works from the bytes alone;
    // otherwise it takes the views as counted here.
    if (foreign_)
        target_->TakeBytes(std::move(bytes));
    else
        target_->AdoptRecording(std::move(bytes), std::move(views));
}

}  // namespace platform
