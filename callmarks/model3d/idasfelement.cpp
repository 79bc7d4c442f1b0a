#include "callmarks/model3d/idasfelement.h"

#include "platform/exceptions.h"
#include "platform/numbers.h"

#include <atomic>
#include <new>

// Every element's memory is preceded by the slab it was carved from, or null
// when it has a heap block of its own.
struct Slab {
    static constexpr size_t kSize = size_t(256) << 10;
    static constexpr size_t kPrefix = 16;  // keeps the element's alignment
    // Elements still in the slab, and one for the maker while it carves.
    std::atomic<uint32_t> live{1};

    static Slab*& Owner(void* memory) { return *reinterpret_cast<Slab**>(static_cast<char*>(memory) - kPrefix); }
    void Release()
    {
        if (live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            this->~Slab();
            ::operator delete(this);
        }
    }
};

void* TIDASFElement::operator new(size_t size)
{
    void* memory = static_cast<char*>(::operator new(size + Slab::kPrefix)) + Slab::kPrefix;
    Slab::Owner(memory) = nullptr;
    return memory;
}

void TIDASFElement::operator delete(void* memory)
{
    if (!memory) return;
    if (Slab* slab = Slab::Owner(memory))
        slab->Release();
    else
        ::operator delete(static_cast<char*>(memory) - Slab::kPrefix);
}

TIDASFElementSlabs::~TIDASFElementSlabs()
{
    if (slab_) slab_->Release();
}

std::unique_ptr<TIDASFElement> TIDASFElementSlabs::Make(std::string name)
{
    constexpr size_t kStep = Slab::kPrefix + ((sizeof(TIDASFElement) + Slab::kPrefix - 1) & ~(Slab::kPrefix - 1));
    if (size_t(end_ - next_) < kStep) {
        void* memory = ::operator new(Slab::kSize);
        Slab* fresh = new (memory) Slab;
        if (slab_) slab_->Release();
        slab_ = fresh;
        next_ = static_cast<char*>(memory) + Slab::kPrefix * ((sizeof(Slab) + Slab::kPrefix - 1) / Slab::kPrefix);
        end_ = static_cast<char*>(memory) + Slab::kSize;
    }
    char* at = next_ + Slab::kPrefix;
    next_ += kStep;
    Slab::Owner(at) = slab_;
    slab_->live.fetch_add(1, std::memory_order_relaxed);
    return std::unique_ptr<TIDASFElement>(new (at) TIDASFElement(std::move(name)));
}

TIDASFElement::~TIDASFElement()
{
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
    while (!blocks.empty()) {
        std::unique_ptr<TIDASFElement> last = std::move(blocks.back());
        blocks.pop_back();
        take(last->children);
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
    if (index < 0 || index > Count()) throw platform::EListError::IndexOutOfBounds(index);
    return children.insert(children.begin() + index, std::move(child))->get();
}

TIDASFElement* TIDASFElement::AddChild(std::string childName, std::vector<TIDASFValue> childValues)
{
    auto child = std::make_unique<TIDASFElement>(std::move(childName));
    child->values = std::move(childValues);
    return Add(std::move(child));
}

std::string IDASFValueText(const TIDASFValue& value)
{
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* i = std::get_if<int32_t>(&value)) return platform::IntToStr(*i);
    if (const auto* d = std::get_if<double>(&value)) return platform::FloatToStr(*d);
    return {};
}
