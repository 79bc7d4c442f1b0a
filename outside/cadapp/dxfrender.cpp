/*
 * Walks drawing entities, flattens them to polylines, filled rings and text runs in drawing
 * coordinates, and hands these to a TDrawSink. DrawEntities starts one TWalker with an identity
 * transform; inserts and dimensions send it down into blocks with a new TCtx that carries the
 * transform and the inherited colour and layer. Two sinks live here: TExtentsSink gathers a
 * bounding box and TWmfSink writes metafile records. When the caller gives no box, ExportWmf uses
 * both in turn, because scale and window must be known before the first record. Colours travel
 * with red in the low byte.
 */
#include "outside/cadapp/dxfrender.h"

#include "platform/text.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cad {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The messages thrown in BlockAt and Count spell out this limit and the next one, so a change here
// needs the texts changed too.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxPoints = 20'000'000;

std::string U(const char* utf8) { return platform::FromUtf8(utf8); }

// The end angle moved to within one turn after the start (a whole turn when equal).
double EndAfter(double a0, double a1)
{
    // From 350 to 10 degrees the difference is -340, which becomes 20, so the end returned is 370.
    // Equal angles give a full turn. An angle that is not finite returns the start, leaving an arc
    // of no length.
    double span = std::fmod(a1 - a0, 2 * kPi);
    if (!std::isfinite(span)) return a0;
    if (span <= 0) span += 2 * kPi;
    return a0 + span;
}

