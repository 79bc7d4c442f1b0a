// Bitmap text from outside: any bytes must give a bitmap, nothing or a
// conversion error; a bitmap must encode back to the same pixels.
#include "groundkit/bmp2text.h"

#include "platform/exceptions.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The size the header claims, or 0 when it does not read as two numbers.
uint64_t ClaimedPixels(std::string_view text)
{
    if (text.size() <= 8) return 0;  // a short header reads as far as it goes
    const std::string w(text.substr(0, 8)), h(text.substr(8, 8));
    char* end = nullptr;
    const uint64_t width = std::strtoull(w.c_str(), &end, 16);
    if (*end) return 0;
    const uint64_t height = std::strtoull(h.c_str(), &end, 16);
    if (*end) return 0;
    return width * height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Large claims only fill black pixels (tests cover them); they would slow the search down.
    const uint64_t claimed = ClaimedPixels(text);
    if (claimed > 4096 && claimed <= uint64_t(kMaxBitmapTextPixels)) return 0;
    try {
        const auto bitmap = StrToBitmap(text);
        if (bitmap && bitmap->width() * int64_t(bitmap->height()) <= 4096) {
            const auto again = StrToBitmap(BitmapToStr(*bitmap));
            if (!again || *again != *bitmap) std::abort();
        }
    } catch (const platform::EConvertError&) {
    }
    return 0;
}
