// Building small enhanced and placeable Windows metafiles byte by byte for
// the tests, independently of the library's own writers.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace emftest {

inline void Put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
inline void Put16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
inline void PutF(std::string& s, float v) { s.append(reinterpret_cast<const char*>(&v), 4); }
inline uint32_t Get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
inline int32_t GetI32(const std::string& s, size_t at) { return int32_t(Get32(s, at)); }
inline void Set32(std::string& s, size_t at, uint32_t v) { std::memcpy(s.data() + at, &v, 4); }

// One record: type, size, then the given 32-bit words and raw bytes.
inline std::string Rec(uint32_t type, std::initializer_list<uint32_t> words, const std::string& tail = {}) {
    std::string r;
    Put32(r, type);
    Put32(r, 0);
    for (uint32_t w : words)
        Put32(r, w);
    r += tail;
    while (r.size() % 4)
        r.push_back('\0');
    Set32(r, 4, uint32_t(r.size()));
    return r;
}
inline uint32_t U(int32_t v) { return uint32_t(v); }
inline uint32_t F(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

// An EMF text record (EXTTEXTOUTW) with the given bounds, reference and string.
inline std::string TextW(int32_t l, int32_t t, int32_t r, int32_t b, int32_t x, int32_t y, const std::u16string& text,
                         const std::vector<int32_t>& dx = {}) {
    std::string tail;
    const uint32_t offString = 76;
    const uint32_t strBytes = uint32_t((text.size() * 2 + 3) / 4 * 4);
    const uint32_t offDx = dx.empty() ? 0 : offString + strBytes;
    std::string rec = Rec(84, {U(l), U(t), U(r), U(b), 1, F(0), F(0), U(x), U(y), uint32_t(text.size()), offString, 0,
                               0, 0, U(-1), U(-1), offDx});
    for (char16_t c : text)
        Put16(rec, uint16_t(c));
    while (rec.size() % 4)
        rec.push_back('\0');
    for (int32_t d : dx)
        Put32(rec, U(d));
    Set32(rec, 4, uint32_t(rec.size()));
    return rec;
}

// A whole EMF: header (108 bytes) with the given frame (0.01 mm) and a
// 1920 x 1080 reference device at 96 pixels per inch, the records, EOF.
inline std::string Emf(int32_t fl, int32_t ft, int32_t fr, int32_t fb, const std::vector<std::string>& records,
                       uint16_t nHandles = 16, int32_t bl = 0, int32_t bt = 0, int32_t br = -1, int32_t bb = -1) {
    std::string body;
    for (const std::string& r : records)
        body += r;
    body += Rec(14, {0, 16, 20});
    std::string h;
    Put32(h, 1);
    Put32(h, 108);
    for (int32_t v : {bl, bt, br, bb, fl, ft, fr, fb})
        Put32(h, U(v));
    Put32(h, 0x464D4520);
    Put32(h, 0x10000);
    Put32(h, uint32_t(108 + body.size()));
    Put32(h, uint32_t(records.size() + 2));
    Put16(h, nHandles);
    Put16(h, 0);
    Put32(h, 0);
    Put32(h, 0);
    Put32(h, 0);
    for (uint32_t v : {1920u, 1080u, 508u, 286u, 0u, 0u, 0u, 508000u, 285750u})
        Put32(h, v);
    return h + body;
}

// A placeable WMF: 22-byte header with the box and units per inch, the
// standard header, the records (function, parameter words), META_EOF.
struct WmfRec {
    uint16_t function;
    std::vector<uint16_t> params;
};
inline std::vector<uint16_t> Bytes16(const std::string& bytes) {
    std::vector<uint16_t> w;
    for (size_t i = 0; i < bytes.size(); i += 2)
        w.push_back(uint16_t(uint8_t(bytes[i]) | (i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) << 8 : 0)));
    return w;
}
inline std::string Wmf(int16_t left, int16_t top, int16_t right, int16_t bottom, uint16_t inch,
                       const std::vector<WmfRec>& records, uint16_t objects = 8) {
    std::string body;
    uint32_t maxRec = 3;
    for (const WmfRec& r : records) {
        Put32(body, uint32_t(3 + r.params.size()));
        Put16(body, r.function);
        for (uint16_t p : r.params)
            Put16(body, p);
        maxRec = std::max<uint32_t>(maxRec, uint32_t(3 + r.params.size()));
    }
    Put32(body, 3);
    Put16(body, 0);
    std::string s;
    Put32(s, 0x9AC6CDD7);
    Put16(s, 0);
    for (int16_t v : {left, top, right, bottom})
        Put16(s, uint16_t(v));
    Put16(s, inch);
    Put32(s, 0);
    Put16(s, 0);  // checksum, not checked
    Put16(s, 1);
    Put16(s, 9);
    Put16(s, 0x300);
    Put32(s, uint32_t(9 + body.size() / 2));
    Put16(s, objects);
    Put32(s, maxRec);
    Put16(s, 0);
    return s + body;
}

}  // namespace emftest
