/*
 * Turns 8-bit text into UTF-16 through the code page that belongs to the font's character set.
 * DecodeCharsetText maps symbol text, code page 1251 and plain ASCII byte by byte, and hands the
 * rest to iconv under the name IconvName gives.
 */
#include "platform/gdi/charsets.h"

#include "platform/gdi/emfformat.h"
#include "platform/text.h"

#include <iconv.h>

#include <cerrno>

namespace platform {

int CodePageOfCharset(uint8_t charset) {
    switch (charset) {
    case ANSI_CHARSET: return 1252;
    case SYMBOL_CHARSET: return 42;
    case SHIFTJIS_CHARSET: return 932;
    case HANGUL_CHARSET: return 949;
    case GB2312_CHARSET: return 936;
    case CHINESEBIG5_CHARSET: return 950;
    case JOHAB_CHARSET: return 1361;
    case HEBREW_CHARSET: return 1255;
    case ARABIC_CHARSET: return 1256;
    case GREEK_CHARSET: return 1253;
    case TURKISH_CHARSET: return 1254;
    case VIETNAMESE_CHARSET: return 1258;
    case THAI_CHARSET: return 874;
    case EASTEUROPE_CHARSET: return 1250;
    case RUSSIAN_CHARSET: return 1251;
    case MAC_CHARSET: return 10000;
    case BALTIC_CHARSET: return 1257;
    case OEM_CHARSET: return 866;
    default: return 1251;  // DEFAULT_CHARSET and unknown sets: the system's code page
    }
}

namespace {

// Has no entry for 42 and 1251, which DecodeCharsetText settles before it asks. A page added to
// CodePageOfCharset needs a name here too, since iconv_open cannot take a null one.
const char* IconvName(int codePage) {
    switch (codePage) {
    case 1252: return "CP1252";
    case 1250: return "CP1250";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 874: return "CP874";
    case 866: return "CP866";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1361: return "JOHAB";
    case 10000: return "MACINTOSH";
    default: return nullptr;
    }
}

// Decodes with iconv, one U+FFFD for every byte it cannot take.
std::u16string DecodeIconv(std::string_view bytes, const char* name) {
    std::u16string out;
    iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd == iconv_t(-1)) {
        // Without a converter for the page, ASCII survives and each other byte becomes U+FFFD.
        for (unsigned char c : bytes)
            out.push_back(c < 0x80 ? char16_t(c) : char16_t(0xFFFD));
        return out;
    }
    // Four bytes of output for each input byte, plus 16: 10 bytes get 56. Should that still fill
    // up, E2BIG sends the loop round again with the buffer emptied.
    std::string buffer(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        const size_t produced = buffer.size() - outLeft;
        for (size_t i = 0; i + 1 < produced; i += 2)
            out.push_back(char16_t(uint8_t(buffer[i]) | (uint8_t(buffer[i + 1]) << 8)));
        if (r == size_t(-1) && errno != E2BIG) {
            // A malformed or cut-off sequence costs one byte: it is replaced and skipped, and the
            // converter's state is reset so that decoding resumes at the next byte. Skipping also
            // guarantees that the loop ends.
            out.push_back(char16_t(0xFFFD));
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::u16string DecodeCharsetText(std::string_view bytes, uint8_t charset) {
    std::u16string out;
    DecodeCharsetText(bytes, charset, out);
    return out;
}

void DecodeCharsetText(std::string_view bytes, uint8_t charset, std::u16string& out) {
    const int cp = CodePageOfCharset(charset);
    out.clear();
    if (cp == 42) {
        for (unsigned char c : bytes)
            out.push_back(char16_t(0xF000 + c));
        return;
    }
    if (cp == 1251) {
        for (unsigned char c : bytes)
            out.push_back(char16_t(Cp1251ToUnicode(c)));
        return;
    }
    // Bytes below 0x80 pass unchanged whatever the code page, which spares opening a converter for
    // plain text.
    bool ascii = true;
    for (unsigned char c : bytes)
        ascii = ascii && c < 0x80;
    if (ascii) {
        for (unsigned char c : bytes)
            out.push_back(char16_t(c));
        return;
    }
    out = DecodeIconv(bytes, IconvName(cp));
}

}  // namespace platform