struct TVec {
    double x, y, z;
};
TVec Cross(TVec a, TVec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
TVec Unit(TVec v)
{
    const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A vector of no length becomes the z axis, which avoids dividing by zero and gives an entity
    // with a zero normal the plain orientation.
    return l > 0 ? TVec{v.x / l, v.y / l, v.z / l} : TVec{0, 0, 1};
}

// The entity's object coordinate system (arbitrary axis algorithm) onto
// the drawing's xy plane, at elevation z.
QTransform Ocs(const TDxfEntity& e, double z)
{
    const TPoint3 n0 = e.Point(210, TPoint3{0, 0, 1});
    // A normal pointing straight up, of whatever length, needs no change, and elevation does not
    // show from above.
    if (n0.x == 0 && n0.y == 0 && n0.z > 0) return QTransform(1, 0, 0, 1, 0, 0);
    const TVec n = Unit({n0.x, n0.y, n0.z});
    // The x axis comes from world Y when the normal lies within 1/64 of the z axis, else from
    // world Z, so the cross product is not taken of two nearly parallel vectors. The normal (0, 0,
    // -1) gives x = (-1, 0, 0) and y = (0, 1, 0): the point (5, 2) lands at (-5, 2).
    const TVec ax = Unit(std::fabs(n.x) < 1.0 / 64 && std::fabs(n.y) < 1.0 / 64 ? Cross({0, 1, 0}, n) : Cross({0, 0, 1}, n));
    const TVec ay = Unit(Cross(n, ax));
    return QTransform(ax.x, ax.y, ay.x, ay.y, z * n.x, z * n.y);
}

// What an entity inherits from where it stands. Every nested block gets a fresh copy, except for
// stack, which is shared by pointer and holds the names of the blocks now open.
struct TCtx {
    QTransform t;
    uint32_t byBlock = 0;            // colour of BYBLOCK entities
    std::string_view layer = "0";    // layer of entities on layer 0 inside a block
    int depth = 0;
    std::vector<std::string>* stack = nullptr;
};

// Draws for one DrawEntities call. The sink, the drawing and the optional layout cache are
// borrowed and must outlive it; points_ adds up over all entities and nested blocks of the call.
class TWalker {
public:
    TWalker(const TDxfDrawing& d, TDrawSink& sink, TTextLayouts* layouts) : d_(d), sink_(sink), layouts_(layouts) {}
    void Entity(const TDxfEntity& e, const TCtx& ctx);

private:
    bool Visible(const TDxfEntity& e, const TCtx& ctx, uint32_t& rgb, std::string_view& layer) const;
    void Line(TRing pts, const QTransform& t, uint32_t rgb, bool closed = false);
    void Count(size_t n)
    {
        // Caps the total work, not only the memory. Blocks that insert others several times
        // multiply: ten levels of ten inserts each would mean 10^10 entities, and the count stops
        // them at 20 million.
        points_ += n;
        if (points_ > kMaxPoints) throw EOleException(U("Чертёж слишком сложен для вывода: более 20 миллионов точек."));
    }
    void Arc(TRing& out, QPointF c, double rx, double ry, QPointF major, double a0, double a1) const;
    void Extremes(TRing& out, QPointF c, double rx, double ry, QPointF major, double a0, double a1, const QTransform& t) const;
    void Bulge(TRing& out, QPointF p, QPointF q, double b) const;
    void Text(const TDxfEntity& e, const QTransform& t, uint32_t rgb);
    void Insert(const TDxfEntity& e, const TCtx& ctx, uint32_t rgb, std::string_view layer);
    void BlockAt(const TDxfBlock& b, const QTransform& t, const TCtx& ctx, uint32_t rgb, std::string_view layer);
    void Spline(const TDxfEntity& e, const TCtx& ctx, uint32_t rgb);
    void Hatch(const TDxfEntity& e, const TCtx& ctx, uint32_t rgb);
    void Polyline(const TDxfEntity& e, const TCtx& ctx, uint32_t rgb);

    const TDxfDrawing& d_;
    TDrawSink& sink_;
    TTextLayouts* layouts_;
    size_t points_ = 0;
};

bool TWalker::Visible(const TDxfEntity& e, const TCtx& ctx, uint32_t& rgb, std::string_view& layer) const
{
    if (e.Num(60) == 1) return false;
    layer = e.Text(8, "0");
    // Layer 0 inside a block stands for the layer of the insert. That layer was itself resolved
    // this way, so it carries down through several levels.
    if (layer == "0" && ctx.depth > 0) layer = ctx.layer;
    const TDxfLayer& l = d_.Layer(layer);
    if (!l.on || l.frozen) return false;
    const int aci = int(e.Num(62, 256));
    if (const TDxfGroup* tc = e.Find(420)) {
        // Group 420 holds red in the high byte and wins over the colour number in 62. Red and blue
        // change places here: 0xFF8000 becomes 0x0080FF. The step through int64_t keeps a negative
        // value from being an undefined conversion to unsigned.
        const uint32_t v = uint32_t(int64_t(tc->num)) & 0xFFFFFF;
        rgb = ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
    } else if (aci == 0) {
        // Colour 0 takes the colour of the enclosing insert, which at the top level is black.
        rgb = ctx.byBlock;
    } else if (aci == 256 || aci < 0 || aci > 256) {
        rgb = AciColor(l.color);
    } else {
        rgb = AciColor(aci);
    }
    return true;
}

void TWalker::Line(TRing pts, const QTransform& t, uint32_t rgb, bool closed)
{
    // One point makes no line and is dropped. pts is the method's own copy, so it can be closed
    // and mapped in place.
    if (pts.size() < 2) return;
    if (closed) pts.push_back(pts.front());
    Count(pts.size());
    for (QPointF& p : pts) p = t.map(p);
    sink_.Polyline(pts, rgb);
}

void TWalker::Arc(TRing& out, QPointF c, double rx, double ry, QPointF major, double a0, double a1) const
{
    const double span = a1 - a0;
    if (!std::isfinite(span) || !std::isfinite(a0)) return;
    // A chord over the angle 2a strays from its arc by r(1 - cos a), so pi / acos(1 - tol / r)
    // chords a turn stay within the tolerance. With tol 1 and r 100 that is 22.2, and a full
    // circle gets 23 chords. Without a tolerance or radius it is 72 a turn.
    const double tol = sink_.Tolerance(), r = std::max(std::fabs(rx), std::fabs(ry));
    double perTurn = 72;
    if (tol > 0 && r > 0) perTurn = tol >= r ? 4 : std::clamp(kPi / std::acos(1 - tol / r), 4.0, 720.0);
    // At least two chords, so that even a short arc keeps a middle point, and at most 1000. span
    // may be negative, as it is for a bulge that turns clockwise; the sign then lies in the
    // rotation step.
    const int n = std::clamp(int(std::ceil(std::fabs(span) / (2 * kPi) * perTurn)), 2, 1000);
    const double ca = major.x(), sa = major.y();
    // The angle advanced by rotating the unit vector, not by one sine and cosine a point.
    const double cd = std::cos(span / n), sd = std::sin(span / n);
    double cs = std::cos(a0), sn = std::sin(a0);
    for (int i = 0; i <= n; ++i) {
        // The last point is computed afresh from a1, so rounding gathered over the rotations
        // cannot leave the arc short of its end.
        if (i == n) cs = std::cos(a1), sn = std::sin(a1);
        const double x = rx * cs, y = ry * sn;
        out.push_back(c + QPointF(x * ca - y * sa, x * sa + y * ca));
        const double next = cs * cd - sn * sd;
        sn = sn * cd + cs * sd;
        cs = next;
    }
}

// The points of an elliptical arc where, once mapped by t, it reaches its
// furthest each way: its ends and the parameters where x or y turns. An
// ellipse stays one under an affine map, c + u cos a + v sin a.
void TWalker::Extremes(TRing& out, QPointF c, double rx, double ry, QPointF major, double a0, double a1, const QTransform& t) const
{
    if (!std::isfinite(a0) || !std::isfinite(a1)) return;
    // u and v are the half axes in the entity's own coordinates, and tu and tv the same through
    // the linear part of t. A mapped x is then a constant + tu.x cos a + tv.x sin a, which turns
    // where tan a = tv.x / tu.x, and y likewise. The points pushed are still unmapped, as Line
    // maps them.
    const QPointF u = major * rx, v = QPointF(-major.y(), major.x()) * ry;
    const QPointF tu(t.m11() * u.x() + t.m21() * u.y(), t.m12() * u.x() + t.m22() * u.y());
    const QPointF tv(t.m11() * v.x() + t.m21() * v.y(), t.m12() * v.x() + t.m22() * v.y());
    auto at = [&](double a) { out.push_back(c + u * std::cos(a) + v * std::sin(a)); };
    at(a0);
    at(a1);
    // Each axis turns twice, half a turn apart. For an arc from 45 to 135 degrees with radius 10
    // and no transform, the candidates 0, 180 and 270 move past the end and drop out, while 90
    // stays and adds (0, 10). The order of the points means nothing here; the result suits a
    // bounding box and not a drawing.
    for (double turn : {std::atan2(tv.x(), tu.x()), std::atan2(tv.y(), tu.y())})
        for (double a = turn; a < turn + 2 * kPi; a += kPi) {
            // The turning parameter moved into [a0, a0 + 2 pi).
            const double k = a0 + std::fmod(std::fmod(a - a0, 2 * kPi) + 2 * kPi, 2 * kPi);
            if (k <= a1) at(k);
        }
}

void TWalker::Bulge(TRing& out, QPointF p, QPointF q, double b) const
{
    // A flat bulge or a chord of no length becomes a straight step, since the formulas below would
    // divide by a sine or a length near zero. out must already end in p; callers pass out.back()
    // for it, which works because the points come by value.
    if (std::fabs(b) < 1e-9 || p == q) {
        out.push_back(q);
        return;
    }
    // A bulge is the tangent of a quarter of the arc's angle: 1 gives a half circle, with r half
    // the chord and the centre at its middle. A positive bulge turns counter-clockwise. A negative
    // one makes r and h negative, which puts the centre on the other side of the chord.
    const double theta = 4 * std::atan(b);
    const QPointF m = (p + q) / 2, chord = q - p;
    const double len = std::hypot(chord.x(), chord.y());
    const double r = len / (2 * std::sin(theta / 2));
    const double h = r * std::cos(theta / 2);  // centre from the chord's middle, signed
    const QPointF nrm(-chord.y() / len, chord.x() / len);
    const QPointF c = m + nrm * h;
    const double a0 = std::atan2(p.y() - c.y(), p.x() - c.x());
    TRing arc;
    Arc(arc, c, std::fabs(r), std::fabs(r), QPointF(1, 0), a0, a0 + theta);
    // The arc's first point is p, which out already holds. The last is then set to q exactly, so
    // the next segment starts on the vertex itself.
    for (size_t i = 1; i < arc.size(); ++i) out.push_back(arc[i]);
    out.back() = q;
}

void TWalker::Text(const TDxfEntity& e, const QTransform& t, uint32_t rgb)
{
    TTextLayout own;
    const TTextLayout* kept = nullptr;
    if (layouts_) {
        // The code-0 group's address identifies the text, so one layout serves measuring and
        // drawing, and every insert of the block it is in. Layouts are stored before the
        // transform, which differs from insert to insert.
        auto it = layouts_->find(e.first);
        if (it == layouts_->end()) it = layouts_->emplace(e.first, LayoutText(d_, e)).first;
        kept = &it->second;
    } else {
        own = LayoutText(d_, e);
    }
    const TTextLayout& layout = kept ? *kept : own;
    for (const TTextRun& r : layout.runs) {
        if (r.text.trimmed().isEmpty() || r.advance <= 0 || r.height <= 0) continue;
        // The origin and the tips of the run's height and advance go through t, and the new
        // directions and sizes are read from the mapped tips. That covers rotation, mirroring and
        // uneven scale.
        const QPointF o = t.map(r.origin);
        const QPointF u = t.map(r.origin + r.up * r.height) - o;
        const QPointF v = t.map(r.origin + r.xDir * r.advance) - o;
        const double hu = std::hypot(u.x(), u.y()), hv = std::hypot(v.x(), v.y());
        if (hu <= 0 || hv <= 0) continue;
        TTextRun out = r;
        out.origin = o;
        out.up = u / hu;
        out.xDir = v / hv;
        out.height = hu;
        out.advance = hv;
        // The height already carries the scale along up, so the width factor takes just the ratio
        // of the two scales. A stretch of 2 along the text alone doubles it; an even scale leaves
        // it as it was.
        out.width = r.width * (hv / r.advance) / (hu / r.height);
        Count(r.text.size());
        sink_.Text(out, rgb);
    }
}

void TWalker::BlockAt(const TDxfBlock& b, const QTransform& t, const TCtx& ctx, uint32_t rgb, std::string_view layer)
{
    const std::string key = UpperName(b.name);
    // Names are compared upper-cased, as the key is. If A inserts B and B inserts A, the second A
    // is found among the open blocks and raises an error; the same block twice side by side is
    // fine, because its name is popped in between.
    if (std::find(ctx.stack->begin(), ctx.stack->end(), key) != ctx.stack->end())
        throw EOleException(U("Блок «") + std::string(b.name) + U("» вставляет сам себя: чертёж нельзя вывести."));
    if (ctx.depth >= kMaxDepth)
        throw EOleException(U("Вложенность блоков больше 64: чертёж нельзя вывести."));
    ctx.stack->push_back(key);
    // The insert's own colour becomes the BYBLOCK colour inside, and its resolved layer replaces
    // layer 0.
    TCtx inner{t, rgb, layer, ctx.depth + 1, ctx.stack};
    for (const TDxfEntity& child : b.entities) Entity(child, inner);
    ctx.stack->pop_back();
}

void TWalker::Insert(const TDxfEntity& e, const TCtx& ctx, uint32_t rgb, std::string_view layer)
{
    // An insert whose block is not found draws nothing for the block, but its attributes below
    // still appear.
    if (const TDxfBlock* b = d_.Block(e.Text(2))) {
        const TPoint3 ins = e.Point(10);
        const double sx = e.Num(41, 1), sy = e.Num(42, 1), rot = e.Num(50);
        // Missing, zero or negative counts mean a single column or row. The product is formed in
        // double for the limit below, since two large ints could overflow.
        const int cols = std::max(1, int(e.Num(70, 1))), rows = std::max(1, int(e.Num(71, 1)));
        const double cs = e.Num(44), rs = e.Num(45);
        if (double(cols) * rows > 1e6) throw EOleException(U("Массив вставок слишком велик: чертёж нельзя вывести."));
        const QTransform ocs = Ocs(e, ins.z);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // Each QTransform call acts before the ones already made, so a point meets them
                // from the bottom up: base point removed, scaled, shifted to its array cell,
                // rotated, moved. With base (1, 0), scale 2, rotation 90 and insertion at (10,
                // 10), the point (3, 0) becomes (4, 0), then (0, 4), then (10, 14). The cell
                // spacing is rotated but not scaled.
                QTransform m;
                m.translate(ins.x, ins.y);
                m.rotate(rot);
                m.translate(c * cs, r * rs);
                m.scale(sx, sy);
                m.translate(-b->base.x, -b->base.y);
                // In a product of QTransforms the left factor applies first: block to insert, then
                // the object system, then whatever encloses the insert.
                BlockAt(*b, m * ocs * ctx.t, ctx, rgb, layer);
            }
    }
    // Attributes are placed in the insert's surroundings, not in the block, so they use ctx
    // without the insert's matrix. Bit 1 marks an invisible one.
    for (const TDxfEntity& attrib : e.subs)
        if ((int(attrib.Num(70)) & 1) == 0) Entity(attrib, ctx);
}

