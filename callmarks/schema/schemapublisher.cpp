/*
 * Turns the schema's element tree and the open sheets' diagrams into a published document, either
 * a folder holding an HTML page with its script, styles and SVG files, or one PDF.
 * PublishSchemaCommand asks for the target file, gathers the sheets from the tab pages and hands
 * both to TSchemaPublisher. Both outputs take the parts table from PublishColumns and PublishRows,
 * and both let the diagrams paint themselves, into an SVG generator for the page and into a PDF
 * writer for print. Text in the tree is Windows-1251 and is converted on the way out, while the
 * Russian literals here are already UTF-8. Nothing here changes the tree, and elements and
 * diagrams are held by plain pointers that must outlive the publishing.
 */
#include "callmarks/schema/schemapublisher.h"

#include "callmarks/schema/gcallmarksunit.h"
#include "callmarks/schema/gtabsheet.h"
#include "groundkit/xmlunit.h"
#include "groundkit/zep_progressmanager.h"
#include "outside/plotboard/tkdiagram.h"
#include "platform/atomicfile.h"
#include "platform/exceptions.h"
#include "platform/modal.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgGenerator>
#include <QTabWidget>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Widths of columns that the print settings never sized, by what they show.
int DefaultWidth(std::string_view attr)
{
    // Widths are screen pixels. The page uses them as they are, and TablePrinter turns them into
    // points, so 60 here becomes 45 points on paper before any shrinking.
    if (attr == "position" || attr == "quantity") return 60;
    if (attr == "code" || attr == "inst_point") return 140;
    return 220;
}
// In points because the PDF writer is set to 72 units an inch: 10 / 25.4 * 72 = 28.35.
constexpr double kPageMarginPt = 28.35;   // 10 mm
constexpr double kTableFontPt = 8.5;
constexpr double kCellPadPt = 3;
constexpr double kIndentPt = 8;           // per level of nesting

// The result is a view, not a copy, so a value that has to outlive the element's attribute must be
// put into a std::string, as PublishColumns does.
std::string_view Attr(const TXMLElement* e, std::string_view name) { return e->Attributes().AttrView(name); }

bool IsNamed(const TXMLElement* e, std::string_view name) { return e->ElementNameView() == name; }

// The attributes a callout carries rather than its product.
bool NoteAttribute(std::string_view attr) { return attr == "quantity" || attr == "inst_point" || attr == "description"; }

// Positions compare as numbers, so "10" comes after "9" and not after "1".
int PositionOf(const TXMLElement* col)
{
    int32_t v = 0;
    // Not a number: after every numbered column, in document order.
    return platform::TryStrToInt(Attr(col, "position"), v) ? v : INT32_MAX;
}

std::string Utf8(std::string_view cp1251) { return platform::ToUtf8(std::string(cp1251)); }

// Takes UTF-8, or plain ASCII. Working byte by byte is enough because the bytes of a multi-byte
// character are all 0x80 or above and can't match one of the cases. Both quote characters are
// replaced, so the result fits element text and attribute values alike.
std::string Escape(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        // A raw line break in an XML attribute value is read back as a space, while a character
        // reference keeps it. Each byte gives its own reference, so a CR LF pair gives two.
        case '\r': case '\n': out += "&#10;"; break;
        default: out += c;
        }
    }
    return out;
}

// For text from the element tree. Text that is UTF-8 already goes to Escape directly, or it would
// be converted twice.
std::string EscapeCp(std::string_view cp1251) { return Escape(Utf8(cp1251)); }

// Appends one row per product in document order, a parent before its sub-products, with the depth
// growing by one per level. Each row gets one cell per column, so cells and columns share their
// indices.
void CollectRows(const TXMLElement* parent, int depth, const std::vector<TPublishColumn>& columns,
                 std::vector<TPublishRow>& rows)
{
    // Explicit stack: products nest to any depth.
    struct Frame { const TXMLElement* e; int depth; int next; };
    std::vector<Frame> stack{{parent, depth, 0}};
    while (!stack.empty()) {
        // This reference holds only until the push_back at the end of the loop body, which may
        // move the frames to new storage. The next round takes a fresh one.
        Frame& f = stack.back();
        if (f.next >= f.e->Count()) { stack.pop_back(); continue; }
        // The index moves on before the child is pushed, so the walk resumes at the next sibling
        // once the child's frame is popped.
        const TXMLElement* child = f.e->Items(f.next++);
        // Any other element is skipped together with everything below it; a product nested in such
        // an element gives no row.
        if (!IsNamed(child, "product")) continue;
        TPublishRow row;
        row.product = child;
        row.depth = f.depth;
        for (const TPublishColumn& c : columns) {
            // A product column takes one attribute as it stands. A callout column gathers the
            // values of all callouts directly under the product.
            if (!c.fromNote) { row.cells.emplace_back(Attr(child, c.attr)); continue; }
            std::vector<std::string_view> seen;
            std::string cell;
            for (int i = 0; i < child->Count(); ++i) {
                const TXMLElement* n = child->Items(i);
                if (!IsNamed(n, "note")) continue;
                const std::string_view v = Attr(n, c.attr);
                // Empty values and repeats are dropped and the order of first appearance is kept:
                // callouts with "2", "", "1" and "2" give the cell "2, 1".
                if (v.empty() || std::find(seen.begin(), seen.end(), v) != seen.end()) continue;
                seen.push_back(v);
                if (!cell.empty()) cell += ", ";
                cell += v;
            }
            row.cells.push_back(std::move(cell));
        }
        rows.push_back(std::move(row));
        const int d = f.depth + 1;
        stack.push_back({child, d, 0});
    }
}

