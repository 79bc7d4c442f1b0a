/*
 * Turns the text of one drawing entity into placed runs and a bounding box. LayoutText sends MTEXT
 * to LayoutMText and other types to LayoutSingle; both decode the string, measure it in a font
 * whose capitals are 1 high and scale by text height and width factor. The multi-line path first
 * parses the string into lines of formatted pieces, wraps them to the column width and gives each
 * line a column and a baseline depth; only then is anything turned and placed. Metrics and the
 * advances it stores are shared by later calls and change without a lock, so callers must stay on
 * one thread at a time.
 */
#include "outside/cadapp/dxftext.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <memory>

namespace cad {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMeasureSize = 200;  // pixel size fonts are measured at

bool IsHex(QChar c) { return c.isDigit() || (c.toLower() >= 'a' && c.toLower() <= 'f'); }

// \U+XXXX at i (the backslash): the character and the length of the code.
bool UnicodeCode(const QString& s, qsizetype i, char32_t& cp, qsizetype& len)
{
    // The whole code is seven characters, so i + 7 may equal the size but not pass it. cp and len
    // are set only on success: \U+00B0 gives 0xB0 and 7.
    if (i + 7 > s.size() || s[i + 1].toUpper() != 'U' || s[i + 2] != '+') return false;
    for (int k = 3; k < 7; ++k)
        if (!IsHex(s[i + k])) return false;
    cp = char32_t(s.mid(i + 3, 4).toUInt(nullptr, 16));
    len = 7;
    return true;
}

void AppendCodePoint(QString& out, char32_t cp)
{
    // Code 0 adds nothing, so \U+0000 vanishes instead of putting a NUL into the text.
    if (cp == 0) return;
    out += QString::fromUcs4(&cp, 1);
}

// ^J, ^I, ^M ...: a control character; "^ " is the caret itself.
bool CaretCode(const QString& s, qsizetype i, QChar& c)
{
    if (s[i] != '^' || i + 1 >= s.size()) return false;
    const char16_t n = s[i + 1].unicode();
    // '@' to '_' are 64 to 95, so taking off 64 gives 0 to 31: ^J is 74 - 64 = 10, a line feed.
    // Lower-case letters and digits lie outside the range, and a caret before them stays an
    // ordinary character.
    if (n == ' ') c = '^';
    else if (n >= '@' && n <= '_') c = QChar(char16_t(n - 64));
    else return false;
    return true;
}

}  // namespace

// A single pass: each code moves i to its last character and the loop's ++i steps past it, so
// decoded characters are not scanned again. What matches no code is copied as it stands.
QString DecodeText(const QString& raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        char32_t cp;
        qsizetype len;
        QChar ctl;
        // A %% at the very end has no code letter after it, so both signs are copied as text.
        if (c == '%' && i + 2 < raw.size() && raw[i + 1] == '%') {
            const QChar k = raw[i + 2].toLower();
            if (k == 'c') out += QChar(0x2205), i += 2;
            else if (k == 'd') out += QChar(0x00B0), i += 2;
            else if (k == 'p') out += QChar(0x00B1), i += 2;
            else if (k == '%') out += '%', i += 2;
            else if (k == 'u' || k == 'o' || k == 'k') i += 2;
            else if (k.isDigit()) {
                // Reads at most three digits: %%065 gives 65, an A, and %%1234 gives 123 and
                // leaves the 4 as text. j ends one past the last digit read, hence i = j - 1.
                qsizetype j = i + 2;
                int v = 0;
                while (j < raw.size() && j < i + 5 && raw[j].isDigit()) v = v * 10 + raw[j++].digitValue();
                // 127 to 129 are the degree, plus-minus and diameter signs of the CAD fonts
                // (control characters or unused in the code pages).
                static const char16_t kSigns[3] = {0x00B0, 0x00B1, 0x2205};
                out += QChar(v >= 127 && v <= 129 ? kSigns[v - 127] : char16_t(v));
                i = j - 1;
            } else
                out += c;
        } else if (c == '\\' && UnicodeCode(raw, i, cp, len)) {
            AppendCodePoint(out, cp);
            i += len - 1;
        } else if (CaretCode(raw, i, ctl)) {
            out += ctl;
            ++i;
        } else
            out += c;
    }
    return out;
}

