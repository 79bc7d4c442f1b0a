// Byte-string helpers. Every std::string inside the system holds Windows-1251
// bytes; these convert at the edges (UTF-8 for files and terminals, QString
// for Qt) and do the byte-level case and trim rules of the platform.
#pragma once

#include <string>
#include <string_view>

class QString;

namespace platform {

// Windows-1251 <-> UTF-8. Characters that Windows-1251 cannot hold become '?'
// unless ok is given, in which case it is set to false.
std::string ToUtf8(std::string_view cp1251);
std::string FromUtf8(std::string_view utf8, bool* ok = nullptr);
QString ToQString(std::string_view cp1251);
std::string FromQString(const QString& text, bool* ok = nullptr);

// Unicode code point of one Windows-1251 byte (0xFFFD for the unassigned 0x98),
// and the byte of a code point (-1 when Windows-1251 has none).
char32_t Cp1251ToUnicode(unsigned char byte);
int UnicodeToCp1251(char32_t cp);

// Removes leading and trailing bytes of value 0x20 or less.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// ASCII case: only the bytes A-Z / a-z change.
std::string LowerCase(std::string_view s);
std::string UpperCase(std::string_view s);
// Windows-1251 aware upper/lower case (Cyrillic letters too), as the
// locale-aware AnsiUpperCase of the platform.
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);  // ASCII case-insensitive

std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace platform