void TWalker::Polyline(const TDxfEntity& e, const TCtx& ctx, uint32_t rgb)
{
    const int flags = int(e.Num(70));
    const std::vector<TDxfEntity>& v = e.subs;
    if (flags & 64) {  // polyface mesh: the faces' edges
        // Positions are gathered in a first pass, because faces name them by number. Faces are the
        // records with bit 128 and without bit 64.
        std::vector<QPointF> verts;
        for (const TDxfEntity& x : v)
            if (int(x.Num(70)) & 64) verts.push_back(QPointF(x.Num(10), x.Num(20)));
        for (const TDxfEntity& x : v) {
            if (!(int(x.Num(70)) & 128) || (int(x.Num(70)) & 64)) continue;
            TRing face;
            for (int code = 71; code <= 74; ++code) {
                // Vertex numbers count from 1. A 0 stands for an unused corner, and it and numbers
                // past the list are left out, so a triangle comes as three corners.
                const int i = std::abs(int(x.Num(code)));
                if (i >= 1 && size_t(i) <= verts.size()) face.push_back(verts[size_t(i - 1)]);
            }
            Line(face, ctx.t, rgb, true);
        }
        return;
    }
    const bool is3d = (flags & (8 | 16)) != 0;
    // 3D points are already in world coordinates. A flat polyline lies in its object system, at
    // the elevation given by its own point.
    const QTransform t = is3d ? ctx.t : Ocs(e, e.Point(10).z) * ctx.t;
    TRing pts;
    for (size_t i = 0; i < v.size(); ++i) {
        if (int(v[i].Num(70)) & 16) continue;  // a spline's frame point
        const QPointF p(v[i].Num(10), v[i].Num(20));
        if (pts.empty()) pts.push_back(p);
        else Bulge(pts, pts.back(), p, is3d ? 0 : v[i - 1].Num(42));
        // Bulges can turn few vertices into many points, so the limit is tested while the list
        // grows and not after it is complete.
        if (pts.size() > kMaxPoints) Count(pts.size());
    }
    // The closing segment takes its bulge from the last vertex, since a vertex's bulge shapes the
    // segment that leaves it.
    if ((flags & 1) && !pts.empty() && !v.empty() && !is3d) Bulge(pts, pts.back(), pts.front(), v.back().Num(42));
    else if (flags & 1) pts.push_back(pts.empty() ? QPointF() : pts.front());
    Line(pts, t, rgb);
}

// De Boor's evaluation of a (rational) B-spline.
QPointF DeBoor(int p, const std::vector<double>& k, const std::vector<QPointF>& c, const std::vector<double>& w, double u)
{
    // Finds the knot span holding u; stopping at n lets the end of the curve use the last span.
    // The caller must have checked that there are n + p + 2 knots, in rising order, for n + 1
    // control points.
    const int n = int(c.size()) - 1;
    int s = p;
    while (s < n && u >= k[size_t(s + 1)]) ++s;
    std::vector<double> x(size_t(p + 1)), y(size_t(p + 1)), ww(size_t(p + 1));
    // Coordinates are multiplied by their weights and the weights blended along with them; the
    // division at the end turns this back into a point.
    for (int j = 0; j <= p; ++j) {
        const size_t i = size_t(j + s - p);
        ww[size_t(j)] = w[i];
        x[size_t(j)] = c[i].x() * w[i];
        y[size_t(j)] = c[i].y() * w[i];
    }
    // Each round blends neighbours, and j runs downwards so that entry j - 1 still holds the
    // previous round. Degree 2 with knots 0 0 0 1 1 1 and points (0, 0), (1, 2), (2, 0) at u = 0.5
    // gives (0.5, 1) and (1.5, 1), then (1, 1). Repeated knots make den 0, and a is then 0.
    for (int r = 1; r <= p; ++r)
        for (int j = p; j >= r; --j) {
            const size_t i = size_t(j + s - p);
            const double den = k[i + size_t(p) + 1 - size_t(r)] - k[i];
            const double a = den > 0 ? (u - k[i]) / den : 0;
            x[size_t(j)] = (1 - a) * x[size_t(j - 1)] + a * x[size_t(j)];
            y[size_t(j)] = (1 - a) * y[size_t(j - 1)] + a * y[size_t(j)];
            ww[size_t(j)] = (1 - a) * ww[size_t(j - 1)] + a * ww[size_t(j)];
        }
    const double wp = ww[size_t(p)] != 0 ? ww[size_t(p)] : 1;
    return QPointF(x[size_t(p)] / wp, y[size_t(p)] / wp);
}

