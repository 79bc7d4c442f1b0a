#include "outside/textframe/upagelayout.h"

#include "platform/text.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

QString Q(const std::string& cp1251) { return platform::ToQString(cp1251); }

// A cell's padding and its border: on each side across, and shared with the
// row above and below down the table (collapsed, as in Qt's text tables).
constexpr double kPadding = 2, kBorder = 0.5, kInset = kPadding + kBorder, kFrame = 2 * kPadding + kBorder;

// Spaces and margins from a document: nothing negative, nothing endless.
double Length(double value) { return std::isfinite(value) && value > 0 ? std::min(value, 1e6) : 0; }

// Pictures by file name: the size for the layout, the pixels once, when drawn,
// so a picture shown twice is embedded once. Only regular files are read: a
// pipe or a device named in a document would never end.
class Pictures {
public:
    QSize Size(const QString& path)
    {
        Entry& e = entries_[path];
        if (!e.sized) {
            e.sized = true;
            if (QFileInfo(path).isFile()) e.size = QImageReader(path).size();
        }
        return e.size;
    }
    const QImage& Image(const QString& path)
    {
        Entry& e = entries_[path];
        if (!e.loaded) {
            e.loaded = true;
            if (Size(path).isValid()) e.image = QImageReader(path).read();  // a null image when it cannot be read: a blank space
        }
        return e.image;
    }

private:
    struct Entry {
        bool sized = false, loaded = false;
        QSize size;
        QImage image;
    };
    std::map<QString, Entry> entries_;
};

struct Picture {
    QRectF rect;  // within its line
    QString path;
};

// One line of laid-out text or one row of pictures, at its top within its flow.
struct Atom {
    double top = 0, height = 0;
    double width = 0;  // what it takes across, margins included
    std::shared_ptr<QTextLayout> text;
    int line = -1;
    std::vector<Picture> pictures;
};

// Paragraphs laid out in a width: their lines from top to bottom.
struct Flow {
    std::vector<Atom> atoms;
    double height = 0;
};

struct Context {
    QPdfWriter& device;
    QPainter& painter;
    QSizeF page;
    Pictures pictures;
    bool wholeWords = false;  // while measuring a column's narrowest width: words are never cut
};

Qt::Alignment Alignment(TUAlign a)
{
    switch (a) {
    case TUAlign::Center: return Qt::AlignHCenter;
    case TUAlign::Right: return Qt::AlignRight;
    case TUAlign::Justify: return Qt::AlignJustify;
    default: return Qt::AlignLeft;
    }
}

// Line ends inside a fragment break the line, as they do in a text document.
QString FragmentText(const std::string& cp1251)
{
    QString text = Q(cp1251);
    text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    for (QChar& c : text)
        if (c == '\n' || c == '\r' || c == QChar::ParagraphSeparator) c = QChar::LineSeparator;
    return text;
}

void TextLines(Context& cx, const QString& text, const QList<QTextLayout::FormatRange>& formats, const QFont& font,
               TUAlign align, double x, double width, Flow& flow)
{
    auto layout = std::make_shared<QTextLayout>(text, font, &cx.device);
    QTextOption option(Alignment(align));
    option.setWrapMode(cx.wholeWords ? QTextOption::WordWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setFormats(formats);
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(x, flow.height));
        Atom atom;
        atom.top = flow.height;
        atom.height = line.height();
        atom.width = 2 * x + line.naturalTextWidth();
        atom.text = layout;
        atom.line = line.lineNumber();
        flow.atoms.push_back(std::move(atom));
        flow.height += line.height();
    }
    layout->endLayout();
}

// A picture's size on the page: its display width (its own when none), never
// wider than the width given nor taller than a page.
QSizeF PictureSize(const TUImage& image, QSize own, double width, double tallest)
{
    if (own.width() <= 0 || own.height() <= 0) return {};
    const TUSize& shown = image.displayWidth;
    double w = own.width();
    if (std::isfinite(shown.value) && shown.value > 0) w = shown.kind == 1 ? width * shown.value / 100 : UPixels(shown);
    w = std::min(w, width);
    double h = w * own.height() / own.width();
    if (h > tallest) {
        w *= tallest / h;
        h = tallest;
    }
    return w > 0 && h > 0 ? QSizeF(w, h) : QSizeF();
}

