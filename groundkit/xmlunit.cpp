#include "groundkit/xmlunit.h"
#include "groundkit/xmlunit_p.h"

#include "groundkit/superfilestreams.h"
#include "platform/atomicfile.h"
#include "platform/exceptions.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif


namespace {

bool IsBlank(unsigned char c) { return c <= 0x20; }

[[gnu::always_inline]] inline std::string_view TrimView(std::string_view s)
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

// memcpy for the few dozen bytes of a name or an attribute list, without
// the cost of a call: overlapping word copies, never past the end.
[[gnu::always_inline]] inline void CopyShort(void* to, const void* from, size_t n)
{
    char* d = static_cast<char*>(to);
    const char* s = static_cast<const char*>(from);
    auto copy8 = [](char* d, const char* s) {
        uint64_t x;
        std::memcpy(&x, s, 8);
        std::memcpy(d, &x, 8);
    };
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) copy8(d + i, s + i);
        copy8(d + n - 8, s + n - 8);
    } else {
        for (size_t i = 0; i < n; ++i) d[i] = s[i];
    }
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

constexpr int DecimalDigits(int code)
{
    int n = 1;
    for (; code >= 10; code /= 10) ++n;
    return n;
}

// The reference "&#<code>;" as a little-endian word, its text in memory
// order (codes below 100000 fit): what the writer stores and what the
// reader's table looks up.
constexpr uint64_t ReferenceWord(int code)
{
    const int n = DecimalDigits(code);
    uint64_t word = uint64_t('&') | uint64_t('#') << 8 | uint64_t(';') << (8 * (2 + n));
    for (int i = n - 1, c = code; i >= 0; --i, c /= 10) word |= uint64_t('0' + c % 10) << (8 * (2 + i));
    return word;
}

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
        AppendFAttr(name, value);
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

void TXMLAttributes::AppendFAttr(std::string_view name, std::string_view value)
{
    std::string keepName, keepValue;
    if (block_ && block_->Holds(name)) name = keepName.assign(name);
    if (block_ && block_->Holds(value)) value = keepValue.assign(value);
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

void TXMLElement::Name::AssignShort(const char* bytes, size_t size)
{
    std::memcpy(bytes_, bytes, 16);
    bytes_[15] = char(size);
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

// Every element's memory is preceded by the slab it was carved from, or nil
// when it has a heap block of its own.
struct ElementSlab {
    static constexpr size_t kSize = size_t(256) << 10;
    static constexpr size_t kPrefix = 8;
    // Elements still in the slab, and one for the reader while it carves.
    std::atomic<uint32_t> live{1};

    static ElementSlab*& Owner(void* memory)
    {
        return *reinterpret_cast<ElementSlab**>(static_cast<char*>(memory) - kPrefix);
    }
    void Release()
    {
        if (live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            this->~ElementSlab();
            ::operator delete(this);
        }
    }
};

void* TXMLElement::operator new(size_t size)
{
    void* memory = static_cast<char*>(::operator new(size + ElementSlab::kPrefix)) + ElementSlab::kPrefix;
    ElementSlab::Owner(memory) = nullptr;
    return memory;
}

// Unsized: the reader allocates an element together with its attribute list.
void TXMLElement::operator delete(void* memory)
{
    if (!memory) return;
    if (ElementSlab* slab = ElementSlab::Owner(memory))
        slab->Release();
    else
        ::operator delete(static_cast<char*>(memory) - ElementSlab::kPrefix);
}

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
    const int32_t value = platform::StrToInt(current);
    // The next count would not read back as an integer: every later call
    // would fail, so this one fails before anything changes.
    if (value == INT32_MAX)
        throw platform::EConvertError("The ID counter \"maxid\" is at its limit (" + current + ").");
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

// Reads a stream ahead on a thread of its own, a block at a time, so that
// a large file's bytes are copied in while the text before them is parsed.
// The stream is not touched by anybody else meanwhile.
class ReadAhead {
public:
    static constexpr int32_t kBlock = 256 << 10;

    ReadAhead(platform::TStream* stream, size_t slack) : stream_(stream)
    {
        for (Buffer& b : buffers_) b.data.reset(new char[size_t(kBlock) + slack]());
        thread_ = std::thread([this] { Fill(); });
    }
    ~ReadAhead() { Stop(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next block, with size 0 at the end; the one handed out before is
    // given back. Rethrows what the stream raised.
    std::pair<const char*, int32_t> Next()
    {
        std::unique_lock lock(mutex_);
        if (holding_) {
            holding_ = false;
            head_ = (head_ + 1) % kBuffers;
            --filled_;
            changed_.notify_all();
        }
        changed_.wait(lock, [this] { return filled_ > 0 || finished_; });
        if (filled_ == 0) {
            if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
            return {nullptr, 0};
        }
        holding_ = true;
        const Buffer& b = buffers_[head_];
        return {b.data.get(), b.size};
    }
    // Stops reading; the bytes read from the stream that were never handed out.
    int64_t Stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
        int64_t unused = 0;
        for (int k = holding_ ? 1 : 0; k < filled_; ++k) unused += buffers_[(head_ + k) % kBuffers].size;
        return unused;
    }

private:
    static constexpr int kBuffers = 4;
    struct Buffer {
        std::unique_ptr<char[]> data;
        int32_t size = 0;
    };

    void Fill()
    {
        for (;;) {
            int slot;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return filled_ < kBuffers || stopping_; });
                if (stopping_) break;
                slot = (head_ + filled_) % kBuffers;
            }
            int32_t n = 0;
            std::exception_ptr error;
            try {
                n = stream_->Read(buffers_[slot].data.get(), kBlock);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            if (n > 0) {
                buffers_[slot].size = n;
                ++filled_;
            }
            if (n <= 0 || error) {
                error_ = error;
                finished_ = true;
            }
            changed_.notify_all();
            if (finished_) break;
        }
    }

    platform::TStream* stream_;
    Buffer buffers_[kBuffers];
    std::mutex mutex_;
    std::condition_variable changed_;
    int head_ = 0, filled_ = 0;  // the ring of read blocks
    bool holding_ = false;       // the block at head_ is handed out
    bool stopping_ = false, finished_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

class XMLReader {
public:
    // Reads the stream ahead on a second thread when asked to.
    explicit XMLReader(platform::TStream* stream, bool readAhead = false) : stream_(stream)
    {
        if (readAhead) {
            try {
                ahead_ = std::make_unique<ReadAhead>(stream, kSlack);
            } catch (const std::system_error&) {
                // No thread to be had: read in turn.
            }
        }
        if (!ahead_) {
            buffer_.reset(new char[kBlock + kSlack]());
            first_ = buffer_.get();
        }
        Prepare();
    }
    explicit XMLReader(std::string_view text, int64_t offset = 0)
        : first_(text.data()), blockStart_(text.data()), blockOffset_(offset), p_(text.data()),
          end_(text.data() + text.size()), limit_(end_)
    {
        Prepare();
    }
    ~XMLReader();

    std::unique_ptr<TXMLElement> Read();

    // A document split into chunks at tag lines and read by one thread each,
    // then joined; nil when the pieces do not join up exactly as one reading
    // would have gone (the caller then reads it the usual way).
    struct Source;
    static std::unique_ptr<TXMLElement> ReadInChunks(const Source& source, unsigned chunks);

private:
    static constexpr int32_t kBlock = 65536;
    // Bytes behind a block that may be read ahead (never used as input).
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
    // The start tag whose name begins at p_ - 1, when all of it lies in the
    // current block; false (nothing consumed) otherwise.
    bool ReadStartTagInBlock();
    // The same with 512-bit vectors, for tags of the usual form only.
    bool ReadStartTagWide();
    // The element of a start tag read in one piece: its name [from, to) as
    // written, and count attributes whose bytes and offsets are given.
    void OpenElementInBlock(const char* from, const char* to, const char* bytes, const uint32_t* offsets,
                            uint32_t count);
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
    static void Finish(std::vector<Frame>& open, std::vector<TXMLElement*>& done);
    // Frees the elements of a reading that did not finish.
    static void FreeAll(std::vector<Frame>& open, std::vector<TXMLElement*>& done);
    // An end tag: finishes the innermost open element, or is kept as nil.
    void CloseElement();

    platform::TStream* stream_ = nullptr;
    std::unique_ptr<ReadAhead> ahead_;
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

    std::vector<Frame> open_;
    std::vector<TXMLElement*> done_;  // finished elements whose parent is still open
    Bytes name_, raw_, bytes_;
    std::vector<Pair> pairs_;
    std::unordered_map<std::string, uint32_t> pairIndex_;  // only for long attribute lists
    bool merged_ = false;                                   // a repeated name replaced a value
};

XMLReader::~XMLReader()
{
    FreeAll(open_, done_);  // left over only when reading failed
    if (slab_) slab_->Release();
}

void* XMLReader::AllocateElement(size_t size)
{
    constexpr size_t kPrefix = ElementSlab::kPrefix;
    size = (size + 7) & ~size_t(7);
    if (size > ElementSlab::kSize / 8) return TXMLElement::operator new(size);
    if (size_t(slabEnd_ - slabNext_) < kPrefix + size) {
        void* memory = ::operator new(ElementSlab::kSize);
        ElementSlab* fresh = new (memory) ElementSlab;
        if (slab_) slab_->Release();
        slab_ = fresh;
        slabNext_ = static_cast<char*>(memory) + ((sizeof(ElementSlab) + 7) & ~size_t(7));
        slabEnd_ = static_cast<char*>(memory) + ElementSlab::kSize;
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
    if (ahead_) {
        const auto [block, n] = ahead_->Next();
        if (n <= 0) return false;
        blockOffset_ = nextOffset;
        blockStart_ = first_ = p_ = block;
        end_ = p_ + n;
        limit_ = p_ + ReadAhead::kBlock + kSlack;
        return true;
    }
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

// The byte of every reference code of up to four digits: the Cyrillic
// letters by their code points, everything else by its low 8 bits.
struct CodeTable {
    unsigned char byte[10000];
    constexpr CodeTable() : byte()
    {
        for (int code = 0; code < 10000; ++code) byte[code] = (unsigned char)(code & 0xFF);
        for (int code = 1040; code <= 1103; ++code) byte[code] = (unsigned char)(code - 1040 + 0xC0);
        byte[1025] = 0xA8;
        byte[1105] = 0xB8;
    }
};
constexpr CodeTable kCodes;

static char CodeToByte(uint32_t code) { return char(code < 10000 ? kCodes.byte[code] : code & 0xFF); }

// The written form of each reference ("&#", the digits and ';', read as a
// little-endian word) mapped straight to its byte. Codes compete for slots;
// the Cyrillic letters and ASCII go in first, and a code that lost its slot
// is decoded digit by digit. Free slots hold a key no text can give.
struct ReferenceTable {
    static constexpr int kBits = 14;
    static constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    static constexpr uint64_t kFree = ~uint64_t(0);
    uint64_t key[1 << kBits];
    unsigned char byte[1 << kBits];

    static constexpr uint32_t Slot(uint64_t key) { return uint32_t((key * kMul) >> (64 - kBits)); }
    constexpr ReferenceTable() : key(), byte()
    {
        for (uint64_t& k : key) k = kFree;
        auto put = [this](int code) {
            const uint64_t k = ReferenceWord(code);
            const uint32_t slot = Slot(k);
            if (key[slot] == kFree) {
                key[slot] = k;
                byte[slot] = kCodes.byte[code];
            }
        };
        for (int code = 1040; code <= 1103; ++code) put(code);
        put(1025);
        put(1105);
        for (int code = 0; code < 256; ++code) put(code);
        for (int code = 256; code < 10000; ++code) put(code);
    }
};
constexpr ReferenceTable kReferenceTable;

// Bits i set where p[i] is ';' and where it is '"', for the n <= 64 bytes
// from p; the bytes up to limit may be read.
struct Marks {
    uint64_t semi, quote;
};
[[gnu::always_inline]] static inline Marks FindMarks(const char* p, size_t n, const char* limit)
{
    Marks m{0, 0};
#if defined(__SSE2__)
    if (limit - p >= 64) {
        const __m128i semi = _mm_set1_epi8(';'), quote = _mm_set1_epi8('"');
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            m.semi |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, semi)))) << (16 * k);
            m.quote |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)))) << (16 * k);
        }
        if (n < 64) {
            const uint64_t inside = (uint64_t(1) << n) - 1;
            m.semi &= inside;
            m.quote &= inside;
        }
        return m;
    }
