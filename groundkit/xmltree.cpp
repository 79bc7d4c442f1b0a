/*
 * Keeps an XML document in memory as a tree of elements and manages the storage behind it. Each
 * element has a name, an attribute list packed into one block, and a list of child pointers, and
 * it points back to its parent; attaching and detaching keep both links in step. Elements and
 * child lists either own heap memory or are carved from counted slabs, and the pointer stored just
 * before an element tells which. A slab whose count reaches zero is freed or shelved for the next
 * document. Walks over whole subtrees use explicit stacks, so deep nesting does not use up the
 * call stack.
 */
#include "groundkit/xmltree_p.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace xmlbytes;

namespace {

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
// Attributes

TXMLAttributes::~TXMLAttributes() { Block::Free(block_); }

// A list that never had an attribute has no block at all, so a null block_ counts as empty.
int TXMLAttributes::GetFCount() const { return block_ ? int(block_->count) : 0; }

// Pair i takes pieces 2i and 2i + 1. Neither view checks its index or block_, so callers make sure
// that the pair exists.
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

// Scans in order and returns the first match, or -1. The key is normalised once, before the loop,
// not once per attribute.
int TXMLAttributes::IndexOfName(std::string_view name) const
{
    const int n = GetFCount();
    if (n == 0) return -1;
    const std::string key = NormalKey(name);
    for (int i = 0; i < n; ++i)
        if (SameKey(NameView(i), key)) return i;
    return -1;
}

// A missing attribute and one with an empty value both give an empty view; IndexOfName tells them
// apart. The view points into the block, so it ends with the next change to the list.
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
    // Only growth asks for more bytes; a shorter value reuses the block as it is. Grow may return
    // another block, so the offsets and bytes are fetched again after it.
    block_ = Block::Grow(block_, block_->count, uint32_t(int64_t(used) + std::max<int64_t>(delta, 0)));
    uint32_t* off = block_->Offsets();
    char* bytes = block_->Bytes();
    // The tail moves before the value is written, which would otherwise overwrite it. With a="1"
    // b="2" the offsets are 0,1,2,3,4; setting a to "xyz" gives delta 2, moves the two tail bytes
    // from 2 to 4 and turns the last three offsets into 4,5,6.
    std::memmove(bytes + off[k] + keep.size(), bytes + off[k + 1], used - off[k + 1]);
    CopyBytes(bytes + off[k], keep.data(), keep.size());
    for (uint32_t j = k + 1; j <= 2 * block_->count; ++j) off[j] = uint32_t(int64_t(off[j]) + delta);
}

// Adds the pair without looking for the name, so a duplicate is kept and later lookups still find
// the earlier one. SetFAttr comes here only after its own search has failed.
void TXMLAttributes::AppendFAttr(std::string_view name, std::string_view value)
{
    std::string keepName, keepValue;
    if (block_ && block_->Holds(name)) name = keepName.assign(name);
    if (block_ && block_->Holds(value)) value = keepValue.assign(value);
    const uint32_t used = block_ ? block_->Used() : 0;
    const uint32_t count = block_ ? block_->count : 0;
    // The first append makes room for 4 pairs and 64 bytes. After that a full block grows by half:
    // a fifth pair gives room for 6 pairs and at least 96 bytes.
    block_ = Block::Grow(block_, count + 1, uint32_t(used + name.size() + value.size()));
    uint32_t* off = block_->Offsets();
    char* bytes = block_->Bytes();
    CopyBytes(bytes + used, name.data(), name.size());
    CopyBytes(bytes + used + name.size(), value.data(), value.size());
    // The start of the new name is already in the table as the old end offset, so two entries
    // suffice. With 4 bytes used by one pair, adding id="7" sets offset 3 to 6 and offset 4 to 7.
    off[2 * count + 1] = uint32_t(used + name.size());
    off[2 * count + 2] = uint32_t(used + name.size() + value.size());
    block_->count = count + 1;
}

