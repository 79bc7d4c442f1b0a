// The callout schema document: its vocabulary, the two functions that make a
// new schema, and the rules every writer of a schema follows (IDs, captions,
// callout labels, default item numbers, removal, take-over of imported
// labels). The rules work on the element tree alone; the editor window
// supplies the active sheet and the diagram objects through ISchemaHost.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TXMLElement;

// Element names.
inline constexpr const char kSchemaElem[] = "foot_note_schema";
inline constexpr const char kSheetElem[] = "sheet";
inline constexpr const char kProductElem[] = "product";
inline constexpr const char kNoteElem[] = "note";
inline constexpr const char kColDescriptionElem[] = "col_description";

// Attribute names. Several names serve more than one element ("position" is
// a product's item number, a callout's placement and a column's index).
inline constexpr const char kMaxIdAttr[] = "maxid";
inline constexpr const char kIdAttr[] = "id";
inline constexpr const char kCaptionAttr[] = "caption";
inline constexpr const char kDescriptionAttr[] = "description";
inline constexpr const char kPicFileAttr[] = "pic_file";
inline constexpr const char kSrcFileAttr[] = "src_file";
inline constexpr const char kSaveSrcFileAttr[] = "save_src_file";
inline constexpr const char kNameAttr[] = "name";
inline constexpr const char kCodeAttr[] = "code";
inline constexpr const char kPositionAttr[] = "position";
inline constexpr const char kRefAttr[] = "ref";
inline constexpr const char kSheetRefAttr[] = "sheet_ref";
inline constexpr const char kIsAreaAttr[] = "is_area";
inline constexpr const char kQuantityAttr[] = "quantity";
inline constexpr const char kShowQuantityAttr[] = "show_quantity";
inline constexpr const char kInstPointAttr[] = "inst_point";
inline constexpr const char kXAttr[] = "x";
inline constexpr const char kYAttr[] = "y";
inline constexpr const char kWidthAttr[] = "width";
inline constexpr const char kHeightAttr[] = "height";
inline constexpr const char kTextAttr[] = "text";
inline constexpr const char kSrcElemNameAttr[] = "src_elem_name";
inline constexpr const char kSrcAttrNameAttr[] = "src_attr_name";
inline constexpr const char kVisibleAttr[] = "visible";

// Values (Windows-1251 bytes).
inline constexpr const char kFalseValue[] = "0";
inline constexpr const char kTrueValue[] = "1";
inline constexpr const char kVisibleYes[] = "yes";
inline constexpr const char kVisibleNo[] = "no";
inline constexpr const char kDefaultSheetCaption[] = "\xcb\xe8\xf1\xf2 \xf1\xf5\xe5\xec\xfb";  // Лист схемы
inline constexpr const char kDefaultQuantity[] = "1";

// One default column of the printed parts table.
struct TColumnInfo {
    const char* position;
    const char* caption;
    const char* srcElemName;
    const char* srcAttrName;
};
// The six default columns, in the order AddColumnInfo writes them.
extern const TColumnInfo kDefaultColumns[6];

// A new parentless "foot_note_schema" root holding one sheet ("id" "0",
// caption "Лист схемы"); the root then carries "maxid" "1".
std::unique_ptr<TXMLElement> CreateEmptySchemaElement();
// Appends the six default "col_description" children to the element; the
// element's existing column descriptions are not looked at.
void AddColumnInfo(TXMLElement* element);

// What the rules need from the editor window.
class ISchemaHost {
public:
    virtual ~ISchemaHost() = default;
    // The "sheet" element of the active tab page, or nullptr.
    virtual TXMLElement* ActiveSheet() const = 0;
    // The import wizard's switch: the labels come from a source drawing
    // stored with the sheet, so each imported product gets a callout.
    virtual bool UseSourceFile() const = 0;
    // Removes the callout's diagram object (its Data) from the diagram of
    // the sheet named by its "sheet_ref". The element is freed afterwards.
    virtual void RemoveNoteObject(TXMLElement* note) = 0;
};

// The document rules over one schema root. Neither the root nor the host is
// owned. Every new "id" is drawn from the root, so a root with a "maxid" that
// is not an integer makes the creating operations raise
// platform::EConvertError before they change anything.
class TSchemaDocument {
public:
    explicit TSchemaDocument(TXMLElement* root = nullptr, ISchemaHost* host = nullptr);

    TXMLElement* Root() const { return FRoot; }
    void SetRoot(TXMLElement* root) { FRoot = root; }
    ISchemaHost* Host() const { return FHost; }
    void SetHost(ISchemaHost* host) { FHost = host; }

    // A new "sheet" appended to the parent, with a new "id" and the
    // default caption.
    TXMLElement* AddSheetElem(TXMLElement* parent);

    // The product tree's text: "position:  [code]  name", leaving out the
    // empty parts.
    static std::string CreateProductCaption(const TXMLElement* product);
    // A leader callout's label: the caption, plus "  x" and the quantity
    // when the quantity is shown and is above "0" as a byte string.
    static std::string GetNoteText(const TXMLElement* note);
    // Number of direct "product" children.
    static int GetProductNumber(const TXMLElement* element);
    // Default item number of the product shown by a tree node, given as the
    // zero-based indices of the node and its ancestors, top level first:
    // {1, 0} gives "2.1". Empty for an empty chain.
    static std::string GetNewNotePosition(const std::vector<int>& nodePath);

    // Creation defaults. A new product: the last child of the parent (the
    // root for nullptr), a new "id", "position" from the new tree node's
    // chain. A new callout: the last child of the product, a new "id", the
    // active sheet, the kind, the product's number as caption, quantity 1,
    // quantity not shown.
    TXMLElement* AddProductElem(TXMLElement* parent, const std::vector<int>& nodePath);
    TXMLElement* AddNoteElem(TXMLElement* product, bool isArea);
    // A callout loaded without a sheet goes to the active sheet.
    void NormaliseSheetRef(TXMLElement* note) const;

    // Takes over every direct child of the import element as a product.
    void MakeTree(TXMLElement* importElement);
    void ConvertElement(TXMLElement* element);
    void ConvertToProduct(TXMLElement* element);
    void ConvertToNote(TXMLElement* element);

    // Removes every product and callout under the element, and the element
    // itself when it is a product (it is freed then).
    void RemoveProduct(TXMLElement* element);
    // Removes the callout's diagram object and frees the callout; nothing
    // for nullptr or a callout without a diagram object.
    void RemoveNote(TXMLElement* note);
    // Removes every callout under the element, at any depth, that lies on
    // the sheet.
    void RemoveNoteBySheet(TXMLElement* element, const TXMLElement* sheet);

    // How deep products nest under the element: 0 without sub-products, 1
    // for products directly under it, and so on.
    static int ProductDepth(const TXMLElement* element);

private:
    // One element of a walk and the index of the child to visit after the
    // one visited last.
    struct TWalkFrame {
        TXMLElement* element;
        int next;
    };
    std::string NewID();

    TXMLElement* FRoot;
    ISchemaHost* FHost;
};
