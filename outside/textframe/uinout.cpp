/*
 * Turns a document tree into XML text under a <udoc> root and builds the tree again from such
 * text. Reading is recursive descent over one forward-only parser: ReadBlocks handles paragraphs
 * and tables, and ReadTable calls it again for the contents of each cell. The reading methods
 * share the parser's position, so each must stop on the end tag of the element it was called for.
 * Writing mirrors this with WriteBlocks and WriteParagraph, and leaves out attributes whose
 * absence the reader takes as the same value. Strings in the tree are Windows-1251 and are
 * converted at the XML boundary by Q and W.
 */
#include "outside/textframe/uinout.h"

#include "outside/textframe/uedit.h"
#include "platform/atomicfile.h"
#include "platform/text.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QColor>
#include <cmath>

namespace {

// In bytes: 64 << 20 is 67108864. It is applied to files, not to strings handed in directly.
constexpr qint64 kMaxTemplate = 64 << 20;
// Bounds the recursion between ReadBlocks and ReadTable, and so the stack. The top level counts as
// 1, so cells may sit inside 63 nested tables, and a cell of a 64th is refused.
constexpr int kMaxDepth = 64;

QString Q(const std::string& cp1251) { return platform::ToQString(cp1251); }
std::string W(const QString& s) { return platform::FromQString(s); }

const char* AlignName(TUAlign a)
{
    switch (a) {
    case TUAlign::Center: return "center";
    case TUAlign::Right: return "right";
    case TUAlign::Justify: return "justify";
    default: return "left";
    }
}

// An absent or unknown alignment reads as Left rather than as an error, which is why
// WriteParagraph can leave "left" out.
TUAlign AlignOf(const QString& s)
{
    if (s == "center") return TUAlign::Center;
    if (s == "right") return TUAlign::Right;
    if (s == "justify") return TUAlign::Justify;
    return TUAlign::Left;
}

// Two hex digits for each part, zero-padded: 255, 128, 0 becomes #FF8000.
QString ColorText(TUColor c) { return QString::asprintf("#%02X%02X%02X", c.red, c.green, c.blue); }

// Reads one document and is then used up, since the parser cannot go back. After an exception the
// object is simply dropped, so depth_ needs no unwinding.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : xml_(bytes) {}

    std::shared_ptr<TUDocument> Run()
    {
        auto doc = TUDocument::Create();
        // Empty input ends here too, as there is no start element to find. The root's attributes
        // are not looked at.
        if (!xml_.readNextStartElement() || xml_.name() != u"udoc") Fail("the document does not begin with <udoc>");
        ReadBlocks(doc->paragraphs);
        if (xml_.hasError()) Fail(xml_.errorString());
        return doc;
    }

private:
    [[noreturn]] void Fail(const QString& what)
    {
        // The position is where the parser stands now, usually just past the offending tag. The
        // reason is put in last, so that a percent sign in it is not taken for a placeholder.
        throw EUDocumentError(W(QString("Line %1, column %2: %3").arg(xml_.lineNumber()).arg(xml_.columnNumber()).arg(what)));
    }

    // An absent attribute gives the fallback; one that is present but empty or malformed is an
    // error. Infinity and NaN parse as numbers, so they are refused separately. Negative values
    // pass.
    double Number(const QXmlStreamAttributes& a, const char* name, double fallback)
    {
        if (!a.hasAttribute(name)) return fallback;
        bool ok = false;
        const double v = a.value(name).toDouble(&ok);
        if (!ok || !std::isfinite(v)) Fail(QString("\"%1\" is not a number").arg(name));
        return v;
    }

    // A whole number within its bounds, else the document is refused.
    int Integer(const QXmlStreamAttributes& a, const char* name, int low, int high)
    {
        // An absent attribute counts as the lowest value allowed: no header rows, unit 0. The
        // bounds are tested on the double, because converting one outside int's range is
        // undefined. "2.0" passes and "2.5" does not.
        const double v = Number(a, name, low);
        if (v < low || v > high || v != std::floor(v))
            Fail(QString("\"%1\" is not a whole number from %2 to %3").arg(name).arg(low).arg(high));
        return int(v);
    }

