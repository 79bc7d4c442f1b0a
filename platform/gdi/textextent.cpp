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
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>
#include <unordered_map>
#include <tuple>
#include <utility>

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

// A face at the reference size: its metrics and the advances of the
// characters met so far (measuring one with Qt costs far more than reading it).
struct FaceMetrics {
    explicit FaceMetrics(const QFont& font) : metrics(font) {
        ascent = metrics.ascent();
        descent = metrics.descent();
        averageCharWidth = metrics.averageCharWidth();
        basic.fill(-1);
    }
    double Advance(char16_t c) {
        if (c < basic.size()) {
            float& a = basic[c];
            if (a < 0)
                a = float(metrics.horizontalAdvance(QChar(c)));
            return a;
        }
        auto it = other.find(c);
        if (it == other.end()) {
            if (other.size() >= 4096)
                other.clear();  // texts come from the files: keep it bounded
            it = other.emplace(c, metrics.horizontalAdvance(QChar(c))).first;
        }
        return it->second;
    }

    QFontMetricsF metrics;
    double ascent = 0, descent = 0, averageCharWidth = 0;
    std::array<float, 0x500> basic;  // Latin, Greek and Cyrillic
    std::unordered_map<char16_t, double> other;
};

// Metrics of the font at the reference size, cached by face and style; the
// last one asked for is kept at hand, as records mostly use one font in a row.
FaceMetrics& Metrics(const LOGFONTW& f) {
    using Key = std::tuple<std::u16string, int, bool>;
    static std::map<Key, FaceMetrics> cache;
    static FaceMetrics* last = nullptr;
    static LOGFONTW lastFont{};
    const int weight = f.lfWeight >= 600 ? 700 : 400;
    if (last && std::memcmp(lastFont.lfFaceName, f.lfFaceName, sizeof f.lfFaceName) == 0 &&
        (lastFont.lfWeight >= 600 ? 700 : 400) == weight && (lastFont.lfItalic != 0) == (f.lfItalic != 0))
        return *last;
    size_t n = 0;
    while (n < 32 && f.lfFaceName[n] != 0)
        ++n;
    const Key key{std::u16string(f.lfFaceName, n), weight, f.lfItalic != 0};
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() >= 256) {
            cache.clear();  // face names come from the files: keep the cache bounded
            last = nullptr;
        }
        QFont font(FaceName(f));
        font.setPixelSize(int(kReferencePixels));
        font.setBold(weight >= 700);
        font.setItalic(f.lfItalic != 0);
        it = cache.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(font)).first;
    }
    last = &it->second;
    lastFont = f;
    return *last;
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
        const FaceMetrics& m = Metrics(font);
        ascent = m.ascent / kReferencePixels;
        descent = m.descent / kReferencePixels;
    }
    const double em = EmHeight(font, ascent + descent);
    return FontMeasure{em, ascent * em, descent * em};
}

namespace {

// Calls each(advance) for every character, in logical units.
template <class Each>
void ForEachAdvance(const LOGFONTW& font, const FontMeasure& fm, std::u16string_view text, Each each) {
    if (!HaveFonts()) {
        const double w = font.lfWidth > 0 ? font.lfWidth : 0.5 * fm.em;
        for (size_t i = 0; i < text.size(); ++i)
            each(w);
        return;
    }
    FaceMetrics& m = Metrics(font);
    const double scale = fm.em / kReferencePixels;
    double stretch = 1.0;
    if (font.lfWidth > 0 && m.averageCharWidth > 0)
        stretch = font.lfWidth / (m.averageCharWidth * scale);
    for (char16_t c : text)
        each(m.Advance(c) * scale * stretch);
}

}  // namespace

namespace {

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
};

// The texts measured in one font, and its measures.
struct FontTexts {
    LOGFONTW font{};
    bool withFonts = false;  // measured with the installed fonts
    FontMeasure measure;
    std::unordered_map<std::u16string, double, TextHash, std::equal_to<>> widths;
};

