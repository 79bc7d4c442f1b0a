/*
 * Draws four 32 x 32 two-colour cursors from simple shapes and keeps them in a table by cursor
 * number. RegisterZepCursors looks up each entry of kResources by name, has Draw turn its figure
 * into a bitmap and a mask, and stores the result. ZepCursor builds a QCursor from a stored
 * picture and falls back to the standard arrow for a number not in the table, so registration must
 * come before first use.
 */
#include "groundkit/zepcursors.h"

#include <QBitmap>
#include <algorithm>
#include <map>
#include <vector>

namespace {

constexpr int kSize = 32;

// All four bounds are inclusive. The radius may be at most half of each side's extent, or the
// limits given to std::clamp would cross.
struct RoundRect {
    int x0, y0, x1, y1, r;
    bool Contains(int x, int y) const
    {
        if (x < x0 || x > x1 || y < y0 || y > y1) return false;
        // The nearest point of the rectangle shrunk by r; away from the corners at least one
        // distance is 0. With r = 1 the limit is 1, so just the corner pixel (1 + 1 = 2) is cut;
        // with r = 3 it is 10, which admits an offset of 3 and 1 but not 3 and 2.
        const int cx = std::clamp(x, x0 + r, x1 - r);
        const int cy = std::clamp(y, y0 + r, y1 - r);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r + r / 2;
    }
};

struct Segment {  // a black line inside the figure, vertical or horizontal
    int x0, y0, x1, y1;
    bool Contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// A cursor figure: the union of rounded rectangles (white inside, black
// outline) plus black lines drawn inside it.
struct Figure {
    std::vector<RoundRect> parts;
    std::vector<Segment> lines;
    bool (*extra)(int x, int y) = nullptr;  // a further area of the figure

    bool Inside(int x, int y) const
    {
        // Pixels beyond the picture count as outside, so a figure touching the border still gets
        // an outline there.
        if (x < 0 || y < 0 || x >= kSize || y >= kSize) return false;
        if (extra && extra(x, y)) return true;
        return std::any_of(parts.begin(), parts.end(), [&](const RoundRect& r) { return r.Contains(x, y); });
    }
    bool OnLine(int x, int y) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const Segment& s) { return s.Contains(x, y); });
    }
};

// The arrow of the table cursor: its tip is the hot spot (14, 1).
bool Arrow(int x, int y)
{
    // Row and column counted from the tip.
    const int k = y - 1, dx = x - 14;
    if (k < 0 || dx < 0) return false;
    // The head widens by one pixel a row, so k = 10 covers x = 14 to 24.
    if (k <= 10) return dx <= k;
    if (k <= 17) {
        // The three-pixel stem moves right by one every two rows: dx is 3 to 5 at k = 12, 4 to 6
        // at k = 13 and 6 to 8 at k = 17.
        const int shift = (k - 11) / 2;
        return (dx <= 5 && k == 11) || (dx >= 3 + shift && dx <= 5 + shift);
    }
    return false;
}

Figure MakeTable()
{
    return Figure{
        {{2, 14, 13, 28, 0}},
        {{3, 15, 12, 16}, {6, 15, 6, 27}, {9, 15, 9, 27}, {3, 20, 12, 20}, {3, 24, 12, 24}},
        Arrow};
}

// Neighbouring fingers touch, so Draw finds no edge between them; the lines at x = 12, 16 and 20
// separate them.
Figure MakeHandOpen()
{
    return Figure{
        {{8, 6, 11, 17, 1}, {12, 4, 15, 17, 1}, {16, 5, 19, 17, 1}, {20, 8, 23, 17, 1},
         {8, 14, 23, 26, 3}, {3, 12, 6, 16, 1}, {4, 15, 8, 19, 1}, {6, 18, 10, 22, 1}, {10, 25, 21, 28, 1}},
        {{12, 5, 12, 14}, {16, 6, 16, 14}, {20, 9, 20, 14}}};
}