    // Paragraphs and tables until the end tag of the element holding them.
    void ReadBlocks(TUObjectList& list)
    {
        if (++depth_ > kMaxDepth) Fail("tables nested too deep");
        // Text between the blocks is skipped. The loop ends alike at the end tag and on malformed
        // XML, so the error test after it is needed; it also catches errors that ended the loops
        // in ReadTable.
        while (xml_.readNextStartElement()) {
            if (xml_.name() == u"p") ReadParagraph(list);
            else if (xml_.name() == u"table") ReadTable(list);
            else Fail("unexpected <" + xml_.name().toString() + ">");
        }
        if (xml_.hasError()) Fail(xml_.errorString());
        --depth_;
    }

    void ReadTable(TUObjectList& list)
    {
        auto table = std::make_shared<TUTable>();
        const auto a = xml_.attributes();
        table->headerRows = Integer(a, "header", 0, 1000);
        // "1:50 2:30" makes two columns, which the page layout takes as 50 percent of the width
        // and 30 millimetres. The number of widths is not compared with the number of cells.
        for (const QString& w : a.value("widths").toString().split(' ', Qt::SkipEmptyParts)) {
            const QStringList parts = w.split(':');
            // Both stay false unless the item has exactly two parts, so "120" and "1:2:3" fail the
            // same test as bad digits.
            bool ok1 = false, ok2 = false;
            const int kind = parts.size() == 2 ? parts[0].toInt(&ok1) : 0;
            const double value = parts.size() == 2 ? parts[1].toDouble(&ok2) : 0;
            if (!ok1 || !ok2 || !std::isfinite(value)) Fail("a column width is not KIND:VALUE");
            table->columnWidths.push_back(CreateTUSize(kind, value));
        }
        auto* raw = static_cast<TUTable*>(list.Insert(table, -1));
        while (xml_.readNextStartElement()) {
            if (xml_.name() != u"tr") Fail("a table holds only <tr>");
            auto* row = static_cast<TURow*>(raw->rows.Insert(std::make_shared<TURow>(), -1));
            while (xml_.readNextStartElement()) {
                if (xml_.name() != u"td") Fail("a row holds only <td>");
                auto* cell = static_cast<TUCell*>(row->cells.Insert(std::make_shared<TUCell>(), -1));
                ReadBlocks(cell->paragraphs);
            }
        }
    }

    // Serves <t> and <eop>. Font, size and colour keep what c came with when their attribute is
    // absent; the flags and the link, markup and reference strings are overwritten, so absence
    // clears them.
    void ReadChars(TUChars& c, const QXmlStreamAttributes& a)
    {
        if (a.hasAttribute("font")) c.fontName = W(a.value("font").toString());
        c.fontSize = Number(a, "size", c.fontSize);
        if (c.fontSize <= 0 || c.fontSize > 1000) Fail("a font size out of range");
        c.bold = a.value("bold") == u"1";
        c.italic = a.value("italic") == u"1";
        c.underline = a.value("underline") == u"1";
        if (a.hasAttribute("color")) {
            // QColor also understands colour names such as "red"; ColorText writes them back in
            // hex.
            const QColor color(a.value("color").toString());
            if (!color.isValid()) Fail("a colour is not #RRGGBB");
            c.color = CreateTUColor(color.red(), color.green(), color.blue());
        }
        c.linkTarget = W(a.value("link").toString());
        c.markupName = W(a.value("markup").toString());
        c.reference = W(a.value("ref").toString());
    }

