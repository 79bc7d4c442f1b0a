#include "groundkit/xmlunit.h"

#include "groundkit/superfilestreams.h"
#include "platform/exceptions.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>


namespace {

bool IsBlank(unsigned char c) { return c <= 0x20; }

std::string_view TrimView(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && IsBlank(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// memcpy that accepts an empty source without a buffer.
void CopyBytes(void* to, const void* from, size_t n)
{
    if (n) std::memcpy(to, from, n);
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Attribute key comparison: ASCII lower-case and trimmed on both sides; key
// is already normalised.
bool SameKey(std::string_view stored, std::string_view key)
{
    stored = TrimView(stored);
    if (stored.size() != key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (AsciiLower(stored[i]) != key[i]) return false;
    return true;
}

std::string NormalKey(std::string_view name)
{
    std::string key(TrimView(name));
    for (char& c : key) c = AsciiLower(c);
    return key;
}

[[noreturn]] void ElementIndexError(int index)
{
    throw EXMLError("Element index out of bounds: (" + std::to_string(index) + ").");
}

[[noreturn]] void AttributeIndexError(int index)
{
    throw EXMLError("Attribute index out of bounds: (" + std::to_string(index) + ").");
}

}  // namespace

// ---------------------------------------------------------------------------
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
            CopyBytes(b->Bytes(), old->Bytes(), old->Used());
            Free(old);
        }
        return b;
    }
};

TXMLAttributes::~TXMLAttributes() { Block::Free(block_); }

int TXMLAttributes::GetFCount() const { return block_ ? int(block_->count) : 0; }

std::string_view TXMLAttributes::NameView(int index) const { return block_->Piece(2 * uint32_t(index)); }
std::string_view TXMLAttributes::ValueView(int index) const { return block_->Piece(2 * uint32_t(index) + 1); }

std::string TXMLAttributes::GetFNames(int index) const
{
    if (index < 0 || index >= GetFCount()) AttributeIndexError(index);
    return std::string(NameView(index));
}

std::string TXMLAttributes::GetFValues(int index) const
{
    if (index < 0 || index >= GetFCount()) AttributeIndexError(index);
    return std::string(ValueView(index));
}

int TXMLAttributes::IndexOfName(std::string_view name) const
{
    const int n = GetFCount();
    if (n == 0) return -1;
    const std::string key = NormalKey(name);
    for (int i = 0; i < n; ++i)
        if (SameKey(NameView(i), key)) return i;
    return -1;
}

std::string_view TXMLAttributes::AttrView(std::string_view name) const
{
    const int i = IndexOfName(name);
    return i < 0 ? std::string_view() : ValueView(i);
}

std::string TXMLAttributes::GetFAttr(std::string_view name) const { return std::string(AttrView(name)); }

void TXMLAttributes::SetFAttr(std::string_view name, std::string_view value)
{
    // Name and value may point into this block, which may move.
    std::string keepName, keepValue;
    if (block_ && block_->Holds(name)) name = keepName.assign(name);
    if (block_ && block_->Holds(value)) value = keepValue.assign(value);
    const int i = IndexOfName(name);
    if (i < 0) {
        const uint32_t used = block_ ? block_->Used() : 0;
        const uint32_t count = block_ ? block_->count : 0;
        block_ = Block::Grow(block_, count + 1, uint32_t(used + name.size() + value.size()));
        uint32_t* off = block_->Offsets();
        char* bytes = block_->Bytes();
        CopyBytes(bytes + used, name.data(), name.size());
        CopyBytes(bytes + used + name.size(), value.data(), value.size());
        off[2 * count + 1] = uint32_t(used + name.size());
        off[2 * count + 2] = uint32_t(used + name.size() + value.size());
        block_->count = count + 1;
        return;
    }
    // In place: shift the bytes behind the value by the change of its length.
    const uint32_t k = 2 * uint32_t(i) + 1;
    const std::string_view keep = value;
    const uint32_t oldLen = block_->Offsets()[k + 1] - block_->Offsets()[k];
    const uint32_t used = block_->Used();
    const int64_t delta = int64_t(keep.size()) - int64_t(oldLen);
    block_ = Block::Grow(block_, block_->count, uint32_t(int64_t(used) + std::max<int64_t>(delta, 0)));
    uint32_t* off = block_->Offsets();
    char* bytes = block_->Bytes();
    std::memmove(bytes + off[k] + keep.size(), bytes + off[k + 1], used - off[k + 1]);
    CopyBytes(bytes + off[k], keep.data(), keep.size());
    for (uint32_t j = k + 1; j <= 2 * block_->count; ++j) off[j] = uint32_t(int64_t(off[j]) + delta);
}

void TXMLAttributes::Delete(int index)
{
    if (index < 0 || index >= GetFCount()) throw platform::EListError::IndexOutOfBounds(index);
    uint32_t* off = block_->Offsets();
    char* bytes = block_->Bytes();
    const uint32_t k = 2 * uint32_t(index);
    const uint32_t from = off[k], to = off[k + 2], used = block_->Used(), len = to - from;
    std::memmove(bytes + from, bytes + to, used - to);
    for (uint32_t j = k + 2; j <= 2 * block_->count; ++j) off[j - 2] = off[j] - len;
    --block_->count;
}

void TXMLAttributes::Remove(std::string_view name)
{
    const int i = IndexOfName(name);
    if (i >= 0) Delete(i);
}

void TXMLAttributes::Clear()
{
    Block::Free(block_);
    block_ = nullptr;
}

void TXMLAttributes::Assign(const TXMLAttributes& other)
{
    if (&other == this) return;
    Clear();
    if (!other.block_ || other.block_->count == 0) return;
    const Block* src = other.block_;
    Block* b = Block::Allocate(src->count, src->Used());
    b->count = src->count;
    std::memcpy(b->Offsets(), src->Offsets(), sizeof(uint32_t) * (2 * size_t(src->count) + 1));
    CopyBytes(b->Bytes(), src->Bytes(), src->Used());
    block_ = b;
}

// ---------------------------------------------------------------------------
// Element name

TXMLElement::Name::Name() { bytes_[15] = 0; }

TXMLElement::Name::~Name()
{
    if (static_cast<unsigned char>(bytes_[15]) == 0xFF) {
        char* p;
        std::memcpy(&p, bytes_, sizeof p);
        delete[] p;
    }
}

std::string_view TXMLElement::Name::View() const
{
    const unsigned char tag = static_cast<unsigned char>(bytes_[15]);
    if (tag != 0xFF) return {bytes_, tag};
    const char* p;
    uint32_t size;
    std::memcpy(&p, bytes_, sizeof p);
    std::memcpy(&size, bytes_ + 8, sizeof size);
    return {p, size};
}

void TXMLElement::Name::Assign(std::string_view name)
{
    // The new name is copied before an old heap name is freed: it may point into it.
    char* fresh = nullptr;
    char local[16];
    if (name.size() > 15) {
        fresh = new char[name.size()];
        std::memcpy(fresh, name.data(), name.size());
    } else {
        CopyBytes(local, name.data(), name.size());
    }
    if (static_cast<unsigned char>(bytes_[15]) == 0xFF) {
        char* old;
        std::memcpy(&old, bytes_, sizeof old);
        delete[] old;
    }
    if (!fresh) {
        CopyBytes(bytes_, local, name.size());
        bytes_[15] = char(name.size());
        return;
    }
    const uint32_t size = uint32_t(name.size());
    std::memcpy(bytes_, &fresh, sizeof fresh);
    std::memcpy(bytes_ + 8, &size, sizeof size);
    bytes_[15] = char(0xFF);
}

// ---------------------------------------------------------------------------
// Element

TXMLElement::TXMLElement() = default;

void* TXMLElement::operator new(size_t size) { return ::operator new(size); }

// Unsized: the reader allocates an element together with its attribute list.
void TXMLElement::operator delete(void* memory) { ::operator delete(memory); }

TXMLElement::~TXMLElement()
{
    if (parent_) {
        auto& list = parent_->children_;
        const auto it = std::find(list.rbegin(), list.rend(), this);
        if (it != list.rend()) list.erase(std::next(it).base());
    }
    FreeSubtree(children_);
}

// Frees whole subtrees without recursion: a document may be nested far
// deeper than the call stack allows.
void TXMLElement::FreeSubtree(std::vector<TXMLElement*>& children)
{
    if (children.empty()) return;
    std::vector<TXMLElement*> pending;
    pending.swap(children);
    while (!pending.empty()) {
        TXMLElement* e = pending.back();
        pending.pop_back();
        e->parent_ = nullptr;
        if (!e->children_.empty()) {
            pending.insert(pending.end(), e->children_.begin(), e->children_.end());
            e->children_.clear();
        }
        delete e;
    }
}

std::string_view TXMLElement::ElementNameView() const { return name_.View(); }

void TXMLElement::SetFElementName(std::string_view name) { name_.Assign(name); }

TXMLElement* TXMLElement::GetFItems(int index) const
{
    if (index < 0 || index >= GetFCount()) ElementIndexError(index);
    return children_[size_t(index)];
}

void TXMLElement::Attach(TXMLElement* child, int index)
{
    child->parent_ = this;
    if (index >= 0 && index < GetFCount())
        children_.insert(children_.begin() + index, child);
    else
        children_.push_back(child);
}

void TXMLElement::SetFParent(TXMLElement* newParent)
{
    if (newParent == parent_) return;
    if (!parent_) throw EXMLError("Invalid parent element: (nil).");
    if (!newParent) {
        parent_->Remove(this);
        return;
    }
    if (newParent == this || XMLIsChildOf(this, newParent))
        throw EXMLError("Cannot move an element into its own subtree.");
    parent_->Remove(this);
    newParent->Attach(this, -1);
}

TXMLElement* TXMLElement::AddItem(int index)
{
    TXMLElement* child = new TXMLElement;
    Attach(child, index);
    return child;
}

void TXMLElement::Remove(TXMLElement* child)
{
    const int i = IndexOf(child);
    if (i < 0) return;
    children_.erase(children_.begin() + i);
    child->parent_ = nullptr;
}

void TXMLElement::Delete(int index)
{
    if (index < 0 || index >= GetFCount()) throw platform::EListError::IndexOutOfBounds(index);
    children_[size_t(index)]->parent_ = nullptr;
    children_.erase(children_.begin() + index);
}

void TXMLElement::Insert(TXMLElement* element, int index)
{
    if (!element) return;
    if (element == this || XMLIsChildOf(element, this))
        throw EXMLError("Cannot move an element into its own subtree.");
    if (element->parent_) element->parent_->Remove(element);
    Attach(element, index);
}

void TXMLElement::MoveHere(TXMLElement* element) { Insert(element, -1); }

int TXMLElement::IndexOf(const TXMLElement* element) const
{
    const auto it = std::find(children_.begin(), children_.end(), element);
    return it == children_.end() ? -1 : int(it - children_.begin());
}

void TXMLElement::Reorder(int currentIndex, int newIndex)
{
    const int n = GetFCount();
    if (currentIndex < 0 || currentIndex >= n) throw platform::EListError::IndexOutOfBounds(currentIndex);
    if (newIndex < 0 || newIndex >= n) throw platform::EListError::IndexOutOfBounds(newIndex);
    TXMLElement* e = children_[size_t(currentIndex)];
    children_.erase(children_.begin() + currentIndex);
    children_.insert(children_.begin() + newIndex, e);
}

void TXMLElement::ClearChildren() { FreeSubtree(children_); }

std::unique_ptr<TXMLElement> TXMLElement::Clone(bool copyData) const
{
    auto copyOne = [copyData](const TXMLElement* from) {
        TXMLElement* to = new TXMLElement;
        to->SetFElementName(from->ElementNameView());
        to->attributes_.Assign(from->attributes_);
        if (copyData) to->data_ = from->data_;
        return to;
    };
    std::unique_ptr<TXMLElement> root(copyOne(this));
    // Pairs of (original, copy) whose children are still to be copied.
    std::vector<std::pair<const TXMLElement*, TXMLElement*>> pending{{this, root.get()}};
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        to->children_.reserve(from->children_.size());
        for (const TXMLElement* child : from->children_) {
            TXMLElement* copy = copyOne(child);
            to->Attach(copy, -1);
            if (!child->children_.empty()) pending.emplace_back(child, copy);
        }
    }
    return root;
}

