// Byte helpers shared by the element tree, the reader and the writer of the
// text format: blanks, ASCII case, attribute keys, short copies and the
// written form of a reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace xmlbytes {

inline bool IsBlank(unsigned char c) { return c <= 0x20; }

[[gnu::always_inline]] inline std::string_view TrimView(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && IsBlank(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// memcpy that accepts an empty source without a buffer.
inline void CopyBytes(void* to, const void* from, size_t n)
{
    if (n) std::memcpy(to, from, n);
}

// memcpy for the few dozen bytes of a name or an attribute list, without
// the cost of a call: overlapping word copies, never past the end.
[[gnu::always_inline]] inline void CopyShort(void* to, const void* from, size_t n)
{
    char* d = static_cast<char*>(to);
    const char* s = static_cast<const char*>(from);
    auto copy8 = [](char* d, const char* s) {
        uint64_t x;
        std::memcpy(&x, s, 8);
        std::memcpy(d, &x, 8);
    };
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) copy8(d + i, s + i);
        copy8(d + n - 8, s + n - 8);
    } else {
        for (size_t i = 0; i < n; ++i) d[i] = s[i];
    }
}

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

constexpr int DecimalDigits(int code)
{
    int n = 1;
    for (; code >= 10; code /= 10) ++n;
    return n;
}

// The reference "&#<code>;" as a little-endian word, its text in memory
// order (codes below 100000 fit): what the writer stores and what the
// reader's table looks up.
constexpr uint64_t ReferenceWord(int code)
{
    const int n = DecimalDigits(code);
    uint64_t word = uint64_t('&') | uint64_t('#') << 8 | uint64_t(';') << (8 * (2 + n));
    for (int i = n - 1, c = code; i >= 0; --i, c /= 10) word |= uint64_t('0' + c % 10) << (8 * (2 + i));
    return word;
}

// Attribute key comparison: ASCII lower-case and trimmed on both sides; key
// is already normalised.
inline bool SameKey(std::string_view stored, std::string_view key)
{
    stored = TrimView(stored);
    if (stored.size() != key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (AsciiLower(stored[i]) != key[i]) return false;
    return true;
}

inline std::string NormalKey(std::string_view name)
{
    std::string key(TrimView(name));
    for (char& c : key) c = AsciiLower(c);
    return key;
}

}  // namespace xmlbytes
