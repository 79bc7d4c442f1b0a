// Building enhanced-metafile records byte by byte (little-endian, padded to
// four bytes, size filled in at the end).
#pragma once

#include "platform/gdi/emfformat.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform::detail {

class RecordBuilder {
public:
    explicit RecordBuilder(uint32_t type) {
        U32(type);
        U32(0);
    }
    RecordBuilder& U32(uint32_t v) { return Raw(&v, 4); }
    RecordBuilder& I32(int32_t v) { return Raw(&v, 4); }
    RecordBuilder& U16(uint16_t v) { return Raw(&v, 2); }
    RecordBuilder& I16(int16_t v) { return Raw(&v, 2); }
    RecordBuilder& U8(uint8_t v) { return Raw(&v, 1); }
    RecordBuilder& F32(float v) { return Raw(&v, 4); }
    RecordBuilder& Rect(const RECTL& r) { return Raw(&r, sizeof r); }
    RecordBuilder& Point(const POINTL& p) { return Raw(&p, sizeof p); }
    template <class T>
    RecordBuilder& Struct(const T& v) {
        return Raw(&v, sizeof v);
    }
    RecordBuilder& Raw(const void* p, size_t n) {
        bytes_.append(static_cast<const char*>(p), n);
        return *this;
    }
    RecordBuilder& Zeros(size_t n) {
        bytes_.append(n, '\0');
        return *this;
    }
    RecordBuilder& Pad4() {
        while (bytes_.size() % 4)
            bytes_.push_back('\0');
        return *this;
    }
    size_t Offset() const { return bytes_.size(); }
    // Overwrites a 32-bit value written before (an offset known only later).
    void PatchU32(size_t at, uint32_t v) { std::memcpy(bytes_.data() + at, &v, 4); }
    // Pads, sets the size field and hands the record over.
    std::string Finish() {
        Pad4();
        PatchU32(4, uint32_t(bytes_.size()));
        return std::move(bytes_);
    }

private:
    std::string bytes_;
};

inline ByteSpan AsBytes(std::string_view s) {
    return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace platform::detail