std::vector<TXMLElement*> TXMLElement::Children(bool recursive, bool includeSelf)
{
    std::vector<TXMLElement*> list;
    if (includeSelf) list.push_back(this);
    AddChildren(list, recursive);
    return list;
}

void TXMLElement::AddChildren(std::vector<TXMLElement*>& list, bool recursive)
{
    if (!recursive) {
        list.insert(list.end(), children_.begin(), children_.end());
        return;
    }
    // Pre-order without recursion: (element, index of its next child).
    std::vector<std::pair<const TXMLElement*, size_t>> stack{{this, 0}};
    while (!stack.empty()) {
        auto& [e, next] = stack.back();
        if (next == e->children_.size()) {
            stack.pop_back();
            continue;
        }
        TXMLElement* child = e->children_[next++];
        list.push_back(child);
        if (!child->children_.empty()) stack.emplace_back(child, 0);
    }
}

// ---------------------------------------------------------------------------
// Functions

std::string GetNewXMLID(TXMLElement* element)
{
    if (!element) return "?";
    const std::string current = element->Attributes().GetFAttr("maxid");
    if (current.empty()) {
        element->Attributes().SetFAttr("maxid", "1");
        return "0";
    }
    const int64_t value = platform::StrToInt(current);
    element->Attributes().SetFAttr("maxid", std::to_string(value + 1));
    return current;
}

