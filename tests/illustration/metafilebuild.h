// Small enhanced metafiles put together record by record for the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace mfbuild {

inline void Put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
inline void Put16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
inline uint32_t Get32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
inline void Set32(std::string& s, size_t at, uint32_t v) { std::memcpy(s.data() + at, &v, 4); }
inline uint32_t U(int32_t v) { return uint32_t(v); }

// A record: type, size, the 32-bit words, then raw bytes, padded to 4.
inline std::string Rec(uint32_t type, std::initializer_list<uint32_t> words, const std::string& tail = {})
{
    std::string r;
    Put32(r, type);
    Put32(r, 0);
    for (uint32_t w : words) Put32(r, w);
    r += tail;
    while (r.size() % 4) r.push_back('\0');
    Set32(r, 4, uint32_t(r.size()));
    return r;
}

struct Box {
    int32_t left, top, right, bottom;
};

// EXTTEXTOUTW (wide) or EXTTEXTOUTA with the bounds and one string at offset 76.
inline std::string TextOut(Box b, const std::u16string& text)
{
    std::string chars;
    for (char16_t c : text) Put16(chars, uint16_t(c));
    return Rec(84, {U(b.left), U(b.top), U(b.right), U(b.bottom), 1, 0, 0, U(b.left), U(b.bottom),
                    uint32_t(text.size()), 76, 0, 0, 0, U(-1), U(-1), 0},
               chars);
}
inline std::string TextOutA(Box b, const std::string& text)
{
    return Rec(83, {U(b.left), U(b.top), U(b.right), U(b.bottom), 1, 0, 0, U(b.left), U(b.bottom),
                    uint32_t(text.size()), 76, 0, 0, 0, U(-1), U(-1), 0},
               text);
}
// POLYTEXTOUTA with one 40-byte entry per string; the strings follow the entries.
inline std::string PolyTextOutA(Box b, const std::vector<std::string>& strings)
{
    std::string r;
    for (uint32_t w : {96u, 0u, U(b.left), U(b.top), U(b.right), U(b.bottom), 1u, 0u, 0u, uint32_t(strings.size())})
        Put32(r, w);
    uint32_t offset = uint32_t(40 + 40 * strings.size());
    std::string data;
    for (const std::string& s : strings) {
        for (uint32_t w : {U(b.left), U(b.bottom), uint32_t(s.size()), offset + uint32_t(data.size()), 0u, 0u, 0u,
                           U(-1), U(-1), 0u})
            Put32(r, w);
        data += s;
        while (data.size() % 4) data.push_back('\0');
    }
    r += data;
    Set32(r, 4, uint32_t(r.size()));
    return r;
}
inline std::string Polyline16(Box b, std::initializer_list<std::pair<int16_t, int16_t>> points)
{
    std::string pts;
    for (auto [x, y] : points) {
        Put16(pts, uint16_t(x));
        Put16(pts, uint16_t(y));
    }
    return Rec(87, {U(b.left), U(b.top), U(b.right), U(b.bottom), uint32_t(points.size())}, pts);
}

// A whole metafile: header with the frame of width x height pixels of a
// 1920 x 1080 screen at 96 pixels per inch, the records, EOF.
inline std::string Emf(int width, int height, const std::vector<std::string>& records, uint16_t handles = 8)
{
    std::string body;
    for (const std::string& r : records) body += r;
    body += Rec(14, {0, 16, 20});
    std::string h;
    Put32(h, 1);
    Put32(h, 108);
    for (int32_t v : {0, 0, width - 1, height - 1, 0, 0, width * 2540 / 96, height * 2540 / 96}) Put32(h, U(v));
    Put32(h, 0x464D4520);
    Put32(h, 0x10000);
    Put32(h, uint32_t(108 + body.size()));
    Put32(h, uint32_t(records.size() + 2));
    Put16(h, handles);
    Put16(h, 0);
    for (uint32_t v : {0u, 0u, 0u, 1920u, 1080u, 508u, 286u, 0u, 0u, 0u, 508000u, 285750u}) Put32(h, v);
    return h + body;
}

}  // namespace mfbuild