TRing FlattenSpline(int degree, const std::vector<double>& knots, const std::vector<QPointF>& ctrl, std::vector<double> w)
{
    // A weight list that does not match the control points counts as none, and all points weigh
    // the same.
    if (w.size() != ctrl.size()) w.assign(ctrl.size(), 1);
    const size_t n = ctrl.size();
    // DeBoor indexes without checks, so data that does not fit returns the control polygon
    // instead. Degree 3 with 4 control points needs exactly 8 knots.
    if (degree < 1 || degree > 11 || n < size_t(degree) + 1 || knots.size() != n + size_t(degree) + 1 ||
        !std::is_sorted(knots.begin(), knots.end()))
        return ctrl;
    // The curve is defined between these two knots alone: for 0 0 0 0 1 1 1 1 and degree 3, from
    // knot 3 to knot 4, that is 0 to 1. Eight steps a control point, within 16 and 2000, make 33
    // points of 4.
    const double u0 = knots[size_t(degree)], u1 = knots[n];
    if (!(u1 > u0)) return ctrl;
    const int steps = int(std::min<size_t>(2000, std::max<size_t>(16, n * 8)));
    TRing out;
    for (int i = 0; i <= steps; ++i) out.push_back(DeBoor(degree, knots, ctrl, w, u0 + (u1 - u0) * i / steps));
    return out;
}

void TWalker::Spline(const TDxfEntity& e, const TCtx& ctx, uint32_t rgb)
{
    std::vector<double> knots, weights;
    std::vector<QPointF> ctrl, fit;
    // Codes repeat for every point and knot, so the groups are read in file order: 10 or 11 opens
    // a point and 20 or 21 completes the one last opened.
    for (const TDxfGroup* g = e.first + 1; g < e.last; ++g) {
        switch (g->code) {
        case 40: knots.push_back(g->num); break;
        case 41: weights.push_back(g->num); break;
        case 10: ctrl.emplace_back(g->num, 0); break;
        case 20: if (!ctrl.empty()) ctrl.back().setY(g->num); break;
        case 11: fit.emplace_back(g->num, 0); break;
        case 21: if (!fit.empty()) fit.back().setY(g->num); break;
        default: break;
        }
    }
    Count(ctrl.size() + fit.size() + knots.size());
    // Without control points the fit points are joined by straight lines. A closed curve gets a
    // closing segment only if its ends do not meet already; a control point guarantees that pts is
    // not empty for that test.
    TRing pts = ctrl.empty() ? fit : FlattenSpline(int(e.Num(71, 3)), knots, ctrl, weights);
    Line(pts, ctx.t, rgb, (int(e.Num(70)) & 1) && !ctrl.empty() && pts.front() != pts.back());
}

void TWalker::Hatch(const TDxfEntity& e, const TCtx& ctx, uint32_t rgb)
{
    std::vector<TRing> rings;
    // From here g is a cursor on the last group consumed, with g[1] the next one. It starts at the
    // path count, because the boundary data follows in a fixed order with codes that repeat and
    // change meaning.
    const TDxfGroup* g = e.Find(91);
    if (!g) return;
    const TDxfGroup* end = e.last;
    // Takes the next group only if it has the expected code; otherwise the cursor stays and the
    // fallback is returned, so optional groups may be absent.
    auto num = [&](int code, double fallback = 0) {
        if (g + 1 < end && g[1].code == code) return (++g)->num;
        return fallback;
    };
    // Reads the next x and y of codes cx, cx + 10.
    auto point = [&](int cx) {
        QPointF p;
        // x and y are read in separate statements because each call moves the cursor, and the
        // order of function arguments is not fixed.
        p.setX(num(cx));
        p.setY(num(cx + 10));
        return p;
    };
    // Counts from the file are clamped, and the loops also check the end and the next code, so a
    // wrong count cannot lead past the entity.
    const int paths = std::clamp(int(g->num), 0, 100000);
    for (int pi = 0; pi < paths && g + 1 < end; ++pi) {
        while (g + 1 < end && g[1].code != 92) ++g;
        const int type = int(num(92));
        TRing ring;
        // Bit 2 marks a path given as a polyline with bulges; other paths are lists of edges.
        if (type & 2) {
            const bool bulges = num(72) != 0;
            const bool closed = num(73) != 0;
            const int count = std::clamp(int(num(93)), 0, 1000000);
            std::vector<std::pair<QPointF, double>> v;
            for (int i = 0; i < count && g + 1 < end && g[1].code == 10; ++i) {
                const QPointF p = point(10);
                v.emplace_back(p, bulges ? num(42) : 0);
            }
            for (size_t i = 0; i < v.size(); ++i) {
                if (ring.empty()) ring.push_back(v[i].first);
                else Bulge(ring, ring.back(), v[i].first, v[i - 1].second);
            }
            if ((closed || true) && !v.empty()) Bulge(ring, ring.back(), v.front().first, v.back().second);
        } else {
            const int edges = std::clamp(int(num(93)), 0, 1000000);
            for (int ei = 0; ei < edges && g + 1 < end && g[1].code == 72; ++ei) {
                // Edge kinds are 1 line, 2 circular arc, 3 elliptical arc and 4 spline. Another
                // kind ends the path's edges, and the search for the next 92 passes over the rest.
                const int et = int(num(72));
                TRing part;
                if (et == 1) {
                    part.push_back(point(10));
                    part.push_back(point(11));
                } else if (et == 2) {
                    const QPointF c = point(10);
                    const double r = num(40);
                    double a0 = num(50) * kPi / 180, a1 = num(51) * kPi / 180;
                    const bool ccw = num(73, 1) != 0;
                    if (!ccw) a0 = -a0, a1 = -a1;
                    a1 = EndAfter(a0, a1);
                    Arc(part, c, r, ccw ? r : -r, QPointF(1, 0), a0, a1);
                } else if (et == 3) {
                    const QPointF c = point(10), major = point(11);
                    const double ratio = num(40, 1);
                    double a0 = num(50) * kPi / 180, a1 = num(51) * kPi / 180;
                    const bool ccw = num(73, 1) != 0;
                    if (!ccw) a0 = -a0, a1 = -a1;
                    a1 = EndAfter(a0, a1);
                    const double r = std::hypot(major.x(), major.y());
                    // major gives both the length and the direction of the first half axis; its
                    // length must be above zero to be divided out.
                    if (r > 0) Arc(part, c, r, ccw ? r * ratio : -r * ratio, major / r, a0, a1);
                } else if (et == 4) {
                    const int degree = int(num(94, 3));
                    // These two values are not used, but they must be consumed for the cursor to
                    // reach the knot count.
                    num(73), num(74);
                    const int nk = std::clamp(int(num(95)), 0, 100000), nc = std::clamp(int(num(96)), 0, 100000);
                    std::vector<double> knots, weights;
                    std::vector<QPointF> ctrl;
                    for (int i = 0; i < nk && g + 1 < end && g[1].code == 40; ++i) knots.push_back(num(40));
                    for (int i = 0; i < nc && g + 1 < end && g[1].code == 10; ++i) {
                        ctrl.push_back(point(10));
                        if (g + 1 < end && g[1].code == 42) weights.push_back(num(42));
                    }
                    // Fit points and end tangents are stepped over, as the control points define
                    // the curve. Code 97 also counts a path's source objects. If this is that
                    // count, the loop stops at the first 330 and the search for the next 92 skips
                    // them.
                    if (g + 1 < end && g[1].code == 97) {
                        const int nf = std::clamp(int(num(97)), 0, 100000);
                        for (int i = 0; i < nf && g + 1 < end && g[1].code == 11; ++i) point(11);
                        while (g + 1 < end && (g[1].code == 12 || g[1].code == 22 || g[1].code == 13 || g[1].code == 23)) ++g;
                    }
                    Count(ctrl.size() + knots.size());
                    part = FlattenSpline(degree, knots, ctrl, weights);
                } else {
                    break;
                }
                // Edges are chained into one ring; a point equal to the one before it is dropped,
                // so shared ends do not appear twice.
                for (const QPointF& p : part)
                    if (ring.empty() || ring.back() != p) ring.push_back(p);
            }
        }
        Count(ring.size());
        if (ring.size() >= 2) rings.push_back(std::move(ring));
        // Skip this path's source boundary objects.
        if (g + 1 < end && g[1].code == 97) {
            const int n = std::clamp(int(num(97)), 0, 1000000);
            for (int i = 0; i < n && g + 1 < end && g[1].code == 330; ++i) ++g;
        }
    }
    if (rings.empty()) return;
    const QTransform t = Ocs(e, e.Point(10).z) * ctx.t;
    for (TRing& r : rings)
        for (QPointF& p : r) p = t.map(p);
    // Bit 1 means a solid fill. Other hatches show as their boundary lines, without a pattern. The
    // rings are mapped and counted by now, so they go to the sink directly and not through Line.
    if (int(e.Num(70)) & 1)
        sink_.Polygons(rings, rgb);
    else
        for (const TRing& r : rings) sink_.Polyline(r, rgb);
}