    // Goes token by token, because bare text and elements may be mixed in a paragraph.
    void ReadParagraph(TUObjectList& list)
    {
        auto para = std::make_shared<TUParagraph>();
        const auto a = xml_.attributes();
        para->align = AlignOf(a.value("align").toString());
        para->margin = Number(a, "margin", 0);
        para->spaceBefore = Number(a, "before", 0);
        para->spaceAfter = Number(a, "after", 0);
        auto* p = static_cast<TUParagraph*>(list.Insert(para, -1));
        bool ended = false;
        while (!xml_.atEnd()) {
            const auto token = xml_.readNext();
            // Each branch below consumes its child's own end tag, so an end tag seen here is the
            // paragraph's.
            if (token == QXmlStreamReader::EndElement) break;
            // Whitespace between tags is indentation and is dropped; spaces that matter must stand
            // inside <t>, where they are kept. Other bare text becomes a fragment in the default
            // format.
            if (token == QXmlStreamReader::Characters && !xml_.isWhitespace()) {
                if (ended) Fail("nothing may follow the end mark of a paragraph");
                auto chars = TUChars::CreateDefault();
                chars->text = W(xml_.text().toString());
                p->fragments.Insert(chars, -1);
                continue;
            }
            if (token != QXmlStreamReader::StartElement) continue;
            if (ended) Fail("nothing may follow the end mark of a paragraph");
            const auto fa = xml_.attributes();
            if (xml_.name() == u"t") {
                auto chars = TUChars::CreateDefault();
                ReadChars(*chars, fa);
                // An element nested in <t> puts the parser into its error state, which ends the
                // loop and is reported after it.
                chars->text = W(xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
                p->fragments.Insert(chars, -1);
            } else if (xml_.name() == u"img" || xml_.name() == u"attach") {
                std::shared_ptr<TUFileHolder> holder;
                if (xml_.name() == u"img") {
                    auto image = TUImage::CreateDefault();
                    // A width of 0 stands for none given: the layout then uses the picture's own
                    // size.
                    image->displayWidth = CreateTUSize(Integer(fa, "unit", 0, 2), Number(fa, "width", 0));
                    holder = image;
                } else {
                    holder = TUAttach::CreateDefault();
                }
                auto file = TUFile::CreateDefault();
                file->fileName = W(fa.value("src").toString());
                // Linked unless the attribute says "0", matching the writer, which writes it only
                // for files that are not linked.
                file->linked = fa.value("linked") != u"0";
                holder->files.Insert(file, -1);
                p->fragments.Insert(holder, -1);
                xml_.skipCurrentElement();
            } else if (xml_.name() == u"eop") {
                // Size 10 and Tahoma hold only where the attributes read next do not replace them.
                auto eop = TUEdit::CreateDefaultEOP(W(fa.value("style").toString()), 10, "Tahoma");
                ReadChars(*eop, fa);
                p->fragments.Insert(eop, -1);
                ended = true;
                xml_.skipCurrentElement();
            } else {
                Fail("unexpected <" + xml_.name().toString() + "> in a paragraph");
            }
        }
        if (xml_.hasError()) Fail(xml_.errorString());
        // With this, a paragraph that was read has exactly one end mark, as its last fragment. The
        // layout takes the font of an empty line from it.
        if (!ended) p->fragments.Insert(TUEdit::CreateDefaultEOP("0", 10, "Tahoma"), -1);
    }

    QXmlStreamReader xml_;
    int depth_ = 0;
};

// Call it straight after writeStartElement: attributes can be added only while the start tag is
// open, before any text.
void WriteChars(QXmlStreamWriter& xml, const TUChars& c)
{
    xml.writeAttribute("font", Q(c.fontName));
    xml.writeAttribute("size", QString::number(c.fontSize));
    if (c.bold) xml.writeAttribute("bold", "1");
    if (c.italic) xml.writeAttribute("italic", "1");
    if (c.underline) xml.writeAttribute("underline", "1");
    if (!(c.color == TUColor{})) xml.writeAttribute("color", ColorText(c.color));
    if (!c.linkTarget.empty()) xml.writeAttribute("link", Q(c.linkTarget));
    if (!c.markupName.empty()) xml.writeAttribute("markup", Q(c.markupName));
    if (!c.reference.empty()) xml.writeAttribute("ref", Q(c.reference));
}

void WriteBlocks(QXmlStreamWriter& xml, const TUObjectList& list);

void WriteParagraph(QXmlStreamWriter& xml, const TUParagraph& p)
{
    xml.writeStartElement("p");
    if (p.align != TUAlign::Left) xml.writeAttribute("align", AlignName(p.align));
    if (p.margin) xml.writeAttribute("margin", QString::number(p.margin));
    if (p.spaceBefore) xml.writeAttribute("before", QString::number(p.spaceBefore));
    if (p.spaceAfter) xml.writeAttribute("after", QString::number(p.spaceAfter));
    for (int i = 0; i < p.fragments.Count(); ++i) {
        const TUObject* f = p.fragments.Item(i);
        switch (f->Kind()) {
        case TUKind::Chars: {
            const auto& c = static_cast<const TUChars&>(*f);
            xml.writeStartElement("t");
            WriteChars(xml, c);
            xml.writeCharacters(Q(c.text));
            xml.writeEndElement();
            break;
        }
        case TUKind::Eop: {
            const auto& e = static_cast<const TUEop&>(*f);
            xml.writeStartElement("eop");
            xml.writeAttribute("style", Q(e.style));
            WriteChars(xml, e);
            xml.writeEndElement();
            break;
        }
        case TUKind::Image:
        case TUKind::Attach: {
            const auto& h = static_cast<const TUFileHolder&>(*f);
            xml.writeStartElement(f->Kind() == TUKind::Image ? "img" : "attach");
            if (const TUFile* file = h.File()) {
                xml.writeAttribute("src", Q(file->fileName));
                if (!file->linked) xml.writeAttribute("linked", "0");
            }
            if (f->Kind() == TUKind::Image) {
                const auto& img = static_cast<const TUImage&>(*f);
                // Without a width the unit says nothing, so both are left out and read back as 0.
                if (img.displayWidth.value) {
                    xml.writeAttribute("width", QString::number(img.displayWidth.value));
                    xml.writeAttribute("unit", QString::number(img.displayWidth.kind));
                }
            }
            xml.writeEndElement();
            break;
        }
        // Fragments of other kinds are not written.
        default: break;
        }
    }
    xml.writeEndElement();
}

void WriteBlocks(QXmlStreamWriter& xml, const TUObjectList& list)
{
    for (int i = 0; i < list.Count(); ++i) {
        const TUObject* o = list.Item(i);
        if (o->Kind() == TUKind::Paragraph) {
            WriteParagraph(xml, static_cast<const TUParagraph&>(*o));
        } else if (o->Kind() == TUKind::Table) {
            const auto& t = static_cast<const TUTable&>(*o);
            xml.writeStartElement("table");
            QStringList widths;
            // KIND:VALUE as ReadTable splits it. The value keeps six significant digits:
            // 33.3333333 is written as 33.3333.
            for (const TUSize& w : t.columnWidths) widths << QString("%1:%2").arg(w.kind).arg(w.value);
            if (!widths.isEmpty()) xml.writeAttribute("widths", widths.join(' '));
            if (t.headerRows) xml.writeAttribute("header", QString::number(t.headerRows));
            for (int r = 0; r < t.rows.Count(); ++r) {
                xml.writeStartElement("tr");
                // Unchecked casts: rows must hold only TURow and cells only TUCell, as ReadTable
                // builds them.
                const auto* row = static_cast<const TURow*>(t.rows.Item(r));
                for (int c = 0; c < row->cells.Count(); ++c) {
                    xml.writeStartElement("td");
                    WriteBlocks(xml, static_cast<const TUCell*>(row->cells.Item(c))->paragraphs);
                    xml.writeEndElement();
                }
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
    }
}

}  // namespace

std::shared_ptr<TUDocument> TUInOut::LoadUDocumentFromString(const std::string& utf8)
{
    return Reader(QByteArray::fromStdString(utf8)).Run();
}

std::shared_ptr<TUDocument> TUInOut::LoadUDocumentFromFile(const std::string& fileName)
{
    QFile file(Q(fileName));
    // Tested before opening, since reading a pipe or a device might never end. A directory gives
    // null, as a missing file does.
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) return nullptr;
    // Tested before reading, so an oversized file is not loaded into memory; exactly 64 MiB still
    // passes. Thrown outside the try below, which would put the file name in twice.
    if (file.size() > kMaxTemplate) throw EUDocumentError("The document " + fileName + " is too large");
    const QByteArray bytes = file.read(kMaxTemplate + 1);
    try {
        return Reader(bytes).Run();
    } catch (const EUDocumentError& e) {
        throw EUDocumentError(fileName + ": " + e.Message());
    }
}

std::string TUInOut::SaveUDocumentToString(const TUDocument& document)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    // The line breaks and indentation this adds between elements are skipped on reading, so they
    // do not become text.
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("udoc");
    xml.writeAttribute("version", "1");
    WriteBlocks(xml, document.paragraphs);
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes.toStdString();
}

void TUInOut::SaveUDocumentToFile(const TUDocument& document, const std::string& fileName)
{
    // The whole text is built before the file is touched.
    platform::WriteFileAtomically(fileName, SaveUDocumentToString(document));
}
