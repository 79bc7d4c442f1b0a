// Number <-> text conversions in the platform's forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

std::string IntToStr(long long value);

// Strict 32-bit conversion: optional leading blanks, a sign, then decimal
// digits or a hexadecimal number ("$1F" or "0x1F"); nothing may follow.
// Raises EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);
bool TryStrToInt(std::string_view text, int32_t& value);
int32_t StrToIntDef(std::string_view text, int32_t fallback);

// The general float format: at most 15 significant digits, fixed notation
// unless the number needs more than 15 integer digits or is below 1E-5,
// then scientific ("1E20", "-1.5E-7"); the current decimal separator.
std::string FloatToStr(double value);
// Reads what FloatToStr writes (with the current decimal separator), plus
// surrounding blanks and an exponent. Raises EConvertError
// "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text);
bool TryStrToFloat(std::string_view text, double& value);

// The user's decimal separator: from the locale at start, settable.
char DecimalSeparator();
void SetDecimalSeparator(char separator);

// Round to nearest, halves to the even neighbour.
long long RoundHalfEven(double value);

// "%6.6d"-style zero padding: at least width digits, more when needed.
std::string ZeroPad(long long value, int width);

}  // namespace platform