void TXMLAttributes::Reserve(int pairs, size_t bytes)
{
    // Reserving is optional, since appending grows the block anyway; a request out of range is
    // ignored instead of raising. The byte count covers all names and values together, not just
    // the added ones.
    if (pairs <= 0 || bytes > UINT32_MAX) return;
    block_ = Block::Grow(block_, uint32_t(pairs), uint32_t(bytes));
}

// A bad index raises EListError here, while the indexed getters raise EXMLError.
void TXMLAttributes::Delete(int index)
{
    if (index < 0 || index >= GetFCount()) throw platform::EListError::IndexOutOfBounds(index);
    uint32_t* off = block_->Offsets();
    char* bytes = block_->Bytes();
    const uint32_t k = 2 * uint32_t(index);
    const uint32_t from = off[k], to = off[k + 2], used = block_->Used(), len = to - from;
    std::memmove(bytes + from, bytes + to, used - to);
    // Later offsets move down two places and lose the removed length. For a="1" bc="23" the
    // offsets are 0,1,2,4,6; deleting pair 0 removes 2 bytes and leaves 0,2,4. The block keeps its
    // capacity.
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
    // Clear would free the source if both were the same list.
    if (&other == this) return;
    Clear();
    if (!other.block_ || other.block_->count == 0) return;
    const Block* src = other.block_;
    // The copy is sized exactly to its contents, so the next append to it has to grow the block.
    // If the allocation throws, this list is left empty.
    Block* b = Block::Allocate(src->count, src->Used());
    b->count = src->count;
    // There is one offset more than there are pieces: the last one marks the end of the used
    // bytes.
    std::memcpy(b->Offsets(), src->Offsets(), sizeof(uint32_t) * (2 * size_t(src->count) + 1));
    CopyBytes(b->Bytes(), src->Bytes(), src->Used());
    block_ = b;
}

// ---------------------------------------------------------------------------
// Element name

TXMLElement::Name::Name() { bytes_[15] = 0; }

// Byte 15 tells how the name is stored. Values 0 to 15 are the length of a name held in the bytes
// before it; 0xFF means that bytes 0 to 7 hold a heap pointer and bytes 8 to 11 the length.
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
    // Plain char may be signed, and then the tag 0xFF would read as -1 and never match.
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
    // A 15-byte name still fits, because the tag sits right behind it; 16 bytes go to the heap.
    // The allocation comes before any change, so if it throws the old name survives.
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

// ---------------------------------------------------------------------------
// Child lists

void TXMLElement::ChildList::Grow(size_t atLeast)
{
    if (atLeast > UINT32_MAX) throw std::bad_alloc();
    // Capacity doubles from a minimum of 4. A carved list has capacity 0, so one with 10 children
    // first grows to exactly 11 and to 22 on the insertion after that.
    const size_t cap = std::max<size_t>({atLeast, size_t(capacity_) * 2, 4});
    auto** fresh = static_cast<TXMLElement**>(::operator new(sizeof(TXMLElement*) * std::min<size_t>(cap, UINT32_MAX)));
    CopyBytes(fresh, items_, sizeof(TXMLElement*) * size_);
    // Clear resets the size and gives up the old array, so the size is saved and the pointers are
    // copied beforehand.
    const uint32_t size = size_;
    Clear();
    items_ = fresh;
    size_ = size;
    capacity_ = uint32_t(std::min<size_t>(cap, UINT32_MAX));
}

void TXMLElement::ChildList::Insert(size_t at, TXMLElement* element)
{
    if (size_ >= capacity_) Grow(size_t(size_) + 1);  // full, or carved: to the heap
    std::memmove(items_ + at + 1, items_ + at, sizeof(TXMLElement*) * (size_ - at));
    items_[at] = element;
    ++size_;
}

void TXMLElement::ChildList::Reserve(size_t count)
{
    if (count > capacity_ && count > 0) Grow(count);
}

// Needs at < size_. It works in place on a carved list too and never shrinks the array.
void TXMLElement::ChildList::Erase(size_t at)
{
    std::memmove(items_ + at, items_ + at + 1, sizeof(TXMLElement*) * (size_ - at - 1));
    --size_;
}

