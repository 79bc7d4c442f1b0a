/*
 * Drives a diagram widget through real Qt mouse, key, drag and drop events and checks what its
 * area notes and leaders look like afterwards. The fixture shows one 400 x 300 diagram and wires
 * its change, select and activate events to a counter and two lists, which the tests compare with
 * the object state. Tests give positions in diagram units and turn them into viewport pixels
 * through the diagram's own mapping, so scale and scroll position have to be set before a point is
 * computed. Placement strings serve as a compact snapshot of an object, both for round trips and
 * for proving that nothing moved.
 */
#include "outside/plotboard/tkdiagram.h"

#include "platform/exceptions.h"
#include "tests/support/testutil.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A shown diagram of a fixed size with every event recorded.
class DiagramTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A new widget for each test keeps scale, scroll position and selection from leaking
        // between tests.
        diagram = std::make_unique<TTkDiagram>();
        diagram->resize(400, 300);
        diagram->show();
        // Mouse positions and scroll ranges depend on the final layout, so the test body must not
        // start before the window is on screen. A fatal failure here makes gtest skip the body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(diagram.get()));
        diagram->SetOnChange([this](QObject* sender) {
            EXPECT_EQ(sender, diagram.get());
            ++changes;
        });
        diagram->SetOnSelect([this](QObject*, TTkBase* o) { selected.push_back(o); });
        diagram->SetOnActivate([this](QObject*, TTkBase* o) { activated.push_back(o); });
    }

    // Mouse and drop events have to go to the viewport, the child widget that covers the drawing;
    // key events go to the diagram itself.
    QWidget* View() const { return diagram->viewport(); }
    // The result holds for the scale and scroll position at the time of the call. A point computed
    // before SetScale or a scroll must not be reused after it.
    QPoint ViewPoint(double x, double y) const { return diagram->DiagramToView(QPointF(x, y)).toPoint(); }

    // Sends two moves, to the midpoint and to the end, so that a test expecting one change per
    // drag would notice a report on every move. The release repeats the end point, so it adds no
    // movement.
    void Drag(QPoint from, QPoint to)
    {
        QTest::mousePress(View(), Qt::LeftButton, {}, from);
        QTest::mouseMove(View(), (from + to) / 2);
        QTest::mouseMove(View(), to);
        QTest::mouseRelease(View(), Qt::LeftButton, {}, to);
    }

    std::unique_ptr<TTkDiagram> diagram;
    int changes = 0;
    std::vector<TTkBase*> selected, activated;
};

TEST_F(DiagramTest, AddedObjectsKeepTheirPlaceInIndexOrder)
{
    // The rows include an empty size and a negative x: coordinates and sizes are to be stored as
    // given, not clamped to the drawing.
    struct AreaCase { int x, y, w, h; AreaNoteStyle style; } areas[] = {
        {100, 200, 50, 50, ansSquare}, {0, 0, 0, 0, ansRound}, {-20, 35, 7, 300, ansPlain}};
    for (const AreaCase& c : areas) diagram->AddAreaNote(c.x, c.y, c.w, c.h, 0x0000FF, c.style);
    // The first two pairs are the text point and the arrow point, followed by the kind, the arrow
    // style and the end flag. The text point lies inside the text's rectangle, as the TextRect
    // check below shows.
    TTkExpl* e1 = diagram->AddExpl(150, 150, 100, 200, ansRound, ansPlain, false, 0, "12");
    TTkExpl* e2 = diagram->AddExpl(10, 20, 30, 40, ansPlain, ansSquare, true, 0xFFFFFF, "Поз. 3");

    ASSERT_EQ(diagram->GetAreaCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const TTkArea* a = diagram->GetAreaNotes(i);
        EXPECT_EQ(a->GetCoords(), QPoint(areas[i].x, areas[i].y)) << i;
        EXPECT_EQ(a->GetSize(), QSize(areas[i].w, areas[i].h)) << i;
        EXPECT_EQ(a->GetStyle(), areas[i].style) << i;
        EXPECT_EQ(a->GetColor(), 0x0000FFu);
    }
    ASSERT_EQ(diagram->GetExplCount(), 2);
    EXPECT_EQ(diagram->GetExpls(0), e1);
    EXPECT_EQ(diagram->GetExpls(1), e2);
    EXPECT_EQ(e1->GetTextPoint(), QPoint(150, 150));
    EXPECT_EQ(e1->GetArrowPoint(), QPoint(100, 200));
    EXPECT_EQ(e1->GetKind(), ansRound);
    EXPECT_EQ(e1->GetArrowStyle(), ansPlain);
    EXPECT_FALSE(e1->GetEndFlag());
    EXPECT_EQ(e2->GetText(), "Поз. 3");
    EXPECT_TRUE(e1->TextRect().contains(QPointF(150, 150)));
    e1->SetText("12345");
    EXPECT_EQ(e1->GetText(), "12345");
    EXPECT_GT(e1->TextRect().width(), e2->TextRect().height());

    // Three areas have indexes 0 to 2, so 3 is the first one past the end. A bad index throws
    // rather than returning null, on either side of the range.
    EXPECT_THROW(diagram->GetAreaNotes(3), platform::EListError);
    EXPECT_THROW(diagram->GetExpls(-1), platform::EListError);
    EXPECT_EQ(diagram->GetSelected(), nullptr);
    EXPECT_EQ(changes, 0);  // only the user's changes are reported
}

