// The reader is compiled in as a static plugin of QImageReader.
#define QT_STATICPLUGIN
#include "groundkit/sgiimage.h"

#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QtPlugin>
#include <atomic>
#include <cstdint>
#include <vector>

namespace {

constexpr int kMaxSide = 30000;
// The pixel limit also bounds the plain data size: 2^28 pixels of 4 channels and 2 bytes are 2^31
// bytes, which is why sizes below are computed in 64 bits.
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;
constexpr int kHeaderSize = 512;

// Cleared instead of removing the plugin, which Qt keeps once it is registered.
std::atomic<bool> g_active{false};

std::uint32_t BE16(const unsigned char* p) { return std::uint32_t(p[0] << 8 | p[1]); }
// The first byte is widened before the shift, as 0x80 or more shifted by 24 would not fit an int.
std::uint32_t BE32(const unsigned char* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

bool Fail(std::string* error, const char* reason)
{
    if (error) *error = reason;
    return false;
}

bool WithinAllocationLimit(std::int64_t width, std::int64_t height)
{
    // The limit is in megabytes, with 0 or less meaning none, and grey pictures are also counted
    // at four bytes a pixel.
    const int limitMb = QImageReader::allocationLimit();
    return limitMb <= 0 || width * height * 4 <= std::int64_t(limitMb) * 1024 * 1024;
}

// One row of one channel, run-length coded: a unit (byte or 16-bit word)
// n with the high bit set copies n & 0x7F units, without it repeats the next
// unit n times; 0 ends the row.
bool DecodeRow(const unsigned char* p, const unsigned char* end, int bpc, std::uint16_t* out, int width)
{
    // Reads one unit and moves on, or returns false if fewer than bpc bytes are left.
    auto unit = [&](std::uint32_t& v) {
        if (end - p < bpc) return false;
        v = bpc == 1 ? *p : BE16(p);
        p += bpc;
        return true;
    };
    int x = 0;
    for (;;) {
        std::uint32_t n = 0;
        if (!unit(n)) return false;
        // Only the low 7 bits count even in 16-bit units, so a run has at most 127 values.
        const int count = int(n & 0x7F);
        if (!count) break;
        // Checked before writing, because out has room for exactly width values.
        if (count > width - x) return false;
        if (n & 0x80) {
            for (int i = 0; i < count; ++i) {
                if (!unit(n)) return false;
                out[x++] = std::uint16_t(n);
            }
        } else {
            if (!unit(n)) return false;
            for (int i = 0; i < count; ++i) out[x++] = std::uint16_t(n);
        }
    }
    // The closing 0 must come exactly at the full width; short rows are refused. The bytes 83 0A
    // 0B 0C 02 FF 00 make a row of 5: three copied, two repeated.
    return x == width;
}

}  // namespace

bool IsSgiHeader(const QByteArray& head)
{
    // The full 512 bytes are required, so ReadSgiImage can read every header field without further
    // size tests.
    if (head.size() < kHeaderSize) return false;
    const auto* h = reinterpret_cast<const unsigned char*>(head.constData());
    const std::uint32_t dimension = BE16(h + 4);
    return BE16(h) == 474 && h[2] <= 1 && (h[3] == 1 || h[3] == 2) && dimension >= 1 && dimension <= 3;
}

bool ReadSgiImage(const QByteArray& data, QImage& image, std::string* error)
{
    if (!IsSgiHeader(data)) return Fail(error, "not an SGI picture");
    const auto* h = reinterpret_cast<const unsigned char*>(data.constData());
    const unsigned char* end = h + data.size();
    const bool coded = h[2] == 1;
    const int bpc = h[3];
    const std::uint32_t dimension = BE16(h + 4);
    const int width = int(BE16(h + 6));
    // Dimension 1 means a single row and dimension 2 a single channel; the fields that do not
    // apply are ignored.
    const int height = dimension == 1 ? 1 : int(BE16(h + 8));
    const int channels = dimension == 3 ? int(BE16(h + 10)) : 1;
    const std::uint32_t colourMap = BE32(h + 104);
    if (width < 1 || height < 1 || channels < 1) return Fail(error, "empty picture");
    if (channels > 4) return Fail(error, "more than four channels");
    if (colourMap != 0 && colourMap != 3) return Fail(error, "dithered and screen pictures are not supported");
    if (width > kMaxSide || height > kMaxSide || std::int64_t(width) * height > kMaxPixels ||
        !WithinAllocationLimit(width, height))
        return Fail(error, "picture too large");

    const std::int64_t rows = std::int64_t(height) * channels;
    const std::int64_t available = end - (h + kHeaderSize);
    // Coded files start with two tables of 4 bytes a row, offsets and then lengths, hence rows *
    // 8. Plain files must hold all the samples, so their rows need no later bounds test.
    if (coded ? available < rows * 8 : available < rows * width * bpc) return Fail(error, "picture data truncated");

    // Two channels also use ARGB32, as grey with alpha.
    const QImage::Format format = channels == 1 ? QImage::Format_Grayscale8
                                  : channels == 3 ? QImage::Format_RGB32
                                                  : QImage::Format_ARGB32;
    QImage out(width, height, format);
    if (out.isNull()) return Fail(error, "out of memory");

    // One row of samples, wide enough for both depths and reused for every row.
    std::vector<std::uint16_t> values(static_cast<std::size_t>(width));
    for (int c = 0; c < channels; ++c) {
        for (int y = 0; y < height; ++y) {
            // Channels are stored one after another. With height 100, row 5 of channel 1 is entry
            // 105, whose offset is at 512 + 420 = 932.
            const std::int64_t row = std::int64_t(c) * height + y;
            if (coded) {
                const std::uint32_t start = BE32(h + kHeaderSize + 4 * row);
                // Only the start is taken from the tables; DecodeRow stops at the closing 0 or at
                // the end of the file.
                if (start < kHeaderSize || start >= std::uint64_t(data.size())) return Fail(error, "bad row offset");
                if (!DecodeRow(h + start, end, bpc, values.data(), width)) return Fail(error, "bad row data");
            } else {
                const unsigned char* p = h + kHeaderSize + row * width * bpc;
                for (int x = 0; x < width; ++x) values[std::size_t(x)] = std::uint16_t(bpc == 1 ? p[x] : BE16(p + 2 * x));
            }
            // Rows are stored from the bottom up.
            uchar* line = out.scanLine(height - 1 - y);
            for (int x = 0; x < width; ++x) {
                const std::uint32_t v = values[std::size_t(x)];
                // 16-bit samples are scaled with rounding: 65535 becomes 255 and 257 becomes 1.
                const uchar b = uchar(bpc == 1 ? std::min<std::uint32_t>(v, 255) : (v * 255 + 32767) / 65535);
                if (channels == 1) {
                    line[x] = b;
                    continue;
                }
                auto* px = reinterpret_cast<QRgb*>(line) + x;
                // Channel 0 must come first: a new QImage is uninitialised, and this pass sets the
                // whole pixel, opaque. Later passes replace one component and keep the others.
                if (c == 0) *px = qRgba(b, b, b, 255);  // grey + alpha fills all three colours first
                else if (channels == 2) *px = qRgba(qRed(*px), qGreen(*px), qBlue(*px), b);
                else if (c == 1) *px = qRgba(qRed(*px), b, qBlue(*px), qAlpha(*px));
                else if (c == 2) *px = qRgba(qRed(*px), qGreen(*px), b, qAlpha(*px));
                else *px = qRgba(qRed(*px), qGreen(*px), qBlue(*px), b);
            }
        }
    }
    // The caller's image changes only here, after every row has been decoded.
    image = std::move(out);
    return true;
}

class TSgiImageHandler : public QImageIOHandler {
public:
    bool canRead() const override
    {
        // Peeks, so that read() still finds the header at the current position.
        if (!device() || !IsSgiHeader(device()->peek(kHeaderSize))) return false;
        setFormat("sgi");
        return true;
    }
    bool read(QImage* image) override { return device() && ReadSgiImage(device()->readAll(), *image); }
};

class TSgiImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "sgiimage.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override
    {
        if (!g_active) return {};
        // Any of the four names is accepted unseen; the header is then checked when the picture is
        // read.
        if (format == "sgi" || format == "rgb" || format == "rgba" || format == "bw") return CanRead;
        if (!format.isEmpty() || !device || !device->isReadable()) return {};
        return IsSgiHeader(device->peek(kHeaderSize)) ? CanRead : Capabilities();
    }
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override
    {
        // Ownership passes to Qt with the return.
        auto* handler = new TSgiImageHandler;
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray("sgi") : format);
        return handler;
    }
};

#include "sgiimage.moc"

void RegisterSgiImageFormat()
{
    // Runs once per process; later calls only switch the flag on again.
    static const bool registered = (qRegisterStaticPluginFunction(qt_static_plugin_TSgiImagePlugin()), true);
    (void)registered;
    g_active = true;
}

void UnregisterSgiImageFormat() { g_active = false; }
