// The element tree in which every document of the system is kept, its search
// helpers, the document-wide ID counter and the text format of stored trees.
// All names and values are Windows-1251 byte strings.
#pragma once

#include "platform/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class TStream;
}

// Misuse of the tree (bad index, bad parent) and malformed stored text.
class EXMLError : public platform::Exception {
public:
    using Exception::Exception;
};

// Ordered name/value pairs of one element. Two names are the same attribute
// when they are equal after ASCII lower-casing and trimming; the stored name
// keeps the bytes it was first added with.
class TXMLAttributes {
public:
    TXMLAttributes() = default;
    ~TXMLAttributes();
    TXMLAttributes(const TXMLAttributes&) = delete;
    TXMLAttributes& operator=(const TXMLAttributes&) = delete;

    // Raise EXMLError "Attribute index out of bounds: (i)." for a bad index.
    std::string GetFNames(int index) const;
    std::string GetFValues(int index) const;
    std::string Names(int index) const { return GetFNames(index); }
    std::string Values(int index) const { return GetFValues(index); }
    int GetFCount() const;
    int Count() const { return GetFCount(); }

    // Empty when there is no such attribute.
    std::string GetFAttr(std::string_view name) const;
    std::string Attr(std::string_view name) const { return GetFAttr(name); }
    // Replaces the value in place when the attribute exists, else appends.
    void SetFAttr(std::string_view name, std::string_view value);
    void Add(std::string_view name, std::string_view value) { SetFAttr(name, value); }
    // Appends the pair without looking the name up, for callers that spell
    // their own names: each distinct (as lookups compare, blanks around and
    // case aside) from every name already here, and stored as given. A name
    // met twice would leave the second pair hidden behind the first.
    void AppendFAttr(std::string_view name, std::string_view value);
    // Makes room for that many pairs and bytes of names and values in all,
    // so that appending up to them does not move the list.
    void Reserve(int pairs, size_t bytes);
    // Does nothing when there is no such attribute.
    void Remove(std::string_view name);
    // Raises platform::EListError for a bad index.
    void Delete(int index);

    // Position of the attribute with the same key, or -1.
    int IndexOfName(std::string_view name) const;
    // Views into the stored bytes, without copying; valid until the next
    // change of these attributes. The index is not checked.
    std::string_view NameView(int index) const;
    std::string_view ValueView(int index) const;
    // Empty when there is no such attribute.
    std::string_view AttrView(std::string_view name) const;

    // Replaces all pairs with those of another list.
    void Assign(const TXMLAttributes& other);
    void Clear();

private:
    friend class XMLReader;
    friend class XMLWriter;
    // One heap block: header, offsets, then the name and value bytes.
    struct Block;
    Block* block_ = nullptr;
};

// An element: name, attributes, an ordered list of owned children, a link to
// its parent and a free slot for the caller. Freeing an element frees its
// whole subtree and takes it out of its parent's list.
class TXMLElement {
public:
    TXMLElement();
    virtual ~TXMLElement();
    TXMLElement(const TXMLElement&) = delete;
    TXMLElement& operator=(const TXMLElement&) = delete;
    // Elements read from text are carved, each with its attribute list, from
    // slabs (64 KiB growing to 2 MiB) that a document's elements share; a slab
    // goes back to the heap with the last of its elements (an element kept
    // after the rest of its document was freed keeps its slab). Freeing goes
    // through these.
    static void* operator new(size_t size);
    static void* operator new(size_t, void* at) noexcept { return at; }
    static void operator delete(void* memory);

    // Raises EXMLError "Element index out of bounds: (i)." for a bad index.
    TXMLElement* GetFItems(int index) const;
    TXMLElement* Items(int index) const { return GetFItems(index); }
    int GetFCount() const { return int(children_.size()); }
    int Count() const { return GetFCount(); }

    std::string ElementName() const { return std::string(ElementNameView()); }
    std::string_view ElementNameView() const;
    // Stored unchanged: no case change, no trimming.
    void SetFElementName(std::string_view name);

    TXMLElement* Parent() const { return parent_; }
    // Moves this element to the end of another parent's children. Raises
    // EXMLError "Invalid parent element: (nil)." when this element has no
    // parent; a nil new parent detaches it (the caller becomes its owner).
    void SetFParent(TXMLElement* newParent);

    // The caller's slot; the tree never reads or frees it.
    void* Data() const { return data_; }
    void SetData(void* data) { data_ = data; }

    TXMLAttributes& Attributes() { return attributes_; }
    const TXMLAttributes& Attributes() const { return attributes_; }

