// The state of one enumeration: the source's device-context state as its
// records change it, and how it maps onto the output.
#pragma once

#include "platform/gdi/emfformat.h"
#include "platform/gdi/enummetafile.h"
#include "platform/gdi/metafile.h"

#include <QPointF>
#include <QTransform>

#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace detail {

struct DCState {
    int32_t mapMode = MM_TEXT;
    QPointF winOrg{0, 0}, vpOrg{0, 0};
    QPointF winExt{1, 1}, vpExt{1, 1};
    QTransform world;
    LOGFONTW font{};
    uint32_t textAlign = 0;
    QPointF curPos{0, 0};
};

LOGFONTW DefaultFont();

}  // namespace detail

struct TPlaybackState {
    TPlaybackState(HDC dc, const TMetafile& source, const RECTL& destRect);

    // Logical -> source device, and the whole way to the output.
    QTransform Page() const;
    const QTransform& Full() const {
        if (!fullValid) {
            full = cur.world * Page() * dest;
            fullValid = true;
        }
        return full;
    }
    // The source's mapping changed: the output's transform must follow.
    void Changed() {
        dirty = true;
        fullValid = false;
    }

    // Sets the bounds of a record's bytes to output pixels (see enummetafile.h).
    void PrepareBounds(std::vector<uint8_t>& bytes) const;
    // Copies a source record into rec, its bounds to be prepared when read.
    void Hand(ENHMETARECORD& rec, const TEmfRecordView& view);
    bool Play(const ENHMETARECORD& rec, HANDLETABLE& table);
    void Begin();
    void End(HANDLETABLE& table);

    HDC dc;
    const TMetafile& source;
    QTransform dest;            // source device pixels -> output pixels
    std::optional<QTransform> destBack;  // its inverse, when it has one
    double pxPerMmX, pxPerMmY;  // of the source's reference device
    detail::DCState cur;
    std::vector<detail::DCState> saved;
    std::vector<LOGFONTW> fonts;  // by source handle
    std::vector<bool> isFont;
    bool dirty = true;  // the output's world transform needs writing
    TPlaybackState* previous = nullptr;
    const ENHMETARECORD* handed = nullptr;  // the record the callback has now
    mutable QTransform full;
    mutable bool fullValid = false;
    // The rectangle last given to a record, in output pixels and in the
    // source's device units.
    mutable RECTL resolvedOutput{0, 0, -1, -1}, resolvedSource{0, 0, -1, -1};
    // The characters of the text run being measured, kept from record to
    // record so that measuring allocates only for a longer text.
    mutable std::u16string runText;

private:
    void Out(ByteSpan bytes, const RECTL& bounds);
    void Out(const std::string& bytes, const RECTL& bounds = RECTL{0, 0, -1, -1});
    void FlushTransform();
    void WriteCanvasClip();
    RECTL DrawnBounds(const ENHMETARECORD& rec) const;
    RECTL TextRecordBounds(ByteSpan rec, double* advance) const;
    std::string MapRegion(ByteSpan rec, size_t offset, uint32_t cbRgnData) const;
    uint32_t Remap(const HANDLETABLE& table, uint32_t handle) const;
};

}  // namespace platform
