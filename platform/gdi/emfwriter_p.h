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
    explicit RecordBuilder(uint32_t type) : out_(&bytes_) {
        U32(type);
        U32(0);
    }
    // Builds the record at the end of into, for a writer of many records
    // (one buffer instead of one each); Done leaves it there.
    RecordBuilder(uint32_t type, std::string& into) : out_(&into), start_(into.size()) {
        U32(type);
        U32(0);
    }
    RecordBuilder(const RecordBuilder&) = delete;
    RecordBuilder& operator=(const RecordBuilder&) = delete;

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
        out_->append(static_cast<const char*>(p), n);
        return *this;
    }
    RecordBuilder& Zeros(size_t n) {
        out_->append(n, '\0');
        return *this;
    }
    RecordBuilder& Pad4() {
        while (Offset() % 4)
            out_->push_back('\0');
        return *this;
    }
    size_t Offset() const { return out_->size() - start_; }
    // Overwrites a 32-bit value written before (an offset known only later).
    void PatchU32(size_t at, uint32_t v) { std::memcpy(out_->data() + start_ + at, &v, 4); }
    // Pads, sets the size field and hands the record over.
    std::string Finish() {
        Done();
        return std::move(bytes_);
    }
    // Pads and sets the size field; the record as it lies in its buffer.
    std::string_view Done() {
        Pad4();
        PatchU32(4, uint32_t(Offset()));
        return std::string_view(out_->data() + start_, Offset());
    }

private:
    std::string bytes_;
    std::string* out_;
    size_t start_ = 0;
};

inline ByteSpan AsBytes(std::string_view s) {
    return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace platform::detail