TEST_F(DiagramTest, UpdatesWaitForTheLastEndUpdate)
{
    QScrollBar* bar = diagram->verticalScrollBar();
    // Two nested calls, so the first EndUpdate may only lower the depth. The scroll range stands
    // in for the postponed work: it stays at 0 until the outer EndUpdate, although the 3000 unit
    // area is already added.
    diagram->BeginUpdate();
    diagram->BeginUpdate();
    diagram->AddAreaNote(0, 0, 3000, 3000, 0, ansSquare);
    diagram->EndUpdate();
    EXPECT_EQ(bar->maximum(), 0);
    diagram->EndUpdate();
    EXPECT_GT(bar->maximum(), 0);
    diagram->EndUpdate();  // one too many does no harm
    // If the surplus EndUpdate had pushed the depth below zero, this add could be handled as if an
    // update were still open. A 6000 unit area in a window 300 high leaves roughly 5700 to scroll,
    // so passing 5000 shows that the range was recomputed at once.
    diagram->AddAreaNote(0, 0, 6000, 6000, 0, ansSquare);
    EXPECT_GT(bar->maximum(), 5000);
}

TEST_F(DiagramTest, PlacementTextRebuildsEveryKindAndStyle)
{
    // The copies live in a second diagram, so nothing but the placement string carries the values
    // across.
    TTkDiagram other;
    for (int style = 0; style <= 2; ++style) {
        const TTkArea* a = diagram->AddAreaNote(11, -12, 13, 14, 0, AreaNoteStyle(style));
        // The copy starts with zeros, so matching coordinates and size can only have come from the
        // string.
        TTkArea* copy = other.AddAreaNote(0, 0, 0, 0, 0, ansSquare);
        ASSERT_TRUE(copy->SetPlacement(a->GetPlacement())) << a->GetPlacement();
        EXPECT_EQ(copy->GetPlacement(), a->GetPlacement());
        EXPECT_EQ(copy->GetCoords(), QPoint(11, -12));
        EXPECT_EQ(copy->GetSize(), QSize(13, 14));
        EXPECT_EQ(copy->GetStyle(), style);
    }
    for (int kind = 0; kind <= 2; ++kind)
        for (int arrow = 0; arrow <= 2; ++arrow)
            for (bool end : {false, true}) {
                const TTkExpl* e = diagram->AddExpl(150, 150, 100, 200, AreaNoteStyle(kind), AreaNoteStyle(arrow), end, 0, "7");
                // The placement holds the two points, the kind, the arrow and the end flag but not
                // the text. Both leaders get the same "7" so that their text rectangles can be
                // compared.
                TTkExpl* copy = other.AddExpl(0, 0, 0, 0, ansSquare, ansSquare, false, 0, "7");
                ASSERT_TRUE(copy->SetPlacement(e->GetPlacement())) << e->GetPlacement();
                EXPECT_EQ(copy->GetPlacement(), e->GetPlacement());
                EXPECT_EQ(copy->GetKind(), kind);
                EXPECT_EQ(copy->GetArrowStyle(), arrow);
                EXPECT_EQ(copy->GetEndFlag(), end);
                EXPECT_EQ(copy->GetTextPoint(), QPoint(150, 150));
                EXPECT_EQ(copy->GetArrowPoint(), QPoint(100, 200));
                EXPECT_EQ(copy->TextRect(), e->TextRect());
            }
    // These literals pin the exact spelling, field order included, which the round trips above
    // cannot do: they would still pass if writer and reader changed together. Area 1 is the pass
    // with style 1, and leader 0 the pass with kind 0, arrow 0 and end 0.
    EXPECT_EQ(diagram->GetAreaNotes(1)->GetPlacement(), "area:x=11;y=-12;w=13;h=14;style=1");
    EXPECT_EQ(diagram->GetExpls(0)->GetPlacement(), "expl:x1=150;y1=150;x2=100;y2=200;kind=0;arrow=0;end=0");
}