#endif
    (void)limit;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == ';') m.semi |= uint64_t(1) << i;
        if (p[i] == '"') m.quote |= uint64_t(1) << i;
    }
    return m;
}

// The code of 1 to 4 digits that end just before semi, or -1 when they are
// not all digits. Reads the four bytes before semi.
[[gnu::always_inline]] static inline int32_t FourDigits(const char* semi, size_t digits)
{
    uint32_t u;
    std::memcpy(&u, semi - 4, 4);
    if constexpr (std::endian::native != std::endian::little) u = __builtin_bswap32(u);
    // The bytes before the digits become '0'; then each byte holds its digit.
    const uint32_t keep = 0xFFFFFFFFu << (8 * (4 - digits));
    const uint32_t v = ((u & keep) | (0x30303030u & ~keep)) - 0x30303030u;
    if (((v + 0x76767676u) | v) & 0x80808080u) return -1;
    const uint32_t pairs = (v * 10 + (v >> 8)) & 0x00FF00FFu;
    return int32_t((pairs * 100 + (pairs >> 16)) & 0xFFFFu);
}

// One reference whose digits are not plain (a sign, many digits, none):
// the platform's conversion decides, and raises for what is not a number.
[[gnu::noinline]] static char SlowReference(const char* digits, const char* semi)
{
    return CodeToByte(uint32_t(platform::StrToInt(std::string_view(digits, size_t(semi - digits)))));
}

[[gnu::always_inline]] static inline bool BeginsReference(const char* p)
{
    return p[0] == '&' && p[1] == '#';
}

