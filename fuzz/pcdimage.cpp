// Feeds arbitrary bytes to the Photo-CD reader at each resolution: it must
// refuse or decode, never crash.
#include "groundkit/pcdimage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    for (TPcdResolution resolution : {TPcdResolution::Base16, TPcdResolution::Base4, TPcdResolution::Base}) {
        QImage image;
        ReadPcdImage(bytes, image, nullptr, resolution);
    }
    return 0;
}
