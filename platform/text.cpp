/*
 * Converts between Windows-1251 bytes, UTF-8 and QString, and trims, compares, changes case and
 * replaces on the byte strings. The conversions meet in one pair of functions, byte to code point
 * and back, which share one table for the irregular half of the code page. The locale-aware case
 * change takes the same route: byte to code point, Qt's case mapping, then back to a byte.
 */
#include "platform/text.h"

#include <QList>
#include <QString>
#include <array>

namespace platform {
namespace {

// 0x80..0xBF; 0xC0..0xFF map to U+0410..U+044F.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// The lead byte carries the top bits and each following byte six more: U+0416 becomes 0xD0 0x96.
// Table characters such as U+20AC need three bytes.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and count as
// blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string MapCase(std::string_view s, bool upper)
{
    std::string out(s);
    for (char& c : out) {
        const char32_t cp = Cp1251ToUnicode(static_cast<unsigned char>(c));
        if (cp < 0x80) {
            if (upper && c >= 'a' && c <= 'z') c = char(c - 32);
            if (!upper && c >= 'A' && c <= 'Z') c = char(c + 32);
            continue;
        }
        const QChar q(static_cast<char16_t>(cp));
        const int mapped = UnicodeToCp1251(upper ? q.toUpper().unicode() : q.toLower().unicode());
        // A letter whose other case is not in Windows-1251 stays as it is: 0xB5 maps to U+039C,
        // which has no byte.
        if (mapped >= 0) c = char(mapped);
    }
    return out;
}

}  // namespace

char32_t Cp1251ToUnicode(unsigned char byte)
{
    if (byte < 0x80) return byte;
    // The upper 64 bytes run parallel to Unicode: 0xC6 gives 0x0410 + 6 = 0x0416.
    if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
    return kHigh[byte - 0x80];
}

int UnicodeToCp1251(char32_t cp)
{
    if (cp < 0x80) return int(cp);
    if (cp >= 0x0410 && cp <= 0x044F) return int(cp - 0x0410 + 0xC0);
    // The position in the table gives the byte: U+20AC stands at index 8, so the result is 0x88.
    // U+FFFD is left out because it only marks the unassigned byte and must not turn into 0x98.
    for (size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == cp && cp != 0xFFFD) return int(0x80 + i);
    return -1;
}

std::string ToUtf8(std::string_view cp1251)
{
    std::string out;
    // Two bytes per character is an estimate that suits Cyrillic; three-byte characters can still
    // make the string grow.
    out.reserve(cp1251.size() * 2);
    for (char c : cp1251) AppendUtf8(out, Cp1251ToUnicode(static_cast<unsigned char>(c)));
    return out;
}

std::string FromUtf8(std::string_view utf8, bool* ok)
{
    if (ok) *ok = true;
    // Qt turns malformed UTF-8 into U+FFFD, which has no byte here, so bad input also ends as '?'
    // with ok false.
    return FromQString(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())), ok);
}

QString ToQString(std::string_view cp1251)
{
    QString out;
    out.reserve(qsizetype(cp1251.size()));
    for (char c : cp1251) out += QChar(char16_t(Cp1251ToUnicode(static_cast<unsigned char>(c))));
    return out;
}

std::string FromQString(const QString& text, bool* ok)
{
    if (ok) *ok = true;
    std::string out;
    out.reserve(size_t(text.size()));
    // Whole code points, not UTF-16 units: a character stored as a surrogate pair gives one '?'
    // instead of two.
    for (char32_t cp : text.toUcs4()) {
        const int b = UnicodeToCp1251(cp);
        if (b < 0) {
            if (ok) *ok = false;
            // Written whether or not ok is given, so the rest of the text is still converted.
            out += '?';
        } else {
            out += char(b);
        }
    }
    return out;
}

std::string TrimLeft(std::string_view s)
{
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b])) ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s)
{
    size_t e = s.size();
    while (e > 0 && IsBlank(s[e - 1])) --e;
    return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s)
{
    // For a string of blanks b reaches e, the second loop does not run, and the result is empty.
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string LowerCase(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return out;
}

std::string UpperCase(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return out;
}

std::string AnsiUpperCase(std::string_view s) { return MapCase(s, true); }
std::string AnsiLowerCase(std::string_view s) { return MapCase(s, false); }

bool SameText(std::string_view a, std::string_view b)
{
    // Comparing sizes first avoids two lowered copies when the lengths differ.
    return a.size() == b.size() && LowerCase(a) == LowerCase(b);
}

std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to)
{
    // An empty pattern would be found at the same place again and again, and the loop would not
    // end.
    if (from.empty()) return std::string(s);
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        // Continues behind the match in the source, so inserted text is not searched: "a" to "aa"
        // turns "aba" into "aabaa".
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

}  // namespace platform
