#include "host/xmlexchange.h"

#include "groundkit/xmlunit.h"
#include "platform/text.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <algorithm>
#include <utility>
#include <vector>

namespace workbench {

namespace {

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// XML 1.0 name characters (Windows-1251 has none beyond U+FFFF).
bool NameStart(char32_t c)
{
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD);
}

bool NameChar(char32_t c)
{
    return NameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// An XML name without a colon: one with a colon would read as a namespace.
bool IsXmlName(std::string_view name)
{
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char32_t c = platform::Cp1251ToUnicode(static_cast<unsigned char>(name[i]));
        if (c == 0xFFFD || !(i == 0 ? NameStart(c) : NameChar(c))) return false;
    }
    return true;
}

void AppendName(std::string& out, std::string_view name)
{
    for (const char b : name) AppendUtf8(out, platform::Cp1251ToUnicode(static_cast<unsigned char>(b)));
}

[[noreturn]] void Refuse(const std::string& message) { throw EXMLError(message); }

void AppendValue(std::string& out, std::string_view value, std::string_view attr, std::string_view element)
{
    for (const char ch : platform::Trim(value)) {
        const unsigned char b = static_cast<unsigned char>(ch);
        switch (b) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\t': out += "&#9;"; continue;
        case '\n': out += "&#10;"; continue;
        case '\r': out += "&#13;"; continue;
        default: break;
        }
        const char32_t cp = platform::Cp1251ToUnicode(b);
        if (b < 0x20 || cp == 0xFFFD)
            Refuse("attribute '" + std::string(attr) + "' of element '" + std::string(element) + "' holds the byte " +
                   std::to_string(b) + ", which XML 1.0 cannot hold");
        AppendUtf8(out, cp);
    }
}

constexpr size_t kMaxIndentLevels = 30;

void Indent(std::string& out, size_t depth) { out.append(2 * std::min(depth, kMaxIndentLevels), ' '); }

void StartTag(std::string& out, const TXMLElement* e, size_t depth, bool empty)
{
    const std::string_view name = e->ElementNameView();
    if (!IsXmlName(name)) Refuse("element name '" + std::string(name) + "' is not an XML name");
    Indent(out, depth);
    out += '<';
    AppendName(out, name);
    const TXMLAttributes& a = e->Attributes();
    for (int i = 0; i < a.Count(); ++i) {
        if (!IsXmlName(a.NameView(i)))
            Refuse("attribute name '" + std::string(a.NameView(i)) + "' of element '" + std::string(name) +
                   "' is not an XML name");
        out += ' ';
        AppendName(out, a.NameView(i));
        out += "=\"";
        AppendValue(out, a.ValueView(i), a.NameView(i), name);
        out += '"';
    }
    out += empty ? "/>\n" : ">\n";
}

// What the text format reads back differently: capitals in names, blanks
// around values.
bool HasAsciiCapital(std::string_view s)
{
    for (const char c : s)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

class Importer {
public:
    explicit Importer(std::string_view xml) : reader_(QByteArray::fromRawData(xml.data(), qsizetype(xml.size()))) {}
    std::unique_ptr<TXMLElement> Run();

private:
    [[noreturn]] void Fail(const std::string& what)
    {
        Refuse("line " + std::to_string(reader_.lineNumber()) + ": " + what);
    }
    std::string Local(QStringView text, const char* what)
    {
        bool ok = true;
        std::string bytes = platform::FromQString(text.toString(), &ok);
        if (!ok) Fail(std::string(what) + " has characters outside Windows-1251");
        return bytes;
    }
    std::string Name(QStringView text, const char* what)
    {
        std::string name = Local(text, what);
        if (HasAsciiCapital(name))
            Fail(std::string(what) + " '" + name + "' has capital letters, which the format reads back in lower case");
        // The reader lets some characters through that XML does not allow in names.
        if (!IsXmlName(name)) Fail(std::string(what) + " '" + name + "' is not an XML name");
        return name;
    }
    void StartElement();

    QXmlStreamReader reader_;
    std::unique_ptr<TXMLElement> root_;
    std::vector<TXMLElement*> open_;
};

void Importer::StartElement()
{
    if (!reader_.namespaceDeclarations().isEmpty() || !reader_.namespaceUri().isEmpty() ||
        !reader_.prefix().isEmpty())
        Fail("namespaces are not supported");
    const std::string name = Name(reader_.name(), "element name");
    TXMLElement* e;
    if (open_.empty()) {
        root_ = std::make_unique<TXMLElement>();
        e = root_.get();
    } else {
        e = open_.back()->AddItem(-1);
    }
    e->SetFElementName(name);
    for (const QXmlStreamAttribute& a : reader_.attributes()) {
        if (!a.namespaceUri().isEmpty() || !a.prefix().isEmpty()) Fail("namespaces are not supported");
        const std::string attr = Name(a.name(), "attribute name");
        const std::string value = Local(a.value(), "a value");
        if (platform::Trim(value).size() != value.size())
            Fail("the value of attribute '" + attr + "' of element '" + name +
                 "' begins or ends with blanks, which the format drops");
        e->Attributes().SetFAttr(attr, value);
    }
    open_.push_back(e);
}

std::unique_ptr<TXMLElement> Importer::Run()
{
    while (!reader_.atEnd()) {
        switch (reader_.readNext()) {
        case QXmlStreamReader::StartElement: StartElement(); break;
        case QXmlStreamReader::EndElement: open_.pop_back(); break;
        case QXmlStreamReader::Characters:
            if (!reader_.isWhitespace()) Fail("text content is not supported");
            break;
        case QXmlStreamReader::DTD: Fail("document type declarations are not supported");
        case QXmlStreamReader::EntityReference: Fail("entity references are not supported");
        default: break;  // the declaration, comments and processing instructions
        }
    }
    if (reader_.hasError()) Fail(platform::FromQString(reader_.errorString()));
    if (!root_) Fail("the document has no element");
    return std::move(root_);
}

}  // namespace

void ExportXml(const TXMLElement* root, const std::function<void(std::string_view)>& sink)
{
    constexpr size_t kPiece = 64 * 1024;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    auto flush = [&](bool always) {
        if (out.size() < kPiece && !always) return;
        sink(out);
        out.clear();
    };
    // Pre-order without recursion: (element, index of its next child).
    std::vector<std::pair<const TXMLElement*, int>> stack;
    StartTag(out, root, 0, root->Count() == 0);
    if (root->Count() > 0) stack.emplace_back(root, 0);
    while (!stack.empty()) {
        flush(false);
        auto& [e, next] = stack.back();
        if (next == e->Count()) {
            Indent(out, stack.size() - 1);
            out += "</";
            AppendName(out, e->ElementNameView());
            out += ">\n";
            stack.pop_back();
            continue;
        }
        const TXMLElement* child = e->Items(next++);
        StartTag(out, child, stack.size(), child->Count() == 0);
        if (child->Count() > 0) stack.emplace_back(child, 0);
    }
    flush(true);
}

std::string ExportXml(const TXMLElement* root)
{
    std::string whole;
    ExportXml(root, [&whole](std::string_view piece) { whole += piece; });
    return whole;
}

std::unique_ptr<TXMLElement> ImportXml(std::string_view xml) { return Importer(xml).Run(); }

}  // namespace workbench
