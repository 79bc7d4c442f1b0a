// The extent of a text run in a font, for the bounding rectangles that
// recording writes into text records.
#pragma once

#include "platform/gdi/emfformat.h"

#include <QTransform>

#include <algorithm>
#include <cstdint>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform::detail {

// Measures of a font at its LOGFONT height (logical units).
struct FontMeasure {
    double em = 0;       // character height
    double ascent = 0;
    double descent = 0;
};

// Ascent and descent of the font, and the advance of each character, in
// logical units (the font's own height unit). Uses the installed fonts when a
// GUI application runs, a fixed proportion of the height otherwise.
FontMeasure MeasureFont(const LOGFONTW& font);
std::vector<double> CharAdvances(const LOGFONTW& font, const std::u16string& text);

// The font's measures and a text's width in it (logical units), exactly as
// MeasureFont and the sum of the text's advances give them, remembered by
// font and string: pictures draw the same labels again and again, and a
// conversion measures every text in two passes. An empty text gives the
// font's measures alone.
struct TextMeasure {
    FontMeasure font;
    double width = 0;
};
TextMeasure MeasureText(const LOGFONTW& font, std::u16string_view text);

// The device rectangle (inclusive) covered by a text run drawn at ref with
// the given alignment, through transform (logical -> device). dx, when not
// empty, gives the advances in logical units. advance receives the total
// advance in logical units (for TA_UPDATECP).
RECTL TextBounds(const LOGFONTW& font, const std::u16string& text, const std::vector<double>& dx, uint32_t align,
                 double refX, double refY, const QTransform& transform, double* advance = nullptr);

// The same for a run whose total advance (logical units) is known; the
// escapement is the font's. rise and fall (logical units, not negative):
// how far the characters' origins climb above and drop below the
// reference's baseline when the run moves them vertically (ETO_PDY).
RECTL RunBounds(const LOGFONTW& font, const FontMeasure& measure, double width, uint32_t align, double refX,
                double refY, const QTransform& transform, double* advance = nullptr, double rise = 0,
                double fall = 0);

// QTransform::map with Qt's own arithmetic for each kind of mapping, inline
// for the mappings without perspective: bounds map several points a record.
inline QPointF MapPoint(const QTransform& t, const QPointF& p) {
    if (t.isIdentity())
        return p;
    if (!t.isAffine())
        return t.map(p);
    if (t.isRotating())
        return QPointF(t.m11() * p.x() + t.m21() * p.y() + t.dx(), t.m12() * p.x() + t.m22() * p.y() + t.dy());
    return QPointF(t.m11() * p.x() + t.dx(), t.m22() * p.y() + t.dy());
}

// Conversions that never leave the target's range (files may hold any
// numbers): NaN gives 0, the rest is clamped.
int32_t ToInt32(double v);  // rounded to nearest
float ToFloat(double v);

// Floor and ceiling, clamped to whole values inside 32 bits (NaN gives 0).
// The bounds are whole, so clamping first and rounding then is the same;
// a clamped value converts exactly, which spares the rounding functions.
inline int32_t FloorClamped(double v) {
    if (!(v == v))
        return 0;
    v = std::clamp(v, -2147483000.0, 2147483000.0);
    const int32_t i = int32_t(v);
    return i - int32_t(double(i) > v);
}
inline int32_t CeilClamped(double v) {
    if (!(v == v))
        return 0;
    v = std::clamp(v, -2147483000.0, 2147483000.0);
    const int32_t i = int32_t(v);
    return i + int32_t(double(i) < v);
}
inline RECTL Outward(double l, double t, double r, double b) {
    return RECTL{FloorClamped(l), FloorClamped(t), CeilClamped(r), CeilClamped(b)};
}

// The inclusive device rectangle covering the points given one by one, as
// PointsBounds gives it for all of them.
class PointsBox {
public:
    void Add(const QPointF& p) {
        if (empty_) {
            l_ = r_ = p.x();
            t_ = b_ = p.y();
            empty_ = false;
            return;
        }
        l_ = std::min(l_, p.x());
        r_ = std::max(r_, p.x());
        t_ = std::min(t_, p.y());
        b_ = std::max(b_, p.y());
    }
    RECTL Rect() const { return empty_ ? RECTL{0, 0, -1, -1} : Outward(l_, t_, r_, b_); }

private:
    bool empty_ = true;
    double l_ = 0, t_ = 0, r_ = 0, b_ = 0;
};

// The inclusive device rectangle covering the points (empty when none);
// inline, as every record's bounds come through it with two or four points.
inline RECTL PointsBounds(const QPointF* points, size_t count) {
    if (count == 0)
        return RECTL{0, 0, -1, -1};
    double l = points[0].x(), r = l, t = points[0].y(), b = t;
    for (size_t i = 1; i < count; ++i) {
        l = std::min(l, points[i].x());
        r = std::max(r, points[i].x());
        t = std::min(t, points[i].y());
        b = std::max(b, points[i].y());
    }
    return Outward(l, t, r, b);
}
inline RECTL PointsBounds(const std::vector<QPointF>& points) { return PointsBounds(points.data(), points.size()); }
inline RECTL PointsBounds(std::initializer_list<QPointF> points) { return PointsBounds(points.begin(), points.size()); }

}  // namespace platform::detail