// The reference from start to semi (its ';'); the four bytes before semi
// are readable when frontReadable.
[[gnu::always_inline]] static inline char DecodeReference(const char* start, const char* semi, bool frontReadable)
{
    const size_t digits = size_t(semi - start - 2);
    if (digits - 1 < 4 && frontReadable) {
        const int32_t code = FourDigits(semi, digits);
        if (code >= 0) return char(kCodes.byte[code]);
    }
    return SlowReference(start + 2, semi);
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

// The byte of the reference "&#<digits>" that spans length bytes from start
// up to its ';', or -1 when it is not one of the table's written forms.
// The eight bytes from start may be read.
[[gnu::always_inline]] static inline int TableReference(const char* start, size_t length)
{
    if constexpr (std::endian::native != std::endian::little) return -1;
    // The key keeps the ';': a text whose first ';' lies further on cannot
    // match, so the length needs no check of its own. A key from text never
    // keeps more than 7 bytes, so it can never be the free slots' mark.
    static constexpr uint64_t kKeep[8] = {0, 0, 0, 0xFFFFFFFFull, 0xFFFFFFFFFFull, 0xFFFFFFFFFFFFull,
                                          0xFFFFFFFFFFFFFFull, 0};
    uint64_t word;
    std::memcpy(&word, start, 8);
    const uint64_t key = word & kKeep[length & 7];
    const uint32_t slot = ReferenceTable::Slot(key);
    return kReferenceTable.key[slot] == key ? kReferenceTable.byte[slot] : -1;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define XML_WIDE_DECODING 1
// Whether this processor has what ReadStartTagWide uses.
static bool WideProcessor()
{
    static const bool able = [] {
        __builtin_cpu_init();
        // Every processor with these has LZCNT too.
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
               __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("pclmul");
    }();
    return able;
}

static std::atomic<bool>& WideSwitch()
{
    static std::atomic<bool> on{WideProcessor()};
    return on;
}

static bool WideDecoding() { return WideSwitch().load(std::memory_order_relaxed); }
#endif

bool XMLWideReadingAvailable()
{
#if defined(XML_WIDE_DECODING)
    return WideProcessor();
#else
    return false;
#endif
}

void SetXMLWideReading(bool on)
{
#if defined(XML_WIDE_DECODING)
    WideSwitch().store(on && WideProcessor(), std::memory_order_relaxed);
#else
    (void)on;
#endif
}

[[gnu::always_inline]] inline const char* XMLReader::ValueInBlock(const char* p, const char* e, char*& o) const
{
    if (e - p < 2 || !BeginsReference(p)) {
        // Not encoded: taken as it stands.
        const char* quote = static_cast<const char*>(std::memchr(p, '"', size_t(e - p)));
        if (quote) {
            CopyBytes(o, p, size_t(quote - p));
            o += quote - p;
        }
        return quote;
    }
    // Written references, 64 bytes at a time: every ';' before the closing
    // quote ends one that begins just behind the previous one. Anything
    // else (other forms, text behind them, the block's end) goes the careful way.
    char* w = o;
    const char* start = p;
    for (const char* chunk = p; chunk < e && limit_ - chunk >= 64 + 8; chunk += 64) {
        Marks m = FindMarks(chunk, std::min<size_t>(64, size_t(e - chunk)), limit_);
        if (m.quote) m.semi &= (m.quote & (~m.quote + 1)) - 1;
        while (m.semi) {
            const char* semi = chunk + size_t(__builtin_ctzll(m.semi));
            m.semi &= m.semi - 1;
            const int byte = TableReference(start, size_t(semi - start));
            if (byte < 0) {
                o = w;
                return ReferencesInBlock(start, e, o);
            }
            *w++ = char(byte);
            start = semi + 1;
        }
        if (m.quote) {
            const char* quote = chunk + __builtin_ctzll(m.quote);
            o = w;
            return quote == start ? quote : ReferencesInBlock(start, e, o);
        }
    }
    o = w;
    return ReferencesInBlock(start, e, o);
}

[[gnu::noinline]] const char* XMLReader::ReferencesInBlock(const char* p, const char* e, char*& o) const
{
    char* w = o;
    const char* const limit = limit_;  // a local: the byte stores could alias the member
    const char* start = p;
    bool dropping = false;  // text behind the references is dropped
    for (const char* chunk = p; chunk < e; chunk += 64) {
        Marks m = FindMarks(chunk, std::min<size_t>(64, size_t(e - chunk)), limit);
        const char* quote = nullptr;
        if (m.quote) {
            quote = chunk + __builtin_ctzll(m.quote);
            m.semi &= (m.quote & (~m.quote + 1)) - 1;
        }
        while (m.semi && !dropping) {
            const char* semi = chunk + __builtin_ctzll(m.semi);
            m.semi &= m.semi - 1;
            const size_t length = size_t(semi - start);
            if (limit - start >= 8) {
                const int byte = TableReference(start, length);
                if (byte >= 0) {
                    *w++ = char(byte);
                    start = semi + 1;
                    continue;
                }
            }
            if (!BeginsReference(start)) {
                dropping = true;
                break;
            }
            // Inside a block a value has a tag's bytes before it.
            *w++ = DecodeReference(start, semi, true);
            start = semi + 1;
        }
        if (quote) {
            if (!dropping && quote - start >= 2 && BeginsReference(start)) SlowReference(start, start);
            o = w;
            return quote;
        }
    }
    return nullptr;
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

// Eight bytes ASCII lower-cased at once.
[[gnu::always_inline]] static inline uint64_t LowerWord(uint64_t x)
{
    const uint64_t low7 = x & 0x7F7F7F7F7F7F7F7Full;
    const uint64_t upper = (low7 + 0x3F3F3F3F3F3F3F3Full) & ~(low7 + 0x2525252525252525ull) & ~x & 0x8080808080808080ull;
    return x | (upper >> 2);
}

// Bits 7, 15, ... set where the word's bytes equal c's.
[[gnu::always_inline]] static inline uint64_t BytesEqual(uint64_t x, uint64_t c)
{
    const uint64_t d = x ^ c;
    return (d - 0x0101010101010101ull) & ~d & 0x8080808080808080ull;
}

// Attributes a start tag may have to be read in one piece.
constexpr uint32_t kPairsInBlock = 32;

// Whether two of the count names of an attribute list as the in-block
// readers lay it out (name i from offsets[2i] to offsets[2i + 1] in base)
// are the same: a repeated name takes the first one's place, which is left
// to the byte-wise way. The 8 bytes from each name may be read.
static bool RepeatsAName(const char* base, const uint32_t* offsets, uint32_t count)
{
    uint64_t heads[kPairsInBlock];  // each name's first 8 bytes, to tell most apart at once
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t start = offsets[2 * i], length = offsets[2 * i + 1] - start;
        uint64_t word;
        std::memcpy(&word, base + start, 8);
        heads[i] = length < 8 ? word & ((uint64_t(1) << (8 * length)) - 1) : word;
        for (uint32_t j = 0; j < i; ++j)
            if (heads[j] == heads[i] && offsets[2 * j + 1] - offsets[2 * j] == length &&
                std::memcmp(base + offsets[2 * j], base + start, length) == 0)
                return true;
    }
    return false;
}

bool XMLReader::ReadStartTagInBlock()
{
    if constexpr (std::endian::native != std::endian::little) return false;
    // Locals instead of p_: stores through the byte buffers could alias it.
    // A text held whole is taken a block at a time too, which bounds the
    // room a tag may need; anything unusual (a tag past the block, many or
    // repeated attributes) goes the byte-wise way, which starts over.
    constexpr uint32_t kPairs = kPairsInBlock;
    const char* p = p_;
    const char* const e = end_ - p_ > kBlock ? p_ + kBlock : end_;
    // The name begins with the byte behind '<', a blank too; only '>' there
    // ends it at once (the empty name).
    const char* const nameFrom = p - 1;
    const char* nameTo = nameFrom;
    char stop = *nameFrom;
    if (stop != '>') {
        while (e - p >= 8) {
            uint64_t x;
            std::memcpy(&x, p, 8);
            const uint64_t hit = BytesEqual(x, 0x2020202020202020ull) | BytesEqual(x, 0x3E3E3E3E3E3E3E3Eull);
            if (hit) {
                p += __builtin_ctzll(hit) / 8;
                break;
            }
            p += 8;
        }
        while (p != e && *p != ' ' && *p != '>') ++p;
        if (p == e) return false;
        nameTo = p;
        stop = *p++;
    }
    uint32_t offsets[2 * kPairs + 1];
    offsets[0] = 0;
    uint32_t count = 0;
    char* base = nullptr;
    if (stop == ' ') {
        // What the tag leaves in bytes_ is never longer than the tag itself.
        bytes_.clear();
        base = bytes_.Extend(size_t(e - p));
        char* w = base;
        for (;;) {
            while (p != e && IsBlank(static_cast<unsigned char>(*p))) ++p;
            if (p == e) return false;
            if (*p == '>') {
                ++p;
                break;
            }
            if (count == kPairs) return false;
            // The name runs up to '=' and is kept lower-cased and trimmed;
            // the value runs from behind the quote that follows to the next quote.
            char* const name = w;
            // Eight bytes at a time; the output never outruns the input, so
            // the whole word fits.
            while (e - p >= 8) {
                uint64_t x;
                std::memcpy(&x, p, 8);
                const uint64_t eq = BytesEqual(x, 0x3D3D3D3D3D3D3D3Dull);
                x = LowerWord(x);
                std::memcpy(w, &x, 8);
                if (eq) {
                    const int n = __builtin_ctzll(eq) / 8;
                    w += n;
                    p += n;
                    break;
                }
                w += 8;
                p += 8;
            }
            while (p != e && *p != '=') *w++ = AsciiLower(*p++);
            if (e - p < 2) return false;
            while (w != name && IsBlank(static_cast<unsigned char>(w[-1]))) --w;
            offsets[2 * count + 1] = uint32_t(w - base);
            const char* const to = ValueInBlock(p + 2, e, w);
            if (!to) return false;
            offsets[2 * count + 2] = uint32_t(w - base);
            ++count;
            p = to + 1;
        }
        if (RepeatsAName(base, offsets, count)) return false;  // bytes_ has room behind its end
    }
    p_ = p;
    OpenElementInBlock(nameFrom, nameTo, base, offsets, count);
    return true;
}

#if defined(XML_WIDE_DECODING)
// A start tag in the form the writer gives it, 64 bytes at a time from its
// name on: masks of the marks tell names, quoted values and references
// apart; the windows are checked as a whole ('=' then '"', values of nothing
// but "&#", 1 to 4 digits and ';' per reference, names right before '=');
// the byte of every reference is worked out at its ';' from the digits
// before it; then the lower-cased name bytes and the reference bytes are
// packed together, which is the attribute list's byte layout. The windows
// follow each other at fixed places, so that they do not wait for each
// other. Anything else is left to the other ways (false, nothing consumed).
// A byte value in every lane, kept in a register: the compiler would rather
// make it again in every round of a loop.
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] static inline __m512i Held(char c)
{
    __m512i v = _mm512_set1_epi8(c);
    __asm__("" : "+v"(v));
    return v;
}

[[gnu::target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt,lzcnt,pclmul")]] bool XMLReader::ReadStartTagWide()
{
    constexpr uint32_t kPairs = kPairsInBlock;
    const char* const limit = limit_;  // locals: the stores below could alias the members
    const char* const e = end_ - p_ > kBlock ? p_ + kBlock : end_;
    const char* const nameFrom = p_ - 1;
    if (limit_ - nameFrom < 64 || nameFrom - first_ < 4 || e <= nameFrom) return false;
    const __m512i first = _mm512_loadu_si512(nameFrom);
    // A blank as the name's first byte belongs to the name.
    const uint64_t nameStops =
        ((_mm512_cmpeq_epi8_mask(first, _mm512_set1_epi8(' ')) & ~uint64_t(1)) |
         _mm512_cmpeq_epi8_mask(first, _mm512_set1_epi8('>'))) &
        _bzhi_u64(~uint64_t(0), unsigned(std::min<size_t>(64, size_t(e - nameFrom))));
    if (!nameStops) return false;
    const size_t nameLength = size_t(_tzcnt_u64(nameStops));
    const char* const nameTo = nameFrom + nameLength;
    uint32_t offsets[2 * kPairs + 1];
    offsets[0] = 0;
    uint32_t names = 0, values = 0;
    char* base = nullptr;
    const char* p = nameTo + 1;
    if (*nameTo == ' ') {
        if (nameLength >= 63) return false;
        bytes_.clear();
        base = bytes_.Extend(size_t(e - nameFrom));
        char* w = base;
        const __m512i zero = Held('0'), nine = Held(9), one = Held(1);
        // d * 10, d * 100 and d * 1000 in their low 8 bits, for the digits d.
        const __m512i tens = _mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_setr_epi8(0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 0, 0, 0));
        const __m512i hundreds = _mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_setr_epi8(0, 100, char(200), 44, char(144), char(244), 88, char(188), 32, char(132), 0, 0, 0,
                                  0, 0, 0));
        const __m512i thousands = _mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_setr_epi8(0, char(232), char(208), char(184), char(160), char(136), 112, 88, 64, 40, 0, 0, 0,
                                  0, 0, 0));
        const __m128i ones = _mm_set1_epi8(char(0xFF));
        const __m512i blanks = Held(0x20);
        uint64_t wasInside = 0;  // the window before ended inside quotes
        uint64_t bad = 0;
        uint64_t from = ~uint64_t(0) << (nameLength + 1);  // the attributes begin behind the name's ' '
        // Byte values held in registers for the whole tag.
        const __m512i kQuote = Held('"'), kGt = Held('>'), kSemi = Held(';'), kAmp = Held('&'), kHash = Held('#'), kEq = Held('='), kA = Held('A'), k32 = Held(32), k40 = Held(40), k3 = Held(3), k80 = Held(80), k25 = Held(25), k5 = Held(5), kLetterYo = Held(char(0xA8)), kLetterYoSmall = Held(char(0xB8));
        for (const char* b = nameFrom;; b += 64, from = ~uint64_t(0)) {
            if (limit - b < 64 || e <= b) return false;
            const uint64_t room = _bzhi_u64(~uint64_t(0), unsigned(std::min<size_t>(64, size_t(e - b)))) & from;
            const __m512i v = b == nameFrom ? first : _mm512_loadu_si512(b);
            // Each byte is checked against the byte before it, read from one
            // place earlier, so nothing needs carrying between windows but
            // whether the window begins inside quotes.
            const __m512i before = _mm512_loadu_si512(b - 1);
            const uint64_t quote = _mm512_cmpeq_epi8_mask(v, kQuote) & room;
            // Inside quotes: each quote flips the state.
            const uint64_t in =
                uint64_t(_mm_cvtsi128_si64(_mm_clmulepi64_si128(_mm_cvtsi64_si128(int64_t(quote)), ones, 0))) ^
                wasInside;
            const uint64_t outside = ~in & ~quote & room;
            // The tag ends at the first '>': one inside quotes fails the checks
            // of values, so the end is known without waiting for the quotes.
            const uint64_t gt = _mm512_cmpeq_epi8_mask(v, kGt) & room;
            const uint64_t region = gt ? _blsmsk_u64(gt) >> 1 & room : room;
            const uint64_t semi = _mm512_cmpeq_epi8_mask(v, kSemi);
            const uint64_t amp = _mm512_cmpeq_epi8_mask(v, kAmp);
            const uint64_t hash = _mm512_cmpeq_epi8_mask(v, kHash);
            const uint64_t digit = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, zero), nine);
            const uint64_t eq = _mm512_cmpeq_epi8_mask(v, kEq) & outside & region;
            const uint64_t blank = _mm512_cmple_epu8_mask(v, blanks);
            const uint64_t semiBefore = _mm512_cmpeq_epi8_mask(before, kSemi);
            const uint64_t quoteBefore = _mm512_cmpeq_epi8_mask(before, kQuote);
            const uint64_t ampBefore = _mm512_cmpeq_epi8_mask(before, kAmp);
            const uint64_t hashBefore = _mm512_cmpeq_epi8_mask(before, kHash);
            const uint64_t eqBefore = _mm512_cmpeq_epi8_mask(before, kEq);
            const uint64_t blankBefore = _mm512_cmple_epu8_mask(before, blanks);
            const __m512i d1 = _mm512_sub_epi8(before, zero);
            const uint64_t run1 = _mm512_cmple_epu8_mask(d1, nine);
            const uint64_t value = in & ~quote & region;
            const uint64_t ends = semi & value;
            const uint64_t open = quote & in & region, close = quote & ~in & region;
            const uint64_t nameBytes = outside & region & ~blank & ~eq;
            const uint64_t afterEnd = semiBefore | quoteBefore;  // where a reference may begin
            // In values: "&#", 1 to 4 digits, ';', each reference right behind the
            // last or the opening quote; a value closes behind a ';' or at once.
            // Outside: '=' right between a name and an opening quote; a name
            // ends at '=' only (a blank or a '>' right behind one is not ours).
            bad |= (value & (~(amp | hash | semi | digit) | (amp ^ afterEnd) | (hash ^ ampBefore) |
                             (digit & ~(run1 | hashBefore)) | (semi & ~run1))) |
                   (close & ~afterEnd) | ((eqBefore & region) ^ open) | (eq & (blankBefore | quoteBefore | eqBefore)) |
                   (((blank & outside & region) | _blsi_u64(gt)) & ~(blankBefore | quoteBefore)) | (_blsi_u64(gt) & in);
            // The digits 1 to 4 places before each byte, while they run
            // unbroken; never five in a row.
            const __m512i d2 = _mm512_sub_epi8(_mm512_loadu_si512(b - 2), zero);
            const __m512i d3 = _mm512_sub_epi8(_mm512_loadu_si512(b - 3), zero);
            const __m512i d4 = _mm512_sub_epi8(_mm512_loadu_si512(b - 4), zero);
            const uint64_t run2 = run1 & _mm512_cmple_epu8_mask(d2, nine);
            const uint64_t run3 = run2 & _mm512_cmple_epu8_mask(d3, nine);
            const uint64_t run4 = run3 & _mm512_cmple_epu8_mask(d4, nine);
            bad |= run4 & digit & value;
            const __m512i lastTwo =
                _mm512_add_epi8(_mm512_maskz_mov_epi8(run1, d1), _mm512_maskz_shuffle_epi8(run2, tens, d2));
            __m512i out = _mm512_add_epi8(lastTwo, _mm512_add_epi8(_mm512_maskz_shuffle_epi8(run3, hundreds, d3),
                                                                   _mm512_maskz_shuffle_epi8(run4, thousands, d4)));
            // Codes 1025, 1040-1103 and 1105 are the Cyrillic letters; every
            // other code gives its low 8 bits.
            const uint64_t thousand = run4 & _mm512_cmpeq_epi8_mask(d4, one);
            const uint64_t h0 = thousand & _mm512_cmpeq_epi8_mask(d3, _mm512_setzero_si512());
            const uint64_t h1 = thousand & _mm512_cmpeq_epi8_mask(d3, one);
            const uint64_t letters = (h0 & _mm512_cmpge_epu8_mask(lastTwo, k40)) |
                                     (h1 & _mm512_cmple_epu8_mask(lastTwo, k3));
            out = _mm512_mask_sub_epi8(out, letters, out, k80);
            out = _mm512_mask_mov_epi8(out, h0 & _mm512_cmpeq_epi8_mask(lastTwo, k25),
                                       kLetterYo);
            out = _mm512_mask_mov_epi8(out, h1 & _mm512_cmpeq_epi8_mask(lastTwo, k5),
                                       kLetterYoSmall);
            // Names lower-cased.
            const uint64_t upper =
                _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, kA), k25);
            out = _mm512_mask_mov_epi8(out, nameBytes, _mm512_mask_add_epi8(v, upper, v, k32));
            const uint64_t keep = nameBytes | ends;
            _mm512_storeu_si512(w, _mm512_maskz_compress_epi8(keep, out));
            const uint32_t at = uint32_t(w - base);
            // Each '=' ends a name, each closing quote a value.
            for (uint64_t m = eq; m; m = _blsr_u64(m)) {
                if (names == kPairs) return false;
                offsets[2 * names++ + 1] = at + uint32_t(_mm_popcnt_u64(_bzhi_u64(keep, unsigned(_tzcnt_u64(m)))));
            }
            for (uint64_t m = close; m; m = _blsr_u64(m)) {
                if (values == names) return false;
                offsets[2 * values++ + 2] = at + uint32_t(_mm_popcnt_u64(_bzhi_u64(keep, unsigned(_tzcnt_u64(m)))));
            }
            w += _mm_popcnt_u64(keep);
            if (gt) {
                p = b + _tzcnt_u64(gt) + 1;
                break;
            }
            wasInside = uint64_t(0) - (in >> 63);
        }
        if (bad || values != names || RepeatsAName(base, offsets, names)) return false;
    }
    p_ = p;
    OpenElementInBlock(nameFrom, nameTo, base, offsets, names);
    return true;
}
#endif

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