// The fonts met last, the latest first; few, as pictures use few fonts.
FontTexts& TextsOf(const LOGFONTW& font) {
    static std::vector<std::unique_ptr<FontTexts>> fonts;
    const bool withFonts = HaveFonts();
    auto same = [&](const FontTexts& f) {
        return f.withFonts == withFonts && std::memcmp(&f.font, &font, sizeof font) == 0;
    };
    if (!fonts.empty() && same(*fonts.front()))
        return *fonts.front();
    auto it = std::find_if(fonts.begin(), fonts.end(), [&](const auto& f) { return same(*f); });
    if (it == fonts.end()) {
        if (fonts.size() >= 16)
            fonts.pop_back();
        auto made = std::make_unique<FontTexts>();
        made->font = font;
        made->withFonts = withFonts;
        made->measure = MeasureFont(font);
        fonts.insert(fonts.begin(), std::move(made));
    } else {
        std::rotate(fonts.begin(), it, it + 1);
    }
    return *fonts.front();
}

}  // namespace

TextMeasure MeasureText(const LOGFONTW& font, std::u16string_view text) {
    FontTexts& f = TextsOf(font);
    if (text.empty())
        return TextMeasure{f.measure, 0};
    auto it = f.widths.find(text);
    if (it == f.widths.end()) {
        if (f.widths.size() >= 4096)
            f.widths.clear();  // texts come from the files: keep it bounded
        double width = 0;
        ForEachAdvance(font, f.measure, text, [&](double a) { width += a; });
        it = f.widths.emplace(std::u16string(text), width).first;
    }
    return TextMeasure{f.measure, it->second};
}

std::vector<double> CharAdvances(const LOGFONTW& font, const std::u16string& text) {
    std::vector<double> out;
    out.reserve(text.size());
    ForEachAdvance(font, MeasureFont(font), text, [&](double a) { out.push_back(a); });
    return out;
}

int32_t ToInt32(double v) {
    if (!std::isfinite(v))
        return std::isnan(v) ? 0 : (v < 0 ? INT32_MIN + 1 : INT32_MAX);
    v = std::clamp(v, -2147483000.0, 2147483000.0);
    // Halves away from zero; what is converted is positive, so truncating is flooring.
    return v < 0 ? -int32_t(0.5 - v) : int32_t(v + 0.5);
}

float ToFloat(double v) {
    if (std::isnan(v))
        return 0.0f;
    return float(std::clamp(v, double(-FLT_MAX), double(FLT_MAX)));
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
        ForEachAdvance(font, fm, text, [&](double a) { width += a; });
    }
    return RunBounds(font, fm, width, align, refX, refY, transform, advance);
}

namespace {

// std::hypot, which gives the other component's magnitude exactly when one
// is zero: text mostly runs along an axis, and the call is dear.
double Length(const QPointF& v) {
    if (v.y() == 0)
        return std::abs(v.x());
    if (v.x() == 0)
        return std::abs(v.y());
    return std::hypot(v.x(), v.y());
}

}  // namespace

RECTL RunBounds(const LOGFONTW& font, const FontMeasure& fm, double width, uint32_t align, double refX, double refY,
                const QTransform& transform, double* advance, double rise, double fall) {
    if (advance)
        *advance = width;

    // The run's axes on the device: along the baseline (the transform's x
    // axis turned by the escapement), and the text's downward direction,
    // which stays on the device's downward side as GDI keeps text upright.
    const QPointF origin = MapPoint(transform, QPointF(refX, refY));
    const QPointF xAxis = MapPoint(transform, QPointF(refX + 1, refY)) - origin;
    const QPointF yAxis = MapPoint(transform, QPointF(refX, refY + 1)) - origin;
    const double sx = Length(xAxis), sy = Length(yAxis);
    if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy))
        return RECTL{0, 0, -1, -1};
    QPointF d = xAxis / sx;
    if (font.lfEscapement != 0) {  // most text runs along the baseline: no turn to work out
        const double angle = font.lfEscapement / 10.0 * M_PI / 180.0;
        d = QPointF(d.x() * std::cos(angle) + d.y() * std::sin(angle), -d.x() * std::sin(angle) + d.y() * std::cos(angle));
    }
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
    QPointF corners[4];
    size_t k = 0;
    for (double a : {a0, a0 + w})
        for (double b : {b0 - rise * sy, b0 + asc + desc + fall * sy})
            corners[k++] = origin + d * a + n * b;
    RECTL r = PointsBounds(corners, 4);
    // Inclusive pixels: the far edges belong to the next pixel.
    if (r.right > r.left)
        --r.right;
    if (r.bottom > r.top)
        --r.bottom;
    return r;
}

}  // namespace platform::detail
