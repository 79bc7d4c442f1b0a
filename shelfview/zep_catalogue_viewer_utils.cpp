/*
 * Builds two rich documents from a catalogue's XML definition: a table with a row per item, and a
 * template whose placeholders are replaced by one item's values. Both entry points load
 * catalog.xml and return null when it does not load. For the table, the definition yields the
 * header columns, then TableBuild reads the items' own XML files and appends rows. For the item
 * document, ItemFill replaces, splits or removes the template's text objects in place. Both paths
 * pick the text of a value by the definition's numeric type and share the helpers for it, so a
 * change in a helper shows in both results.
 */
#include "shelfview/zep_catalogue_viewer_utils.h"

#include "groundkit/xmlunit.h"
#include "groundkit/zep_progressmanager.h"
#include "outside/tablesmith/customtable.h"
#include "outside/textframe/uedit.h"
#include "outside/textframe/uinout.h"
#include "outside/widgetry/shortcode.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shelfview/zep_catalogue_utils.h"

#include <QImageReader>

namespace {

// Limit for a picture's display width when its paragraph has no table column of kind 0 to take the
// limit from.
constexpr double kMaxPictureWidth = 620;

// A null element gives an empty string, so lookups can be nested without a check at each level.
std::string Attr(const TXMLElement* e, std::string_view name) { return e ? e->Attributes().GetFAttr(name) : std::string(); }

std::string WithSlash(const std::string& folder) { return platform::IncludeTrailingPathDelimiter(folder); }

// The positions of all values of the attribute, empty ones left out.
std::string Positions(TXMLElement* attribute)
{
    // A null attribute gives an empty text. Positions "3", "" and "7" give "3, 7".
    std::string text;
    for (int i = 0; attribute && i < attribute->Count(); ++i) {
        TXMLElement* v = attribute->Items(i);
        if (v->ElementNameView() != "value") continue;
        const std::string p = Attr(v, "position");
        if (p.empty()) continue;
        text += (text.empty() ? "" : ", ") + p;
    }
    return text;
}

// A predefined value's text in the table's language, else the value's own.
std::string StringValue(TXMLElement* definition, TXMLElement* value, bool russian)
{
    // An idref of "1" means the value points by val_id to a defvalue inside the definition. When
    // no such element is found, the value's own val is used instead of failing.
    if (Attr(value, "idref") == "1") {
        TXMLElement* predefined = FindFirstXMLAttr("id", Attr(value, "val_id"), definition);
        if (predefined && predefined->ElementNameView() == "defvalue")
            return Attr(predefined, russian ? "valuer" : "valuee");
    }
    return Attr(value, "val");
}

std::string LinkName(const TZEPRequestLinkNameProc& linkName, const std::string& link)
{
    std::string name;
    // Without a callback the name stays empty: the table cell is then blank, and the item document
    // gets no fragment for the link.
    if (linkName) linkName(link, name);
    return name;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on after the inserted text, so a replacement that contains the searched text
    // is not replaced again. The searched text must not be empty, since it would be found at every
    // position and the loop would not end.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// State shared by the rows of one table. It holds references and raw pointers, so the header, the
// document and the definition behind the columns must outlive it.
struct TableBuild {
    IPDatabaseRef database;
    TXMLElement* codification;
    const TZEPRequestLinkNameProc& linkName;
    bool russian;
    TXMLElement* header;
    TUDocument* document;
    TZEPProgressManager& progress;
    // Rows written so far; it is both the progress value and, without a structure, the source of
    // the row number.
    int counter = 0;

    std::string CellText(TXMLElement* definition, TXMLElement* attribute, TXMLElement* value, int type) const
    {
        // A list is joined from its single values by calling this method again with a copy of the
        // definition whose list is "0". Without that change the call would recurse without end,
        // and changing the original would alter the column for later rows.
        if (Attr(definition, "list") == "1") {
            auto single = definition->Clone(false);
            single->Attributes().SetFAttr("list", "0");
            std::string text;
            for (int i = 0; attribute && i < attribute->Count(); ++i) {
                TXMLElement* w = attribute->Items(i);
                if (w->ElementNameView() != "value") continue;
                const std::string piece = CellText(single.get(), attribute, w, type);
                text = text.empty() ? piece : text + ", " + piece;
            }
            return text;
        }
        // Types with no case give an empty text. Type 0 does not get here, because AddRows writes
        // the row number itself, and type 4 gets no column. Type 3 is multi-line text, whose line
        // breaks become spaces in a cell.
        switch (type) {
        case 1: return Positions(attribute);
        case 2: return StringValue(definition, value, russian);
        case 3: return Replace(Attr(value, "val"), "\r\n", " ");
        case 5: return LinkName(linkName, Attr(value, "val"));
        case 6: return GetShortCode(Attr(value, "val"), codification, Attr(definition, "codeid"));
        default: return {};
        }
    }

    // One item's row (and its sub-items' in a table by structure).
    void AddRows(const std::shared_ptr<IPDocument>& doc, TXMLElement* structure, const std::string& number)
    {
        // A null doc marks the root call, which writes no row and just walks the structure. For a
        // real item, each early return here also leaves out its sub-items, because the recursion
        // comes after the row.
        if (doc) {
            if (doc->GetKind() != 1) return;
            const std::string file = WithSlash(doc->GetDocFolder()) + "CatalogueItemMain.xml";
            if (!platform::FileExists(file)) return;
            std::unique_ptr<TXMLElement> item = LoadXMLFromFile(file);
            if (!item) return;
            // Without a given number the row takes the next free one. The counter moves on only
            // after a row is added, so skipped items leave no gap: after two rows the next is "3".
            const std::string rowNumber = number.empty() ? std::to_string(counter + 1) : number;
            auto row = std::make_unique<TXMLElement>();
            row->SetFElementName("rowdata");
            for (int c = 0; c < header->Count(); ++c) {
                // The column carries a pointer to its definition element, set in
                // GetCatalogueTable.
                auto* definition = static_cast<TXMLElement*>(header->Items(c)->Data());
                const int type = platform::StrToInt(Attr(definition, "type"));
                // The cell is added before its text is known, so an item without this attribute
                // still gets an empty cell and later cells stay under their columns.
                TXMLElement* cell = row->AddItem();
                cell->SetFElementName("cell");
                std::string text;
                if (type == 0) {
                    text = rowNumber;
                } else {
                    TXMLElement* attribute = FindFirstXMLAttr("attr_id", Attr(definition, "id"), item.get());
                    TXMLElement* value = attribute ? GetChildByName("value", attribute) : nullptr;
                    if (value) text = CellText(definition, attribute, value, type);
                }
                cell->Attributes().SetFAttr("text", text);
            }
            AddCustomTableRow(row.get(), document);
            progress.SetProgress(++counter);
        }
        // Calls without a structure end here, so a flat table does not descend into sub-items.
        if (!structure) return;
        for (int j = 0; j < structure->Count(); ++j) {
            TXMLElement* child = structure->Items(j);
            if (child->ElementNameView() != "item") continue;
            auto next = AsDocument(database->FindDocument(Attr(child, "idref")));
            if (!next) continue;
            // Numbers come from the position among all children, so skipped ones leave gaps: the
            // third child of "1" is "1.3" even if the second has no document.
            AddRows(next, child, number.empty() ? std::to_string(j + 1) : number + "." + std::to_string(j + 1));
        }
    }
};

// ---- the item document

void DeleteObject(TUObject* object)
{
    // Taking the object out of its list drops the list's hold on it, so the caller needs its own
    // reference to use the object afterwards.
    if (object && object->List()) object->List()->Take(object->Index());
}

TUParagraph* InsertParagraphAfter(TUParagraph* paragraph, bool before)
{
    // The new paragraph copies the given one's attributes and starts with just an end mark, so it
    // is complete before text is put at index 0.
    if (!paragraph || !paragraph->List()) return nullptr;
    auto added = std::make_shared<TUParagraph>();
    TUEdit::CopyParaAttrs(added.get(), paragraph);
    added->fragments.Insert(TUEdit::CreateDefaultEOP("0", 10, "Tahoma"), -1);
    const int index = paragraph->Index();
    return static_cast<TUParagraph*>(paragraph->List()->Insert(added, before ? index : index + 1));
}

void SplitParagraph(TUParagraph* paragraph, int index)
{
    // Index 0 would leave nothing in front, and the last index would move only the end mark, so
    // neither splits. With fragments A, B, C, end and index 2, the result is A, B, end and C, end.
    if (!paragraph || index < 1 || index >= paragraph->fragments.Count() - 1 || !paragraph->List()) return;
    auto added = std::make_shared<TUParagraph>();
    TUEdit::CopyParaAttrs(added.get(), paragraph);
    paragraph->List()->Insert(added, paragraph->Index() + 1);
    while (paragraph->fragments.Count() > index) added->fragments.Insert(paragraph->fragments.Take(index), -1);
    // The old end mark moved to the new paragraph with the tail, so the first half needs one of
    // its own.
    paragraph->fragments.Insert(TUEdit::CreateDefaultEOP("0", 10, "Tahoma"), -1);
}

// A file name from an item, relative to its folder: refused when it would
// leave the folder (an absolute name, "..", a NUL).
bool StaysInFolder(const std::string& name)
{
    // The colon covers drive names such as "C:", and both kinds of slash count as a root whatever
    // the platform.
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find('\0') != std::string::npos ||
        name.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    // Whole path parts are compared, so "a..b" passes while "pics/../x" is refused at its second
    // part.
    while (start <= name.size()) {
        const size_t end = name.find_first_of("/\\", start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

struct ItemFill {
    const std::string& itemFolder;
    TXMLElement* codification;
    const TZEPRequestLinkNameProc& linkName;
    bool russian;

    // Returns true only when a text fragment went in, which tells Fill to open another paragraph.
    // A picture or attachment is inserted too but returns false.
    bool InsertValueFragment(TXMLElement* definition, TXMLElement* attribute, TXMLElement* value, int type,
                             const TUChars* templ, int index, TUParagraph* paragraph) const
    {
        if (!value || !paragraph || !templ) return false;
        // When the removed placeholder stood last, its index now equals the count, and -1 appends
        // instead.
        if (index == paragraph->fragments.Count()) index = -1;
        if (type == 4) {
            const std::string name = Attr(value, "val");
            const std::string path = WithSlash(itemFolder) + name;
            // The name is checked before the disk is asked, so a refused name causes no file
            // access.
            if (!StaysInFolder(name) || !platform::FileExists(path)) return false;
            auto file = TUFile::CreateDefault();
            file->fileName = path;
            file->linked = true;
            if (GetZEPFileType(name) == 1) {
                auto image = TUImage::CreateDefault();
                image->files.Insert(file, -1);
                // The reader gives the size without decoding the picture. An unreadable size has
                // width -1, which is below the limit, so no display width is set.
                const int width = QImageReader(platform::ToQString(path)).size().width();
                double limit = kMaxPictureWidth;
                const TUSize* column = ColumnWidthOf(CellOf(paragraph));
                // In a column of kind 0 the paragraph's margins on both sides are taken off: a
                // column of 300 with margin 10 gives 280. Pictures are only ever narrowed.
                if (column && column->kind == 0) limit = column->value - 2 * paragraph->margin;
                if (width > limit) image->displayWidth = CreateTUSize(0, limit);
                paragraph->AddTo(paragraph->fragments, image, index);
            } else {
                auto attach = TUAttach::CreateDefault();
                attach->files.Insert(file, -1);
                paragraph->AddTo(paragraph->fragments, attach, index);
            }
            return false;
        }
        auto chars = TUChars::CreateDefault();
        // The placeholder's formatting is copied first, so the link case below can override the
        // colour.
        TUEdit::CopyAttrs(chars.get(), templ, false);
        switch (type) {
        case 1: chars->text = Positions(attribute); break;
        case 2: chars->text = StringValue(definition, value, russian); break;
        case 5:
            chars->text = LinkName(linkName, Attr(value, "val"));
            chars->color = CreateTUColor(0, 0, 255);
            chars->linkTarget = Attr(value, "val");
            break;
        case 6: chars->text = GetShortCode(Attr(value, "val"), codification, Attr(definition, "codeid")); break;
        default: break;
        }
        if (chars->text.empty()) return false;
        paragraph->AddTo(paragraph->fragments, chars, index);
        return true;
    }

    void Fill(TUChars* holder, TXMLElement* definitionRoot, TXMLElement* item) const
    {
        // An unknown reference leaves the placeholder as it stands, while a known attribute
        // without a value removes it.
        TXMLElement* definition = FindFirstXMLAttr("id", holder->reference, definitionRoot);
        if (!definition || definition->ElementNameView() != "defattribute") return;
        TXMLElement* attribute = FindFirstXMLAttr("attr_id", Attr(definition, "id"), item);
        if (!attribute || attribute->ElementNameView() != "attribute" || !GetChildByName("value", attribute)) {
            DeleteObject(holder);
            return;
        }
        const int type = platform::StrToInt(Attr(definition, "type"));
        // The formatting is copied, and below the index is read, before the placeholder is
        // removed, since both are needed afterwards.
        const auto templ = std::static_pointer_cast<TUChars>(holder->Copy());
        auto* paragraph = static_cast<TUParagraph*>(holder->Owner());
        if (Attr(definition, "list") != "1" && type != 3) {
            const int index = holder->Index();
            DeleteObject(holder);
            InsertValueFragment(definition, attribute, GetChildByName("value", attribute), type, templ.get(), index,
                                paragraph);
            return;
        }
        // The values take paragraphs of their own where the placeholder stood.
        if (holder->Index() > 0) SplitParagraph(paragraph, holder->Index());
        // The split may have moved the placeholder to the new paragraph, so its owner is read
        // again. For A, holder, B, end the two splits give A, end, then holder, end, then B, end.
        paragraph = static_cast<TUParagraph*>(holder->Owner());
        if (!TUEdit::IsEop(TUEdit::GetNextFragment(holder))) {
            SplitParagraph(paragraph, holder->Index() + 1);
        }
        DeleteObject(holder);
        std::unique_ptr<TXMLElement> lines;
        TXMLElement* source = attribute;
        int sourceType = type;
        // Multi-line text is turned into a temporary attribute with one value per line and handled
        // as type 2, so the loop below serves both lists and lines.
        if (type == 3) {
            lines = std::make_unique<TXMLElement>();
            lines->SetFElementName("attribute");
            lines->Attributes().SetFAttr("attr_id", Attr(definition, "id"));
            lines->Attributes().SetFAttr("attr_type", "2");
            for (const std::string& line : SplitLines(Attr(GetChildByName("value", attribute), "val"))) {
                TXMLElement* v = lines->AddItem();
                v->SetFElementName("value");
                v->Attributes().SetFAttr("val", line);
            }
            if (!lines->Count()) return;
            source = lines.get();
            sourceType = 2;
        }
        // Each text goes to the front of an empty paragraph, and a fresh one follows it. Values
        // "a" and "b" fill two paragraphs and leave a third holding just its end mark, which is
        // removed after the loop.
        for (int i = 0; i < source->Count(); ++i) {
            TXMLElement* v = source->Items(i);
            if (v->ElementNameView() != "value") continue;
            if (InsertValueFragment(definition, source, v, sourceType, templ.get(), 0, paragraph))
                paragraph = InsertParagraphAfter(paragraph, false);
        }
        if (paragraph && paragraph->fragments.Count() < 2) DeleteObject(paragraph);
    }

    static std::vector<std::string> SplitLines(const std::string& text)
    {
        std::vector<std::string> lines;
        if (text.empty()) return lines;
        size_t start = 0;
        // The loop runs one past the end to store a last line without a break. "a\r\nb\n" gives
        // "a" and "b": the pair counts as one break, and a final break adds no empty line.
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
            lines.push_back(text.substr(start, i - start));
            if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
            start = i + 1;
            if (start == text.size()) break;
        }
        return lines;
    }
};

}  // namespace

std::shared_ptr<TUDocument> GetCatalogueTable(const IPDatabaseRef& database, const std::shared_ptr<IPSection>& section,
                                              const std::string& catalogueFolder, TXMLElement* codification,
                                              const TZEPRequestLinkNameProc& linkName, bool byStructure, bool russian,
                                              QWidget* progressOwner)
{
    if (!database || !section || !platform::DirectoryExists(catalogueFolder)) return nullptr;
    // The header columns point into this tree, so it has to live until the rows are built.
    std::unique_ptr<TXMLElement> definition = LoadXMLFromFile(WithSlash(catalogueFolder) + "catalog.xml");
    if (!definition) return nullptr;

    auto header = std::make_unique<TXMLElement>();
    header->SetFElementName("headerdata");
    for (int i = 0; i < definition->Count(); ++i) {
        TXMLElement* d = definition->Items(i);
        // A type that is not a number leaves the column out here, as does type 4, the file type,
        // for which CellText has no text.
        int32_t type = 0;
        if (d->ElementNameView() != "defattribute" || Attr(d, "tbused") != "1" ||
            !platform::TryStrToInt(Attr(d, "type"), type) || type == 4)
            continue;
        TXMLElement* column = header->AddItem();
        column->SetFElementName("column");
        column->Attributes().SetFAttr("name", Attr(d, russian ? "tbtextr" : "tbtexte"));
        column->Attributes().SetFAttr("width", Attr(d, "tbwidth"));
        column->Attributes().SetFAttr("attr_id", Attr(d, "id"));
        column->Attributes().SetFAttr("attr_type", Attr(d, "type"));
        column->SetData(d);
    }
    // The caption is made from a temporary copy, while the header itself stays for AddRows.
    std::shared_ptr<TUDocument> document = CreateCustomTableCaption(header->Clone(false).get());

    TZEPProgressManager progress;
    progress.SetStyle(psProgress);
    progress.SetCaption(platform::FromUtf8("Подождите. Идет создание сводной таблицы ..."));
    progress.SetLinkedControl(progressOwner);
    progress.SetAvailableActions({});
    progress.SetMaxProgress(std::max(0, section->GetChildCount() - 1));
    progress.Show();

    TableBuild build{database, codification, linkName, russian, header.get(), document.get(), progress};
    if (byStructure) {
        build.AddRows(nullptr, section->GetStructure(), "");
    } else {
        // This loop and the progress maximum both leave out child 0.
        for (int i = 1; i < section->GetChildCount(); ++i)
            if (auto doc = AsDocument(section->GetChild(i))) build.AddRows(doc, nullptr, "");
    }
    progress.Hide();
    return GetCustomTable(document, false);
}

std::shared_ptr<TUDocument> GetCatalogueItemDocument(TXMLElement* item, const std::string& itemFolder,
                                                     const std::string& catalogueFolder, TXMLElement* codification,
                                                     const TZEPRequestLinkNameProc& linkName, bool russian)
{
    if (!item || !platform::DirectoryExists(catalogueFolder)) return nullptr;
    std::unique_ptr<TXMLElement> definition = LoadXMLFromFile(WithSlash(catalogueFolder) + "catalog.xml");
    if (!definition) return nullptr;
    const std::string templ = WithSlash(catalogueFolder) + (russian ? "RusTempl" : "EngTempl") + "/index.sgm";
    if (!platform::FileExists(templ)) return nullptr;
    std::shared_ptr<TUDocument> document = TUInOut::LoadUDocumentFromFile(templ);
    if (!document) return nullptr;
    const ItemFill fill{itemFolder, codification, linkName, russian};
    // Filling changes the document during this walk, so an object that is gone or no longer in a
    // list is passed over. The locked pointer keeps the placeholder alive while Fill takes it out.
    for (const std::weak_ptr<TUObject>& weak : document->Children()) {
        const std::shared_ptr<TUObject> object = weak.lock();
        if (!object || object->Kind() != TUKind::Chars || !object->List()) continue;
        auto* chars = static_cast<TUChars*>(object.get());
        // A placeholder is a text object with this markup name, and its reference is the id of the
        // attribute definition to show.
        if (chars->markupName != "#ctdef" || chars->reference.empty()) continue;
        fill.Fill(chars, definition.get(), item);
    }
    return document;
}
