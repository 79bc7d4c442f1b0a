/*
 * Keeps the document tree consistent, and copies, walks and queries it. Ownership runs downwards
 * through the shared pointers in the lists, while list_ is a plain pointer upwards, so Insert sets
 * it and Take and Clear reset it. Copying recurses through CopyList, which fills a new parent with
 * fresh copies of the children. The lookups at the end climb the same upward pointers from a
 * paragraph or cell.
 */
#include "outside/textframe/udocument.h"

#include <algorithm>
#include <stdexcept>

TUColor CreateTUColor(int red, int green, int blue)
{
    // Clamped before narrowing: 300 becomes 255, where a bare cast would wrap it to 44.
    auto byte = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
    return {byte(red), byte(green), byte(blue)};
}

TUSize CreateTUSize(int kind, double value) { return {kind, value}; }

TUObjectList::~TUObjectList() { Clear(); }

TUObject* TUObjectList::Item(int index) const
{
    if (index < 0 || index >= Count()) throw std::out_of_range("list index out of bounds");
    return items_[size_t(index)].get();
}

int TUObjectList::IndexOf(const TUObject* object) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == object) return int(i);
    return -1;
}

TUObject* TUObjectList::Insert(std::shared_ptr<TUObject> object, int index)
{
    if (!object) return nullptr;
    // An object has room for one list_ only, so moving it means calling Take on the old list
    // first.
    if (object->list_) throw std::logic_error("the object lies in a list already");
    // An object may not go into a list below itself.
    for (TUObject* up = owner_; up; up = up->Owner())
        if (up == object.get()) throw std::logic_error("an object cannot hold itself");
    object->list_ = this;
    // Taken before the move below empties the shared pointer.
    TUObject* raw = object.get();
    // In a list of three, index 1 inserts before the second item, while -1, 3 and 7 append.
    if (index < 0 || index >= Count()) items_.push_back(std::move(object));
    else items_.insert(items_.begin() + index, std::move(object));
    return raw;
}

std::shared_ptr<TUObject> TUObjectList::Take(int index)
{
    if (index < 0 || index >= Count()) return nullptr;
    // Moved out before the erase, so the object outlives its place in the list. An index out of
    // range gives null here, where Item throws.
    std::shared_ptr<TUObject> object = std::move(items_[size_t(index)]);
    items_.erase(items_.begin() + index);
    object->list_ = nullptr;
    return object;
}

void TUObjectList::Clear()
{
    // Someone else may still hold an item, and its Owner() would follow a dangling pointer once
    // this list is gone.
    for (auto& item : items_) item->list_ = nullptr;
    items_.clear();
}

TUObject::~TUObject() = default;

TUObject* TUObject::AddTo(TUObjectList& list, std::shared_ptr<TUObject> object, int index)
{
    if (list.Owner() != this) throw std::logic_error("the list is not this object's");
    return list.Insert(std::move(object), index);
}

std::vector<std::weak_ptr<TUObject>> TUObject::Children()
{
    std::vector<std::weak_ptr<TUObject>> out;
    // Depth first without recursion: documents nest tables in cells in tables.
    std::vector<std::pair<TUObject*, std::vector<TUObject*>>> stack;
    auto childrenOf = [](TUObject* o) {
        std::vector<TUObject*> kids;
        for (TUObjectList* list : o->Lists())
            for (int i = 0; i < list->Count(); ++i) kids.push_back(list->Item(i));
        std::reverse(kids.begin(), kids.end());
        return kids;
    };
    // Children are pushed in reverse so that the first is popped first. For rows A and B the stack
    // holds B, A; A is listed, and its cells go on top and come out before B.
    std::vector<TUObject*> pending = childrenOf(this);
    while (!pending.empty()) {
        TUObject* o = pending.back();
        pending.pop_back();
        out.push_back(o->weak_from_this());
        for (TUObject* kid : childrenOf(o)) pending.push_back(kid);
    }
    return out;
}

namespace {

void CopyList(const TUObjectList& from, TUObjectList& to)
{
    // A fresh copy lies in no list, so Insert accepts it. Appending in order keeps a paragraph's
    // end mark last.
    for (int i = 0; i < from.Count(); ++i) to.Insert(from.Item(i)->Copy(), -1);
}

}  // namespace

void TUFileHolder::CopyFilesFrom(const TUFileHolder& other) { CopyList(other.files, files); }

std::shared_ptr<TUObject> TUImage::Copy() const
{
    auto copy = std::make_shared<TUImage>();
    copy->displayWidth = displayWidth;
    copy->CopyFilesFrom(*this);
    return copy;
}

std::shared_ptr<TUObject> TUAttach::Copy() const
{
    auto copy = std::make_shared<TUAttach>();
    copy->CopyFilesFrom(*this);
    return copy;
}

std::shared_ptr<TUParagraph> TUParagraph::CreateDefault()
{
    auto p = std::make_shared<TUParagraph>();
    p->fragments.Insert(std::make_shared<TUEop>(), -1);
    return p;
}

std::shared_ptr<TUObject> TUParagraph::Copy() const
{
    // Not CreateDefault: the end mark comes over with the fragments, and there would be two.
    auto copy = std::make_shared<TUParagraph>();
    copy->margin = margin;
    copy->align = align;
    copy->spaceBefore = spaceBefore;
    copy->spaceAfter = spaceAfter;
    CopyList(fragments, copy->fragments);
    return copy;
}

std::shared_ptr<TUObject> TUCell::Copy() const
{
    auto copy = std::make_shared<TUCell>();
    CopyList(paragraphs, copy->paragraphs);
    return copy;
}

std::shared_ptr<TUObject> TURow::Copy() const
{
    auto copy = std::make_shared<TURow>();
    CopyList(cells, copy->cells);
    return copy;
}

std::shared_ptr<TUObject> TUTable::Copy() const
{
    auto copy = std::make_shared<TUTable>();
    copy->columnWidths = columnWidths;
    copy->headerRows = headerRows;
    CopyList(rows, copy->rows);
    return copy;
}

std::shared_ptr<TUObject> TUDocument::Copy() const
{
    auto copy = std::make_shared<TUDocument>();
    CopyList(paragraphs, copy->paragraphs);
    return copy;
}

TUCell* CellOf(const TUParagraph* paragraph)
{
    // Only the direct owner counts, so a paragraph at the document's top level gives null.
    TUObject* owner = paragraph ? paragraph->Owner() : nullptr;
    return owner && owner->Kind() == TUKind::Cell ? static_cast<TUCell*>(owner) : nullptr;
}

const TUSize* ColumnWidthOf(const TUCell* cell)
{
    TUObject* row = cell ? cell->Owner() : nullptr;
    TUObject* table = row ? row->Owner() : nullptr;
    if (!table || table->Kind() != TUKind::Table) return nullptr;
    const auto& widths = static_cast<TUTable*>(table)->columnWidths;
    const int column = cell->Column();
    // The pointer leads into the table's own vector and can dangle once columnWidths is resized.
    // The third cell of a row gives null when the table has two widths.
    return column >= 0 && size_t(column) < widths.size() ? &widths[size_t(column)] : nullptr;
}

std::string ParagraphText(const TUParagraph* paragraph)
{
    std::string text;
    if (!paragraph) return text;
    for (int i = 0; i < paragraph->fragments.Count(); ++i) {
        const TUObject* f = paragraph->fragments.Item(i);
        // TUEop derives from TUChars but reports its own kind, so the end mark adds nothing.
        if (f->Kind() == TUKind::Chars) text += static_cast<const TUChars*>(f)->text;
    }
    return text;
}
