// The reader is compiled in as a static plugin of QImageReader.
#define QT_STATICPLUGIN
#include "groundkit/psdimage.h"

#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QtPlugin>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Both limits are tested in ReadPsdImage before anything is allocated from the header's numbers.
// 16384 x 16384 is exactly 2^28 pixels and passes; 30000 x 30000 passes the side limit but fails
// the pixel limit.
constexpr int kMaxSide = 30000;
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;
// 4 signature bytes, 2 of version, 6 skipped, 2 of channel count, 4 each of height and width, 2
// each of depth and mode.
constexpr int kHeaderSize = 26;

// The values are those stored in the last header field, so they must not be renumbered.
enum Mode { mBitmap = 0, mGrey = 1, mIndexed = 2, mRgb = 3, mCmyk = 4, mDuotone = 8 };

// A static plugin stays registered with Qt, so unregistering only clears this flag and
// capabilities() then offers nothing. It is atomic because image readers may run in several
// threads.
std::atomic<bool> g_active{false};

// Returns false in every case, so a caller can report and leave with one return statement.
bool Fail(std::string* error, const char* reason)
{
    if (error) *error = reason;
    return false;
}

bool WithinAllocationLimit(std::int64_t width, std::int64_t height)
{
    // The limit is in megabytes and 0 or less means none. Four bytes a pixel are counted even for
    // 8-bit results: with 256 MB, 8192 x 8192 pixels just fit.
    const int limitMb = QImageReader::allocationLimit();
    return limitMb <= 0 || width * height * 4 <= std::int64_t(limitMb) * 1024 * 1024;
}

// Big-endian reading that never passes the end; a short read marks the
// cursor as failed and gives 0.
struct Cursor {
    const unsigned char* p;
    const unsigned char* end;
    bool ok = true;

    // Handles up to 8 bytes. A failure moves p to the end, so later reads of one byte or more fail
    // too and ok can be tested once after a whole series.
    std::uint64_t Take(int bytes)
    {
        if (end - p < bytes) {
            ok = false;
            p = end;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | *p++;
        return v;
    }
    const unsigned char* Skip(std::uint64_t bytes)
    {
        const unsigned char* at = p;
        // The remaining size is compared rather than p + bytes, because a 64-bit length from the
        // file could overflow the pointer. A length of 0 gives a non-null pointer.
        if (std::uint64_t(end - p) < bytes) {
            ok = false;
            p = end;
            return nullptr;
        }
        p += bytes;
        return at;
    }
};

// PackBits: a count n of 0..127 copies n + 1 bytes, -127..-1 repeats the
// next byte 1 - n times, -128 is skipped.
bool Unpack(const unsigned char* p, const unsigned char* end, unsigned char* out, std::size_t size)
{
    // The row must come out at exactly size bytes; a run that would cross its end is an error, and
    // input left over is ignored. FE 07 01 05 09 gives 07 07 07 05 09: -2 repeats three times, 1
    // copies two bytes.
    std::size_t done = 0;
    while (done < size) {
        if (p >= end) return false;
        // The cast to signed char makes bytes from 0x80 up negative, whatever the signedness of
        // plain char.
        const int n = static_cast<signed char>(*p++);
        if (n >= 0) {
            const std::size_t count = std::size_t(n) + 1;
            if (std::size_t(end - p) < count || size - done < count) return false;
            std::memcpy(out + done, p, count);
            p += count;
            done += count;
        } else if (n != -128) {
            const std::size_t count = std::size_t(1 - n);
            if (p >= end || size - done < count) return false;
            std::memset(out + done, *p++, count);
            done += count;
        }
    }
    return true;
}

// One channel sample as 0..255.
unsigned Sample(const unsigned char* row, int x, int depth)
{
    // x counts pixels, not bytes. At depth 1 the leftmost pixel is the highest bit: x = 10 reads
    // bit 5 of byte 1. At depth 16 the result is rounded: 0x8000 becomes 128.
    switch (depth) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;  // a set bit is black
    case 8: return row[x];
    case 16: return (unsigned(row[2 * x] << 8 | row[2 * x + 1]) * 255 + 32767) / 65535;
    default: {
        // The big-endian float is put together from bytes and copied, so neither alignment nor the
        // byte order of the machine matters. Values from 1 up become 255 and 0.5 becomes 128.
        std::uint32_t bits = std::uint32_t(row[4 * x]) << 24 | row[4 * x + 1] << 16 | row[4 * x + 2] << 8 | row[4 * x + 3];
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (!(f > 0)) return 0;  // also NaN
        return f >= 1 ? 255u : unsigned(std::lround(f * 255));
    }
    }
}