void TWalker::Entity(const TDxfEntity& e, const TCtx& ctx)
{
    uint32_t rgb = 0;
    std::string_view layer;
    Count(1);  // every entity drawn counts, so inserts of empty blocks end too
    if (!Visible(e, ctx, rgb, layer)) return;
    const std::string type = UpperName(e.Type());
    if (type == "LINE") {
        const TPoint3 a = e.Point(10), b = e.Point(11);
        Line({QPointF(a.x, a.y), QPointF(b.x, b.y)}, ctx.t, rgb);
    } else if (type == "CIRCLE" || type == "ARC") {
        const TPoint3 c = e.Point(10);
        const double r = e.Num(40);
        double a0 = 0, a1 = 2 * kPi;
        if (type == "ARC") {
            a0 = e.Num(50) * kPi / 180, a1 = e.Num(51) * kPi / 180;
            a1 = EndAfter(a0, a1);
        }
        const QTransform t = Ocs(e, c.z) * ctx.t;
        TRing pts;
        // For a bounding box the ends and turning points are enough, and exact, where chords would
        // cut the curve's edges short.
        if (sink_.BoundsOnly()) Extremes(pts, QPointF(c.x, c.y), r, r, QPointF(1, 0), a0, a1, t);
        else Arc(pts, QPointF(c.x, c.y), r, r, QPointF(1, 0), a0, a1);
        Line(pts, t, rgb);
    } else if (type == "ELLIPSE") {
        const TPoint3 c = e.Point(10), m = e.Point(11);
        const double r = std::hypot(m.x, m.y);
        if (r <= 0) return;
        // Unlike those of ARC, these are parameters in radians, and a missing pair means the full
        // ellipse.
        double a0 = e.Num(41), a1 = e.Num(42, 2 * kPi);
        a1 = EndAfter(a0, a1);
        // The ellipse is already in world coordinates, so its normal matters only for its sense:
        // pointing down, it reverses the way round, done here by negating the minor axis.
        const double ratio = e.Num(40, 1) * (e.Point(210, TPoint3{0, 0, 1}).z < 0 ? -1 : 1);
        TRing pts;
        if (sink_.BoundsOnly()) Extremes(pts, QPointF(c.x, c.y), r, r * ratio, QPointF(m.x / r, m.y / r), a0, a1, ctx.t);
        else Arc(pts, QPointF(c.x, c.y), r, r * ratio, QPointF(m.x / r, m.y / r), a0, a1);
        Line(pts, ctx.t, rgb);
    } else if (type == "LWPOLYLINE") {
        std::vector<std::pair<QPointF, double>> v;
        // Vertices are repeated groups: 10 opens one, and 20 and 42 fill in the one last opened.
        // Its bulge shapes the segment to the next vertex.
        for (const TDxfGroup* g = e.first + 1; g < e.last; ++g) {
            if (g->code == 10) v.emplace_back(QPointF(g->num, 0), 0);
            else if (g->code == 20 && !v.empty()) v.back().first.setY(g->num);
            else if (g->code == 42 && !v.empty()) v.back().second = g->num;
        }
        TRing pts;
        for (size_t i = 0; i < v.size(); ++i) {
            if (pts.empty()) pts.push_back(v[i].first);
            else Bulge(pts, pts.back(), v[i].first, v[i - 1].second);
        }
        if ((int(e.Num(70)) & 1) && !v.empty()) Bulge(pts, pts.back(), v.front().first, v.back().second);
        Line(pts, Ocs(e, e.Num(38)) * ctx.t, rgb);
    } else if (type == "POLYLINE") {
        Polyline(e, ctx, rgb);
    } else if (type == "SPLINE") {
        Spline(e, ctx, rgb);
    } else if (type == "SOLID" || type == "TRACE") {
        const TPoint3 a = e.Point(10), b = e.Point(11), c = e.Point(12), d = e.Point(13, c);
        const QTransform t = Ocs(e, a.z) * ctx.t;
        // The corners are stored in zigzag order, so the last two are swapped to walk round the
        // outline: (0, 0), (1, 0), (0, 1), (1, 1) would otherwise cross itself. With no fourth
        // corner the third is used twice, which leaves a triangle.
        TRing ring{t.map(QPointF(a.x, a.y)), t.map(QPointF(b.x, b.y)), t.map(QPointF(d.x, d.y)), t.map(QPointF(c.x, c.y))};
        Count(4);
        sink_.Polygons({ring}, rgb);
    } else if (type == "3DFACE") {
        const TPoint3 a = e.Point(10), b = e.Point(11), c = e.Point(12), d = e.Point(13, c);
        const TRing corners{QPointF(a.x, a.y), QPointF(b.x, b.y), QPointF(c.x, c.y), QPointF(d.x, d.y)};
        const int hidden = int(e.Num(70)) & 15;  // bit i: the edge from corner i is invisible
        if (hidden == 0) {
            Line(corners, ctx.t, rgb, true);
        } else {
            for (size_t i = 0; i < 4; ++i)
                if (!(hidden & (1 << i))) Line({corners[i], corners[(i + 1) % 4]}, ctx.t, rgb);
        }
    } else if (type == "HATCH") {
        Hatch(e, ctx, rgb);
    } else if (type == "TEXT" || type == "MTEXT" || type == "ATTRIB" || (type == "ATTDEF" && (int(e.Num(70)) & 2))) {
        // MTEXT is placed in world coordinates, the other kinds in their object system.
        Text(e, type == "MTEXT" ? ctx.t : Ocs(e, 0) * ctx.t, rgb);
    } else if (type == "INSERT") {
        Insert(e, ctx, rgb, layer);
    } else if (type == "DIMENSION" || type == "ARC_DIMENSION" || type == "LARGE_RADIAL_DIMENSION") {
        // A dimension is drawn from its block of ready-made lines and texts, whose coordinates are
        // used as they stand, without an insertion point or base.
        if (const TDxfBlock* b = d_.Block(e.Text(2))) BlockAt(*b, ctx.t, ctx, rgb, layer);
    } else if (type == "LEADER") {
        TRing pts;
        for (const TDxfGroup* g = e.first + 1; g < e.last; ++g) {
            if (g->code == 10) pts.emplace_back(g->num, 0);
            else if (g->code == 20 && !pts.empty()) pts.back().setY(g->num);
        }
        Line(pts, ctx.t, rgb);
    }
}

