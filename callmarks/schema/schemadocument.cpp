/*
 * Builds and edits the schema tree, in which the root holds sheets and products, and products hold
 * callouts and further products. Sheets, products and callouts take their id from NewID before the
 * tree is changed, so an exception there leaves it as it was. An import runs from MakeTree through
 * ConvertElement to ConvertToProduct, which turns labels into products in place. Callouts are
 * removed through RemoveNote, which has the host drop the graphic object first. The root is
 * borrowed, not owned, and the host may be null.
 */
#include "callmarks/schema/schemadocument.h"

#include "groundkit/xmlunit.h"

#include <algorithm>
#include <string_view>
#include <utility>

// The captions are written as byte escapes, so they do not depend on the encoding of this source
// file. The first three columns name the product as their source element, the last three the
// callout.
const TColumnInfo kDefaultColumns[6] = {
    {"0", "\xb9 \xcf\xee\xe7.", kProductElem, kPositionAttr},                        // № Поз.
    {"1", "\xcd\xe0\xe8\xec\xe5\xed\xee\xe2\xe0\xed\xe8\xe5", kProductElem, kNameAttr},  // Наименование
    {"2", "\xce\xe1\xee\xe7\xed\xe0\xf7\xe5\xed\xe8\xe5", kProductElem, kCodeAttr},      // Обозначение
    {"3", "\xca\xee\xeb-\xe2\xee", kNoteElem, kQuantityAttr},                          // Кол-во
    {"4", "\xcc\xd3", kNoteElem, kInstPointAttr},                                      // МУ
    {"5", "\xcf\xf0\xe8\xec\xe5\xf7\xe0\xed\xe8\xe5", kNoteElem, kDescriptionAttr},    // Примечание
};

namespace {

// False for a null element, so callers need no check of their own.
bool IsNamed(const TXMLElement* element, std::string_view name)
{
    return element && element->ElementNameView() == name;
}

// The attributes a product keeps when it is made from an imported label.
bool IsProductAttr(std::string_view name)
{
    return name == kIdAttr || name == kNameAttr || name == kPositionAttr;
}

// Deletes, from the last to the first, every attribute a product does not
// keep; with a callout given, each attribute is first copied to it.
void StripToProduct(TXMLElement* product, TXMLElement* note)
{
    TXMLAttributes& attrs = product->Attributes();
    // Backwards, because a deletion moves the later attributes down; a forward walk would skip the
    // one after each deleted attribute.
    for (int i = attrs.Count() - 1; i >= 0; --i) {
        const std::string name = attrs.Names(i);
        // Copied before the test below, so the callout also receives the attributes that the
        // product keeps, its id among them.
        if (note) note->Attributes().Add(name, attrs.Values(i));
        if (!IsProductAttr(name)) attrs.Delete(i);
    }
}

}  // namespace

std::unique_ptr<TXMLElement> CreateEmptySchemaElement()
{
    auto root = std::make_unique<TXMLElement>();
    root->SetFElementName(kSchemaElem);
    // A temporary document without a host is enough here: it only borrows the root, which outlives
    // it.
    TSchemaDocument(root.get()).AddSheetElem(root.get());
    return root;
}

void AddColumnInfo(TXMLElement* element)
{
    // Existing columns are not looked for; a second call on the same element appends the set
    // again.
    if (!element) return;
    for (const TColumnInfo& column : kDefaultColumns) {
        TXMLElement* item = element->AddItem();
        item->SetFElementName(kColDescriptionElem);
        TXMLAttributes& attrs = item->Attributes();
        attrs.SetFAttr(kPositionAttr, column.position);
        attrs.SetFAttr(kCaptionAttr, column.caption);
        attrs.SetFAttr(kSrcElemNameAttr, column.srcElemName);
        attrs.SetFAttr(kSrcAttrNameAttr, column.srcAttrName);
    }
}

TSchemaDocument::TSchemaDocument(TXMLElement* root, ISchemaHost* host) : FRoot(root), FHost(host) {}

std::string TSchemaDocument::NewID()
{
    // Always from the schema root, so IDs are unique within the document.
    return GetNewXMLID(FRoot);
}

TXMLElement* TSchemaDocument::AddSheetElem(TXMLElement* parent)
{
    if (!parent) return nullptr;
    const std::string id = NewID();  // may raise; nothing is added then
    TXMLElement* sheet = parent->AddItem();
    sheet->SetFElementName(kSheetElem);
    sheet->Attributes().SetFAttr(kIdAttr, id);
    sheet->Attributes().SetFAttr(kCaptionAttr, kDefaultSheetCaption);
    return sheet;
}

// Position "3", code "A-12" and name "Bolt" give "3:  [A-12]  Bolt". An empty position or code
// drops out together with its punctuation.
std::string TSchemaDocument::CreateProductCaption(const TXMLElement* product)
{
    if (!product) return {};
    const TXMLAttributes& attrs = product->Attributes();
    std::string caption;
    const std::string_view position = attrs.AttrView(kPositionAttr);
    if (!position.empty()) {
        caption += position;
        caption += ":  ";
    }
    const std::string_view code = attrs.AttrView(kCodeAttr);
    if (!code.empty()) {
        caption += '[';
        caption += code;
        caption += "]  ";
    }
    caption += attrs.AttrView(kNameAttr);
    return caption;
}

