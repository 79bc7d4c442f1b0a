/*
 * Writes element trees as UTF-8 XML and reads them back, raising EXMLError through Refuse for what
 * cannot make the round trip. ExportXml walks the tree with its own stack and gathers tags in a
 * string that it hands to a sink in pieces. ImportXml runs an Importer: Lifter first takes the
 * attributes out of large start tags, then Qt reads the remaining text and StartElement builds the
 * tree. Lifted attributes find their element again by the ordinal of its start tag, so Lifter and
 * Importer must count start tags alike.
 */
#include "host/xmlexchange.h"

#include "groundkit/xmlunit.h"
#include "platform/text.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include <algorithm>
#include <utility>
#include <vector>

namespace workbench {

namespace {

// Three bytes are the longest form made, enough up to U+FFFF. For 0x416 the two-byte branch gives
// 0xC0 | 0x10 = 0xD0 and 0x80 | 0x16 = 0x96.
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

// Adds what may follow the first character: "a-1" is a name, "1a" and "-a" are not.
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
        // 0xFFFD marks a byte without a character. It needs its own test because the last range in
        // NameStart includes it.
        if (c == 0xFFFD || !(i == 0 ? NameStart(c) : NameChar(c))) return false;
    }
    return true;
}

void AppendName(std::string& out, std::string_view name)
{
    // Nothing is escaped here, so the name must have passed IsXmlName first.
    for (const char b : name) AppendUtf8(out, platform::Cp1251ToUnicode(static_cast<unsigned char>(b)));
}

[[noreturn]] void Refuse(const std::string& message) { throw EXMLError(message); }

void AppendValue(std::string& out, std::string_view value, std::string_view attr, std::string_view element)
{
    // Trimmed because Importer::Attribute refuses a value with blanks at either end; blanks inside
    // stay.
    for (const char ch : platform::Trim(value)) {
        const unsigned char b = static_cast<unsigned char>(ch);
        switch (b) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        // Tab and line breaks go out as character references, since an XML reader turns the raw
        // characters in an attribute value into spaces.
        case '\t': out += "&#9;"; continue;
        case '\n': out += "&#10;"; continue;
        case '\r': out += "&#13;"; continue;
        default: break;
        }
        const char32_t cp = platform::Cp1251ToUnicode(b);
        // Tab, CR and LF have already left through the switch, so the first test catches only the
        // other control bytes.
        if (b < 0x20 || cp == 0xFFFD)
            Refuse("attribute '" + std::string(attr) + "' of element '" + std::string(element) + "' holds the byte " +
                   std::to_string(b) + ", which XML 1.0 cannot hold");
        AppendUtf8(out, cp);
    }
}

constexpr size_t kMaxIndentLevels = 30;

// Depth 3 gives 6 blanks; depth 30 and depth 40 both give 60.
void Indent(std::string& out, size_t depth) { out.append(2 * std::min(depth, kMaxIndentLevels), ' '); }

// With empty set the tag closes itself and no end tag may follow, so ExportXml puts only elements
// with children on its stack. A refusal can leave half a tag in out; the exception then passes
// ExportXml's flush, and that text does not reach the sink.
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
    // Capitals outside ASCII, such as Cyrillic ones, are not reported.
    for (const char c : s)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

// Qt's reader checks the attributes of a start tag for repeats by comparing
// each with all before it, and so does adding them one by one to the tree's
// attribute list: an element with 100,000 attributes would take minutes. A
// start tag with many attributes is therefore handed to Qt without them; they
// are read apart in small groups (by Qt, so they are read exactly as before),
// checked for repeats through a hash set and stored in one go.
constexpr size_t kLiftFrom = 64;  // attributes; fewer are left to Qt
constexpr size_t kGroup = 64;     // attributes read by Qt at a time

// The views point into the text given to Lifter, not into the shortened copy, so that text must
// stay alive until the attributes have been read.
struct LiftedTag {
    size_t ordinal = 0;  // which start tag of the document, from 0
    std::vector<std::string_view> attributes;  // as written: name="value"
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Only UTF-8 text can be cut into pieces that read alone the same way.
bool IsUtf8Document(std::string_view xml)
{
    if (xml.size() >= 2 && (static_cast<unsigned char>(xml[0]) >= 0xFE || xml[0] == '\0' || xml[1] == '\0'))
        return false;  // UTF-16 or UTF-32
    if (xml.substr(0, 5) != "<?xml") return true;
    const std::string_view decl = xml.substr(0, xml.find("?>"));
    const size_t at = decl.find("encoding");
    // Without a declared encoding XML text is UTF-8 by default.
    if (at == std::string_view::npos) return true;
    // Skips the 8 letters of "encoding" and lowers the rest, so that encoding="UTF-8" is searched
    // as ="utf-8".
    std::string rest(decl.substr(at + 8));
    for (char& ch : rest) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return rest.find("utf-8") != std::string::npos || rest.find("utf8") != std::string::npos;
}

// The document with the attributes of large start tags taken out (their
// line breaks kept, so that Qt counts lines as before), and those
// attributes. Anything that does not scan as expected is left to Qt as it
// is, from there to the end.
class Lifter {
public:
    explicit Lifter(std::string_view xml) : xml_(xml) {}
    bool Run(std::string& text, std::vector<LiftedTag>& tags);

private:
    bool Skip(std::string_view open, std::string_view close);
    bool StartTag(std::string& text, std::vector<LiftedTag>& tags);

