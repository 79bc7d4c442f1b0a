#include "groundkit/pcdimage.h"

#include "groundkit/packimage.h"

#include <QTransform>
#include <algorithm>
#include <cstring>

using imagepack::Fail;

namespace {

constexpr int kSignatureAt = 0x800;
constexpr char kSignature[] = "PCD_IPI";
constexpr int kOrientationAt = 0xE02;

struct Level {
    int width, height;
    qsizetype offset;
};

// Where the plain resolutions lie: one 2048-byte sector after the one before.
constexpr Level kLevels[] = {{192, 128, 4 * 2048}, {384, 256, 23 * 2048}, {768, 512, 96 * 2048}};

uchar Clamp(double v) { return uchar(std::clamp(v + 0.5, 0.0, 255.0)); }

// Photo YCC as the pack stores it, to RGB.
QRgb ToRgb(int y, int c1, int c2)
{
    const double luma = 1.3584 * y, blue = 2.2179 * (c1 - 156), red = 1.8215 * (c2 - 137);
    return qRgb(Clamp(luma + red), Clamp(luma - 0.194 * blue - 0.509 * red), Clamp(luma + blue));
}

bool Probe(const QByteArray& head, qint64) { return IsPcdHeader(head); }

bool Read(const imagepack::TRequest& request, QImage& image, std::string* error)
{
    // The smallest resolution that covers the size asked for, either way up.
    TPcdResolution resolution = TPcdResolution::Base;
    const QSize asked = request.scaledSize;
    if (asked.isValid()) {
        for (int i = 0; i < 3; ++i) {
            const int longSide = std::max(asked.width(), asked.height()), shortSide = std::min(asked.width(), asked.height());
            if (kLevels[i].width >= longSide && kLevels[i].height >= shortSide) {
                resolution = TPcdResolution(i);
                break;
            }
        }
    }
    QImage out;
    if (!ReadPcdImage(request.data, out, error, resolution)) return false;
    if (asked.isValid() && asked != out.size()) out = out.scaled(asked, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image = std::move(out);
    return true;
}

constexpr imagepack::TFormat kFormat{"pcd", "pcd", kSignatureAt + 8, Probe, Read, true};

}  // namespace

bool IsPcdHeader(const QByteArray& head)
{
    return head.size() >= kSignatureAt + 7 && std::memcmp(head.constData() + kSignatureAt, kSignature, 7) == 0;
}

bool ReadPcdImage(const QByteArray& data, QImage& image, std::string* error, TPcdResolution resolution)
{
    if (!IsPcdHeader(data)) return Fail(error, "not a Photo-CD image pack");
    const Level& level = kLevels[int(resolution)];
    const int w = level.width;
    if (data.size() < level.offset + qsizetype(w) * level.height * 3 / 2) return Fail(error, "picture data truncated");

    QImage out(w, level.height, QImage::Format_RGB32);
    if (out.isNull()) return Fail(error, "out of memory");
    // Each pair of lines: two lines of luma, then one of each chroma
    // channel at half the width, shared by the 2 x 2 pixels under it.
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData()) + level.offset;
    for (int y = 0; y < level.height; y += 2, p += 3 * w) {
        const unsigned char* c1 = p + 2 * w;
        const unsigned char* c2 = c1 + w / 2;
        for (int line = 0; line < 2; ++line) {
            auto* row = reinterpret_cast<QRgb*>(out.scanLine(y + line));
            for (int x = 0; x < w; ++x) row[x] = ToRgb(p[line * w + x], c1[x / 2], c2[x / 2]);
        }
    }
    // The two low bits say how the scan lies: as it stands, to be turned a
    // quarter counter-clockwise, half round, or a quarter clockwise.
    static const int kDegrees[] = {0, -90, 180, 90};
    const int degrees = kDegrees[uchar(data[kOrientationAt]) & 3];
    if (degrees) out = out.transformed(QTransform().rotate(degrees));
    image = std::move(out);
    return true;
}

void RegisterPcdImageFormat() { imagepack::Register(kFormat); }
void UnregisterPcdImageFormat() { imagepack::Unregister(kFormat); }