TXMLElement* FindFirstXMLAttr(std::string_view attrName, std::string_view attrValue, TXMLElement* element,
                              std::string_view elementName)
{
    if (!element) return nullptr;
    const std::string key = NormalKey(attrName);
    auto matches = [&](const TXMLElement* e) {
        if (!elementName.empty() && e->ElementNameView() != elementName) return false;
        const TXMLAttributes& a = e->Attributes();
        for (int i = 0, n = a.Count(); i < n; ++i)
            if (SameKey(a.NameView(i), key)) return a.ValueView(i) == attrValue;
        return attrValue.empty();
    };
    std::vector<TXMLElement*> stack{element};
    while (!stack.empty()) {
        TXMLElement* e = stack.back();
        stack.pop_back();
        if (matches(e)) return e;
        for (int i = e->Count() - 1; i >= 0; --i) stack.push_back(e->Items(i));
    }
    return nullptr;
}

TXMLElement* GetChildByName(std::string_view name, TXMLElement* element)
{
    if (!element) return nullptr;
    for (int i = 0, n = element->Count(); i < n; ++i)
        if (element->Items(i)->ElementNameView() == name) return element->Items(i);
    return nullptr;
}

TXMLElement* GetParentByName(std::string_view name, TXMLElement* element)
{
    if (!element || name.empty()) return nullptr;
    const std::string wanted = platform::UpperCase(name);
    for (TXMLElement* p = element->Parent(); p; p = p->Parent())
        if (platform::UpperCase(p->ElementNameView()) == wanted) return p;
    return nullptr;
}

