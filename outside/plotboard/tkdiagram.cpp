/*
 * A scrolling canvas that shows a picture with area notes and leader labels over it, and lets the
 * user select, drag, zoom and drop. Objects keep whole diagram units; a view pixel is a diagram
 * unit times scale_ less the scroll offset. Changes to objects reach ObjectChanged, which renews
 * the scroll ranges and repaints, or inside BeginUpdate and EndUpdate only marks the diagram
 * dirty. A press finds an object through HitAt and calls its BeginDrag; each later DragTo gets the
 * whole distance from the press. The diagram owns its objects, while selected_ and drag_ are plain
 * pointers that must be cleared before an object goes.
 */
#include "outside/plotboard/tkdiagram.h"

#include "outside/plotboard/tkplacement_p.h"
#include "platform/exceptions.h"
#include "platform/numbers.h"
#include "platform/text.h"

#include "platform/gdi/picture.h"

#include <QDragEnterEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QStaticText>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

constexpr double kHandlePx = 7;    // handle squares, in screen pixels
constexpr double kGrabPx = 4;      // how near the pointer must be, in screen pixels
constexpr int kDragStartPx = 3;    // a press that moves less is a click
constexpr int kAutoScrollEdgePx = 16;  // a drag this close to an edge scrolls the view
constexpr int kAutoScrollMs = 30;
constexpr double kMinScale = 0.01;
constexpr double kMaxScale = 64;
constexpr double kCacheLimit = 16e6;  // background pixels kept ready at the current scale
constexpr int kLabelPixels = 14;      // leader text height in diagram units
constexpr double kArrowLength = 10, kArrowHalfWidth = 3.5, kEndMark = 5;

// Red is in the lowest byte, then green, then blue: 0x0000FF is pure red.
QColor ToQColor(TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// Pages and SVG have no pixels for a cosmetic pen to be one of: there lines
// are one diagram unit wide, as wide as on the screen at that scale.
bool IsVector(const QPainter& painter)
{
    const QPaintEngine* engine = painter.paintEngine();
    return engine && (engine->type() == QPaintEngine::SVG || engine->type() == QPaintEngine::Pdf);
}

// Painter state is set only when it differs: a thousand objects of one
// colour then cost one pen.
void UsePen(QPainter& painter, TColor color, double scale, Qt::PenStyle style = Qt::SolidLine)
{
    const QColor c = ToQColor(color);
    const bool cosmetic = !IsVector(painter);
    // A cosmetic pen ignores the painter's transform, so its width must follow the scale here: 0.3
    // gives 1 pixel and 2.6 gives 3. On a vector target the transform scales the one-unit pen.
    const double width = cosmetic ? std::max(1.0, std::round(scale)) : 1.0;
    const QPen& current = painter.pen();
    if (current.color() == c && current.style() == style && current.widthF() == width &&
        current.isCosmetic() == cosmetic)
        return;
    QPen pen(c, width, style);
    pen.setCosmetic(cosmetic);
    painter.setPen(pen);
}

// color is read only when filled is true, so a caller that wants no brush may pass any colour.
void UseBrush(QPainter& painter, const QColor& color, bool filled)
{
    const QBrush& current = painter.brush();
    if (!filled) {
        if (current.style() != Qt::NoBrush) painter.setBrush(Qt::NoBrush);
    } else if (current.style() != Qt::SolidPattern || current.color() != color) {
        painter.setBrush(color);
    }
}

void UseAntialiasing(QPainter& painter, bool on)
{
    if (painter.testRenderHint(QPainter::Antialiasing) != on) painter.setRenderHint(QPainter::Antialiasing, on);
}

int Round(double v) { return int(platform::RoundHalfEven(v)); }

// SetPlacement and DragTo refuse coordinates outside this range. SetBounds and SetPoints take what
// they are given, so the test has to come before them.
bool InRange(int v) { return v >= -plotboard::kMaxCoord && v <= plotboard::kMaxCoord; }

// A number outside the three styles is pulled to the nearest one: 7 becomes 2.
AreaNoteStyle StyleOf(int v) { return AreaNoteStyle(std::clamp(v, 0, 2)); }

double DistanceToSegment(const QPointF& p, const QPointF& a, const QPointF& b)
{
    const QPointF ab = b - a;
    const double len2 = QPointF::dotProduct(ab, ab);
    // t is how far along the segment the point nearest to p lies; the clamp makes an end the
    // nearest point for anything beyond it. From (0, 0) to (10, 0), p = (13, 4) gives t = 1.3, cut
    // to 1, and a distance of 5. A segment of no length counts as the point a.
    double t = len2 > 0 ? QPointF::dotProduct(p - a, ab) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF d = p - (a + t * ab);
    return std::hypot(d.x(), d.y());
}

// The eight handles of a rectangle: corners and edge middles, clockwise from top left.
QPointF HandlePoint(const QRectF& r, int i)
{
    // The order is relied on elsewhere: TTkArea::DragTo tells from the number which edges move,
    // and UpdateCursor picks the cursor by it.
    const double xs[] = {r.left(), r.center().x(), r.right(), r.right(), r.right(), r.center().x(), r.left(), r.left()};
    const double ys[] = {r.top(), r.top(), r.top(), r.center().y(), r.bottom(), r.bottom(), r.bottom(), r.center().y()};
    return QPointF(xs[i], ys[i]);
}

void PaintHandle(QPainter& painter, const QPointF& at, double scale)
{
    // The painter is already scaled, so dividing by the scale keeps the square kHandlePx wide on
    // the screen: 3.5 units at scale 2.
    const double h = kHandlePx / scale;
    painter.fillRect(QRectF(at.x() - h / 2, at.y() - h / 2, h, h), QColor(0, 90, 255));
}

QPen SelectionPen()
{
    QPen pen(QColor(0, 90, 255), 1, Qt::DashLine);
    pen.setCosmetic(true);
    return pen;
}

}  // namespace

// ---- background -----------------------------------------------------------

