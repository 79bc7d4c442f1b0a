#include "groundkit/cutimage.h"

#include "groundkit/packimage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <vector>

using imagepack::Fail;
using imagepack::LE16;

namespace {

constexpr int kHeaderSize = 6;
// Header of a palette file: "AH", version, size, type 0x0A, subtype, board,
// mode, then the highest index and each channel's highest value.
constexpr int kPaletteHeaderSize = 40;
constexpr int kPaletteBlock = 512;
constexpr int kEntrySize = 6;
// A line is at most 255 bytes of data a packet for a one-byte packet count,
// so a sane line of 30000 pixels never takes more than this.
constexpr int kProbeBytes = kHeaderSize + 2 + 65536;

// One line: a length word, then packets until a zero count: a count n with
// the high bit set repeats the next byte n & 0x7F times, else n bytes follow
// as they are. Pixels past the width are dropped, missing ones stay 0. The
// position moves past the terminator; false when the data ends first.
bool DecodeLine(const unsigned char*& p, const unsigned char* end, uchar* row, int width, int* decoded = nullptr)
{
    if (end - p < 2) return false;
    p += 2;
    int x = 0;
    for (;;) {
        if (p >= end) return false;
        const int packet = *p++, n = packet & 0x7F;
        if (n == 0) break;
        if (packet & 0x80) {
            if (p >= end) return false;
            const uchar value = *p++;
            const int kept = std::clamp(width - x, 0, n);
            std::memset(row + x, value, std::size_t(kept));
            x = std::min(x + n, width + 128);  // counted past the width only so far
        } else {
            if (end - p < n) return false;
            const int kept = std::clamp(width - x, 0, n);
            std::memcpy(row + x, p, std::size_t(kept));
            p += n;
            x = std::min(x + n, width + 128);
        }
    }
    if (decoded) *decoded = x;
    return true;
}

bool ReadPalette(const QByteArray& file, QList<QRgb>& colours)
{
    const auto* h = reinterpret_cast<const unsigned char*>(file.constData());
    if (file.size() < kPaletteHeaderSize || h[0] != 'A' || h[1] != 'H' || h[6] != 0x0A) return false;
    const int last = LE16(h + 12), maxR = LE16(h + 14), maxG = LE16(h + 16), maxB = LE16(h + 18);
    if (last > 255 || maxR == 0 || maxG == 0 || maxB == 0) return false;
    const auto scale = [](int v, int max) { return (std::min(v, max) * 255 + max / 2) / max; };
    qsizetype at = kPaletteHeaderSize;
    QList<QRgb> read;
    for (int i = 0; i <= last; ++i) {
        // Entries do not cross the file's 512-byte blocks.
        if (at % kPaletteBlock > kPaletteBlock - kEntrySize) at += kPaletteBlock - at % kPaletteBlock;
        if (file.size() - at < kEntrySize) return false;
        const unsigned char* e = h + at;
        read.push_back(qRgb(scale(LE16(e), maxR), scale(LE16(e + 2), maxG), scale(LE16(e + 4), maxB)));
        at += kEntrySize;
    }
    colours = std::move(read);
    return true;
}

bool Probe(const QByteArray& head, qint64)
{
    if (head.size() < kHeaderSize + 3) return false;
    const auto* h = reinterpret_cast<const unsigned char*>(head.constData());
    const int width = LE16(h), height = LE16(h + 2);
    if (LE16(h + 4) != 0 || !imagepack::SizeAllowed(width, height)) return false;
    std::vector<uchar> row(static_cast<std::size_t>(width));
    const unsigned char* p = h + kHeaderSize;
    int decoded = 0;
    if (!DecodeLine(p, h + head.size(), row.data(), width, &decoded) || decoded != width) return false;
    const long consumed = long(p - h) - kHeaderSize - 2;
    const int length = LE16(h + kHeaderSize);
    return length == consumed || length == consumed - 1;
}

bool Read(const imagepack::TRequest& request, QImage& image, std::string* error)
{
    return ReadCutImage(request.data,
                        request.fileName.isEmpty() ? QByteArray() : CutPaletteBeside(request.fileName), image, error);
}

constexpr imagepack::TFormat kFormat{"cut", "cut", kProbeBytes, Probe, Read};

}  // namespace

bool IsCutFile(const QByteArray& head) { return Probe(head, head.size()); }

bool ReadCutImage(const QByteArray& data, const QByteArray& palette, QImage& image, std::string* error)
{
    if (data.size() < kHeaderSize) return Fail(error, "not a CUT picture");
    const auto* h = reinterpret_cast<const unsigned char*>(data.constData());
    const unsigned char* end = h + data.size();
    const int width = LE16(h), height = LE16(h + 2);
    if (width == 0 || height == 0) return Fail(error, "not a CUT picture");
    if (!imagepack::SizeAllowed(width, height)) return Fail(error, "picture too large");
    // Every line takes at least its length word and a terminator.
    if ((data.size() - kHeaderSize) / 3 < height) return Fail(error, "picture data truncated");

    QImage out(width, height, QImage::Format_Indexed8);
    if (out.isNull()) return Fail(error, "out of memory");
    out.fill(0);
    const unsigned char* p = h + kHeaderSize;
    int highest = 0;
    for (int y = 0; y < height; ++y) {
        uchar* row = out.scanLine(y);
        if (!DecodeLine(p, end, row, width)) return Fail(error, "picture data truncated");
        highest = std::max<int>(highest, *std::max_element(row, row + width));
    }

    QList<QRgb> colours;
    if (!ReadPalette(palette, colours))
        for (int i = 0; i < 256; ++i) colours.push_back(qRgb(i, i, i));
    while (colours.size() <= highest) colours.push_back(qRgb(0, 0, 0));
    out.setColorTable(colours);
    image = std::move(out);
    return true;
}

QByteArray CutPaletteBeside(const QString& fileName)
{
    const QFileInfo info(fileName);
    const QString stem = info.completeBaseName();
    const QDir folder = info.dir();
    // Pictures from DOS disks come in any case; the stem is compared, not
    // used as a pattern.
    const QStringList found = folder.entryList(QStringList{"*.pal"}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString& name : found) {
        if (name.compare(stem + ".pal", Qt::CaseInsensitive) != 0) continue;
        QFile file(folder.filePath(name));
        if (file.size() > 1 << 20 || !file.open(QIODevice::ReadOnly)) continue;
        return file.readAll();
    }
    return {};
}

void RegisterCutImageFormat() { imagepack::Register(kFormat); }
void UnregisterCutImageFormat() { imagepack::Unregister(kFormat); }