    std::string_view xml_;
    size_t pos_ = 0;
    size_t ordinal_ = 0;
};

// On a mismatch pos_ stays put, which lets Run try one kind of markup after another. Markup that
// is never closed extends to the end of the text, so Qt still receives it and reports the error.
bool Lifter::Skip(std::string_view open, std::string_view close)
{
    if (xml_.compare(pos_, open.size(), open) != 0) return false;
    const size_t end = xml_.find(close, pos_ + open.size());
    pos_ = end == std::string_view::npos ? xml_.size() : end + close.size();
    return true;
}

// Scans one start tag with p and touches text and pos_ only once the whole tag has been
// understood. On false nothing has been appended, and Run can copy the rest from the same place.
bool Lifter::StartTag(std::string& text, std::vector<LiftedTag>& tags)
{
    const size_t start = pos_;
    size_t p = pos_ + 1;
    while (p < xml_.size() && !IsBlank(xml_[p]) && xml_[p] != '/' && xml_[p] != '>') ++p;
    const size_t nameEnd = p;
    LiftedTag tag;
    // Small tags are counted too, because Importer::StartElement counts every start tag it meets.
    tag.ordinal = ordinal_++;
    for (;;) {
        while (p < xml_.size() && IsBlank(xml_[p])) ++p;
        if (p >= xml_.size()) return false;
        if (xml_[p] == '>' || xml_[p] == '/') break;
        const size_t attrStart = p;
        while (p < xml_.size() && !IsBlank(xml_[p]) && xml_[p] != '=' && xml_[p] != '>' && xml_[p] != '/') ++p;
        while (p < xml_.size() && IsBlank(xml_[p])) ++p;
        if (p >= xml_.size() || xml_[p] != '=') return false;
        ++p;
        while (p < xml_.size() && IsBlank(xml_[p])) ++p;
        if (p >= xml_.size() || (xml_[p] != '"' && xml_[p] != '\'')) return false;
        // The value ends at the same kind of quote that opened it, so a '>' or '/' inside the
        // quotes does not end the tag.
        const size_t close = xml_.find(xml_[p], p + 1);
        if (close == std::string_view::npos) return false;
        p = close + 1;
        // The piece runs from the first letter of the name through the closing quote and is later
        // pasted unchanged into a small tag.
        tag.attributes.push_back(xml_.substr(attrStart, p - attrStart));
        // XML wants a blank between attributes; a="1"b="2" is left for Qt to refuse, which lifting
        // would otherwise hide.
        if (p < xml_.size() && !IsBlank(xml_[p]) && xml_[p] != '>' && xml_[p] != '/') return false;
    }
    const bool empty = xml_[p] == '/';
    if (empty && (p + 1 >= xml_.size() || xml_[p + 1] != '>')) return false;
    const size_t end = p + (empty ? 2 : 1);
    // A prefixed name needs its namespace declaration beside it to read as it does.
    const bool prefixed = xml_.substr(start, nameEnd - start).find(':') != std::string_view::npos;
    // A tag with 63 attributes is copied as it stands, one with 64 is lifted.
    if (tag.attributes.size() < kLiftFrom || prefixed) {
        text.append(xml_.substr(start, end - start));
    } else {
        text.append(xml_.substr(start, nameEnd - start));
        // Starts at the end of the name and so covers breaks inside values as well; the line
        // numbers in Importer's messages depend on it.
        for (size_t i = nameEnd; i < p; ++i)
            if (xml_[i] == '\n') text += '\n';
        text += empty ? "/>" : ">";
        tags.push_back(std::move(tag));
    }
    pos_ = end;
    return true;
}

bool Lifter::Run(std::string& text, std::vector<LiftedTag>& tags)
{
    if (!IsUtf8Document(xml_)) return false;
    // Lifting only removes characters, so the copy never outgrows the source.
    text.reserve(xml_.size());
    while (pos_ < xml_.size()) {
        const size_t lt = xml_.find('<', pos_);
        text.append(xml_.substr(pos_, (lt == std::string_view::npos ? xml_.size() : lt) - pos_));
        if (lt == std::string_view::npos) break;
        pos_ = lt;
        const size_t from = pos_;
        // Comments, CDATA sections, processing instructions and end tags are copied whole. They
        // are tried before StartTag so that a '<' inside a comment is not counted as a tag.
        if (Skip("<!--", "-->") || Skip("<![CDATA[", "]]>") || Skip("<?", "?>") || Skip("</", ">")) {
            text.append(xml_.substr(from, pos_ - from));
            continue;
        }
        // A document type declaration (refused anyway) or a tag that does
        // not scan: Qt reads the rest as it is and says what is wrong.
        if (xml_.compare(pos_, 2, "<!") == 0 || !StartTag(text, tags)) {
            pos_ = from;
            text.append(xml_.substr(pos_));
            break;
        }
    }
    // False when nothing was lifted, and the caller then keeps the original text. If scanning
    // stopped early after some tags were lifted, text is still complete, as the rest was appended
    // unread.
    return !tags.empty();
}

// Serves one document: Run moves the finished tree out, and the counters and the reader are not
// reset. An exception on the way frees the partial tree through root_.
class Importer {
public:
    explicit Importer(std::string_view xml)
    {
        if (Lifter(xml).Run(lifted_, tags_)) xml = lifted_;
        // fromRawData does not copy, so the caller's text, or lifted_ when it replaces it, must
        // stay unchanged while reader_ works.
        reader_.addData(QByteArray::fromRawData(xml.data(), qsizetype(xml.size())));
    }
    std::unique_ptr<TXMLElement> Run();

private:
    [[noreturn]] void Fail(const std::string& what)
    {
        // The line is that of the main reader even for an error in a lifted attribute, since each
        // small reader counts from its own start.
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
        // Converted first, because the checks below work on Windows-1251 bytes.
        std::string name = Local(text, what);
        if (HasAsciiCapital(name))
            Fail(std::string(what) + " '" + name + "' has capital letters, which the format reads back in lower case");
        // The reader lets some characters through that XML does not allow in names.
        if (!IsXmlName(name)) Fail(std::string(what) + " '" + name + "' is not an XML name");
        return name;
    }
    void StartElement();
    void TakeAttributes(TXMLElement* e, const std::string& name);
    void TakeLiftedAttributes(TXMLElement* e, const std::string& name, const LiftedTag& tag);
    void Attribute(const QXmlStreamAttribute& a, const std::string& element, std::string& attr, std::string& value);

