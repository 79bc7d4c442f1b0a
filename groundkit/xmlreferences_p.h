// Decoding the numeric references of attribute values ("&#<code>;"), shared
// by the byte-wise reading and the faster ways of reading start tags.
#pragma once

#include "platform/numbers.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xmlbytes {

// The byte of every reference code of up to four digits: the Cyrillic
// letters by their code points, everything else by its low 8 bits.
struct CodeTable {
    unsigned char byte[10000];
    constexpr CodeTable() : byte()
    {
        for (int code = 0; code < 10000; ++code) byte[code] = (unsigned char)(code & 0xFF);
        for (int code = 1040; code <= 1103; ++code) byte[code] = (unsigned char)(code - 1040 + 0xC0);
        byte[1025] = 0xA8;
        byte[1105] = 0xB8;
    }
};
inline constexpr CodeTable kCodes;

inline char CodeToByte(uint32_t code) { return char(code < 10000 ? kCodes.byte[code] : code & 0xFF); }


// Bits i set where p[i] is ';' and where it is '"', for the n <= 64 bytes
// from p; the bytes up to limit may be read.
struct Marks {
    uint64_t semi, quote;
};
[[gnu::always_inline]] inline Marks FindMarks(const char* p, size_t n, const char* limit)
{
    Marks m{0, 0};
#if defined(__SSE2__)
    if (limit - p >= 64) {
        const __m128i semi = _mm_set1_epi8(';'), quote = _mm_set1_epi8('"');
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            m.semi |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, semi)))) << (16 * k);
            m.quote |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)))) << (16 * k);
        }
        if (n < 64) {
            const uint64_t inside = (uint64_t(1) << n) - 1;
            m.semi &= inside;
            m.quote &= inside;
        }
        return m;
    }
#endif
    (void)limit;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == ';') m.semi |= uint64_t(1) << i;
        if (p[i] == '"') m.quote |= uint64_t(1) << i;
    }
    return m;
}

// The code of 1 to 4 digits that end just before semi, or -1 when they are
// not all digits. Reads the four bytes before semi.
[[gnu::always_inline]] inline int32_t FourDigits(const char* semi, size_t digits)
{
    uint32_t u;
    std::memcpy(&u, semi - 4, 4);
    if constexpr (std::endian::native != std::endian::little) u = __builtin_bswap32(u);
    // The bytes before the digits become '0'; then each byte holds its digit.
    const uint32_t keep = 0xFFFFFFFFu << (8 * (4 - digits));
    const uint32_t v = ((u & keep) | (0x30303030u & ~keep)) - 0x30303030u;
    if (((v + 0x76767676u) | v) & 0x80808080u) return -1;
    const uint32_t pairs = (v * 10 + (v >> 8)) & 0x00FF00FFu;
    return int32_t((pairs * 100 + (pairs >> 16)) & 0xFFFFu);
}

// One reference whose digits are not plain (a sign, many digits, none):
// the platform's conversion decides, and raises for what is not a number.
[[gnu::noinline]] inline char SlowReference(const char* digits, const char* semi)
{
    return CodeToByte(uint32_t(platform::StrToInt(std::string_view(digits, size_t(semi - digits)))));
}

[[gnu::always_inline]] inline bool BeginsReference(const char* p)
{
    return p[0] == '&' && p[1] == '#';
}

// The reference from start to semi (its ';'); the four bytes before semi
// are readable when frontReadable.
[[gnu::always_inline]] inline char DecodeReference(const char* start, const char* semi, bool frontReadable)
{
    const size_t digits = size_t(semi - start - 2);
    if (digits - 1 < 4 && frontReadable) {
        const int32_t code = FourDigits(semi, digits);
        if (code >= 0) return char(kCodes.byte[code]);
    }
    return SlowReference(start + 2, semi);
}

}  // namespace xmlbytes