std::string TSchemaDocument::GetNoteText(const TXMLElement* note)
{
    if (!note) return {};
    const TXMLAttributes& attrs = note->Attributes();
    // Caption "5" with quantity "10" gives "5  x10"; only the exact value kFalseValue in the show
    // attribute suppresses a positive quantity.
    std::string text = attrs.GetFAttr(kCaptionAttr);
    const std::string_view quantity = attrs.AttrView(kQuantityAttr);
    // A byte-wise comparison on purpose: "10" counts, "-1", "0" and "" do not.
    if (attrs.AttrView(kShowQuantityAttr) != kFalseValue && quantity > std::string_view("0")) {
        text += "  x";
        text += quantity;
    }
    return text;
}

// Counts direct children only; products nested deeper are left out.
int TSchemaDocument::GetProductNumber(const TXMLElement* element)
{
    if (!element) return 0;
    int number = 0;
    for (int i = 0; i < element->Count(); ++i)
        if (IsNamed(element->Items(i), kProductElem)) ++number;
    return number;
}

// Turns zero-based indexes into one-based numbers: the path {0, 2} gives "1.3", an empty path an
// empty string.
std::string TSchemaDocument::GetNewNotePosition(const std::vector<int>& nodePath)
{
    std::string position;
    for (const int index : nodePath) {
        if (!position.empty()) position += '.';
        // Widened before the addition, so that the largest int does not overflow.
        position += std::to_string(static_cast<long long>(index) + 1);
    }
    return position;
}

TXMLElement* TSchemaDocument::AddProductElem(TXMLElement* parent, const std::vector<int>& nodePath)
{
    // Without a parent the product goes directly under the root. The path supplies only the
    // position text; the product is appended at the end whatever the path says.
    if (!parent) parent = FRoot;
    if (!parent) return nullptr;
    const std::string id = NewID();
    TXMLElement* product = parent->AddItem();
    product->SetFElementName(kProductElem);
    product->Attributes().SetFAttr(kIdAttr, id);
    product->Attributes().SetFAttr(kPositionAttr, GetNewNotePosition(nodePath));
    return product;
}

TXMLElement* TSchemaDocument::AddNoteElem(TXMLElement* product, bool isArea)
{
    if (!product) return nullptr;
    const std::string id = NewID();
    // Without a host or an active sheet the reference is stored empty, and NormaliseSheetRef can
    // fill it in later.
    const TXMLElement* sheet = FHost ? FHost->ActiveSheet() : nullptr;
    TXMLElement* note = product->AddItem();
    note->SetFElementName(kNoteElem);
    TXMLAttributes& attrs = note->Attributes();
    attrs.SetFAttr(kIdAttr, id);
    attrs.SetFAttr(kSheetRefAttr, sheet ? sheet->Attributes().GetFAttr(kIdAttr) : std::string());
    attrs.SetFAttr(kIsAreaAttr, isArea ? kTrueValue : kFalseValue);
    // The caption is a copy of the product's position at this moment; a later change of the
    // position does not reach it from here.
    attrs.SetFAttr(kCaptionAttr, product->Attributes().GetFAttr(kPositionAttr));
    attrs.SetFAttr(kQuantityAttr, kDefaultQuantity);
    attrs.SetFAttr(kShowQuantityAttr, kFalseValue);
    return note;
}

void TSchemaDocument::NormaliseSheetRef(TXMLElement* note) const
{
    // A reference that is already set is kept, even when another sheet is active.
    if (!note || !note->Attributes().AttrView(kSheetRefAttr).empty()) return;
    const TXMLElement* sheet = FHost ? FHost->ActiveSheet() : nullptr;
    if (sheet) note->Attributes().SetFAttr(kSheetRefAttr, sheet->Attributes().GetFAttr(kIdAttr));
}

void TSchemaDocument::MakeTree(TXMLElement* importElement)
{
    if (!importElement) return;
    // Only the direct children are converted. Each stays in its place and gains at most a callout
    // beneath itself, so the indexes of this loop remain valid.
    for (int i = 0; i < importElement->Count(); ++i) ConvertElement(importElement->Items(i));
}

void TSchemaDocument::ConvertElement(TXMLElement* element)
{
    // An element without a parent is the top of a tree and is not turned into a product.
    if (element && element->Parent()) ConvertToProduct(element);
}

