/*
 * Decodes an 8-bit indexed picture from a byte array and offers the decoder to the imagepack
 * registry through Probe and Read. The data must hold the header, then the palette, then the
 * pixels row by row without gaps. Each check comes before the step that relies on it, and the
 * caller's image is replaced only when all have passed.
 */
#include "groundkit/celimage.h"

#include "groundkit/packimage.h"

#include <algorithm>
#include <cstring>

namespace {

// Type, width, height, x, y, depth, compression, data size, 16 reserved.
constexpr int kHeaderSize = 32;
// 256 colours of three bytes each: red, green, blue.
constexpr int kPaletteSize = 768;
constexpr int kType = 0x9119;

bool Probe(const QByteArray& head, qint64) { return IsCelHeader(head); }

bool Read(const imagepack::TRequest& request, QImage& image, std::string* error)
{
    return ReadCelImage(request.data, image, error);
}

constexpr imagepack::TFormat kFormat{"cel", "cel pic", kHeaderSize, Probe, Read};

}  // namespace

// Needs the full header length, as it reads bytes up to offset 11. It accepts only what
// ReadCelImage can decode: depth 8, no compression and a size above zero.
bool IsCelHeader(const QByteArray& head)
{
    if (head.size() < kHeaderSize) return false;
    const auto* h = reinterpret_cast<const unsigned char*>(head.constData());
    return imagepack::LE16(h) == kType && imagepack::LE16(h + 2) > 0 && imagepack::LE16(h + 4) > 0 && h[10] == 8 && h[11] == 0;
}

bool ReadCelImage(const QByteArray& data, QImage& image, std::string* error)
{
    if (data.size() < kHeaderSize || imagepack::LE16(reinterpret_cast<const unsigned char*>(data.constData())) != kType)
        return imagepack::Fail(error, "not an Autodesk cel or picture");
    const auto* h = reinterpret_cast<const unsigned char*>(data.constData());
    if (h[10] != 8) return imagepack::Fail(error, "only 8-bit pictures are supported");
    if (h[11] != 0) return imagepack::Fail(error, "compression not supported");
    const int width = imagepack::LE16(h + 2), height = imagepack::LE16(h + 4);
    if (width == 0 || height == 0) return imagepack::Fail(error, "empty picture");
    if (!imagepack::SizeAllowed(width, height)) return imagepack::Fail(error, "picture too large");
    const std::int64_t pixels = std::int64_t(width) * height;
    // Counted in 64 bits and checked here, so that the palette and row copies below stay inside
    // the data. Extra bytes at the end are ignored.
    if (data.size() - kHeaderSize - kPaletteSize < pixels) return imagepack::Fail(error, "picture data truncated");

    QImage out(width, height, QImage::Format_Indexed8);
    if (out.isNull()) return imagepack::Fail(error, "out of memory");
    QList<QRgb> colours;
    const unsigned char* palette = h + kHeaderSize;
    // Scales 0..63 to 0..255 with rounding: 63 gives 255, and 32 gives (8160 + 31) / 63 = 130.
    // Larger bytes are cut to 63 first.
    const auto eight = [](int v) { return (std::min(v, 63) * 255 + 31) / 63; };
    for (int i = 0; i < 256; ++i)
        colours.push_back(qRgb(eight(palette[3 * i]), eight(palette[3 * i + 1]), eight(palette[3 * i + 2])));
    out.setColorTable(colours);
    const unsigned char* pixel = palette + kPaletteSize;
    // Copied row by row because QImage pads its rows to a multiple of four bytes, while the file's
    // rows are exactly width bytes.
    for (int y = 0; y < height; ++y) std::memcpy(out.scanLine(y), pixel + std::int64_t(y) * width, std::size_t(width));
    image = std::move(out);
    return true;
}

void RegisterCelImageFormat() { imagepack::Register(kFormat); }
void UnregisterCelImageFormat() { imagepack::Unregister(kFormat); }
