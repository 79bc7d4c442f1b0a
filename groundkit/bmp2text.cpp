/*
 * Turns a bitmap into hexadecimal text and back. Both directions share one set of lookup tables
 * and the same offset formula, so a change to the layout must be made in both. The writer sizes
 * the whole text first and then fills in groups out of order; the reader computes where each group
 * must be and checks it against the text's length. Alpha is not stored: pixels read back are
 * opaque.
 */
#include "groundkit/bmp2text.h"

#include "platform/exceptions.h"

#include <array>
#include <cstring>

namespace {

// Two header fields of eight digits each, width and then height.
constexpr size_t kHeaderSize = 16;
constexpr size_t kGroupSize = 8;
// Columns handled together, so that both the pixel rows and the text's
// column runs are walked in order.
constexpr int kTile = 16;

// Tables that let a colour be converted two digits at a time. Both digit cases are accepted on
// reading, while writing gives upper case.
struct HexTables {
    std::array<uint16_t, 256> encode{};  // byte -> two upper-case digits, in memory order
    std::array<int8_t, 256> decode{};    // character -> digit value, -1 when not a digit
    std::array<int16_t, 65536> pair{};   // two characters in memory order -> byte, -1 when not hexadecimal
    HexTables()
    {
        const char* digits = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            const char pair[2] = {digits[b >> 4], digits[b & 15]};
            std::memcpy(&encode[size_t(b)], pair, 2);
        }
        decode.fill(-1);
        for (int d = 0; d < 16; ++d) {
            decode[size_t(uint8_t(digits[d]))] = int8_t(d);
            decode[size_t(uint8_t("0123456789abcdef"[d]))] = int8_t(d);
        }
        for (size_t i = 0; i < pair.size(); ++i) {
            // The low byte of the index is the first character, as a little-endian machine loads
            // it: "1F" is loaded as 0x4631, giving hi = 1, lo = 15 and the byte 31.
            const int hi = decode[i & 0xFF], lo = decode[i >> 8];
            pair[i] = int16_t(hi < 0 || lo < 0 ? -1 : hi << 4 | lo);
        }
    }
};

const HexTables& Hex()
{
    // Built on the first call and then shared; the language makes this initialisation happen once
    // even with several threads.
    static const HexTables tables;
    return tables;
}

void PutHex32(char* out, uint32_t value)
{
    const auto& e = Hex().encode;
    std::memcpy(out + 0, &e[value >> 24], 2);
    std::memcpy(out + 2, &e[(value >> 16) & 0xFF], 2);
    std::memcpy(out + 4, &e[(value >> 8) & 0xFF], 2);
    std::memcpy(out + 6, &e[value & 0xFF], 2);
}

// Eight digits at p; false when any of them is not hexadecimal.
bool GetHex32(const char* p, uint32_t& value)
{
    const auto& pair = Hex().pair;
    uint16_t q[4];
    std::memcpy(q, p, 8);
    const int32_t b0 = pair[q[0]], b1 = pair[q[1]], b2 = pair[q[2]], b3 = pair[q[3]];
    value = uint32_t(b0) << 24 | uint32_t(b1) << 16 | uint32_t(b2) << 8 | uint32_t(b3);
    // A bad pair is -1, whose sign bit survives the OR, so one test covers all four. The value is
    // written even on failure, and the caller must discard it.
    return (b0 | b1 | b2 | b3) >= 0;
}

// One header field: what there is of its eight characters, as a hexadecimal number.
uint32_t HeaderField(std::string_view text, size_t offset)
{
    // A text that ends inside the field gives a shorter number, "1F" reading as 31, while a field
    // with no characters at all is an error.
    const std::string_view field = offset < text.size() ? text.substr(offset, kGroupSize) : std::string_view();
    uint32_t value = 0;
    bool ok = !field.empty();
    for (char c : field) {
        const int8_t digit = Hex().decode[uint8_t(c)];
        if (digit < 0) ok = false;
        value = value << 4 | uint32_t(digit & 15);
    }
    if (!ok) throw platform::EConvertError("'$" + std::string(field) + "' is not a valid integer value");
    return value;
}

}  // namespace

