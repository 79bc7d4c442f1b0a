/*
 * Checks the schema document's rules on small element trees built in memory: which ids and
 * captions new elements get, how imported labels become products and callouts, and what removal
 * leaves behind. Add and Root build a tree, the document changes it, and Describe turns the result
 * back into one line, so a wrong attribute order fails as surely as a wrong value. FakeHost stands
 * in for the window and logs, in order, the callouts whose objects are removed. New ids come from
 * the root's maxid, so expected ids depend on the order of calls. The document takes root and host
 * as plain pointers, which is why both are declared before it.
 */
#include "callmarks/schema/schemadocument.h"

#include "groundkit/xmlunit.h"
#include "platform/exceptions.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <utility>

namespace {

using Attrs = std::initializer_list<std::pair<const char*, const char*>>;

// Test texts are written in UTF-8; the tree holds Windows-1251.
std::string W(const char* utf8) { return platform::FromUtf8(utf8); }

// Returns a pointer into the tree, not for the caller to free, so calls can be nested to build a
// branch: Add(Add(a, "product"), "note"). Values pass through W, while element and attribute names
// go in as written and so stay ASCII.
TXMLElement* Add(TXMLElement* parent, const char* name, Attrs attrs = {})
{
    TXMLElement* e = parent->AddItem();
    e->SetFElementName(name);
    for (const auto& [n, v] : attrs) e->Attributes().SetFAttr(n, W(v));
    return e;
}

// Sets no maxid of its own. A test that makes the document hand out ids has to pass one.
std::unique_ptr<TXMLElement> Root(Attrs attrs = {})
{
    auto root = std::make_unique<TXMLElement>();
    root->SetFElementName(kSchemaElem);
    for (const auto& [n, v] : attrs) root->Attributes().SetFAttr(n, W(v));
    return root;
}

// name(attr=value,...){children}, in UTF-8, attributes and children in order.
std::string Describe(const TXMLElement* e)
{
    // Calls itself once per level, so it suits shallow trees only; the deep-nesting test checks
    // counts and ids instead. A product with two attributes and no children reads
    // product(id=3,position=2), without braces.
    std::string s = e->ElementName() + "(";
    const TXMLAttributes& a = e->Attributes();
    for (int i = 0; i < a.Count(); ++i) s += (i ? "," : "") + a.Names(i) + "=" + platform::ToUtf8(a.Values(i));
    s += ")";
    if (e->Count()) {
        s += "{";
        for (int i = 0; i < e->Count(); ++i) s += (i ? " " : "") + Describe(e->Items(i));
        s += "}";
    }
    return s;
}

// The window's side: an active sheet, the import switch and the diagram.
struct FakeHost : ISchemaHost {
    // Null means that no sheet is active. Tests change it midway to see which calls read it
    // afresh.
    TXMLElement* sheet = nullptr;
    bool useSource = false;
    std::vector<std::string> removedObjects;  // "id" of each callout whose object left its diagram