    std::string lifted_;
    std::vector<LiftedTag> tags_;
    // The tags are stored in document order, so one index moving forward is enough to match them.
    size_t nextTag_ = 0;     // in tags_
    size_t startTags_ = 0;   // seen so far
    QXmlStreamReader reader_;
    std::unique_ptr<TXMLElement> root_;
    // The path from the root to the current element; the pointers do not own, the tree under root_
    // does.
    std::vector<TXMLElement*> open_;
};

void Importer::StartElement()
{
    if (!reader_.namespaceDeclarations().isEmpty() || !reader_.namespaceUri().isEmpty() ||
        !reader_.prefix().isEmpty())
        Fail("namespaces are not supported");
    const std::string name = Name(reader_.name(), "element name");
    TXMLElement* e;
    // Qt reports an error for a second element at the top, so an empty path means that this is the
    // root.
    if (open_.empty()) {
        root_ = std::make_unique<TXMLElement>();
        e = root_.get();
    } else {
        e = open_.back()->AddItem(-1);
    }
    e->SetFElementName(name);
    // Taken for each element, lifted or not, to stay in step with Lifter's ordinal.
    const size_t ordinal = startTags_++;
    if (nextTag_ < tags_.size() && tags_[nextTag_].ordinal == ordinal)
        TakeLiftedAttributes(e, name, tags_[nextTag_++]);
    else
        TakeAttributes(e, name);
    // Pushed for an element without content too: Qt reports an end for <a/> as well, and Run pops
    // on it.
    open_.push_back(e);
}

void Importer::Attribute(const QXmlStreamAttribute& a, const std::string& element, std::string& attr,
                         std::string& value)
{
    if (!a.namespaceUri().isEmpty() || !a.prefix().isEmpty()) Fail("namespaces are not supported");
    // Both results go into strings of the caller, which are reused from one attribute to the next.
    attr = Name(a.name(), "attribute name");
    value = Local(a.value(), "a value");
    // For " x" the sizes are 1 and 2, so the value is refused.
    if (platform::Trim(value).size() != value.size())
        Fail("the value of attribute '" + attr + "' of element '" + element +
             "' begins or ends with blanks, which the format drops");
}

void Importer::TakeAttributes(TXMLElement* e, const std::string& name)
{
    std::string attr, value;
    for (const QXmlStreamAttribute& a : reader_.attributes()) {
        Attribute(a, name, attr, value);
        e->Attributes().SetFAttr(attr, value);
    }
}

void Importer::TakeLiftedAttributes(TXMLElement* e, const std::string& name, const LiftedTag& tag)
{
    // Qt notices repeats only within one group; this set also catches a name that stands at index
    // 3 and again at index 70.
    std::unordered_set<std::string> seen;
    // All of them as one start tag of the text format, read in one go.
    std::string stored = "<a";
    std::string attr, value;
    // 150 attributes are read in groups of 64, 64 and 22, which keeps Qt's comparison of each with
    // all before it short.
    for (size_t from = 0; from < tag.attributes.size(); from += kGroup) {
        QByteArray group = "<a";
        for (size_t i = from; i < std::min(from + kGroup, tag.attributes.size()); ++i)
            group.append(' ').append(tag.attributes[i].data(), qsizetype(tag.attributes[i].size()));
        group.append("/>");
        QXmlStreamReader reader(group);
        // Stops at the start tag, where the reader's attributes are available, or at an error,
        // which also ends the loop and is reported below.
        while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
        }
        if (reader.hasError()) Fail(platform::FromQString(reader.errorString()));
        if (!reader.namespaceDeclarations().isEmpty()) Fail("namespaces are not supported");
        for (const QXmlStreamAttribute& a : reader.attributes()) {
            Attribute(a, name, attr, value);
            if (!seen.insert(attr).second) Fail("Attribute '" + attr + "' redefined.");
            stored += ' ';
            stored += attr;
            stored += "=\"";
            // Each byte becomes a reference, "A" for example &#65;, so quotes and ampersands in
            // the value cannot disturb the tag. The number is the Windows-1251 byte, not the
            // Unicode code point.
            for (const char b : value) stored += "&#" + std::to_string(static_cast<unsigned char>(b)) + ";";
            stored += '"';
        }
    }
    stored += "></a>";
    const std::unique_ptr<TXMLElement> holder = LoadXMLFromString(stored);
    e->Attributes().Assign(holder->Attributes());
}

