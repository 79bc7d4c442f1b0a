// 8-bit text of metafiles: decoded by the character set of the font it is
// drawn with, as the platform does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The Windows code page of a LOGFONT character set (DEFAULT_CHARSET: the
// system's 8-bit code page, 1251). SYMBOL_CHARSET gives 42.
int CodePageOfCharset(uint8_t charset);
// Decodes 8-bit text of that character set to UTF-16. Symbol text maps byte b
// to U+F000 + b as the platform does; bytes a code page does not define
// become U+FFFD.
std::u16string DecodeCharsetText(std::string_view bytes, uint8_t charset);
// The same into out, whose room is kept from text to text.
void DecodeCharsetText(std::string_view bytes, uint8_t charset, std::u16string& out);

}  // namespace platform
