/*
 * Stores a tree of model elements, where an element owns its children and a value list, and
 * manages the memory they live in. An element comes either from a slab, through the maker, or from
 * a heap block of its own, through plain new; a pointer just ahead of it tells the two apart, so
 * one delete serves both. The maker and its elements share a slab through a count, and whichever
 * lets go last frees it. Value lists move between an in-place value and an array as their size
 * crosses one.
 */
#include "callmarks/model3d/idasfelement.h"

#include "platform/exceptions.h"
#include "platform/numbers.h"

#include <algorithm>
#include <new>

// Every element's memory is preceded by the slab it was carved from, or null
// when it has a heap block of its own.
struct Slab {
    static constexpr size_t kFirstSize = size_t(8) << 10;  // small models stay small
    static constexpr size_t kSize = size_t(256) << 10;
    static constexpr size_t kPrefix = 16;  // keeps the element's alignment
    // Elements still in the slab, and one for the maker while it carves. A
    // model lives on one thread, so the count needs no atomic steps.
    uint32_t live = 1;

    static Slab*& Owner(void* memory) { return *reinterpret_cast<Slab**>(static_cast<char*>(memory) - kPrefix); }
    // The slab was built by placement in raw memory, so its destructor is run by hand before the
    // memory goes back. The caller must not touch the slab afterwards.
    void Release()
    {
        if (--live == 0) {
            this->~Slab();
            ::operator delete(this);
        }
    }
};

void* TIDASFElement::operator new(size_t size)
{
    void* memory = static_cast<char*>(::operator new(size + Slab::kPrefix)) + Slab::kPrefix;
    // The owner slot must be set here too, because delete reads it to choose how to free the
    // element.
    Slab::Owner(memory) = nullptr;
    return memory;
}

void TIDASFElement::operator delete(void* memory)
{
    if (!memory) return;
    // The element is already destroyed at this point, but the slot lies outside it and can still
    // be read.
    if (Slab* slab = Slab::Owner(memory))
        slab->Release();
    else
        ::operator delete(static_cast<char*>(memory) - Slab::kPrefix);
}

// Gives up only the maker's own count, so elements may outlive their maker.
TIDASFElementSlabs::~TIDASFElementSlabs()
{
    if (slab_) slab_->Release();
}

std::unique_ptr<TIDASFElement> TIDASFElementSlabs::Make(std::string name)
{
    // Prefix plus the element's size rounded up to 16: a size of 104 would give 16 + 112 = 128
    // bytes, which keeps the next element aligned.
    constexpr size_t kStep = Slab::kPrefix + ((sizeof(TIDASFElement) + Slab::kPrefix - 1) & ~(Slab::kPrefix - 1));
    // On the first call both pointers are null and the room is 0, so the first slab is made here
    // too.
    if (size_t(end_ - next_) < kStep) {
        nextSize_ = nextSize_ ? std::min(2 * nextSize_, Slab::kSize) : Slab::kFirstSize;
        void* memory = ::operator new(nextSize_);
        Slab* fresh = new (memory) Slab;
        // The full slab loses the maker's count; it goes now if its elements are gone, otherwise
        // with the last of them.
        if (slab_) slab_->Release();
        slab_ = fresh;
        next_ = static_cast<char*>(memory) + Slab::kPrefix * ((sizeof(Slab) + Slab::kPrefix - 1) / Slab::kPrefix);
        end_ = static_cast<char*>(memory) + nextSize_;
    }
    char* at = next_ + Slab::kPrefix;
    next_ += kStep;
    Slab::Owner(at) = slab_;
    ++slab_->live;
    return std::unique_ptr<TIDASFElement>(new (at) TIDASFElement(std::move(name)));
}

TIDASFElement::~TIDASFElement()
{
    if (children.empty()) return;
    // Blocks below blocks are taken into one list and freed from there, so a
    // chain of nested blocks does not take one stack frame per level; leaves
    // go at once.
    std::vector<std::unique_ptr<TIDASFElement>> blocks;
    auto take = [&blocks](std::vector<std::unique_ptr<TIDASFElement>>& list) {
        for (auto& child : list)
            if (!child->children.empty()) blocks.push_back(std::move(child));
        list.clear();
    };
    take(children);
    // In file order, level by level: the memory is visited as it was made.
    for (size_t i = 0; i < blocks.size(); ++i) {
        take(blocks[i]->children);
        // Its children were taken out just before, so this nested destructor returns at once
        // instead of descending.
        blocks[i].reset();
    }
}