void XMLReader::OpenElementInBlock(const char* from, const char* to, const char* bytes, const uint32_t* offsets,
                                   uint32_t count)
{
    using Block = TXMLAttributes::Block;
    const uint32_t total = offsets[2 * count];
    const size_t blockSize = count ? Block::SizeFor(count, total) : 0;
    TXMLElement* element = NewOpenElement(blockSize);
    // The name, lower-cased and trimmed.
    while (to > from && IsBlank(static_cast<unsigned char>(to[-1]))) --to;
    while (from < to && IsBlank(static_cast<unsigned char>(*from))) ++from;
    const size_t n = size_t(to - from);
    if (n <= 15 && limit_ - from >= 16) {
        uint64_t x[2];
        std::memcpy(x, from, 16);
        x[0] = LowerWord(x[0]);
        x[1] = LowerWord(x[1]);
        element->name_.AssignShort(reinterpret_cast<const char*>(x), n);
    } else {
        name_.clear();
        char* d = name_.Extend(n);
        for (size_t i = 0; i < n; ++i) d[i] = AsciiLower(from[i]);
        element->name_.Assign(std::string_view(d, n));
    }
    if (count) {
        Block* b = Block::Make(element + 1, count, total, true);
        CopyShort(b->Offsets(), offsets, sizeof(uint32_t) * (2 * size_t(count) + 1));
        CopyShort(b->Bytes(), bytes, total);
        b->count = count;
        element->attributes_.block_ = b;
    }
}