// The fingers start lower than in the open hand, but both share the hot spot (16, 16), so
// switching between them does not shift the point aimed at.
Figure MakeHandClose()
{
    return Figure{
        {{8, 10, 11, 15, 1}, {12, 9, 15, 15, 1}, {16, 9, 19, 15, 1}, {20, 10, 23, 15, 1},
         {8, 12, 23, 25, 3}, {5, 14, 9, 19, 1}, {10, 24, 21, 27, 1}},
        {{12, 10, 12, 13}, {16, 10, 16, 13}, {20, 11, 20, 13}, {9, 16, 12, 16}}};
}

Figure MakeHandPoint()
{
    return Figure{
        {{12, 7, 16, 20, 2}, {17, 14, 20, 20, 1}, {20, 15, 23, 21, 1}, {23, 16, 25, 22, 1},
         {10, 18, 25, 28, 3}, {7, 18, 11, 23, 1}, {12, 27, 23, 30, 1}},
        {{17, 15, 17, 19}, {20, 16, 20, 20}, {23, 17, 23, 21}}};
}

TCursorPicture Draw(const Figure& figure, QPoint hotSpot)
{
    TCursorPicture picture;
    picture.bitmap = QImage(kSize, kSize, QImage::Format_Mono);
    picture.mask = QImage(kSize, kSize, QImage::Format_Mono);
    // A new QImage has undefined contents, and the loop sets only pixels of the figure.
    picture.bitmap.fill(0);
    picture.mask.fill(0);
    picture.hotSpot = hotSpot;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            if (!figure.Inside(x, y)) continue;
            // The outline lies within the figure: a pixel is on it if one of its four direct
            // neighbours is outside. Diagonal neighbours do not count.
            const bool edge = !figure.Inside(x - 1, y) || !figure.Inside(x + 1, y) || !figure.Inside(x, y - 1) ||
                              !figure.Inside(x, y + 1);
            picture.mask.setPixel(x, y, 1);
            if (edge || figure.OnLine(x, y)) picture.bitmap.setPixel(x, y, 1);
        }
    }
    return picture;
}

struct Resource {
    std::string_view name;
    Figure (*figure)();
    QPoint hotSpot;
    int number;
};

// Numbers must differ, as a later entry would replace an earlier one in the table.
constexpr Resource kResources[] = {
    {"ZEPTableCursor", MakeTable, {14, 1}, crZEPTableCursor},
    {"ZEPHandOpen", MakeHandOpen, {16, 16}, crZEPHandOpen},
    {"ZEPHandClose", MakeHandClose, {16, 16}, crZEPHandClose},
    {"ZEPHandPoint", MakeHandPoint, {14, 7}, crZEPHandPoint},
};

std::map<int, TCursorPicture>& Table()
{
    // Created on first use, so it also works when called during static initialisation elsewhere.
    static std::map<int, TCursorPicture> table;
    return table;
}

}  // namespace

// Names must match exactly, including case. For an unknown name the result is false and picture
// stays unchanged.
bool LoadCursorResource(std::string_view name, TCursorPicture& picture)
{
    for (const Resource& r : kResources) {
        if (r.name != name) continue;
        picture = Draw(r.figure(), r.hotSpot);
        return true;
    }
    return false;
}

void SetCursorPicture(int number, const TCursorPicture& picture) { Table()[number] = picture; }

void RemoveCursorPicture(int number) { Table().erase(number); }

bool HasCursorPicture(int number) { return Table().count(number) != 0; }

QCursor ZepCursor(int number)
{
    const auto it = Table().find(number);
    if (it == Table().end()) return QCursor(Qt::ArrowCursor);
    const TCursorPicture& p = it->second;
    return QCursor(QBitmap::fromImage(p.bitmap), QBitmap::fromImage(p.mask), p.hotSpot.x(), p.hotSpot.y());
}

void RegisterZepCursors()
{
    for (const Resource& r : kResources) {
        TCursorPicture picture;
        if (LoadCursorResource(r.name, picture)) SetCursorPicture(r.number, picture);
    }
}

void UnregisterZepCursors()
{
    // Pictures stored under other numbers through SetCursorPicture remain.
    for (const Resource& r : kResources) RemoveCursorPicture(r.number);
}