// A paragraph: its text in lines, each run of pictures in rows of its own.
void LayOutParagraph(Context& cx, const TUParagraph& p, double width, double tallest, Flow& flow)
{
    const double margin = std::min(Length(p.margin), width / 2), inner = width - 2 * margin;
    const TUObject* lastObject = p.fragments.Count() ? p.fragments.Item(p.fragments.Count() - 1) : nullptr;
    const TUChars endMark = lastObject && lastObject->Kind() == TUKind::Eop ? static_cast<const TUChars&>(*lastObject) : TUChars();
    const QFont font = UCharFormat(endMark).font();

    QString text;
    QList<QTextLayout::FormatRange> formats;
    QTextCharFormat lastFormat = UCharFormat(endMark);
    std::vector<Picture> row;
    double rowWidth = 0, rowHeight = 0;
    bool any = false;
    auto add = [&](const QString& s, const QTextCharFormat& f) {
        if (s.isEmpty()) return;
        formats.append({int(text.size()), int(s.size()), f});
        text += s;
    };
    auto flushText = [&](bool evenEmpty) {
        if (text.isEmpty() && !evenEmpty) return;
        TextLines(cx, text, formats, font, p.align, margin, inner, flow);
        text.clear();
        formats.clear();
        any = true;
    };
    auto flushRow = [&] {
        if (row.empty()) return;
        const double shift = p.align == TUAlign::Center  ? (inner - rowWidth) / 2
                             : p.align == TUAlign::Right ? inner - rowWidth
                                                         : 0;
        Atom atom;
        atom.top = flow.height;
        atom.height = rowHeight;
        atom.width = 2 * margin + rowWidth;
        for (Picture& picture : row) {
            picture.rect.moveLeft(picture.rect.left() + margin + std::max(0.0, shift));
            picture.rect.moveBottom(rowHeight);  // on the line's foot, as text stands on its base
        }
        atom.pictures = std::move(row);
        flow.atoms.push_back(std::move(atom));
        flow.height += rowHeight;
        row.clear();
        rowWidth = rowHeight = 0;
        any = true;
    };
    for (int i = 0; i < p.fragments.Count(); ++i) {
        const TUObject* f = p.fragments.Item(i);
        if (f->Kind() == TUKind::Chars) {
            flushRow();
            const auto& c = static_cast<const TUChars&>(*f);
            lastFormat = UCharFormat(c);
            add(FragmentText(c.text), lastFormat);
        } else if (f->Kind() == TUKind::Attach) {
            const TUFile* file = static_cast<const TUAttach&>(*f).File();
            if (!file) continue;
            flushRow();
            add("[" + QFileInfo(Q(file->fileName)).fileName() + "]", lastFormat);
        } else if (f->Kind() == TUKind::Image) {
            const auto& image = static_cast<const TUImage&>(*f);
            const TUFile* file = image.File();
            if (!file) continue;
            const QString path = Q(file->fileName);
            const QSizeF size = PictureSize(image, cx.pictures.Size(path), inner, tallest);
            if (size.isEmpty()) continue;
            flushText(false);
            if (rowWidth > 0 && rowWidth + size.width() > inner) flushRow();
            row.push_back({QRectF(QPointF(rowWidth, 0), size), path});
            rowWidth += size.width();
            rowHeight = std::max(rowHeight, size.height());
        }
    }
    flushRow();
    flushText(!any);  // an empty paragraph is one empty line in its end mark's font
}

// Paragraphs one below the other; the space between two is the larger of the
// first's space after and the second's space before.
Flow LayOutBlocks(Context& cx, const TUObjectList& list, double width, double tallest)
{
    Flow flow;
    double after = 0;
    bool first = true;
    for (int i = 0; i < list.Count(); ++i) {
        if (list.Item(i)->Kind() != TUKind::Paragraph) continue;
        const auto& p = static_cast<const TUParagraph&>(*list.Item(i));
        flow.height += first ? Length(p.spaceBefore) : std::max(after, Length(p.spaceBefore));
        LayOutParagraph(cx, p, width, tallest, flow);
        after = Length(p.spaceAfter);
        first = false;
    }
    if (first) {
        const TUParagraph empty;
        LayOutParagraph(cx, empty, width, tallest, flow);
    }
    flow.height += after;
    return flow;
}

void DrawAtom(Context& cx, const Atom& atom, QPointF at)
{
    if (atom.text) atom.text->lineAt(atom.line).draw(&cx.painter, at - QPointF(0, atom.top));
    for (const Picture& picture : atom.pictures) {
        const QImage& image = cx.pictures.Image(picture.path);
        if (!image.isNull()) cx.painter.drawImage(picture.rect.translated(at), image);
    }
}