struct TTkDiagram::Background {
    platform::TPicture picture;
    int Width() const { return picture.Width(); }
    int Height() const { return picture.Height(); }
    void Draw(QPainter& p, const QRectF& target) const { picture.Draw(p, target); }
    // Good only for the scale and pixel ratio it was drawn at; PaintBackground redraws it when
    // either differs. A new picture comes with a new Background, so the old cache goes with the
    // old one.
    QImage cache;  // the picture at cacheScale, drawn over white
    double cacheScale = 0;
};

// ---- objects --------------------------------------------------------------

TTkBase::TTkBase(TTkDiagram* diagram, TColor color) : diagram_(diagram), color_(color) {}
TTkBase::~TTkBase() = default;

void TTkBase::SetColor(TColor color)
{
    color_ = color;
    Changed();
}

void TTkBase::Changed()
{
    if (diagram_) diagram_->ObjectChanged();
}

TTkObject::TTkObject(TTkDiagram* diagram, int x, int y, int w, int h, TColor color)
    : TTkBase(diagram, color), x_(x), y_(y), w_(std::max(0, w)), h_(std::max(0, h))
{
}

void TTkObject::SetBounds(int x, int y, int width, int height)
{
    x_ = x;
    y_ = y;
    w_ = std::max(0, width);
    h_ = std::max(0, height);
    Changed();
}

QRectF TTkObject::BoundsRect() const { return QRectF(x_, y_, w_, h_); }

TTkArea::TTkArea(TTkDiagram* diagram, int x, int y, int w, int h, TColor color, AreaNoteStyle style)
    : TTkObject(diagram, x, y, w, h, color), style_(StyleOf(style))
{
}

void TTkArea::SetStyle(AreaNoteStyle style)
{
    style_ = StyleOf(style);
    Changed();
}

std::string TTkArea::GetPlacement() const
{
    return plotboard::FormatPlacement("area", {{"x", x_}, {"y", y_}, {"w", w_}, {"h", h_}, {"style", style_}});
}

// All or nothing: values are gathered in locals and checked before a field is written, so a false
// return leaves the area as it was. The older form has no style and keeps the present one; the
// named form needs x, y, w and h, and style is optional.
bool TTkArea::SetPlacement(const std::string& text)
{
    int v[4] = {x_, y_, w_, h_};
    int style = style_;
    std::map<std::string, int> f;
    if (plotboard::ParseLegacyRect(text, v)) {
    } else if (plotboard::ParsePlacement(text, "area", f)) {
        const char* names[] = {"x", "y", "w", "h"};
        for (int i = 0; i < 4; ++i) {
            auto it = f.find(names[i]);
            if (it == f.end()) return false;
            v[i] = it->second;
        }
        if (auto it = f.find("style"); it != f.end()) style = it->second;
    } else {
        return false;
    }
    if (!InRange(v[0]) || !InRange(v[1]) || v[2] < 0 || v[3] < 0 || v[2] > plotboard::kMaxCoord ||
        v[3] > plotboard::kMaxCoord || style < 0 || style > 2)
        return false;
    // Set directly and not through SetStyle, so that SetBounds reports one change for style and
    // bounds together.
    style_ = AreaNoteStyle(style);
    SetBounds(v[0], v[1], v[2], v[3]);
    return true;
}

void TTkArea::Paint(QPainter& painter, double scale) const
{
    const QRectF r(x_, y_, w_, h_);
    UsePen(painter, GetColor(), scale, style_ == ansPlain ? Qt::DotLine : Qt::SolidLine);
    UseBrush(painter, QColor(), false);
    // Only the ellipse needs smoothing; level and upright edges are sharper without it.
    UseAntialiasing(painter, style_ == ansRound);
    if (style_ == ansRound) painter.drawEllipse(r);
    else painter.drawRect(r);
}

void TTkArea::PaintSelection(QPainter& painter, double scale) const
{
    const QRectF r(x_, y_, w_, h_);
    painter.setPen(SelectionPen());
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r);
    for (int i = 0; i < 8; ++i) PaintHandle(painter, HandlePoint(r, i), scale);
}

TTkBase::Part TTkArea::HitTest(const QPointF& p, double tol, bool selected, int& handle) const
{
    const QRectF r(x_, y_, w_, h_);
    // Handles are drawn only on a selected area, so only there can they be caught. They are tested
    // before the body, which they overlap, and handle is written only when one is hit. The whole
    // inside counts as the body, not just the outline.
    if (selected) {
        for (int i = 0; i < 8; ++i) {
            const QPointF d = p - HandlePoint(r, i);
            if (std::abs(d.x()) <= tol && std::abs(d.y()) <= tol) {
                handle = i;
                return Handle;
            }
        }
    }
    return r.adjusted(-tol, -tol, tol, tol).contains(p) ? Body : None;
}

// Remembers the bounds at the press. DragTo starts from these each time, so rounding does not add
// up over many moves, and a distance of 0, 0 puts the area back.
void TTkArea::BeginDrag()
{
    x0_ = x_;
    y0_ = y_;
    w0_ = w_;
    h0_ = h_;
}

void TTkArea::DragTo(Part part, int handle, int dx, int dy)
{
    int x = x0_, y = y0_, w = w0_, h = h0_;
    if (part == Body) {
        x += dx;
        y += dy;
    } else if (part == Handle) {
        // Handles 0, 6 and 7 lie on the left edge, 2 to 4 on the right, 0 to 2 on the top and 4 to
        // 6 on the bottom. A corner therefore moves two edges and a middle handle one.
        const bool left = handle == 0 || handle == 6 || handle == 7;
        const bool right = handle >= 2 && handle <= 4;
        const bool top = handle <= 2;
        const bool bottom = handle >= 4 && handle <= 6;
        // An edge dragged past the opposite one stops one unit before it.
        if (left) {
            // The right edge stays where it was. With x = 10 and w = 20, a handle dragged 25 to
            // the right gives w = 1 and x = 10 + 20 - 1 = 29.
            w = std::max(1, w0_ - dx);
            x = x0_ + w0_ - w;
        }
        if (right) w = std::max(1, w0_ + dx);
        if (top) {
            h = std::max(1, h0_ - dy);
            y = y0_ + h0_ - h;
        }
        if (bottom) h = std::max(1, h0_ + dy);
    }
    // A step that would leave the range is dropped whole, and the area stays where the last good
    // step put it.
    if (!InRange(x) || !InRange(y) || w > plotboard::kMaxCoord || h > plotboard::kMaxCoord) return;
    SetBounds(x, y, w, h);
}

