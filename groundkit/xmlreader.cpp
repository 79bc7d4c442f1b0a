#include "groundkit/xmlreader_p.h"

#include "groundkit/superfilestreams.h"
#include "groundkit/xmlreferences_p.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace xmlbytes;

// ---------------------------------------------------------------------------
// Reader. Works on blocks of the input and keeps open elements on an explicit
// stack, so neither the length nor the depth of a document is bounded by the
// call stack.

XMLReader::XMLReader(platform::TStream* stream) : stream_(stream)
{
    buffer_.reset(new char[kBlock + kSlack]());
    first_ = buffer_.get();
    Prepare();
}

XMLReader::XMLReader(std::string_view text, int64_t offset)
    : first_(text.data()), blockStart_(text.data()), blockOffset_(offset), p_(text.data()),
      end_(text.data() + text.size()), limit_(end_)
{
    Prepare();
}


XMLReader::~XMLReader()
{
    FreeAll(open_, done_);  // left over only when reading failed
    if (slab_) {
        // The rest of the last slab is not needed: a huge page would hold
        // it all, and up to 8 threads read a large document, a slab each.
        if (slabSize_ == ElementSlab::kLargestSize) slab_->GiveBack(slabNext_);
        slab_->Release();
    }
}

void* XMLReader::AllocateElement(size_t size)
{
    constexpr size_t kPrefix = ElementSlab::kPrefix;
    size = (size + 7) & ~size_t(7);
    if (size > ElementSlab::kLargest) return TXMLElement::operator new(size);
    if (size_t(slabEnd_ - slabNext_) < kPrefix + size) {
        const size_t slabSize = slab_ ? std::min(2 * slabSize_, ElementSlab::kLargestSize) : ElementSlab::kFirstSize;
        ElementSlab* fresh = ElementSlab::New(slabSize);
        if (slab_) slab_->Release();
        slab_ = fresh;
        slabSize_ = slabSize;
        char* memory = reinterpret_cast<char*>(fresh);
        slabNext_ = memory + ((sizeof(ElementSlab) + 7) & ~size_t(7));
        slabEnd_ = memory + slabSize;
    }
    char* at = slabNext_ + kPrefix;
    slabNext_ = at + size;
    ElementSlab::Owner(at) = slab_;
    // Only this reader knows the slab yet: no atomic step needed.
    slab_->live.store(slab_->live.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return at;
}

bool XMLReader::Refill()
{
    if (!stream_) return false;
    const int64_t nextOffset = blockOffset_ + (blockStart_ ? end_ - blockStart_ : 0);
    const int32_t n = stream_->Read(buffer_.get(), kBlock);
    if (n <= 0) return false;
    blockOffset_ = nextOffset;
    blockStart_ = p_ = buffer_.get();
    end_ = p_ + n;
    limit_ = p_ + kBlock + kSlack;
    return true;
}

void XMLReader::CollectUntil(char stop, Bytes& out)
{
    for (;;) {
        const void* hit = std::memchr(p_, stop, size_t(end_ - p_));
        if (hit) {
            const char* h = static_cast<const char*>(hit);
            out.Append(p_, size_t(h - p_));
            p_ = h + 1;
            return;
        }
        out.Append(p_, size_t(end_ - p_));
        p_ = end_;
        if (!Refill()) EndOfDocument();
    }
}

void XMLReader::SkipPast(char stop)
{
    for (;;) {
        const void* hit = std::memchr(p_, stop, size_t(end_ - p_));
        if (hit) {
            p_ = static_cast<const char*>(hit) + 1;
            return;
        }
        p_ = end_;
        if (!Refill()) EndOfDocument();
    }
}

char* XMLReader::Decode(const char* p, const char* end, const char* limit, char* out)
{
    if (end - p < 2 || !BeginsReference(p)) return nullptr;  // not encoded
    // Every ';' ends a reference that begins just behind the previous one;
    // their places come from a mask, so the references decode independently.
    const char* start = p;
    for (const char* chunk = p; chunk < end; chunk += 64) {
        uint64_t mask = FindMarks(chunk, std::min<size_t>(64, size_t(end - chunk)), limit).semi;
        while (mask) {
            const char* semi = chunk + __builtin_ctzll(mask);
            mask &= mask - 1;
            // The text from start must begin with "&#"; else the rest is dropped.
            if (end - start < 2 || !BeginsReference(start)) return out;
            *out++ = DecodeReference(start, semi, semi - 4 >= p);
            start = semi + 1;
        }
    }
    // A reference without its ';' is the empty number, which raises.
    if (end - start >= 2 && BeginsReference(start)) SlowReference(start, start);
    return out;
}

// The value between the quotes, decoded and appended to bytes_.
void XMLReader::ReadValue()
{
    const char* from = p_;
    const char* limit = limit_;
    const char* to = static_cast<const char*>(std::memchr(p_, '"', size_t(end_ - p_)));
    if (to) {
        p_ = to + 1;
    } else {
        // Spread over blocks: gather it first, with room to read ahead.
        raw_.clear();
        CollectUntil('"', raw_);
        const size_t n = raw_.size();
        raw_.Extend(kSlack);
        raw_.resize(n);
        from = raw_.data();
        to = from + n;
        limit = to + kSlack;
    }
    const size_t at = bytes_.size();
    char* out = bytes_.Extend(size_t(to - from));
    char* done = Decode(from, to, limit, out);
    if (!done) {
        CopyBytes(out, from, size_t(to - from));  // not encoded: taken as it stands
        return;
    }
    bytes_.resize(at + size_t(done - out));
}

void XMLReader::AddPair(uint32_t nameOff, uint32_t nameLen) { AddPair(nameOff, nameLen, uint32_t(bytes_.size())); }

void XMLReader::AddPair(uint32_t nameOff, uint32_t nameLen, uint32_t valueEnd)
{
    const uint32_t valueOff = nameOff + nameLen;
    const uint32_t valueLen = valueEnd - valueOff;
    const std::string_view name(bytes_.data() + nameOff, nameLen);
    // A repeated name keeps its first place and takes the new value.
    Pair* same = nullptr;
    uint64_t head;
    std::memcpy(&head, name.data(), 8);
    if (nameLen < 8) head &= (uint64_t(1) << (8 * nameLen)) - 1;
    if (pairs_.size() < 16) {
        for (Pair& pr : pairs_)
            if (pr.head == head && pr.nameLen == nameLen &&
                (nameLen <= 8 || std::memcmp(bytes_.data() + pr.nameOff + 8, name.data() + 8, nameLen - 8) == 0)) {
                same = &pr;
                break;
            }
    } else {
        if (pairIndex_.empty())
            for (uint32_t i = 0; i < pairs_.size(); ++i)
                pairIndex_.emplace(std::string(bytes_.data() + pairs_[i].nameOff, pairs_[i].nameLen), i);
        const auto [it, fresh] = pairIndex_.emplace(std::string(name), uint32_t(pairs_.size()));
        if (!fresh) same = &pairs_[it->second];
    }
    if (same) {
        same->valueOff = valueOff;
        same->valueLen = valueLen;
        merged_ = true;
        return;
    }
    pairs_.push_back({nameOff, nameLen, valueOff, valueLen, head});
}

void XMLReader::ReadAttributes()
{
    pairs_.clear();
    pairIndex_.clear();
    bytes_.clear();
    merged_ = false;
    for (;;) {
        const unsigned char c = NextNonBlank();
        if (c == '>') break;
        // The name runs up to '=', then is lower-cased and trimmed (it
        // begins with a byte that is not blank).
        const uint32_t nameOff = uint32_t(bytes_.size());
        if (c != '=') {
            *bytes_.Extend(1) = char(c);
            const char* from = p_;
            while (p_ != end_ && *p_ != '=') ++p_;
            if (p_ != end_) {
                bytes_.Append(from, size_t(p_ - from));
                ++p_;
            } else {
                p_ = from;
                CollectUntil('=', bytes_);
            }
        }
        char* name = bytes_.data() + nameOff;
        size_t len = bytes_.size() - nameOff;
        while (len > 0 && IsBlank(static_cast<unsigned char>(name[len - 1]))) --len;
        bytes_.resize(nameOff + len);
        for (size_t i = 0; i < len; ++i) name[i] = AsciiLower(name[i]);
        Next();  // the opening quote
        ReadValue();
        AddPair(nameOff, uint32_t(len));
    }
}

void XMLReader::FillBlock(TXMLElement* element, TXMLAttributes::Block* b)
{
    uint32_t* off = b->Offsets();
    char* bytes = b->Bytes();
    if (!merged_) {
        // No repeated names: the pieces already lie in order.
        CopyBytes(bytes, bytes_.data(), b->byteCapacity);
        uint32_t k = 0;
        for (const Pair& pr : pairs_) {
            off[++k] = pr.valueOff;
            off[++k] = pr.valueOff + pr.valueLen;
        }
    } else {
        uint32_t at = 0, k = 0;
        for (const Pair& pr : pairs_) {
            CopyBytes(bytes + at, bytes_.data() + pr.nameOff, pr.nameLen);
            at += pr.nameLen;
            off[++k] = at;
            CopyBytes(bytes + at, bytes_.data() + pr.valueOff, pr.valueLen);
            at += pr.valueLen;
            off[++k] = at;
        }
    }
    b->count = uint32_t(pairs_.size());
    element->attributes_.block_ = b;
}

TXMLElement* XMLReader::NewOpenElement(size_t blockSize)
{
    void* memory = AllocateElement(sizeof(TXMLElement) + blockSize);
    TXMLElement* element = new (memory) TXMLElement;
    try {
        open_.push_back({element, done_.size()});
    } catch (...) {
        delete element;
        throw;
    }
    return element;
}

void XMLReader::ReadStartTag(unsigned char first)
{
    if (ReadStartTagFast()) return;
    // The name begins with the first byte, whatever it is but '>' (the
    // empty name), and runs up to a space or '>'; then it is lower-cased and
    // trimmed.
    name_.clear();
    char stop = char(first);
    if (first != '>') {
        *name_.Extend(1) = char(first);
        for (;;) {
            const char* s = p_;
            while (p_ != end_ && *p_ != ' ' && *p_ != '>') ++p_;
            name_.Append(s, size_t(p_ - s));
            if (p_ != end_) {
                stop = *p_++;
                break;
            }
            if (!Refill()) EndOfDocument();
        }
    }
    char* name = name_.data();
    for (size_t i = 0; i < name_.size(); ++i) name[i] = AsciiLower(name[i]);
    const std::string_view trimmed = TrimView(std::string_view(name, name_.size()));
    if (stop == ' ') {
        ReadAttributes();
        OpenElement(trimmed, true);
    } else {
        OpenElement(trimmed, false);
    }
}

// The element and its attribute list in one allocation.
void XMLReader::OpenElement(std::string_view name, bool withAttributes)
{
    using Block = TXMLAttributes::Block;
    uint32_t total = 0;
    if (withAttributes)
        for (const Pair& pr : pairs_) total += pr.nameLen + pr.valueLen;
    const bool block = withAttributes && !pairs_.empty();
    const size_t blockSize = block ? Block::SizeFor(uint32_t(pairs_.size()), total) : 0;
    TXMLElement* element = NewOpenElement(blockSize);
    element->SetFElementName(name);
    if (block) FillBlock(element, Block::Make(element + 1, uint32_t(pairs_.size()), total, true));
}

void XMLReader::Finish(std::vector<Frame>& open, std::vector<TXMLElement*>& done, XMLReader* carver)
{
    const Frame f = open.back();
    TXMLElement* e = f.element;
    if (f.firstChild < done.size()) {
        const size_t n = done.size() - f.firstChild;
        TXMLElement* const* from = done.data() + f.firstChild;
        const size_t bytes = n * sizeof(TXMLElement*);
        if (carver && bytes <= ElementSlab::kLargest) {
            auto** items = static_cast<TXMLElement**>(carver->AllocateElement(bytes));
            std::memcpy(items, from, bytes);
            e->children_.Adopt(items, n);
        } else {
            e->children_.Reserve(n);
            for (size_t i = 0; i < n; ++i) e->children_.PushBack(from[i]);
        }
        done.resize(f.firstChild);
        for (TXMLElement* child : e->children_) child->parent_ = e;
    }
    done.push_back(e);
    open.pop_back();
}

void XMLReader::FreeAll(std::vector<Frame>& open, std::vector<TXMLElement*>& done)
{
    for (TXMLElement* e : done) delete e;
    for (const Frame& f : open) delete f.element;
    done.clear();
    open.clear();
}

void XMLReader::CloseElement()
{
    if (open_.empty())
        done_.push_back(nullptr);  // opened before this chunk
    else
        Finish(open_, done_, this);
}

// The first c in [p, end), or nil; the bytes up to limit may be read.
// End tags are short: a call of memchr would cost more than the search.
static inline const char* FindByte(const char* p, const char* end, const char* limit, char c)
{
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    for (; p < end && limit - p >= 16; p += 16) {
        const uint32_t hit =
            uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), wanted)));
        if (hit) {
            const char* at = p + __builtin_ctz(hit);
            return at < end ? at : nullptr;
        }
    }
