// The platform's metafile picture: an enhanced metafile held as its bytes,
// loaded from an enhanced metafile or a placeable Windows metafile (which is
// converted to enhanced-metafile records on load), with every record checked
// before anyone reads it.
#pragma once

#include "platform/exceptions.h"
#include "platform/gdi/emfformat.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TStream;

// The bytes are not a picture this class can read (bad signature, truncated
// file, a record whose size or inner offsets leave the record...).
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// One validated record inside a loaded metafile. data points at the record's
// first byte (its type) inside the metafile's own bytes; size bytes follow.
struct TEmfRecordView {
    uint32_t type = 0;
    uint32_t size = 0;
    const uint8_t* data = nullptr;

    ByteSpan Bytes() const { return ByteSpan(data, size); }
};

class TMetafile {
public:
    TMetafile() = default;
    TMetafile(const TMetafile& other);
    TMetafile& operator=(const TMetafile& other);
    TMetafile(TMetafile&&) noexcept = default;
    TMetafile& operator=(TMetafile&&) noexcept = default;

    // Reads an enhanced metafile or a Windows metafile (placeable or not), told apart by
    // content. fileName is Windows-1251. Raises EStreamError when the file
    // cannot be opened and EInvalidGraphic when it is not a readable metafile;
    // on failure the picture keeps what it held before.
    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(TStream& stream);  // from the current position to the end
    void LoadFromBytes(std::string_view bytes);
    // The same, taking over the caller's buffer (no copy of an enhanced metafile).
    void TakeBytes(std::string bytes);
    // Writes the enhanced metafile. The file is written to a temporary name
    // and renamed, so a failed save never leaves half a file over a good one.
    // Raises EStreamError on failure; EInvalidGraphic when the picture is empty.
    void SaveToFile(const std::string& fileName) const;
    void SaveToStream(TStream& stream) const;

    void Clear();
    bool Empty() const { return bytes_.empty(); }
    // The enhanced-metafile handle of the platform class exists exactly when
    // the picture holds a metafile.
    bool HandleAllocated() const { return !Empty(); }

    // Size in screen pixels: the frame (0.01 mm) at the screen's pixels per
    // inch, as the platform's metafile class reports it. 0 when empty.
    int Width() const;
    int Height() const;
    // Size of the frame in 0.01 mm.
    int MMWidth() const;
    int MMHeight() const;

    // Saved as an enhanced metafile (true) or as a Windows metafile (false).
    // Only the flag: this class always saves enhanced metafiles.
    bool Enhanced() const { return enhanced_; }
    void SetEnhanced(bool enhanced) { enhanced_ = enhanced; }
    // True when the last load read a placeable Windows metafile.
    bool ConvertedFromWmf() const { return fromWmf_; }

    // The header record as stored (fields beyond the stored size read 0).
    const ENHMETAHEADER& Header() const { return header_; }
    // The description string of the header (UTF-16 code units), empty if none.
    std::u16string Description() const;
    // All records in file order, the header first and EMR_EOF last.
    const std::vector<TEmfRecordView>& Records() const { return records_; }
    // The whole enhanced metafile as stored.
    const std::string& Bytes() const { return bytes_; }

private:
    friend class TMetafileCanvas;
    void Adopt(std::string bytes, bool fromWmf);  // validates, then takes the bytes
    // Takes a recording of the canvas with the views of its records: they
    // are records this layer wrote or checked, and the canvas counted them.
    void AdoptRecording(std::string bytes, std::vector<TEmfRecordView> records);
    void Rebase(const char* oldBase);             // points the views into bytes_

    std::string bytes_;
    ENHMETAHEADER header_{};
    std::vector<TEmfRecordView> records_;
    bool enhanced_ = true;
    bool fromWmf_ = false;
};

// Checks an enhanced metafile: header, and every record's type, size (at
// least 8, a multiple of 4, inside the file) and the counts and offsets
// inside it that a reader follows. Raises EInvalidGraphic naming the first
// fault; returns the record views (pointing into bytes) when all is well.
std::vector<TEmfRecordView> ValidateEnhMetaFile(ByteSpan bytes);

// Checks one record's inner counts and offsets against its own size; the
// fault as a short English text, empty when the record is sound.
std::string CheckEmfRecord(ByteSpan record);

// Converts a placeable Windows metafile (22-byte placeable header first) into
// the bytes of an equivalent enhanced metafile, as the platform does when it
// loads one: the window origin and extent come from the header's bounding
// box, the frame is the box x 2540 / units per inch, the reference device is
// the screen. Raises EInvalidGraphic for a malformed file.
std::string ConvertPlaceableWmf(ByteSpan wmf);

// The same for a Windows metafile without a placeable header: its box is
// the window its first SetWindowOrg/SetWindowExt records set, else the
// extent of what it draws, one logical unit a screen pixel.
std::string ConvertPlainWmf(ByteSpan wmf);

// True when the bytes start like a placeable Windows metafile / an enhanced
// metafile / a Windows metafile with no placeable header.
bool LooksLikePlaceableWmf(ByteSpan bytes);
bool LooksLikePlainWmf(ByteSpan bytes);
bool LooksLikeEnhMetaFile(ByteSpan bytes);

}  // namespace platform
