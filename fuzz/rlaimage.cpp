// Feeds arbitrary bytes to the RLA reader: it must refuse or decode, never crash.
#include "groundkit/rlaimage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QImage image;
    IsRlaFile(bytes, bytes.size());
    ReadRlaImage(bytes, image);
    return 0;
}