// Where drawing has come to on the current page.
class Pages {
public:
    explicit Pages(Context& cx) : cx_(cx) {}
    double Height() const { return cx_.page.height(); }
    double Room() const { return Height() - y; }
    void Next()
    {
        cx_.device.newPage();
        y = 0;
    }
    // Moves down by a space, or to the next page's top when it runs off this one.
    void Skip(double space)
    {
        if (y + space > Height()) Next();
        else y += space;
    }
    double y = 0;

private:
    Context& cx_;
};

// A flow outside tables: a page break before each line that does not fit,
// and no space above it at the top of a page.
void PlaceFlow(Context& cx, Pages& pages, const Flow& flow)
{
    double bottom = 0;
    for (const Atom& atom : flow.atoms) {
        const double gap = atom.top - bottom;
        if (pages.y + gap + atom.height <= pages.Height()) pages.y += gap;
        else if (pages.y > 0) pages.Next();
        DrawAtom(cx, atom, QPointF(0, pages.y));
        pages.y += atom.height;
        bottom = atom.top + atom.height;
    }
}

std::vector<double> FitWidths(std::vector<double> widths, double width)
{
    double total = 0;
    for (double w : widths) total += w;
    if (total > width)
        for (double& w : widths) w *= width / total;
    return widths;
}

int ColumnCount(const TUTable& t)
{
    int columns = 0;
    for (int r = 0; r < t.rows.Count(); ++r)
        columns = std::max(columns, static_cast<const TURow*>(t.rows.Item(r))->cells.Count());
    return columns;
}

// Fixed widths that do not fit the page become shares of it, and none is
// wider than the page.
std::vector<double> ColumnWidths(const TUTable& t, double width)
{
    double fixed = 0;
    for (const TUSize& w : t.columnWidths) fixed += w.kind == 1 ? 0 : Length(UPixels(w));
    std::vector<double> widths;
    for (const TUSize& w : t.columnWidths) {
        const double px = Length(UPixels(w));
        widths.push_back(w.kind == 1 ? width * Length(w.value) / 100 : fixed > width ? width * px / fixed : px);
    }
    return FitWidths(std::move(widths), width);
}

class TableDrawer {
public:
    TableDrawer(Context& cx, Pages& pages, const TUTable& t, int columns, double width)
        : cx_(cx), pages_(pages), t_(t),
          widths_(int(t.columnWidths.size()) == columns ? ColumnWidths(t, width) : ContentWidths(columns, width))
    {
        for (double w : widths_) {
            lefts_.push_back(tableWidth_);
            tableWidth_ += w;
        }
    }

    void Draw()
    {
        const int headers = std::clamp(t_.headerRows, 0, t_.rows.Count());
        for (int r = 0; r < headers; ++r) {
            head_.push_back(LayOut(r, pages_.Height()));
            headHeight_ += head_.back().height;
        }
        // Header rows taller than half a page are printed once, so that every
        // page keeps room for the rows themselves.
        repeat_ = headers > 0 && headHeight_ <= pages_.Height() / 2;
        const double tallest = pages_.Height() - (repeat_ ? headHeight_ : 0);
        int r = headers;
        if (repeat_) {
            // The header goes with the first row onto the next page rather than stand alone.
            Row first = r < t_.rows.Count() ? LayOut(r, tallest) : Row{};
            const double together = headHeight_ + first.height;
            if (pages_.y > 0 && (headHeight_ > pages_.Room() || (together > pages_.Room() && together <= pages_.Height())))
                pages_.Next();
            DrawHead();
            if (r < t_.rows.Count()) Place(first);
            ++r;
        } else {
            for (const Row& row : head_) Place(row);
        }
        for (; r < t_.rows.Count(); ++r) Place(LayOut(r, tallest));
    }

private:
    struct Row {
        std::vector<Flow> cells;
        double height = 0;
    };