TEST_F(DiagramTest, AreaTakesTheFourIntegerFormAndLaterFields)
{
    // Two notations are read. The short one is four integers, each followed by a comma, with
    // spaces allowed around them. The named one takes its fields in any order, may leave out the
    // style and may end with a semicolon.
    struct Case { const char* text; int x, y, w, h; AreaNoteStyle style; } cases[] = {
        {"10,20,30,15,", 10, 20, 30, 15, ansRound},  // keeps its style
        {" 25, 15 ,10,5, ", 25, 15, 10, 5, ansRound},
        {"-5,-6,0,0,", -5, -6, 0, 0, ansRound},
        {"area:h=4;w=3;y=2;x=1", 1, 2, 3, 4, ansRound},
        {"area:x=1;y=2;w=3;h=4;style=2;shadow=1;", 1, 2, 3, 4, ansPlain},  // unknown names are skipped
    };
    for (const Case& c : cases) {
        // Starts as ansRound, which is 1 in the placement text, so a row without a style shows
        // whether the old one is kept or reset to 0.
        TTkArea* a = diagram->AddAreaNote(0, 0, 0, 0, 0, ansRound);
        ASSERT_TRUE(a->SetPlacement(c.text)) << c.text;
        EXPECT_EQ(a->GetCoords(), QPoint(c.x, c.y)) << c.text;
        EXPECT_EQ(a->GetSize(), QSize(c.w, c.h)) << c.text;
        EXPECT_EQ(a->GetStyle(), c.style) << c.text;
    }
}

