/*
 * Checks the conversion between the element tree, whose strings are Windows-1251 bytes, and plain
 * XML 1.0 in UTF-8. Trees built by hand or loaded from stored text go through ExportXml, plain XML
 * goes through ImportXml, and the outcome is compared as bytes, usually after saving the tree
 * again. Whatever one side cannot hold must be refused with an exact message instead of being
 * altered silently; ErrorOf turns such a refusal into a string for the tables of cases. The later
 * tests use very wide and very deep documents, where quadratic work or output held whole would
 * show.
 */
#include "host/xmlexchange.h"

#include "groundkit/xmlunit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <string>
#include <utility>
#include <vector>

namespace {

using workbench::ExportXml;
using workbench::ImportXml;

// Index -1 appends, so children and attributes keep the order of the calls, which the expected
// texts rely on. The returned pointer serves to nest further elements; the caller does not delete
// it.
TXMLElement* Add(TXMLElement* parent, const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& attrs = {})
{
    TXMLElement* e = parent->AddItem(-1);
    e->SetFElementName(name);
    for (const auto& [n, v] : attrs) e->Attributes().SetFAttr(n, v);
    return e;
}

std::unique_ptr<TXMLElement> Schema()
{
    auto root = std::make_unique<TXMLElement>();
    root->SetFElementName("foot_note_schema");
    root->Attributes().SetFAttr("maxid", "3");
    // Лист №1, a value with every character that needs escaping, tab, CR and LF
    Add(root.get(), "sheet", {{"id", "0"}, {"name", "\xCB\xE8\xF1\xF2 \xB9" "1 \x88"}});
    // Tab, CR and LF inside a value have to leave as references: an XML parser turns them into
    // blanks when they stand there literally.
    TXMLElement* product = Add(root.get(), "product", {{"id", "1"}, {"text", "a&b <c> \"d\" 'e'\tf\r\ng"}, {"empty", ""}});
    Add(product, "note", {{"id", "2"}});
    Add(root.get(), "col_description");
    return root;
}

// A case that is wrongly accepted yields "(no error)" and so fails the comparison with its
// message. Exceptions of other types are not caught and end the test.
std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EXMLError& e) {
        return e.Message();
    }
    return "(no error)";
}