    // A table not given a width for every column, laid out as a browser does:
    // each column as wide as its widest line when they fit; else each at least
    // as wide as its widest word, the rest of the width shared by how much more
    // each would take.
    std::vector<double> ContentWidths(int columns, double width)
    {
        const std::vector<double> most = Widest(columns, width), least = Widest(columns, 0);
        double mostTotal = 0, leastTotal = 0;
        for (int c = 0; c < columns; ++c) {
            mostTotal += most[size_t(c)];
            leastTotal += least[size_t(c)];
        }
        if (mostTotal <= width) return most;
        if (leastTotal >= width) return FitWidths(least, width);
        std::vector<double> widths(least);
        for (size_t c = 0; c < widths.size(); ++c)
            widths[c] += (width - leastTotal) * (most[c] - least[c]) / (mostTotal - leastTotal);
        return widths;
    }

    // Each column's widest line when its cells are laid out in that width
    // (in none: its widest word).
    std::vector<double> Widest(int columns, double width)
    {
        cx_.wholeWords = width <= 0;
        std::vector<double> widths(size_t(columns), 0);
        for (int r = 0; r < t_.rows.Count(); ++r) {
            const auto& cells = static_cast<const TURow*>(t_.rows.Item(r))->cells;
            for (int c = 0; c < cells.Count(); ++c) {
                const Flow flow = LayOutBlocks(cx_, static_cast<const TUCell*>(cells.Item(c))->paragraphs,
                                               std::max(0.0, width - 2 * kInset), pages_.Height());
                for (const Atom& atom : flow.atoms) widths[size_t(c)] = std::max(widths[size_t(c)], atom.width + 2 * kInset);
            }
        }
        cx_.wholeWords = false;
        return widths;
    }

    Row LayOut(int r, double tallest)
    {
        Row row;
        const auto& cells = static_cast<const TURow*>(t_.rows.Item(r))->cells;
        double content = 0;
        for (int c = 0; c < cells.Count() && c < int(widths_.size()); ++c) {
            const double inner = std::max(0.0, widths_[size_t(c)] - 2 * kInset);
            row.cells.push_back(LayOutBlocks(cx_, static_cast<const TUCell*>(cells.Item(c))->paragraphs, inner,
                                             std::max(1.0, tallest - kFrame)));
            content = std::max(content, row.cells.back().height);
        }
        row.height = content + kFrame;
        return row;
    }

    void DrawHead()
    {
        for (const Row& row : head_) {
            DrawSlice(row, {}, {}, row.height, false);
            pages_.y += row.height;
        }
    }

    void NextPage()
    {
        pages_.Next();
        if (repeat_) DrawHead();
    }

    // A row on this page when it fits, else on the next; one taller than a
    // page is cut between its lines.
    void Place(const Row& row)
    {
        const double fresh = pages_.Height() - (repeat_ ? headHeight_ : 0);
        if (row.height > pages_.Room() && row.height <= fresh) NextPage();
        if (row.height <= pages_.Room()) {
            DrawSlice(row, {}, {}, row.height, false);
            pages_.y += row.height;
            return;
        }
        Split(row);
    }

    void Split(const Row& row)
    {
        std::vector<size_t> from(row.cells.size(), 0);
        bool freshPage = pages_.y <= (repeat_ ? headHeight_ : 0) + 1e-6;
        for (;;) {
            const double room = pages_.Room() - kFrame;
            std::vector<size_t> to(from);
            double used = 0;
            bool any = false;
            for (size_t c = 0; c < row.cells.size(); ++c) {
                const auto& atoms = row.cells[c].atoms;
                if (from[c] >= atoms.size()) continue;
                const double top = atoms[from[c]].top;
                while (to[c] < atoms.size() && atoms[to[c]].top + atoms[to[c]].height - top <= room) ++to[c];
                if (to[c] > from[c]) {
                    any = true;
                    used = std::max(used, atoms[to[c] - 1].top + atoms[to[c] - 1].height - top);
                }
            }
            if (!any && !freshPage) {
                NextPage();
                freshPage = true;
                continue;
            }
            if (!any) {
                // A line taller than a page: drawn cut at the page's foot.
                for (size_t c = 0; c < row.cells.size(); ++c)
                    if (from[c] < row.cells[c].atoms.size()) to[c] = from[c] + 1;
                used = std::max(0.0, room);
            }
            DrawSlice(row, from, to, used + kFrame, true);
            pages_.y += used + kFrame;
            from = to;
            bool done = true;
            for (size_t c = 0; c < row.cells.size(); ++c) done = done && from[c] >= row.cells[c].atoms.size();
            if (done) return;
            NextPage();
            freshPage = true;
        }
    }

