// TIDASFElement: one element of a VEVAZ model, the model file of the 3D viewer.
// An element is a keyword ("GROUP", "OBJECT", "NAME", "ID", "FILE", ...) with
// either a list of values (a one-line element) or children (a block).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// One value: a text (Windows-1251), a 32-bit integer or a double.
// std::monostate stands for a value of no such kind; it is written as nothing.
using TIDASFValue = std::variant<std::monostate, std::string, int32_t, double>;

// An element's values in file order. Most elements have one, which is kept
// in place; two or more are kept in one heap array.
class TIDASFValues {
public:
    using value_type = TIDASFValue;
    using iterator = TIDASFValue*;
    using const_iterator = const TIDASFValue*;

    TIDASFValues() = default;
    TIDASFValues(std::initializer_list<TIDASFValue> values);
    TIDASFValues(const std::vector<TIDASFValue>& values);
    TIDASFValues(const TIDASFValues& other);
    TIDASFValues(TIDASFValues&& other) noexcept;
    TIDASFValues& operator=(const TIDASFValues& other);
    TIDASFValues& operator=(TIDASFValues&& other) noexcept;
    ~TIDASFValues() = default;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    TIDASFValue* data() { return size_ > 1 ? many_.data() : &one_; }
    const TIDASFValue* data() const { return size_ > 1 ? many_.data() : &one_; }
    TIDASFValue& operator[](size_t index) { return data()[index]; }
    const TIDASFValue& operator[](size_t index) const { return data()[index]; }
    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }

    void push_back(TIDASFValue value);
    template <class... Args>
    TIDASFValue& emplace_back(Args&&... args)
    {
        push_back(TIDASFValue(std::forward<Args>(args)...));
        return data()[size_ - 1];
    }
    void resize(size_t count);  // new values are of no kind
    void clear();

    friend bool operator==(const TIDASFValues& a, const TIDASFValues& b);

private:
    TIDASFValue one_;               // the only value, when there is one
    std::vector<TIDASFValue> many_;  // all values, when there are two or more
    size_t size_ = 0;
};

// "-1.#INF" in a file: the finite double -1.7e308, not an infinity.
inline constexpr double kIDASFMinusInf = -1.7e308;

class TIDASFElement {
public:
    TIDASFElement() = default;
    explicit TIDASFElement(std::string elementName) : name(std::move(elementName)) {}
    ~TIDASFElement();  // frees the children without recursing, so deep trees are safe
    TIDASFElement(const TIDASFElement&) = delete;
    TIDASFElement& operator=(const TIDASFElement&) = delete;
    // Elements read from a file are carved from slabs that the model's
    // elements share (TIDASFElementSlabs); a slab goes with its last element,
    // so an element kept after its model was freed keeps its slab.
    static void* operator new(size_t size);
    static void* operator new(size_t, void* at) noexcept { return at; }
    static void operator delete(void* memory);

    std::string name;
    TIDASFValues values;
    std::vector<std::unique_ptr<TIDASFElement>> children;

    // The child at the index; platform::EListError outside the list.
    TIDASFElement* FGetItem(int index) const;
    int Count() const { return int(children.size()); }

    TIDASFElement* Add(std::unique_ptr<TIDASFElement> child);
    TIDASFElement* Insert(int index, std::unique_ptr<TIDASFElement> child);
    // A new child with the name and values, appended.
    TIDASFElement* AddChild(std::string childName, TIDASFValues childValues = {});
};

// Makes elements in slabs, one heap block for many elements, as a reader
// makes a model's elements one after the other; the slabs grow from 8 KiB to
// 256 KiB.
class TIDASFElementSlabs {
public:
    TIDASFElementSlabs() = default;
    ~TIDASFElementSlabs();
    TIDASFElementSlabs(const TIDASFElementSlabs&) = delete;
    TIDASFElementSlabs& operator=(const TIDASFElementSlabs&) = delete;
    std::unique_ptr<TIDASFElement> Make(std::string name);

private:
    struct Slab* slab_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    size_t nextSize_ = 0;
};

// The first value as text: strings as they are, numbers in the platform's
// forms, nothing for no value or a value of no kind.
std::string IDASFValueText(const TIDASFValue& value);