QString DecodeMTextChars(const QString& raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        char32_t cp;
        qsizetype len;
        QChar ctl;
        // Has to come before the \U+ test. In \\U+00B0 the pair is copied whole and the rest stays
        // literal; taken one at a time, the second backslash would start a code. ParseMText later
        // makes one backslash of the pair.
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') {
            out += "\\\\";  // an escaped backslash stays escaped
            ++i;
        } else if (raw[i] == '\\' && UnicodeCode(raw, i, cp, len)) {
            AppendCodePoint(out, cp);
            i += len - 1;
        } else if (CaretCode(raw, i, ctl)) {
            // These control characters have a meaning in ParseMText: a line feed starts a line, a
            // tab becomes a space and a return is dropped.
            out += ctl;
            ++i;
        } else
            out += raw[i];
    }
    return out;
}

QString RawTextString(const TDxfDrawing& d, const TDxfEntity& e)
{
    // The bytes are joined before decoding, so a character whose bytes are split between two
    // groups is still decoded whole. The scan ends at group 101, where an embedded object with
    // groups of its own begins.
    std::string bytes;
    if (UpperName(e.Type()) == "MTEXT") {
        for (const TDxfGroup* g = e.first + 1; g < e.last && g->code != 101; ++g)
            if (g->code == 3) bytes += g->text;
    }
    bytes += e.Text(1);
    return d.Decode(bytes);
}

// Directory and extension are cut off before the name is compared, so fonts/arial.ttf gives Arial.
// The list of bare names counts only without an extension: romans is replaced by the sans face,
// romans.ttf is not. A name not known here is returned in its own spelling for Qt to match.
QString FontFamily(std::string_view font)
{
    std::string f(font);
    const size_t slash = f.find_last_of("/\\");
    if (slash != std::string::npos) f.erase(0, slash + 1);
    std::string ext;
    if (const size_t dot = f.rfind('.'); dot != std::string::npos) {
        ext = UpperName(f.substr(dot));
        f.erase(dot);
    }
    const std::string up = UpperName(f);
    if (up.empty() || ext == ".SHX" || (ext.empty() && (up == "TXT" || up.rfind("ROMAN", 0) == 0 ||
                                                         up.rfind("SIMPLEX", 0) == 0 || up == "ISOCP" || up == "GOST")))
        return QStringLiteral("Liberation Sans");
    if (up == "ARIAL" || up == "ARIALN") return QStringLiteral("Arial");
    if (up == "TIMES" || up == "TIMESNEWROMAN") return QStringLiteral("Times New Roman");
    if (up == "COUR" || up == "COURIERNEW") return QStringLiteral("Courier New");
    return QString::fromUtf8(f.data(), qsizetype(f.size()));
}

// ---- metrics --------------------------------------------------------------

namespace {

// Metrics creates its objects as this type, and TFontMetrics::Advance relies on that when it casts
// itself down to reach fm and scale. A plain TFontMetrics must not be asked for an advance.
struct TQtMetrics : TFontMetrics {
    std::unique_ptr<QFontMetricsF> fm;
    double scale = 1;  // 1 / capital height at the measuring size
    // Characters' advances as measured, since each measuring shapes its text.
    mutable QHash<char16_t, double> chars;
};

// Without hinting, advances grow in proportion to the size, so one measurement serves every text
// height. Without kerning, neighbouring letters do not change the width.
QFont MeasuringFont(const QString& family)
{
    QFont f(family);
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(int(kMeasureSize));
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(false);
    return f;
}

}  // namespace

// Keeps one entry per family until the program ends. The hash holds shared pointers, so a
// reference returned earlier stays valid when the hash grows and moves its entries.
const TFontMetrics& Metrics(const QString& family)
{
    static QHash<QString, std::shared_ptr<TQtMetrics>> cache;
    if (auto it = cache.find(family); it != cache.end()) return **it;
    auto m = std::make_shared<TQtMetrics>();
    m->fm = std::make_unique<QFontMetricsF>(MeasuringFont(family));
    double cap = m->fm->capHeight();
    // A capital height of 0 would make the scale infinite. Seven tenths of the ascent stand in for
    // it, and failing that seven tenths of the measuring size, 140.
    if (cap <= 0) cap = m->fm->ascent() * 0.7;
    if (cap <= 0) cap = kMeasureSize * 0.7;
    // From here on lengths are in capital heights: with capitals 140 high at size 200 the em is
    // 200 / 140, about 1.43. averagePerEm is the exception, being a share of the em.
    m->scale = 1 / cap;
    m->descent = m->fm->descent() * m->scale;
    m->em = kMeasureSize * m->scale;
    m->averagePerEm = m->fm->averageCharWidth() / kMeasureSize;
    m->family = family;
    cache.insert(family, m);
    return *m;
}