bool TTkArea::DragChanged() const { return x_ != x0_ || y_ != y0_ || w_ != w0_ || h_ != h0_; }

TTkExpl::TTkExpl(TTkDiagram* diagram, QPoint p1, QPoint p2, AreaNoteStyle kind, AreaNoteStyle arrow, bool endFlag,
                 TColor color, const std::string& text)
    : TTkBase(diagram, color), p1_(p1), p2_(p2), kind_(StyleOf(kind)), arrow_(StyleOf(arrow)), endFlag_(endFlag)
{
    text_ = text;
    Measure();
}

// The size is worked out once for each text, and painting and hit tests then reuse it. The font
// comes from the diagram, so a label cannot exist without one.
void TTkExpl::Measure()
{
    // Line breaks would not fit a one-line frame: shown as blanks.
    label_ = platform::ToQString(text_);
    label_.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QFontMetricsF fm(Diagram()->LabelFont());
    textSize_ = QSizeF(fm.horizontalAdvance(label_), fm.height());
}

void TTkExpl::SetText(const std::string& text)
{
    text_ = text;
    Measure();
    Changed();
}

void TTkExpl::SetPoints(const QPoint& textPoint, const QPoint& arrowPoint)
{
    p1_ = textPoint;
    p2_ = arrowPoint;
    Changed();
}

// The frame is centred on p1_. The circle must hold the corners of the text, so its diameter comes
// from the text's diagonal: 30 by 16 has a diagonal of 34 and gets 36. A short text, 8 by 16, gets
// 16 + 8 = 24 instead.
QRectF TTkExpl::TextRect() const
{
    const double tw = textSize_.width(), th = textSize_.height();
    double w, h;
    switch (kind_) {
    case ansRound:
        w = h = std::max(th + 8, std::hypot(tw, th) + 2);
        break;
    case ansSquare:
        w = tw + 8;
        h = th + 4;
        break;
    default:
        w = tw + 2;
        h = th;
    }
    return QRectF(p1_.x() - w / 2, p1_.y() - h / 2, w, h);
}

QPointF TTkExpl::LeaderStart() const
{
    // Where the line from the frame's centre to the arrow point leaves the frame.
    const QRectF r = TextRect();
    const QPointF c = r.center();
    const QPointF d = QPointF(p2_) - c;
    const double len = std::hypot(d.x(), d.y());
    if (len == 0) return c;
    if (kind_ == ansRound) return c + d * (r.width() / 2 / len);
    // tx and ty are the shares of the way to the arrow point at which the line meets the side
    // edges and the top or bottom; the smaller comes first. A frame of 40 by 20 with d = (40, 10)
    // gives 0.5 and 1, so the line leaves at (20, 5) from the centre. The 1.0 stops it at an arrow
    // point that lies inside, and 1e300 stands for an edge it does not meet.
    const double tx = d.x() != 0 ? r.width() / 2 / std::abs(d.x()) : 1e300;
    const double ty = d.y() != 0 ? r.height() / 2 / std::abs(d.y()) : 1e300;
    return c + d * std::min({tx, ty, 1.0});
}

std::string TTkExpl::GetPlacement() const
{
    return plotboard::FormatPlacement("expl", {{"x1", p1_.x()}, {"y1", p1_.y()}, {"x2", p2_.x()}, {"y2", p2_.y()},
                                               {"kind", kind_}, {"arrow", arrow_}, {"end", endFlag_ ? 1 : 0}});
}

bool TTkExpl::SetPlacement(const std::string& text)
{
    std::map<std::string, int> f;
    if (!plotboard::ParsePlacement(text, "expl", f)) return false;
    int v[4];
    const char* names[] = {"x1", "y1", "x2", "y2"};
    for (int i = 0; i < 4; ++i) {
        auto it = f.find(names[i]);
        if (it == f.end() || !InRange(it->second)) return false;
        v[i] = it->second;
    }
    // Missing style fields keep their present values, while a missing coordinate has already
    // failed above. As with an area, no field is written until all have been checked.
    int kind = kind_, arrow = arrow_, end = endFlag_ ? 1 : 0;
    if (auto it = f.find("kind"); it != f.end()) kind = it->second;
    if (auto it = f.find("arrow"); it != f.end()) arrow = it->second;
    if (auto it = f.find("end"); it != f.end()) end = it->second;
    if (kind < 0 || kind > 2 || arrow < 0 || arrow > 2 || end < 0 || end > 1) return false;
    kind_ = AreaNoteStyle(kind);
    arrow_ = AreaNoteStyle(arrow);
    endFlag_ = end == 1;
    SetPoints(QPoint(v[0], v[1]), QPoint(v[2], v[3]));
    return true;
}

QRectF TTkExpl::BoundsRect() const
{
    const double m = kArrowLength;
    // The square around the arrow point has room for an arrowhead from any direction or for an end
    // mark. The leader needs no room of its own, as it runs between the two rectangles joined
    // here.
    return TextRect().united(QRectF(p2_.x() - m, p2_.y() - m, 2 * m, 2 * m));
}