void TSchemaDocument::ConvertToProduct(TXMLElement* element)
{
    if (!element) return;
    // Both IDs are drawn before anything changes, so a failing counter
    // leaves the label as it was.
    const bool withNote = FHost && FHost->UseSourceFile();
    const std::string id = NewID();
    const std::string noteId = withNote ? NewID() : std::string();
    element->SetFElementName(kProductElem);
    TXMLAttributes& attrs = element->Attributes();
    attrs.SetFAttr(kIdAttr, id);
    // The text fills only what is empty: a label with text "7" and name "Pump" keeps the name and
    // gets position "7". This has to precede StripToProduct, which keeps the name and the position
    // but deletes the text.
    const std::string text = attrs.GetFAttr(kTextAttr);
    if (attrs.AttrView(kNameAttr).empty()) attrs.SetFAttr(kNameAttr, text);
    if (attrs.AttrView(kPositionAttr).empty()) attrs.SetFAttr(kPositionAttr, text);

    if (withNote) {
        TXMLElement* note = element->AddItem();
        // The callout gets its own id only after this copy, which brings the product's id along.
        // Its caption is read from its own attributes, as the product has lost the text by then.
        StripToProduct(element, note);
        note->SetFElementName(kNoteElem);
        note->Attributes().SetFAttr(kIdAttr, noteId);
        note->Attributes().SetFAttr(kCaptionAttr, note->Attributes().GetFAttr(kTextAttr));
    } else {
        StripToProduct(element, nullptr);
    }
}

// Unlike ConvertToProduct this strips nothing: the text becomes the caption and also stays as an
// attribute.
void TSchemaDocument::ConvertToNote(TXMLElement* element)
{
    if (!element) return;
    const std::string id = NewID();
    element->SetFElementName(kNoteElem);
    TXMLAttributes& attrs = element->Attributes();
    attrs.SetFAttr(kIdAttr, id);
    attrs.SetFAttr(kCaptionAttr, attrs.GetFAttr(kTextAttr));
}

void TSchemaDocument::RemoveProduct(TXMLElement* element)
{
    if (!element) return;
    // Children from the last to the first, sub-products before their parent
    // is freed; kept on a stack of our own, as a schema may nest products
    // deeper than the call stack goes.
    std::vector<TWalkFrame> stack{{element, element->Count()}};
    while (!stack.empty()) {
        TWalkFrame& frame = stack.back();
        // Copied out of the frame, because pop_back below ends the frame's life while the element
        // is still needed.
        TXMLElement* e = frame.element;
        // Steps to the previous child, clamped to the current count in case removals have
        // shortened the list. With three children the index runs 2, 1, 0; at -1 the children are
        // done and the element itself can go.
        frame.next = std::min(frame.next, e->Count()) - 1;
        if (frame.next < 0) {
            stack.pop_back();
            // The root belongs to the host, whatever its name.
            if (IsNamed(e, kProductElem) && e != FRoot) delete e;
            continue;
        }
        TXMLElement* child = e->Items(frame.next);
        if (IsNamed(child, kProductElem))
            stack.push_back({child, child->Count()});
        else if (IsNamed(child, kNoteElem))
            RemoveNote(child);
    }
}

void TSchemaDocument::RemoveNote(TXMLElement* note)
{
    // A callout whose Data is null is left in the tree.
    if (!note || !note->Data()) return;
    // The host is called while the callout is still whole and its Data set; only then is the link
    // cleared and the callout deleted.
    if (FHost) FHost->RemoveNoteObject(note);
    note->SetData(nullptr);
    delete note;
}

void TSchemaDocument::RemoveNoteBySheet(TXMLElement* element, const TXMLElement* sheet)
{
    if (!element || !sheet) return;
    // A view into the sheet's own attributes, so the sheet must stay alive and keep its id until
    // the walk ends.
    const std::string_view sheetId = sheet->Attributes().AttrView(kIdAttr);
    auto onSheet = [sheetId](const TXMLElement* e) {
        return IsNamed(e, kNoteElem) && e->Attributes().AttrView(kSheetRefAttr) == sheetId;
    };
    // The element passed in may itself be the callout; the caller must not use it after its
    // removal.
    if (onSheet(element)) {
        RemoveNote(element);
        return;
    }
    // Children from the last to the first, so that a removal makes the walk
    // neither skip nor overrun one; without recursion, as for RemoveProduct.
    std::vector<TWalkFrame> stack{{element, element->Count()}};
    while (!stack.empty()) {
        TWalkFrame& frame = stack.back();
        frame.next = std::min(frame.next, frame.element->Count()) - 1;
        if (frame.next < 0) {
            stack.pop_back();
            continue;
        }
        TXMLElement* child = frame.element->Items(frame.next);
        // Every other child is descended into, whatever its name, whereas RemoveProduct follows
        // products only. Products left without callouts stay.
        if (onSheet(child)) RemoveNote(child);
        else stack.push_back({child, child->Count()});
    }
}

int TSchemaDocument::ProductDepth(const TXMLElement* element)
{
    if (!element) return 0;
    int deepest = 0;
    // The element itself counts as depth 0: a product holding a product that holds another gives
    // 2. Only unbroken chains of products are followed, and since the maximum is taken, the order
    // of visits does not matter.
    std::vector<std::pair<const TXMLElement*, int>> stack{{element, 0}};
    while (!stack.empty()) {
        // Taken by value, as the entry is popped before its children are pushed.
        const auto [e, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        for (int i = 0; i < e->Count(); ++i)
            if (IsNamed(e->Items(i), kProductElem)) stack.push_back({e->Items(i), depth + 1});
    }
    return deepest;
}