std::string BitmapToStr(const QImage& bitmap)
{
    const bool direct = bitmap.format() == QImage::Format_RGB32 || bitmap.format() == QImage::Format_ARGB32;
    // The loop below reads 32-bit pixels, so other formats are converted. A null bitmap stays as
    // it is and gives just sixteen zeros, which StrToBitmap answers with nullptr.
    const QImage image = direct || bitmap.isNull() ? bitmap : bitmap.convertToFormat(QImage::Format_ARGB32);
    const int W = image.width(), H = image.height();
    std::string text(kHeaderSize + kGroupSize * size_t(W) * size_t(H), '0');
    PutHex32(text.data(), uint32_t(W));
    PutHex32(text.data() + 8, uint32_t(H));
    for (int x0 = 0; x0 < W; x0 += kTile) {
        const int x1 = std::min(W, x0 + kTile);
        for (int y = 0; y < H; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
            for (int x = x0; x < x1; ++x) {
                // 0xAARRGGBB in memory -> the colour value 0x00BBGGRR
                const uint32_t p = row[x];
                // Red and blue change places and alpha is dropped: the orange pixel 0xFFFF8000
                // becomes 0x000080FF.
                const uint32_t value = (p >> 16 & 0xFF) | (p & 0xFF00) | (p & 0xFF) << 16;
                // Columns follow one another, H groups each. In a 2 x 3 bitmap the pixel x = 1, y
                // = 2 is group 1 * 3 + 2 = 5, at offset 16 + 8 * 5 = 56, the last of 64
                // characters' groups.
                PutHex32(text.data() + kHeaderSize + kGroupSize * (size_t(x) * size_t(H) + size_t(y)), value);
            }
        }
    }
    return text;
}

std::unique_ptr<QImage> StrToBitmap(std::string_view text)
{
    if (text.empty()) return nullptr;
    const uint32_t W = HeaderField(text, 0);
    const uint32_t H = HeaderField(text, 8);
    if (W == 0 || H == 0) return nullptr;
    // Checked before anything is allocated, since a header of sixteen characters can ask for any
    // size. The product is taken in 64 bits, where it cannot wrap.
    if (W > uint32_t(INT32_MAX) || H > uint32_t(INT32_MAX) || uint64_t(W) * H > uint64_t(kMaxBitmapTextPixels))
        throw platform::EConvertError("Bitmap text of " + std::to_string(W) + " x " + std::to_string(H) +
                                      " pixels is larger than " + std::to_string(kMaxBitmapTextPixels) +
                                      " pixels");
    auto bitmap = std::make_unique<QImage>(int(W), int(H), QImage::Format_RGB32);
    if (bitmap->isNull()) return nullptr;
    const size_t size = text.size();
    for (uint32_t x0 = 0; x0 < W; x0 += kTile) {
        const uint32_t x1 = std::min<uint32_t>(W, x0 + kTile);
        for (uint32_t y = 0; y < H; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(bitmap->scanLine(int(y)));
            for (uint32_t x = x0; x < x1; ++x) {
                const size_t at = kHeaderSize + kGroupSize * (size_t(x) * H + y);
                uint32_t value = 0;
                // The length is tested first, so GetHex32 never reads past the end. The value is
                // cleared again because a malformed group leaves a partial result in it.
                if (at + kGroupSize > size || !GetHex32(text.data() + at, value)) value = 0;
                // the colour value 0x00BBGGRR -> an opaque 0xFFRRGGBB pixel
                row[x] = 0xFF000000u | (value & 0xFF) << 16 | (value & 0xFF00) | (value >> 16 & 0xFF);
            }
        }
    }
    return bitmap;
}