void TTkExpl::Paint(QPainter& painter, double scale) const
{
    const QRectF r = TextRect();
    const QColor color = ToQColor(GetColor());
    UsePen(painter, GetColor(), scale);
    UseBrush(painter, color, false);
    const QPointF tip(p2_);
    const QPointF start = LeaderStart();
    UseAntialiasing(painter, true);
    // Filled with the sheet's paper, so that the number stays legible over the drawing.
    if (kind_ == ansRound || kind_ == ansSquare) painter.setBrush(Qt::white);
    if (kind_ == ansRound) painter.drawEllipse(r);
    else if (kind_ == ansSquare) painter.drawRect(r);
    UseBrush(painter, color, false);
    // With the arrow point inside the frame there is no room for a leader, and neither line nor
    // mark is drawn.
    if (!r.contains(tip)) {
        const QPointF d = tip - start;
        const double len = std::hypot(d.x(), d.y());
        if (!endFlag_ && len > 0) {
            const QPointF u = d / len;
            const QPointF n(-u.y(), u.x());
            // The line ends at the base of the head, so its blunt end does not show beside the
            // sharp tip. A leader shorter than kArrowLength gets a head as long as itself.
            const QPointF base = tip - u * std::min(kArrowLength, len);
            painter.drawLine(start, base);
            const QPointF head[] = {tip, base + n * kArrowHalfWidth, base - n * kArrowHalfWidth};
            UseBrush(painter, color, true);
            painter.drawPolygon(head, 3);
        } else {
            // Here the line runs right to the arrow point and arrow_ picks the mark on it: a
            // square, a disc, or nothing for the remaining style.
            painter.drawLine(start, tip);
            const QRectF mark(tip.x() - kEndMark / 2, tip.y() - kEndMark / 2, kEndMark, kEndMark);
            if (arrow_ == ansSquare) {
                painter.fillRect(mark, color);
            } else if (arrow_ == ansRound) {
                UseBrush(painter, color, true);
                painter.drawEllipse(mark);
            }
        }
    }
    if (label_.isEmpty()) return;
    const QPointF textAt = r.center() - QPointF(textSize_.width(), textSize_.height()) / 2;
    if (IsVector(painter)) {  // a text element, not glyph outlines
        painter.drawText(QRectF(textAt, textSize_), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, label_);
        return;
    }
    // The text layout is kept between paints and made anew only when the label differs. Plain text
    // format keeps a label that looks like markup from being read as such. The preparation uses
    // the painter's font, which PaintObject has set by then.
    if (staticText_.text() != label_) {
        staticText_.setText(label_);
        staticText_.setTextFormat(Qt::PlainText);
        staticText_.setPerformanceHint(QStaticText::AggressiveCaching);
        staticText_.prepare(QTransform(), painter.font());
    }
    painter.drawStaticText(textAt, staticText_);
}

void TTkExpl::PaintSelection(QPainter& painter, double scale) const
{
    painter.setPen(SelectionPen());
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(TextRect());
    PaintHandle(painter, QPointF(p2_), scale);
}

TTkBase::Part TTkExpl::HitTest(const QPointF& p, double tol, bool selected, int& handle) const
{
    handle = -1;
    const QPointF tip(p2_);
    const QPointF d = p - tip;
    // The order settles overlaps. A selected label's tip comes first, because its handle may lie
    // on the frame; after that the frame wins over the tip, and the tip over the line.
    if (selected && std::abs(d.x()) <= tol && std::abs(d.y()) <= tol) return Tip;
    const QRectF r = TextRect();
    if (kind_ == ansRound) {
        const QPointF c = p - r.center();
        if (std::hypot(c.x(), c.y()) <= r.width() / 2 + tol) return Text;
    } else if (r.adjusted(-tol, -tol, tol, tol).contains(p)) {
        return Text;
    }
    // The end mark is drawn in diagram units and grows with the zoom while tol shrinks, so the
    // reach is kept at kEndMark or more: at scale 4 tol is 1 and the reach 5.
    if (std::hypot(d.x(), d.y()) <= std::max(tol, kEndMark)) return Tip;
    if (DistanceToSegment(p, LeaderStart(), tip) <= tol) return Line;
    return None;
}

void TTkExpl::BeginDrag()
{
    p10_ = p1_;
    p20_ = p2_;
}

void TTkExpl::DragTo(Part part, int, int dx, int dy)
{
    QPoint p1 = p10_, p2 = p20_;
    const QPoint d(dx, dy);
    // The part held decides what moves: the text alone, the tip alone, or both when the line is
    // held.
    if (part == Text || part == Line) p1 += d;
    if (part == Tip || part == Line) p2 += d;
    // Both points are checked before either moves, so a leader dragged by its line keeps its shape
    // at the border of the range.
    if (!InRange(p1.x()) || !InRange(p1.y()) || !InRange(p2.x()) || !InRange(p2.y())) return;
    SetPoints(p1, p2);
}

bool TTkExpl::DragChanged() const { return p1_ != p10_ || p2_ != p20_; }

// ---- the diagram ----------------------------------------------------------

TTkDiagram::TTkDiagram(QWidget* owner) : QAbstractScrollArea(owner), background_(std::make_unique<Background>())
{
    font_ = QFont(QStringLiteral("Arial"));
    // A size in pixels, not points, makes labels equally large in diagram units whatever the
    // screen's resolution.
    font_.setPixelSize(kLabelPixels);
    viewport()->setAcceptDrops(true);
    // Without tracking, moves arrive only while a button is down, and the cursor would not change
    // over objects.
    viewport()->setMouseTracking(true);
    // Qt then does not clear the viewport before a paint, so PaintBackground has to fill the whole
    // exposed rectangle itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
    autoScroll_ = new QTimer(this);
    autoScroll_->setInterval(kAutoScrollMs);
    connect(autoScroll_, &QTimer::timeout, this, [this] { AutoScrollStep(); });
    UpdateExtent();
}

TTkDiagram::~TTkDiagram() = default;

void TTkDiagram::SetReadOnly(bool readOnly)
{
    readOnly_ = readOnly;
    dragging_ = false;
    autoScroll_->stop();
}

void TTkDiagram::LoadBackGround(const std::string& fileName)
{
    // The picture is loaded into a new Background and put in place afterwards, so if loading
    // throws, the old one stays.
    auto loaded = std::make_unique<Background>();
    loaded->picture.LoadFromFile(fileName);
    background_ = std::move(loaded);
    ObjectChanged();
}

void TTkDiagram::ClearBackGround()
{
    background_ = std::make_unique<Background>();
    ObjectChanged();
}

QSize TTkDiagram::BackGroundSize() const { return QSize(background_->Width(), background_->Height()); }

void TTkDiagram::BeginUpdate() { ++updateCount_; }

