// Texts of a drawing: the special codes of single-line texts, the inline
// codes of multi-line texts, and where a text lies. A text's height is the
// height of its capitals; fonts come from the style through Qt (fontconfig).
#pragma once

#include "outside/cadapp/dxfdrawing.h"

#include <QPointF>
#include <QString>

#include <vector>

namespace cad {

// The characters of a single-line text: %%c %%d %%p %%nnn %%% decoded,
// %%u %%o %%k dropped, \U+XXXX and ^J-style caret codes decoded.
QString DecodeText(const QString& raw);
// A multi-line text's string with its formatting codes kept: only \U+XXXX
// and caret codes are decoded (what a program reading it gets).
QString DecodeMTextChars(const QString& raw);
// The raw string of a text entity (a multi-line text's 3-groups and its 1).
QString RawTextString(const TDxfDrawing& d, const TDxfEntity& e);

// The Qt family that draws a style's font: TrueType names and files by
// their face, SHX fonts as a sans face.
QString FontFamily(std::string_view font);

// Metrics of a family at a capital height of 1.
struct TFontMetrics {
    double descent = 0;   // below the baseline
    double em = 1;        // the font's em size
    double averagePerEm = 0.5;  // average character width per em
    double Advance(const QString& text) const;
    double Advance(QChar c) const;
    QString family;
};
const TFontMetrics& Metrics(const QString& family);

// One run of text placed in drawing units: drawn from origin (left end of
// the baseline) along xDir (unit) with up as the capitals' direction (unit).
struct TTextRun {
    QString text;
    QString family;
    QPointF origin;
    QPointF xDir{1, 0}, up{0, 1};
    double height = 1;     // capital height
    double width = 1;      // width factor
    double advance = 0;    // length along xDir
};

struct TBox {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// A text entity (TEXT, ATTRIB, ATTDEF, MTEXT) laid out: its runs and the
// axis-aligned box around them, in the entity's own plane (no extrusion).
struct TTextLayout {
    std::vector<TTextRun> runs;
    TBox box;
    bool empty = true;
};
TTextLayout LayoutText(const TDxfDrawing& d, const TDxfEntity& e);

}  // namespace cad