double TFontMetrics::Advance(const QString& text) const
{
    const auto& m = static_cast<const TQtMetrics&>(*this);
    return m.fm->horizontalAdvance(text) * m.scale;
}

// The key is a single UTF-16 unit and the stored value is already scaled. The map is mutable, so
// this const call writes to it on the first use of a character.
double TFontMetrics::Advance(QChar c) const
{
    const auto& m = static_cast<const TQtMetrics&>(*this);
    if (auto it = m.chars.constFind(c.unicode()); it != m.chars.constEnd()) return *it;
    return *m.chars.insert(c.unicode(), m.fm->horizontalAdvance(c) * m.scale);
}

// ---- single-line texts ------------------------------------------------------

namespace {

// Turns p anticlockwise, with y upwards, by the angle with cosine c and sine s: (1, 0) at 90
// degrees becomes (0, 1).
QPointF Rot(QPointF p, double c, double s) { return QPointF(p.x() * c - p.y() * s, p.x() * s + p.y() * c); }

void Widen(TBox& b, QPointF p, bool& first)
{
    // A new TBox lies at 0, 0. Without this case the origin would be drawn into the box of a text
    // far away from it.
    if (first) {
        b = TBox{p.x(), p.y(), p.x(), p.y()};
        first = false;
        return;
    }
    b.minX = std::min(b.minX, p.x()), b.maxX = std::max(b.maxX, p.x());
    b.minY = std::min(b.minY, p.y()), b.maxY = std::max(b.maxY, p.y());
}

// Works in the text's own frame, with the baseline's start at 0, 0. A point is shifted for the
// justification, mirrored, turned and then moved to the anchor, in that order.
TTextLayout LayoutSingle(const TDxfDrawing& d, const TDxfEntity& e)
{
    TTextLayout out;
    const TDxfStyle& style = d.Style(e.Text(7));
    const QString text = DecodeText(d.Decode(e.Text(1)));
    double h = e.Num(40, style.height > 0 ? style.height : 2.5);
    double wf = e.Num(41, style.width);
    if (wf <= 0) wf = 1;
    const double oblique = e.Num(51, style.oblique) * kPi / 180;
    double angle = e.Num(50) * kPi / 180;
    const int flags = int(e.Num(71));
    // Attributes keep the vertical justification in group 74; their 73 is a field length, so
    // reading it here would misplace them.
    const int ha = int(e.Num(72)), va = int(e.Num(e.Type() == "ATTRIB" || e.Type() == "ATTDEF" ? 74 : 73));
    const QString family = FontFamily(style.font);
    const TFontMetrics& m = Metrics(family);
    const TPoint3 p1 = e.Point(10), p2 = e.Point(11, p1);
    double w = m.Advance(text) * h * wf;
    QPointF anchor(p1.x, p1.y);
    double ax = 0, ay = 0;
    if (ha == 3 || ha == 5) {  // aligned / fit between the two points
        const double len = std::hypot(p2.x - p1.x, p2.y - p1.y);
        // A text 20 wide and 2 high between points 30 apart becomes 3 high when aligned; when
        // fitted it stays 2 high and wf grows by 1.5. Either way w is 30. Equal points or an empty
        // text give no usable ratio, so size and angle stay.
        if (len > 0 && w > 0) {
            angle = std::atan2(p2.y - p1.y, p2.x - p1.x);
            if (ha == 3) h *= len / w;  // aligned: the whole text scales
            else wf *= len / w;         // fit: only its width
            w = len;
        }
    } else if (ha != 0 || va != 0) {
        anchor = QPointF(p2.x, p2.y);
        // With w = 30, h = 3, ha = 2 and va = 3 the baseline starts at (-30, -3) from the anchor,
        // so the top right corner touches it. va = 1 lifts the text by its descent, so the
        // descenders' lower ends rest on the anchor.
        ax = ha == 1 || ha == 4 ? -w / 2 : ha == 2 ? -w : 0;
        if (ha == 4) ay = -h / 2;
        else ay = va == 1 ? m.descent * h : va == 2 ? -h / 2 : va == 3 ? -h : 0;
    }
    const double desc = m.descent * h, t = std::tan(oblique);
    // The signs apply after the shift by ax and ay, so a mirrored text flips about its anchor and
    // not about its own middle.
    const double sx = (flags & 2) ? -1 : 1, sy = (flags & 4) ? -1 : 1;
    const double c = std::cos(angle), s = std::sin(angle);
    auto place = [&](double x, double y) { return anchor + Rot(QPointF(sx * (x + ax), sy * (y + ay)), c, s); };
    bool first = true;
    // A slanted letter moves sideways by y times t, so the upper corners go right by h * t and the
    // lower ones left by desc * t. At 45 degrees and h = 2 the upper edge lies 2 to the right.
    for (QPointF corner : {QPointF(-desc * t, -desc), QPointF(w - desc * t, -desc), QPointF(w + h * t, h), QPointF(h * t, h)})
        Widen(out.box, place(corner.x(), corner.y()), first);
    // A run has no mirrored form, so it starts at the corner that lands lower left. With w = 10
    // and no shift, a text mirrored along its baseline covers -10 to 0, and place(10, 0) gives the
    // -10.
    TTextRun run{text, family, place(sx < 0 ? w : 0, sy < 0 ? h : 0), Rot(QPointF(1, 0), c, s), Rot(QPointF(0, 1), c, s),
                 h, wf, w};
    out.runs.push_back(run);
    out.empty = text.trimmed().isEmpty();
    return out;
}

// ---- multi-line texts -----------------------------------------------------------

struct TFormat {
    double height = 2.5;
    double width = 1;
    QString family;
};

// Text in one format. advance stays 0 until LayoutMText fills it in after wrapping, because Wrap
// cuts and joins pieces.
struct TPiece {
    QString text;
    TFormat format;
    double advance = 0;
    double lineHeight = 0;  // the height it takes in its line (a stack: the full height)
};

struct TLine {
    std::vector<TPiece> pieces;
    bool newColumn = false;  // begins a column (after \N)
};

double Measure(const TPiece& p) { return Metrics(p.format.family).Advance(p.text) * p.format.height * p.format.width; }

// The value of a code that ends with ';' (or the string).
QString CodeValue(const QString& s, qsizetype& i)
{
    // i enters at the value's first character and leaves past the ';'. For "2.5x;ab" the value is
    // 2.5x and i moves on by 5, to the a. Without a ';' the rest of the string is used up.
    const qsizetype end = s.indexOf(';', i);
    const QString v = s.mid(i, end < 0 ? -1 : end - i);
    i = end < 0 ? s.size() : end + 1;
    return v;
}

// cur is the format of what comes next, and text gathers what was read under it. A code that
// changes cur therefore flushes first, or the characters before it would take on the new format.
// The result holds at least one line, even for an empty string.
std::vector<TLine> ParseMText(const QString& s, TFormat base)
{
    std::vector<TLine> lines(1);
    std::vector<TFormat> stack;
    TFormat cur = base;
    QString text;
    auto flush = [&] {
        if (!text.isEmpty()) lines.back().pieces.push_back(TPiece{text, cur, 0});
        text.clear();
    };
    auto newLine = [&](bool newColumn = false) {
        flush();
        lines.emplace_back().newColumn = newColumn;
    };
    for (qsizetype i = 0; i < s.size();) {
        const QChar c = s[i];
        if (c == '{') {
            flush();
            // A brace saves the format and its partner restores it: in {\H5;a}b only the a is 5
            // high. A closing brace with no partner changes nothing.
            stack.push_back(cur);
            ++i;
        } else if (c == '}') {
            flush();
            if (!stack.empty()) cur = stack.back(), stack.pop_back();
            ++i;
        } else if (c == '\n') {
            newLine();
            ++i;
        } else if (c == '\r' || c == '\t') {
            if (c == '\t') text += ' ';
            ++i;
        } else if (c == '%' && i + 2 < s.size() && s[i + 1] == '%') {
            // Finds the end of the code, three characters or up to five with digits, and hands
            // DecodeText just that part. %%c takes 3 and %%176 takes 5.
            qsizetype j = i + 3;
            if (s[i + 2].isDigit())
                while (j < s.size() && j < i + 5 && s[j].isDigit()) ++j;
            text += DecodeText(s.mid(i, j - i));
            i = j;
        } else if (c != '\\' || i + 1 >= s.size()) {
            text += c;
            ++i;
        } else {
            const QChar k = s[i + 1];
            i += 2;
            switch (k.unicode()) {
            case 'P': newLine(); break;
            case '~': text += QChar(0x00A0); break;  // a space no line breaks at
            case '\\': case '{': case '}': text += k; break;
            case 'H': {
                flush();
                QString v = CodeValue(s, i).trimmed();
                // A trailing x multiplies the current height: at height 5, \H0.7x; gives 3.5 but
                // \H0.7; gives 0.7. A value that is no number, or not above 0, leaves the height
                // alone.
                const bool rel = v.endsWith('x', Qt::CaseInsensitive);
                if (rel) v.chop(1);
                bool ok = false;
                const double x = v.toDouble(&ok);
                if (ok && x > 0) cur.height = rel ? cur.height * x : x;
                break;
            }
            case 'W': {
                flush();
                QString v = CodeValue(s, i).trimmed();
                if (v.endsWith('x', Qt::CaseInsensitive)) v.chop(1);
                bool ok = false;
                const double x = v.toDouble(&ok);
                if (ok && x > 0) cur.width = x;
                break;
            }
            case 'f': case 'F': {
                flush();
                const QString v = CodeValue(s, i);
                const QString face = v.section('|', 0, 0).trimmed();
                if (!face.isEmpty()) cur.family = FontFamily(face.toStdString());
                break;
            }
            case 'S': {
                // A stack "a^b", "a/b" or "a#b": as wide as its wider part at a smaller size.
                const QString v = CodeValue(s, i);
                const QStringList parts = v.split(QRegularExpression(QStringLiteral("[\\^/#]")));
                QString wider;
                for (const QString& p : parts)
                    if (p.size() > wider.size()) wider = p;
                flush();
                if (!wider.isEmpty()) {
                    // lineHeight keeps the full height, so a line made only of a stack is as tall
                    // as its neighbours. At height 10, \S1/200; becomes the piece 200 at height 7
                    // with a lineHeight of 10. The longer part is the one with more characters.
                    TFormat small = cur;
                    small.height *= 0.7;
                    lines.back().pieces.push_back(TPiece{wider, small, 0, cur.height});
                }
                break;
            }
            // Their values do not change the layout here but must be read past, or they would show
            // up as text.
            case 'A': case 'C': case 'c': case 'Q': case 'T': case 'p': case 'X': CodeValue(s, i); break;
            case 'N': newLine(true); break;
            case 'L': case 'l': case 'O': case 'o': case 'K': case 'k': break;
            case 'M':  // \M+nXXXX: a double-byte character we cannot decode here
                i = std::min(s.size(), i + 6);
                text += '?';
                break;
            default: text += k; break;
            }
        }
    }
    flush();
    return lines;
}

// Breaks lines longer than width at spaces.
std::vector<TLine> Wrap(const std::vector<TLine>& lines, double width)
{
    std::vector<TLine> out;
    for (const TLine& line : lines) {
        out.emplace_back().newColumn = line.newColumn;
        double used = 0;
        for (const TPiece& piece : line.pieces) {
            const QStringList words = piece.text.split(' ');
            for (qsizetype w = 0; w < words.size(); ++w) {
                // Each word after a piece's first carries the space before it, so the space counts
                // towards the width and is dropped when the word begins a new line.
                TPiece word{(w ? QStringLiteral(" ") : QString()) + words[w], piece.format, 0, piece.lineHeight};
                double adv = Measure(word);
                // used > 0 lets a word wider than the whole width stand alone on a line instead of
                // leaving an empty one before it. The factor forgives rounding when a line fills
                // the width exactly.
                if (used > 0 && used + adv > width * 1.0000001) {
                    // newColumn stays false here, so only the first part of a broken line can
                    // begin a column.
                    out.emplace_back();
                    word.text = words[w];
                    adv = Measure(word);
                    used = 0;
                }
                std::vector<TPiece>& pieces = out.back().pieces;
                if (!pieces.empty() && pieces.back().format.height == word.format.height &&
                    pieces.back().format.family == word.format.family && pieces.back().format.width == word.format.width)
                    pieces.back().text += word.text;
                else
                    pieces.push_back(word);
                used += adv;
            }
        }
    }
    return out;
}

// How a multi-line text flows into columns: from its extended data before
// 2018, from its embedded object after group 101 since.
struct TColumns {
    int type = 0;  // 0 none, 1 static (broken at \N), 2 dynamic (flowing at a height)
    double width = 0, gutter = 0, definedHeight = 0;
    bool autoHeight = false;
    std::vector<double> heights;  // of each column, when not all the defined height
    double Height(size_t column) const
    {
        if (autoHeight || heights.empty()) return definedHeight;
        // A column past the list gets 0, which LayoutMText takes as no limit: with two heights
        // given, the third column takes all the text that is left.
        return column < heights.size() ? heights[column] : 0;
    }
};

TColumns ReadColumns(const TDxfEntity& e)
{
    TColumns c;
    c.definedHeight = e.Num(46);
    const TDxfGroup* g = e.first + 1;
    for (; g < e.last && g->code != 101; ++g) {
        if (g->code != 1000) continue;
        if (g->text == "ACAD_MTEXT_COLUMN_INFO_BEGIN") {
            // Pairs of a 1070 naming the value and the value.
            for (++g; g + 1 < e.last && !(g->code == 1000 && g->text == "ACAD_MTEXT_COLUMN_INFO_END"); ++g) {
                if (g->code != 1070) continue;
                const int key = int(g->num);
                // Steps onto the value, and the loop's ++g then onto the next name. A value can be
                // a 1070 itself and would be read as a name if it were not passed over.
                const double v = (++g)->num;
                if (key == 75) c.type = int(v);
                else if (key == 79) c.autoHeight = v != 0;
                else if (key == 48) c.width = v;
                else if (key == 49) c.gutter = v;
                else if (key == 50)
                    for (int i = 0; i < int(std::clamp(v, 0.0, 1000.0)) && g + 1 < e.last && g[1].code == 1040; ++i) c.heights.push_back((++g)->num);
            }
            if (g >= e.last) break;
        } else if (g->text == "ACAD_MTEXT_DEFINED_HEIGHT_BEGIN" && g + 2 < e.last && g[1].code == 1070 && g[1].num == 46) {
            c.definedHeight = g[2].num;
        }
    }
    if (g < e.last && g->code == 101) {
        // The embedded object uses codes such as 41, 44 and 71 again with other meanings, which is
        // why the first loop stops before it. Codes from 1000 on are extended data and end it.
        for (++g; g < e.last && g->code < 1000; ++g) {
            switch (g->code) {
            case 41: c.definedHeight = g->num; break;
            case 44: c.width = g->num; break;
            case 45: c.gutter = g->num; break;
            case 71: c.type = int(g->num); break;
            case 73: c.autoHeight = g->num != 0; break;
            case 46: c.heights.push_back(g->num); break;
            default: break;
            }
        }
    }
    if (c.type != 1 && c.type != 2) c.type = 0;
    return c;
}

TTextLayout LayoutMText(const TDxfDrawing& d, const TDxfEntity& e)
{
    TTextLayout out;
    const TDxfStyle& style = d.Style(e.Text(7));
    TFormat base{e.Num(40, style.height > 0 ? style.height : 2.5), 1, FontFamily(style.font)};
    if (base.height <= 0) base.height = 2.5;
    std::vector<TLine> lines = ParseMText(DecodeMTextChars(RawTextString(d, e)), base);
    const TColumns columns = ReadColumns(e);
    const double refWidth = e.Num(41);
    const double wrapWidth = columns.type && columns.width > 0 ? columns.width : refWidth;
    if (wrapWidth > 0) lines = Wrap(lines, wrapWidth);
    // Baselines lie 5/3 of the base height apart, times the spacing factor: height 3 gives 5.
    // Sizes changed inside the text do not alter this.
    const double spacing = base.height * 5.0 / 3.0 * (e.Num(44, 1) > 0 ? e.Num(44, 1) : 1);
    double widest = 0;
    std::vector<double> lineWidth;
    for (TLine& line : lines) {
        double w = 0;
        for (TPiece& p : line.pieces) w += (p.advance = Measure(p));
        lineWidth.push_back(w);
        widest = std::max(widest, w);
    }
    // Each line's column and the depth of its baseline below the top.
    auto capitals = [&](const TLine& line) {
        double h = 0;
        for (const TPiece& p : line.pieces) h = std::max({h, p.format.height, p.lineHeight});
        return h > 0 ? h : base.height;
    };
    std::vector<size_t> column(lines.size());
    std::vector<double> depth(lines.size());
    size_t at = 0;
    for (size_t li = 0; li < lines.size(); ++li) {
        bool start = li == 0;
        if (li > 0 && columns.type == 1 && lines[li].newColumn) ++at, start = true;
        // A column's first line hangs with its tallest capitals at the top, and later ones add the
        // spacing. At height 3 and spacing 5 the depths are 3, 8 and 13.
        double y = start ? capitals(lines[li]) : depth[li - 1] + spacing;
        const double limit = columns.Height(at);
        // With a limit of 12, the line at depth 13 opens the next column at depth 3. It is not
        // tested again there, so a column shorter than its first line still takes that line.
        if (!start && columns.type == 2 && limit > 0 && y > limit * 1.0000001) ++at, y = capitals(lines[li]);
        column[li] = at, depth[li] = y;
    }
    const double columnWidth = at == 0 ? widest : columns.width > 0 ? columns.width : refWidth > 0 ? refWidth : widest;
    const double step = columnWidth + columns.gutter;
    double width = 0, height = 0;
    for (size_t li = 0; li < lines.size(); ++li)
        width = std::max(width, double(column[li]) * step + lineWidth[li]), height = std::max(height, depth[li]);
    const int attach = std::clamp(int(e.Num(71, 1)), 1, 9);
    // attach counts from 1 at the top left, row by row: 5 is col 1, row 1, the middle, and 8 is
    // col 1, row 2, the bottom centre.
    const int col = (attach - 1) % 3, row = (attach - 1) / 3;
    // The box's top left corner relative to the insertion point.
    const double left = col == 0 ? 0 : col == 1 ? -width / 2 : -width;
    const double top = row == 0 ? 0 : row == 1 ? height / 2 : height;
    double angle = e.Num(50) * kPi / 180;
    // A direction vector takes precedence over the angle in group 50, unless its x and y are both
    // 0 and it points nowhere.
    if (e.Find(11)) {
        const TPoint3 v = e.Point(11);
        if (v.x != 0 || v.y != 0) angle = std::atan2(v.y, v.x);
    }
    const double c = std::cos(angle), s = std::sin(angle);
    const TPoint3 ins = e.Point(10);
    const QPointF origin(ins.x, ins.y);
    auto place = [&](double x, double y) { return origin + Rot(QPointF(x, y), c, s); };
    bool first = true;
    for (QPointF corner : {QPointF(left, top), QPointF(left + width, top), QPointF(left + width, top - height),
                           QPointF(left, top - height)})
        Widen(out.box, place(corner.x(), corner.y()), first);
    for (size_t li = 0; li < lines.size(); ++li) {
        // Lines are aligned within their column: one 30 wide in a column of 40 starts 5 in when
        // centred and 10 in when set right.
        const double spare = columnWidth - lineWidth[li];
        double x = left + double(column[li]) * step + (col == 0 ? 0 : col == 1 ? spare / 2 : spare);
        const double baseline = top - depth[li];
        for (const TPiece& p : lines[li].pieces) {
            // A blank piece makes no run, but x still moves on, so what follows the gap keeps its
            // place.
            if (!p.text.trimmed().isEmpty()) {
                out.runs.push_back(TTextRun{p.text, p.format.family, place(x, baseline), Rot(QPointF(1, 0), c, s),
                                            Rot(QPointF(0, 1), c, s), p.format.height, p.format.width, p.advance});
                out.empty = false;
            }
            x += p.advance;
        }
    }
    return out;
}

}  // namespace

TTextLayout LayoutText(const TDxfDrawing& d, const TDxfEntity& e)
{
    return UpperName(e.Type()) == "MTEXT" ? LayoutMText(d, e) : LayoutSingle(d, e);
}

}  // namespace cad