void XMLReader::ReadStartTag(unsigned char first)
{
#if defined(XML_WIDE_DECODING)
    if (WideDecoding() && ReadStartTagWide()) return;
#endif
    if (ReadStartTagInBlock()) return;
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

void XMLReader::Finish(std::vector<Frame>& open, std::vector<TXMLElement*>& done)
{
    const Frame f = open.back();
    TXMLElement* e = f.element;
    if (f.firstChild < done.size()) {
        e->children_.assign(done.begin() + ptrdiff_t(f.firstChild), done.end());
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
        Finish(open_, done_);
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
    const int64_t ahead = ahead_ ? ahead_->Stop() : 0;
    if (stream_ && (end_ != p_ || ahead)) stream_->Seek(-(end_ - p_) - ahead, platform::soFromCurrent);
    return root;
}

// ---------------------------------------------------------------------------
// Reading in chunks

// Where a document's bytes come from: a text in memory or a file.
struct XMLReader::Source {
    std::string_view text;
    std::string fileName;
    int64_t size = 0;
};

struct XMLReader::Chunk {
    int64_t from = 0, to = 0;  // its first tag, and the next chunk's
    std::vector<Frame> open;   // what was left open, with its children in done
    std::vector<TXMLElement*> done;
    bool ok = false;  // read up to exactly `to`

    void Free() { FreeAll(open, done); }
};

void XMLReader::ReadChunk(Chunk& chunk, bool first)
{
    stopAt_ = chunk.to;
    if (first) RootStartTag();
    Tags(true);
    chunk.ok = Offset(p_) == chunk.to;  // the last chunk's `to` is the input's end
    chunk.open.swap(open_);
    chunk.done.swap(done_);
}

namespace {

// The first '<' at or behind from that begins a line (behind a line break
// and blanks), or nil.
const char* TagLine(const char* from, const char* end)
{
    for (const char* p = from; p < end;) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!lf) return nullptr;
        p = lf + 1;
        while (p < end && (*p == ' ' || *p == '\r')) ++p;
        if (p < end && *p == '<') return p;
    }
    return nullptr;
}

// Documents this large are read in chunks; chunks to read, 0: as the
// processor allows. Only tests change them.
std::atomic<size_t> gChunkedFrom{size_t(8) << 20};
std::atomic<unsigned> gChunks{0};

unsigned ChunksFor(int64_t size)
{
    if (size < 2 || uint64_t(size) < gChunkedFrom.load()) return 1;
    if (const unsigned chunks = gChunks.load()) return chunks;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return unsigned(std::clamp<int64_t>(size / (int64_t(4) << 20), 1, std::min(cores, 8u)));
}

}  // namespace

