// Feeds arbitrary bytes to the TGA reader: it must refuse or decode, never crash.
#include "groundkit/tgaimage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QImage image;
    ReadTgaImage(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)), image);
    return 0;
}