std::unique_ptr<TXMLElement> Importer::Run()
{
    // An error also makes atEnd true, so the loop ends the same way for broken and complete
    // documents, and hasError has to be asked afterwards.
    while (!reader_.atEnd()) {
        switch (reader_.readNext()) {
        case QXmlStreamReader::StartElement: StartElement(); break;
        case QXmlStreamReader::EndElement: open_.pop_back(); break;
        case QXmlStreamReader::Characters:
            // Blanks and line breaks between elements, such as the indentation written by
            // ExportXml, are let through and not stored.
            if (!reader_.isWhitespace()) Fail("text content is not supported");
            break;
        // Fail does not return, so this case and the next need no break.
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
        // Tested between tags only, so a piece is never cut inside one and may exceed 64 KiB by
        // the length of the last tag.
        if (out.size() < kPiece && !always) return;
        sink(out);
        out.clear();
    };
    // Pre-order without recursion: (element, index of its next child).
    std::vector<std::pair<const TXMLElement*, int>> stack;
    // A root without children is complete with this one tag; the stack stays empty and only the
    // final flush runs.
    StartTag(out, root, 0, root->Count() == 0);
    if (root->Count() > 0) stack.emplace_back(root, 0);
    while (!stack.empty()) {
        flush(false);
        // Both are references into the stack: next++ below moves the stored index on. The
        // emplace_back at the end of the loop may relocate the entries, so neither may be used
        // after it.
        auto& [e, next] = stack.back();
        if (next == e->Count()) {
            // The root lies at stack size 1 and depth 0, so an end tag takes size - 1 and lines up
            // with its start tag, while a child's start tag takes the full size.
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
    // Hands over what is left, however short; without it a document under 64 KiB would never reach
    // the sink.
    flush(true);
}

std::string ExportXml(const TXMLElement* root)
{
    std::string whole;
    ExportXml(root, [&whole](std::string_view piece) { whole += piece; });
    return whole;
}

// The temporary Importer lives until the end of this statement, so xml has to stay valid only for
// the call.
std::unique_ptr<TXMLElement> ImportXml(std::string_view xml) { return Importer(xml).Run(); }

}  // namespace workbench