// The content of a generated SVG document between its description and its end.
std::string SvgBody(const QByteArray& svg)
{
    const QByteArray descEnd("</desc>");
    qsizetype from = svg.indexOf(descEnd);
    // Without a description the content starts after the ">" that closes the svg start tag.
    // Dropping that tag lets several drawings be placed inside one outer svg element.
    from = from < 0 ? svg.indexOf('>', svg.indexOf("<svg")) + 1 : from + descEnd.size();
    const qsizetype to = svg.lastIndexOf("</svg>");
    // Text lacking a start or an end tag gives an empty body instead of a cut at a meaningless
    // offset.
    if (from <= 0 || to < from) return {};
    return std::string(svg.constData() + from, size_t(to - from));
}

// Draws through the diagram's own painting into an SVG generator.
template <class Draw>
QByteArray DrawSvg(const QSizeF& extent, Draw draw)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    // The size takes whole numbers only, so it is rounded up (100.2 becomes 101), while the view
    // box keeps the exact extent.
    generator.setSize(QSize(int(std::ceil(extent.width())), int(std::ceil(extent.height()))));
    generator.setViewBox(QRectF(QPointF(0, 0), extent));
    // At 96 dots an inch one drawing unit is one CSS pixel, the unit in which the page lays out
    // and zooms the sheet.
    generator.setResolution(96);
    QPainter painter(&generator);
    draw(painter);
    // The generator writes its document to the buffer when painting ends, so the bytes are
    // complete only after this call.
    painter.end();
    return bytes;
}