// ---- extents -------------------------------------------------------------------

class TExtentsSink : public TDrawSink {
public:
    bool BoundsOnly() const override { return true; }
    void Polyline(const TRing& pts, uint32_t) override
    {
        for (const QPointF& p : pts) Add(p);
    }
    void Polygons(const std::vector<TRing>& rings, uint32_t) override
    {
        for (const TRing& r : rings) Polyline(r, 0);
    }
    void Text(const TTextRun& r, uint32_t) override
    {
        // The four corners span from the descent below the baseline to the height above it: height
        // 10 and descent 0.2 reach from -2 to 10. They follow the run's directions, so turned text
        // is measured as turned.
        const double d = Metrics(r.family).descent * r.height;
        const QPointF x = r.xDir * r.advance;
        for (QPointF p : {r.origin - r.up * d, r.origin - r.up * d + x, r.origin + r.up * r.height,
                          r.origin + r.up * r.height + x})
            Add(p);
    }
    void Add(QPointF p)
    {
        // A point that is not finite is skipped, as one such value would spoil the box for the
        // rest.
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return;
        if (!any) box = TBox{p.x(), p.y(), p.x(), p.y()};
        box.minX = std::min(box.minX, p.x()), box.maxX = std::max(box.maxX, p.x());
        box.minY = std::min(box.minY, p.y()), box.maxY = std::max(box.maxY, p.y());
        any = true;
    }
    TBox box;
    bool any = false;
};

// ---- Windows metafile -------------------------------------------------------------

class TWmfSink : public TDrawSink {
public:
    // Call SetMargin and Begin before anything is drawn, and Finish once at the end. The scale is
    // in logical units per drawing unit; width and height include the margins.
    TWmfSink(const TBox& box, double scale, int width, int height) : box_(box), k_(scale), w_(width), h_(height) {}
    // One logical unit: the whole-number coordinates already round to half of it.
    double Tolerance() const override { return 1 / k_; }

    void Polyline(const TRing& pts, uint32_t rgb) override
    {
        Pen(rgb);
        std::vector<int16_t>& p = points_;
        p.clear();
        for (const QPointF& q : pts) Map(q, p);
        // A record holds a limited number of points; longer lines go in
        // pieces, each starting at the last point of the one before.
        const size_t count = p.size() / 2;
        // 20000 points go out as 0 to 15999 and then 15999 to 19999; the shared point keeps the
        // line unbroken.
        for (size_t i = 0; i + 1 < count;) {
            const size_t n = std::min<size_t>(count - i, 16000);
            Record(0x0325, {int16_t(n)}, p.data() + 2 * i, 2 * n);
            if (i + n >= count) break;
            i += n - 1;
        }
    }
    void Polygons(const std::vector<TRing>& rings, uint32_t rgb) override
    {
        Pen(rgb);
        Brush(rgb);
        std::vector<int16_t> head{int16_t(0)}, pts;
        for (const TRing& r : rings) {
            // Point counts must fit the record's 16-bit fields. A ring too large, or one that
            // would take the total past 16000, is left out, and the smaller ones after it may
            // still go in.
            if (r.size() < 3 || r.size() > 16000 || pts.size() / 2 + r.size() > 16000) continue;
            head.push_back(int16_t(r.size()));
            for (const QPointF& q : r) Map(q, pts);
        }
        // The record holds the number of rings, then the size of each, then all their points:
        // rings of 4 and 3 points start with 2, 4, 3, followed by 14 coordinates.
        head[0] = int16_t(head.size() - 1);
        if (head[0] == 0) return;
        std::vector<int16_t> all = head;
        all.insert(all.end(), pts.begin(), pts.end());
        Record(0x0538, {}, all.data(), all.size());
    }
    void Text(const TTextRun& r, uint32_t rgb) override
    {
        const TFontMetrics& m = Metrics(r.family);
        std::vector<int16_t> xy;
        Map(r.origin, xy);
        const double angle = std::atan2(r.xDir.y(), r.xDir.x()) * 180 / kPi;
        const int em = int(std::lround(m.em * r.height * k_));
        // Text that would round to nothing, or whose size would not fit 16 bits, is not written.
        if (em < 1 || em > 32000) return;
        // A width factor other than 1 stretches the glyphs through the average character width.
        const int width = std::fabs(r.width - 1) < 1e-3 ? 0 : int(std::clamp(std::lround(em * m.averagePerEm * r.width), 1L, 32000L));
        // The angle goes in as tenths of a degree, so 30 degrees is 300. It needs no change of
        // sign although Map turns y over, since it is measured counter-clockwise on the page as
        // well.
        Font(r.family, em, width, int(std::lround(angle * 10)) % 3600);
        if (rgb != textColor_) {
            Record(0x0209, {int16_t(rgb & 0xFFFF), int16_t(rgb >> 16)});
            textColor_ = rgb;
        }
        std::string bytes;
        std::vector<int16_t> dx;
        double at = 0;
        long prev = 0;
        // Taken as whole code points, so a character outside the basic plane gives one byte and
        // one width, not two.
        const std::u32string chars = r.text.toStdU32String();
        for (char32_t c : chars) {
            const int b = platform::UnicodeToCp1251(c);
            bytes += char(b < 0 ? '?' : b);
            const double advance = c <= 0xFFFF ? m.Advance(QChar(char16_t(c))) : m.Advance(QString::fromUcs4(&c, 1));
            at = std::clamp(at + advance * r.height * r.width * k_, -1e9, 1e9);
            // Widths are differences of rounded positions, so rounding does not add up along the
            // line. An advance of 10.4 units gives positions 10, 21, 31, 42 and widths 10, 11, 10,
            // 11.
            const long next = std::lround(at);
            dx.push_back(int16_t(std::clamp(next - prev, -32000L, 32000L)));
            prev = next;
        }
        if (bytes.empty() || bytes.size() > 8000) return;
        // The record wants y before x, and the true number of characters. The zero byte that fills
        // up an odd string to whole 16-bit words is not counted.
        std::vector<int16_t> params{xy[1], xy[0], int16_t(bytes.size()), 0};
        std::string s = bytes;
        if (s.size() % 2) s += '\0';
        for (size_t i = 0; i < s.size(); i += 2) {
            int16_t w;
            std::memcpy(&w, s.data() + i, 2);
            params.push_back(w);
        }
        params.insert(params.end(), dx.begin(), dx.end());
        Record(0x0A32, {}, params.data(), params.size());
    }