#endif
    for (; p < end; ++p)
        if (*p == c) return p;
    return nullptr;
}

void XMLReader::Tags(bool chunk)
{
    while (chunk || !open_.empty()) {
        const char* p = p_;
#if defined(__SSE2__)
        // The indentation between tags, 16 bytes at a time.
        const __m128i least = _mm_set1_epi8(0x21);
        while (limit_ - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const uint32_t above = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, least), v)));
            if (above) {
                p += __builtin_ctz(above);
                break;
            }
            p += 16;
        }
        if (p > end_) p = end_;
#endif
        while (p != end_ && IsBlank(static_cast<unsigned char>(*p))) ++p;
        if (chunk) {
            p_ = p;
            if (p == end_) {
                if (Refill()) continue;
                return;
            }
            if (Offset(p) >= stopAt_) return;
        }
        if (end_ - p >= 2 && p[1] == '/') {
            if (const char* gt = FindByte(p + 2, end_, limit_, '>')) {
                p_ = gt + 1;
                CloseElement();
                continue;
            }
        }
        p_ = p;
        NextNonBlank();  // taken to be '<'
        const unsigned char c = Next();
        if (c == '/') {
            SkipPast('>');
            CloseElement();
        } else {
            ReadStartTag(c);
        }
    }
}

void XMLReader::RootStartTag()
{
    if (p_ == end_ && !Refill()) EndOfDocument();
    if (*p_ != '<') throw EXMLError("The document does not begin with \"<\".");
    ++p_;
    ReadStartTag(Next());
}

