/*
 * Turns the catalogue's XML elements into the text and icons of a tree cell. DoDrawNode paints a
 * cell and, when no text is given, takes it from DoGetText, which finds the item's attribute by
 * the definition's "id" and has GetValueText format each value by the definition's "type". Link
 * and code values also depend on the two process-wide variables below, so a cell's text can change
 * when these do. The file kind functions search a table sorted once at load and serve both the
 * text and the icon of a file value.
 */
#include "shelfview/zep_catalogue_utils.h"

#include "groundkit/xmlunit.h"
#include "outside/widgetry/shortcode.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shelfview/zep_catalogue_utils_dm.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QRect>
#include <algorithm>
#include <memory>
#include <utility>

TXMLElement* Codification = nullptr;
TZEPLinkTextEvent OnGetLinkText;

namespace {

// Upper-case extension (without the dot) -> kind, sorted, searched by halves.
using TExtensionTable = std::vector<std::pair<std::string, uint8_t>>;

// The sort makes the order of the entries free, but each key must be upper case and without a dot,
// because GetZEPFileType compares it with an extension in that form.
TExtensionTable MakeExtensionTable()
{
    const std::pair<const char*, uint8_t> entries[] = {
        {"BMP", 1},  {"JPG", 1},  {"JPEG", 1}, {"GIF", 1},  {"TIF", 1},  {"TIFF", 1},  {"PSD", 1},
        {"WMF", 1},  {"EMF", 1},  {"AVI", 2},  {"MPG", 2},  {"MPEG", 2}, {"SAT", 3},   {"WRL", 3},
        {"VRML", 3}, {"WORLD", 3}, {"EXE", 4}, {"DLL", 4},  {"BPL", 4},  {"COM", 4},   {"TXT", 5},
        {"DOC", 5},  {"RTF", 5},  {"SGM", 6},  {"SGML", 6}, {"XML", 6},  {"HTM", 6},   {"HTML", 6},
    };
    TExtensionTable table(std::begin(entries), std::end(entries));
    std::sort(table.begin(), table.end());
    return table;
}

// Built when the library is loaded.
const std::unique_ptr<const TExtensionTable> kExtensions = std::make_unique<const TExtensionTable>(MakeExtensionTable());

// Indexed by type code, so the order is fixed, and the upper bound of 6 in GetTypeName must change
// together with the length.
const char* const kTypeNames[] = {"Номер п/п", "Позиция на сх.", "Строка", "Текст", "Файл", "Ссылка", "Код"};

// A null element reads as an empty string, which lets callers pass on the result of a lookup
// without checking it first.
std::string Attr(const TXMLElement* element, std::string_view name)
{
    return element ? element->Attributes().GetFAttr(name) : std::string();
}

bool Named(const TXMLElement* element, std::string_view name) { return element && element->ElementNameView() == name; }

// Collects from all values of the attribute, not just the current one, and skips empty positions:
// "3", "" and "7" give "3, 7".
std::string Positions(TXMLElement* attribute)
{
    std::string text;
    if (!attribute) return text;
    for (int i = 0; i < attribute->Count(); ++i) {
        const TXMLElement* value = attribute->Items(i);
        if (!Named(value, "value")) continue;
        const std::string position = Attr(value, "position");
        if (position.empty()) continue;
        if (!text.empty()) text += ", ";
        text += position;
    }
    return text;
}

// The Tree rule of one value.
std::string GetValueText(TXMLElement* definition, TXMLElement* attribute, TXMLElement* value)
{
    const int type = platform::StrToInt(Attr(definition, "type"));
    const std::string val = Attr(value, "val");
    switch (type) {
    case 1:
        return Positions(attribute);
    case 2:
        // A reference shows the "valuer" of the predefined value whose "id" equals "val_id". When
        // no "defvalue" is found, the stored "val" is shown instead.
        if (Attr(value, "idref") == "1") {
            const TXMLElement* predefined = FindFirstXMLAttr("id", Attr(value, "val_id"), definition);
            if (Named(predefined, "defvalue")) return Attr(predefined, "valuer");
        }
        return val;
    case 3:
        // Keeps the first line only. Without a carriage return, find gives npos and substr returns
        // the whole text.
        return val.substr(0, val.find('\r'));
    case 4:
        // The empty check keeps a missing file from being shown under the general file name.
        return val.empty() ? std::string() : GetZEPFileTypeName(val);
    case 5: {
        std::string text;
        if (OnGetLinkText) OnGetLinkText.code(val, text);
        return text;
    }
    case 6:
        return Codification ? GetShortCode(val, Codification, Attr(definition, "codeid")) : std::string();
    default:
        return {};
    }
}

}  // namespace

TXMLElement* GetValue(TXMLElement* attribute, TXMLElement* currentValue)
{
    if (!attribute) return nullptr;
    if (currentValue) return currentValue;
    return GetChildByName("value", attribute);
}

bool GetCurrentItemValue(TXMLElement* definition, TXMLElement* item, TXMLElement* currentValue,
                         TXMLElement*& attribute, TXMLElement*& value)
{
    if (!Named(definition, "defattribute") || !Named(item, "catalogue_item")) return false;
    // The out arguments are set before the final check, so after a false result they may still
    // hold elements or null; only a true result vouches for both.
    attribute = FindFirstXMLAttr("attr_id", Attr(definition, "id"), item);
    value = GetValue(attribute, currentValue);
    return Named(attribute, "attribute") && !Attr(attribute, "attr_type").empty() && Named(value, "value");
}

void AddValues(TXMLElement* attribute, std::vector<TXMLElement*>* list, bool clear)
{
    if (!attribute || !list) return;
    if (clear) list->clear();
    for (int i = 0; i < attribute->Count(); ++i)
        if (Named(attribute->Items(i), "value")) list->push_back(attribute->Items(i));
}

