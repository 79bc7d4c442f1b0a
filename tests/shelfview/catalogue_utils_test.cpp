// The catalogue vocabulary: which value belongs to a cell, its text by type
// and the kinds of attached files, on small definitions and items made here.
#include "shelfview/zep_catalogue_utils.h"

#include "groundkit/xmlunit.h"
#include "platform/exceptions.h"
#include "platform/text.h"

#include <gtest/gtest.h>
#include <vector>
#include <memory>
#include <utility>

namespace {

using Attrs = std::vector<std::pair<const char*, const char*>>;

// An element with attributes (UTF-8 here, Windows-1251 inside) under a parent.
TXMLElement* Add(TXMLElement* parent, const char* name, Attrs attrs = {})
{
    // The pointer returned belongs to the tree that the root from Root holds, so it is good for
    // the life of that root. Calls can be nested to build a child inside the element just made.
    TXMLElement* element = parent->AddItem();
    element->SetFElementName(name);
    for (const auto& [key, value] : attrs) element->Attributes().SetFAttr(key, platform::FromUtf8(value));
    return element;
}

std::unique_ptr<TXMLElement> Root(const char* name)
{
    auto root = std::make_unique<TXMLElement>();
    root->SetFElementName(name);
    return root;
}

std::string Utf8(const QString& text) { return text.toStdString(); }

// One attribute of a definition and the item's values for it.
struct Cell {
    const char* what;
    Attrs definition;
    Attrs attribute;
    std::vector<Attrs> values;
    const char* text;  // UTF-8
};

void PrintTo(const Cell& cell, std::ostream* out) { *out << cell.what; }

class CellText : public testing::TestWithParam<Cell> {};

TEST_P(CellText, ByTypeInTheTree)
{
    const Cell& cell = GetParam();
    auto definition = Root("definition");
    TXMLElement* attribute = Add(definition.get(), "defattribute", cell.definition);
    Add(attribute, "defvalue", {{"id", "v1"}, {"valuer", "Сталь"}, {"valuee", "Steel"}});
    auto item = Root("catalogue_item");
    // Another attribute stands first in the item, so the value has to be found by "attr_id" and
    // not by place. The definition gets the same predefined value "v1" in every case, whether the
    // case uses it or not.
    Add(item.get(), "attribute", {{"attr_id", "other"}, {"attr_type", "2"}});
    TXMLElement* stored = Add(item.get(), "attribute", cell.attribute);
    for (const Attrs& value : cell.values) Add(stored, "value", value);
    EXPECT_EQ(Utf8(DoGetText(attribute, item.get(), nullptr)), cell.text) << cell.what;
}

const Attrs kItemOf1{{"attr_id", "1"}, {"attr_type", "2"}};

// Positions join with a comma and skip values without one: 12, none, 14 gives "12, 14". A list
// puts in a semicolon once there is text before it, so A, empty, B gives "A; ; B" while a leading
// empty value leaves just "B". A predefined id counts when it names a defvalue: "v9" names nothing
// and "1" names the defattribute itself, so the own text is used. A text is cut at CR LF, not at a
// lone LF. Without "attr_type" a list is still read, a single value is not.
INSTANTIATE_TEST_SUITE_P(
    Types, CellText,
    testing::Values(
        Cell{"running number", {{"id", "1"}, {"type", "0"}}, kItemOf1, {{{"val", "5"}}}, ""},
        Cell{"positions of all values, empty ones left out",
             {{"id", "1"}, {"type", "1"}}, kItemOf1, {{{"position", "12"}}, {{"val", "x"}}, {{"position", "14"}}}, "12, 14"},
        Cell{"predefined string", {{"id", "1"}, {"type", "2"}}, kItemOf1, {{{"idref", "1"}, {"val_id", "v1"}, {"val", "own"}}},
             "Сталь"},
        Cell{"free string", {{"id", "1"}, {"type", "2"}}, kItemOf1, {{{"idref", "0"}, {"val_id", "v1"}, {"val", "own"}}}, "own"},
        Cell{"predefined string naming nothing", {{"id", "1"}, {"type", "2"}}, kItemOf1,
             {{{"idref", "1"}, {"val_id", "v9"}, {"val", "own"}}}, "own"},
        Cell{"predefined string naming a non-defvalue", {{"id", "1"}, {"type", "2"}}, kItemOf1,
             {{{"idref", "1"}, {"val_id", "1"}, {"val", "own"}}}, "own"},
        Cell{"text: its first line", {{"id", "1"}, {"type", "3"}}, kItemOf1, {{{"val", "Первая\r\nвторая"}}}, "Первая"},
        Cell{"text of one line", {{"id", "1"}, {"type", "3"}}, kItemOf1, {{{"val", "one\nline"}}}, "one\nline"},
        Cell{"file", {{"id", "1"}, {"type", "4"}}, kItemOf1, {{{"val", "Чертёж.v2.Jpg"}}}, "Изображение (.JPG)"},
        Cell{"file of no kind", {{"id", "1"}, {"type", "4"}}, kItemOf1, {{{"val", "notes"}}}, "Файл"},
        Cell{"file not given", {{"id", "1"}, {"type", "4"}}, kItemOf1, {{{"val", ""}}}, ""},
        Cell{"link without a callback", {{"id", "1"}, {"type", "5"}}, kItemOf1, {{{"val", "17"}}}, ""},
        Cell{"code without a codification", {{"id", "1"}, {"type", "6"}}, kItemOf1, {{{"val", "110"}}}, ""},
        Cell{"unknown type", {{"id", "1"}, {"type", "7"}}, kItemOf1, {{{"val", "x"}}}, ""},
        Cell{"list: separator also around an empty value", {{"id", "1"}, {"type", "2"}, {"list", "1"}}, kItemOf1,
             {{{"val", "A"}}, {{"val", ""}}, {{"val", "B"}}}, "A; ; B"},
        Cell{"list starting with an empty value", {{"id", "1"}, {"type", "2"}, {"list", "1"}}, kItemOf1,
             {{{"val", ""}}, {{"val", "B"}}}, "B"},
        Cell{"list without attr_type", {{"id", "1"}, {"type", "2"}, {"list", "1"}}, {{"attr_id", "1"}},
             {{{"val", "A"}}}, "A"},
        Cell{"single value without attr_type", {{"id", "1"}, {"type", "2"}}, {{"attr_id", "1"}}, {{{"val", "A"}}}, ""},
        Cell{"attribute the item lacks", {{"id", "2"}, {"type", "2"}}, kItemOf1, {{{"val", "A"}}}, ""},
        Cell{"definition without type", {{"id", "1"}}, kItemOf1, {{{"val", "A"}}}, ""},
        Cell{"attribute without values", {{"id", "1"}, {"type", "2"}}, kItemOf1, {}, ""}));

TEST(CellTextOf, NonNumericTypeFailsOnlyWhereAValueIs)
{
    auto definition = Root("definition");
    TXMLElement* attribute = Add(definition.get(), "defattribute", {{"id", "1"}, {"type", "x"}});
    auto item = Root("catalogue_item");
    // The type is converted to a number once a value has been found. The item has no attribute
    // yet, so "x" does no harm; with the value added below, the same call throws. A null
    // definition or item gives empty text before the type matters.
    EXPECT_EQ(DoGetText(attribute, item.get(), nullptr), "");
    Add(Add(item.get(), "attribute", kItemOf1), "value", {{"val", "A"}});
    EXPECT_THROW(DoGetText(attribute, item.get(), nullptr), platform::EConvertError);
    EXPECT_EQ(DoGetText(nullptr, item.get(), nullptr), "");
    EXPECT_EQ(DoGetText(attribute, nullptr, nullptr), "");
}

TEST(CellTextOf, CurrentValueAndProcessWideCallbacks)
{
    auto definition = Root("definition");
    TXMLElement* link = Add(definition.get(), "defattribute", {{"id", "1"}, {"type", "5"}});
    TXMLElement* code = Add(definition.get(), "defattribute", {{"id", "2"}, {"type", "6"}, {"codeid", "KD"}});
    auto item = Root("catalogue_item");
    TXMLElement* links = Add(item.get(), "attribute", kItemOf1);
    Add(links, "value", {{"val", "17"}});
    TXMLElement* second = Add(links, "value", {{"val", "18"}});
    Add(Add(item.get(), "attribute", {{"attr_id", "2"}, {"attr_type", "6"}}), "value", {{"val", "110"}});

    // The callback is global to the process; it gets the stored target and fills in the text by
    // reference. It is cleared again below, because another test expects a link without a callback
    // to be empty.
    OnGetLinkText.code = [](std::string target, std::string& text) { text = platform::FromUtf8("Документ ") + target; };
    EXPECT_EQ(Utf8(DoGetText(link, item.get(), nullptr)), "Документ 17");
    // A given current value is shown in place of the first: 18 instead of 17.
    EXPECT_EQ(Utf8(DoGetText(link, item.get(), second)), "Документ 18");
    OnGetLinkText = {};

    auto codification = Root("codification");
    codification->Attributes().SetFAttr("id", "KD");
    Add(Add(codification.get(), "code", {{"id", "100"}, {"short", "A"}}), "code", {{"id", "110"}, {"short", "1"}});
    // This is a borrowed pointer to a local tree, so it is set back to null before the tree goes.
    // "codeid" KD matches the id of this codification, and the text joins the short names from the
    // outer code to the one named: 110 lies inside 100, which gives "A.1".
    Codification = codification.get();
    EXPECT_EQ(Utf8(DoGetText(code, item.get(), nullptr)), "A.1");
    Codification = nullptr;
    EXPECT_EQ(Utf8(DoGetText(code, item.get(), nullptr)), "");
}

TEST(StoredValue, FoundOnlyWithTypeAndValue)
{
    auto definition = Root("definition");
    TXMLElement* def = Add(definition.get(), "defattribute", {{"id", "1"}, {"type", "2"}});
    auto item = Root("catalogue_item");
    TXMLElement* attribute = Add(item.get(), "attribute", {{"attr_id", "1"}});
    TXMLElement* first = Add(attribute, "value", {{"val", "A"}});
    TXMLElement* second = Add(attribute, "value", {{"val", "B"}});

    TXMLElement* foundAttribute = nullptr;
    TXMLElement* foundValue = nullptr;
    // No "attr_type": false, although the value is there and is handed out.
    EXPECT_FALSE(GetCurrentItemValue(def, item.get(), nullptr, foundAttribute, foundValue));
    EXPECT_EQ(foundAttribute, attribute);
    EXPECT_EQ(foundValue, first);
    attribute->Attributes().SetFAttr("attr_type", "2");
    EXPECT_TRUE(GetCurrentItemValue(def, item.get(), second, foundAttribute, foundValue));
    EXPECT_EQ(foundValue, second);

    // Not a definition or not an item: the out arguments stay as they were.
    TXMLElement* untouched = item.get();
    // The item serves as a mark: it is neither null nor a possible result, so a write to the out
    // arguments would show. The three calls pass a root in place of a defattribute, an attribute
    // in place of an item, and null.
    foundAttribute = foundValue = untouched;
    EXPECT_FALSE(GetCurrentItemValue(definition.get(), item.get(), nullptr, foundAttribute, foundValue));
    EXPECT_FALSE(GetCurrentItemValue(def, attribute, nullptr, foundAttribute, foundValue));
    EXPECT_FALSE(GetCurrentItemValue(nullptr, item.get(), nullptr, foundAttribute, foundValue));
    EXPECT_EQ(foundAttribute, untouched);
    EXPECT_EQ(foundValue, untouched);

    // Without an attribute the current value is not handed back. With one, a current value comes
    // before the first, and the item, which is no attribute, yields null.
    EXPECT_EQ(GetValue(nullptr, first), nullptr);
    EXPECT_EQ(GetValue(attribute, second), second);
    EXPECT_EQ(GetValue(attribute, nullptr), first);
    EXPECT_EQ(GetValue(item.get(), nullptr), nullptr);

    Add(attribute, "note");
    // The list starts with an element that is no value, which tells adding from replacing: false
    // keeps it, true clears the list first. The note child is skipped in both.
    std::vector<TXMLElement*> list{item.get()};
    AddValues(attribute, &list, false);
    EXPECT_EQ(list, (std::vector<TXMLElement*>{item.get(), first, second}));
    AddValues(attribute, &list, true);
    EXPECT_EQ(list, (std::vector<TXMLElement*>{first, second}));
    // Without an attribute the list is left as it was, even though clearing is asked for.
    AddValues(nullptr, &list, true);
    AddValues(attribute, nullptr, true);
    EXPECT_EQ(list.size(), 2u);
}

struct FileKind {
    const char* name;
    int kind;
    const char* typeName;  // GetZEPFileTypeName of the name
};

// The quotes keep the empty name visible in the output.
void PrintTo(const FileKind& file, std::ostream* out) { *out << '"' << file.name << '"'; }

class FileKinds : public testing::TestWithParam<FileKind> {};

TEST_P(FileKinds, ByExtension)
{
    const FileKind& file = GetParam();
    EXPECT_EQ(GetZEPFileType(platform::FromUtf8(file.name)), file.kind) << file.name;
    EXPECT_EQ(platform::ToUtf8(GetZEPFileTypeName(platform::FromUtf8(file.name))), file.typeName) << file.name;
}

// The extension begins at the last dot of the last path part, so the folder "dir.jpg" gives "file"
// no kind. Case does not matter for the kind, and the extension is shown in capitals. An unknown
// one, even a bare dot, is kind 255 but still shown; with no dot there are no brackets.
INSTANTIATE_TEST_SUITE_P(
    Names, FileKinds,
    testing::Values(FileKind{"a.jpeg", 1, "Изображение (.JPEG)"}, FileKind{"A.JPEG", 1, "Изображение (.JPEG)"},
                    FileKind{"вид.сбоку.Jpg", 1, "Изображение (.JPG)"}, FileKind{"x.emf", 1, "Изображение (.EMF)"},
                    FileKind{"clip.Mpeg", 2, "Видео (.MPEG)"}, FileKind{"m.world", 3, "3D модель (.WORLD)"},
                    FileKind{"setup.bpl", 4, "Исполняемый файл (.BPL)"}, FileKind{"r.rtf", 5, "Документ (.RTF)"},
                    FileKind{"p.Sgml", 6, "Размеченный док-т (.SGML)"}, FileKind{"p.htm", 6, "Размеченный док-т (.HTM)"},
                    FileKind{"noextension", 255, "Файл"}, FileKind{"ends.in.dot.", 255, "Файл (.)"},
                    FileKind{"five.jpgxx", 255, "Файл (.JPGXX)"}, FileKind{"dir.jpg/file", 255, "Файл"},
                    FileKind{"", 255, "Файл"}));

TEST(FileKindNames, ByKindAndExtension)
{
    // This form takes the kind as given and puts the extension in brackets unchanged, so "bmp"
    // keeps its small letters and gets no dot. Kind 0 has no name of its own and is called a plain
    // file, like 255.
    EXPECT_EQ(platform::ToUtf8(GetZEPFileTypeName(3, "")), "3D модель");
    EXPECT_EQ(platform::ToUtf8(GetZEPFileTypeName(0, "")), "Файл");
    EXPECT_EQ(platform::ToUtf8(GetZEPFileTypeName(255, ".X")), "Файл (.X)");
    EXPECT_EQ(platform::ToUtf8(GetZEPFileTypeName(1, "bmp")), "Изображение (bmp)");
}

TEST(TypeNames, ByCodeAndText)
{
    // Text that is no number gives an empty name here, where DoGetText throws for such a type.
    const std::pair<const char*, const char*> names[] = {
        {"0", "Номер п/п"}, {"1", "Позиция на сх."}, {"2", "Строка"}, {"3", "Текст"}, {"4", "Файл"},
        {"5", "Ссылка"},    {"6", "Код"},            {"7", ""},       {"-1", ""},     {"x", ""},
        {"", ""}};
    for (const auto& [code, name] : names) EXPECT_EQ(platform::ToUtf8(GetTypeName(std::string(code))), name) << code;
    EXPECT_EQ(platform::ToUtf8(GetTypeName(0)), "Номер п/п");
    EXPECT_EQ(GetTypeName(7), "");
}

}  // namespace