    std::string Finish()
    {
        Record(0x0000, {});
        std::string out;
        auto u16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
        auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
        // Placeable header: key, handle, box, units per inch, reserved, checksum.
        const uint16_t inch = 1440;
        // The checksum is the XOR of these ten words. The longer side has 16320 units with its
        // margins, which at 1440 to the inch prints about 11.3 inches long.
        const uint16_t words[] = {0xCDD7, 0x9AC6, 0, 0, 0, uint16_t(w_), uint16_t(h_), inch, 0, 0};
        uint16_t sum = 0;
        for (uint16_t v : words) {
            u16(v);
            sum ^= v;
        }
        u16(sum);
        // The metafile header.
        u16(1), u16(9), u16(0x0300);
        // Sizes are counted in 16-bit words: the 9 of this header and all the records. It is
        // written last because the length, the number of object slots and the largest record are
        // not known before the end.
        u32(uint32_t(9 + body_.size() / 2));
        u16(uint16_t(std::max<size_t>(slots_.size(), 1)));
        u32(maxRecord_);
        u16(0);
        return out + body_;
    }

    void Begin()
    {
        // The window covers the whole picture with its margins, and Text relies on the baseline
        // alignment set here to place its origin.
        Record(0x020B, {0, 0});                            // window origin (y, x)
        Record(0x020C, {int16_t(h_), int16_t(w_)});        // window extent (y, x)
        Record(0x0102, {1});                               // transparent text background
        Record(0x012E, {24});                              // TA_BASELINE | TA_LEFT
    }

private:
    void Map(QPointF p, std::vector<int16_t>& out) const
    {
        // The page's y axis points down, so y is measured from the top of the box. With a box from
        // x 100 and up to y 50, scale 2 and margin 160, the point (110, 40) becomes (180, 180).
        // Clamping keeps points far outside the box within 16 bits.
        const double x = (p.x() - box_.minX) * k_ + margin, y = (box_.maxY - p.y()) * k_ + margin;
        out.push_back(int16_t(std::clamp(std::lround(x), -32000L, 32000L)));
        out.push_back(int16_t(std::clamp(std::lround(y), -32000L, 32000L)));
    }
    void Record(uint16_t fn, std::initializer_list<int16_t> params, const int16_t* more = nullptr, size_t n = 0)
    {
        // The size is in words and includes itself (2) and the function number (1), so a record
        // with one parameter has size 4 and takes 8 bytes. more must not point into body_, which
        // is resized before the copy.
        const uint32_t size = uint32_t(3 + params.size() + n);
        const size_t at = body_.size();
        body_.resize(at + 2 * size_t(size));
        char* out = body_.data() + at;
        std::memcpy(out, &size, 4);
        std::memcpy(out + 4, &fn, 2);
        if (params.size()) std::memcpy(out + 6, params.begin(), params.size() * 2);
        if (n) std::memcpy(out + 6 + params.size() * 2, more, n * 2);
        maxRecord_ = std::max(maxRecord_, size);
    }
    void Record(uint16_t fn, const std::vector<int16_t>& params) { Record(fn, {}, params.data(), params.size()); }
    int NewSlot()
    {
        // A metafile has no handles: the player puts each new object in the lowest free slot, and
        // this search must match that, or later records would select the wrong object.
        for (size_t i = 0; i < slots_.size(); ++i)
            if (!slots_[i]) return slots_[i] = true, int(i);
        slots_.push_back(true);
        return int(slots_.size() - 1);
    }
    // Creates the object with the record, selects it, deletes the one it replaces.
    void Replace(int& current, uint16_t fn, const std::vector<int16_t>& params)
    {
        const int slot = NewSlot();
        Record(fn, params);
        // The old object is deleted only after the new one is selected, since it is in use until
        // then. Its slot is therefore still taken when the new one is found: with a brush in slot
        // 0 the next goes to 1, and the one after it to 0 again.
        Record(0x012D, {int16_t(slot)});
        if (current >= 0) {
            Record(0x01F0, {int16_t(current)});
            slots_[size_t(current)] = false;
        }
        current = slot;
    }
    // Pens stay made, one for each colour (up to a few dozen), so that a
    // change of colour takes one record, not three.
    void Pen(uint32_t rgb)
    {
        if (pen_ >= 0 && penColor_ == rgb) return;
        penColor_ = rgb;
        int slot = -1;
        for (const auto& [color, kept] : pens_)
            if (color == rgb) slot = kept;
        if (slot < 0 && pens_.size() < kKeptPens) {
            slot = NewSlot();
            pens_.emplace_back(rgb, slot);
            Record(0x02FA, {0, 0, 0, int16_t(rgb & 0xFFFF), int16_t(rgb >> 16)});
        }
        if (slot >= 0) {
            Record(0x012D, {int16_t(slot)});
            // A pen outside the kept set has no further use once another is selected, so its slot
            // is freed here.
            if (pen_ >= 0 && !penKept_) {
                Record(0x01F0, {int16_t(pen_)});
                slots_[size_t(pen_)] = false;
            }
            pen_ = slot, penKept_ = true;
            return;
        }
        // Beyond them a pen of its own, deleted when the next is selected.
        if (penKept_) pen_ = -1;
        // When a kept pen is selected, pen_ was just cleared so that Replace does not delete it;
        // otherwise the previous temporary pen is deleted there.
        Replace(pen_, 0x02FA, {0, 0, 0, int16_t(rgb & 0xFFFF), int16_t(rgb >> 16)});
        penKept_ = false;
    }
    void Brush(uint32_t rgb)
    {
        if (brush_ >= 0 && brushColor_ == rgb) return;
        Replace(brush_, 0x02FC, {0, int16_t(rgb & 0xFFFF), int16_t(rgb >> 16), 0});
        brushColor_ = rgb;
    }
    void Font(const QString& family, int em, int width, int escapement)
    {
        if (font_ >= 0 && fontFamily_ == family && fontEm_ == em && fontWidth_ == width && fontEsc_ == escapement) return;
        // A negative height asks for the size of the em, not of the whole character cell. The
        // angle stands twice, for the line and for its characters.
        std::vector<int16_t> p{int16_t(-em), int16_t(width), int16_t(escapement), int16_t(escapement), 400};
        // italic, underline, strike out, charset (Cyrillic), precisions, quality, pitch.
        const uint8_t bytes[8] = {0, 0, 0, 204, 0, 0, 0, 0};
        for (int i = 0; i < 8; i += 2) p.push_back(int16_t(bytes[i] | (bytes[i + 1] << 8)));
        char face[32] = {};
        // Cut to 31 characters, which leaves the closing zero in the 32-byte field.
        const QByteArray name = family.toLatin1().left(31);
        std::memcpy(face, name.constData(), size_t(name.size()));
        for (int i = 0; i < 32; i += 2) p.push_back(int16_t(uint8_t(face[i]) | (uint8_t(face[i + 1]) << 8)));
        Replace(font_, 0x02FB, p);
        fontFamily_ = family, fontEm_ = em, fontWidth_ = width, fontEsc_ = escapement;
    }