void TTkDiagram::EndUpdate()
{
    // Pairs may be nested, and only the outermost end acts, and then only if something changed in
    // between. An end without a beginning is ignored, so the count does not fall below 0.
    if (updateCount_ == 0) return;
    if (--updateCount_ == 0 && dirty_) ObjectChanged();
}

void TTkDiagram::ObjectChanged()
{
    if (updateCount_ > 0) {
        dirty_ = true;
        return;
    }
    dirty_ = false;
    UpdateExtent();
    viewport()->update();
}

TTkArea* TTkDiagram::AddAreaNote(int x, int y, int width, int height, TColor color, AreaNoteStyle style)
{
    // The diagram keeps ownership. The list holds pointers, so the one returned stays valid while
    // other notes are added, until RemoveObject, Clear or the end of the diagram.
    areas_.push_back(std::unique_ptr<TTkArea>(new TTkArea(this, x, y, width, height, color, style)));
    ObjectChanged();
    return areas_.back().get();
}

TTkExpl* TTkDiagram::AddExpl(int x1, int y1, int x2, int y2, AreaNoteStyle kind, AreaNoteStyle arrowStyle,
                             bool endFlag, TColor color, const std::string& text)
{
    expls_.push_back(std::unique_ptr<TTkExpl>(
        new TTkExpl(this, QPoint(x1, y1), QPoint(x2, y2), kind, arrowStyle, endFlag, color, text)));
    ObjectChanged();
    return expls_.back().get();
}

void TTkDiagram::RemoveObject(TTkBase* object)
{
    // Reads the object's own diagram pointer, so the object must still be alive. One that belongs
    // to another diagram is left alone.
    if (!object || object->diagram_ != this) return;
    // Both pointers are cleared before the erase destroys the object; the next paint or mouse move
    // would otherwise follow a dead pointer.
    if (selected_ == object) selected_ = nullptr;
    if (drag_.object == object) StopDrag();
    auto drop = [object](auto& list) {
        auto it = std::find_if(list.begin(), list.end(), [object](const auto& p) { return p.get() == object; });
        if (it == list.end()) return false;
        list.erase(it);
        return true;
    };
    if (drop(areas_) || drop(expls_)) ObjectChanged();
}

void TTkDiagram::Clear()
{
    selected_ = nullptr;
    StopDrag();
    areas_.clear();
    expls_.clear();
    ObjectChanged();
}

// An object of another diagram counts as none. onSelect_ is not called from here, so its handler
// may select something without setting itself off again.
void TTkDiagram::SetSelected(TTkBase* object)
{
    if (object && object->diagram_ != this) object = nullptr;
    selected_ = object;
    viewport()->update();
}

TTkArea* TTkDiagram::GetAreaNotes(int index) const
{
    if (index < 0 || index >= GetAreaCount()) throw platform::EListError::IndexOutOfBounds(index);
    return areas_[size_t(index)].get();
}

TTkExpl* TTkDiagram::GetExpls(int index) const
{
    if (index < 0 || index >= GetExplCount()) throw platform::EListError::IndexOutOfBounds(index);
    return expls_[size_t(index)].get();
}

QSizeF TTkDiagram::ContentSize() const
{
    // The background, widened by whatever objects stand out of it.
    double w = background_->Width(), h = background_->Height();
    for (const auto& a : areas_) {
        const QRectF r = a->BoundsRect();
        // Leaves 10 units of room beyond the object: a picture 800 wide with a note ending at 850
        // makes the sheet 860. The sheet starts at 0, 0, so only its right and lower sides can
        // grow.
        w = std::max(w, r.right() + 10);
        h = std::max(h, r.bottom() + 10);
    }
    for (const auto& e : expls_) {
        const QRectF r = e->BoundsRect();
        w = std::max(w, r.right() + 10);
        h = std::max(h, r.bottom() + 10);
    }
    return QSizeF(w, h);
}

// A scroll range is what does not fit: content of 1000 pixels in a view of 600 gives 0 to 400.
// This has to run after a change of scale, content or view size and before a scroll value is set,
// because a bar cuts values to its range.
void TTkDiagram::UpdateExtent()
{
    const QSizeF content = ContentSize() * scale_;
    const QSize view = viewport()->size();
    QScrollBar* hb = horizontalScrollBar();
    QScrollBar* vb = verticalScrollBar();
    hb->setRange(0, std::max(0, int(std::ceil(content.width())) - view.width()));
    vb->setRange(0, std::max(0, int(std::ceil(content.height())) - view.height()));
    hb->setPageStep(std::max(1, view.width()));
    vb->setPageStep(std::max(1, view.height()));
}

QPointF TTkDiagram::ScrollOffset() const
{
    return QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QPointF TTkDiagram::ToDiagramF(const QPointF& viewPoint) const { return (viewPoint + ScrollOffset()) / scale_; }

QPoint TTkDiagram::ViewToDiagram(const QPoint& viewPoint) const
{
    const QPointF p = ToDiagramF(QPointF(viewPoint));
    // Rounding down keeps units the same width on both sides of the origin: -0.5 belongs to -1,
    // where plain truncation would give 0.
    return QPoint(int(std::floor(p.x())), int(std::floor(p.y())));
}

QPointF TTkDiagram::DiagramToView(const QPointF& diagramPoint) const
{
    return diagramPoint * scale_ - ScrollOffset();
}

void TTkDiagram::ScrollToObject(TTkBase* object)
{
    if (!object || object->diagram_ != this) return;
    // Inside BeginUpdate the ranges may be out of date, and the bars would cut the new values to
    // them.
    UpdateExtent();
    const double margin = 20;
    const QRectF r(object->BoundsRect().topLeft() * scale_, object->BoundsRect().size() * scale_);
    // Scrolls no further than needed. In a view of 400 at value 0, an object from 500 to 560 moves
    // the bar to 560 + 20 - 400 = 180. An object too large for the view with its margins is shown
    // from its start.
    auto ensure = [margin](QScrollBar* bar, double lo, double hi, int view) {
        int v = bar->value();
        if (hi - lo + 2 * margin > view || lo - margin < v) v = int(std::floor(lo - margin));
        else if (hi + margin > v + view) v = int(std::ceil(hi + margin - view));
        bar->setValue(v);
    };
    ensure(horizontalScrollBar(), r.left(), r.right(), viewport()->width());
    ensure(verticalScrollBar(), r.top(), r.bottom(), viewport()->height());
}

void TTkDiagram::SetScale(double scale)
{
    // Written as a negation so that a NaN, which fails every comparison, is turned away too.
    if (!(scale > 0) || !std::isfinite(scale)) return;
    scale = std::clamp(scale, kMinScale, kMaxScale);
    if (scale == scale_) return;
    // Keep the diagram point in the middle of the view where it is.
    const QPointF middle(viewport()->width() / 2.0, viewport()->height() / 2.0);
    // Taken at the old scale, so it must come before scale_ changes. The ranges are renewed next,
    // as the old ones could cut off the new scroll values.
    const QPointF centre = ToDiagramF(middle);
    scale_ = scale;
    UpdateExtent();
    const QPointF offset = centre * scale_ - middle;
    horizontalScrollBar()->setValue(int(std::lround(offset.x())));
    verticalScrollBar()->setValue(int(std::lround(offset.y())));
    viewport()->update();
}

void TTkDiagram::Refresh(QObject*)
{
    UpdateExtent();
    viewport()->update();
}

void TTkDiagram::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateExtent();
}