    TXMLElement* ActiveSheet() const override { return sheet; }
    bool UseSourceFile() const override { return useSource; }
    void RemoveNoteObject(TXMLElement* note) override
    {
        // The document must call this only for a callout that has a diagram object, and while the
        // element is still alive, since its id is read on the next line.
        EXPECT_NE(note->Data(), nullptr);
        removedObjects.push_back(note->Attributes().GetFAttr(kIdAttr));
    }
};

// Only its address matters. All drawn callouts share it, so removals are told apart by the
// element's id and not by Data().
int gDiagramObject;  // stands for a callout's diagram object
// Gives the note back so that it can wrap Add in one expression.
TXMLElement* Drawn(TXMLElement* note)
{
    note->SetData(&gDiagramObject);
    return note;
}

// Pins the saved form byte for byte. Each character of a value is written as a decimal reference
// to its Unicode code point, although the tree holds Windows-1251: "Л" is the byte 0xCB in memory
// and &#1051; in the text. The first sheet has taken id 0, so maxid is already 1.
TEST(SchemaDocument, EmptySchemaWithColumnsIsSavedExactly)
{
    std::unique_ptr<TXMLElement> root = CreateEmptySchemaElement();
    AddColumnInfo(root.get());
    const char* lines[] = {
        "<foot_note_schema maxid=\"&#49;\">",
        "  <sheet id=\"&#48;\" caption=\"&#1051;&#1080;&#1089;&#1090;&#32;&#1089;&#1093;&#1077;&#1084;&#1099;\">",
        "  </sheet>",
        "  <col_description position=\"&#48;\" caption=\"&#185;&#32;&#1055;&#1086;&#1079;&#46;\" src_elem_name=\"&#112;&#114;&#111;&#100;&#117;&#99;&#116;\" src_attr_name=\"&#112;&#111;&#115;&#105;&#116;&#105;&#111;&#110;\">",
        "  </col_description>",
        "  <col_description position=\"&#49;\" caption=\"&#1053;&#1072;&#1080;&#1084;&#1077;&#1085;&#1086;&#1074;&#1072;&#1085;&#1080;&#1077;\" src_elem_name=\"&#112;&#114;&#111;&#100;&#117;&#99;&#116;\" src_attr_name=\"&#110;&#97;&#109;&#101;\">",
        "  </col_description>",
        "  <col_description position=\"&#50;\" caption=\"&#1054;&#1073;&#1086;&#1079;&#1085;&#1072;&#1095;&#1077;&#1085;&#1080;&#1077;\" src_elem_name=\"&#112;&#114;&#111;&#100;&#117;&#99;&#116;\" src_attr_name=\"&#99;&#111;&#100;&#101;\">",
        "  </col_description>",
        "  <col_description position=\"&#51;\" caption=\"&#1050;&#1086;&#1083;&#45;&#1074;&#1086;\" src_elem_name=\"&#110;&#111;&#116;&#101;\" src_attr_name=\"&#113;&#117;&#97;&#110;&#116;&#105;&#116;&#121;\">",
        "  </col_description>",
        "  <col_description position=\"&#52;\" caption=\"&#1052;&#1059;\" src_elem_name=\"&#110;&#111;&#116;&#101;\" src_attr_name=\"&#105;&#110;&#115;&#116;&#95;&#112;&#111;&#105;&#110;&#116;\">",
        "  </col_description>",
        "  <col_description position=\"&#53;\" caption=\"&#1055;&#1088;&#1080;&#1084;&#1077;&#1095;&#1072;&#1085;&#1080;&#1077;\" src_elem_name=\"&#110;&#111;&#116;&#101;\" src_attr_name=\"&#100;&#101;&#115;&#99;&#114;&#105;&#112;&#116;&#105;&#111;&#110;\">",
        "  </col_description>",
        "</foot_note_schema>",
    };
    std::string expected;
    // Every line ends in CR LF, the last one too.
    for (const char* line : lines) expected += std::string(line) + "\r\n";
    EXPECT_EQ(SaveXMLToString(root.get()), expected);
    EXPECT_EQ(root->Parent(), nullptr);

    // Existing column descriptions are not looked at: a second call appends six more.
    AddColumnInfo(root.get());
    // One sheet and twice six columns make 13, so the last description is at index 12.
    EXPECT_EQ(root->Count(), 13);
    EXPECT_EQ(Describe(root->Items(12)), "col_description(position=5,caption=Примечание,src_elem_name=note,src_attr_name=description)");
    AddColumnInfo(nullptr);
}

// The counter holds the next free id: it is handed out first and raised afterwards. From 7, two
// sheets get 7 and 8 and leave 9.
TEST(SchemaDocument, SheetsTakeTheNextIdOfTheRoot)
{
    auto root = Root({{"maxid", "7"}});
    // Has a maxid of its own as a decoy; it must still be 100 at the end.
    TXMLElement* other = Add(root.get(), "product", {{"maxid", "100"}});
    TSchemaDocument doc(root.get());
    TXMLElement* sheet = doc.AddSheetElem(root.get());
    EXPECT_EQ(Describe(sheet), "sheet(id=7,caption=Лист схемы)");
    EXPECT_EQ(root->Items(1), sheet);
    // A sheet added elsewhere still draws from the schema root.
    EXPECT_EQ(Describe(doc.AddSheetElem(other)), "sheet(id=8,caption=Лист схемы)");
    EXPECT_EQ(root->Attributes().GetFAttr(kMaxIdAttr), "9");
    EXPECT_EQ(other->Attributes().GetFAttr(kMaxIdAttr), "100");
    EXPECT_EQ(doc.AddSheetElem(nullptr), nullptr);
}

// Each part brings its own separator: the position a colon and two spaces, the code its brackets
// and two spaces. An empty position or code drops out with its separator, but an empty name leaves
// the spaces before it, as in "5:  ".
TEST(SchemaDocument, ProductCaption)
{
    struct Case {
        const char* position;
        const char* code;
        const char* name;
        const char* expected;
    } cases[] = {
        {"3", "АБ.123", "Болт", "3:  [АБ.123]  Болт"},
        {"3", "", "Болт", "3:  Болт"},
        {"", "", "Болт", "Болт"},
        {"5", "", "", "5:  "},
        {"", "К-1", "", "[К-1]  "},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        TXMLElement product;
        product.Attributes().SetFAttr(kNameAttr, W(c.name));
        product.Attributes().SetFAttr(kCodeAttr, W(c.code));
        product.Attributes().SetFAttr(kPositionAttr, W(c.position));
        // The caption comes back in Windows-1251 and is compared in UTF-8.
        EXPECT_EQ(platform::ToUtf8(TSchemaDocument::CreateProductCaption(&product)), c.expected)
            << c.position << "|" << c.code << "|" << c.name;
    }
    EXPECT_EQ(TSchemaDocument::CreateProductCaption(nullptr), "");
}

// Two rules meet here. Only show_quantity "0" hides the quantity; a missing, empty or odd value
// shows it. The quantity must then be greater than "0" as text, not as a number: "00" passes
// because it is longer, "abc" because 'a' is above '0', while "-1" fails because '-' (0x2D) is
// below '0' (0x30).
TEST(SchemaDocument, NoteTextShowsQuantityAboveZeroAsBytes)
{
    struct Case {
        std::optional<const char*> show;  // nullopt: attribute missing
        std::optional<const char*> quantity;
        const char* expected;
    } cases[] = {
        {"1", "3", "7  x3"},
        {std::nullopt, "3", "7  x3"},
        {"", "3", "7  x3"},
        {"yes", "3", "7  x3"},
        {"0", "3", "7"},
        {"1", "0", "7"},
        {"1", "", "7"},
        {"1", std::nullopt, "7"},
        {"1", "10", "7  x10"},
        {"1", "00", "7  x00"},
        {"1", "-1", "7"},
        {"1", "abc", "7  xabc"},
        {"1", "Б", "7  xБ"},  // bytes above 0x7F count as greater, not as negative
    };
    for (const Case& c : cases) {
        TXMLElement note;
        note.SetFElementName(kNoteElem);
        note.Attributes().SetFAttr(kCaptionAttr, "7");
        // A missing attribute is left unset rather than set to "", so that the two cases are
        // tested apart.
        if (c.show) note.Attributes().SetFAttr(kShowQuantityAttr, *c.show);
        if (c.quantity) note.Attributes().SetFAttr(kQuantityAttr, W(*c.quantity));
        EXPECT_EQ(platform::ToUtf8(TSchemaDocument::GetNoteText(&note)), c.expected)
            << (c.show ? *c.show : "(none)") << " / " << (c.quantity ? *c.quantity : "(none)");
    }
    EXPECT_EQ(TSchemaDocument::GetNoteText(nullptr), "");
}

// The path holds zero-based indexes from the top level down. Each is raised by one and joined with
// dots, so {9, 10} gives "10.11" and an empty path gives an empty string.
TEST(SchemaDocument, DefaultItemNumbers)
{
    const std::pair<std::vector<int>, const char*> cases[] = {
        {{0}, "1"}, {{2}, "3"}, {{1, 0}, "2.1"}, {{0, 1}, "1.2"}, {{0, 1, 0}, "1.2.1"}, {{9, 10}, "10.11"}, {{}, ""},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(TSchemaDocument::GetNewNotePosition(path), expected);
}

// Under a, the two direct products count; the note, the product one level further down and the
// differently cased "Product" do not.
TEST(SchemaDocument, ProductNumberCountsDirectSubProductsOnly)
{
    auto root = Root();
    Add(root.get(), "sheet");
    TXMLElement* a = Add(root.get(), "product");
    Add(a, "product");
    Add(a, "note");
    Add(Add(a, "product"), "product");
    Add(a, "Product");
    Add(root.get(), "product");
    EXPECT_EQ(TSchemaDocument::GetProductNumber(root.get()), 2);
    EXPECT_EQ(TSchemaDocument::GetProductNumber(a), 2);
    EXPECT_EQ(TSchemaDocument::GetProductNumber(a->Items(0)), 0);
    EXPECT_EQ(TSchemaDocument::GetProductNumber(nullptr), 0);
}

// Follows one counter through four creations: ids 3 and 4 go to products, 5 and 6 to callouts, and
// maxid ends at 7.
TEST(SchemaDocument, CreationDefaults)
{
    auto root = Root({{"maxid", "3"}});
    TXMLElement* sheet = Add(root.get(), "sheet", {{"id", "1"}});
    Add(root.get(), "product", {{"id", "0"}, {"position", "1"}});
    FakeHost host;
    host.sheet = sheet;
    TSchemaDocument doc(root.get(), &host);

    // A null parent means the schema root, where the new product goes after the sheet and the
    // existing product, at index 2. Its position comes from the path: {1} gives "2".
    TXMLElement* top = doc.AddProductElem(nullptr, {1});
    EXPECT_EQ(root->Items(2), top);
    EXPECT_EQ(Describe(top), "product(id=3,position=2)");
    TXMLElement* sub = doc.AddProductElem(top, {1, 0});
    EXPECT_EQ(Describe(sub), "product(id=4,position=2.1)");
    EXPECT_EQ(sub->Parent(), top);

    // sheet_ref=1 is the id of the host's active sheet, and the caption is top's position.
    TXMLElement* area = doc.AddNoteElem(top, true);
    EXPECT_EQ(Describe(area), "note(id=5,sheet_ref=1,is_area=1,caption=2,quantity=1,show_quantity=0)");
    // The caption is the product's number at that moment and does not follow it.
    top->Attributes().SetFAttr(kPositionAttr, "9");
    // Without an active sheet the callout is still made, with sheet_ref present but empty.
    host.sheet = nullptr;
    TXMLElement* leader = doc.AddNoteElem(top, false);
    EXPECT_EQ(Describe(leader), "note(id=6,sheet_ref=,is_area=0,caption=9,quantity=1,show_quantity=0)");
    EXPECT_EQ(top->Items(top->Count() - 1), leader);
    EXPECT_EQ(area->Attributes().GetFAttr(kCaptionAttr), "2");
    // A null product gives no callout and uses up no id, as the counter check below shows.
    EXPECT_EQ(doc.AddNoteElem(nullptr, true), nullptr);
    EXPECT_EQ(root->Attributes().GetFAttr(kMaxIdAttr), "7");
}

// A missing and an empty sheet_ref are both filled with the active sheet's id. A reference that is
// already set is kept, even "2" here, which matches no sheet in the tree.
TEST(SchemaDocument, NotesWithoutSheetGoToTheActiveSheet)
{
    auto root = Root();
    TXMLElement* sheet = Add(root.get(), "sheet", {{"id", "4"}});
    TXMLElement* product = Add(root.get(), "product");
    TXMLElement* missing = Add(product, "note");
    TXMLElement* empty = Add(product, "note", {{"sheet_ref", ""}});
    TXMLElement* elsewhere = Add(product, "note", {{"sheet_ref", "2"}});
    FakeHost host;
    TSchemaDocument doc(root.get(), &host);
    doc.NormaliseSheetRef(missing);  // no active sheet yet: stays empty
    EXPECT_EQ(Describe(missing), "note()");
    host.sheet = sheet;
    for (TXMLElement* note : {missing, empty, elsewhere}) doc.NormaliseSheetRef(note);
    EXPECT_EQ(Describe(product), "product(){note(sheet_ref=4) note(sheet_ref=4) note(sheet_ref=2)}");
    doc.NormaliseSheetRef(nullptr);
}

// An import element as the wizard leaves it: two labels read from a drawing.
std::unique_ptr<TXMLElement> TwoLabels()
{
    // The second label has no description, so the tests also see that none is made up for it.
    auto import = std::make_unique<TXMLElement>();
    import->SetFElementName("notes_schema");
    Add(import.get(), "acad_note", {{"x", "10"}, {"y", "20"}, {"width", "30"}, {"height", "15"}, {"text", "5"},
                                    {"description", "Болт крепления"}});
    Add(import.get(), "acad_note", {{"x", "40"}, {"y", "50"}, {"width", "12"}, {"height", "8"}, {"text", "6"}});
    return import;
}

// With the import switch on, each label becomes a product that holds a callout, both in place
// inside the import element. The ids interleave, product before its callout: 10 and 11, then 12
// and 13. The label's own attributes follow in the callout in reverse order, from description back
// to x, and the caption from its text comes last.
TEST(SchemaDocument, MakeTreeWithSourceDrawingMakesAreaCallouts)
{
    auto root = Root({{"maxid", "10"}});
    FakeHost host;
    host.useSource = true;
    TSchemaDocument doc(root.get(), &host);
    auto import = TwoLabels();
    doc.MakeTree(import.get());
    EXPECT_EQ(Describe(import.get()),
              "notes_schema(){"
              "product(id=10,name=5,position=5){note(position=5,name=5,id=11,description=Болт крепления,text=5,"
              "height=15,width=30,y=20,x=10,caption=5)} "
              "product(id=12,name=6,position=6){note(position=6,name=6,id=13,text=6,height=8,width=12,y=50,x=40,"
              "caption=6)}}");
    EXPECT_EQ(root->Attributes().GetFAttr(kMaxIdAttr), "14");
    EXPECT_EQ(root->Count(), 0);  // the caller moves the products into the schema
}

// With the switch off no callouts are made, so each element takes one id and the geometry and
// description are dropped.
TEST(SchemaDocument, MakeTreeWithoutSourceDrawingKeepsOnlyProductAttributes)
{
    auto root = Root({{"maxid", "0"}});
    FakeHost host;
    TSchemaDocument doc(root.get(), &host);
    auto import = TwoLabels();
    // Typed by the user when only a picture was loaded, and a label without text.
    Add(import.get(), "item", {{"name", "Шайба 10"}, {"position", "2.4"}, {"ref", "x"}});
    // A label without text is not skipped: it becomes a product with empty name and position, and
    // takes id 3.
    Add(import.get(), "acad_note", {{"x", "1"}, {"y", "2"}});
    doc.MakeTree(import.get());
    EXPECT_EQ(Describe(import.get()),
              "notes_schema(){product(id=0,name=5,position=5) product(id=1,name=6,position=6) "
              "product(name=Шайба 10,position=2.4,id=2) product(id=3,name=,position=)}");
}

// Conversion happens in place, so the pointer to the label stays good. The old id and caption are
// overwritten where they stand, which keeps the attribute order id, text, caption.
TEST(SchemaDocument, ConvertToNoteAndConvertElement)
{
    auto root = Root({{"maxid", "2"}});
    // There is no host here; ConvertElement then makes a plain product without a callout, as it
    // does with the import switch off.
    TSchemaDocument doc(root.get());
    auto import = std::make_unique<TXMLElement>();
    TXMLElement* label = Add(import.get(), "acad_note", {{"id", "old"}, {"text", "А-3"}, {"caption", "x"}});
    doc.ConvertToNote(label);
    EXPECT_EQ(Describe(label), "note(id=2,text=А-3,caption=А-3)");

    // A parentless element is not taken over.
    TXMLElement lone;
    lone.Attributes().SetFAttr(kTextAttr, "4");
    // Besides leaving the element as it was, this takes no id: the next conversion gets 3, right
    // after the 2 above.
    doc.ConvertElement(&lone);
    EXPECT_EQ(Describe(&lone), "(text=4)");
    doc.ConvertElement(Add(import.get(), "acad_note", {{"text", "4"}}));
    EXPECT_EQ(Describe(import->Items(1)), "product(id=3,name=4,position=4)");
}

// Two sheets; a product whose first two callouts lie on sheet 0, a third on
// sheet 1; a sub-product with one on each; a callout directly under the root.
struct RemovalFixture {
    // Members are initialised in the order they are declared, and this order matters: the root
    // must exist before anything is added to it, and root and host before doc, which points to
    // both.
    std::unique_ptr<TXMLElement> root = Root({{"maxid", "20"}});
    TXMLElement* sheet0 = Add(root.get(), "sheet", {{"id", "0"}});
    TXMLElement* sheet1 = Add(root.get(), "sheet", {{"id", "1"}});
    TXMLElement* product = Add(root.get(), "product", {{"id", "2"}});
    // Filled in by the constructor, because the sub-product has to come after the three callouts;
    // the expected removal orders rely on that.
    TXMLElement* sub = nullptr;
    FakeHost host;
    TSchemaDocument doc{root.get(), &host};

    RemovalFixture()
    {
        Drawn(Add(product, "note", {{"id", "3"}, {"sheet_ref", "0"}}));
        Drawn(Add(product, "note", {{"id", "4"}, {"sheet_ref", "0"}}));
        Drawn(Add(product, "note", {{"id", "5"}, {"sheet_ref", "1"}}));
        sub = Add(product, "product", {{"id", "6"}});
        Drawn(Add(sub, "note", {{"id", "7"}, {"sheet_ref", "0"}}));
        Drawn(Add(sub, "note", {{"id", "8"}, {"sheet_ref", "1"}}));
        // Neither a product nor a callout, so removing a sheet's callouts must leave it alone.
        Add(product, "extra", {{"id", "9"}});
        Drawn(Add(root.get(), "note", {{"id", "10"}, {"sheet_ref", "0"}}));
        AddColumnInfo(root.get());
    }
};

// Callouts go from the last child to the first, at every level: 10 under the root, then 7 in the
// sub-product, then 4 and 3. In that direction a removal does not shift the siblings still to be
// visited.
TEST(SchemaDocument, RemovingASheetsCalloutsLeavesTheOthers)
{
    RemovalFixture f;
    f.doc.RemoveNoteBySheet(f.root.get(), f.sheet0);
    EXPECT_EQ(f.host.removedObjects, (std::vector<std::string>{"10", "7", "4", "3"}));
    EXPECT_EQ(Describe(f.product),
              "product(id=2){note(id=5,sheet_ref=1) product(id=6){note(id=8,sheet_ref=1)} extra(id=9)}");
    EXPECT_EQ(f.root->Count(), 9);  // two sheets, the product, six columns
    // A null in either place does nothing, so the log stays at four.
    f.doc.RemoveNoteBySheet(f.root.get(), nullptr);
    f.doc.RemoveNoteBySheet(nullptr, f.sheet1);
    EXPECT_EQ(f.host.removedObjects.size(), 4u);
}

// Called on the root, RemoveProduct empties it of products and callouts but keeps the root itself.
// Sheets, columns and even an unknown element such as legend stay, in their order.
TEST(SchemaDocument, RemoveProductOnRootKeepsSheetsAndColumns)
{
    RemovalFixture f;
    Add(f.root.get(), "legend");
    f.doc.RemoveProduct(f.root.get());
    EXPECT_EQ(f.host.removedObjects, (std::vector<std::string>{"10", "8", "7", "5", "4", "3"}));
    std::string names;
    for (int i = 0; i < f.root->Count(); ++i) names += f.root->Items(i)->ElementName() + " ";
    EXPECT_EQ(names, "sheet sheet col_description col_description col_description col_description "
                     "col_description col_description legend ");
    EXPECT_EQ(Describe(f.root->Items(2)),
              "col_description(position=0,caption=№ Поз.,src_elem_name=product,src_attr_name=position)");
}

// The callouts inside the sub-product leave the diagram, last one first, and the product loses
// that child alone. f.sub is not used after the call.
TEST(SchemaDocument, RemoveProductTakesItOutOfItsParent)
{
    RemovalFixture f;
    f.doc.RemoveProduct(f.sub);
    EXPECT_EQ(f.host.removedObjects, (std::vector<std::string>{"8", "7"}));
    EXPECT_EQ(Describe(f.product),
              "product(id=2){note(id=3,sheet_ref=0) note(id=4,sheet_ref=0) note(id=5,sheet_ref=1) extra(id=9)}");

    // The schema root is the host's and survives whatever it is called.
    auto productRoot = std::make_unique<TXMLElement>();
    // Named like an ordinary product on purpose: the document must know its root by identity, not
    // by element name.
    productRoot->SetFElementName(kProductElem);
    Add(productRoot.get(), "product");
    TSchemaDocument other(productRoot.get());
    other.RemoveProduct(productRoot.get());
    EXPECT_EQ(Describe(productRoot.get()), "product()");
    other.RemoveProduct(nullptr);
}

// A chain of products, each with one drawn callout on sheet 0, nested far
// deeper than a walk on the call stack survives.
TEST(SchemaDocument, DeeplyNestedProductsAreWalkedAndRemoved)
{
    constexpr int kDepth = 300000;
    std::unique_ptr<TXMLElement> root = Root({{"maxid", "1"}});
    TXMLElement* sheet = Add(root.get(), "sheet", {{"id", "0"}});
    TXMLElement* product = root.get();
    // Each product gets its callout before the next product, so a walk from last child to first
    // goes down the whole chain before it removes anything. When the loop ends, product is the
    // deepest one.
    for (int i = 0; i < kDepth; ++i) {
        product = Add(product, "product");
        product->Attributes().SetFAttr("id", "p" + std::to_string(i));
        Drawn(Add(product, "note", {{"sheet_ref", "0"}}))->Attributes().SetFAttr("id", "n" + std::to_string(i));
    }
    // The starting element is not counted itself, so the root sees all the levels and the deepest
    // product sees none.
    EXPECT_EQ(TSchemaDocument::ProductDepth(root.get()), kDepth);
    EXPECT_EQ(TSchemaDocument::ProductDepth(product), 0);

    FakeHost host;
    TSchemaDocument doc(root.get(), &host);
    doc.RemoveNoteBySheet(root.get(), sheet);
    // Stops the test on a wrong size, since front and back need a vector that is not empty.
    ASSERT_EQ(host.removedObjects.size(), size_t(kDepth));
    EXPECT_EQ(host.removedObjects.front(), "n" + std::to_string(kDepth - 1));  // the deepest first
    EXPECT_EQ(host.removedObjects.back(), "n0");
    EXPECT_EQ(product->Count(), 0);

    // The callouts are gone by now, so this takes out the bare chain, again without a call per
    // level.
    doc.RemoveProduct(root.get());
    ASSERT_EQ(root->Count(), 1);
    EXPECT_EQ(root->Items(0), sheet);
}

// The depth is that of the longest unbroken chain of products. The product under legend adds
// nothing because the chain is broken there, a note is no level, and a second product beside the
// first does not deepen the chain.
TEST(SchemaDocument, ProductDepthCountsProductLevelsOnly)
{
    std::unique_ptr<TXMLElement> root = Root();
    EXPECT_EQ(TSchemaDocument::ProductDepth(root.get()), 0);
    TXMLElement* a = Add(root.get(), "product");
    Add(Add(root.get(), "legend"), "product");  // not under a product chain of the root
    EXPECT_EQ(TSchemaDocument::ProductDepth(root.get()), 1);
    Add(Add(a, "product"), "note");
    Add(a, "product");
    EXPECT_EQ(TSchemaDocument::ProductDepth(root.get()), 2);
    EXPECT_EQ(TSchemaDocument::ProductDepth(nullptr), 0);
}

// A callout whose Data() is null has not been drawn, and RemoveNote leaves it alone: the host is
// not told and the element stays, at index 5 after three callouts, the sub-product and extra.
TEST(SchemaDocument, RemoveNoteNeedsADiagramObject)
{
    RemovalFixture f;
    TXMLElement* undrawn = Add(f.product, "note", {{"id", "11"}, {"sheet_ref", "0"}});
    f.doc.RemoveNote(undrawn);
    f.doc.RemoveNote(nullptr);
    EXPECT_TRUE(f.host.removedObjects.empty());
    EXPECT_EQ(f.product->IndexOf(undrawn), 5);

    // Index 1 is callout 4. Once it is removed, callout 5 moves up to that index, and drawn must
    // not be used again.
    TXMLElement* drawn = f.product->Items(1);
    f.doc.RemoveNote(drawn);
    EXPECT_EQ(f.host.removedObjects, std::vector<std::string>{"4"});
    EXPECT_EQ(f.product->Count(), 5);
    EXPECT_EQ(f.product->Items(1)->Attributes().GetFAttr(kIdAttr), "5");
}

// "1a" is not a number, so asking for a new id throws. The id must therefore be obtained before
// the tree is touched, or a failed call would leave a half-made element behind.
TEST(SchemaDocument, BadIdCounterRaisesAndChangesNothing)
{
    // Each function gets the document, the root and the product. The product's first child is the
    // import element, and that one's first child is the label.
    const std::pair<const char*, std::function<void(TSchemaDocument&, TXMLElement*, TXMLElement*)>> cases[] = {
        {"AddSheetElem", [](TSchemaDocument& d, TXMLElement* root, TXMLElement*) { d.AddSheetElem(root); }},
        {"AddProductElem", [](TSchemaDocument& d, TXMLElement*, TXMLElement* p) { d.AddProductElem(p, {0, 0}); }},
        {"AddNoteElem", [](TSchemaDocument& d, TXMLElement*, TXMLElement* p) { d.AddNoteElem(p, false); }},
        {"MakeTree", [](TSchemaDocument& d, TXMLElement*, TXMLElement* p) { d.MakeTree(p->Items(0)); }},
        {"ConvertToProduct", [](TSchemaDocument& d, TXMLElement*, TXMLElement* p) { d.ConvertToProduct(p->Items(0)->Items(0)); }},
        {"ConvertToNote", [](TSchemaDocument& d, TXMLElement*, TXMLElement* p) { d.ConvertToNote(p->Items(0)->Items(0)); }},
    };
    // Both settings are run, because the switch decides whether an import makes callouts as well
    // as products.
    for (const bool useSource : {false, true}) {
        for (const auto& [name, run] : cases) {
            // Built anew for every case, so that one failing case cannot spoil the next.
            auto root = Root({{"maxid", "1a"}});
            Add(root.get(), "sheet", {{"id", "0"}});
            TXMLElement* product = Add(root.get(), "product", {{"id", "1"}, {"position", "1"}});
            TXMLElement* import = Add(product, "notes_schema");
            Add(import, "acad_note", {{"x", "1"}, {"text", "5"}});
            FakeHost host;
            host.sheet = root->Items(0);
            host.useSource = useSource;
            TSchemaDocument doc(root.get(), &host);
            // The saved text covers names, attributes and order at once, so any trace of a failed
            // call shows up in the comparison.
            const std::string before = SaveXMLToString(root.get());
            EXPECT_THROW(run(doc, root.get(), product), platform::EConvertError) << name;
            EXPECT_EQ(SaveXMLToString(root.get()), before) << name << (useSource ? " with source" : "");
        }
    }
}

// The bundled sample is what the demo and the editor open first: it must
// hold together as a schema.
TEST(SchemaDocument, BundledSampleIsAConsistentSchema)
{
    // Found relative to this source file's path at compile time, so the test needs the source tree
    // in place when it runs.
    const std::string path =
        (std::filesystem::path(__FILE__).parent_path() / "../../resources/samples/sample_schema.xml").string();
    std::unique_ptr<TXMLElement> root = LoadXMLFromFile(path);
    ASSERT_NE(root, nullptr) << path;
    EXPECT_EQ(root->ElementName(), kSchemaElem);
    // std::stoi throws on a missing or non-numeric value, which fails the test as well.
    const int maxId = std::stoi(root->Attributes().GetFAttr(kMaxIdAttr));

    std::set<std::string> sheets, ids;
    int columns = 0, notes = 0, areas = 0, leaders = 0;
    for (TXMLElement* e : root->Children(true, false)) {
        const std::string id = e->Attributes().GetFAttr(kIdAttr);
        if (e->ElementName() == kColDescriptionElem) {
            ++columns;
            continue;
        }
        // Sheets, products and callouts share one set of ids. Columns were skipped above, as they
        // carry none.
        EXPECT_TRUE(ids.insert(id).second) << "repeated id " << id;
        // maxid is the next id to be given out, so an id equal to it or above could later be
        // repeated.
        EXPECT_LT(std::stoi(id), maxId);
        if (e->ElementName() == kSheetElem) sheets.insert(id);
    }
    // A second pass, made once all sheet ids are known, so that a callout may stand before its
    // sheet in the file.
    for (TXMLElement* e : root->Children(true, false)) {
        if (e->ElementName() != kNoteElem) continue;
        ++notes;
        EXPECT_EQ(e->Parent()->ElementName(), kProductElem);
        EXPECT_TRUE(sheets.count(e->Attributes().GetFAttr(kSheetRefAttr))) << e->Attributes().GetFAttr(kIdAttr);
        (e->Attributes().GetFAttr(kIsAreaAttr) == "0" ? leaders : areas)++;
    }
    EXPECT_EQ(sheets.size(), 2u);
    EXPECT_EQ(columns, 6);
    // A callout counts as a leader only if is_area is exactly "0"; any other value, or none,
    // counts as an area.
    EXPECT_GT(leaders, 0);
    EXPECT_GT(areas, 0);
    EXPECT_GE(notes, 4);
}

}  // namespace
