/*
 * Writes a document tree to an HTML page or a PDF. For HTML, the Html functions walk the tree and
 * append markup to one string, while Assets copies the pictures and attachments they meet. For
 * PDF, either DrawOwnPages draws the pages or the Text functions replay the tree into a
 * QTextDocument through a moving cursor. Both walks recurse, since table cells hold blocks again.
 * The page or PDF is complete in memory before it is written to its final name.
 */
#include "outside/textframe/uexport.h"

#include "outside/textframe/upagelayout.h"

#include "platform/atomicfile.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <algorithm>
#include <map>

namespace {

QString Q(const std::string& cp1251) { return platform::ToQString(cp1251); }

QString AlignCss(TUAlign a)
{
    switch (a) {
    case TUAlign::Center: return "center";
    case TUAlign::Right: return "right";
    case TUAlign::Justify: return "justify";
    default: return "left";
    }
}

double Pixels(const TUSize& s) { return UPixels(s); }

QString Css(const TUChars& c)
{
    // The result goes into a style attribute in double quotes, hence the escaped font name. Colour
    // is written only when it is not black: 255, 128, 0 gives "#ff8000".
    QString css = QString("font-family:'%1';font-size:%2pt").arg(Q(c.fontName).toHtmlEscaped()).arg(c.fontSize);
    if (c.bold) css += ";font-weight:bold";
    if (c.italic) css += ";font-style:italic";
    if (c.underline) css += ";text-decoration:underline";
    if (!(c.color == TUColor{})) css += QString::asprintf(";color:#%02x%02x%02x", c.color.red, c.color.green, c.color.blue);
    return css;
}

// Files a page refers to, copied once each into its folder.
class Assets {
public:
    Assets(const QString& page)
    {
        const QFileInfo info(page);
        // For "list.v2.html" the folder is "list.v2_files", beside the page. Links use this bare
        // name, so page and folder can be moved together.
        folderName_ = info.completeBaseName() + "_files";
        folder_ = info.absolutePath() + "/" + folderName_;
    }
    // The page's link to its copy; empty when the file cannot be read.
    QString Add(const std::string& cp1251Path)
    {
        const QString path = Q(cp1251Path);
        // A file used twice is copied once. Unreadable files are remembered too, with an empty
        // link, so they are not tried again.
        auto found = done_.find(path);
        if (found != done_.end()) return found->second;
        QFile in(path);
        QString link;
        if (QFileInfo(in).isFile() && in.open(QIODevice::ReadOnly)) {
            // The number keeps files of the same name apart: "a/pic.png" and "b/pic.png" become
            // "1_pic.png" and "2_pic.png". Unreadable files count as well, so numbers may have
            // gaps.
            const QString name = QString::number(done_.size() + 1) + "_" + QFileInfo(path).fileName();
            // Made only once there is something to copy, so a page without files gets no folder.
            QDirMaker();
            platform::WriteFileAtomically(platform::FromQString(folder_ + "/" + name), in.readAll().toStdString());
            link = folderName_ + "/" + name;
        }
        done_[path] = link;
        return link;
    }

private:
    void QDirMaker() { platform::ForceDirectories(platform::FromQString(folder_)); }
    QString folder_, folderName_;
    std::map<QString, QString> done_;
};

// Declared ahead because HtmlTable calls it for cells, and it calls HtmlTable for tables.
void HtmlBlocks(QString& out, const TUObjectList& list, Assets& assets);

// Text in a table's own font (bold in a header) needs no markup of its own.
bool Plain(const TUChars& c, bool bold)
{
    // The font values repeat the defaults of TUChars and have to change together with them. Text
    // with a link is not plain, as it needs its own element.
    return c.fontName == "Tahoma" && c.fontSize == 10 && c.bold == bold && !c.italic && !c.underline &&
           c.color == TUColor{} && c.linkTarget.empty();
}

// tag empty: the fragments alone, as a table cell of one paragraph shows them.
void HtmlParagraph(QString& out, const TUParagraph& p, Assets& assets, const char* tag, bool header = false)
{
    // Alignment and margins sit on the tag, so an empty tag leaves them out as well.
    const bool wrapped = *tag != 0;
    // With 4 before, a margin of 10 and 6 after, this reads "margin:4px 10px 6px 10px": top,
    // right, bottom, left.
    if (wrapped)
        out += QString("<%1 style=\"text-align:%2;margin:%3px %4px %5px %4px\">")
                   .arg(tag, AlignCss(p.align))
                   .arg(p.spaceBefore)
                   .arg(p.margin)
                   .arg(p.spaceAfter);
    for (int i = 0; i < p.fragments.Count(); ++i) {
        const TUObject* f = p.fragments.Item(i);
        // The end mark has a kind of its own and matches neither branch, so it leaves no markup.
        if (f->Kind() == TUKind::Chars) {
            const auto& c = static_cast<const TUChars&>(*f);
            // The text is handed to arg together with the other values below, which fills the
            // places in one pass; a "%1" typed in the text therefore stays as it is.
            const QString text = Q(c.text).toHtmlEscaped();
            if (!wrapped && Plain(c, header))
                out += text;
            else if (!c.linkTarget.empty())
                out += QString("<a data-link=\"%1\" style=\"%2\">%3</a>").arg(Q(c.linkTarget).toHtmlEscaped(), Css(c), text);
            else
                out += QString("<span style=\"%1\">%2</span>").arg(Css(c), text);
        } else if (f->Kind() == TUKind::Image || f->Kind() == TUKind::Attach) {
            // The cast holds for both kinds, since pictures and attachments share TUFileHolder. A
            // holder with an empty list has no file.
            const TUFile* file = static_cast<const TUFileHolder&>(*f).File();
            const QString link = file ? assets.Add(file->fileName) : QString();
            const QString name = file ? QFileInfo(Q(file->fileName)).fileName().toHtmlEscaped() : QString();
            // A missing or unreadable file leaves nothing in the page, not even its name.
            if (link.isEmpty()) continue;
            if (f->Kind() == TUKind::Image) {
                const auto& img = static_cast<const TUImage&>(*f);
                // A width of 50 with kind 1 is written as "50%"; other kinds are converted to
                // pixels. Without a positive width the attribute is left out and the browser uses
                // the picture's own size.
                const QString width = img.displayWidth.value > 0
                                          ? QString(" width=\"%1\"").arg(img.displayWidth.kind == 1
                                                                            ? QString::number(img.displayWidth.value) + "%"
                                                                            : QString::number(Pixels(img.displayWidth)))
                                          : QString();
                out += QString("<img src=\"%1\" alt=\"%2\"%3>").arg(link.toHtmlEscaped(), name, width);
            } else {
                out += QString("<a href=\"%1\">%2</a>").arg(link.toHtmlEscaped(), name);
            }
        }
    }
    if (wrapped) out += QString("</%1>\n").arg(tag);
}

void HtmlTable(QString& out, const TUTable& t, Assets& assets)
{
    out += "<table>\n";
    if (!t.columnWidths.empty()) {
        out += "<colgroup>";
        // Shares stay shares, so a stretched table follows the width of the browser window.
        for (const TUSize& w : t.columnWidths)
            out += w.kind == 1 ? QString("<col style=\"width:%1%\">").arg(w.value)
                               : QString("<col style=\"width:%1px\">").arg(Pixels(w));
        out += "</colgroup>\n";
    }
    for (int r = 0; r < t.rows.Count(); ++r) {
        // Header rows are the first ones: with headerRows 1, row 0 gets "th" cells and the rest
        // "td".
        const bool header = r < t.headerRows;
        out += "<tr>";
        const auto* row = static_cast<const TURow*>(t.rows.Item(r));
        for (int c = 0; c < row->cells.Count(); ++c) {
            out += header ? "<th>" : "<td>";
            const auto& cell = *static_cast<const TUCell*>(row->cells.Item(c));
            // A cell of one paragraph is its text alone, so other tools read the table plainly.
            if (cell.paragraphs.Count() == 1 && cell.paragraphs.Item(0)->Kind() == TUKind::Paragraph) {
                HtmlParagraph(out, static_cast<const TUParagraph&>(*cell.paragraphs.Item(0)), assets, "", header);
            } else {
                // Cells with no paragraph, several paragraphs or a nested table come here, and
                // their paragraphs do get "p" tags.
                HtmlBlocks(out, cell.paragraphs, assets);
            }
            out += header ? "</th>" : "</td>";
        }
        out += "</tr>\n";
    }
    out += "</table>\n";
}

void HtmlBlocks(QString& out, const TUObjectList& list, Assets& assets)
{
    for (int i = 0; i < list.Count(); ++i) {
        const TUObject* o = list.Item(i);
        if (o->Kind() == TUKind::Paragraph) HtmlParagraph(out, static_cast<const TUParagraph&>(*o), assets, "p");
        else if (o->Kind() == TUKind::Table) HtmlTable(out, static_cast<const TUTable&>(*o), assets);
    }
}

QTextBlockFormat BlockFormat(const TUParagraph& p)
{
    QTextBlockFormat f;
    f.setAlignment(p.align == TUAlign::Center    ? Qt::AlignHCenter
                   : p.align == TUAlign::Right   ? Qt::AlignRight
                   : p.align == TUAlign::Justify ? Qt::AlignJustify
                                                 : Qt::AlignLeft);
    // One margin serves both sides, as in the HTML.
    f.setLeftMargin(p.margin);
    f.setRightMargin(p.margin);
    f.setTopMargin(p.spaceBefore);
    f.setBottomMargin(p.spaceAfter);
    return f;
}

// Declared ahead because TextTable and TextBlocks call each other for nested tables.
void TextBlocks(QTextCursor& cursor, const TUObjectList& list, bool& first, double width);

void TextParagraph(QTextCursor& cursor, const TUParagraph& p, bool& first)
{
    // A new text document or table cell already has one empty block. The first paragraph takes it
    // over; inserting another would leave a blank line above.
    if (first) cursor.setBlockFormat(BlockFormat(p));
    else cursor.insertBlock(BlockFormat(p));
    first = false;
    for (int i = 0; i < p.fragments.Count(); ++i) {
        const TUObject* f = p.fragments.Item(i);
        if (f->Kind() == TUKind::Chars) {
            const auto& c = static_cast<const TUChars&>(*f);
            cursor.insertText(Q(c.text), UCharFormat(c));
        } else if (f->Kind() == TUKind::Image) {
            const auto& img = static_cast<const TUImage&>(*f);
            const TUFile* file = img.File();
            if (!file) continue;
            const QString path = Q(file->fileName);
            QImageReader reader(path);
            // The size alone is needed here, and an invalid one means the picture cannot be read,
            // so it is skipped.
            const QSize size = reader.size();
            if (!size.isValid()) continue;
            QTextImageFormat format;
            // The format holds just the path; the text document loads the picture by that name
            // when it lays it out.
            format.setName(path);
            double width = size.width();
            // A width in per cent leaves the picture at its own width here.
            if (img.displayWidth.value > 0 && img.displayWidth.kind != 1) width = Pixels(img.displayWidth);
            format.setWidth(width);
            // Keeps the proportions: a picture of 400 by 300 shown 200 wide gets a height of 200 *
            // 300 / 400 = 150. The lower bound of 1 prevents a division by zero.
            format.setHeight(width * size.height() / std::max(1, size.width()));
            cursor.insertImage(format);
        } else if (f->Kind() == TUKind::Attach) {
            const TUFile* file = static_cast<const TUAttach&>(*f).File();
            // A PDF gets the attachment's name in brackets instead of a copy of the file.
            if (file) cursor.insertText("[" + QFileInfo(Q(file->fileName)).fileName() + "]");
        }
    }
}

// Fixed column widths that do not fit the page's width become shares of it.
void TextTable(QTextCursor& cursor, const TUTable& t, bool& first, double width)
{
    // Rows may differ in length, so the longest sets the grid; shorter rows leave their last cells
    // empty.
    int columns = 0;
    for (int r = 0; r < t.rows.Count(); ++r)
        columns = std::max(columns, static_cast<const TURow*>(t.rows.Item(r))->cells.Count());
    // An empty table is left out, and first stays as it was for the next block. This also keeps
    // the clamp below valid, as its upper bound would be -1 without rows.
    if (!t.rows.Count() || !columns) return;
    QTextTableFormat format;
    // Qt's layout reads past the table when told of more header rows than it has.
    format.setHeaderRowCount(std::clamp(t.headerRows, 0, t.rows.Count() - 1));
    format.setCellPadding(2);
    format.setCellSpacing(0);
    format.setBorderCollapse(true);
    format.setBorder(0.5);
    QList<QTextLength> widths;
    double fixed = 0;
    for (const TUSize& w : t.columnWidths) fixed += w.kind == 1 ? 0 : Pixels(w);
    // Columns of 600 and 300 pixels make 900, too much for about 680 on a portrait page, so they
    // become 66.7 and 33.3 per cent.
    const bool shrink = fixed > width;
    for (const TUSize& w : t.columnWidths)
        widths << (w.kind == 1  ? QTextLength(QTextLength::PercentageLength, w.value)
                   : shrink     ? QTextLength(QTextLength::PercentageLength, 100.0 * Pixels(w) / fixed)
                                : QTextLength(QTextLength::FixedLength, Pixels(w)));
    // Qt expects one constraint per column; when the counts differ it is left to choose the widths
    // itself.
    if (widths.size() == columns) format.setColumnWidthConstraints(widths);
    // After earlier content the table starts from a new block, not inside the last paragraph.
    if (!first) cursor.insertBlock();
    first = false;
    QTextTable* table = cursor.insertTable(t.rows.Count(), columns, format);
    for (int r = 0; r < t.rows.Count(); ++r) {
        const auto* row = static_cast<const TURow*>(t.rows.Item(r));
        for (int c = 0; c < row->cells.Count(); ++c) {
            QTextCursor at = table->cellAt(r, c).firstCursorPosition();
            // Each cell starts with an empty block of its own, so it needs its own flag.
            bool cellFirst = true;
            TextBlocks(at, static_cast<const TUCell*>(row->cells.Item(c))->paragraphs, cellFirst, width);
        }
    }
    // The cursor has to leave the table, or the following blocks would land in its last cell. The
    // next block after that cell lies behind the table.
    cursor = table->lastCursorPosition();
    cursor.movePosition(QTextCursor::NextBlock);
}

void TextBlocks(QTextCursor& cursor, const TUObjectList& list, bool& first, double width)
{
    // The cursor and first are passed by reference, so each block carries on where the one before
    // ended.
    for (int i = 0; i < list.Count(); ++i) {
        const TUObject* o = list.Item(i);
        if (o->Kind() == TUKind::Paragraph) TextParagraph(cursor, static_cast<const TUParagraph&>(*o), first);
        else if (o->Kind() == TUKind::Table) TextTable(cursor, static_cast<const TUTable&>(*o), first, width);
    }
}

// The widest table of the document, its fixed columns added up, in pixels.
double WidestTable(const TUObjectList& list)
{
    double widest = 0;
    for (int i = 0; i < list.Count(); ++i) {
        // Looks at the list's own tables and not at those nested in cells. Shares add nothing to
        // the sum, as they adapt to the page.
        if (list.Item(i)->Kind() != TUKind::Table) continue;
        double sum = 0;
        for (const TUSize& w : static_cast<const TUTable*>(list.Item(i))->columnWidths) sum += w.kind == 1 ? 0 : Pixels(w);
        widest = std::max(widest, sum);
    }
    return widest;
}

// A4 with margins of 15 mm, at 96 pixels an inch.
constexpr double kPortraitWidth = (210 - 30) * 96 / 25.4, kLandscapeWidth = (297 - 30) * 96 / 25.4;

}  // namespace