// The viewport is drawn from the scroll offset, so a full repaint takes the place of shifting
// pixels.
void TTkDiagram::scrollContentsBy(int, int) { viewport()->update(); }

void TTkDiagram::PaintBackground(QPainter& painter, const QRect& exposed)
{
    const QPointF offset = ScrollOffset();
    const QSizeF content = ContentSize() * scale_;
    const QRectF sheet(-offset, content);
    // Three layers from the back: the dark surround, the white sheet, then the picture. The sheet
    // can be larger than the picture when objects stand out of it.
    painter.fillRect(exposed, palette().color(QPalette::Dark));
    painter.fillRect(sheet.intersected(QRectF(exposed)), Qt::white);
    const int bw = background_->Width(), bh = background_->Height();
    if (bw <= 0 || bh <= 0) return;
    const QRectF target(-offset, QSizeF(bw, bh) * scale_);
    // The cache holds device pixels, so it stays sharp on high-density screens.
    const double dpr = viewport()->devicePixelRatioF();
    // The limit counts device pixels. A picture of 2000 by 1500 on a screen of ratio 1 takes 12
    // million at scale 2 and is cached; at scale 3 it would take 27 million and is drawn directly.
    if (target.width() * target.height() * dpr * dpr <= kCacheLimit) {
        Background& b = *background_;
        if (b.cacheScale != scale_ || b.cache.isNull() || b.cache.devicePixelRatio() != dpr) {
            const QSize size(std::max(1, int(std::ceil(target.width() * dpr))),
                             std::max(1, int(std::ceil(target.height() * dpr))));
            b.cache = QImage(size, QImage::Format_RGB32);
            // With the ratio set before the painter opens, cp works in logical pixels, and a
            // target of target.size() fills the whole image.
            b.cache.setDevicePixelRatio(dpr);
            b.cache.fill(Qt::white);
            QPainter cp(&b.cache);
            cp.setRenderHint(QPainter::Antialiasing);
            cp.setRenderHint(QPainter::SmoothPixmapTransform);
            b.Draw(cp, QRectF(QPointF(0, 0), target.size()));
            b.cacheScale = scale_;
        }
        if (dpr == 1) {  // a plain copy: the fast path
            // Adding the offset turns view pixels into image pixels, and taking it off again gives
            // the place to draw. Only the exposed part is copied.
            const QRect source = QRect(exposed.translated(offset.toPoint())).intersected(b.cache.rect());
            if (!source.isEmpty()) painter.drawImage(source.topLeft() - offset.toPoint(), b.cache, source);
        } else {
            const QRectF shown = QRectF(exposed).intersected(target);
            // drawImage takes its source rectangle in the image's device pixels but its target in
            // logical ones, so only the source is multiplied by dpr.
            const QRectF source(shown.translated(offset).topLeft() * dpr, shown.size() * dpr);
            if (!shown.isEmpty()) painter.drawImage(shown, b.cache, source);
        }
    } else {
        // Too large to keep: draw the visible part straight from the picture.
        painter.save();
        // Keeps the drawing within the exposed part. The save and restore around it stop the clip
        // and the hint from reaching the objects painted next.
        painter.setClipRect(exposed);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        background_->Draw(painter, target);
        painter.restore();
    }
}

void TTkDiagram::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect exposed = event->rect();
    PaintBackground(painter, exposed);

    // The move comes before the scaling, so the offset counts in pixels, as in DiagramToView. From
    // here on everything is painted in diagram units.
    painter.translate(-ScrollOffset());
    painter.scale(scale_, scale_);
    const QRectF visible((QPointF(exposed.topLeft()) + ScrollOffset()) / scale_, QSizeF(exposed.size()) / scale_);
    const double slack = 2 / scale_;  // pen width and round-off
    // An object away from the exposed part is skipped, so BoundsRect must cover all that its Paint
    // draws. The slack also gives an area of width 0 some extent, as an empty rectangle intersects
    // nothing.
    auto shows = [&](const TTkBase& o) { return o.BoundsRect().adjusted(-slack, -slack, slack, slack).intersects(visible); };
    for (const auto& a : areas_)
        if (shows(*a)) PaintObject(painter, *a, scale_);
    for (const auto& e : expls_)
        if (shows(*e)) PaintObject(painter, *e, scale_);
    // Painted after all objects, so the handles stay visible even when the selected object lies
    // under others.
    if (selected_) selected_->PaintSelection(painter, scale_);
    if (dropShown_) {
        // Where the dragged item would land: a cross in a ring.
        const double r = 8 / scale_;
        painter.setPen(QPen(QColor(0, 90, 255), 2 / scale_));
        painter.setBrush(Qt::NoBrush);
        const QPointF at(lastDragPoint_);
        painter.drawEllipse(at, r, r);
        painter.drawLine(at - QPointF(r * 1.5, 0), at + QPointF(r * 1.5, 0));
        painter.drawLine(at - QPointF(0, r * 1.5), at + QPointF(0, r * 1.5));
    }
}