// Empties the list. A heap array is freed here and gives null; for a carved one the slab is
// returned still counting the array, and the caller must release that count.
void* TXMLElement::ChildList::TakeCarved()
{
    void* slab = nullptr;
    // Items with a capacity of 0 mark a carved list. Only such an array has a slab pointer in
    // front of it, so Owner must not be called on a heap array.
    if (items_ && capacity_ == 0)
        slab = ElementSlab::Owner(items_);
    else
        ::operator delete(items_);
    items_ = nullptr;
    size_ = capacity_ = 0;
    return slab;
}

void TXMLElement::ChildList::Clear()
{
    if (void* slab = TakeCarved()) static_cast<ElementSlab*>(slab)->Release();
}

// Takes over an array carved from a slab. It must be preceded by its slab pointer and already be
// counted in that slab. Clear leaves the capacity at 0, which marks the list as carved.
void TXMLElement::ChildList::Adopt(TXMLElement** items, size_t count)
{
    Clear();
    items_ = items;
    size_ = uint32_t(count);
}

TXMLElement::TXMLElement() = default;

namespace {

// Freed slabs of the largest size, kept for the next reading: a process that
// opens large documents one after another reuses their pages instead of
// having the system fault in and zero fresh ones each time. It keeps up to
// as many as were ever in use at once (at least 64 MiB, at most 512 MiB),
// so that a document of any size up to that is read again without fresh
// pages, and no more memory is kept than the process already had. While a
// slab waits here the system may take its pages back when memory runs short.
class SlabShelf {
public:
    static constexpr size_t kKept = 32;   // 64 MiB
    static constexpr size_t kMost = 256;  // 512 MiB

    void* Take()
    {
        std::lock_guard lock(mutex_);
        if (!count_) return nullptr;
        InUse(1);
        return slabs_[--count_];
    }
    // A slab of the largest size made anew.
    void Made()
    {
        std::lock_guard lock(mutex_);
        InUse(1);
    }
    bool Put(void* slab)
    {
        {
            std::lock_guard lock(mutex_);
            InUse(-1);
            // The limit follows the peak use within fixed bounds: a peak of 10 keeps up to 32
            // slabs, 100 keeps 100, and 400 keeps 256. On false the slab still belongs to the
            // caller, which frees it.
            if (count_ >= std::clamp(peak_, kKept, kMost)) return false;
            slabs_[count_++] = slab;
        }
#if defined(MADV_FREE)
        ::madvise(slab, ElementSlab::kLargestSize, MADV_FREE);
#endif
        return true;
    }

private:
    // Callers hold mutex_. The peak never goes down, so the shelf's limit does not either.
    void InUse(int change)
    {
        inUse_ = size_t(int64_t(inUse_) + change);
        peak_ = std::max(peak_, inUse_);
    }

    std::mutex mutex_;
    void* slabs_[kMost] = {};
    size_t count_ = 0;
    size_t inUse_ = 0, peak_ = 0;  // slabs of the largest size handed out
};

// Never destroyed: trees may be freed at the process's exit.
SlabShelf& Shelf()
{
    static SlabShelf* shelf = new SlabShelf;
    return *shelf;
}

}  // namespace

ElementSlab* ElementSlab::New(size_t size)
{
    void* memory = nullptr;
    if (size < kLargestSize) {
        memory = std::malloc(size);
        if (!memory) throw std::bad_alloc();
    } else if (!(memory = Shelf().Take())) {
        // Aligning the slab to its own size lets a single huge page cover it.
        if (::posix_memalign(&memory, kLargestSize, kLargestSize) != 0) throw std::bad_alloc();
        // Counted only once the allocation has succeeded; Take has already counted a slab that
        // came from the shelf.
        Shelf().Made();
#if defined(MADV_HUGEPAGE)
        ::madvise(memory, kLargestSize, MADV_HUGEPAGE);  // a hint: without it the slab has small pages
#endif
    }
    // Constructing the header anew sets the count back to 1, the reader's own share, for a shelved
    // slab as well. The memory behind the header is not cleared.
    ElementSlab* slab = new (memory) ElementSlab;
    slab->size = uint32_t(size);
    return slab;
}