TIDASFElement* TIDASFElement::FGetItem(int index) const
{
    if (index < 0 || index >= Count()) throw platform::EListError::IndexOutOfBounds(index);
    return children[size_t(index)].get();
}

TIDASFElement* TIDASFElement::Add(std::unique_ptr<TIDASFElement> child)
{
    children.push_back(std::move(child));
    return children.back().get();
}

TIDASFElement* TIDASFElement::Insert(int index, std::unique_ptr<TIDASFElement> child)
{
    // Unlike FGetItem, the index may equal Count, which appends: with three children, 0 to 3 are
    // accepted.
    if (index < 0 || index > Count()) throw platform::EListError::IndexOutOfBounds(index);
    return children.insert(children.begin() + index, std::move(child))->get();
}

TIDASFElement* TIDASFElement::AddChild(std::string childName, TIDASFValues childValues)
{
    auto child = std::make_unique<TIDASFElement>(std::move(childName));
    child->values = std::move(childValues);
    return Add(std::move(child));
}

TIDASFValues::TIDASFValues(std::initializer_list<TIDASFValue> values)
{
    if (values.size() > 1) many_.reserve(values.size());
    for (const TIDASFValue& v : values) push_back(v);
}

TIDASFValues::TIDASFValues(const std::vector<TIDASFValue>& values)
{
    if (values.size() > 1) many_.reserve(values.size());
    for (const TIDASFValue& v : values) push_back(v);
}

TIDASFValues::TIDASFValues(const TIDASFValues& other) : one_(other.one_), many_(other.many_), size_(other.size_) {}

TIDASFValues::TIDASFValues(TIDASFValues&& other) noexcept
    : one_(std::move(other.one_)), many_(std::move(other.many_)), size_(other.size_)
{
    // Without this the source would keep its old size, and with two or more values it would point
    // into an emptied array.
    other.clear();
}

TIDASFValues& TIDASFValues::operator=(const TIDASFValues& other)
{
    if (this != &other) {
        one_ = other.one_;
        many_ = other.many_;
        size_ = other.size_;
    }
    return *this;
}

TIDASFValues& TIDASFValues::operator=(TIDASFValues&& other) noexcept
{
    if (this != &other) {
        one_ = std::move(other.one_);
        many_ = std::move(other.many_);
        size_ = other.size_;
        other.clear();
    }
    return *this;
}

void TIDASFValues::push_back(TIDASFValue value)
{
    if (size_ == 0) {
        one_ = std::move(value);
    } else {
        // The second value moves the first into the array, so data() finds both side by side. The
        // array must be empty until then, which is why clear and resize empty it.
        if (size_ == 1) {
            many_.reserve(4);
            many_.push_back(std::move(one_));
            one_ = std::monostate{};
        }
        many_.push_back(std::move(value));
    }
    ++size_;
}

void TIDASFValues::resize(size_t count)
{
    while (size_ < count) push_back(std::monostate{});
    if (count >= size_) return;
    if (count <= 1) {
        // data() chooses by the old size, so the first value is taken before the array is cleared
        // and the size is set last.
        one_ = count == 1 ? std::move(data()[0]) : TIDASFValue{};
        many_.clear();
    } else {
        many_.resize(count);
    }
    size_ = count;
}

void TIDASFValues::clear()
{
    one_ = std::monostate{};
    many_.clear();
    size_ = 0;
}

// Values of different kinds are unequal: the integer 1 does not match the double 1.0.
bool operator==(const TIDASFValues& a, const TIDASFValues& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

std::string IDASFValueText(const TIDASFValue& value)
{
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* i = std::get_if<int32_t>(&value)) return platform::IntToStr(*i);
    if (const auto* d = std::get_if<double>(&value)) return platform::FloatToStr(*d);
    return {};
}