TEST_F(DiagramTest, MalformedPlacementLeavesTheObjectWhereItIs)
{
    // Beyond plain syntax errors the rows fix some finer rules: the short form needs its last
    // comma, names are case sensitive, a field may not come twice, a width may not be negative and
    // a style must be 0 to 2. The last row fits an int easily, so coordinates have a limit of
    // their own below two million.
    const char* forArea[] = {
        "", "area:", "area", "10,20,30,15", "10,20,30,", "10,20,30,15,16,", "a,b,c,d,", "1.5,2,3,4,",
        "10,20,-1,5,", "area:x=1;y=2;w=3", "area:x=1;y=2;w=3;h=4;style=3", "area:x=1;x=2;y=2;w=3;h=4",
        "area:x=1;y=2;w=3;h=$10", "area:x=1;y=2;w=3;h=4;bad", "Area:x=1;y=2;w=3;h=4",
        "expl:x1=1;y1=2;x2=3;y2=4", "area:x=99999999999;y=2;w=3;h=4", "area:x=2000000;y=2;w=3;h=4"};
    TTkArea* a = diagram->AddAreaNote(5, 6, 7, 8, 0, ansRound);
    const std::string before = a->GetPlacement();
    for (const char* text : forArea) {
        // SetPlacement has to be all or nothing. In "10,20,-1,5," the x and y are fine and the
        // width is not; storing values while parsing would leave the area at 10,20 and fail the
        // comparison below.
        EXPECT_FALSE(a->SetPlacement(text)) << text;
        EXPECT_EQ(a->GetPlacement(), before) << text;
    }
    // Leaders have no short form, so "1,2,3,4," is refused, as is an area's string. The end flag
    // takes 0 or 1, and a name without a value is an error rather than a zero.
    const char* forExpl[] = {"", "1,2,3,4,", "expl:x1=1;y1=2;x2=3", "expl:x1=1;y1=2;x2=3;y2=4;end=2",
                             "expl:x1=1;y1=2;x2=3;y2=4;kind=-1", "area:x=1;y=2;w=3;h=4", "expl:x1=;y1=2;x2=3;y2=4"};
    // The kind, arrow and end flag all differ from 0, so a failed call that reset them would be
    // noticed.
    TTkExpl* e = diagram->AddExpl(1, 2, 3, 4, ansRound, ansPlain, true, 0, "1");
    const std::string explBefore = e->GetPlacement();
    for (const char* text : forExpl) {
        EXPECT_FALSE(e->SetPlacement(text)) << text;
        EXPECT_EQ(e->GetPlacement(), explBefore) << text;
    }
}

TEST_F(DiagramTest, MouseMovesAndResizesAnAreaAtEveryScale)
{
    // The coordinates used below are multiples of ten, so they fall on whole pixels even at 0.5
    // and the results can be compared exactly.
    for (double scale : {1.0, 2.0, 0.5}) {
        diagram->Clear();
        diagram->SetScale(scale);
        diagram->horizontalScrollBar()->setValue(0);
        diagram->verticalScrollBar()->setValue(0);
        TTkArea* a = diagram->AddAreaNote(40, 30, 50, 40, 0, ansSquare);
        // Counted afresh for each scale, so the expected totals of 1 and 3 hold in every pass.
        changes = 0;
        selected.clear();

        // Drag the body by 30 x 20 diagram units.
        Drag(ViewPoint(60, 50), ViewPoint(90, 70));
        EXPECT_EQ(a->GetCoords(), QPoint(70, 50)) << scale;
        EXPECT_EQ(a->GetSize(), QSize(50, 40)) << scale;
        EXPECT_EQ(a->GetPlacement(), "area:x=70;y=50;w=50;h=40;style=0");
        // A whole drag counts as one change, despite its two moves.
        EXPECT_EQ(changes, 1) << scale;
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(selected[0], a);
        EXPECT_EQ(diagram->GetSelected(), a);

        // The bottom-right handle of the selected area, then the top-left one past the opposite corner.
        Drag(ViewPoint(120, 90), ViewPoint(130, 100));
        // The first drag left the area selected with its corner at 70 + 50 = 120 and 50 + 40 = 90,
        // which is where this one took hold. The opposite corner stays put while the size grows by
        // 10 each way.
        EXPECT_EQ(a->GetCoords(), QPoint(70, 50)) << scale;
        EXPECT_EQ(a->GetSize(), QSize(60, 50)) << scale;
        Drag(ViewPoint(70, 50), ViewPoint(150, 130));
        // The bottom-right corner stays at 130,100 while the mouse goes beyond it to 150,130. The
        // size stops at 1 x 1 instead of turning negative, which puts the top-left corner at 130 -
        // 1 = 129 and 100 - 1 = 99.
        EXPECT_EQ(a->GetSize(), QSize(1, 1)) << scale;
        EXPECT_EQ(a->GetCoords(), QPoint(129, 99)) << scale;
        EXPECT_EQ(changes, 3) << scale;
    }
}