// Only for slabs of kLargestSize, because the end is computed from that constant.
void ElementSlab::GiveBack(const char* from)
{
#if defined(MADV_DONTNEED)
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    // Rounds up, so the page that from lies in is kept along with the data before it. With
    // 4096-byte pages, an offset of 5000 gives back the slab from 8192 on.
    const uintptr_t begin = (uintptr_t(from) + page - 1) & ~(page - 1);
    const uintptr_t end = uintptr_t(this) + kLargestSize;
    if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#else
    (void)from;
#endif
}

void ElementSlab::Free(ElementSlab* slab)
{
    // The size is read before the destructor ends the header's life. Both malloc and
    // posix_memalign memory may go to std::free.
    const bool largest = slab->size == kLargestSize;
    slab->~ElementSlab();
    if (!largest || !Shelf().Put(slab)) std::free(slab);
}

// Elements made with plain new get a null owner in the prefix, which later sends operator delete
// to the heap path. The element starts 8 bytes into the block, so it must not need stricter
// alignment than that.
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
    // Deleting a carved element only lowers its slab's count; the memory goes when the last holder
    // lets go.
    if (ElementSlab* slab = ElementSlab::Owner(memory))
        slab->Release();
    else
        ::operator delete(static_cast<char*>(memory) - ElementSlab::kPrefix);
}

TXMLElement::~TXMLElement()
{
    if (parent_) {
        ChildList& list = parent_->children_;
        // Searching from the end makes deleting children last to first cheap.
        for (size_t i = list.size(); i-- > 0;)
            if (list[i] == this) {
                list.Erase(i);
                break;
            }
    }
    FreeSubtree(children_);
}

// Frees whole subtrees without recursion: a document may be nested far
// deeper than the call stack allows.
void TXMLElement::FreeSubtree(ChildList& children)
{
    if (children.empty()) return;
    // The pointers are copied out first, since TakeCarved empties the list.
    std::vector<TXMLElement*> pending(children.begin(), children.end());
    ElementSlab* run = nullptr;  // the slab of the elements (and lists) freed last
    uint32_t inRun = 0;
    // Slabs take back what was carved from them a run at a time, not one
    // piece at a time.
    auto giveBack = [&](ElementSlab* slab) {
        if (slab != run) {
            if (run) run->Release(inRun);
            run = slab;
            inRun = 0;
        }
        ++inRun;
    };
    if (void* slab = children.TakeCarved()) giveBack(static_cast<ElementSlab*>(slab));
    while (!pending.empty()) {
        TXMLElement* e = pending.back();
        pending.pop_back();
        // With no parent and an emptied child list, the element's destructor neither searches a
        // parent's list nor starts another FreeSubtree with work to do.
        e->parent_ = nullptr;
        if (!e->children_.empty()) {
            // The tree is a pointer chase: the children are fetched as they
            // are put on the list, the next one's own list too.
            const size_t n = e->children_.size();
            // Only the last 16 are fetched, as they are popped first.
            for (size_t i = n > 16 ? n - 16 : 0; i < n; ++i) __builtin_prefetch(e->children_[i]);
            pending.insert(pending.end(), e->children_.begin(), e->children_.end());
            if (void* slab = e->children_.TakeCarved()) giveBack(static_cast<ElementSlab*>(slab));
        }
        if (pending.size() >= 2 && !pending[pending.size() - 2]->children_.empty())
            __builtin_prefetch(pending[pending.size() - 2]->children_.data());
        // Counting the list's slab above may have released an earlier run, but this element has
        // not been counted yet and so still keeps its own slab alive.
        ElementSlab* slab = ElementSlab::Owner(e);
        if (!slab) {
            delete e;
            continue;
        }
        // The destructor is called directly because delete would release the slab once per
        // element, while giveBack gathers those releases into one.
        e->TXMLElement::~TXMLElement();  // carved elements are plain TXMLElements
        giveBack(slab);
    }
    if (run) run->Release(inRun);
}

