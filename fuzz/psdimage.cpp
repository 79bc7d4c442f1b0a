// Feeds arbitrary bytes to the PSD reader: it must refuse or decode, never crash.
#include "groundkit/psdimage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QImage image;
    ReadPsdImage(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)), image);
    return 0;
}
