/*
 * Decodes RLA pictures into 32-bit images and offers the decoder to the shared imagepack registry.
 * Parse and Plausible give IsRlaFile and ReadRlaImage the same view of the header, so probing and
 * reading agree on what is acceptable. ReadRlaImage then follows the offset table line by line,
 * lets DecodeChannel fill one plane per channel and interleaves the planes into a row. Probe and
 * Read adapt the two public functions to the registry's entry, kFormat, which is the same object
 * for registering and unregistering.
 */
#include "groundkit/rlaimage.h"

#include "groundkit/packimage.h"

#include <algorithm>
#include <cstring>
#include <vector>

using imagepack::BE16;
using imagepack::BE32;
using imagepack::Fail;

namespace {

// The scanline offset table starts right behind these bytes.
constexpr int kHeaderSize = 740;

struct Header {
    int left, right, bottom, top;  // the active window
    int colours, mattes, extras;   // channels in each scanline
    int colourBits, matteBits;

    // Both edges belong to the window: left 0 and right 639 make 640 pixels. Plausible must have
    // passed, or the result may be 0 or negative.
    int Width() const { return right - left + 1; }
    int Height() const { return top - bottom + 1; }
};

// Window edges can be negative: FF F6 is -10.
int Signed16(const unsigned char* p) { return std::int16_t(std::uint16_t(BE16(p))); }

Header Parse(const unsigned char* h)
{
    // The order must match the fields of Header. The last value ends at byte 663, so callers check
    // for the full header first.
    return {Signed16(h + 8), Signed16(h + 10), Signed16(h + 12), Signed16(h + 14), Signed16(h + 20),
            Signed16(h + 22), Signed16(h + 24), Signed16(h + 658), Signed16(h + 662)};
}

// Files of the first revisions leave the bit counts 0 for 8.
bool EightBits(int bits) { return bits == 0 || bits == 8; }

// Depths of 16 and 32 pass here, so that ReadRlaImage can refuse them with a more exact message.
bool Plausible(const unsigned char* h, const Header& r)
{
    const bool window = Signed16(h) <= Signed16(h + 2) && Signed16(h + 4) <= Signed16(h + 6);
    const bool counts = (r.colours == 1 || r.colours == 3) && r.mattes >= 0 && r.mattes <= 1 && r.extras >= 0 &&
                        r.extras <= 8;
    const auto bits = [](int b) { return b == 0 || b == 8 || b == 16 || b == 32; };
    return window && counts && bits(r.colourBits) && bits(r.matteBits) && r.left <= r.right && r.bottom <= r.top;
}

// One channel of one scanline: a count byte n of 0 to 127 repeats the next
// byte n + 1 times, a negative one copies -n bytes. The data may not end
// before the width; what runs past it is dropped.
bool DecodeChannel(const unsigned char* p, const unsigned char* end, uchar* out, int width)
{
    // For width 5, the bytes 02 07 FE 01 05 give 07 07 07 01 05: 2 repeats three times, -2 copies
    // two bytes.
    int x = 0;
    while (x < width) {
        if (p >= end) return false;
        const int n = std::int8_t(*p++);
        if (n >= 0) {
            if (p >= end) return false;
            const uchar value = *p++;
            for (int i = 0; i <= n && x < width; ++i, ++x) out[x] = value;
        } else {
            // The whole literal run must be present, even if only its start still fits the row.
            if (end - p < -n) return false;
            for (int i = 0; i < -n && x < width; ++i, ++x) out[x] = p[i];
            p += -n;
        }
    }
    return true;
}

bool Probe(const QByteArray& head, qint64 fileSize) { return IsRlaFile(head, fileSize); }

bool Read(const imagepack::TRequest& request, QImage& image, std::string* error)
{
    return ReadRlaImage(request.data, image, error);
}

// The head length asked for includes the first table entry, which IsRlaFile needs.
constexpr imagepack::TFormat kFormat{"rla", "rla", kHeaderSize + 4, Probe, Read};

}  // namespace

bool IsRlaFile(const QByteArray& head, qint64 fileSize)
{
    if (head.size() < kHeaderSize + 4) return false;
    const auto* h = reinterpret_cast<const unsigned char*>(head.constData());
    const Header r = Parse(h);
    if (!Plausible(h, r) || !imagepack::SizeAllowed(r.Width(), r.Height())) return false;
    const std::int64_t first = BE32(h + kHeaderSize);
    // The first scanline must lie behind the whole table and inside the file: with 100 lines, at
    // 740 + 400 = 1140 or later.
    return first >= kHeaderSize + 4 * std::int64_t(r.Height()) && first < fileSize;
}

bool ReadRlaImage(const QByteArray& data, QImage& image, std::string* error)
{
    if (data.size() < kHeaderSize) return Fail(error, "not an RLA picture");
    const auto* h = reinterpret_cast<const unsigned char*>(data.constData());
    const unsigned char* end = h + data.size();
    const Header r = Parse(h);
    if (!Plausible(h, r)) return Fail(error, "not an RLA picture");
    // The matte depth matters only when there is a matte.
    if (!EightBits(r.colourBits) || (r.mattes && !EightBits(r.matteBits)))
        return Fail(error, "only 8 bits a channel are supported");
    const int width = r.Width(), height = r.Height();
    if (!imagepack::SizeAllowed(width, height)) return Fail(error, "picture too large");
    // Dividing keeps the test free of overflow; each line has a 4-byte entry.
    if ((data.size() - kHeaderSize) / 4 < height) return Fail(error, "offset table truncated");

    QImage out(width, height, r.mattes ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out.isNull()) return Fail(error, "out of memory");
    // Red, green, blue (or grey three times) and alpha of one scanline.
    const int channels = r.colours + r.mattes;
    // Four planes of one row. The fill of 255 keeps the alpha plane opaque when no matte
    // overwrites it.
    std::vector<uchar> values(std::size_t(width) * 4, 255);
    // The table lists the scanlines from the bottom up.
    for (int line = 0; line < height; ++line) {
        const std::uint32_t offset = BE32(h + kHeaderSize + 4 * line);
        if (offset < kHeaderSize || offset >= std::uint32_t(data.size())) return Fail(error, "bad scanline offset");
        const unsigned char* p = h + offset;
        for (int c = 0; c < channels; ++c) {
            if (end - p < 2) return Fail(error, "picture data truncated");
            // The stored length, not the decoder, decides where the next channel starts, so
            // surplus bytes in a channel do no harm.
            const int length = BE16(p);
            p += 2;
            if (end - p < length) return Fail(error, "picture data truncated");
            // The matte goes to plane 3 even in grey pictures, where it is the second channel.
            const int place = c < r.colours ? c : 3;
            if (!DecodeChannel(p, p + length, values.data() + std::size_t(place) * width, width))
                return Fail(error, "bad scanline");
            p += length;
        }
        if (r.colours == 1) {
            std::memcpy(values.data() + width, values.data(), std::size_t(width));
            std::memcpy(values.data() + 2 * std::size_t(width), values.data(), std::size_t(width));
        }
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(height - 1 - line));
        const uchar* v = values.data();
        for (int x = 0; x < width; ++x) row[x] = qRgba(v[x], v[width + x], v[2 * width + x], v[3 * width + x]);
    }
    image = std::move(out);
    return true;
}

void RegisterRlaImageFormat() { imagepack::Register(kFormat); }
void UnregisterRlaImageFormat() { imagepack::Unregister(kFormat); }