bool XMLIsChildOf(const TXMLElement* ancestor, const TXMLElement* element)
{
    if (!ancestor || !element) return false;
    for (const TXMLElement* p = element->Parent(); p; p = p->Parent())
        if (p == ancestor) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Reader. Works on blocks of the input and keeps open elements on an explicit
// stack, so neither the length nor the depth of a document is bounded by the
// call stack.

class XMLReader {
public:
    explicit XMLReader(platform::TStream* stream) : stream_(stream), buffer_(new char[kBlock]) {}
    explicit XMLReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
    ~XMLReader();

    std::unique_ptr<TXMLElement> Read();

private:
    static constexpr int32_t kBlock = 65536;

    struct Frame {
        TXMLElement* element;
        size_t firstChild;  // index in done_ of its first finished child
    };
    struct Pair {
        uint32_t nameOff, nameLen, valueOff, valueLen;  // in bytes_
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
                std::unique_ptr<char[]> fresh(new char[cap]);
                CopyBytes(fresh.get(), data_.get(), size_);
                data_ = std::move(fresh);
                capacity_ = cap;
            }
            char* at = data_.get() + size_;
            size_ += n;
            return at;
        }
        void Append(const char* from, size_t n) { CopyBytes(Extend(n), from, n); }

    private:
        std::unique_ptr<char[]> data_;
        size_t size_ = 0, capacity_ = 0;
    };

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
    void ReadAttributes();
    void OpenElement(std::string_view name, bool withAttributes);
    void FillBlock(TXMLElement* element, TXMLAttributes::Block* b);
    void ReadValue();
    void AddPair(uint32_t nameOff, uint32_t nameLen);
    // Decodes [p, end) to out and returns the end of what it wrote, or nil
    // when the text is not encoded.
    static char* Decode(const char* p, const char* end, char* out);
    void FinishElement();

    platform::TStream* stream_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    const char* p_ = nullptr;
    const char* end_ = nullptr;

    std::vector<Frame> open_;
    std::vector<TXMLElement*> done_;  // finished elements whose parent is still open
    Bytes name_, raw_, bytes_;
    std::vector<Pair> pairs_;
    std::unordered_map<std::string, uint32_t> pairIndex_;  // only for long attribute lists
    bool merged_ = false;                                   // a repeated name replaced a value
};

