#include "callmarks/model3d/idasfsyntax.h"

#include "platform/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

bool Blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view TrimView(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && Blank(s[b])) ++b;
    while (e > b && Blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Octal(char c) { return c >= '0' && c <= '7'; }

// Decimal number with "." as the separator, as the platform's float parser
// takes it: a sign, digits with at most one ".", an optional exponent, and
// blanks after. Infinities, NaN and values out of range are no numbers.
bool ParseNumber(std::string_view token, double& value)
{
    token = TrimView(token);
    size_t i = 0, digits = 0;
    if (i < token.size() && token[i] == '-') ++i;
    while (i < token.size() && Digit(token[i])) ++i, ++digits;
    if (i < token.size() && token[i] == '.') {
        ++i;
        while (i < token.size() && Digit(token[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < token.size() && Digit(token[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (i != token.size()) return false;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    return ec == std::errc() && end == token.data() + token.size() && std::isfinite(value);
}

// Bytes a line cannot carry inside a quoted string or a name: the comment
// mark, the end of the value list, the line ends, and for strings the quote
// and for names the start of the value list. Written, they would make the
// file read back as another tree, so the writer leaves them out.
struct Refused {
    bool byte[256] = {};
    constexpr explicit Refused(std::string_view bytes)
    {
        for (char c : bytes) byte[static_cast<unsigned char>(c)] = true;
    }
};

void AppendWritable(std::string& out, std::string_view text, const Refused& refused)
{
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (refused.byte[static_cast<unsigned char>(text[i])]) {
            out.append(text.data() + from, i - from);
            from = i + 1;
        }
    out.append(text.data() + from, text.size() - from);
}

constexpr Refused kStringRefused{std::string_view(";)\"\r\n")};
constexpr Refused kUnnamedStringRefused{std::string_view(";()\"\r\n")};
constexpr Refused kNameRefused{std::string_view(";()\r\n")};

}  // namespace

std::string_view StripIDASFLine(std::string_view rawLine)
{
    const size_t comment = rawLine.find(';');
    if (comment != std::string_view::npos) rawLine = rawLine.substr(0, comment);
    return TrimView(rawLine);
}

TIDASFLine SplitIDASFLine(std::string_view line)
{
    constexpr size_t npos = std::string_view::npos;
    TIDASFLine out;
    const size_t open = line.find('(');
    if (open == npos) return out;  // no "(", so no " (" either
    const size_t nameEnd = open > 0 && line[open - 1] == ' ' ? open - 1 : line.find(" (", open);
    if (nameEnd != npos) out.name = line.substr(0, nameEnd);
    const size_t close = line.find(')');
    out.oneLine = close != npos;
    if (out.oneLine && close > open) out.valueText = TrimView(line.substr(open + 1, close - open - 1));
    return out;
}

std::string DecodeIDASFText(std::string_view text)
{
    if (text.find('^') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '^') {
            out += text[i];
            continue;
        }
        const std::string_view code = text.substr(i + 1, 3);
        if (code.size() == 3 && code[0] == '3' && Octal(code[1]) && Octal(code[2]))
            out += char(0300 + (code[1] - '0') * 8 + (code[2] - '0'));
        i += code.size();
    }
    return out;
}

TIDASFValue ReadIDASFToken(std::string_view token)
{
    if (token.empty() || !(Digit(token[0]) || token[0] == '.' || token[0] == '-')) return DecodeIDASFText(token);
    if (token == "-1.#INF") return kIDASFMinusInf;
    // Most numbers are plain integers; they need no float conversion.
    int32_t whole32 = 0;
    if (token.size() <= 10) {
        const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), whole32);
        if (ec == std::errc() && end == token.data() + token.size()) return whole32;
    }
    double number = 0;
    if (!ParseNumber(token, number)) return DecodeIDASFText(token);
    if (token.find('.') != std::string_view::npos) return number;
    const double whole = std::trunc(number);
    // A whole number beyond 32 bits stays a double rather than wrapping.
    if (whole < double(std::numeric_limits<int32_t>::min()) || whole > double(std::numeric_limits<int32_t>::max()))
        return whole;
    return int32_t(whole);
}

TIDASFValues ReadIDASFValues(std::string_view valueText)
{
    TIDASFValues values;
    ReadIDASFValues(valueText, values);
    return values;
}

void ReadIDASFValues(std::string_view rest, TIDASFValues& values)
{
    rest = TrimView(rest);
    while (!rest.empty()) {
        std::string_view token;
        if (rest[0] == '"') {
            const size_t quote = rest.find('"', 1);
            if (quote == std::string_view::npos) {
                token = rest.substr(1);
                rest = {};
            } else {
                token = rest.substr(1, quote - 1);
                rest = TrimView(rest.substr(std::min(quote + 2, rest.size())));
            }
        } else {
            const size_t comma = rest.find(',');
            token = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view{} : TrimView(rest.substr(comma + 1));
        }
        values.push_back(ReadIDASFToken(token));
    }
}

void AppendIDASFValue(std::string& out, const TIDASFValue& value, bool unnamed)
{
    if (const auto* s = std::get_if<std::string>(&value)) {
        if (*s == "DEFAULT") {
            out += *s;
            return;
        }
        out += '"';
        AppendWritable(out, *s, unnamed ? kUnnamedStringRefused : kStringRefused);
        out += '"';
    } else if (const auto* i = std::get_if<int32_t>(&value)) {
        char digits[16];
        out.append(digits, size_t(std::to_chars(digits, digits + sizeof digits, *i).ptr - digits));
    } else if (const auto* d = std::get_if<double>(&value)) {
        if (*d == kIDASFMinusInf) {
            out += "-1.#INF";
            return;
        }
        std::string text = platform::FloatToStr(*d);
        const char separator = platform::DecimalSeparator();
        if (separator != '.')
            for (char& c : text)
                if (c == separator) c = '.';
        // Without a "." the reader would take the number for an integer; in
        // exponent form the ".0" goes before the exponent ("1.0E20").
        if (text.find('.') == std::string::npos) {
            const size_t exponent = text.find('E');
            text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
        }
        out += text;
    }
}

std::string FormatIDASFValue(const TIDASFValue& value, bool unnamed)
{
    std::string out;
    AppendIDASFValue(out, value, unnamed);
    return out;
}

void AppendIDASFName(std::string& out, std::string_view name)
{
    // Blanks before a name would go with the indentation.
    const size_t start = out.size();
    AppendWritable(out, name, kNameRefused);
    size_t blanks = start;
    while (blanks < out.size() && Blank(out[blanks])) ++blanks;
    out.erase(start, blanks - start);
}

std::string FormatIDASFName(std::string_view name)
{
    std::string out;
    AppendIDASFName(out, name);
    return out;
}
