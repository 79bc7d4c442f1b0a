#include "host/xmlexchange.h"

#include "groundkit/xmlunit.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using workbench::ExportXml;
using workbench::ImportXml;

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
    TXMLElement* product = Add(root.get(), "product", {{"id", "1"}, {"text", "a&b <c> \"d\" 'e'\tf\r\ng"}, {"empty", ""}});
    Add(product, "note", {{"id", "2"}});
    Add(root.get(), "col_description");
    return root;
}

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
    for (int b = 1; b < 256; ++b)
        if (b >= 0x20 || b == '\t' || b == '\r' || b == '\n')
            if (b != 0x98) all += char(b);
    Add(original.get(), "bytes", {{"all", "x" + all + "x"}, {"padded", "  trimmed on saving  "}});
    TXMLElement* deep = original.get();
    for (int i = 0; i < 2000; ++i) deep = Add(deep, "level");

    const std::string text = SaveXMLToString(original.get());
    auto back = ImportXml(ExportXml(LoadXMLFromString(text).get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(SaveXMLToString(back.get()), text);
}

TEST(XmlExchange, ExportRefusesWhatXmlCannotHold)
{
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
        EXPECT_FALSE(root);
    }
    // Malformed XML carries the parser's own words after the line.
    for (const std::string xml : {"", "<a>", "<a></b>", "<a v=1/>", "<a/><b/>", "garbage"}) {
        const std::string message = ErrorOf([&] { ImportXml(xml); });
        EXPECT_EQ(message.rfind("line ", 0), 0u) << xml << ": " << message;
    }
}

TEST(XmlExchange, ImportSkipsCommentsAndInstructions)
{
    auto root = ImportXml(
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made elsewhere -->\n<r a=\"1\">\n  <?app hint?>\n"
        "  <c b=\"x&#9;y\" d=\"\xD0\x81\"/><!-- -->\n</r>\n");
    ASSERT_TRUE(root);
    EXPECT_EQ(SaveXMLToString(root.get()),
              "<r a=\"&#49;\">\r\n  <c b=\"&#120;&#9;&#121;\" d=\"&#1025;\">\r\n  </c>\r\n</r>\r\n");
}

}  // namespace
