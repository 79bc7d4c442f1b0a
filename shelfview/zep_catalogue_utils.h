// The catalogue vocabulary: which stored value of an item belongs to an
// attribute of the definition, the text of a value in the catalogue tree,
// the kinds of attached files, and the drawing of one tree cell.
//
// A definition ("catalog.xml", root "definition") holds "defattribute"
// elements ("id", "type" 0..6, "list", "tbused", "namer", "tbtextr",
// "tbtexte", "tbwidth", "codeid"; "defvalue" children with "id", "valuer",
// "valuee"). An item ("CatalogueItemMain.xml", root "catalogue_item") holds
// "attribute" elements ("attr_id", "attr_type") with "value" children
// ("val", "position", "idref", "val_id"). Texts are Windows-1251.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QPainter;
class QRect;
class TXMLElement;

// The text of a link target, by reference. The object tells whose method
// it is, so that the callback can be reset when that object goes away.
struct TZEPLinkTextEvent {
    const void* object = nullptr;
    std::function<void(std::string link, std::string& text)> code;
    explicit operator bool() const { return bool(code); }
};

// Process-wide, set by the viewer that opened a catalogue last: the
// codification for type-6 values and the link-name callback for type-5
// values in the tree. Nil and unset at the start.
extern TXMLElement* Codification;
extern TZEPLinkTextEvent OnGetLinkText;

// Nil for a nil attribute; the current value when given; else the
// attribute's first "value".
TXMLElement* GetValue(TXMLElement* attribute, TXMLElement* currentValue);

// The item's stored value for a "defattribute". True when the item holds an
// "attribute" with that "attr_id" and a non-empty "attr_type", and a "value"
// (the current one when given). The out arguments are written only when the
// definition is a "defattribute" and the item a "catalogue_item".
bool GetCurrentItemValue(TXMLElement* definition, TXMLElement* item, TXMLElement* currentValue,
                         TXMLElement*& attribute, TXMLElement*& value);

// Appends the attribute's "value" children, emptying the list first when
// clear is set. The list does not own them. Nothing when either is nil.
void AddValues(TXMLElement* attribute, std::vector<TXMLElement*>* list, bool clear);

// The kind of a file by its extension, letter case ignored: 1 image, 2
// video, 3 3D model, 4 program, 5 document, 6 marked-up document, 255 any
// other or none.
uint8_t GetZEPFileType(const std::string& fileName);
// The kind's name, then " (" + extension + ")" when the extension is given.
std::string GetZEPFileTypeName(uint8_t kind, const std::string& extension);
// The same with the name's kind and its upper-case extension (with the dot).
std::string GetZEPFileTypeName(const std::string& fileName);

// The name of an attribute type 0..6; empty for any other code, and for a
// text that is not a number.
std::string GetTypeName(int code);
std::string GetTypeName(const std::string& code);

// The text of one tree cell (for a list attribute all values, "; " between).
// Raises platform::EConvertError when the definition's "type" is not a
// number and the item has a value for it.
QString DoGetText(TXMLElement* definition, TXMLElement* item, TXMLElement* currentValue);

// Draws one cell of the catalogue tree in the rectangle: the structure icon
// in the main column, the file kind's icon for a file value, and the text
// (the given one, else the cell's own), cut with an ellipsis to the cell's
// width. The background is the caller's.
void DoDrawNode(QPainter* canvas, const QRect& rect, bool isMainColumn, bool selected, bool showStructure,
                const std::string& text, TXMLElement* definition, TXMLElement* item, TXMLElement* structure);
