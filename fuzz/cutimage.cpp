// Feeds arbitrary bytes to the Dr. Halo reader: the first two bytes give the
// length of the palette file that follows them, the rest is the picture. It
// must refuse or decode, never crash.
#include "groundkit/cutimage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const std::size_t paletteSize = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
    const auto* p = reinterpret_cast<const char*>(data) + 2;
    const QByteArray palette = QByteArray::fromRawData(p, qsizetype(paletteSize));
    const QByteArray picture = QByteArray::fromRawData(p + paletteSize, qsizetype(size - 2 - paletteSize));
    QImage image;
    IsCutFile(picture);
    ReadCutImage(picture, palette, image);
    return 0;
}