std::unique_ptr<TXMLElement> XMLReader::ReadInChunks(const Source& source, unsigned count)
{
    // Chunks begin at tag lines found near even places; a chunk ends where
    // the next begins.
    std::vector<Chunk> chunks(1);
    {
        std::unique_ptr<TSuperFileStream> probe;
        std::unique_ptr<char[]> window;
        constexpr int32_t kWindow = 1 << 16;
        if (source.text.empty()) {
            probe = std::make_unique<TSuperFileStream>(source.fileName, 0);
            window.reset(new char[kWindow]);
        }
        for (unsigned k = 1; k < count; ++k) {
            const int64_t near = source.size / count * k;
            int64_t at = -1;
            if (probe) {
                probe->Seek(near, platform::soFromBeginning);
                const int32_t n = probe->Read(window.get(), kWindow);
                if (const char* line = TagLine(window.get(), window.get() + std::max(n, 0)))
                    at = near + (line - window.get());
            } else {
                const char* begin = source.text.data();
                const char* end = begin + std::min<int64_t>(source.size, near + kWindow);
                if (const char* line = TagLine(begin + near, end)) at = line - begin;
            }
            if (at > chunks.back().from) {
                chunks.back().to = at;
                chunks.emplace_back().from = at;
            }
        }
        chunks.back().to = source.size;
    }
    if (chunks.size() < 2) return nullptr;

    auto work = [&source](Chunk& chunk, bool first) {
        try {
            if (source.text.empty()) {
                TSuperFileStream stream(source.fileName, 0);
                stream.Seek(chunk.from, platform::soFromBeginning);
                XMLReader reader(&stream);
                reader.blockOffset_ = chunk.from;
                reader.ReadChunk(chunk, first);
            } else {
                XMLReader reader(source.text.substr(size_t(chunk.from)), chunk.from);
                reader.ReadChunk(chunk, first);
            }
        } catch (...) {
            chunk.Free();
            chunk.ok = false;
        }
    };
    std::vector<std::thread> threads;
    for (size_t k = 1; k < chunks.size(); ++k) {
        try {
            threads.emplace_back(work, std::ref(chunks[k]), false);
        } catch (const std::system_error&) {
            work(chunks[k], false);  // no thread to be had: read it here
        }
    }
    work(chunks[0], true);
    for (std::thread& t : threads) t.join();

    // Join the pieces as one reading would have: end tags left over in a
    // chunk close what the chunks before left open.
    std::vector<Frame> open;
    std::vector<TXMLElement*> done;
    bool closed = false, ok = true;
    for (Chunk& c : chunks) {
        if (closed) break;
        if (!c.ok) {
            ok = false;
            break;
        }
        const size_t top = c.open.empty() ? c.done.size() : c.open.front().firstChild;
        size_t i = 0;
        for (; i < top && ok && !closed; ++i) {
            TXMLElement* e = c.done[i];
            if (open.empty()) {
                ok = false;  // something outside the root
                break;
            }
            c.done[i] = nullptr;
            if (e) {
                done.push_back(e);
            } else {
                Finish(open, done);
                closed = open.empty();
            }
        }
        if (!ok || closed) break;
        for (size_t f = 0; f < c.open.size(); ++f) {
            open.push_back({c.open[f].element, done.size()});
            const size_t to = f + 1 < c.open.size() ? c.open[f + 1].firstChild : c.done.size();
            for (size_t j = c.open[f].firstChild; j < to; ++j) done.push_back(c.done[j]);
        }
        c.open.clear();
        c.done.clear();
    }
    for (Chunk& c : chunks) c.Free();
    if (!ok || !closed || done.size() != 1) {
        FreeAll(open, done);
        return nullptr;
    }
    return std::unique_ptr<TXMLElement>(done.front());
}

void SetXMLChunkedReading(size_t fromBytes, unsigned chunks)
{
    gChunkedFrom = fromBytes;
    gChunks = chunks;
}

std::unique_ptr<TXMLElement> LoadXMLFromStream(platform::TStream* stream)
{
    if (!stream) return nullptr;
    return XMLReader(stream).Read();
}

