#include "platform/gdi/textextent_p.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QString>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>

namespace platform::detail {

namespace {

constexpr double kReferencePixels = 100.0;  // fonts are measured at this size and scaled

bool HaveFonts() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

QString FaceName(const LOGFONTW& f) {
    size_t n = 0;
    while (n < 32 && f.lfFaceName[n] != 0)
        ++n;
    return QString::fromUtf16(f.lfFaceName, qsizetype(n));
}

// Metrics of the font at the reference size, cached by face and style.
const QFontMetricsF& Metrics(const LOGFONTW& f) {
    using Key = std::tuple<QString, int, bool>;
    static std::map<Key, QFontMetricsF> cache;
    const Key key{FaceName(f), f.lfWeight >= 600 ? 700 : 400, f.lfItalic != 0};
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() >= 256)
            cache.clear();  // face names come from the files: keep the cache bounded
        QFont font(std::get<0>(key));
        font.setPixelSize(int(kReferencePixels));
        font.setBold(std::get<1>(key) >= 700);
        font.setItalic(std::get<2>(key));
        it = cache.emplace(key, QFontMetricsF(font)).first;
    }
    return it->second;
}

// The LOGFONT height as character height: negative is the character height,
// positive the cell height (ascent + descent), 0 the default.
double EmHeight(const LOGFONTW& f, double cellPerEm) {
    if (f.lfHeight < 0)
        return -double(f.lfHeight);
    if (f.lfHeight > 0)
        return f.lfHeight / cellPerEm;
    return 16.0 / cellPerEm;
}

}  // namespace

FontMeasure MeasureFont(const LOGFONTW& font) {
    double ascent = 0.8, descent = 0.2;
    if (HaveFonts()) {
        const QFontMetricsF& m = Metrics(font);
        ascent = m.ascent() / kReferencePixels;
        descent = m.descent() / kReferencePixels;
    }
    const double em = EmHeight(font, ascent + descent);
    return FontMeasure{em, ascent * em, descent * em};
}

std::vector<double> CharAdvances(const LOGFONTW& font, const std::u16string& text) {
    const FontMeasure fm = MeasureFont(font);
    std::vector<double> out;
    out.reserve(text.size());
    if (!HaveFonts()) {
        const double w = font.lfWidth > 0 ? font.lfWidth : 0.5 * fm.em;
        out.assign(text.size(), w);
        return out;
    }
    const QFontMetricsF& m = Metrics(font);
    const double scale = fm.em / kReferencePixels;
    double stretch = 1.0;
    if (font.lfWidth > 0 && m.averageCharWidth() > 0)
        stretch = font.lfWidth / (m.averageCharWidth() * scale);
    for (char16_t c : text)
        out.push_back(m.horizontalAdvance(QChar(c)) * scale * stretch);
    return out;
}

int32_t ToInt32(double v) {
    if (!std::isfinite(v))
        return std::isnan(v) ? 0 : (v < 0 ? INT32_MIN + 1 : INT32_MAX);
    return int32_t(std::lround(std::clamp(v, -2147483000.0, 2147483000.0)));
}

float ToFloat(double v) {
    if (std::isnan(v))
        return 0.0f;
    return float(std::clamp(v, double(-FLT_MAX), double(FLT_MAX)));
}

RECTL PointsBounds(const std::vector<QPointF>& points) {
    if (points.empty())
        return RECTL{0, 0, -1, -1};
    double l = points[0].x(), r = l, t = points[0].y(), b = t;
    for (const QPointF& p : points) {
        l = std::min(l, p.x());
        r = std::max(r, p.x());
        t = std::min(t, p.y());
        b = std::max(b, p.y());
    }
    return RECTL{ToInt32(std::floor(l)), ToInt32(std::floor(t)), ToInt32(std::ceil(r)), ToInt32(std::ceil(b))};
}

RECTL TextBounds(const LOGFONTW& font, const std::u16string& text, const std::vector<double>& dx, uint32_t align,
                 double refX, double refY, const QTransform& transform, double* advance) {
    if (advance)
        *advance = 0;
    if (text.empty())
        return RECTL{0, 0, -1, -1};
    const FontMeasure fm = MeasureFont(font);
    double width = 0;
    if (!dx.empty()) {
        for (double d : dx)
            width += d;
    } else {
        for (double d : CharAdvances(font, text))
            width += d;
    }
    if (advance)
        *advance = width;

    // The run's axes on the device: along the baseline (the transform's x
    // axis turned by the escapement), and the text's downward direction,
    // which stays on the device's downward side as GDI keeps text upright.
    const QPointF origin = transform.map(QPointF(refX, refY));
    const QPointF xAxis = transform.map(QPointF(refX + 1, refY)) - origin;
    const QPointF yAxis = transform.map(QPointF(refX, refY + 1)) - origin;
    const double sx = std::hypot(xAxis.x(), xAxis.y()), sy = std::hypot(yAxis.x(), yAxis.y());
    if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy))
        return RECTL{0, 0, -1, -1};
    QPointF d = xAxis / sx;
    const double angle = font.lfEscapement / 10.0 * M_PI / 180.0;
    d = QPointF(d.x() * std::cos(angle) + d.y() * std::sin(angle), -d.x() * std::sin(angle) + d.y() * std::cos(angle));
    const QPointF n(-d.y(), d.x());

    const double w = width * sx, asc = fm.ascent * sy, desc = fm.descent * sy;
    double a0 = 0;
    switch (align & TA_CENTER) {
    case TA_RIGHT: a0 = -w; break;
    case TA_CENTER: a0 = -w / 2; break;
    default: break;
    }
    double b0 = 0;
    switch (align & TA_BASELINE) {
    case TA_BASELINE: b0 = -asc; break;
    case TA_BOTTOM: b0 = -(asc + desc); break;
    default: break;
    }
    std::vector<QPointF> corners;
    for (double a : {a0, a0 + w})
        for (double b : {b0, b0 + asc + desc})
            corners.push_back(origin + d * a + n * b);
    RECTL r = PointsBounds(corners);
    // Inclusive pixels: the far edges belong to the next pixel.
    if (r.right > r.left)
        --r.right;
    if (r.bottom > r.top)
        --r.bottom;
    return r;
}

}  // namespace platform::detail