std::string_view TXMLElement::ElementNameView() const { return name_.View(); }

void TXMLElement::SetFElementName(std::string_view name) { name_.Assign(name); }

TXMLElement* TXMLElement::GetFItems(int index) const
{
    if (index < 0 || index >= GetFCount()) ElementIndexError(index);
    return children_[size_t(index)];
}

// An index outside the list, such as -1 or the child count, appends. The child's former parent is
// not looked at, so callers detach it first.
void TXMLElement::Attach(TXMLElement* child, int index)
{
    child->parent_ = this;
    if (index >= 0 && index < GetFCount())
        children_.Insert(size_t(index), child);
    else
        children_.PushBack(child);
}

// Nil detaches the element. Moving it to its present parent changes nothing, not even its
// position. An element without a parent is refused here, but Insert accepts one.
void TXMLElement::SetFParent(TXMLElement* newParent)
{
    if (newParent == parent_) return;
    if (!parent_) throw EXMLError("Invalid parent element: (nil).");
    if (!newParent) {
        parent_->Remove(this);
        return;
    }
    // Tested before Remove, so a refused move leaves the tree as it was.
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

// Unlinks the child without freeing it, so the caller has to keep or delete it. An element that is
// not a child here is ignored.
void TXMLElement::Remove(TXMLElement* child)
{
    const int i = IndexOf(child);
    if (i < 0) return;
    children_.Erase(size_t(i));
    child->parent_ = nullptr;
}

// Like Remove, this unlinks the child and does not free it. Fetch the pointer with GetFItems
// beforehand if it is still needed.
void TXMLElement::Delete(int index)
{
    if (index < 0 || index >= GetFCount()) throw platform::EListError::IndexOutOfBounds(index);
    children_[size_t(index)]->parent_ = nullptr;
    children_.Erase(size_t(index));
}

void TXMLElement::Insert(TXMLElement* element, int index)
{
    if (!element) return;
    if (element == this || XMLIsChildOf(element, this))
        throw EXMLError("Cannot move an element into its own subtree.");
    // The index applies to the list after this removal. With children A B C D, inserting A at 2
    // gives B C A D, and at 3 it appends.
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
    // In place: the list needs no memory for it.
    TXMLElement** items = const_cast<TXMLElement**>(children_.data());
    // Moving forward rotates left by one: A B C D with 0 to 2 becomes B C A D. Moving back rotates
    // the other way: 3 to 1 gives A D B C. Equal indexes change nothing.
    if (currentIndex < newIndex)
        std::rotate(items + currentIndex, items + currentIndex + 1, items + newIndex + 1);
    else
        std::rotate(items + newIndex, items + currentIndex, items + currentIndex + 1);
}

// Unlike Remove and Delete, this destroys the children and everything below them.
void TXMLElement::ClearChildren() { FreeSubtree(children_); }

// The copy has no parent, and its elements are heap blocks of their own even where the originals
// were carved, so it does not keep the source's slabs alive.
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
        // Taken by value, because the entry is popped at once and later additions may move the
        // vector's storage.
        const auto [from, to] = pending.back();
        pending.pop_back();
        to->children_.Reserve(from->children_.size());
        for (const TXMLElement* child : from->children_) {
            TXMLElement* copy = copyOne(child);
            // Each parent's children are appended in one pass, so their order is kept although
            // parents are handled last in, first out.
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

// Appends to the list without clearing it and leaves out this element, which Children adds itself
// when asked.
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
        // The index advances before emplace_back, which may move the stack and leave e and next
        // dangling. For children a (holding b) and c the result is a, b, c.
        TXMLElement* child = e->children_[next++];
        list.push_back(child);
        if (!child->children_.empty()) stack.emplace_back(child, 0);
    }
}