TEST(XmlExchange, ExportWritesPlainXmlInUtf8)
{
    // Single quotes stay as they are because values are written in double quotes. An empty value
    // is kept, an element without children becomes one empty tag, and lines end in LF, unlike the
    // stored layout. The byte 88 becomes the three bytes of the euro sign.
    EXPECT_EQ(ExportXml(Schema().get()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<foot_note_schema maxid=\"3\">\n"
              "  <sheet id=\"0\" name=\"\xD0\x9B\xD0\xB8\xD1\x81\xD1\x82 \xE2\x84\x96" "1 \xE2\x82\xAC\"/>\n"
              "  <product id=\"1\" text=\"a&amp;b &lt;c&gt; &quot;d&quot; 'e'&#9;f&#13;&#10;g\" empty=\"\">\n"
              "    <note id=\"2\"/>\n"
              "  </product>\n"
              "  <col_description/>\n"
              "</foot_note_schema>\n");
}

TEST(XmlExchange, ExportThenImportSavesTheSameBytes)
{
    auto original = Schema();
    std::string all;  // every byte a value may hold inside
    // Leaves out the control characters XML 1.0 forbids and the byte 98, which has no character in
    // Windows-1251.
    for (int b = 1; b < 256; ++b)
        if (b >= 0x20 || b == '\t' || b == '\r' || b == '\n')
            if (b != 0x98) all += char(b);
    // The x at each end protects the tab that comes first in the list from being trimmed. The
    // padded value does lose its blanks, but already in the first save, so the text compared later
    // has none.
    Add(original.get(), "bytes", {{"all", "x" + all + "x"}, {"padded", "  trimmed on saving  "}});
    TXMLElement* deep = original.get();
    for (int i = 0; i < 2000; ++i) deep = Add(deep, "level");

    const std::string text = SaveXMLToString(original.get());
    // Exports the tree loaded from the saved text, not the original: import would refuse the
    // untrimmed value.
    auto back = ImportXml(ExportXml(LoadXMLFromString(text).get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(SaveXMLToString(back.get()), text);
}

TEST(XmlExchange, ExportRefusesWhatXmlCannotHold)
{
    // Each function spoils a tree in one way. The byte in a message is decimal, so 1F is reported
    // as 31 and 98 as 152. A colon is refused in names although XML itself allows it, in step with
    // import, which takes no namespaces.
    const std::pair<std::function<void(TXMLElement*)>, std::string> cases[] = {
        {[](TXMLElement* r) { Add(r, ""); }, "element name '' is not an XML name"},
        {[](TXMLElement* r) { Add(r, "two words"); }, "element name 'two words' is not an XML name"},
        {[](TXMLElement* r) { Add(r, "1st"); }, "element name '1st' is not an XML name"},
        {[](TXMLElement* r) { Add(r, "ns:name"); }, "element name 'ns:name' is not an XML name"},
        {[](TXMLElement* r) { Add(r, "a", {{"x=y", "1"}}); }, "attribute name 'x=y' of element 'a' is not an XML name"},
        {[](TXMLElement* r) { Add(r, "a", {{"v", "a\x01z"}}); },
         "attribute 'v' of element 'a' holds the byte 1, which XML 1.0 cannot hold"},
        {[](TXMLElement* r) { Add(r, "a", {{"v", "a\x1Fz"}}); },
         "attribute 'v' of element 'a' holds the byte 31, which XML 1.0 cannot hold"},
        {[](TXMLElement* r) { Add(r, "a", {{"v", "\x98"}}); },
         "attribute 'v' of element 'a' holds the byte 152, which XML 1.0 cannot hold"},
    };
    for (const auto& [make, message] : cases) {
        // A new root for each case, so that a refused child cannot cause the next error.
        TXMLElement root;
        root.SetFElementName("r");
        make(&root);
        EXPECT_EQ(ErrorOf([&] { ExportXml(&root); }), message);
    }
    TXMLElement cyrillic;
    cyrillic.SetFElementName("\xE8\xE7\xE4\xE5\xEB\xE8\xE5_1");  // изделие_1 is an XML name
    EXPECT_NE(ExportXml(&cyrillic).find("<\xD0\xB8\xD0\xB7"), std::string::npos);
}

TEST(XmlExchange, ImportRefusesWhatTheFormatCannotHold)
{
    const std::pair<std::string, std::string> cases[] = {
        {"<a>\n  text\n</a>", "line 3: text content is not supported"},
        {"<a><![CDATA[x]]></a>", "line 1: text content is not supported"},
        {"<a xmlns=\"urn:x\"/>", "line 1: namespaces are not supported"},
        {"<p:a xmlns:p=\"urn:x\"/>", "line 1: namespaces are not supported"},
        {"<a xml:lang=\"ru\"/>", "line 1: namespaces are not supported"},
        {"<a v=\"\xE6\x97\xA5\"/>", "line 1: a value has characters outside Windows-1251"},
        {"<\xCE\xA9/>", "line 1: element name has characters outside Windows-1251"},
        {"<Sheet/>", "line 1: element name 'Sheet' has capital letters, which the format reads back in lower case"},
        {"<a\n V=\"1\"/>", "line 2: attribute name 'V' has capital letters, which the format reads back in lower case"},
        {"<a v=\" x\"/>", "line 1: the value of attribute 'v' of element 'a' begins or ends with blanks, which the format drops"},
        {"<a v=\"x&#10;\"/>", "line 1: the value of attribute 'v' of element 'a' begins or ends with blanks, which the format drops"},
        {"<!DOCTYPE a [<!ENTITY e \"x\">]><a/>", "line 1: document type declarations are not supported"},
        // Qt's reader lets a control character through in a name (a fuzzer finding).
        {"<a mmaxi\x16=\"3\"/>", "line 1: attribute name 'mmaxi\x16' is not an XML name"},
    };
    for (const auto& [xml, message] : cases) {
        std::unique_ptr<TXMLElement> root;
        EXPECT_EQ(ErrorOf([&] { root = ImportXml(xml); }), message) << xml;
        // The exception leaves before the assignment, so no partial tree reaches the caller.
        EXPECT_FALSE(root);
    }
    // Malformed XML carries the parser's own words after the line.
    for (const std::string xml : {"", "<a>", "<a></b>", "<a v=1/>", "<a/><b/>", "garbage"}) {
        const std::string message = ErrorOf([&] { ImportXml(xml); });
        // Only the start is compared, as the rest is the library's wording. Input wrongly accepted
        // gives "(no error)", which fails this as well.
        EXPECT_EQ(message.rfind("line ", 0), 0u) << xml << ": " << message;
    }
}

TEST(XmlExchange, ImportSkipsCommentsAndInstructions)
{
    // A byte order mark, comments, an instruction and the blanks between tags must all disappear
    // without counting as text content.
    auto root = ImportXml(
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made elsewhere -->\n<r a=\"1\">\n  <?app hint?>\n"
        "  <c b=\"x&#9;y\" d=\"\xD0\x81\"/><!-- -->\n</r>\n");
    ASSERT_TRUE(root);
    EXPECT_EQ(SaveXMLToString(root.get()),
              "<r a=\"&#49;\">\r\n  <c b=\"&#120;&#9;&#121;\" d=\"&#1025;\">\r\n  </c>\r\n</r>\r\n");
}

// A start tag with many attributes is read apart from Qt's reader: it must
// come out exactly as a small one does, the same tree or the same failure.
TEST(XmlExchange, ManyAttributesReadAsFewDo)
{
    std::string padding;
    // The attributes p0 to p69 are harmless by themselves; they only turn the small tag into one
    // with many attributes.
    for (int i = 0; i < 70; ++i) padding += " p" + std::to_string(i) + "=\"1\"";
    const std::string cases[] = {
        "v=\"a&amp;b &lt;&gt; &quot;&apos; &#1051;&#x41B;\"",
        "v='single \"quoted\"'",
        "v=\"line\nbreak\ttab\r\nend\"",
        "v = \"blanks around\"",
        "\n  v=\"on the next line\"",
        "v=\"\xD0\x9B\xD0\xB8\xD1\x81\xD1\x82\"",
        "v=\"1\" v=\"2\"",
        "xmlns=\"urn:x\"",
        "p:v=\"1\" xmlns:p=\"urn:x\"",
        "xml:lang=\"ru\"",
        "v=\"&undefined;\"",
        "v=\"a<b\"",
        "v=\" x\"",
        "V=\"1\"",
        "v=\"\xE6\x97\xA5\"",
        "v=1",
        "v=\"1\"w=\"2\"",
    };
    for (const std::string& attrs : cases) {
        SCOPED_TRACE(attrs);
        std::unique_ptr<TXMLElement> few, many;
        const std::string fewError = ErrorOf([&] { few = ImportXml("<r>\n<a " + attrs + "/>\n</r>"); });
        // The padding comes after the attributes under test and holds no line break, so both
        // documents must name the same line in their errors.
        const std::string manyError = ErrorOf([&] { many = ImportXml("<r>\n<a " + attrs + padding + "/>\n</r>"); });
        EXPECT_EQ(manyError, fewError);
        // When both were refused, the equal messages are the whole result and there is no tree to
        // compare.
        if (!few || !many) continue;
        TXMLAttributes& extra = many->Items(0)->Attributes();
        EXPECT_EQ(extra.Count(), few->Items(0)->Attributes().Count() + 70);
        // Once the padding is taken out again, the two trees must save to identical bytes, which
        // covers values and order.
        for (int i = 0; i < 70; ++i) extra.Remove("p" + std::to_string(i));
        EXPECT_EQ(SaveXMLToString(many.get()), SaveXMLToString(few.get()));
    }
    EXPECT_EQ(ErrorOf([&] { ImportXml("<r>\n<q:a xmlns:q=\"urn:q\"" + padding + "/>\n</r>"); }),
              "line 2: namespaces are not supported");
}

// Repeats are looked for through a hash set: checked one against all before,
// this many would take far longer than a test may run.
TEST(XmlExchange, ImportTakesAnElementWithAVeryLargeNumberOfAttributes)
{
    constexpr int kCount = 300000;
    std::string xml = "<r>\n<a";
    // The values repeat after 97, so a lookup that lands on the wrong attribute is likely to show:
    // n12345 must hold 26.
    for (int i = 0; i < kCount; ++i) xml += " n" + std::to_string(i) + "=\"" + std::to_string(i % 97) + "\"";
    xml += "></a>\n</r>";
    const std::unique_ptr<TXMLElement> root = ImportXml(xml);
    ASSERT_TRUE(root);
    const TXMLAttributes& a = root->Items(0)->Attributes();
    ASSERT_EQ(a.Count(), kCount);
    EXPECT_EQ(a.NameView(kCount - 1), "n" + std::to_string(kCount - 1));
    EXPECT_EQ(a.AttrView("n12345"), std::to_string(12345 % 97));
    // The last ten characters are the end of the start tag and the two closing tags. They are cut
    // off and put back after a second n7, which lies almost 300000 attributes behind the first.
    EXPECT_EQ(ErrorOf([&] { ImportXml(xml.substr(0, xml.size() - 10) + " n7=\"x\"></a>\n</r>"); }),
              "line 2: Attribute 'n7' redefined.");
}

// A million levels: the text stays linear in the depth (the indentation
// stops growing) and comes out in pieces, never whole.
TEST(XmlExchange, ExportOfAVeryDeepDocumentGoesOutInPieces)
{
    constexpr int kDepth = 1000000;
    std::string text;
    for (int i = 0; i < kDepth; ++i) text += "<a>";
    for (int i = 0; i < kDepth; ++i) text += "</a>";
    const std::unique_ptr<TXMLElement> root = LoadXMLFromString(text);
    ASSERT_TRUE(root);
    size_t total = 0, largest = 0, lines = 0;
    std::string head, tail;
    // Keeps only counts and the two ends of the output, since collecting it whole would defeat the
    // purpose.
    workbench::ExportXml(root.get(), [&](std::string_view piece) {
        total += piece.size();
        largest = std::max(largest, piece.size());
        lines += size_t(std::count(piece.begin(), piece.end(), '\n'));
        if (head.size() < 200) head += piece.substr(0, 200);
        // Keeps the last 200 characters. Taking the maximum first stops the unsigned subtraction
        // from wrapping: with 150 characters it cuts at 0, with 500 at 300.
        tail = std::string(tail + std::string(piece)).substr(std::max<size_t>(tail.size() + piece.size(), 200) - 200);
    });
    // One declaration, 999999 start tags, one empty tag and 999999 end tags make 2000000 lines.
    EXPECT_EQ(lines, size_t(2 * kDepth));  // the declaration, and the deepest is one empty tag
    // Two more blanks at every level would add up to about two million million bytes; the limit
    // allows 200 per level.
    EXPECT_LT(total, size_t(200) * kDepth);
    EXPECT_LT(largest, size_t(1) << 20);
    const std::string first = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n  <a>\n", last = "  </a>\n</a>\n";
    EXPECT_EQ(head.substr(0, first.size()), first);
    EXPECT_EQ(tail.substr(tail.size() - last.size()), last);
}

}  // namespace
