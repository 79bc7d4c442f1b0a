// Bmp2text: a bitmap as a text of hexadecimal digits and back, so that small
// pictures fit in text fields. The text is the width and the height as eight
// digits each, then one eight-digit colour value (0x00BBGGRR) per pixel,
// column by column, each column from top to bottom.
#pragma once

#include <QImage>
#include <memory>
#include <string>
#include <string_view>

std::string BitmapToStr(const QImage& bitmap);

// nullptr for an empty text or a zero width or height. A header that is not
// hexadecimal, or a size beyond kMaxBitmapTextPixels, raises EConvertError.
// Missing or malformed pixel groups read as black.
std::unique_ptr<QImage> StrToBitmap(std::string_view text);

// The largest bitmap a text may describe (a 256 MB bitmap).
constexpr long long kMaxBitmapTextPixels = 64LL * 1024 * 1024;