TEST_F(DiagramTest, LeaderTextAndArrowPointMoveApart)
{
    TTkExpl* e = diagram->AddExpl(150, 100, 100, 150, ansSquare, ansPlain, false, 0, "5");
    Drag(ViewPoint(150, 100), ViewPoint(170, 90));
    EXPECT_EQ(e->GetTextPoint(), QPoint(170, 90));
    EXPECT_EQ(e->GetArrowPoint(), QPoint(100, 150));
    Drag(ViewPoint(100, 150), ViewPoint(80, 160));
    EXPECT_EQ(e->GetTextPoint(), QPoint(170, 90));
    EXPECT_EQ(e->GetArrowPoint(), QPoint(80, 160));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(e->GetPlacement(), "expl:x1=170;y1=90;x2=80;y2=160;kind=0;arrow=2;end=0");

    // Escape during a drag puts the text back and reports nothing.
    QTest::mousePress(View(), Qt::LeftButton, {}, ViewPoint(170, 90));
    QTest::mouseMove(View(), ViewPoint(200, 120));
    // The object follows the mouse before the button is released, so a cancelled drag really has
    // something to undo.
    EXPECT_EQ(e->GetTextPoint(), QPoint(200, 120));
    QTest::keyClick(diagram.get(), Qt::Key_Escape);
    // The release still arrives after Escape. It must neither move the text again nor count as a
    // change.
    QTest::mouseRelease(View(), Qt::LeftButton, {}, ViewPoint(200, 120));
    EXPECT_EQ(e->GetTextPoint(), QPoint(170, 90));
    EXPECT_EQ(changes, 2);

    // A click without movement selects and changes nothing.
    QTest::mouseClick(View(), Qt::LeftButton, {}, ViewPoint(170, 90));
    EXPECT_EQ(changes, 2);
    // A click on empty ground clears the selection.
    QTest::mouseClick(View(), Qt::LeftButton, {}, ViewPoint(350, 20));
    EXPECT_EQ(diagram->GetSelected(), nullptr);
}

// Holding a dragged object near the view's edge scrolls the view, as far as
// the drawing went at the press, and the object stays under the mouse.
TEST_F(DiagramTest, DragNearTheEdgeScrollsTheView)
{
    diagram->AddAreaNote(1500, 1200, 10, 10, 0, ansSquare);  // makes the drawing larger than the view
    // The press below takes the area at its centre, 300 + 20 and 100 + 20.
    TTkArea* a = diagram->AddAreaNote(300, 100, 40, 40, 0, ansSquare);
    QScrollBar* hb = diagram->horizontalScrollBar();
    ASSERT_GT(hb->maximum(), 0);

    const QPoint press = ViewPoint(320, 120);
    const QPoint edge(View()->width() - 4, press.y());
    QTest::mousePress(View(), Qt::LeftButton, {}, press);
    QTest::mouseMove(View(), edge);
    // The mouse does not move during the wait, so the scrolling has to carry on by itself while
    // the event loop runs.
    QTest::qWait(300);
    EXPECT_GT(hb->value(), 0);
    // At scale 1 a pixel equals a diagram unit, so the area travels as far as the mouse plus the
    // view. With 50 pixels of mouse travel and 30 of scrolling it would be at 300 + 50 + 30 = 380.
    EXPECT_EQ(a->GetCoords().x(), 300 + (edge.x() - press.x()) + hb->value());
    // Back inside: the scrolling stops.
    QTest::mouseMove(View(), edge - QPoint(100, 0));
    const int scrolled = hb->value();
    QTest::qWait(150);
    EXPECT_EQ(hb->value(), scrolled);
    QTest::mouseRelease(View(), Qt::LeftButton, {}, edge - QPoint(100, 0));
    EXPECT_EQ(a->GetCoords().x(), 300 + (edge.x() - 100 - press.x()) + scrolled);
    EXPECT_EQ(changes, 1);

    // Held at the edge for long, the view stops where the drawing ended at the press.
    const QPoint again = diagram->DiagramToView(QPointF(a->GetCoords() + QPoint(20, 20))).toPoint();
    // Read before the press, because the dragged area could itself enlarge the drawing and the
    // view would then chase a limit that keeps growing.
    const int limit = hb->maximum();
    QTest::mousePress(View(), Qt::LeftButton, {}, again);
    const QPoint beyond(View()->width() + 60, edge.y());  // the further out, the faster
    QTest::mouseMove(View(), beyond);
    // Waits at most 100 x 50 ms, five seconds, and leaves early at the limit. The further 200 ms
    // would reveal a view that runs on past it.
    for (int i = 0; i < 100 && hb->value() < limit; ++i) QTest::qWait(50);
    QTest::qWait(200);
    EXPECT_EQ(hb->value(), limit);
    // Escape puts the object back and the view stays where it is.
    QTest::keyClick(diagram.get(), Qt::Key_Escape);
    QTest::mouseRelease(View(), Qt::LeftButton, {}, beyond);
    // The position after the first drag, not the 300 it was created with: Escape goes back to
    // where the current drag began.
    EXPECT_EQ(a->GetCoords().x(), 300 + (edge.x() - 100 - press.x()) + scrolled);
    EXPECT_EQ(hb->value(), limit);
    EXPECT_EQ(changes, 1);
}

