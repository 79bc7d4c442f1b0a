// The reader is compiled in as a static plugin of QImageReader.
#define QT_STATICPLUGIN
#include "groundkit/pcximage.h"

#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QtPlugin>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxSide = 30000;
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;
constexpr int kHeaderSize = 128;

// Qt keeps a static plugin for good, so this flag is what switches the reader on and off. It is
// atomic because pictures may be read on other threads.
std::atomic<bool> g_active{false};

// Low byte first: 0x80 0x02 gives 0x280 = 640.
int U16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// Returns false so that a caller can report and leave in one statement; error may be null.
bool Fail(std::string* error, const char* reason)
{
    if (error) *error = reason;
    return false;
}

// The planes a PCX picture may have for a number of bits per pixel and plane.
bool KnownLayout(int bits, int planes)
{
    // bits * planes is at most 4 here and below, apart from the 8-bit layouts, which bounds the
    // header palette to 16 entries.
    if (bits == 1) return planes >= 1 && planes <= 4;
    if (bits == 2 || bits == 4) return planes == 1;
    return bits == 8 && (planes == 1 || planes == 3 || planes == 4);
}

// Bytes of the picture data: run-length coded (a byte of 0xC0 | n repeats
// the next byte n times) or plain, one continuous stream over all lines.
class Source {
public:
    Source(const unsigned char* begin, const unsigned char* end, bool coded) : p_(begin), end_(end), coded_(coded) {}

    // Delivers exactly count bytes, or false when the data ends first, with out then partly
    // written. A run left over stays in run_ for the next call: 0xC5 0x07 with three bytes wanted
    // writes three 7s and keeps two for the next line.
    bool Fill(unsigned char* out, std::size_t count)
    {
        while (count) {
            if (run_) {
                const std::size_t n = std::min<std::size_t>(run_, count);
                std::memset(out, value_, n);
                out += n;
                count -= n;
                run_ -= int(n);
                continue;
            }
            if (p_ >= end_) return false;
            const unsigned char b = *p_++;
            // A plain value of 0xC0 or more has to be written as a run of one, such as 0xC1 0xFF.
            // A run length of 0 consumes its two bytes and yields nothing.
            if (coded_ && (b & 0xC0) == 0xC0) {
                if (p_ >= end_) return false;
                run_ = b & 0x3F;
                value_ = *p_++;
            } else {
                *out++ = b;
                --count;
            }
        }
        return true;
    }

private:
    const unsigned char* p_;
    const unsigned char* end_;
    bool coded_;
    int run_ = 0;
    unsigned char value_ = 0;
};

// Picture size in bytes at 4 bytes a pixel, against QImageReader's limit.
bool WithinAllocationLimit(std::int64_t width, std::int64_t height)
{
    const int limitMb = QImageReader::allocationLimit();
    return limitMb <= 0 || width * height * 4 <= std::int64_t(limitMb) * 1024 * 1024;
}

}  // namespace

bool IsPcxHeader(const QByteArray& head)
{
    // The later indexes up to 65, and the reader's use of the whole header, rely on this length
    // check.
    if (head.size() < kHeaderSize) return false;
    const auto* h = reinterpret_cast<const unsigned char*>(head.constData());
    // The corners are inclusive, so a maximum equal to the minimum is still one pixel.
    return h[0] == 0x0A && h[1] <= 5 && h[2] <= 1 && KnownLayout(h[3], h[65]) && U16(h + 8) >= U16(h + 4) &&
           U16(h + 10) >= U16(h + 6);
}