void TTkDiagram::ShowDropIndicator(bool shown)
{
    dropShown_ = shown;
    viewport()->update();
}

void TTkDiagram::PaintBackGroundPicture(QPainter& painter) const
{
    const int bw = background_->Width(), bh = background_->Height();
    if (bw <= 0 || bh <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    background_->Draw(painter, QRectF(0, 0, bw, bh));
    painter.restore();
}

void TTkDiagram::PaintObject(QPainter& painter, const TTkBase& object, double scale) const
{
    if (painter.font() != font_) painter.setFont(font_);
    object.Paint(painter, scale);
}

// Draws the sheet without selection marks or drop indicator and sets no transform. scale goes on
// to the objects, which use it only for the width of their pens.
void TTkDiagram::PaintSheet(QPainter& painter, double scale) const
{
    painter.fillRect(QRectF(QPointF(0, 0), SheetExtent()), Qt::white);
    PaintBackGroundPicture(painter);
    for (const auto& a : areas_) PaintObject(painter, *a, scale);
    for (const auto& e : expls_) PaintObject(painter, *e, scale);
}

QSizeF TTkDiagram::SheetExtent() const { return ContentSize(); }

TTkDiagram::Hit TTkDiagram::HitAt(const QPoint& viewPoint) const
{
    // Tests the middle of the pixel rather than its top left corner.
    const QPointF p = ToDiagramF(QPointF(viewPoint) + QPointF(0.5, 0.5));
    const double tol = kGrabPx / scale_;
    Hit hit;
    // The selected object's handles win, then what is drawn on top.
    if (selected_) {
        hit.part = selected_->HitTest(p, tol, true, hit.handle);
        // A hit on the selected object's body is not enough to win, since another object may lie
        // over it; the loops below decide that.
        if (hit.part == TTkBase::Handle || hit.part == TTkBase::Tip) {
            hit.object = selected_;
            return hit;
        }
    }
    // Goes backwards and takes labels before areas, the reverse of the order in which paintEvent
    // draws them.
    for (auto it = expls_.rbegin(); it != expls_.rend(); ++it) {
        hit.part = (*it)->HitTest(p, tol, it->get() == selected_, hit.handle);
        if (hit.part != TTkBase::None) {
            hit.object = it->get();
            return hit;
        }
    }
    for (auto it = areas_.rbegin(); it != areas_.rend(); ++it) {
        hit.part = (*it)->HitTest(p, tol, it->get() == selected_, hit.handle);
        if (hit.part != TTkBase::None) {
            hit.object = it->get();
            return hit;
        }
    }
    return Hit{};
}

void TTkDiagram::UpdateCursor(const Hit& hit)
{
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (hit.object && !readOnly_) {
        if (hit.part == TTkBase::Handle) {
            // In the order of HandlePoint, with opposite handles sharing a cursor: 0 and 4 are the
            // two ends of one diagonal.
            const Qt::CursorShape byHandle[] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor,
                                                Qt::SizeHorCursor,   Qt::SizeFDiagCursor, Qt::SizeVerCursor,
                                                Qt::SizeBDiagCursor, Qt::SizeHorCursor};
            shape = byHandle[std::clamp(hit.handle, 0, 7)];
        } else if (hit.part == TTkBase::Tip) {
            shape = Qt::CrossCursor;
        } else {
            shape = Qt::SizeAllCursor;
        }
    } else if (hit.object) {
        shape = Qt::PointingHandCursor;
    }
    viewport()->setCursor(shape);
}

void TTkDiagram::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Hit hit = HitAt(event->position().toPoint());
    StopDrag();
    // Set before onSelect_ runs, so the handler sees the new selection. If it removes the object,
    // RemoveObject clears selected_, and the test after the call notices.
    selected_ = hit.object;
    viewport()->update();
    if (!hit.object) return;
    if (onSelect_) onSelect_(this, hit.object);
    // The handler may have removed the object or switched the mode.
    if (readOnly_ || selected_ != hit.object) return;
    setFocus(Qt::MouseFocusReason);
    drag_ = hit;
    lastMouse_ = event->position().toPoint();
    // Kept in content pixels, so scrolling counts as movement. A press at 50 with offset 100 is
    // stored as 150; with the mouse still and the view scrolled to 130, the drag is 50 + 130 - 150
    // = 30 pixels.
    pressPoint_ = lastMouse_ + ScrollOffset().toPoint();
    // Dragging an object outwards widens the sheet and with it the scroll range. Holding automatic
    // scrolling to the range at the press keeps the two from driving each other on without end.
    scrollLimit_ = QPoint(horizontalScrollBar()->maximum(), verticalScrollBar()->maximum());
    hit.object->BeginDrag();
}

void TTkDiagram::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (!drag_.object || !(event->buttons() & Qt::LeftButton)) {
        UpdateCursor(HitAt(pos));
        return;
    }
    lastMouse_ = pos;
    // The sideways and vertical distances are added: 1 and 1 stay a click, 2 and 1 begin a drag.
    // Once dragging_ is set the test no longer applies, so the object can be brought back to its
    // start.
    if (!dragging_ && (pos + ScrollOffset().toPoint() - pressPoint_).manhattanLength() < kDragStartPx) return;
    dragging_ = true;
    DragToMouse();
    const QRect inner = viewport()->rect().adjusted(kAutoScrollEdgePx, kAutoScrollEdgePx, -kAutoScrollEdgePx,
                                                    -kAutoScrollEdgePx);
    // A mouse held still near an edge sends no events, so a timer carries the scrolling on until
    // the mouse comes back inside.
    if (inner.contains(pos))
        autoScroll_->stop();
    else if (!autoScroll_->isActive())
        autoScroll_->start();
}

void TTkDiagram::DragToMouse()
{
    // The whole distance from the press, not from the last move: 30 pixels at scale 2 make 15
    // units.
    const QPointF d = QPointF(lastMouse_ + ScrollOffset().toPoint() - pressPoint_) / scale_;
    drag_.object->DragTo(drag_.part, drag_.handle, Round(d.x()), Round(d.y()));
}