void ExportUDocumentToHtml(const TUDocument& document, const std::string& fileName, const TUExportOptions& options)
{
    const QString page = Q(fileName);
    // Takes the page's own name, because the links it hands out are relative to the page's folder.
    Assets assets(page);
    QString body;
    // Runs before the page is written, so the copied files are in place when the page appears.
    HtmlBlocks(body, document.paragraphs, assets);
    const QString html =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + Q(options.title).toHtmlEscaped() +
        "</title>\n<style>\ntable { border-collapse: collapse; }\nth, td { border: 1px solid #888; padding: 2px 4px; "
        "vertical-align: top; }\nth { background: #eee; }\np { margin: 0; }\n</style>\n</head>\n<body>\n" +
        body + "</body>\n</html>\n";
    platform::WriteFileAtomically(fileName, html.toUtf8().toStdString());
}

// The printable width is about 680 pixels upright and 1009 on its side. Columns adding up to 800
// turn the page and keep their widths; 1200 turn it and are shrunk by TextTable as well.
void ExportUDocumentToPdf(const TUDocument& document, const std::string& fileName, const TUExportOptions& options)
{
    // A table wider than the portrait page turns the page.
    const bool landscape = options.landscape || WidestTable(document.paragraphs) > kPortraitWidth;
    // The PDF is collected in memory, so a failure while drawing leaves an existing file
    // untouched.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The writer lives in this inner block because its destructor completes the PDF; the
        // buffer may be read only after that.
        QPdfWriter writer(&buffer);
        writer.setTitle(Q(options.title));
        writer.setCreator("Workbench");
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
        // These margins belong with the two page width constants, which subtract 30 mm from the
        // paper's width; change them together.
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        // At 96 dots an inch one device unit is one pixel of the document's sizes, so widths need
        // no scaling.
        writer.setResolution(96);
        if (OwnPagesDraw(document)) {
            DrawOwnPages(document, writer);
        } else {
            QTextDocument text;
            // The writer's page margins already apply; the text document's default margin would
            // narrow the area the widths were reckoned for.
            text.setDocumentMargin(0);
            QTextCursor cursor(&text);
            bool first = true;
            TextBlocks(cursor, document.paragraphs, first, landscape ? kLandscapeWidth : kPortraitWidth);
            // Laid out on the page's own printable area: without a page size the
            // document adds margins of its own and pictures run off the page.
            text.setPageSize(writer.pageLayout().paintRectPixels(writer.resolution()).size());
            text.print(&writer);
        }
    }
    // Checked before the write, so an empty result raises an error and does not replace an
    // existing file.
    if (buffer.data().isEmpty()) throw platform::EStreamError("Unable to write to " + fileName + ": nothing to print");
    platform::WriteFileAtomically(fileName, buffer.data().toStdString());
}