TEST_F(DiagramTest, ReadOnlyAllowsSelectionAndActivationOnly)
{
    TTkArea* a = diagram->AddAreaNote(40, 30, 50, 40, 0, ansSquare);
    TTkExpl* e = diagram->AddExpl(250, 100, 200, 150, ansRound, ansSquare, true, 0, "9");
    diagram->SetReadOnly(true);
    bool dropped = false;
    diagram->SetOnTTkDragDrop([&](QObject*, QObject*, int, int) { dropped = true; });

    Drag(ViewPoint(60, 50), ViewPoint(90, 70));
    // The area's bottom-right corner, 40 + 50 and 30 + 40. The area is selected by now, so with
    // editing allowed this would resize it.
    Drag(ViewPoint(90, 70), ViewPoint(95, 80));  // where a handle would be
    Drag(ViewPoint(250, 100), ViewPoint(260, 120));
    Drag(ViewPoint(200, 150), ViewPoint(210, 170));
    EXPECT_EQ(a->GetPlacement(), "area:x=40;y=30;w=50;h=40;style=0");
    EXPECT_EQ(e->GetPlacement(), "expl:x1=250;y1=100;x2=200;y2=150;kind=1;arrow=0;end=1");
    EXPECT_EQ(changes, 0);
    // Each of the four presses reports a selection, even the second one on an object that is
    // already selected.
    EXPECT_EQ(selected.size(), 4u);

    QTest::mouseDClick(View(), Qt::LeftButton, {}, ViewPoint(250, 100));
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated[0], e);

    QMimeData mime;
    mime.setText("x");
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(View(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    // Sent although the drag enter was refused, so the drop has to respect the read-only state by
    // itself.
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(View(), &drop);
    EXPECT_FALSE(dropped);
}

TEST_F(DiagramTest, DropFromATreeArrivesInDiagramCoordinates)
{
    QTreeWidget tree;
    tree.setDragEnabled(true);
    auto* item = new QTreeWidgetItem(&tree, QStringList{"Изделие"});
    // Asking the tree's model gives the same kind of data as a real drag, without a nested drag
    // loop. The caller owns the returned object.
    std::unique_ptr<QMimeData> mime(tree.model()->mimeData({tree.indexFromItem(item)}));
    ASSERT_TRUE(mime);
    diagram->AddAreaNote(0, 0, 2000, 2000, 0, ansPlain);  // room to scroll

    // No expected position is negative, so -1 means that no drop arrived.
    struct Drop { int x = -1, y = -1; } got;
    std::vector<TDragState> states;
    bool acceptOver = true;
    diagram->SetOnTTkDragOver([&](QObject* sender, QObject*, int, int, TDragState state, bool& accept) {
        EXPECT_EQ(sender, diagram.get());
        // The flag comes in as true; a handler refuses the drag by clearing it.
        EXPECT_TRUE(accept);
        states.push_back(state);
        accept = acceptOver;
    });
    diagram->SetOnTTkDragDrop([&](QObject*, QObject*, int x, int y) { got = {x, y}; });

    // Expected is (scroll + position) / scale with the fraction cut off. In the third row (100 +
    // 121) / 2 = 110.5 gives 110 and (50 + 81) / 2 = 65.5 gives 65; rounding up would miss both.
    struct Case { double scale; int scrollX, scrollY; QPoint at; QPoint expected; } cases[] = {
        {1, 0, 0, {120, 80}, {120, 80}},
        {2, 0, 0, {120, 80}, {60, 40}},
        {2, 100, 50, {121, 81}, {110, 65}},
        {1, 30, 40, {5, 6}, {35, 46}},
    };
    for (const Case& c : cases) {
        // The scale goes first because it determines the scroll range, and a scroll bar clamps
        // values outside its range.
        diagram->SetScale(c.scale);
        diagram->horizontalScrollBar()->setValue(c.scrollX);
        diagram->verticalScrollBar()->setValue(c.scrollY);
        got = {};
        QDragEnterEvent enter(c.at, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(View(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(c.at), Qt::CopyAction, mime.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(View(), &drop);
        EXPECT_EQ(QPoint(got.x, got.y), c.expected) << c.scale << " " << c.scrollX;
    }
    EXPECT_EQ(states.front(), dsDragEnter);

    // A refused drag drops nothing.
    acceptOver = false;
    got = {};
    // No drag enter comes before this drop, so the refusal must hold for the drop event alone.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(View(), &drop);
    EXPECT_EQ(got.x, -1);
}

TEST_F(DiagramTest, ScrollToObjectBringsItIntoView)
{
    diagram->AddAreaNote(0, 0, 10, 10, 0, ansSquare);
    TTkArea* far = diagram->AddAreaNote(1500, 1200, 40, 30, 0, ansSquare);
    TTkExpl* farExpl = diagram->AddExpl(2500, 100, 2450, 130, ansRound, ansPlain, false, 0, "44");
    for (double scale : {1.0, 2.0}) {
        diagram->SetScale(scale);
        // The last object lies at the origin, so the view also has to scroll back and not just
        // further out.
        for (TTkBase* o : std::initializer_list<TTkBase*>{far, farExpl, diagram->GetAreaNotes(0)}) {
            const QRectF r = o->BoundsRect();
            diagram->ScrollToObject(o);
            const QRectF view(diagram->viewport()->rect());
            // Both corners are mapped after the scrolling. Full containment can be asked for
            // because these objects stay smaller than the view even at scale 2.
            EXPECT_TRUE(view.contains(QRectF(diagram->DiagramToView(r.topLeft()), diagram->DiagramToView(r.bottomRight()))))
                << scale << " " << o->GetPlacement();
        }
    }
}

TEST_F(DiagramTest, RemovingAnObjectClearsTheSelection)
{
    TTkArea* a = diagram->AddAreaNote(40, 30, 50, 40, 0, ansSquare);
    TTkExpl* e = diagram->AddExpl(250, 100, 200, 150, ansRound, ansSquare, true, 0, "9");
    QTest::mouseClick(View(), Qt::LeftButton, {}, ViewPoint(60, 50));
    ASSERT_EQ(diagram->GetSelected(), a);
    diagram->RemoveObject(a);
    EXPECT_EQ(diagram->GetSelected(), nullptr);
    EXPECT_EQ(diagram->GetAreaCount(), 0);

    TTkDiagram other;
    TTkArea* foreign = other.AddAreaNote(1, 1, 1, 1, 0, ansSquare);
    // An object of another diagram and a null pointer are both ignored; the count in the other
    // diagram shows that the foreign area survived.
    diagram->RemoveObject(foreign);
    diagram->RemoveObject(nullptr);
    EXPECT_EQ(other.GetAreaCount(), 1);
    EXPECT_EQ(diagram->GetExplCount(), 1);
    diagram->RemoveObject(e);
    EXPECT_EQ(diagram->GetExplCount(), 0);
}

TEST_F(DiagramTest, ScaleIgnoresFactorsThatAreNotPositive)
{
    diagram->SetScale(1.5);
    // NaN is false in every ordered comparison, so a test written as "factor <= 0" would let it
    // through.
    for (double bad : {0.0, -1.0, std::nan("")}) {
        diagram->SetScale(bad);
        EXPECT_EQ(diagram->GetScale(), 1.5);
    }
    diagram->SetScale(1000);
    // Too large a factor is cut to 64, unlike the bad ones above, which leave the scale as it was.
    EXPECT_EQ(diagram->GetScale(), 64);
}

// Colours are Windows RGB values (red in the low byte); objects are drawn at the scale.
TEST_F(DiagramTest, DrawsObjectsInTheirColourAtTheScale)
{
    testutil::TempFolder folder;
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(0, 255, 0));
    ASSERT_TRUE(picture.save(QString::fromStdString(folder.File("back.png"))));
    diagram->LoadBackGround(folder.File("back.png"));
    EXPECT_EQ(diagram->BackGroundSize(), QSize(300, 200));
    diagram->AddAreaNote(20, 30, 40, 40, 0x0000FF, ansSquare);

    for (int scale : {1, 2}) {
        diagram->SetScale(scale);
        diagram->horizontalScrollBar()->setValue(0);
        diagram->verticalScrollBar()->setValue(0);
        const QImage shot = View()->grab().toImage();
        // The area spans 20 to 60 across and 30 to 70 down, so 20,50 is the middle of its left
        // side and 40,50 its centre. At scale 2 these are the pixels 40,100 and 80,100.
        EXPECT_EQ(shot.pixelColor(20 * scale, 50 * scale), QColor(255, 0, 0)) << scale;  // left edge
        EXPECT_EQ(shot.pixelColor(40 * scale, 50 * scale), QColor(0, 255, 0)) << scale;  // inside: the background
        EXPECT_EQ(shot.pixelColor(10, 10), QColor(0, 255, 0)) << scale;
    }
    // A file that is no picture leaves the old background.
    testutil::WriteFile(folder.File("bad.png"), "not a picture");
    EXPECT_THROW(diagram->LoadBackGround(folder.File("bad.png")), platform::Exception);
    EXPECT_THROW(diagram->LoadBackGround(folder.File("missing.emf")), platform::Exception);
    // The scale is still 2 here, so the size is that of the picture itself and not of its drawn
    // image.
    EXPECT_EQ(diagram->BackGroundSize(), QSize(300, 200));
    EXPECT_EQ(diagram->GetAreaCount(), 1);
}

TEST_F(DiagramTest, MetafileBackgroundsAreDrawn)
{
    WB_NEED_CORPUS();
    for (const char* name : {"emf/wmfpreview__bird.emf", "wmf/libwmf__arrow01.wmf"}) {
        // The name is appended without a separator, so the folder's path has to end with one.
        diagram->LoadBackGround(testutil::CorpusDir() + name);
        const QSize size = diagram->BackGroundSize();
        ASSERT_GT(size.width(), 0) << name;
        const QImage shot = View()->grab().toImage();
        int painted = 0;
        // Looks at every second pixel in both directions, within the part of the picture that the
        // view shows. A file that loads but draws nothing would leave these white.
        for (int y = 0; y < std::min(size.height(), shot.height()); y += 2)
            for (int x = 0; x < std::min(size.width(), shot.width()); x += 2)
                if (shot.pixelColor(x, y) != QColor(Qt::white)) ++painted;
        EXPECT_GT(painted, 0) << name;
    }
}

}  // namespace