// Near an edge (or past it) the view scrolls that way, the faster the
// further out the mouse is, and the dragged object goes along.
void TTkDiagram::AutoScrollStep()
{
    if (!dragging_ || !drag_.object) {
        autoScroll_->stop();
        return;
    }
    auto step = [](int at, int size) {
        // At 10 pixels from the edge the depth is 6, and the view moves by 6 / 2 + 1 = 4 a tick.
        // The depth is cut at 64, which limits a tick to 33 pixels.
        if (at < kAutoScrollEdgePx) return -std::min(kAutoScrollEdgePx - at, 4 * kAutoScrollEdgePx) / 2 - 1;
        if (at >= size - kAutoScrollEdgePx) return std::min(at - (size - kAutoScrollEdgePx) + 1, 4 * kAutoScrollEdgePx) / 2 + 1;
        return 0;
    };
    QScrollBar* hb = horizontalScrollBar();
    QScrollBar* vb = verticalScrollBar();
    const QPoint before(hb->value(), vb->value());
    // If the view already stands beyond the limit, its present value is the cap, so the cap does
    // not pull it back.
    hb->setValue(std::min(hb->value() + step(lastMouse_.x(), viewport()->width()), std::max(before.x(), scrollLimit_.x())));
    vb->setValue(std::min(vb->value() + step(lastMouse_.y(), viewport()->height()), std::max(before.y(), scrollLimit_.y())));
    // At the end of the range nothing moved under the mouse, and the object needs no new step.
    if (QPoint(hb->value(), vb->value()) != before) DragToMouse();
}

void TTkDiagram::StopDrag()
{
    drag_ = Hit{};
    dragging_ = false;
    autoScroll_->stop();
}

void TTkDiagram::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    // Read before StopDrag clears drag_. onChange_ comes last and nothing touches the object
    // afterwards, so its handler may remove it. A mere click, or a drag that ends where it began,
    // reports no change.
    TTkBase* moved = dragging_ ? drag_.object : nullptr;
    StopDrag();
    if (moved && moved->DragChanged() && onChange_) onChange_(this);
}

// Qt has already sent a press for the first click, which selected the object and called onSelect_;
// the second press arrives here instead. Activation works in read-only mode as well.
void TTkDiagram::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    const Hit hit = HitAt(event->position().toPoint());
    StopDrag();
    if (!hit.object) return;
    selected_ = hit.object;
    viewport()->update();
    if (onActivate_) onActivate_(this, hit.object);
}

void TTkDiagram::keyPressEvent(QKeyEvent* event)
{
    // Escape during a drag puts the object back where the press found it.
    if (event->key() == Qt::Key_Escape && drag_.object) {
        // DragTo counts from what BeginDrag stored, so 0, 0 restores the start. StopDrag then
        // leaves the release nothing to report, and onChange_ is not called.
        drag_.object->DragTo(drag_.part, drag_.handle, 0, 0);
        StopDrag();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TTkDiagram::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // A wheel notch is 120, and a smaller turn gives 0 steps and is passed over. Each step is a
    // factor of 1.25, so two steps from scale 1 give 1.5625.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0) return;
    // Zoom about the point under the pointer.
    const QPointF at = event->position();
    const QPointF fixed = ToDiagramF(at);
    const double old = scale_;
    SetScale(scale_ * std::pow(1.25, steps));
    if (scale_ == old) return;
    // SetScale has held the middle of the view in place, so the bars are set again for the
    // pointer. From scale 1 and offset 0, the point under pixel 100 needs an offset of 125 - 100 =
    // 25 at scale 1.25.
    const QPointF offset = fixed * scale_ - at;
    horizontalScrollBar()->setValue(int(std::lround(offset.x())));
    verticalScrollBar()->setValue(int(std::lround(offset.y())));
    event->accept();
    // Raised for zooming by wheel only; SetScale does not call it, so code that sets the scale
    // gets no echo.
    if (onScaleChange_) onScaleChange_(this);
}

bool TTkDiagram::DragAccepted(QDropEvent* event, TDragState state)
{
    // Without a drop handler nothing can be dropped. With one but no onDragOver_, accept keeps its
    // true and the whole diagram takes drops.
    if (readOnly_ || !onDragDrop_) return false;
    const QPoint p = ViewToDiagram(event->position().toPoint());
    // Stored even if the handler then refuses; the indicator, the leave notice and the drop all
    // use this point.
    lastDragPoint_ = p;
    bool accept = true;
    if (onDragOver_) onDragOver_(this, event->source(), p.x(), p.y(), state, accept);
    return accept;
}

void TTkDiagram::dragEnterEvent(QDragEnterEvent* event)
{
    const bool accepted = DragAccepted(event, dsDragEnter);
    ShowDropIndicator(accepted);
    // Qt sends move events only after the enter event was accepted.
    if (accepted) event->acceptProposedAction();
    else event->ignore();
}

void TTkDiagram::dragMoveEvent(QDragMoveEvent* event)
{
    const bool accepted = DragAccepted(event, dsDragMove);
    ShowDropIndicator(accepted);
    if (accepted) event->acceptProposedAction();
    else event->ignore();
}

void TTkDiagram::dragLeaveEvent(QDragLeaveEvent* event)
{
    ShowDropIndicator(false);
    if (!readOnly_ && onDragDrop_ && onDragOver_) {
        bool accept = false;
        // A leave event has neither source nor position, so the handler gets null and the last
        // known point. Its answer is not used.
        onDragOver_(this, nullptr, lastDragPoint_.x(), lastDragPoint_.y(), dsDragLeave, accept);
    }
    event->accept();
}

void TTkDiagram::dropEvent(QDropEvent* event)
{
    ShowDropIndicator(false);
    // Asks once more at the point of release, which also renews the point handed to onDragDrop_
    // below.
    if (!DragAccepted(event, dsDragMove)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    onDragDrop_(this, event->source(), lastDragPoint_.x(), lastDragPoint_.y());
}
