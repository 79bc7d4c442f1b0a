/*
 * Turns placement texts into a map from name to number, reads the comma-separated form into four
 * integers, and writes the tagged form from a list of pairs. Both parsers cut the text at its
 * separators and pass each number to ParseInt, so sign, blanks and range are judged in one place.
 * Results are gathered in locals and handed over at the end, so a refused text leaves the caller's
 * variables untouched.
 */
#include "outside/plotboard/tkplacement_p.h"

#include "platform/text.h"

#include <cctype>
#include <climits>

namespace plotboard {

bool ParseInt(const std::string& text, int& value)
{
    const std::string t = platform::Trim(text);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    if (i == t.size()) return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
        v = v * 10 + (t[i] - '0');
        // Checked after each digit, so v cannot overflow long long however long the text is. The
        // sign is applied later, which makes the accepted range symmetric: -INT_MAX to INT_MAX.
        if (v > INT_MAX) return false;
    }
    value = int(negative ? -v : v);
    return true;
}

bool ParsePlacement(const std::string& text, const char* tag, std::map<std::string, int>& fields)
{
    const std::string t = platform::Trim(text);
    const size_t colon = t.find(':');
    if (colon == std::string::npos || platform::Trim(t.substr(0, colon)) != tag) return false;
    std::map<std::string, int> result;
    size_t start = colon + 1;
    // For "t:a=1;b=2" start takes the values 2, 6 and 10, and 10 is past the size 9. "t:" alone
    // succeeds with an empty map.
    while (start <= t.size()) {
        size_t end = t.find(';', start);
        if (end == std::string::npos) end = t.size();
        const std::string field = platform::Trim(t.substr(start, end - start));
        start = end + 1;
        if (field.empty()) continue;  // "a=1;;b=2;" is fine
        const size_t eq = field.find('=');
        if (eq == std::string::npos) return false;
        const std::string name = platform::Trim(field.substr(0, eq));
        int value = 0;
        if (name.empty() || !ParseInt(field.substr(eq + 1), value)) return false;
        for (char c : name)
            if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
                return false;
        if (!result.emplace(name, value).second) return false;
    }
    fields = std::move(result);
    return true;
}

bool ParseLegacyRect(const std::string& text, int (&values)[4])
{
    const std::string t = platform::Trim(text);
    size_t start = 0;
    int v[4];
    for (int& item : v) {
        const size_t comma = t.find(',', start);
        if (comma == std::string::npos || !ParseInt(t.substr(start, comma - start), item)) return false;
        start = comma + 1;
    }
    // After "1,2,3,4," start is 8, the text's length; text after the fourth comma is refused.
    if (start != t.size()) return false;
    for (int i = 0; i < 4; ++i) values[i] = v[i];
    return true;
}

std::string FormatPlacement(const char* tag, std::initializer_list<std::pair<const char*, int>> fields)
{
    std::string s = tag;
    s += ':';
    bool first = true;
    for (const auto& [name, value] : fields) {
        if (!first) s += ';';
        first = false;
        s += name;
        s += '=';
        s += std::to_string(value);
    }
    return s;
}

}  // namespace plotboard
