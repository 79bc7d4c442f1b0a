// The element tree's memory layout, shared by the tree, the reader and the
// writer: an element's attribute block and the slabs elements read from
// text are carved from.
#pragma once

#include "groundkit/xmlbytes_p.h"
#include "groundkit/xmlunit.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <new>
#include <string_view>

// Attributes: one block per element, [header][offsets][bytes]. Name i spans
// offsets 2i..2i+1, value i 2i+1..2i+2, so a lookup needs no allocation.

struct TXMLAttributes::Block {
    uint32_t count;
    uint32_t capacity;      // pairs the offset table can hold
    uint32_t byteCapacity;  // bytes after the offset table
    uint32_t embedded;      // lies in its element's own allocation: not freed alone

    uint32_t* Offsets() { return reinterpret_cast<uint32_t*>(this + 1); }
    const uint32_t* Offsets() const { return reinterpret_cast<const uint32_t*>(this + 1); }
    char* Bytes() { return reinterpret_cast<char*>(Offsets() + 2 * capacity + 1); }
    const char* Bytes() const { return reinterpret_cast<const char*>(Offsets() + 2 * capacity + 1); }
    uint32_t Used() const { return Offsets()[2 * count]; }
    std::string_view Piece(uint32_t k) const
    {
        return {Bytes() + Offsets()[k], size_t(Offsets()[k + 1] - Offsets()[k])};
    }

    static size_t SizeFor(uint32_t capacity, uint32_t byteCapacity)
    {
        return sizeof(Block) + sizeof(uint32_t) * (2 * size_t(capacity) + 1) + byteCapacity;
    }
    static Block* Make(void* at, uint32_t capacity, uint32_t byteCapacity, bool embedded)
    {
        Block* b = static_cast<Block*>(at);
        b->count = 0;
        b->capacity = capacity;
        b->byteCapacity = byteCapacity;
        b->embedded = embedded;
        b->Offsets()[0] = 0;
        return b;
    }
    static Block* Allocate(uint32_t capacity, uint32_t byteCapacity)
    {
        return Make(::operator new(SizeFor(capacity, byteCapacity)), capacity, byteCapacity, false);
    }
    static void Free(Block* b)
    {
        if (b && !b->embedded) ::operator delete(b);
    }
    bool Holds(std::string_view s) const
    {
        const char* begin = reinterpret_cast<const char*>(this);
        const std::less<const char*> before;
        return !s.empty() && !before(s.data(), begin) && before(s.data(), Bytes() + byteCapacity);
    }

    // A copy with room for at least the given pairs and bytes.
    static Block* Grow(Block* old, uint32_t pairs, uint32_t bytes)
    {
        const uint32_t oldCap = old ? old->capacity : 0, oldBytes = old ? old->byteCapacity : 0;
        if (old && pairs <= oldCap && bytes <= oldBytes) return old;
        const uint32_t cap = std::max({pairs, oldCap + oldCap / 2, 4u});
        const uint32_t byteCap = std::max({bytes, oldBytes + oldBytes / 2, 64u});
        Block* b = Allocate(cap, byteCap);
        if (old) {
            b->count = old->count;
            std::memcpy(b->Offsets(), old->Offsets(), sizeof(uint32_t) * (2 * size_t(old->count) + 1));
            xmlbytes::CopyBytes(b->Bytes(), old->Bytes(), old->Used());
            Free(old);
        }
        return b;
    }
};

// Every element's memory is preceded by the slab it was carved from, or nil
// when it has a heap block of its own. A document's slabs grow from 64 KiB,
// so that a small document costs little, to 2 MiB, each then one huge page
// where the system offers them on request: a large tree costs a page fault
// per 2 MiB instead of one per 4 KiB.
struct ElementSlab {
    static constexpr size_t kFirstSize = size_t(64) << 10;
    static constexpr size_t kLargestSize = size_t(2) << 20;
    // Larger elements (with their attribute lists) get a heap block each.
    static constexpr size_t kLargest = size_t(32) << 10;
    static constexpr size_t kPrefix = 8;
    // Elements still in the slab, and one for the reader while it carves.
    std::atomic<uint32_t> live{1};
    uint32_t size = 0;  // bytes

    static ElementSlab*& Owner(void* memory)
    {
        return *reinterpret_cast<ElementSlab**>(static_cast<char*>(memory) - kPrefix);
    }
    // A slab of size bytes (kFirstSize to kLargestSize); raises std::bad_alloc.
    static ElementSlab* New(size_t size);
    // The memory of a slab of kLargestSize from this byte on is not going
    // to be used: the system may have it back (it reads as zeros then).
    void GiveBack(const char* from);
    // count elements (or the reader) are done with it; the last frees it.
    void Release(uint32_t count = 1)
    {
        if (live.fetch_sub(count, std::memory_order_acq_rel) == count) Free(this);
    }

private:
    static void Free(ElementSlab* slab);
};