std::unique_ptr<TXMLElement> XMLReader::Read()
{
    RootStartTag();
    Tags(false);
    std::unique_ptr<TXMLElement> root(done_.back());
    done_.clear();
    // Leave the stream just behind the root's end tag.
    if (stream_ && end_ != p_) stream_->Seek(-(end_ - p_), platform::soFromCurrent);
    return root;
}


std::unique_ptr<TXMLElement> LoadXMLFromStream(platform::TStream* stream)
{
    if (!stream) return nullptr;
    return XMLReader(stream).Read();
}

std::unique_ptr<TXMLElement> LoadXMLFromString(std::string_view text)
{
    if (text.empty()) return nullptr;
    if (const unsigned chunks = XMLChunksFor(int64_t(text.size())); chunks > 1) {
        XMLReader::Source source;
        source.text = text;
        source.size = int64_t(text.size());
        if (auto root = XMLReader::ReadInChunks(source, chunks)) return root;
    }
    return XMLReader(text).Read();
}

std::unique_ptr<TXMLElement> LoadXMLFromFile(const std::string& fileName)
{
    std::unique_ptr<TSuperFileStream> stream;
    try {
        stream = std::make_unique<TSuperFileStream>(fileName, 0);
    } catch (const platform::EStreamError&) {
        throw;  // opened, but too large to be read correctly
    } catch (const platform::Exception&) {
        return nullptr;
    }
    // A large file is read in chunks by several threads. Else it is read in
    // turn with its parsing: a second thread reading ahead cost more
    // processor time than it saved, the system reading ahead anyway.
    const int64_t size = stream->Seek(0, platform::soFromEnd);
    stream->Seek(0, platform::soFromBeginning);
    if (const unsigned chunks = XMLChunksFor(size); chunks > 1) {
        XMLReader::Source source;
        source.fileName = fileName;
        source.size = size;
        if (auto root = XMLReader::ReadInChunks(source, chunks)) return root;
    }
    return XMLReader(stream.get()).Read();
}
