// The reader of the text format, shared by its parts: the byte-wise way and
// the element building (xmlreader.cpp), the faster ways of reading start
// tags (xmlstarttag.cpp) and the reading in chunks (xmlchunked.cpp).
#pragma once

#include "groundkit/xmlbytes_p.h"
#include "groundkit/xmltree_p.h"
#include "groundkit/xmlunit.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {
class TStream;
}

class XMLReader {
public:
    explicit XMLReader(platform::TStream* stream);
    explicit XMLReader(std::string_view text, int64_t offset = 0);
    ~XMLReader();

    std::unique_ptr<TXMLElement> Read();

    // A document split into chunks at tag lines and read by one thread each,
    // then joined; nil when the pieces do not join up exactly as one reading
    // would have gone (the caller then reads it the usual way).
    struct Source;
    static std::unique_ptr<TXMLElement> ReadInChunks(const Source& source, unsigned chunks);

private:
    static constexpr int32_t kBlock = 65536;
    // Bytes behind a block that may be read (never used as input).
    static constexpr size_t kSlack = 64;

    struct Frame {
        TXMLElement* element;
        size_t firstChild;  // index in done_ of its first finished child
    };
    struct Chunk;
    // Tags up to the root's end tag; in a chunk, up to the first tag at or
    // behind stopAt_ or the end of the input, end tags of elements opened
    // before the chunk kept as nil in done_.
    void Tags(bool chunk);
    // The root's start tag, which begins the input.
    void RootStartTag();
    void ReadChunk(Chunk& chunk, bool first);
    int64_t Offset(const char* p) const { return blockOffset_ + (p - blockStart_); }
    struct Pair {
        uint32_t nameOff, nameLen, valueOff, valueLen;  // in bytes_
        uint64_t head;                                  // the name's first 8 bytes, for comparing
    };
    // A growable byte buffer without the zero fill of std::string.
    class Bytes {
    public:
        size_t size() const { return size_; }
        char* data() { return data_.get(); }
        void clear() { size_ = 0; }
        void resize(size_t n) { size_ = n; }  // only to shrink
        char* Extend(size_t n)
        {
            if (size_ + n > capacity_) {
                const size_t cap = std::max(size_ + n, capacity_ * 2 + 256);
                // Room behind the end, so that a word may be read and a
                // vector stored at any byte.
                std::unique_ptr<char[]> fresh(new char[cap + 64]);
                xmlbytes::CopyBytes(fresh.get(), data_.get(), size_);
                data_ = std::move(fresh);
                capacity_ = cap;
            }
            char* at = data_.get() + size_;
            size_ += n;
            return at;
        }
        void Append(const char* from, size_t n) { xmlbytes::CopyBytes(Extend(n), from, n); }

    private:
        std::unique_ptr<char[]> data_;
        size_t size_ = 0, capacity_ = 0;
    };

    // The attribute bytes always have a buffer (names are read a word at a time).
    void Prepare()
    {
        bytes_.Extend(256);
        bytes_.clear();
    }
    [[noreturn]] static void EndOfDocument() { throw EXMLError("Unexpected end of document."); }
    bool Refill();
    unsigned char Next()
    {
        if (p_ == end_ && !Refill()) EndOfDocument();
        return static_cast<unsigned char>(*p_++);
    }
    unsigned char NextNonBlank()
    {
        for (;;) {
            while (p_ != end_) {
                const unsigned char c = static_cast<unsigned char>(*p_++);
                if (c > 0x20) return c;
            }
            if (!Refill()) EndOfDocument();
        }
    }
    // Appends the bytes up to the stop byte to out; the stop byte is consumed.
    void CollectUntil(char stop, Bytes& out);
    void SkipPast(char stop);

    void ReadStartTag(unsigned char first);
    // The start tag whose name begins at p_ - 1 by one of the faster ways
    // (xmlstarttag.cpp); false, with nothing consumed, when it is left to
    // the byte-wise way.
    bool ReadStartTagFast();
    // The start tag whose name begins at p_ - 1, when all of it lies in the
    // current block; false (nothing consumed) otherwise.
    bool ReadStartTagInBlock();
    // The same with 512-bit vectors, for tags of the usual form only.
    bool ReadStartTagWide();
    // The element of a start tag read in one piece: its name [from, to) as
    // written, and count attributes whose bytes and offsets are given.
    void OpenElementInBlock(const char* from, const char* to, const char* bytes, const uint32_t* offsets,
                            uint32_t count);
    // The name [from, to) as written, lower-cased and trimmed.
    void NameInBlock(TXMLElement* element, const char* from, const char* to);
    void ReadAttributes();
    void OpenElement(std::string_view name, bool withAttributes);
    void FillBlock(TXMLElement* element, TXMLAttributes::Block* b);
    void ReadValue();
    void AddPair(uint32_t nameOff, uint32_t nameLen);
    // The pair whose name starts at nameOff and whose value ends at valueEnd.
    void AddPair(uint32_t nameOff, uint32_t nameLen, uint32_t valueEnd);
    // Decodes [p, end) to out and returns the end of what it wrote, or nil
    // when the text is not encoded. The bytes up to limit may be read.
    static char* Decode(const char* p, const char* end, const char* limit, char* out);
    // Decodes the value that begins at p up to the next '"' before e and
    // writes it at o (which has room), moving o; the position of that quote,
    // or nil when there is none.
    const char* ValueInBlock(const char* p, const char* e, char*& o) const;
    // The same for an encoded value from start on, one reference at a time.
    const char* ReferencesInBlock(const char* start, const char* e, char*& o) const;
    // The innermost open element gets the children finished since it was
    // opened and is finished itself.
    // Its list of children is carved from the carver's slabs when given.
    static void Finish(std::vector<Frame>& open, std::vector<TXMLElement*>& done, XMLReader* carver = nullptr);
    // Frees the elements of a reading that did not finish.
    static void FreeAll(std::vector<Frame>& open, std::vector<TXMLElement*>& done);
    // An end tag: finishes the innermost open element, or is kept as nil.
    void CloseElement();

    platform::TStream* stream_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    const char* first_ = nullptr;  // the first readable byte of the current block
    const char* blockStart_ = nullptr;
    int64_t blockOffset_ = 0;  // of blockStart_ in the whole input
    int64_t stopAt_ = -1;
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    const char* limit_ = nullptr;  // end of the readable bytes behind end_

    // Memory for an element of the given size (with its attribute list):
    // carved from slabs, so that a document's elements lie together and
    // cost no heap call each.
    void* AllocateElement(size_t size);
    // A new element with room for an attribute list of blockSize bytes
    // behind it, as the innermost open one.
    TXMLElement* NewOpenElement(size_t blockSize);
    ElementSlab* slab_ = nullptr;
    char* slabNext_ = nullptr;
    char* slabEnd_ = nullptr;
    size_t slabSize_ = 0;  // of slab_

    std::vector<Frame> open_;
    std::vector<TXMLElement*> done_;  // finished elements whose parent is still open
    Bytes name_, raw_, bytes_;
    std::vector<Pair> pairs_;
    std::unordered_map<std::string, uint32_t> pairIndex_;  // only for long attribute lists
    bool merged_ = false;                                   // a repeated name replaced a value
};

// Where a document's bytes come from: a text in memory or a file.
struct XMLReader::Source {
    std::string_view text;
    std::string fileName;
    int64_t size = 0;
};

// How many chunks a document of this size is read in (1: not in chunks).
unsigned XMLChunksFor(int64_t size);
