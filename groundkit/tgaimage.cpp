// The reader is compiled in as a static plugin of QImageReader.
#define QT_STATICPLUGIN
#include "groundkit/tgaimage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QtPlugin>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <vector>

namespace {

constexpr int kMaxSide = 30000;
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;
constexpr int kHeaderSize = 18;
constexpr int kFooterSize = 26;
constexpr int kExtensionSize = 495;
constexpr char kSignature[] = "TRUEVISION-XFILE.";  // with its closing zero: 18 bytes

std::atomic<bool> g_active{false};

int U16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t U32(const unsigned char* p) { return std::uint32_t(U16(p)) | (std::uint32_t(U16(p + 2)) << 16); }

bool Fail(std::string* error, const char* reason)
{
    if (error) *error = reason;
    return false;
}

struct Header {
    int idLength, mapType, type, mapFirst, mapLength, mapBits, width, height, depth, descriptor;

    int Kind() const { return type & 7; }  // 1 colour-mapped, 2 true colour, 3 grey
    bool Coded() const { return type & 8; }
    int AlphaBits() const { return descriptor & 0x0F; }
    bool RightToLeft() const { return descriptor & 0x10; }
    bool TopDown() const { return descriptor & 0x20; }
    int PixelBytes() const { return (depth + 7) / 8; }
    int MapEntryBytes() const { return (mapBits + 7) / 8; }
    std::int64_t MapBytes() const { return mapType ? std::int64_t(mapLength) * MapEntryBytes() : 0; }
};

Header ParseHeader(const unsigned char* h)
{
    return Header{h[0], h[1], h[2], U16(h + 3), U16(h + 5), h[7], U16(h + 12), U16(h + 14), h[16], h[17]};
}

bool KnownEntryBits(int bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

bool KnownLayout(const Header& h)
{
    if (h.mapType > 1 || (h.type & ~8) < 1 || (h.type & ~8) > 3 || h.width == 0 || h.height == 0) return false;
    if ((h.descriptor & 0xC0) != 0) return false;  // interleaved rows: long out of use
    if (h.mapType == 1 && h.mapLength > 0 && !KnownEntryBits(h.mapBits)) return false;
    switch (h.Kind()) {
    case 1: return h.mapType == 1 && h.mapLength > 0 && (h.depth == 8 || h.depth == 16);
    case 2: return KnownEntryBits(h.depth);
    default: return h.depth == 8 || h.depth == 16;  // grey, or grey and alpha
    }
}

// Fewest bytes the picture data can take: the whole data when plain, one
// packet of a repeated value for each 128 pixels when run-length coded.
std::int64_t LeastDataBytes(const Header& h)
{
    const std::int64_t pixels = std::int64_t(h.width) * h.height;
    return h.Coded() ? (pixels + 127) / 128 * (1 + h.PixelBytes()) : pixels * h.PixelBytes();
}

// Picture size in bytes at 4 bytes a pixel, against QImageReader's limit.
bool WithinAllocationLimit(std::int64_t width, std::int64_t height)
{
    const int limitMb = QImageReader::allocationLimit();
    return limitMb <= 0 || width * height * 4 <= std::int64_t(limitMb) * 1024 * 1024;
}

// Alpha as the optional extension area of a version 2 file states it:
// 0 to 2 say the attribute bits hold no alpha, 3 plain and 4 premultiplied
// alpha; -1 when the file does not say.
int ExtensionAlphaType(const QByteArray& data)
{
    if (data.size() < kHeaderSize + kFooterSize) return -1;
    const auto* footer = reinterpret_cast<const unsigned char*>(data.constData()) + data.size() - kFooterSize;
    if (std::memcmp(footer + 8, kSignature, sizeof kSignature) != 0) return -1;
    const std::uint32_t at = U32(footer);
    if (at < kHeaderSize || std::int64_t(at) + kExtensionSize > data.size() - kFooterSize) return -1;
    const auto* extension = reinterpret_cast<const unsigned char*>(data.constData()) + at;
    if (U16(extension) < kExtensionSize) return -1;
    return extension[494] <= 4 ? extension[494] : -1;
}

// 5 bits a channel, the top bit for alpha when there is one.
QRgb Rgb555(const unsigned char* p, bool alpha)
{
    const int v = U16(p);
    const auto expand = [](int c) { return (c << 3) | (c >> 2); };
    return qRgba(expand((v >> 10) & 31), expand((v >> 5) & 31), expand(v & 31), alpha && !(v & 0x8000) ? 0 : 255);
}

// A colour stored in bits (15, 16, 24 or 32) bytes, blue first.
QRgb StoredColour(const unsigned char* p, int bits, bool alpha)
{
    switch (bits) {
    case 15: return Rgb555(p, false);
    case 16: return Rgb555(p, alpha);
    case 24: return qRgb(p[2], p[1], p[0]);
    default: return qRgba(p[2], p[1], p[0], alpha ? p[3] : 255);
    }
}

// The picture's pixel values in file order, plain or run-length coded (a
// packet byte with the top bit set repeats the one value after it, else
// that many values follow; packets may run on over the end of a row).
class PixelSource {
public:
    PixelSource(const unsigned char* begin, const unsigned char* end, int pixelBytes, bool coded)
        : p_(begin), end_(end), size_(pixelBytes), coded_(coded)
    {
    }

    bool Fill(unsigned char* out, int count)
    {
        if (!coded_) return Copy(out, count);
        while (count) {
            if (!left_) {
                if (p_ >= end_) return false;
                const unsigned char packet = *p_++;
                left_ = (packet & 0x7F) + 1;
                repeat_ = packet & 0x80;
                if (repeat_) {
                    if (end_ - p_ < size_) return false;
                    std::memcpy(value_, p_, std::size_t(size_));
                    p_ += size_;
                }
            }
            const int n = std::min(left_, count);
            if (repeat_) {
                for (int i = 0; i < n; ++i) std::memcpy(out + std::size_t(i) * size_, value_, std::size_t(size_));
            } else if (!Copy(out, n)) {
                return false;
            }
            out += std::size_t(n) * size_;
            count -= n;
            left_ -= n;
        }
        return true;
    }

private:
    bool Copy(unsigned char* out, int count)
    {
        const std::size_t bytes = std::size_t(count) * size_;
        if (std::size_t(end_ - p_) < bytes) return false;
        std::memcpy(out, p_, bytes);
        p_ += bytes;
        return true;
    }

    const unsigned char* p_;
    const unsigned char* end_;
    int size_;
    bool coded_;
    int left_ = 0;
    bool repeat_ = false;
    unsigned char value_[4] = {};
};

// Premultiplied colours back to plain ones, after bounding each channel by
// the alpha so a damaged value cannot overflow.
QRgb Unpremultiplied(QRgb c)
{
    const int a = qAlpha(c);
    return qUnpremultiply(qRgba(std::min(qRed(c), a), std::min(qGreen(c), a), std::min(qBlue(c), a), a));
}

}  // namespace

bool IsTgaHeader(const QByteArray& head)
{
    return head.size() >= kHeaderSize && KnownLayout(ParseHeader(reinterpret_cast<const unsigned char*>(head.constData())));
}

bool LooksLikeTgaFile(const QByteArray& head, qint64 fileSize)
{
    if (!IsTgaHeader(head)) return false;
    const Header h = ParseHeader(reinterpret_cast<const unsigned char*>(head.constData()));
    return kHeaderSize + h.idLength + h.MapBytes() + LeastDataBytes(h) <= fileSize;
}

bool ReadTgaImage(const QByteArray& data, QImage& image, std::string* error)
{
    if (!IsTgaHeader(data)) return Fail(error, "not a TGA picture");
    const auto* begin = reinterpret_cast<const unsigned char*>(data.constData());
    const unsigned char* end = begin + data.size();
    const Header h = ParseHeader(begin);
    if (h.width > kMaxSide || h.height > kMaxSide || std::int64_t(h.width) * h.height > kMaxPixels ||
        !WithinAllocationLimit(h.width, h.height))
        return Fail(error, "picture too large");
    const unsigned char* map = begin + kHeaderSize + h.idLength;
    const unsigned char* pixels = map + h.MapBytes();
    if (end - map < h.MapBytes()) return Fail(error, "colour map truncated");
    if (end - pixels < LeastDataBytes(h)) return Fail(error, "picture data truncated");

    // Attribute bits mean alpha where the stored value has room for it,
    // unless the extension area says otherwise.
    const int storedBits = h.Kind() == 1 ? h.mapBits : h.depth;
    const int alphaType = ExtensionAlphaType(data);
    bool alpha = h.AlphaBits() > 0 && (storedBits == 16 || storedBits == 32) && (alphaType < 0 || alphaType >= 3);
    const bool premultiplied = alpha && alphaType == 4;

    QList<QRgb> colours;
    if (h.Kind() == 1) {
        colours.reserve(h.mapLength);
        for (int i = 0; i < h.mapLength; ++i) colours.push_back(StoredColour(map + i * h.MapEntryBytes(), h.mapBits, alpha));
        // Alpha that hides every colour is no alpha: the writer left the bits unused.
        if (alpha && std::all_of(colours.begin(), colours.end(), [](QRgb c) { return qAlpha(c) == 0; })) {
            alpha = false;
            for (QRgb& c : colours) c |= 0xFF000000u;
        }
        if (premultiplied)
            for (QRgb& c : colours) c = Unpremultiplied(c);
    }

    // Eight-bit colour maps keep their palette; the rest are 32-bit colour.
    const bool indexed = h.Kind() == 1 && h.depth == 8 && h.mapFirst + h.mapLength <= 256;
    const bool grey = h.Kind() == 3 && !(alpha && h.depth == 16);
    QImage out(h.width, h.height,
               indexed ? QImage::Format_Indexed8
               : grey  ? QImage::Format_Grayscale8
               : alpha ? QImage::Format_ARGB32
                       : QImage::Format_RGB32);
    if (out.isNull()) return Fail(error, "out of memory");
    if (indexed) {
        QList<QRgb> table(h.mapFirst, qRgb(0, 0, 0));
        table.append(colours);
        out.setColorTable(table);
    }

    PixelSource source(pixels, end, h.PixelBytes(), h.Coded());
    std::vector<unsigned char> row(std::size_t(h.width) * h.PixelBytes());
    const int bytes = h.PixelBytes();
    unsigned int alphaSeen = 0;
    for (int i = 0; i < h.height; ++i) {
        if (!source.Fill(row.data(), h.width)) return Fail(error, "picture data truncated");
        uchar* line = out.scanLine(h.TopDown() ? i : h.height - 1 - i);
        for (int x = 0; x < h.width; ++x) {
            const unsigned char* p = row.data() + std::size_t(x) * bytes;
            const int at = h.RightToLeft() ? h.width - 1 - x : x;
            if (h.Kind() == 1) {
                const int index = bytes == 1 ? p[0] : U16(p);
                if (index < h.mapFirst || index - h.mapFirst >= h.mapLength)
                    return Fail(error, "colour index outside the colour map");
                if (indexed) line[at] = uchar(index);
                else reinterpret_cast<QRgb*>(line)[at] = colours[index - h.mapFirst];
            } else if (grey) {
                line[at] = p[0];
            } else {
                const QRgb c = h.Kind() == 3 ? qRgba(p[0], p[0], p[0], p[1]) : StoredColour(p, h.depth, alpha);
                alphaSeen |= qAlpha(c);
                reinterpret_cast<QRgb*>(line)[at] = c;
            }
        }
    }
    if (alpha && !indexed && h.Kind() != 1 && !grey) {
        if (alphaSeen == 0) {
            // Unused attribute bits left at zero: the picture is opaque.
            out.reinterpretAsFormat(QImage::Format_RGB32);
            for (int y = 0; y < out.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
                for (int x = 0; x < out.width(); ++x) line[x] |= 0xFF000000u;
            }
        } else if (premultiplied) {
            for (int y = 0; y < out.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
                for (int x = 0; x < out.width(); ++x) line[x] = Unpremultiplied(line[x]);
            }
        }
    }
    image = std::move(out);
    return true;
}

class TTgaImageHandler : public QImageIOHandler {
public:
    bool canRead() const override
    {
        if (!device() || !IsTgaHeader(device()->peek(kHeaderSize))) return false;
        setFormat("tga");
        return true;
    }
    bool read(QImage* image) override { return device() && ReadTgaImage(device()->readAll(), *image); }
    bool supportsOption(ImageOption option) const override { return option == Size; }
    QVariant option(ImageOption option) const override
    {
        if (option != Size || !device()) return {};
        const QByteArray head = device()->peek(kHeaderSize);
        if (!IsTgaHeader(head)) return {};
        const Header h = ParseHeader(reinterpret_cast<const unsigned char*>(head.constData()));
        return QSize(h.width, h.height);
    }
};

bool TgaImageCanRead(QIODevice* device, const QByteArray& format)
{
    if (!g_active) return false;
    if (format == "tga") return true;
    if (!format.isEmpty() || !device || !device->isReadable()) return false;
    return LooksLikeTgaFile(device->peek(kHeaderSize), device->size());
}

QImageIOHandler* CreateTgaImageHandler(QIODevice* device, const QByteArray& format)
{
    auto* handler = new TTgaImageHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("tga") : format);
    return handler;
}

// Compiled in, the reader comes after the plugins Qt finds in its folders;
// it serves where the plugin module is missing.
class TTgaImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "tgaimage.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override
    {
        return TgaImageCanRead(device, format) ? CanRead : Capabilities();
    }
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override
    {
        return CreateTgaImageHandler(device, format);
    }
};

#include "tgaimage.moc"

namespace {

// Qt asks the plugins in its folders before those compiled in, and its own
// TGA and icon readers claim TGA files they cannot read; the plugin module
// beside this library, in plugins/imageformats, comes ahead of them when
// its folder is first in the list.
void AddPluginFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&RegisterTgaImageFormat), &info) || !info.dli_fname) return;
    const QString folder = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QStringLiteral("/plugins");
    if (QFileInfo(folder + QStringLiteral("/imageformats")).isDir()) QCoreApplication::addLibraryPath(folder);
}

}  // namespace

void RegisterTgaImageFormat()
{
    static const bool registered =
        (qRegisterStaticPluginFunction(qt_static_plugin_TTgaImagePlugin()), AddPluginFolder(), true);
    (void)registered;
    g_active = true;
}

void UnregisterTgaImageFormat() { g_active = false; }
