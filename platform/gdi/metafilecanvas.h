// A recording canvas: draws into a new enhanced metafile with the screen as
// reference device and, when closed, replaces the content of its target
// picture with the recording. The recording stays in MM_TEXT: one logical
// unit is one pixel of the screen.
#pragma once

#include "platform/gdi/emfformat.h"
#include "platform/gdi/metafile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct TPlaybackState;

class TMetafileCanvas {
public:
    // Starts a recording for target. width and height, when given (> 0), fix
    // the picture's size in pixels; otherwise the frame covers every rectangle
    // a picture was stretched into, or, when there was none, what was drawn.
    explicit TMetafileCanvas(TMetafile& target, int width = 0, int height = 0);
    // Closes the recording when that was not done yet (errors are swallowed
    // here; call Close to see them).
    ~TMetafileCanvas();
    TMetafileCanvas(const TMetafileCanvas&) = delete;
    TMetafileCanvas& operator=(const TMetafileCanvas&) = delete;

    // Plays picture into rect (pixels), its frame stretched onto the rectangle.
    void StretchDraw(const RECTL& rect, const TMetafile& picture);
    // Plays picture at its own size with its top left corner at (x, y).
    void Draw(int x, int y, const TMetafile& picture);

    // Clipping, in pixels.
    void IntersectClipRect(const RECTL& rect);
    void ExcludeClipRect(const RECTL& rect);
    void SaveDC();
    void RestoreDC(int relative = -1);

    // A few drawing operations, enough to build simple pictures.
    void SetTextColor(COLORREF color);
    void SetBkMode(uint32_t mode);
    void SetTextAlign(uint32_t align);
    // Creates and selects a font; height in pixels as in LOGFONT (negative:
    // character height).
    void SelectFont(int height, const std::u16string& faceName, uint8_t charSet = DEFAULT_CHARSET,
                    int weight = FW_NORMAL, int escapement = 0);
    void SelectPen(uint32_t style, int width, COLORREF color);
    void SelectBrush(uint32_t style, COLORREF color, uint32_t hatch = 0);
    void SelectStockObject(uint32_t stockObject);
    void TextOutW(int x, int y, const std::u16string& text);
    void TextOutA(int x, int y, const std::string& text);  // 8-bit text in the font's character set
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    void Polyline(const std::vector<POINTL>& points);  // written as EMR_POLYLINE16 when the points fit 16 bits
    void Rectangle(const RECTL& rect);
    void Ellipse(const RECTL& rect);

    // Appends a record as given (type, size and payload already set); bounds
    // (device pixels, inclusive) widen the picture's bounds when not empty.
    // Object-creating records must use handles from AllocHandle.
    void WriteRecord(ByteSpan record, const RECTL& bounds = RECTL{0, 0, -1, -1});
    // The lowest free object slot of the recording (1-based handle) / its release.
    uint32_t AllocHandle();
    void FreeHandle(uint32_t handle);

    // Finishes the recording: EMR_EOF, the header (bounds in pixels, frame,
    // reference device, byte, record and handle counts) and hands the picture
    // to the target. Further drawing raises platform::Exception.
    void Close();
    bool Closed() const { return closed_; }

    // The playing state of an enumeration into this canvas (see enummetafile.h).
    TPlaybackState* Playback() const { return playback_; }
    void SetPlayback(TPlaybackState* state) { playback_ = state; }
    // Makes room for that many more bytes and records (a picture about to be played).
    void Reserve(size_t bytes, size_t records = 0);
    // Widens the frame by a rectangle (pixels) without drawing.
    void IncludeInFrame(const RECTL& rect);
    // The canvas's own clipping as region operations (RGN_AND: inside the
    // rectangle, RGN_DIFF: outside it), rectangles in pixels with right and
    // bottom exclusive.
    const std::vector<std::pair<uint32_t, RECTL>>& ClipRects() const { return clip_; }

private:
    friend struct TPlaybackState;
    // WriteRecord for records this layer made or checked itself.
    void Append(ByteSpan record, const RECTL& bounds = RECTL{0, 0, -1, -1});
    void CheckOpen() const;
    void Rebase(const char* oldBase);  // the record views follow bytes_ when it moves
    void Select(uint32_t handle);
    void Replace(uint32_t& slot, uint32_t handle);

    TMetafile* target_;
    int width_;
    int height_;
    std::string bytes_;
    // Every record as it was appended, the header first: the picture takes
    // them over on closing instead of walking its records again.
    std::vector<TEmfRecordView> views_;
    RECTL bounds_{0, 0, -1, -1};
    RECTL frameBounds_{0, 0, -1, -1};
    std::vector<bool> used_{true};  // slot 0 is reserved
    size_t firstFree_ = 1;          // no slot below it is free
    uint32_t font_ = 0, pen_ = 0, brush_ = 0;
    bool closed_ = false;
    TPlaybackState* playback_ = nullptr;
    LOGFONTW font_lf_{};
    uint32_t textAlign_ = 0;
    std::vector<std::pair<uint32_t, RECTL>> clip_;
    std::vector<std::vector<std::pair<uint32_t, RECTL>>> savedClip_;
    POINTL pos_{0, 0};
    bool foreign_ = false;  // records came from outside: check them all on closing
};

// The device-context handle of the platform: a recording canvas, or null for
// "no device" (playing then draws nothing).
using HDC = TMetafileCanvas*;

// Rectangle helpers on inclusive device rectangles.
inline bool RectEmpty(const RECTL& r) { return r.right < r.left || r.bottom < r.top; }
inline RECTL UnionRect(const RECTL& a, const RECTL& b) {
    if (RectEmpty(a))
        return b;
    if (RectEmpty(b))
        return a;
    return RECTL{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                 std::max(a.bottom, b.bottom)};
}

}  // namespace platform