std::unique_ptr<TXMLElement> LoadXMLFromString(std::string_view text)
{
    if (text.empty()) return nullptr;
    if (const unsigned chunks = ChunksFor(int64_t(text.size())); chunks > 1) {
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
    // A large file is read in chunks by several threads, else read ahead
    // while it is parsed.
    const int64_t size = stream->Seek(0, platform::soFromEnd);
    stream->Seek(0, platform::soFromBeginning);
    if (const unsigned chunks = ChunksFor(size); chunks > 1) {
        XMLReader::Source source;
        source.fileName = fileName;
        source.size = size;
        if (auto root = XMLReader::ReadInChunks(source, chunks)) return root;
    }
    constexpr int64_t kAheadFrom = int64_t(1) << 20;
    return XMLReader(stream.get(), size >= kAheadFrom).Read();
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// Each byte's reference "&#<code>;" in one word: the text in the low bytes,
// in memory order, and its length (3 to 7) in the top byte. A value is
// written with one 8-byte store per byte, each store advancing by the length
// so that the next one overwrites the spare bytes.
static_assert(std::endian::native == std::endian::little, "references are stored as little-endian words");

constexpr std::array<uint64_t, 256> MakeReferences()
{
    std::array<uint64_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        int code = b;
        if (b >= 0xC0 && b <= 0xDF) code = b - 0xC0 + 1040;
        else if (b >= 0xE0) code = b - 0xE0 + 1072;
        else if (b == 0xA8) code = 1025;
        else if (b == 0xB8) code = 1105;
        table[size_t(b)] = ReferenceWord(code) | uint64_t(3 + DecimalDigits(code)) << 56;
    }
    return table;
}

constexpr std::array<uint64_t, 256> kReferences = MakeReferences();
constexpr size_t kLongestReference = 7;

[[gnu::always_inline]] inline char* PutReference(char* o, unsigned char b)
{
    const uint64_t word = kReferences[b];
    std::memcpy(o, &word, 8);
    return o + (word >> 56);
}

// Writes up to 7 bytes per value byte and stores 8 bytes past the last one.
[[gnu::always_inline]] inline char* EncodeValue(char* o, const unsigned char* p, const unsigned char* end)
{
    for (; end - p >= 4; p += 4) {
        o = PutReference(o, p[0]);
        o = PutReference(o, p[1]);
        o = PutReference(o, p[2]);
        o = PutReference(o, p[3]);
    }
    for (; p != end; ++p) o = PutReference(o, *p);
    return o;
}

// Names are short: a few fixed-size moves instead of a call into the C
// library. Reads and writes exactly n bytes.
[[gnu::always_inline]] inline char* CopyName(char* o, const char* s, size_t n)
{
    if (n >= 8) {
        if (n > 16) {
            std::memcpy(o, s, n);
            return o + n;
        }
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(o, &a, 8);
        std::memcpy(o + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(o, &a, 4);
        std::memcpy(o + n - 4, &b, 4);
    } else if (n > 0) {
        o[0] = s[0];
        o[n / 2] = s[n / 2];
        o[n - 1] = s[n - 1];
    }
    return o + n;
}

// Indentation in 16-byte stores; writes up to 15 bytes past the n spaces.
[[gnu::always_inline]] inline char* PutSpaces(char* o, size_t n)
{
    static constexpr char kSpaces[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    for (size_t i = 0; i < n; i += 16) std::memcpy(o + i, kSpaces, 16);
    return o + n;
}

}  // namespace

class XMLWriter {
public:
    // Output goes to exactly one of: a stream, a file descriptor, a string.
    explicit XMLWriter(platform::TStream* stream) : stream_(stream) {}
    explicit XMLWriter(std::string* text) : text_(text) {}
    explicit XMLWriter(int fd) : fd_(fd), capacity_(kChunk) {}
    ~XMLWriter();
    XMLWriter(const XMLWriter&) = delete;
    XMLWriter& operator=(const XMLWriter&) = delete;

    // False when the file descriptor did not take every byte; Error() then
    // tells why.
    bool Write(const TXMLElement* root);
    int Error() const { return error_; }

    // Raises EXMLError, before anything is written, when the text of the
    // element would be too large for the reader (2 GiB or more).
    static void CheckSize(const TXMLElement* root);

private:
    // The bytes of the element's text, or, unless exact, a bound of them
    // from the sizes of the attribute lists (at most 7 bytes a value byte).
    static uint64_t TextSize(const TXMLElement* root, bool exact);
    // The same for the two lines of one element at that depth, and for the
    // subtrees of the siblings from first to last at that depth; these stop
    // at the first sibling after stopAfter elements, and first is moved there.
    static uint64_t LinesSize(const TXMLElement* e, uint64_t depth, bool exact);
    static uint64_t SubtreesSize(TXMLElement* const*& first, TXMLElement* const* last, uint64_t depth, bool exact,
                                 size_t stopAfter);

    // Streams and strings take the text in pieces of this size.
    static constexpr size_t kBuffer = 1 << 18;
    // A file gets the text in chunks of this size. A text that does not fit
    // into one is written by a second thread while the rest is encoded; the
    // encoder waits only when all kRing chunks are waiting to be written.
    static constexpr size_t kChunk = 1 << 20;
    static constexpr size_t kRing = 4;
    // Room behind the capacity for the stores that go past their end.
    static constexpr size_t kSlack = 64;
    // The written part of the file is handed to writeback in steps of this
    // size, so that the final fsync has little left to wait for.
    static constexpr size_t kSyncStep = kChunk;

    void StartLine(const TXMLElement* e, size_t depth);
    void EndLine(const TXMLElement* e, size_t depth);
    // The start line (or the end line) in one piece; false when it is too
    // long for a buffer.
    bool FastLine(const TXMLElement* e, size_t depth, bool end);
    // Byte-wise fallbacks for lines longer than a buffer.
    void Put(const char* s, size_t n);
    void Put(std::string_view s) { Put(s.data(), s.size()); }
    void Indent(size_t n);
    void Value(std::string_view value);

    // Passes on the buffer's text and makes room.
    void Flush();
    void Emit(const char* s, size_t n);
    // The file part: hand the current chunk over, and the writer thread.
    bool FileChunk(const char* s, size_t n);
    bool HandChunk();
    // Under mutex_: the current chunk waits for the writer thread.
    void QueueChunk();
    void Drain();
    void Stop();

    platform::TStream* stream_ = nullptr;
    std::string* text_ = nullptr;
    int fd_ = -1;
    bool ok_ = true;
    int error_ = 0;  // of the write that failed

    size_t capacity_ = kBuffer;
    std::unique_ptr<char[]> chunks_[kRing];
    char* buf_ = nullptr;
    size_t used_ = 0;
    size_t written_ = 0, synced_ = 0;  // bytes given to the file, and handed to writeback

    // Shared with the writer thread, under mutex_: chunk k (counted from the
    // start) lies in slot k % kRing; chunks below done_ are written, those
    // from done_ to handed_ wait.
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t sizes_[kRing] = {};
    size_t handed_ = 0, done_ = 0;
    bool finishing_ = false, stopping_ = false, failed_ = false;
};

XMLWriter::~XMLWriter() { Stop(); }

// Ends the writer thread, whatever it has left; the text is not wanted
// (an exception is on its way out, or everything has been written).
void XMLWriter::Stop()
{
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void XMLWriter::Flush()
{
    Emit(buf_, used_);
    used_ = 0;
}

void XMLWriter::Emit(const char* s, size_t n)
{
    if (n == 0) return;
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
    } else if (ok_) {
        ok_ = HandChunk();
    }
}

// Straight into the file, from the calling thread.
bool XMLWriter::FileChunk(const char* s, size_t n)
{
    if (!platform::WriteAll(fd_, s, n)) {
        error_ = errno ? errno : EIO;  // read after the writer thread is joined
        return false;
    }
    written_ += n;
#if defined(__linux__)
    if (written_ - synced_ >= kSyncStep) {
        ::sync_file_range(fd_, off_t(synced_), off_t(written_ - synced_), SYNC_FILE_RANGE_WRITE);
        synced_ = written_;
    }
#endif
    return true;
}

// The first full chunk starts the writer thread; from then on every full
// chunk is queued for it and the encoder goes on in the next free slot.
bool XMLWriter::HandChunk()
{
    const size_t next = (handed_ + 1) % kRing;
    if (!chunks_[next]) chunks_[next].reset(new char[kChunk + kSlack]);
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&XMLWriter::Drain, this);
        } catch (const std::system_error&) {
            // No thread to be had: the text goes out from here.
            return FileChunk(buf_, used_);
        }
    }
    std::unique_lock lock(mutex_);
    QueueChunk();
    changed_.wait(lock, [&] { return failed_ || handed_ - done_ < kRing; });
    if (failed_) return false;
    buf_ = chunks_[handed_ % kRing].get();
    return true;
}

void XMLWriter::QueueChunk()
{
    sizes_[handed_ % kRing] = used_;
    ++handed_;
    changed_.notify_all();
}

void XMLWriter::Drain()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || finishing_ || done_ < handed_; });
        if (stopping_ || done_ == handed_) return;
        const char* s = chunks_[done_ % kRing].get();
        const size_t n = sizes_[done_ % kRing];
        lock.unlock();
        const bool ok = FileChunk(s, n);
        lock.lock();
        if (!ok) failed_ = true;
        else ++done_;
        changed_.notify_all();
        if (!ok) return;
    }
}

void XMLWriter::Put(const char* s, size_t n)
{
    while (n > 0) {
        if (used_ == capacity_) Flush();
        const size_t part = std::min(n, capacity_ - used_);
        std::memcpy(buf_ + used_, s, part);
        used_ += part;
        s += part;
        n -= part;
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
        const size_t room = (capacity_ - used_) / kLongestReference;
        if (room == 0) {
            Flush();
            continue;
        }
        const unsigned char* stop = p + std::min<size_t>(room, size_t(end - p));
        used_ = size_t(EncodeValue(buf_ + used_, p, stop) - buf_);
        p = stop;
    }
}

// The line written straight into the buffer with a bound worked out first,
// so that no byte needs a check of its own.
bool XMLWriter::FastLine(const TXMLElement* e, size_t depth, bool end)
{
    const std::string_view name = e->name_.View();
    const TXMLAttributes::Block* b = end ? nullptr : e->attributes_.block_;
    const uint32_t count = b ? b->count : 0;
    // "<", "/" or nothing, the name, ">\r\n"; each pair: a blank, the name,
    // "=\"", at most 7 bytes for each value byte, "\"".
    size_t need = 2 * depth + name.size() + 5;
    if (count) need += size_t(b->Used()) * kLongestReference + 4 * size_t(count) + 1;
    if (need > capacity_ - used_) {
        Flush();
        if (need > capacity_) return false;
    }
    char* o = PutSpaces(buf_ + used_, 2 * depth);
    *o++ = '<';
    if (end) *o++ = '/';
    o = CopyName(o, name.data(), name.size());
    // An empty name before attributes is written as a blank: the reader takes
    // the byte behind '<' as the name's first, so "< a=" would read as a name.
    if (count && name.empty()) *o++ = ' ';
    if (count) {
        const uint32_t* off = b->Offsets();
        const char* bytes = b->Bytes();
        for (uint32_t k = 0; k < 2 * count; k += 2) {
            *o++ = ' ';
            o = CopyName(o, bytes + off[k], off[k + 1] - off[k]);
            *o++ = '=';
            *o++ = '"';
            const std::string_view value = TrimView(std::string_view(bytes + off[k + 1], off[k + 2] - off[k + 1]));
            const unsigned char* p = reinterpret_cast<const unsigned char*>(value.data());
            o = EncodeValue(o, p, p + value.size());
            *o++ = '"';
        }
    }
    std::memcpy(o, ">\r\n", 3);
    used_ = size_t(o + 3 - buf_);
    return true;
}