// A transparent composite is stored blended over white; this takes the
// white out again.
int Unblend(unsigned colour, unsigned alpha)
{
    // Alpha 0 would divide by zero and 255 has no white in it, so both keep the stored colour.
    if (alpha == 0 || alpha == 255) return int(colour);
    // Inverts stored = colour * alpha / 255 + (255 - alpha). Colour 100 at alpha 128 is stored as
    // 177; (177 - 127) * 255 = 12750, and with rounding 12814 / 128 gives 100 again. Rounding in
    // the file can push the result out of range, hence the clamping.
    const int v = (int(colour) - int(255 - alpha)) * 255;
    return v <= 0 ? 0 : std::min(255, (v + int(alpha) / 2) / int(alpha));
}

}  // namespace

bool IsPsdHeader(const QByteArray& head)
{
    // The size test comes first so that the signature and version bytes exist; callers may pass
    // the peeked head or the whole file.
    if (head.size() < kHeaderSize || std::memcmp(head.constData(), "8BPS", 4) != 0) return false;
    const auto* h = reinterpret_cast<const unsigned char*>(head.constData());
    const int version = h[4] << 8 | h[5];
    return version == 1 || version == 2;
}

// Walks the sections in file order, since each one is found only by skipping the one before. The
// image argument is assigned only at the very end, so a failure leaves it as it was.
bool ReadPsdImage(const QByteArray& data, QImage& image, std::string* error)
{
    if (!IsPsdHeader(data)) return Fail(error, "not a Photoshop file");
    const auto* begin = reinterpret_cast<const unsigned char*>(data.constData());
    // Starts behind the signature. IsPsdHeader has ensured 26 bytes, so the header fields below
    // cannot run short.
    Cursor in{begin + 4, begin + data.size()};
    const bool big = in.Take(2) == 2;  // the large-document variant
    in.Skip(6);
    const int channels = int(in.Take(2));
    // Height is stored before width.
    const std::uint64_t height = in.Take(4), width = in.Take(4);
    const int depth = int(in.Take(2)), mode = int(in.Take(2));

    // Number of colour channels the mode needs; 0 marks a mode and depth pair that is refused.
    int base = 0;
    switch (mode) {
    case mBitmap: base = depth == 1 ? 1 : 0; break;
    // Duotone is read as plain grey from its single channel.
    case mGrey: case mDuotone: base = depth == 1 ? 0 : 1; break;
    case mIndexed: base = depth == 8 ? 1 : 0; break;
    case mRgb: base = depth == 1 ? 0 : 3; break;
    case mCmyk: base = depth == 8 || depth == 16 ? 4 : 0; break;
    default: return Fail(error, "colour mode not supported");
    }
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) base = 0;
    if (!base) return Fail(error, "colour mode and depth not supported");
    if (channels < base || channels > 56) return Fail(error, "bad channel count");
    if (width < 1 || height < 1) return Fail(error, "empty picture");
    // The side tests must precede the products: both values can be close to 2^32 here, and only
    // bounded sides keep the multiplications in range.
    if (width > kMaxSide || height > kMaxSide || std::int64_t(width * height) > kMaxPixels ||
        !WithinAllocationLimit(std::int64_t(width), std::int64_t(height)))
        return Fail(error, "picture too large");

    const std::uint64_t paletteSize = in.Take(4);
    // May be null after a short read; the in.ok test further down returns before the palette is
    // used.
    const unsigned char* palette = in.Skip(paletteSize);
    if (mode == mIndexed && paletteSize < 768) return Fail(error, "palette missing");
    in.Skip(in.Take(4));  // image resources

    // A negative layer count says the first extra channel is the
    // transparency of the composite.
    bool alpha = false;
    // The large-document variant stores this length, and the layer info length inside the section,
    // in 8 bytes instead of 4.
    const std::uint64_t layersSize = in.Take(big ? 8 : 4);
    if (const unsigned char* layers = in.Skip(layersSize)) {
        // A second cursor confined to the section: it leaves the position of in alone, and a short
        // section means no alpha instead of a failed file. A count of FF FE is -2 and turns alpha
        // on.
        Cursor info{layers, layers + layersSize};
        if (info.Take(big ? 8 : 4) >= 2) alpha = static_cast<std::int16_t>(info.Take(2)) < 0 && info.ok;
    }
    // The flag counts only if a channel follows the colour channels, and bitmap and indexed
    // pictures stay without alpha.
    alpha = alpha && channels > base && mode != mBitmap && mode != mIndexed;
    const int used = base + (alpha ? 1 : 0);

    const int compression = int(in.Take(2));
    // One test covers all the header and section reads above.
    if (!in.ok) return Fail(error, "file truncated");
    if (compression > 1) return Fail(error, "compressed picture data not supported");

    const int w = int(width), h = int(height);
    // Rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes.
    const std::size_t rowBytes = (std::size_t(w) * depth + 7) / 8;
    // Counts the rows of all channels, also the unused ones, because the table of packed sizes
    // lists them too.
    const std::int64_t rows = std::int64_t(h) * channels;
    // Pointers into data, ordered by channel and then row: row y of channel c is at c * h + y.
    std::vector<const unsigned char*> rowStart(std::size_t(h) * used);
    std::vector<std::uint64_t> rowSize(rowStart.size(), rowBytes);
    if (compression == 0) {
        // Dividing the available bytes avoids a product that could overflow; rowBytes is at least
        // 1.
        if (std::uint64_t(in.end - in.p) / rowBytes < std::uint64_t(h) * used) return Fail(error, "picture data truncated");
        for (std::size_t i = 0; i < rowStart.size(); ++i) rowStart[i] = in.p + i * rowBytes;
    } else {
        const int countSize = big ? 4 : 2;
        const unsigned char* counts = in.Skip(std::uint64_t(rows) * countSize);
        if (!counts) return Fail(error, "picture data truncated");
        Cursor table{counts, in.p};
        const unsigned char* at = in.p;
        // Only the used channels are visited. They come first in both the table and the data, so
        // the rest can be ignored.
        for (std::int64_t i = 0; i < std::int64_t(rowStart.size()); ++i) {
            const std::uint64_t n = table.Take(countSize);
            if (std::uint64_t(in.end - at) < n) return Fail(error, "picture data truncated");
            rowStart[std::size_t(i)] = at;
            rowSize[std::size_t(i)] = n;
            at += n;
        }
    }

    // Grey with alpha becomes ARGB32 with three equal colours; without alpha, grey, duotone and
    // bitmap share the 8-bit grey format.
    const QImage::Format format = mode == mIndexed ? QImage::Format_Indexed8
                                  : alpha          ? QImage::Format_ARGB32
                                  : (mode == mGrey || mode == mDuotone || mode == mBitmap) ? QImage::Format_Grayscale8
                                                                                             : QImage::Format_RGB32;
    QImage out(w, h, format);
    if (out.isNull()) return Fail(error, "out of memory");
    if (mode == mIndexed) {
        QList<QRgb> colours;  // stored as 256 reds, then greens, then blues
        for (int i = 0; i < 256; ++i) colours.push_back(qRgb(palette[i], palette[256 + i], palette[512 + i]));
        out.setColorTable(colours);
    }

    // Holds one row of each used channel and is reused for every y. Plain data needs no buffer, as
    // line then points into the file.
    std::vector<unsigned char> unpacked(compression ? rowBytes * used : 0);
    std::vector<const unsigned char*> line(static_cast<std::size_t>(used));
    for (int y = 0; y < h; ++y) {
        for (int c = 0; c < used; ++c) {
            const std::size_t i = std::size_t(c) * h + y;
            if (compression == 0) {
                line[std::size_t(c)] = rowStart[i];
                continue;
            }
            unsigned char* dest = unpacked.data() + std::size_t(c) * rowBytes;
            if (!Unpack(rowStart[i], rowStart[i] + rowSize[i], dest, rowBytes)) return Fail(error, "bad row data");
            line[std::size_t(c)] = dest;
        }
        uchar* row = out.scanLine(y);
        if (mode == mIndexed) {
            // Indexed pictures have depth 8 here, so a row is exactly w bytes.
            std::memcpy(row, line[0], std::size_t(w));
            continue;
        }
        if (format == QImage::Format_Grayscale8) {
            for (int x = 0; x < w; ++x) row[x] = uchar(Sample(line[0], x, depth));
            continue;
        }
        auto* px = reinterpret_cast<QRgb*>(row);
        for (int x = 0; x < w; ++x) {
            unsigned r, g, b;
            if (mode == mRgb) {
                r = Sample(line[0], x, depth), g = Sample(line[1], x, depth), b = Sample(line[2], x, depth);
            } else if (mode == mCmyk) {  // stored as 255 - ink
                // Stored values are light let through, so colour and black multiply: 200 with k =
                // 128 gives (25600 + 127) / 255 = 100.
                const unsigned k = Sample(line[3], x, depth);
                r = (Sample(line[0], x, depth) * k + 127) / 255;
                g = (Sample(line[1], x, depth) * k + 127) / 255;
                b = (Sample(line[2], x, depth) * k + 127) / 255;
            } else {
                r = g = b = Sample(line[0], x, depth);
            }
            if (!alpha) {
                px[x] = qRgb(int(r), int(g), int(b));
                continue;
            }
            // The transparency is the first channel after the colours, at index base.
            const unsigned a = Sample(line[std::size_t(base)], x, depth);
            px[x] = qRgba(Unblend(r, a), Unblend(g, a), Unblend(b, a), int(a));
        }
    }
    image = std::move(out);
    return true;
}