// Checks sizes before allocating, then decodes line by line into a local picture; image is
// assigned at the very end, so a failure leaves it as it was.
bool ReadPcxImage(const QByteArray& data, QImage& image, std::string* error)
{
    if (!IsPcxHeader(data)) return Fail(error, "not a PCX picture");
    const auto* h = reinterpret_cast<const unsigned char*>(data.constData());
    const unsigned char* end = h + data.size();
    const int bits = h[3], planes = h[65], lineBytes = U16(h + 66);
    // Inclusive corners: 0 to 639 is 640 pixels.
    const int width = U16(h + 8) - U16(h + 4) + 1, height = U16(h + 10) - U16(h + 6) + 1;
    if (width > kMaxSide || height > kMaxSide || std::int64_t(width) * height > kMaxPixels ||
        !WithinAllocationLimit(width, height))
        return Fail(error, "picture too large");
    // This keeps the pixel loops inside their plane. Ten pixels at 1 bit need 2 bytes, as 1 * 8 <
    // 10 is refused.
    if (std::int64_t(lineBytes) * 8 < std::int64_t(width) * bits) return Fail(error, "line too short for the width");

    // A 256-colour picture keeps its palette after the data, behind 0x0C.
    const bool trailingPalette = bits == 8 && planes == 1 && data.size() >= kHeaderSize + 769 && end[-769] == 0x0C;
    // 769 is the marker plus 256 * 3 colour bytes. Afterwards end points at the marker, so the
    // palette is not decoded as pixels and its colours start at end + 1.
    if (trailingPalette) end -= 769;

    const std::int64_t total = std::int64_t(lineBytes) * planes * height;
    const std::int64_t available = end - (h + kHeaderSize);
    // A cheap upper bound that turns away hopeless data before the picture is allocated; Fill
    // makes the exact check. For 307200 bytes, coded data needs at least 4877 bytes, as 4876 * 63
    // is 307188.
    if (available * (h[2] == 1 ? 63 : 1) < total) return Fail(error, "picture data truncated");

    const bool truecolour = bits == 8 && planes >= 3;
    QImage out(width, height, truecolour ? (planes == 4 ? QImage::Format_ARGB32 : QImage::Format_RGB32)
                                         : QImage::Format_Indexed8);
    if (out.isNull()) return Fail(error, "out of memory");
    if (!truecolour) {
        QList<QRgb> colours;
        if (bits == 8) {
            for (int i = 0; i < 256; ++i) {
                if (!trailingPalette) {
                    // Without a trailing palette each index stands for its own grey level.
                    colours.push_back(qRgb(i, i, i));
                    continue;
                }
                const unsigned char* c = end + 1 + 3 * i;
                colours.push_back(qRgb(c[0], c[1], c[2]));
            }
        } else if (bits == 1 && planes == 1 && std::memcmp(h + 16, h + 19, 3) == 0) {
            colours = {qRgb(0, 0, 0), qRgb(255, 255, 255)};  // no usable palette: black and white
        } else {
            // At most 16 entries of three bytes, so the read ends before byte 64 of the header.
            for (int i = 0; i < (1 << (bits * planes)); ++i) colours.push_back(qRgb(h[16 + 3 * i], h[17 + 3 * i], h[18 + 3 * i]));
        }
        out.setColorTable(colours);
    }

    // One source serves the whole picture, because a run may cross from one line or plane into the
    // next.
    Source source(h + kHeaderSize, end, h[2] == 1);
    // Holds one line of all planes, one after another: plane p starts at p * lineBytes.
    std::vector<unsigned char> line(std::size_t(lineBytes) * planes);
    for (int y = 0; y < height; ++y) {
        if (!source.Fill(line.data(), line.size())) return Fail(error, "picture data truncated");
        uchar* row = out.scanLine(y);
        if (truecolour) {
            auto* px = reinterpret_cast<QRgb*>(row);
            for (int x = 0; x < width; ++x) {
                const unsigned char* p = line.data() + x;
                // The planes follow as red, green, blue and, when there are four, alpha; otherwise
                // the pixel is opaque.
                px[x] = qRgba(p[0], p[lineBytes], p[2 * lineBytes], planes == 4 ? p[3 * lineBytes] : 255);
            }
        } else if (bits == 8) {
            // Copies width bytes, not lineBytes, so the padding at the line's end is left out.
            std::memcpy(row, line.data(), std::size_t(width));
        } else if (planes == 1) {
            const int perByte = 8 / bits, mask = (1 << bits) - 1;
            for (int x = 0; x < width; ++x) {
                // The leftmost pixel sits in the highest bits. At 2 bits, x = 1 gives shift 8 - 2
                // * 2 = 4.
                const int shift = 8 - bits * (x % perByte + 1);
                row[x] = uchar((line[std::size_t(x / perByte)] >> shift) & mask);
            }
        } else {
            for (int x = 0; x < width; ++x) {
                int index = 0;
                // Plane p supplies bit p of the index. For x = 10 that is bit 5 of byte 1 in each
                // plane; set in planes 0 and 2, it gives 1 + 4 = 5.
                for (int p = 0; p < planes; ++p)
                    index |= ((line[std::size_t(p) * lineBytes + std::size_t(x / 8)] >> (7 - x % 8)) & 1) << p;
                row[x] = uchar(index);
            }
        }
    }
    const int hdpi = U16(h + 12), vdpi = U16(h + 14);
    // Zero or implausibly large values leave QImage's default resolution. 72 dpi becomes 72 /
    // 0.0254, rounded to 2835 dots a metre.
    if (hdpi > 0 && vdpi > 0 && hdpi < 10000 && vdpi < 10000) {
        out.setDotsPerMeterX(qRound(hdpi / 0.0254));
        out.setDotsPerMeterY(qRound(vdpi / 0.0254));
    }
    image = std::move(out);
    return true;
}

class TPcxImageHandler : public QImageIOHandler {
public:
    bool canRead() const override
    {
        // peek does not consume the header, which read needs again from the start.
        if (!device() || !IsPcxHeader(device()->peek(kHeaderSize))) return false;
        setFormat("pcx");
        return true;
    }
    bool read(QImage* image) override { return device() && ReadPcxImage(device()->readAll(), *image); }
};

// While g_active is false it offers nothing. The name "pcx" is accepted without looking at the
// device, another name is declined, and content is examined when no name is given.
class TPcxImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "pcximage.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override
    {
        if (!g_active) return {};
        if (format == "pcx") return CanRead;
        if (!format.isEmpty() || !device || !device->isReadable()) return {};
        return IsPcxHeader(device->peek(kHeaderSize)) ? CanRead : Capabilities();
    }
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override
    {
        auto* handler = new TPcxImageHandler;
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray("pcx") : format);
        return handler;
    }
};

#include "pcximage.moc"

void RegisterPcxImageFormat()
{
    // The static hands the plugin to Qt once, so registering again after UnregisterPcxImageFormat
    // just sets the flag.
    static const bool registered = (qRegisterStaticPluginFunction(qt_static_plugin_TPcxImagePlugin()), true);
    (void)registered;
    g_active = true;
}

// Stops new lookups through capabilities; a handler that already exists does not consult the flag
// and can still read.
void UnregisterPcxImageFormat() { g_active = false; }