    // A new child at the index, or at the end when the index is outside the list.
    TXMLElement* AddItem(int index = -1);
    // Detaches a child without freeing it; the caller becomes its owner.
    // Does nothing for an element that is not a child of this one.
    void Remove(TXMLElement* child);
    // Detaches the child at the index; raises platform::EListError for a bad index.
    void Delete(int index);
    // Takes the element out of its parent (if any) and puts it at the index,
    // or at the end when the index is outside the list. An element cannot be
    // put into itself or its own subtree (EXMLError).
    void Insert(TXMLElement* element, int index);
    // Takes the element out of its parent (if any) and appends it here.
    void MoveHere(TXMLElement* element);
    int IndexOf(const TXMLElement* element) const;
    // Raises platform::EListError for a bad index.
    void Reorder(int currentIndex, int newIndex);
    // Frees every child and its subtree.
    void ClearChildren();
    // Deep copy as a new root; Data is copied only with copyData.
    std::unique_ptr<TXMLElement> Clone(bool copyData) const;
    // A list that does not own its elements: this element first when
    // includeSelf, then the children (with their descendants in pre-order
    // when recursive).
    std::vector<TXMLElement*> Children(bool recursive, bool includeSelf);
    void AddChildren(std::vector<TXMLElement*>& list, bool recursive);

private:
    friend class XMLReader;
    friend class XMLWriter;
    // Element name: up to 15 bytes inline, longer ones on the heap.
    class Name {
    public:
        Name();
        ~Name();
        Name(const Name&) = delete;
        Name& operator=(const Name&) = delete;
        std::string_view View() const;
        void Assign(std::string_view name);
        // A name of at most 15 bytes into a name that holds none on the
        // heap; the 16 bytes from bytes are read. Inline: the reader's
        // bytes come straight from a register.
        void AssignShort(const char* bytes, size_t size)
        {
            __builtin_memcpy(bytes_, bytes, 16);
            bytes_[15] = char(size);
        }

    private:
        // Inline: the bytes, bytes_[15] = length. Heap: pointer and 32-bit
        // length at the start, bytes_[15] = 0xFF.
        alignas(8) char bytes_[16];
    };

    // The children in order: a heap block, or, for elements read from text,
    // a list carved from their document's slabs until it first changes.
    class ChildList {
    public:
        ChildList() = default;
        ~ChildList() { Clear(); }
        ChildList(const ChildList&) = delete;
        ChildList& operator=(const ChildList&) = delete;
        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        TXMLElement* const* data() const { return items_; }
        TXMLElement* const* begin() const { return items_; }
        TXMLElement* const* end() const { return items_ + size_; }
        TXMLElement* operator[](size_t i) const { return items_[i]; }
        // Raise std::bad_alloc, with the list unchanged, when memory runs out.
        void Insert(size_t at, TXMLElement* element);
        void PushBack(TXMLElement* element) { Insert(size_, element); }
        void Reserve(size_t count);
        void Erase(size_t at);
        // Empties the list and gives its memory back.
        void Clear();
        // Empties the list; the slab that held it, which the caller then
        // owes one release, or nil when it was on the heap (freed here).
        void* TakeCarved();
        // Takes over count elements carved with a slab's mark before them.
        void Adopt(TXMLElement** items, size_t count);

    private:
        void Grow(size_t atLeast);
        TXMLElement** items_ = nullptr;
        uint32_t size_ = 0;
        uint32_t capacity_ = 0;  // 0 with items: carved from a slab
    };

    void Attach(TXMLElement* child, int index);
    static void FreeSubtree(ChildList& children);

    TXMLAttributes attributes_;
    Name name_;
    void* data_ = nullptr;
    TXMLElement* parent_ = nullptr;
    ChildList children_;
};

// Next ID from the element's "maxid" counter: "0", "1", ...; "?" for nil.
// Raises platform::EConvertError, and changes nothing, when "maxid" is not a
// 32-bit integer or is at the 32-bit limit (2147483647).
std::string GetNewXMLID(TXMLElement* element);
// Pre-order search from the element itself: the first element whose name
// equals elementName (any name when empty) and whose attribute attrName
// equals attrValue (a missing attribute reads as empty). Case-sensitive.
TXMLElement* FindFirstXMLAttr(std::string_view attrName, std::string_view attrValue, TXMLElement* element,
                              std::string_view elementName = {});
// First direct child with exactly this name, or nil.
TXMLElement* GetChildByName(std::string_view name, TXMLElement* element);
// Nearest proper ancestor with this name (ASCII case ignored), or nil.
TXMLElement* GetParentByName(std::string_view name, TXMLElement* element);
// True when ancestor is a proper ancestor of element.
bool XMLIsChildOf(const TXMLElement* ancestor, const TXMLElement* element);

// Read one document from the stream's current position and leave the stream
// just behind the root's end tag. Nil for a nil stream. Malformed text raises
// EXMLError (truncated text: "Unexpected end of document."), a bad numeric
// reference platform::EConvertError; no partial tree is returned.
std::unique_ptr<TXMLElement> LoadXMLFromStream(platform::TStream* stream);
// Nil when the file does not exist or cannot be opened.
std::unique_ptr<TXMLElement> LoadXMLFromFile(const std::string& fileName);
// Nil for an empty text.
std::unique_ptr<TXMLElement> LoadXMLFromString(std::string_view text);

// A text of 2 GiB or more could not be read back: the writers measure the
// text first and refuse such a document before they write anything.

// Write the element and its subtree in the text format. Nothing for nil
// arguments. A document too large raises EXMLError, with nothing written.
void SaveXMLToStream(const TXMLElement* element, platform::TStream* stream);
// Writes through platform::TAtomicFile: a temporary file beside the target
// takes the target's place only when all of it was written, keeping the
// target's mode, owner, group and links. False, with any existing file
// untouched, when the element is nil, the document too large, the target
// one the user may not write, or the text could not be written; the reason
// (in Windows-1251) then goes to *reason when given.
bool SaveXMLToFile(const TXMLElement* element, const std::string& fileName, std::string* reason = nullptr);
// Empty for nil. A document too large raises EXMLError.
std::string SaveXMLToString(const TXMLElement* element);