class TPsdImageHandler : public QImageIOHandler {
public:
    bool canRead() const override
    {
        // Peeking leaves the device position unchanged, so read() still gets the file from its
        // header on.
        if (!device() || !IsPsdHeader(device()->peek(kHeaderSize))) return false;
        setFormat("psd");
        return true;
    }
    bool read(QImage* image) override { return device() && ReadPsdImage(device()->readAll(), *image); }
};

class TPsdImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "psdimage.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override
    {
        // While inactive, the plugin refuses even its own format names.
        if (!g_active) return {};
        // A named format is accepted without looking at the data; ReadPsdImage checks the header
        // later. Only an empty name leads to a probe of the device.
        if (format == "psd" || format == "psb") return CanRead;
        if (!format.isEmpty() || !device || !device->isReadable()) return {};
        return IsPsdHeader(device->peek(kHeaderSize)) ? CanRead : Capabilities();
    }
    // Qt takes ownership of the returned handler; the device stays with the caller.
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override
    {
        auto* handler = new TPsdImageHandler;
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray("psd") : format);
        return handler;
    }
};

#include "psdimage.moc"

void RegisterPsdImageFormat()
{
    // The static local runs the registration once per process, so repeated calls add no second
    // plugin. The function it names is generated by moc because QT_STATICPLUGIN is defined.
    static const bool registered = (qRegisterStaticPluginFunction(qt_static_plugin_TPsdImagePlugin()), true);
    (void)registered;
    g_active = true;
}

void UnregisterPsdImageFormat() { g_active = false; }
