/*
 * Converts numbers to text and back without help from the C locale. The public integer and float
 * readers are thin wrappers over ParseInt and ParseFloat, which report failure by returning false;
 * the wrappers turn that into an exception, a fallback or the plain bool. FloatToStr and
 * ParseFloat share one process-wide decimal separator, so text written under one separator may not
 * read back after it is changed.
 */
#include "platform/numbers.h"

#include "platform/exceptions.h"

#include <QLocale>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace platform {
namespace {

char& SeparatorSlot()
{
    // The platform keeps one decimal separator for the process, as its
    // locale settings do; read from the system locale on first use.
    static char separator = [] {
        const QString point = QLocale::system().decimalPoint();
        // The separator is a single char, so a locale whose point is longer or not ASCII gets '.'
        // instead.
        return (point.size() == 1 && point[0].unicode() < 0x80) ? char(point[0].unicode()) : '.';
    }();
    return separator;
}

[[noreturn]] void BadInteger(std::string_view text)
{
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

[[noreturn]] void BadFloat(std::string_view text)
{
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

// Writes out only on success. Blanks and control characters are skipped in front only; "12 " fails
// at the trailing blank.
bool ParseInt(std::string_view text, int32_t& out)
{
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches empty text and a sign or prefix with no digits after it, such as "-", "$" or "0x".
    if (i >= text.size()) return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        value = value * base + digit;
        // Hexadecimal may spell the full 32-bit pattern, as the platform allows.
        const long long limit = base == 16 ? 0xFFFFFFFFLL : 0x80000000LL;
        // Tested after every digit, so value stays far from overflowing long long however long the
        // text is. The decimal bound is one above the largest int32_t to let "-2147483648"
        // through; the range check below refuses the same digits without the minus.
        if (value > limit) return false;
    }
    // Reads the pattern as two's complement before the sign applies: "$FFFFFFFF" gives -1 and
    // "-$FFFFFFFF" gives 1.
    if (base == 16 && value > 0x7FFFFFFF) value = int32_t(uint32_t(value));
    if (negative) value = -value;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return false;
    out = int32_t(value);
    return true;
}

// Checks the shape by hand before from_chars does the arithmetic, because from_chars knows only
// '.' and would also take words such as "inf" and "nan". Like ParseInt, it leaves the result alone
// on failure.
bool ParseFloat(std::string_view text, double& out)
{
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
    std::string s(text.substr(b, e - b));
    if (s.empty()) return false;
    // Only the user's separator is a decimal point; normalise it for from_chars.
    const char sep = DecimalSeparator();
    size_t i = 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    bool digits = false, point = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') digits = true;
        else if (s[i] == sep && !point) { point = true; s[i] = '.'; }
        else break;
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, a lone "."
    // does not.
    if (!digits) return false;
    if (i < s.size()) {
        if (s[i] != 'e' && s[i] != 'E') return false;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= s.size()) return false;
        for (; i < s.size(); ++i)
            if (s[i] < '0' || s[i] > '9') return false;
    }
    // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    double value = 0;
    const auto res = std::from_chars(first, s.data() + s.size(), value);
    // A number too large for a double, such as "1e999", is refused here rather than becoming
    // infinity.
    if (res.ec != std::errc() || res.ptr != s.data() + s.size() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

}  // namespace

std::string IntToStr(long long value) { return std::to_string(value); }

bool TryStrToInt(std::string_view text, int32_t& value) { return ParseInt(text, value); }

int32_t StrToInt(std::string_view text)
{
    int32_t value = 0;
    if (!ParseInt(text, value)) BadInteger(text);
    return value;
}

int32_t StrToIntDef(std::string_view text, int32_t fallback)
{
    int32_t value = 0;
    return ParseInt(text, value) ? value : fallback;
}

char DecimalSeparator() { return SeparatorSlot(); }
void SetDecimalSeparator(char separator) { SeparatorSlot() = separator; }

std::string FloatToStr(double value)
{
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    // Covers negative zero too, which would otherwise come out as "-0".
    if (value == 0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", value);  // 15 significant digits
    // Split mantissa digits and exponent of the rounded value.
    std::string mant;
    const char* p = buf;
    const bool negative = *p == '-';
    if (negative) ++p;
    // Collects digits only, so it does not matter which decimal point snprintf wrote. For 12.5
    // this leaves "125" once the trailing zeros are dropped.
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') mant += *p;
    // p stands on the 'e', so atoi sees the signed exponent: "-07" gives -7.
    const int exponent = std::atoi(p + 1);
    while (mant.size() > 1 && mant.back() == '0') mant.pop_back();
    std::string out = negative ? "-" : "";
    const char sep = DecimalSeparator();
    // exponent is that of the first digit, so 15 means sixteen integer digits: 1e15 becomes
    // "1E15", while 1e14 is written out in full. At the other end 0.00001 has exponent -5 and
    // stays fixed.
    if (exponent >= 15 || exponent < -5) {
        out += mant[0];
        if (mant.size() > 1) {
            out += sep;
            out.append(mant, 1);
        }
        out += 'E';
        out += exponent < 0 ? "-" : "";
        out += std::to_string(std::abs(exponent));
        return out;
    }
    if (exponent < 0) {
        out += '0';
        out += sep;
        // For 0.05 the exponent is -2, which puts one zero between the separator and the 5.
        out.append(size_t(-exponent - 1), '0');
        out += mant;
        return out;
    }
    const size_t intDigits = size_t(exponent) + 1;
    // Whole numbers get back the zeros stripped from mant: 1500 has mant "15" and four integer
    // digits, so two zeros are added. For 12.5, "125" is split after two digits.
    if (mant.size() <= intDigits) {
        out += mant;
        out.append(intDigits - mant.size(), '0');
    } else {
        out.append(mant, 0, intDigits);
        out += sep;
        out.append(mant, intDigits);
    }
    return out;
}

bool TryStrToFloat(std::string_view text, double& value) { return ParseFloat(text, value); }

double StrToFloat(std::string_view text)
{
    double value = 0;
    if (!ParseFloat(text, value)) BadFloat(text);
    return value;
}

long long RoundHalfEven(double value)
{
    // Default floating-point environment rounds to nearest-even.
    return static_cast<long long>(std::nearbyint(value));
}

// The sign does not count towards width: -5 with width 3 gives "-005".
std::string ZeroPad(long long value, int width)
{
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (int(digits.size()) < width) digits.insert(0, size_t(width) - digits.size(), '0');
    return (value < 0 ? "-" : "") + digits;
}

}  // namespace platform