void XMLWriter::StartLine(const TXMLElement* e, size_t depth)
{
    if (FastLine(e, depth, false)) return;
    Indent(2 * depth);
    Put("<", 1);
    Put(e->ElementNameView());
    const TXMLAttributes& a = e->Attributes();
    if (a.Count() && e->ElementNameView().empty()) Put(" ", 1);  // as in FastLine
    for (int i = 0, n = a.Count(); i < n; ++i) {
        Put(" ", 1);
        Put(a.NameView(i));
        Put("=\"", 2);
        Value(a.ValueView(i));
        Put("\"", 1);
    }
    Put(">\r\n", 3);
}

void XMLWriter::EndLine(const TXMLElement* e, size_t depth)
{
    if (FastLine(e, depth, true)) return;
    Indent(2 * depth);
    Put("</", 2);
    Put(e->ElementNameView());
    Put(">\r\n", 3);
}

static inline void Prefetch(const TXMLElement* e)  // its name and attributes
{
    __builtin_prefetch(e);
    __builtin_prefetch(reinterpret_cast<const char*>(e) + 64);
    __builtin_prefetch(reinterpret_cast<const char*>(e) + 128);
}

bool XMLWriter::Write(const TXMLElement* root)
{
    chunks_[0].reset(new char[capacity_ + kSlack]);
    buf_ = chunks_[0].get();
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
        // The tree is read in a pointer chase: fetch the next siblings and
        // the child's list ahead.
        if (next < e->children_.size()) Prefetch(e->children_[next]);
        if (next + 1 < e->children_.size()) Prefetch(e->children_[next + 1]);
        if (!child->children_.empty()) __builtin_prefetch(child->children_.data());
        StartLine(child, stack.size());
        stack.emplace_back(child, 0);
    }
    if (!ok_) return false;
    if (fd_ < 0) {
        Flush();
        return true;
    }
    // A text that fits into one chunk is written without a second thread.
    if (!thread_.joinable()) return FileChunk(buf_, used_);
    // The last, partly filled chunk goes to the writer thread too.
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
        QueueChunk();
    }
    thread_.join();
    return !failed_;
}

namespace {

// Texts this large are refused; only tests lower it.
constexpr uint64_t kReadableText = uint64_t(1) << 31;
std::atomic<uint64_t> gSaveLimit{kReadableText};

}  // namespace

void SetXMLSaveLimit(uint64_t bytes) { gSaveLimit = bytes ? bytes : kReadableText; }

uint64_t XMLWriter::LinesSize(const TXMLElement* e, uint64_t depth, bool exact)
{
    // Both lines: 2d spaces each, "<" and "</", the name twice, ">\r\n" twice.
    const size_t name = e->name_.View().size();
    uint64_t size = 4 * depth + 2 * name + 9;
    const TXMLAttributes::Block* b = e->attributes_.block_;
    if (!b || b->count == 0) return size;
    // Each pair: a blank, the name, "=\"", the value's references, "\"".
    size += 4 * uint64_t(b->count) + (name == 0 ? 1 : 0);
    if (!exact) return size + kLongestReference * uint64_t(b->Used());
    const uint32_t* off = b->Offsets();
    for (uint32_t k = 0; k < 2 * b->count; k += 2) {
        size += off[k + 1] - off[k];
        for (const char c : TrimView(std::string_view(b->Bytes() + off[k + 1], off[k + 2] - off[k + 1])))
            size += kReferences[static_cast<unsigned char>(c)] >> 56;
    }
    return size;
}

uint64_t XMLWriter::SubtreesSize(TXMLElement* const*& first, TXMLElement* const* last, uint64_t depth, bool exact,
                                 size_t stopAfter)
{
    uint64_t size = 0;
    size_t elements = 0;
    // Pre-order without recursion: the siblings still to go at each level.
    std::vector<std::pair<TXMLElement* const*, TXMLElement* const*>> stack{{first, last}};
    while (!stack.empty()) {
        auto& [next, end] = stack.back();
        if (next == end || (stack.size() == 1 && elements >= stopAfter)) {
            if (stack.size() == 1) first = next;
            stack.pop_back();
            continue;
        }
        const TXMLElement* e = *next++;
        if (next != end) Prefetch(*next);
        if (end - next > 1) Prefetch(next[1]);
        size += LinesSize(e, depth + stack.size() - 1, exact);
        ++elements;
        if (!e->children_.empty()) stack.emplace_back(e->children_.data(), e->children_.data() + e->children_.size());
    }
    return size;
}

uint64_t XMLWriter::TextSize(const TXMLElement* root, bool exact)
{
    // The first children of the root are measured here; what a large
    // document has beyond them is shared out among threads, so that the
    // measuring costs little beside the writing.
    constexpr size_t kAlone = size_t(1) << 14;
    uint64_t size = LinesSize(root, 0, exact);
    TXMLElement* const* next = root->children_.data();
    TXMLElement* const* const end = next + root->children_.size();
    size += SubtreesSize(next, end, 1, exact, kAlone);
    const size_t rest = size_t(end - next);
    if (rest == 0) return size;
    const unsigned parts =
        unsigned(std::min<size_t>({rest, std::max(1u, std::thread::hardware_concurrency()), size_t(8)}));
    struct Part {
        uint64_t size = 0;
        std::exception_ptr error;
    };
    std::vector<Part> results(parts);
    auto measure = [&](unsigned k) {
        try {
            TXMLElement* const* from = next + rest * k / parts;
            results[k].size = SubtreesSize(from, next + rest * (k + 1) / parts, 1, exact, SIZE_MAX);
        } catch (...) {
            results[k].error = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(parts);
    std::exception_ptr failed;  // raised once every thread is joined
    for (unsigned k = 1; k < parts && !failed; ++k) {
        try {
            threads.emplace_back(measure, k);
        } catch (const std::system_error&) {
            measure(k);  // no thread to be had: measured here
        } catch (...) {
            failed = std::current_exception();
        }
    }
    if (!failed) measure(0);
    for (std::thread& t : threads) t.join();
    if (failed) std::rethrow_exception(failed);
    for (const Part& r : results) {
        if (r.error) std::rethrow_exception(r.error);
        size += r.size;
    }
    return size;
}

void XMLWriter::CheckSize(const TXMLElement* root)
{
    const uint64_t limit = gSaveLimit.load(std::memory_order_relaxed);
    if (TextSize(root, false) < limit) return;
    const uint64_t size = TextSize(root, true);
    if (size < limit) return;
    const std::string most = limit == kReadableText ? "2 GiB" : std::to_string(limit) + " bytes";
    throw EXMLError("The document is too large for saving: its text would take " + std::to_string(size) +
                    " bytes (" + most + " or more).");
}

void SaveXMLToStream(const TXMLElement* element, platform::TStream* stream)
{
    if (!element || !stream) return;
    XMLWriter::CheckSize(element);
    XMLWriter(stream).Write(element);
}

std::string SaveXMLToString(const TXMLElement* element)
{
    std::string text;
    if (!element) return text;
    XMLWriter::CheckSize(element);
    XMLWriter(&text).Write(element);
    return text;
}

bool SaveXMLToFile(const TXMLElement* element, const std::string& fileName, std::string* reason)
{
    auto fail = [reason](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    if (!element) return fail("There is no document to save.");
    try {
        XMLWriter::CheckSize(element);
        // The text goes to a temporary file beside the target, which takes the
        // target's place only once all of it is on disk.
        platform::TAtomicFile file(fileName);
        XMLWriter writer(file.Fd());
        if (!writer.Write(element))
            return fail("Unable to write to " + fileName + ": " + platform::SystemErrorText(writer.Error()));
        file.Commit();
    } catch (const EXMLError& e) {
        return fail(e.Message());
    } catch (const platform::EStreamError& e) {
        return fail(e.Message());
    }
    if (reason) reason->clear();
    return true;
}