std::string Num(double v)
{
    char buf[32];
    // There are always two decimals, so stripping zeros stops at the point at the latest: 12.50
    // gives "12.5", 3.00 gives "3", and 100.00 gives "100" and not "1".
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s(buf);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// The product a callout belongs to: "" for one directly under the root.
std::string_view ProductIdOf(const TXMLElement* note)
{
    const TXMLElement* p = note ? note->Parent() : nullptr;
    return p && IsNamed(p, "product") ? Attr(p, "id") : std::string_view();
}

// Each callout is painted alone into a drawing with the extent of the whole sheet. Its coordinates
// are therefore sheet coordinates, and the body goes into its group without a transform. A group
// per callout is what lets the script highlight and pick them one by one.
std::string CalloutsSvg(const TTkDiagram& d, const QSizeF& extent)
{
    std::string out;
    auto one = [&](const TTkBase& o) {
        // The object's data pointer is taken to be the callout's element. An object without data
        // is still drawn, with empty ids.
        const auto* note = static_cast<const TXMLElement*>(o.GetData());
        const QByteArray svg = DrawSvg(extent, [&](QPainter& p) { d.PaintObject(p, o, 1.0); });
        // Two units are added on every side so that thin callouts are easier to hit: a box at
        // 10,10 of 30 by 20 becomes one at 8,8 of 34 by 24.
        const QRectF r = o.BoundsRect().adjusted(-2, -2, 2, 2);
        out += "<g class=\"callout\" tabindex=\"0\" role=\"button\" data-note=\"";
        out += note ? EscapeCp(Attr(note, "id")) : std::string();
        // The script joins callouts to table rows by this value, so it must be written the same
        // way as data-product on the rows in HtmlText.
        out += "\" data-product=\"";
        out += note ? EscapeCp(ProductIdOf(note)) : std::string();
        // The rectangle comes before the drawing and so lies behind it. It is fully transparent
        // until the stylesheet fills it for a hovered or chosen callout, and the class "hit" is
        // what those rules look for.
        out += "\"><rect class=\"hit\" x=\"" + Num(r.x()) + "\" y=\"" + Num(r.y()) + "\" width=\"" + Num(r.width()) +
               "\" height=\"" + Num(r.height()) + "\" fill=\"#ffffff\" fill-opacity=\"0\" stroke=\"none\"/>";
        out += SvgBody(svg);
        out += "</g>\n";
    };
    // SVG draws later elements on top, so where the two kinds overlap, the objects from the second
    // loop cover the areas and receive the click.
    for (int i = 0; i < d.GetAreaCount(); ++i) one(*d.GetAreaNotes(i));
    for (int i = 0; i < d.GetExplCount(); ++i) one(*d.GetExpls(i));
    return out;
}

// The SVG element of a sheet without the XML declaration, for both the
// standalone file and the page.
std::string SvgElement(const TPublishSheet& sheet)
{
    // At least 1 by 1, because the page's script divides by the sheet's width and height when it
    // fits a sheet to the window.
    const QSizeF extent = sheet.diagram->SheetExtent().expandedTo(QSizeF(1, 1));
    // The white fill goes first, so any part of the sheet the picture leaves uncovered shows as
    // white paper.
    const QByteArray background = DrawSvg(extent, [&](QPainter& p) {
        p.fillRect(QRectF(QPointF(0, 0), extent), Qt::white);
        sheet.diagram->PaintBackGroundPicture(p);
    });
    // Size and view box are equal, so one unit is one pixel at zoom 1. The xlink prefix is
    // declared here because embedded pictures refer to their data with xlink:href, and the
    // generated start tag that declared it is cut off by SvgBody.
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                      "class=\"sheet-svg\" width=\"" + Num(extent.width()) + "\" height=\"" + Num(extent.height()) +
                      "\" viewBox=\"0 0 " + Num(extent.width()) + " " + Num(extent.height()) + "\" data-sheet=\"" +
                      EscapeCp(Attr(sheet.sheet, "id")) + "\">\n<g class=\"background\">";
    out += SvgBody(background);
    out += "</g>\n<g class=\"callouts\">\n";
    out += CalloutsSvg(*sheet.diagram, extent);
    out += "</g>\n</svg>\n";
    return out;
}

// The class names are shared with the script and the generated markup. The "hl" rules must stay
// after the "hover" rules: they have equal weight, so the later one wins and a chosen item keeps
// its colour under the pointer. The transform origin at 0 0 is what the script's pan and zoom
// arithmetic assumes, and "pointer-events: all" makes the transparent hit rectangle react.
const char kCss[] = R"CSS(* { box-sizing: border-box; }
html, body { margin: 0; height: 100%; font: 14px "Liberation Sans", Arial, sans-serif; color: #222; }
body { display: flex; flex-direction: column; }
header { display: flex; gap: 8px; align-items: center; padding: 6px 10px; background: #eef1f5; border-bottom: 1px solid #c8ced6; }
header h1 { font-size: 16px; margin: 0 12px 0 0; font-weight: 600; }
header input { flex: 0 1 320px; padding: 4px 6px; font: inherit; }
header button, #tabs button { font: inherit; padding: 3px 9px; cursor: pointer; }
main { flex: 1; display: flex; min-height: 0; }
#sheets { flex: 3; display: flex; flex-direction: column; min-width: 0; border-right: 1px solid #c8ced6; }
#tabs { display: flex; flex-wrap: wrap; gap: 2px; padding: 4px; background: #f6f7f9; }
#tabs button[aria-selected="true"] { background: #fff; font-weight: 600; border-bottom-color: #fff; }
.sheet { flex: 1; position: relative; overflow: hidden; background: #9aa3ad; cursor: grab; outline: none; }
.sheet[hidden] { display: none; }
.sheet:focus-visible { box-shadow: inset 0 0 0 3px #2f6fde; }
.sheet.panning { cursor: grabbing; }
.sheet .stage { position: absolute; left: 0; top: 0; transform-origin: 0 0; }
.sheet-svg { display: block; background: #fff; box-shadow: 0 1px 6px rgba(0,0,0,.35); }
.callout { cursor: pointer; outline: none; }
.callout .hit { pointer-events: all; }
.callout.hover .hit { fill: #5aa0ff; fill-opacity: .25; }
.callout.hl .hit { fill: #ffcc00; fill-opacity: .45; }
.callout.hl path, .callout.hl rect:not(.hit), .callout.hl ellipse, .callout.hl polygon, .callout.hl polyline { stroke: #d40000; }
.callout.hl text { fill: #d40000; }
.callout:focus-visible .hit { stroke: #2f6fde; stroke-width: 2; }
#parts { flex: 2; overflow: auto; min-width: 0; }
#parts table { border-collapse: collapse; table-layout: fixed; width: max-content; }
#parts th { position: sticky; top: 0; background: #eef1f5; text-align: left; font-weight: 600; }
#parts th, #parts td { border: 1px solid #c8ced6; padding: 3px 5px; vertical-align: top; overflow-wrap: anywhere; }
#parts tr[data-product] { cursor: pointer; }
#parts tr.hover td { background: #e4efff; }
#parts tr.hl td { background: #ffe680; }
#parts tr:focus-visible { outline: 2px solid #2f6fde; outline-offset: -2px; }
#parts tr[hidden] { display: none; }
#count { color: #555; margin-left: auto; }
)CSS";

// Tabs and sheets are paired by position, callouts and rows by data-product. zoomAt keeps the
// point under the pointer still: at scale 1 and offset 0, zooming by 1.2 at x 100 sets the offset
// to 100 - 100 * 1.2 = -20, and 100 * 1.2 - 20 is 100 again. A hidden sheet has no size, so fit
// does nothing for it and show fits it once it is visible. Movement under 4 pixels still counts as
// a click; the click that ends a real drag is swallowed.
const char kJs[] = R"JS((function () {
  "use strict";
  var sheets = Array.prototype.slice.call(document.querySelectorAll(".sheet"));
  var tabs = Array.prototype.slice.call(document.querySelectorAll("#tabs button"));
  var rows = Array.prototype.slice.call(document.querySelectorAll("#parts tbody tr"));
  var byProduct = {}, rowOf = {};
  document.querySelectorAll(".callout").forEach(function (c) {
    var p = c.getAttribute("data-product");
    (byProduct[p] = byProduct[p] || []).push(c);
  });
  rows.forEach(function (r) { rowOf[r.getAttribute("data-product")] = r; });
  var views = sheets.map(function (s) { return { el: s, stage: s.querySelector(".stage"), svg: s.querySelector("svg"), k: 1, x: 0, y: 0, fitted: false }; });
  var current = 0, chosen = null, hovered = null;

  function apply(v) { v.stage.style.transform = "translate(" + v.x + "px," + v.y + "px) scale(" + v.k + ")"; }
  function size(v) { var b = v.svg.viewBox.baseVal; return { w: b.width, h: b.height }; }
  function fit(v) {
    var s = size(v), W = v.el.clientWidth, H = v.el.clientHeight;
    if (!W || !H) return;
    v.k = Math.min(W / s.w, H / s.h) * 0.96;
    v.x = (W - s.w * v.k) / 2; v.y = (H - s.h * v.k) / 2; v.fitted = true; apply(v);
  }
  function zoomAt(v, f, px, py) {
    var k = Math.min(40, Math.max(0.02, v.k * f)); f = k / v.k;
    v.x = px - (px - v.x) * f; v.y = py - (py - v.y) * f; v.k = k; apply(v);
  }
  function show(i) {
    current = i;
    sheets.forEach(function (s, j) { s.hidden = j !== i; });
    tabs.forEach(function (t, j) { t.setAttribute("aria-selected", j === i ? "true" : "false"); t.tabIndex = j === i ? 0 : -1; });
    if (!views[i].fitted) fit(views[i]);
  }
  function mark(list, cls, on) { (list || []).forEach(function (e) { e.classList.toggle(cls, on); }); }
  function hover(p) {
    if (hovered !== null) { mark(byProduct[hovered], "hover", false); if (rowOf[hovered]) rowOf[hovered].classList.remove("hover"); }
    hovered = p;
    if (p !== null) { mark(byProduct[p], "hover", true); if (rowOf[p]) rowOf[p].classList.add("hover"); }
  }
  function choose(p, fromRow) {
    if (chosen !== null) { mark(byProduct[chosen], "hl", false); if (rowOf[chosen]) rowOf[chosen].classList.remove("hl"); }
    chosen = p;
    var list = byProduct[p] || [];
    mark(list, "hl", true);
    var row = rowOf[p];
    if (row) { row.classList.add("hl"); if (!fromRow) row.scrollIntoView({ block: "nearest" }); }
    if (fromRow && list.length) {
      var here = list.filter(function (c) { return sheets[current].contains(c); });
      var target = here.length ? here[0] : list[0];
      var i = sheets.findIndex(function (s) { return s.contains(target); });
      if (i !== current) show(i);
      centre(views[i], target);
    }
  }
  function centre(v, c) {
    var b = c.getBBox(), W = v.el.clientWidth, H = v.el.clientHeight;
    var cx = (b.x + b.width / 2) * v.k + v.x, cy = (b.y + b.height / 2) * v.k + v.y;
    if (cx < 0 || cy < 0 || cx > W || cy > H) { v.x += W / 2 - cx; v.y += H / 2 - cy; apply(v); }
  }

  views.forEach(function (v, i) {
    var drag = null, moved = false;
    v.el.addEventListener("wheel", function (e) {
      e.preventDefault();
      var r = v.el.getBoundingClientRect();
      zoomAt(v, e.deltaY < 0 ? 1.2 : 1 / 1.2, e.clientX - r.left, e.clientY - r.top);
    }, { passive: false });
    v.el.addEventListener("pointerdown", function (e) {
      if (e.button !== 0) return;
      drag = { x: e.clientX, y: e.clientY, ox: v.x, oy: v.y }; moved = false;
    });
    v.el.addEventListener("pointermove", function (e) {
      if (!drag) return;
      var dx = e.clientX - drag.x, dy = e.clientY - drag.y;
      if (!moved && Math.abs(dx) + Math.abs(dy) < 4) return;
      if (!moved) { moved = true; v.el.setPointerCapture(e.pointerId); v.el.classList.add("panning"); }
      v.x = drag.ox + dx; v.y = drag.oy + dy; apply(v);
    });
    function end() { drag = null; v.el.classList.remove("panning"); }
    v.el.addEventListener("pointerup", end);
    v.el.addEventListener("pointercancel", end);
    v.el.addEventListener("click", function (e) {
      if (moved) { moved = false; e.stopPropagation(); return; }
      var c = e.target.closest(".callout");
      if (c) choose(c.getAttribute("data-product"), false);
    }, true);
    v.el.addEventListener("keydown", function (e) {
      var c = e.target.closest && e.target.closest(".callout");
      if (c && (e.key === "Enter" || e.key === " ")) { e.preventDefault(); choose(c.getAttribute("data-product"), false); return; }
      var W = v.el.clientWidth / 2, H = v.el.clientHeight / 2, step = 40;
      var keys = { "+": function () { zoomAt(v, 1.2, W, H); }, "=": function () { zoomAt(v, 1.2, W, H); },
        "-": function () { zoomAt(v, 1 / 1.2, W, H); }, "0": function () { fit(v); },
        ArrowLeft: function () { v.x += step; apply(v); }, ArrowRight: function () { v.x -= step; apply(v); },
        ArrowUp: function () { v.y += step; apply(v); }, ArrowDown: function () { v.y -= step; apply(v); } };
      if (keys[e.key]) { e.preventDefault(); keys[e.key](); }
    });
    v.el.addEventListener("mouseover", function (e) {
      var c = e.target.closest(".callout"); hover(c ? c.getAttribute("data-product") : null);
    });
    v.el.addEventListener("mouseleave", function () { hover(null); });
    v.el.addEventListener("focusin", function (e) {
      var c = e.target.closest(".callout"); if (c) hover(c.getAttribute("data-product"));
    });
  });
  tabs.forEach(function (t, i) {
    t.addEventListener("click", function () { show(i); });
    t.addEventListener("keydown", function (e) {
      var d = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
      if (!d) return;
      var j = (i + d + tabs.length) % tabs.length; show(j); tabs[j].focus();
    });
  });
  var body = document.querySelector("#parts tbody");
  body.addEventListener("click", function (e) {
    var r = e.target.closest("tr[data-product]"); if (r) choose(r.getAttribute("data-product"), true);
  });
  body.addEventListener("keydown", function (e) {
    var r = e.target.closest("tr[data-product]");
    if (!r) return;
    if (e.key === "Enter" || e.key === " ") { e.preventDefault(); choose(r.getAttribute("data-product"), true); }
    var step = e.key === "ArrowDown" ? "nextElementSibling" : e.key === "ArrowUp" ? "previousElementSibling" : null;
    if (step) {
      e.preventDefault();
      for (var n = r[step]; n; n = n[step]) if (!n.hidden) { n.focus(); break; }
    }
  });
  body.addEventListener("mouseover", function (e) {
    var r = e.target.closest("tr[data-product]"); hover(r ? r.getAttribute("data-product") : null);
  });
  var search = document.getElementById("search"), count = document.getElementById("count");
  function filter() {
    var q = search.value.trim().toLowerCase(), shown = 0;
    rows.forEach(function (r) {
      var hit = !q || r.getAttribute("data-search").indexOf(q) >= 0;
      r.hidden = !hit; if (hit) shown++;
    });
    count.textContent = count.getAttribute("data-label") + " " + shown + " / " + rows.length;
  }
  search.addEventListener("input", filter);
  document.getElementById("fit").addEventListener("click", function () { fit(views[current]); });
  document.getElementById("zoomin").addEventListener("click", function () { var v = views[current]; zoomAt(v, 1.2, v.el.clientWidth / 2, v.el.clientHeight / 2); });
  document.getElementById("zoomout").addEventListener("click", function () { var v = views[current]; zoomAt(v, 1 / 1.2, v.el.clientWidth / 2, v.el.clientHeight / 2); });
  window.addEventListener("resize", function () { views.forEach(function (v) { v.fitted = false; }); fit(views[current]); views[current].fitted = true; });
  filter();
  if (sheets.length) show(0);
  document.documentElement.setAttribute("data-ready", "1");
})();
)JS";

// Lowering goes through QString so that Cyrillic letters are handled too. The script lowers only
// the typed query, so the text it searches must be in lower case already.
std::string LowerUtf8(const std::string& cp1251)
{
    return platform::FromQString(platform::ToQString(cp1251).toLower());
}

// Draws the parts table over as many pages as it needs, the header on each.
class TablePrinter {
public:
    TablePrinter(QPdfWriter& writer, QPainter& painter, const std::vector<TPublishColumn>& columns)
        : writer_(writer), painter_(painter), columns_(columns)
    {
        const QRectF page = writer.pageLayout().paintRect(QPageLayout::Point);
        // Starts at 0,0 because a painter on the PDF writer has its origin at the page margins,
        // not at the paper's corner.
        area_ = QRectF(0, 0, page.width(), page.height());
        double total = 0;
        // A pixel is 1/96 inch and a point 1/72, hence the factor 0.75.
        for (const TPublishColumn& c : columns) total += c.width * 0.75;  // screen pixels to points
        // Columns shrink together when they are too wide and are never stretched. With 720 points
        // wanted and 540 available the factor is 0.75, and a 140 pixel column gets 140 * 0.75 *
        // 0.75 = 78.75 points.
        const double fit = total > area_.width() ? area_.width() / total : 1;
        for (const TPublishColumn& c : columns) widths_.push_back(c.width * 0.75 * fit);
        font_ = QFont(QStringLiteral("Arial"));
        font_.setPointSizeF(kTableFontPt);
        bold_ = font_;
        bold_.setBold(true);
    }

    void Print(const std::vector<TPublishRow>& rows)
    {
        // Must come before the first row is measured, since it sets both the drawing position and
        // the header's lower edge that RowHeight and the page break test use.
        Header();
        for (const TPublishRow& row : rows) {
            std::vector<QString> texts;
            for (const std::string& cell : row.cells) texts.push_back(platform::ToQString(cell));
            // Deeper levels than the tenth are drawn with the tenth level's 80 points, so the
            // indent can't grow without limit.
            const double indent = std::min(row.depth * kIndentPt, 10 * kIndentPt);
            const double h = RowHeight(texts, font_, indent);
            // The second condition stops a break for a row that is already first on its page,
            // which would only leave a page with nothing but the header.
            if (y_ + h > area_.bottom() && y_ > headerBottom_) {
                writer_.newPage();
                Header();
            }
            Row(texts, font_, indent, h, false);
        }
    }

private:
    // Words stay whole; only a word wider than its cell is broken.
    static QTextOption Wrapping()
    {
        QTextOption o(Qt::AlignLeft | Qt::AlignTop);
        o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        return o;
    }
    // Only the first column, the item number, shows the nesting.
    QRectF TextRect(size_t i, double x, double h, double indent) const
    {
        const double in = i == 0 ? indent : 0;
        // At least one point wide, because a deep indent can exceed the column: 45 points less 6
        // of padding and 80 of indent would be negative.
        return QRectF(x + kCellPadPt + in, y_ + kCellPadPt, std::max(1.0, widths_[i] - 2 * kCellPadPt - in),
                      h - 2 * kCellPadPt);
    }
    // Measures with the same text width and wrapping that Row draws with. The two must stay in
    // step, or text would be cut off at the cell's edge.
    double RowHeight(const std::vector<QString>& texts, const QFont& font, double indent) const
    {
        painter_.setFont(font);
        // One line of text is the minimum, so a row of empty cells still has a height. The metrics
        // are those of the PDF writer, not of the screen.
        double h = QFontMetricsF(font, &writer_).height();
        for (size_t i = 0; i < texts.size() && i < widths_.size(); ++i) {
            const QRectF r = TextRect(i, 0, 1e6, indent);
            // The box is practically endless downwards, so the result is the full height of the
            // wrapped text.
            h = std::max(h, painter_.boundingRect(QRectF(0, 0, r.width(), 1e6), texts[i], Wrapping()).height());
        }
        // A row taller than a page is cut at the page's end.
        return std::min(h + 2 * kCellPadPt, area_.height() - (headerBottom_ - area_.top()));
    }
    void Row(const std::vector<QString>& texts, const QFont& font, double indent, double h, bool header)
    {
        painter_.setFont(font);
        double x = area_.left();
        // Runs over the columns and not the texts, so a cell without text still gets its frame.
        for (size_t i = 0; i < widths_.size(); ++i) {
            const QRectF cell(x, y_, widths_[i], h);
            // Filled before the frame is drawn, which would otherwise be partly painted over.
            if (header) painter_.fillRect(cell, QColor(0xEE, 0xF1, 0xF5));
            painter_.setPen(QPen(QColor(0xA0, 0xA8, 0xB2), 0.5));
            painter_.drawRect(cell);
            // Text is drawn with the pen's colour, so the grey of the frame has to be replaced
            // first.
            painter_.setPen(Qt::black);
            if (i < texts.size()) {
                // The clip cuts text that is higher than its row; restoring the state removes it
                // before the next cell.
                painter_.save();
                painter_.setClipRect(cell);
                painter_.drawText(TextRect(i, x, h, indent), texts[i], Wrapping());
                painter_.restore();
            }
            x += widths_[i];
        }
        // Only after the last cell, because TextRect reads the row's top from y_.
        y_ += h;
    }
    // Begins a page's table: drawing goes back to the top and the column captions are drawn again
    // in bold. For the first header headerBottom_ is still 0, so its height is limited by the
    // whole page.
    void Header()
    {
        y_ = area_.top();
        std::vector<QString> texts;
        for (const TPublishColumn& c : columns_) texts.push_back(platform::ToQString(c.caption));
        Row(texts, bold_, 0, RowHeight(texts, bold_, 0), true);
        headerBottom_ = y_;
    }

    QPdfWriter& writer_;
    QPainter& painter_;
    // A reference, so the column list must live as long as the printer.
    const std::vector<TPublishColumn>& columns_;
    // In points, after shrinking to the page, one for each column.
    std::vector<double> widths_;
    QRectF area_;
    QFont font_, bold_;
    // y_ is the top of the next row; headerBottom_ is where the rows of the current page start.
    double y_ = 0, headerBottom_ = 0;
};

// Used both for the pages themselves and by PdfSheetRect, so the computed sheet position always
// belongs to the page it is drawn on. Anything but A3 gives A4.
QPageLayout PageLayoutOf(const TPdfOptions& options)
{
    return QPageLayout(QPageSize(options.page == TPdfOptions::A3 ? QPageSize::A3 : QPageSize::A4),
                       options.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(kPageMarginPt, kPageMarginPt, kPageMarginPt, kPageMarginPt), QPageLayout::Point);
}

}  // namespace

std::vector<TPublishColumn> PublishColumns(const TXMLElement* root)
{
    std::vector<const TXMLElement*> cols;
    // Tells whether the schema says anything about visibility. If no column has a "visible" value,
    // all of them are published.
    bool anyVisible = false;
    for (int i = 0; i < root->Count(); ++i) {
        const TXMLElement* c = root->Items(i);
        if (!IsNamed(c, "col_description")) continue;
        cols.push_back(c);
        if (!Attr(c, "visible").empty()) anyVisible = true;
    }
    // Once one column has a value, only an exact "yes" counts: of "yes", "no" and an empty value
    // just the first stays. If all say "no", the list is empty and the PDF gets no table.
    if (anyVisible)
        std::erase_if(cols, [](const TXMLElement* c) { return Attr(c, "visible") != "yes"; });
    // A stable sort, so columns with equal or unreadable positions keep their document order: "2",
    // "x", "1" come out as "1", "2", "x".
    std::stable_sort(cols.begin(), cols.end(),
                     [](const TXMLElement* a, const TXMLElement* b) { return PositionOf(a) < PositionOf(b); });
    std::vector<TPublishColumn> out;
    for (const TXMLElement* c : cols) {
        TPublishColumn col;
        col.caption = std::string(Attr(c, "caption"));
        col.attr = std::string(Attr(c, "src_attr_name"));
        const std::string_view elem = Attr(c, "src_elem_name");
        // A named source element decides. Without one the attribute does: "quantity" is then read
        // from the callouts and "name" from the product.
        col.fromNote = elem.empty() ? NoteAttribute(col.attr) : elem == "note";
        int32_t w = 0;
        // Only a positive whole number counts, and at most 2000. "0", "-5" and "abc" all fall back
        // to the default width.
        col.width = platform::TryStrToInt(Attr(c, "width"), w) && w > 0 ? std::min(w, 2000) : DefaultWidth(col.attr);
        out.push_back(std::move(col));
    }
    return out;
}

// Products directly under the root have depth 0. The cells are copies, but each row also points at
// its product element, so the tree must outlive the rows.
std::vector<TPublishRow> PublishRows(const TXMLElement* root, const std::vector<TPublishColumn>& columns)
{
    std::vector<TPublishRow> rows;
    CollectRows(root, 0, columns, rows);
    return rows;
}

std::vector<TPublishSheet> PublishSheetsOf(const TGCallmarksForm& form)
{
    std::vector<TPublishSheet> sheets;
    const QTabWidget* pages = form.SchemaPgCtrl;
    for (int i = 0; i < pages->count(); ++i) {
        // The cast gives null for a page of another type. Such pages, and those lacking a diagram
        // or a sheet element, are left out, so a sheet's index here can differ from its tab index.
        const auto* page = qobject_cast<const TGTabSheet*>(pages->widget(i));
        if (page && page->TkDiagram && page->SheetElement) sheets.push_back({page->SheetElement, page->TkDiagram});
    }
    return sheets;
}

// Only the standalone file gets the XML declaration; the page embeds the bare element, since HTML
// has no place for a declaration.
std::string SheetSvg(const TPublishSheet& sheet)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n" + SvgElement(sheet);
}

// Measured in points from the paper's corner, margins included, whereas a painter on the writer
// counts from the margins. PdfBytes subtracts the difference.
QRectF PdfSheetRect(const QSizeF& extent, const TPdfOptions& options)
{
    const QRectF area = PageLayoutOf(options).paintRectPoints();
    // A sheet without an area gives an empty rectangle, which also avoids the division by zero
    // below. PdfBytes then leaves that page blank.
    if (extent.width() <= 0 || extent.height() <= 0) return QRectF(area.topLeft(), QSizeF(0, 0));
    // The smaller ratio makes both sides fit, and small sheets are enlarged too. An area of 500 by
    // 700 and a sheet of 1000 by 700 give 0.5, so 500 by 350, with 175 points left free above and
    // below.
    const double f = std::min(area.width() / extent.width(), area.height() / extent.height());
    const QSizeF size = extent * f;
    return QRectF(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2,
                  size.width(), size.height());
}

// Takes over the list but not the elements and diagrams it points to; these and the root must stay
// alive while the publisher is used.
TSchemaPublisher::TSchemaPublisher(const TXMLElement* root, std::vector<TPublishSheet> sheets)
    : FRoot(root), FSheets(std::move(sheets))
{
}

void TSchemaPublisher::Step(int done, int total) const
{
    if (FProgress) FProgress(done, total);
}

std::string TSchemaPublisher::HtmlText() const
{
    const std::vector<TPublishColumn> columns = PublishColumns(FRoot);
    const std::vector<TPublishRow> rows = PublishRows(FRoot, columns);
    // One step per sheet and one more for the parts table.
    const int total = int(FSheets.size()) + 1;
    // Escaped once here, because it goes into both the title and the heading. Without sheets it is
    // empty.
    const std::string title = FSheets.empty() ? "" : EscapeCp(Attr(FSheets[0].sheet, "caption"));
    std::string h;
    h.reserve(1 << 20);
    h += "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    h += title;
    h += "</title>\n<link rel=\"stylesheet\" href=\"publish.css\">\n</head>\n<body>\n<header>\n<h1>" + title + "</h1>\n";
    // Escape and not EscapeCp, since these literals are UTF-8 while the tree's text is
    // Windows-1251.
    h += "<input type=\"search\" id=\"search\" placeholder=\"" + Escape("Поиск по обозначению и наименованию") +
         "\" aria-label=\"" + Escape("Поиск по обозначению и наименованию") + "\">\n";
    h += "<button type=\"button\" id=\"zoomin\" title=\"" + Escape("Крупнее") + "\" aria-label=\"" + Escape("Крупнее") +
         "\">+</button>\n<button type=\"button\" id=\"zoomout\" title=\"" + Escape("Мельче") + "\" aria-label=\"" +
         Escape("Мельче") + "\">&#8722;</button>\n<button type=\"button\" id=\"fit\">" + Escape("Вписать в окно") +
         "</button>\n<span id=\"count\" data-label=\"" + Escape("Позиций:") + "\"></span>\n</header>\n<main>\n";
    h += "<section id=\"sheets\" aria-label=\"" + Escape("Листы схемы") + "\">\n<nav id=\"tabs\" role=\"tablist\">\n";
    for (size_t i = 0; i < FSheets.size(); ++i)
        h += "<button type=\"button\" role=\"tab\" data-index=\"" + std::to_string(i) + "\">" +
             EscapeCp(Attr(FSheets[i].sheet, "caption")) + "</button>\n";
    h += "</nav>\n";
    for (size_t i = 0; i < FSheets.size(); ++i) {
        Step(int(i), total);
        // Only the first sheet starts visible; the script shows the others on demand. The number
        // starts at 1 and matches the names of the SVG files from PublishHtml.
        h += "<div class=\"sheet\" role=\"tabpanel\" tabindex=\"0\" id=\"sheet-" + std::to_string(i + 1) +
             "\" aria-label=\"" + EscapeCp(Attr(FSheets[i].sheet, "caption")) + "\"" + (i ? " hidden" : "") +
             "><div class=\"stage\">\n";
        h += SvgElement(FSheets[i]);
        h += "</div></div>\n";
    }
    h += "</section>\n<section id=\"parts\" aria-label=\"" + Escape("Перечень составных частей") +
         "\">\n<table>\n<colgroup>";
    for (const TPublishColumn& c : columns) h += "<col style=\"width:" + std::to_string(c.width) + "px\">";
    h += "</colgroup>\n<thead><tr>";
    for (const TPublishColumn& c : columns) h += "<th scope=\"col\">" + EscapeCp(c.caption) + "</th>";
    h += "</tr></thead>\n<tbody>\n";
    for (const TPublishRow& r : rows) {
        // The line break keeps a query from matching across the two parts: code "AB" and name "CD"
        // are not found by "bc", because a search field can't contain a line break.
        const std::string search = LowerUtf8(std::string(Attr(r.product, "code")) + "\n" + std::string(Attr(r.product, "name")));
        h += "<tr tabindex=\"0\" data-product=\"" + EscapeCp(Attr(r.product, "id")) + "\" data-depth=\"" +
             std::to_string(r.depth) + "\" data-search=\"" + EscapeCp(search) + "\">";
        for (size_t i = 0; i < r.cells.size(); ++i) {
            // Five pixels are the stylesheet's normal padding and each level adds 12, up to ten
            // levels: depth 2 gives 29 pixels, depth 10 and more 125.
            h += i == 0 && r.depth ? "<td style=\"padding-left:" + std::to_string(5 + 12 * std::min(r.depth, 10)) + "px\">"
                                   : std::string("<td>");
            h += EscapeCp(r.cells[i]) + "</td>";
        }
        h += "</tr>\n";
    }
    h += "</tbody>\n</table>\n</section>\n</main>\n<script src=\"publish.js\"></script>\n</body>\n</html>\n";
    Step(total, total);
    return h;
}

void TSchemaPublisher::PublishHtml(const std::string& outDir, const std::string& pageName) const
{
    // An empty folder means the current directory.
    const std::string folder = outDir.empty() ? std::string(".") : outDir;
    if (!platform::ForceDirectories(folder))
        throw platform::Exception(platform::FromUtf8("Не удалось создать папку ") + folder);
    const std::string dir = platform::IncludeTrailingPathDelimiter(folder);
    // The page doesn't load these files. HtmlText draws every sheet again into the page itself,
    // and the files are there to be used on their own.
    for (size_t i = 0; i < FSheets.size(); ++i)
        platform::WriteFileAtomically(dir + "sheet-" + std::to_string(i + 1) + ".svg", SheetSvg(FSheets[i]));
    // This name and that of the script are written into the page by HtmlText and have to change
    // together with it.
    platform::WriteFileAtomically(dir + "publish.css", kCss);
    platform::WriteFileAtomically(dir + "publish.js", kJs);
    // The page last: a folder with an index.html is a whole one.
    platform::WriteFileAtomically(dir + pageName, HtmlText());
}

std::string TSchemaPublisher::PdfBytes(const TPdfOptions& options) const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);  // one unit a point
        // Set before the painter starts, so that the first page already has this size and
        // orientation.
        writer.setPageLayout(PageLayoutOf(options));
        writer.setCreator(QStringLiteral("workbench"));
        if (!FSheets.empty()) writer.setTitle(platform::ToQString(std::string(Attr(FSheets[0].sheet, "caption"))));
        // Declared after the writer and so destroyed before it, also when an exception leaves this
        // block.
        QPainter painter(&writer);
        const QPointF origin = writer.pageLayout().paintRectPoints().topLeft();
        const int total = int(FSheets.size()) + 1;
        for (size_t i = 0; i < FSheets.size(); ++i) {
            Step(int(i), total);
            // Starting the painter opens the first page, so a new one is needed only from the
            // second sheet on.
            if (i) writer.newPage();
            const TTkDiagram& d = *FSheets[i].diagram;
            const QSizeF extent = d.SheetExtent();
            const QRectF at = PdfSheetRect(extent, options);
            if (at.isEmpty()) continue;
            painter.save();
            painter.translate(at.topLeft() - origin);  // the painter starts at the margins
            // Width and height have the same ratio, because PdfSheetRect keeps the sheet's
            // proportions.
            const double f = at.width() / extent.width();
            painter.scale(f, f);
            // Set after scaling and therefore in sheet units; it keeps objects that reach beyond
            // the sheet out of the margins.
            painter.setClipRect(QRectF(QPointF(0, 0), extent));
            d.PaintSheet(painter, f);
            painter.restore();
        }
        const std::vector<TPublishColumn> columns = PublishColumns(FRoot);
        if (!columns.empty()) {
            // Without sheets the table uses the page that is already open.
            if (!FSheets.empty()) writer.newPage();
            TablePrinter(writer, painter, columns).Print(PublishRows(FRoot, columns));
        }
        // Finishes the PDF. The bytes are read only after this and after the writer has gone out
        // of scope, when the whole document is in the buffer.
        painter.end();
        Step(total, total);
    }
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// The document is built completely in memory before the file is touched, so a failure while
// drawing leaves an existing file as it was.
void TSchemaPublisher::PublishPdf(const std::string& fileName, const TPdfOptions& options) const
{
    platform::WriteFileAtomically(fileName, PdfBytes(options));
}

void PublishSchemaCommand(TGCallmarksForm& form)
{
    // Without a schema the command does nothing, and no dialog appears.
    if (!form.RootElement()) return;
    platform::FileRequest request;
    request.kind = platform::FileRequest::Save;
    request.caption = platform::FromUtf8("Опубликовать схему");
    request.filter = platform::FromUtf8("Страница HTML (*.html)|*.html|Документ PDF (*.pdf)|*.pdf");
    request.initialDir = form.GetSrcDir();
    request.fileName = "index.html";
    request.defaultExt = "html";
    request.parent = &form;
    std::string chosen;
    if (!platform::Modal().ChooseFile(request, chosen) || chosen.empty()) return;

    const std::vector<TPublishSheet> sheets = PublishSheetsOf(form);
    TSchemaPublisher publisher(form.RootElement(), sheets);
    std::unique_ptr<TZEPProgressManager> progress;
    if (int(sheets.size()) >= kPublishProgressSheets) {
        progress = CreateProgressManager(psProgress, platform::FromUtf8("Публикация схемы"), &form, {});
        progress->Show();
        // Captures the progress window by reference. The window is declared after the publisher
        // and destroyed before it, so the callback must run only during the publishing calls
        // below.
        publisher.SetProgress([&progress](int done, int total) {
            progress->SetMaxProgress(total);
            progress->SetProgress(done);
        });
    }
    // Lower case, so ".PDF" counts as well. The typed extension alone decides, and anything other
    // than ".pdf" is published as a page.
    const std::string ext = platform::FromQString(platform::ToQString(platform::ExtractFileExt(chosen)).toLower());
    if (ext == ".pdf") {
        TPdfOptions options;
        int wide = 0;
        for (const TPublishSheet& s : sheets) {
            const QSizeF e = s.diagram->SheetExtent();
            if (e.width() > e.height()) ++wide;
        }
        // Landscape only if more than half of the sheets are wider than high: 3 of 5 gives 6 > 5,
        // while 2 of 4 gives 4 > 4 and stays portrait, as does a schema without sheets.
        options.landscape = 2 * wide > int(sheets.size());
        publisher.PublishPdf(chosen, options);
    } else {
        // Only the page gets the chosen name. The styles, script and sheet files have fixed names,
        // so two pages published into one folder share them.
        publisher.PublishHtml(platform::ExtractFilePath(chosen), platform::ExtractFileName(chosen));
    }
}