uint8_t GetZEPFileType(const std::string& fileName)
{
    const std::string extension = platform::UpperCase(platform::ExtractFileExt(fileName));
    // Rejects a missing extension and a lone dot, so the key below has at least one character.
    if (extension.size() < 2) return 255;
    const std::string key = extension.substr(1);
    const auto found = std::lower_bound(kExtensions->begin(), kExtensions->end(), key,
                                        [](const auto& entry, const std::string& k) { return entry.first < k; });
    // The search gives the first entry not less than the key, so equality must still be checked:
    // "JPE" lands on "JPEG" and yields 255.
    return found != kExtensions->end() && found->first == key ? found->second : 255;
}

std::string GetZEPFileTypeName(uint8_t kind, const std::string& extension)
{
    static const char* const names[] = {"Изображение", "Видео", "3D модель", "Исполняемый файл", "Документ",
                                        "Размеченный док-т"};
    // Kinds outside 1 to 6 take the general name, so "plan.dwg", of kind 255, becomes "Файл
    // (.DWG)".
    std::string name = platform::FromUtf8(kind >= 1 && kind <= 6 ? names[kind - 1] : "Файл");
    if (!extension.empty()) name += " (" + extension + ")";
    return name;
}

std::string GetZEPFileTypeName(const std::string& fileName)
{
    return GetZEPFileTypeName(GetZEPFileType(fileName), platform::UpperCase(platform::ExtractFileExt(fileName)));
}

std::string GetTypeName(int code)
{
    return code >= 0 && code <= 6 ? platform::FromUtf8(kTypeNames[code]) : std::string();
}

std::string GetTypeName(const std::string& code)
{
    int32_t number = 0;
    // Unlike GetValueText, a text that is not a number gives an empty name here and raises
    // nothing.
    if (code.empty() || !platform::TryStrToInt(code, number)) return {};
    return GetTypeName(int(number));
}

QString DoGetText(TXMLElement* definition, TXMLElement* item, TXMLElement* currentValue)
{
    std::string text;
    if (!definition || Attr(definition, "type").empty() || !item) return {};
    if (Attr(definition, "list") == "1") {
        // The list branch ignores currentValue and does not ask for an "attr_type", which the
        // single-value branch requires.
        TXMLElement* attribute = FindFirstXMLAttr("attr_id", Attr(definition, "id"), item);
        for (int i = 0; attribute && i < attribute->Count(); ++i) {
            TXMLElement* value = attribute->Items(i);
            if (!Named(value, "value")) continue;
            const std::string piece = GetValueText(definition, attribute, value);
            // The separator depends on the text gathered so far, so empty pieces at the start
            // leave no trace, while a later one still adds its "; ".
            text = text.empty() ? piece : text + "; " + piece;
        }
    } else {
        TXMLElement* attribute = nullptr;
        TXMLElement* value = nullptr;
        if (GetCurrentItemValue(definition, item, currentValue, attribute, value))
            text = GetValueText(definition, attribute, value);
    }
    return platform::ToQString(text);
}

void DoDrawNode(QPainter* canvas, const QRect& rect, bool isMainColumn, bool selected, bool showStructure,
                const std::string& text, TXMLElement* definition, TXMLElement* item, TXMLElement* structure)
{
    QString shown = text.empty() ? DoGetText(definition, item, nullptr) : platform::ToQString(text);
    const QFontMetrics metrics(canvas->font());
    const int textWidth = metrics.horizontalAdvance(shown);
    const int textHeight = metrics.height();
    // QRect::right() would be one less: for left 10 and width 100 it gives 109, while this gives
    // 110.
    const int right = rect.left() + rect.width();  // one past the cell, as the tree counts
    const int y = rect.top() + (rect.height() - textHeight) / 2;
    const int iconY = rect.top() + (rect.height() - 16) / 2;
    int x = rect.left() + 2;
    const TImageList* icons = CatalogueUtilsDM ? &CatalogueUtilsDM->VirtualTreeIcons : nullptr;

    if (isMainColumn && showStructure) {
        if (icons) icons->Draw(canvas, x, iconY, structure && structure->Count() > 0 ? 0 : 1);
        // The space is taken even when no icon list exists, so the text starts at the same place
        // either way.
        x += 16 + 4;
    }
    if (definition && item && platform::StrToInt(Attr(definition, "type")) == 4) {
        TXMLElement* attribute = nullptr;
        TXMLElement* value = nullptr;
        if (GetCurrentItemValue(definition, item, nullptr, attribute, value) && value && !Attr(value, "val").empty()) {
            if (icons) {
                const uint8_t kind = GetZEPFileType(Attr(value, "val"));
                // Indexed by kind. GetZEPFileType never returns 0, and 255 fails the range test
                // and gets image 7.
                static const int iconOfKind[] = {7, 4, 2, 3, 5, 6, 8};
                icons->Draw(canvas, x, iconY, kind <= 6 ? iconOfKind[kind] : 7);
            }
            x += 16 + 4;
        }
    }
    // Comes after the icons, so a cell without text still shows them.
    if (shown.isEmpty()) return;
    canvas->setBackgroundMode(Qt::TransparentMode);
    const QPalette palette = QGuiApplication::palette();
    // The pen and background mode stay changed on the caller's painter after the return.
    canvas->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::WindowText));
    const int available = right - x;
    // In a narrow cell the icons can push x past the right edge, so the width is held at zero or
    // more. With right at 110 and x at 32, text wider than 78 is cut.
    if (available < textWidth) shown = metrics.elidedText(shown, Qt::ElideRight, std::max(available, 0));
    canvas->drawText(QRect(x, y, std::max(right - x, 0), textHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     shown);
}