    // The lines [from, to) of each cell (all of them when none are given) and
    // the borders around them, at the page's current height.
    void DrawSlice(const Row& row, const std::vector<size_t>& from, const std::vector<size_t>& to, double height, bool clip)
    {
        QPainter& painter = cx_.painter;
        const double y = pages_.y;
        for (size_t c = 0; c < row.cells.size(); ++c) {
            const auto& atoms = row.cells[c].atoms;
            const size_t begin = from.empty() ? 0 : from[c], end = to.empty() ? atoms.size() : to[c];
            if (begin >= end) continue;
            const double top = from.empty() ? 0 : atoms[begin].top;
            if (clip) {
                painter.save();
                painter.setClipRect(QRectF(lefts_[c], y, widths_[c], height));
            }
            for (size_t a = begin; a < end; ++a)
                DrawAtom(cx_, atoms[a], QPointF(lefts_[c] + kInset, y + kFrame / 2 + atoms[a].top - top));
            if (clip) painter.restore();
        }
        QList<QLineF> lines{QLineF(0, y, tableWidth_, y), QLineF(0, y + height, tableWidth_, y + height)};
        for (double left : lefts_) lines.append(QLineF(left, y, left, y + height));
        lines.append(QLineF(tableWidth_, y, tableWidth_, y + height));
        painter.save();
        painter.setPen(QPen(QColor(0x88, 0x88, 0x88), kBorder));
        painter.drawLines(lines);
        painter.restore();
    }

    Context& cx_;
    Pages& pages_;
    const TUTable& t_;
    std::vector<double> widths_, lefts_;
    double tableWidth_ = 0;
    std::vector<Row> head_;
    double headHeight_ = 0;
    bool repeat_ = false;
};

bool HoldsNoTable(const TUObjectList& cellContents)
{
    for (int i = 0; i < cellContents.Count(); ++i)
        if (cellContents.Item(i)->Kind() == TUKind::Table) return false;
    return true;
}

}  // namespace

double UPixels(const TUSize& s) { return s.kind == 2 ? s.value * 96.0 / 25.4 : s.value; }

QTextCharFormat UCharFormat(const TUChars& c)
{
    QTextCharFormat f;
    f.setFontFamilies({Q(c.fontName)});
    f.setFontPointSize(c.fontSize > 0 ? c.fontSize : 10);
    f.setFontWeight(c.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(c.italic);
    f.setFontUnderline(c.underline);
    f.setForeground(QColor(c.color.red, c.color.green, c.color.blue));
    if (!c.linkTarget.empty()) {
        f.setAnchor(true);
        f.setAnchorHref(Q(c.linkTarget));
    }
    return f;
}

bool OwnPagesDraw(const TUDocument& document)
{
    for (int i = 0; i < document.paragraphs.Count(); ++i) {
        if (document.paragraphs.Item(i)->Kind() != TUKind::Table) continue;
        const auto& t = static_cast<const TUTable&>(*document.paragraphs.Item(i));
        for (int r = 0; r < t.rows.Count(); ++r) {
            const auto& cells = static_cast<const TURow*>(t.rows.Item(r))->cells;
            for (int c = 0; c < cells.Count(); ++c)
                if (!HoldsNoTable(static_cast<const TUCell*>(cells.Item(c))->paragraphs)) return false;
        }
    }
    return true;
}

void DrawOwnPages(const TUDocument& document, QPdfWriter& writer)
{
    QPainter painter(&writer);
    if (!painter.isActive()) return;
    Context cx{writer, painter, writer.pageLayout().paintRectPixels(writer.resolution()).size(), {}};
    Pages pages(cx);
    const double width = cx.page.width();
    double after = 0;
    bool first = true;
    for (int i = 0; i < document.paragraphs.Count(); ++i) {
        const TUObject* o = document.paragraphs.Item(i);
        if (o->Kind() == TUKind::Paragraph) {
            const auto& p = static_cast<const TUParagraph&>(*o);
            Flow flow;
            flow.height = first ? Length(p.spaceBefore) : std::max(after, Length(p.spaceBefore));
            LayOutParagraph(cx, p, width, pages.Height(), flow);
            PlaceFlow(cx, pages, flow);
            after = Length(p.spaceAfter);
            first = false;
        } else if (o->Kind() == TUKind::Table) {
            const auto& t = static_cast<const TUTable&>(*o);
            const int columns = ColumnCount(t);
            if (!columns) continue;
            pages.Skip(after);
            TableDrawer(cx, pages, t, columns, width).Draw();
            after = 0;
            first = false;
        }
    }
}
