/*
 * Picks the ASCII or binary reader by the sentinel at the start of the bytes, then walks the bytes
 * once, group by group. ValueKindOf is the table that both directions share: the code alone
 * decides how a value is stored, so a wrong range there would put a binary read out of step from
 * that group on. Text values stay views into the shared bytes, while the chunks of a binary file
 * are spelt out as hex in strings the result owns. Reading faults leave through Fail as
 * EOleException. TDxfWriter mirrors the readers and builds its output in memory.
 */
#include "outside/cadapp/dxfgroups.h"

#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace cad {

namespace {

constexpr std::string_view kBinarySentinel("AutoCAD Binary DXF\r\n\x1a\0", 22);

bool In(int c, int lo, int hi) { return c >= lo && c <= hi; }

[[noreturn]] void Fail(const std::string& place, const char* what)
{
    throw EOleException(platform::FromUtf8("Файл DXF повреждён: " + place + ": ") + platform::FromUtf8(what));
}

std::string LinePlace(size_t line) { return "строка " + std::to_string(line); }
std::string BytePlace(size_t offset) { return "смещение " + std::to_string(offset); }

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool ParseDouble(std::string_view s, double& v)
{
    // The whole trimmed text must be a number. from_chars takes no plus sign, so "+2.5" loses it
    // first, and "2.5x" fails because the parse stops before the end. Infinities and NaN, which
    // from_chars accepts, are refused as well.
    s = TrimBlanks(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

bool ParseInteger(std::string_view s, double& v)
{
    s = TrimBlanks(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    long long i = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), i);
    // A plain integer is settled here. "1.0" stops at the point and a number beyond 64 bits
    // overflows, so both go on to the real-number path below, where the size limit refuses the
    // second. A fraction is cut off there: "2.7" gives 2.
    if (!s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size()) {
        v = double(i);
        return true;
    }
    // Some writers put "1.0" where an integer belongs.
    if (!ParseDouble(s, v) || std::fabs(v) > 9.2e18) return false;
    v = std::trunc(v);
    return true;
}

// ---- ASCII ---------------------------------------------------------------

void ReadAscii(TDxfFile& f)
{
    const std::string& b = *f.bytes;
    size_t pos = 0, line = 0;
    // Hands out the next line without its LF or CR LF and moves pos and line on together; false
    // means no bytes are left. A last line with no line end still counts as a line.
    auto nextLine = [&](std::string_view& out) {
        if (pos >= b.size()) return false;
        const char* start = b.data() + pos;
        const void* nl = std::memchr(start, '\n', b.size() - pos);
        size_t len = nl ? size_t(static_cast<const char*>(nl) - start) : b.size() - pos;
        pos += len + (nl ? 1 : 0);
        if (len && start[len - 1] == '\r') --len;
        out = std::string_view(start, len);
        ++line;
        return true;
    };
    // A group is two lines: counting them first spares the list its regrowth.
    f.groups.reserve(size_t(std::count(b.begin(), b.end(), '\n')) / 2 + 1);
    std::string_view codeLine, value;
    while (nextLine(codeLine)) {
        // Kept now because reading the value moves line on: a fault in the code names this line, a
        // fault in the value the one after it.
        const size_t codeAt = line;
        const std::string_view c = TrimBlanks(codeLine);
        if (c.empty() && pos >= b.size()) break;  // blank last line
        int code = 0;
        const auto r = std::from_chars(c.data(), c.data() + c.size(), code);
        if (c.empty() || r.ec != std::errc() || r.ptr != c.data() + c.size())
            Fail(LinePlace(codeAt), "ожидался код группы.");
        if (code < 0 || code > 1071) Fail(LinePlace(codeAt), "неизвестный код группы.");
        if (!nextLine(value)) Fail(LinePlace(codeAt), "файл обрывается после кода группы.");
        // text keeps the value line even for numbers, so that GroupText can write the group back
        // exactly as it was spelt.
        TDxfGroup g{code, uint32_t(codeAt), 0, value};
        const TDxfValueKind k = ValueKindOf(code);
        if (k == TDxfValueKind::Double) {
            if (!ParseDouble(value, g.num)) Fail(LinePlace(line), "ожидалось число.");
        } else if (IsNumeric(k)) {
            if (!ParseInteger(value, g.num)) Fail(LinePlace(line), "ожидалось целое число.");
            // What a binary file could hold for the code, so that readers may cast it.
            if (k != TDxfValueKind::Int64) g.num = std::clamp(g.num, -2147483648.0, 2147483647.0);
        }
        f.groups.push_back(g);
    }
}

// ---- binary --------------------------------------------------------------

template <typename T>
T Load(const std::string& b, size_t at)
{
    // Copied byte by byte because a value may start at any offset, where reading through a cast
    // pointer could be misaligned.
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

void ReadBinary(TDxfFile& f)
{
    const std::string& b = *f.bytes;
    size_t pos = kBinarySentinel.size();
    // R13 and later write two-byte group codes: the first code 0 is then "00 00".
    f.shortCodes = !(b.size() > pos + 1 && b[pos] == 0 && b[pos + 1] == 0);
    // Testing n against the size first keeps the subtraction from wrapping below zero. With 16
    // bytes, 8 wanted at offset 10 fail, as 10 is more than 16 - 8.
    auto need = [&](size_t at, size_t n) {
        if (n > b.size() || at > b.size() - n) Fail(BytePlace(at), "файл обрывается внутри группы.");
    };
    while (pos < b.size()) {
        const size_t at = pos;
        int code;
        if (f.shortCodes) {
            code = uint8_t(b[pos++]);
            // In files with one-byte codes, 255 announces that the real code follows in two bytes:
            // 1000 is stored as 255, 232, 3.
            if (code == 255) {
                need(pos, 2);
                code = Load<int16_t>(b, pos);
                pos += 2;
            }
        } else {
            need(pos, 2);
            code = Load<int16_t>(b, pos);
            pos += 2;
        }
        if (code < 0 || code > 1071) Fail(BytePlace(at), "неизвестный код группы.");
        TDxfGroup g{code, uint32_t(at), 0, {}};
        switch (ValueKindOf(code)) {
        case TDxfValueKind::String: {
            // The string runs to its zero byte, which text leaves out and pos steps over. A code
            // at the very end of the file has nothing after it to search and fails the same way.
            const void* z = pos < b.size() ? std::memchr(b.data() + pos, 0, b.size() - pos) : nullptr;
            if (!z) Fail(BytePlace(at), "строка без завершающего нуля.");
            const size_t len = size_t(static_cast<const char*>(z) - (b.data() + pos));
            g.text = std::string_view(b.data() + pos, len);
            pos += len + 1;
            break;
        }
        case TDxfValueKind::Binary: {
            need(pos, 1);
            const size_t len = uint8_t(b[pos]);
            need(pos + 1, len);
            static const char* digits = "0123456789ABCDEF";
            // The digits get a heap string of their own, so the view in g.text stays valid while
            // f.hex grows and when the TDxfFile is moved. The view is taken after the last digit
            // is in, since appending may move the characters.
            auto hex = std::make_unique<std::string>();
            for (size_t i = 0; i < len; ++i) {
                const unsigned char c = uint8_t(b[pos + 1 + i]);
                *hex += digits[c >> 4];
                *hex += digits[c & 15];
            }
            g.text = *hex;
            f.hex.push_back(std::move(hex));
            pos += 1 + len;
            break;
        }
        case TDxfValueKind::Double:
            need(pos, 8);
            g.num = Load<double>(b, pos);
            if (!std::isfinite(g.num)) Fail(BytePlace(pos), "ожидалось число.");
            pos += 8;
            break;
        case TDxfValueKind::Int16:
            need(pos, 2);
            g.num = Load<int16_t>(b, pos);
            pos += 2;
            break;
        case TDxfValueKind::Int32:
            need(pos, 4);
            g.num = Load<int32_t>(b, pos);
            pos += 4;
            break;
        case TDxfValueKind::Int64:
            need(pos, 8);
            g.num = double(Load<int64_t>(b, pos));
            pos += 8;
            break;
        case TDxfValueKind::Bool:
            need(pos, 1);
            g.num = uint8_t(b[pos]);
            pos += 1;
            break;
        }
        f.groups.push_back(g);
    }
}

}  // namespace

TDxfValueKind ValueKindOf(int c)
{
    using K = TDxfValueKind;
    if (In(c, 10, 59) || In(c, 110, 149) || In(c, 210, 239) || In(c, 460, 469) || In(c, 1010, 1059)) return K::Double;
    if (In(c, 60, 79) || In(c, 170, 179) || In(c, 270, 289) || In(c, 370, 389) || In(c, 400, 409) ||
        In(c, 1060, 1070))
        return K::Int16;
    if (In(c, 90, 99) || In(c, 420, 429) || In(c, 440, 459) || c == 1071) return K::Int32;
    if (In(c, 160, 169)) return K::Int64;
    if (In(c, 290, 299)) return K::Bool;
    if (In(c, 310, 319) || c == 1004) return K::Binary;
    // Codes outside the ranges above are text, among them 0 to 9 and 1000 to 1003.
    return K::String;
}

TDxfFile ReadDxfGroups(std::shared_ptr<const std::string> bytes)
{
    TDxfFile f;
    // The result takes its share of the bytes before any group is read. The views point into that
    // string, not into the TDxfFile, so they outlive a move or return of it. bytes must not be
    // null, as it is dereferenced at once.
    f.bytes = std::move(bytes);
    const std::string& b = *f.bytes;
    f.binary = b.size() >= kBinarySentinel.size() && std::string_view(b).substr(0, kBinarySentinel.size()) == kBinarySentinel;
    if (f.binary)
        ReadBinary(f);
    else
        ReadAscii(f);
    return f;
}

std::string GroupPlace(const TDxfFile& file, const TDxfGroup& g)
{
    return platform::FromUtf8(file.binary ? BytePlace(g.where) : LinePlace(g.where));
}

std::string DxfNumber(double v)
{
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    // DXF readers expect a point in every real: "1" -> "1.0".
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string GroupText(const TDxfGroup& g)
{
    const TDxfValueKind k = ValueKindOf(g.code);
    // A number read from an ASCII file still has its own text and goes out in that spelling. One
    // read from a binary file, or made from a double, has none and is formatted from num.
    if (!g.text.empty() || !IsNumeric(k)) return std::string(g.text);
    if (k == TDxfValueKind::Double) return DxfNumber(g.num);
    return std::to_string(static_cast<long long>(g.num));
}

TDxfWriter::TDxfWriter(bool binary, bool shortCodes) : binary_(binary), shortCodes_(shortCodes)
{
    if (binary_) out_.assign(kBinarySentinel);
}

void TDxfWriter::Code(int code)
{
    if (!binary_) {
        out_ += std::to_string(code);
        out_ += '\n';
        return;
    }
    // One byte is enough for codes up to 254. 255 is the escape mark, so that code and those above
    // it go out as the mark and two bytes, the form ReadBinary expects.
    if (shortCodes_ && code < 255) {
        out_ += char(code);
        return;
    }
    if (shortCodes_) out_ += char(255);
    const int16_t c = int16_t(code);
    out_.append(reinterpret_cast<const char*>(&c), 2);
}

void TDxfWriter::Add(int code, std::string_view text)
{
    const TDxfValueKind k = ValueKindOf(code);
    if (binary_ && IsNumeric(k)) {
        double v = 0;
        // Text that does not parse is written as 0, so the group still has the size its code calls
        // for and the groups after it stay readable.
        if (k == TDxfValueKind::Double ? !ParseDouble(text, v) : !ParseInteger(text, v)) v = 0;
        TDxfGroup g{code, 0, v, {}};
        Add(g);
        return;
    }
    Code(code);
    if (!binary_) {
        out_ += text;
        out_ += '\n';
    } else if (k == TDxfValueKind::Binary) {
        // ASCII files hold binary chunks as hex digits.
        std::string raw;
        // Two digits make one byte: "1F" gives 1 * 16 + 15 = 31. The chunk's length is stored in
        // one byte, hence the stop at 255 bytes; an odd last digit is left out.
        for (size_t i = 0; i + 1 < text.size() && raw.size() < 255; i += 2) {
            auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
            raw += char(nib(text[i]) * 16 + nib(text[i + 1]));
        }
        out_ += char(raw.size());
        out_ += raw;
    } else {
        out_ += text;
        out_ += '\0';
    }
}

void TDxfWriter::Add(int code, double value)
{
    TDxfGroup g{code, 0, value, {}};
    Add(g);
}

void TDxfWriter::Add(const TDxfGroup& g)
{
    const TDxfValueKind k = ValueKindOf(g.code);
    if (!binary_) {
        Code(g.code);
        out_ += GroupText(g);
        out_ += '\n';
        return;
    }
    // The two overloads hand over to each other without looping: text and chunks go to the one
    // taking a string, which passes back numeric codes alone.
    if (!IsNumeric(k)) {
        Add(g.code, g.text);
        return;
    }
    Code(g.code);
    auto put = [&](auto v) { out_.append(reinterpret_cast<const char*>(&v), sizeof v); };
    switch (k) {
    case TDxfValueKind::Double: put(g.num); break;
    case TDxfValueKind::Int16: put(int16_t(g.num)); break;
    case TDxfValueKind::Int32: put(int32_t(g.num)); break;
    case TDxfValueKind::Int64: put(int64_t(g.num)); break;
    // What remains is Bool, stored as one byte; any value other than 0 becomes 1.
    default: out_ += char(g.num != 0); break;
    }
}

}  // namespace cad
