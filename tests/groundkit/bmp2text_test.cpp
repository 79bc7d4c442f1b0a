/*
 * Checks the conversion of a bitmap to hexadecimal text and back. The text is the width and the
 * height in eight digits each, then eight digits for every pixel in the order 00, blue, green,
 * red, running down each column before the next one starts. BitmapToStr writes it, and StrToBitmap
 * reads it strictly in the header but leniently in the pixels: a bad header raises EConvertError,
 * while a bad or absent pixel turns black.
 */
#include "groundkit/bmp2text.h"

#include "platform/exceptions.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

TEST(BitmapText, OneRedPixel)
{
    QImage red(1, 1, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    const std::string text = BitmapToStr(red);
    // Width 1, height 1, then red in the lowest byte, the reverse of the order inside a QRgb.
    EXPECT_EQ(text, "00000001" "00000001" "000000FF");
    const auto back = StrToBitmap(text);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->size(), QSize(1, 1));
    EXPECT_EQ(back->depth(), 32);
    EXPECT_EQ(back->pixel(0, 0), qRgb(255, 0, 0));
}

TEST(BitmapText, PixelsGoColumnByColumn)
{
    QImage image(3, 2, QImage::Format_RGB32);
    // The rows and columns differ in number and the colours differ from each other, so a swap of x
    // and y or of red and blue shows up. 0x12, 0x34, 0x56 must come out as 00563412.
    const QRgb pixels[2][3] = {{qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0x12, 0x34, 0x56)},
                               {qRgb(0, 255, 0), qRgb(255, 255, 255), qRgb(0, 0, 0)}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) image.setPixel(x, y, pixels[y][x]);
    const std::string text = BitmapToStr(image);
    EXPECT_EQ(text, "00000003" "00000002"
                    "000000FF" "0000FF00"   // column 0: top, bottom
                    "00FF0000" "00FFFFFF"   // column 1
                    "00563412" "00000000");  // column 2
    const auto back = StrToBitmap(text);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->size(), QSize(3, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(back->pixel(x, y), pixels[y][x]) << x << "," << y;
}

TEST(BitmapText, OtherPixelFormatsGiveTheirColours)
{
    QImage indexed(2, 1, QImage::Format_Indexed8);
    indexed.setColor(0, qRgb(1, 2, 3));
    indexed.setColor(1, qRgb(0xAA, 0xBB, 0xCC));
    // The first pixel uses the second palette entry, so writing the indices or the palette order
    // instead of the colours would fail.
    indexed.setPixel(0, 0, 1);
    indexed.setPixel(1, 0, 0);
    EXPECT_EQ(BitmapToStr(indexed), "0000000200000001" "00CCBBAA" "00030201");
    QImage alpha(1, 1, QImage::Format_ARGB32);
    alpha.fill(qRgba(0x10, 0x20, 0x30, 0x40));  // the colour bytes, not the coverage
    EXPECT_EQ(BitmapToStr(alpha), "0000000100000001" "00302010");
    // A null image gives a header of 0 x 0 and no pixels.
    EXPECT_EQ(BitmapToStr(QImage()), "0000000000000000");
}

TEST(BitmapText, LargeBitmapRoundTrip)
{
    QImage image(37, 53, QImage::Format_RGB32);
    // x * 7 reaches 252 and y * 3 reaches 156, so every component fits in a byte and no colour
    // wraps round.
    for (int y = 0; y < 53; ++y)
        for (int x = 0; x < 37; ++x) image.setPixel(x, y, qRgb(x * 7, y * 3, (x ^ y) & 0xFF));
    const std::string text = BitmapToStr(image);
    ASSERT_EQ(text.size(), 16u + 8u * 37 * 53);
    const auto back = StrToBitmap(text);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, image);
}

TEST(BitmapText, LenientPixelsAndEmptySizes)
{
    struct Case {
        const char* text;
        bool null;
        std::vector<QRgb> pixels;  // column by column
    };
    // Pixels are read in groups of eight characters, so a bad group spoils its own pixel and the
    // next one is still read. The top byte of a group is ignored: FF0000FF is plain red. An empty
    // text or a zero side gives null without raising.
    const Case cases[] = {
        {"", true, {}},
        {"0000000000000005", true, {}},
        {"0000000500000000" "000000FF", true, {}},
        {"0000000100000002" "00abcdef" "00ABCDEF", false, {qRgb(0xEF, 0xCD, 0xAB), qRgb(0xEF, 0xCD, 0xAB)}},
        {"0000000200000001" "000000FF", false, {qRgb(255, 0, 0), qRgb(0, 0, 0)}},            // short: black
        {"0000000200000001" "000000FF" "0000FF", false, {qRgb(255, 0, 0), qRgb(0, 0, 0)}},   // half a group
        {"0000000300000001" "0000G000" "-00000FF" "0000FF00", false,
         {qRgb(0, 0, 0), qRgb(0, 0, 0), qRgb(0, 255, 0)}},                                  // not hexadecimal
        {"0000000100000001" "FF0000FF" "junk after", false, {qRgb(255, 0, 0)}},
        {"0000000100000001", false, {qRgb(0, 0, 0)}},
    };
    for (const Case& c : cases) {
        const auto bitmap = StrToBitmap(c.text);
        ASSERT_EQ(bitmap == nullptr, c.null) << c.text;
        // Null results stop here, so h below is not zero when it divides.
        if (!bitmap) continue;
        const int h = bitmap->height();
        ASSERT_EQ(size_t(bitmap->width()) * size_t(h), c.pixels.size()) << c.text;
        // Index i counts down the columns: with a height of 2, pixel 1 is (0, 1), while with a
        // height of 1 it is (1, 0).
        for (size_t i = 0; i < c.pixels.size(); ++i)
            EXPECT_EQ(bitmap->pixel(int(i) / h, int(i) % h), c.pixels[i]) << c.text << " pixel " << i;
    }
}

TEST(BitmapText, BadHeadersRaise)
{
    // The message quotes the eight characters of the bad number. "12" passes as a width and leaves
    // nothing for the height, hence the bare '$'. 65536 x 65536 is 2^32, which a 32-bit product
    // would wrap to 0 and let through.
    const std::pair<const char*, const char*> cases[] = {
        {"0000000G00000001000000FF", "'$0000000G' is not a valid integer value"},
        {"0000000100000 01000000FF", "'$00000 01' is not a valid integer value"},
        {"12", "'$' is not a valid integer value"},
        {"FFFFFFFFFFFFFFFF", "Bitmap text of 4294967295 x 4294967295 pixels is larger than 67108864 pixels"},
        {"0001000000010000", "Bitmap text of 65536 x 65536 pixels is larger than 67108864 pixels"},
    };
    for (const auto& [text, message] : cases) {
        try {
            StrToBitmap(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const platform::EConvertError& e) {
            EXPECT_EQ(e.Message(), message) << text;
        }
    }
    // A short but hexadecimal header reads as far as it goes.
    const auto small = StrToBitmap("0000000100002");
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->size(), QSize(1, 2));
}

}  // namespace