XMLReader::~XMLReader()
{
    // Left over only when reading failed: free the partial tree.
    for (TXMLElement* e : done_) delete e;
    for (const Frame& f : open_) delete f.element;
}

bool XMLReader::Refill()
{
    if (!stream_) return false;
    const int32_t n = stream_->Read(buffer_.get(), kBlock);
    if (n <= 0) return false;
    p_ = buffer_.get();
    end_ = p_ + n;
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

// The byte of each reference code below 1106: the Cyrillic letters by their
// code points, everything else by its low 8 bits (as are all larger codes).
struct CodeTable {
    unsigned char byte[1106];
    constexpr CodeTable() : byte()
    {
        for (int code = 0; code < 1106; ++code) byte[code] = (unsigned char)(code & 0xFF);
        for (int code = 1040; code <= 1103; ++code) byte[code] = (unsigned char)(code - 1040 + 0xC0);
        byte[1025] = 0xA8;
        byte[1105] = 0xB8;
    }
};
constexpr CodeTable kCodes;

static char CodeToByte(uint32_t code) { return char(code < 1106 ? kCodes.byte[code] : code & 0xFF); }

char* XMLReader::Decode(const char* p, const char* end, char* out)
{
    if (end - p < 2 || p[0] != '&' || p[1] != '#') return nullptr;  // not encoded
    while (end - p >= 2 && p[0] == '&' && p[1] == '#') {
        const char* q = p + 2;
        uint32_t code = 0, digit;
        while (q != end && q - p < 11 && (digit = uint32_t(static_cast<unsigned char>(*q)) - '0') < 10) {
            code = code * 10 + digit;
            ++q;
        }
        if (q == end || *q != ';' || q == p + 2) {
            // Anything but plain digits goes through the platform's conversion;
            // without a ';' that is the empty text, which raises.
            const void* semi = std::memchr(p + 2, ';', size_t(end - p - 2));
            q = semi ? static_cast<const char*>(semi) : p + 2;
            code = uint32_t(platform::StrToInt(std::string_view(p + 2, size_t(q - p - 2))));
        }
        *out++ = CodeToByte(code);
        p = q + 1;
    }
    return out;
}

// The value between the quotes, decoded and appended to bytes_.
void XMLReader::ReadValue()
{
    const char* from = p_;
    const char* to = static_cast<const char*>(std::memchr(p_, '"', size_t(end_ - p_)));
    if (to) {
        p_ = to + 1;
    } else {
        // Spread over blocks: gather it first.
        raw_.clear();
        CollectUntil('"', raw_);
        from = raw_.data();
        to = from + raw_.size();
    }
    const size_t at = bytes_.size();
    char* out = bytes_.Extend(size_t(to - from));
    char* done = Decode(from, to, out);
    if (!done) {
        CopyBytes(out, from, size_t(to - from));  // not encoded: taken as it stands
        return;
    }
    bytes_.resize(at + size_t(done - out));
}

void XMLReader::AddPair(uint32_t nameOff, uint32_t nameLen)
{
    const uint32_t valueOff = nameOff + nameLen;
    const uint32_t valueLen = uint32_t(bytes_.size()) - valueOff;
    const std::string_view name(bytes_.data() + nameOff, nameLen);
    // A repeated name keeps its first place and takes the new value.
    Pair* same = nullptr;
    if (pairs_.size() < 16) {
        for (Pair& pr : pairs_)
            if (pr.nameLen == nameLen && std::string_view(bytes_.data() + pr.nameOff, nameLen) == name) {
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
    pairs_.push_back({nameOff, nameLen, valueOff, valueLen});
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

void XMLReader::ReadStartTag(unsigned char first)
{
    // The name runs up to a space or '>', then is lower-cased and trimmed.
    name_.clear();
    char stop = char(first);
    if (first != ' ' && first != '>') {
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
    void* memory = ::operator new(sizeof(TXMLElement) + blockSize);
    TXMLElement* element = new (memory) TXMLElement;
    try {
        open_.push_back({element, done_.size()});
    } catch (...) {
        delete element;
        throw;
    }
    element->SetFElementName(name);
    if (block) FillBlock(element, Block::Make(element + 1, uint32_t(pairs_.size()), total, true));
}

void XMLReader::FinishElement()
{
    const Frame f = open_.back();
    TXMLElement* e = f.element;
    if (f.firstChild < done_.size()) {
        e->children_.assign(done_.begin() + ptrdiff_t(f.firstChild), done_.end());
        done_.resize(f.firstChild);
        for (TXMLElement* child : e->children_) child->parent_ = e;
    }
    done_.push_back(e);
    open_.pop_back();
}

std::unique_ptr<TXMLElement> XMLReader::Read()
{
    if (p_ == end_ && !Refill()) EndOfDocument();
    if (*p_ != '<') throw EXMLError("The document does not begin with \"<\".");
    ++p_;
    ReadStartTag(Next());
    while (!open_.empty()) {
        NextNonBlank();  // taken to be '<'
        const unsigned char c = Next();
        if (c == '/') {
            SkipPast('>');
            FinishElement();
        } else {
            ReadStartTag(c);
        }
    }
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
    return LoadXMLFromStream(stream.get());
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// "&#<code>;" for every byte, padded to 8 bytes so that a value is written
// with fixed-size copies.
struct Reference {
    char text[8];
    uint8_t size;
};

constexpr std::array<Reference, 256> MakeReferences()
{
    std::array<Reference, 256> table{};
    for (int b = 0; b < 256; ++b) {
        int code = b;
        if (b >= 0xC0 && b <= 0xDF) code = b - 0xC0 + 1040;
        else if (b >= 0xE0) code = b - 0xE0 + 1072;
        else if (b == 0xA8) code = 1025;
        else if (b == 0xB8) code = 1105;
        char digits[5] = {};
        int n = 0;
        do {
            digits[n++] = char('0' + code % 10);
            code /= 10;
        } while (code);
        Reference& r = table[size_t(b)];
        r.text[0] = '&';
        r.text[1] = '#';
        for (int i = 0; i < n; ++i) r.text[2 + i] = digits[n - 1 - i];
        r.text[2 + n] = ';';
        r.size = uint8_t(3 + n);
    }
    return table;
}

constexpr std::array<Reference, 256> kReferences = MakeReferences();

}  // namespace

class XMLWriter {
public:
    // Output goes to exactly one of: a stream, a file descriptor, a string.
    explicit XMLWriter(platform::TStream* stream) : stream_(stream) {}
    explicit XMLWriter(int fd) : fd_(fd) {}
    explicit XMLWriter(std::string* text) : text_(text) {}

    // False when the file descriptor did not take every byte.
    bool Write(const TXMLElement* root);

private:
    static constexpr size_t kBuffer = 1 << 18;
    static constexpr size_t kSlack = 64;

    void Ensure(size_t n)
    {
        if (used_ + n > kBuffer) Flush();
    }
    void Put(const char* s, size_t n)
    {
        if (n > kBuffer - used_) {
            Flush();
            if (n > kBuffer) {
                Emit(s, n);
                return;
            }
        }
        std::memcpy(buf_.get() + used_, s, n);
        used_ += n;
    }
    void Put(std::string_view s) { Put(s.data(), s.size()); }
    void Put(char c)
    {
        Ensure(1);
        buf_[used_++] = c;
    }
    void Indent(size_t n);
    void Value(std::string_view value);
    void StartLine(const TXMLElement* e, size_t depth);
    void EndLine(const TXMLElement* e, size_t depth);
    void Flush()
    {
        Emit(buf_.get(), used_);
        used_ = 0;
    }
    void Emit(const char* s, size_t n);

    platform::TStream* stream_ = nullptr;
    int fd_ = -1;
    std::string* text_ = nullptr;
    bool ok_ = true;
    std::unique_ptr<char[]> buf_{new char[kBuffer + kSlack]};
    size_t used_ = 0;
};

void XMLWriter::Emit(const char* s, size_t n)
{
    if (text_) {
        text_->append(s, n);
    } else if (stream_) {
        // The count each write accepted is not checked: streams report their own failures.
        while (n > 0) {
            const int32_t part = int32_t(std::min<size_t>(n, 1 << 30));
            stream_->Write(s, part);
            s += part;
            n -= size_t(part);
        }
    } else {
        while (ok_ && n > 0) {
            const ssize_t w = ::write(fd_, s, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok_ = false;
                break;
            }
            s += w;
            n -= size_t(w);
        }
    }
}

void XMLWriter::Indent(size_t n)
{
    static const std::string spaces(256, ' ');
    while (n > 0) {
        const size_t part = std::min(n, spaces.size());
        Put(spaces.data(), part);
        n -= part;
    }
}

void XMLWriter::Value(std::string_view value)
{
    value = TrimView(value);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(value.data());
    const unsigned char* const end = p + value.size();
    while (p != end) {
        // Up to 7 bytes per input byte; the slack behind the buffer takes
        // the fixed 8-byte copy of the last one.
        const size_t room = (kBuffer - used_) / 7;
        if (room == 0) {
            Flush();
            continue;
        }
        const unsigned char* stop = p + std::min<size_t>(room, size_t(end - p));
        char* out = buf_.get() + used_;
        for (; p != stop; ++p) {
            const Reference& r = kReferences[*p];
            std::memcpy(out, r.text, 8);
            out += r.size;
        }
        used_ = size_t(out - buf_.get());
    }
}

void XMLWriter::StartLine(const TXMLElement* e, size_t depth)
{
    Indent(2 * depth);
    Put('<');
    Put(e->ElementNameView());
    const TXMLAttributes& a = e->Attributes();
    for (int i = 0, n = a.Count(); i < n; ++i) {
        Put(' ');
        Put(a.NameView(i));
        Put("=\"", 2);
        Value(a.ValueView(i));
        Put('"');
    }
    Put(">\r\n", 3);
}

void XMLWriter::EndLine(const TXMLElement* e, size_t depth)
{
    Indent(2 * depth);
    Put("</", 2);
    Put(e->ElementNameView());
    Put(">\r\n", 3);
}

bool XMLWriter::Write(const TXMLElement* root)
{
    // Pre-order without recursion: (element, index of its next child).
    std::vector<std::pair<const TXMLElement*, size_t>> stack{{root, 0}};
    StartLine(root, 0);
    while (!stack.empty() && ok_) {
        auto& [e, next] = stack.back();
        if (next == e->children_.size()) {
            EndLine(e, stack.size() - 1);
            stack.pop_back();
            continue;
        }
        const TXMLElement* child = e->children_[next++];
        StartLine(child, stack.size());
        stack.emplace_back(child, 0);
    }
    Flush();
    return ok_;
}

void SaveXMLToStream(const TXMLElement* element, platform::TStream* stream)
{
    if (!element || !stream) return;
    XMLWriter(stream).Write(element);
}

std::string SaveXMLToString(const TXMLElement* element)
{
    std::string text;
    if (element) XMLWriter(&text).Write(element);
    return text;
}

bool SaveXMLToFile(const TXMLElement* element, const std::string& fileName)
{
    if (!element) return false;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target = platform::FsPath(fileName);
    // Replace what a link points at, not the link itself.
    if (fs::is_symlink(target, ec)) {
        target = fs::weakly_canonical(target, ec);
        if (ec) return false;
    }
    if (target.filename().empty()) return false;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");

    // A new file beside the target takes its place only once all of it is on
    // disk, so a failed save never leaves a cut-off document behind.
    static unsigned serial = 0;
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++serial);
        temp = folder / ("." + target.filename().string() + "." + tag + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);

    bool ok = XMLWriter(fd).Write(element);
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