    TBox box_;
    double k_;
    int w_, h_;
    double margin = 0;
    std::string body_;
    uint32_t maxRecord_ = 3;
    // Which object slots are taken, as the player will see them. It does not shrink, so its size
    // is the number of slots the header must announce.
    std::vector<bool> slots_;
    static constexpr size_t kKeptPens = 64;
    std::vector<std::pair<uint32_t, int>> pens_;  // colour, slot
    bool penKept_ = false;
    std::vector<int16_t> points_;
    // Slots of the selected objects, -1 for none yet.
    int pen_ = -1, brush_ = -1, font_ = -1;
    // No colour of three bytes equals the starting text colour, so the first text is sure to write
    // its own.
    uint32_t penColor_ = 0, brushColor_ = 0, textColor_ = 0xFFFFFFFF;
    QString fontFamily_;
    int fontEm_ = 0, fontWidth_ = 0, fontEsc_ = 0;

public:
    void SetMargin(double m) { margin = m; }
};

}  // namespace

uint32_t AciColor(int aci)
{
    auto rgb = [](int r, int g, int b) { return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16); };
    static const uint32_t base[10] = {rgb(0, 0, 0),     rgb(255, 0, 0),   rgb(255, 255, 0), rgb(0, 255, 0),
                                      rgb(0, 255, 255), rgb(0, 0, 255),   rgb(255, 0, 255), rgb(0, 0, 0),
                                      rgb(128, 128, 128), rgb(192, 192, 192)};
    // Colours 0 and 7 come out black, to be seen on a white page.
    if (aci >= 0 && aci <= 9) return base[aci];
    if (aci >= 250 && aci <= 255) {
        static const int grey[6] = {0x33, 0x50, 0x69, 0x82, 0xBE, 0xFF};
        const int v = grey[aci - 250];
        return rgb(v, v, v);
    }
    if (aci < 10 || aci > 249) return 0;
    // Hue in steps of 15 degrees; five brightness levels, each full and pale.
    static const int level[5] = {255, 165, 127, 76, 38};
    // The tens give the hue and the last digit the shade. For 31 the hue is 30 degrees, the level
    // 255 and, the digit being odd, the low end 127. Halfway through the first sector green is 127
    // + 128 * 0.5 = 191, which makes (255, 191, 127).
    const int hue = (aci / 10 - 1) * 15, k = aci % 10;
    const double v = level[k / 2], lo = (k % 2) ? std::floor(v / 2) : 0;
    const double h = hue / 60.0;
    const int sector = int(h) % 6;
    const double f = h - std::floor(h);
    const double up = lo + (v - lo) * f, down = v - (v - lo) * f;
    double r = v, g = lo, b = lo;
    switch (sector) {
    case 0: r = v, g = up, b = lo; break;
    case 1: r = down, g = v, b = lo; break;
    case 2: r = lo, g = v, b = up; break;
    case 3: r = lo, g = down, b = v; break;
    case 4: r = up, g = lo, b = v; break;
    default: r = v, g = lo, b = down; break;
    }
    return rgb(int(std::lround(r)), int(std::lround(g)), int(std::lround(b)));
}

void DrawEntities(const TDxfDrawing& d, const std::vector<const TDxfEntity*>& entities, TDrawSink& sink, TTextLayouts* layouts)
{
    TWalker walker(d, sink, layouts);
    std::vector<std::string> stack;
    // Paper-space entities are left out at this top level; those inside blocks are not tested.
    // stack must outlive the walk, as every context points to it.
    TCtx ctx{QTransform(), 0, "0", 0, &stack};
    for (const TDxfEntity* e : entities)
        if (!e->InPaperSpace()) walker.Entity(*e, ctx);
}

bool DrawingExtents(const TDxfDrawing& d, const std::vector<const TDxfEntity*>& entities, TBox& box, TTextLayouts* layouts)
{
    TExtentsSink sink;
    DrawEntities(d, entities, sink, layouts);
    // With nothing measurable the function returns false, and box is then just the sink's starting
    // value.
    box = sink.box;
    return sink.any;
}

std::string ExportWmf(const TDxfDrawing& d, const std::vector<const TDxfEntity*>& entities, const TBox* extents,
                      TTextLayouts* layouts)
{
    TBox box;
    // The caller's box is used as given. Otherwise the drawing is measured first, filling layouts
    // for the pass that draws, and an empty drawing gets a unit box.
    if (extents) box = *extents;
    else if (!DrawingExtents(d, entities, box, layouts)) box = TBox{0, 0, 1, 1};
    double w = box.maxX - box.minX, h = box.maxY - box.minY;
    if (!std::isfinite(w) || !std::isfinite(h))
        throw EOleException(U("Границы чертежа слишком велики для вывода."));
    if (!(w > 0)) w = std::max(h, 1.0);
    if (!(h > 0)) h = std::max(w, 1.0);
    // The longer side spans 16000 logical units, a margin of 1 % around.
    const double k = 16000 / std::max(w, h);
    const int margin = 160;
    // A box of 200 by 100 gives a scale of 80 and a picture of 16320 by 8320, well within the
    // 16-bit coordinates of the records.
    const int W = int(std::lround(w * k)) + 2 * margin, H = int(std::lround(h * k)) + 2 * margin;
    TWmfSink sink(box, k, W, H);
    sink.SetMargin(margin);
    sink.Begin();
    DrawEntities(d, entities, sink, layouts);
    return sink.Finish();
}

}  // namespace cad
