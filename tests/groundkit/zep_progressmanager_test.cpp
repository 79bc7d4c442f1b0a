// The progress window on the real widgets (offscreen): layout per style and
// width, buttons, the percentage, message pumping and the clicks.
#include "groundkit/zep_progressmanager.h"

#include "platform/text.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Checks the progress window through its manager: fixed coordinates, percentages, event delivery,
// click routing and lifetime. The tests build a manager, directly or with CreateProgressManager,
// drive it through its setters and read the widgets back from GetForm. Positions are compared as
// "x,y,width,height" strings relative to the parent, with " hidden" added from isHidden, which
// reports the widget's own flag, so a layout can be checked without showing the window. The window
// outlives its manager until deferred deletes run, so FlushDeletes is called after each test and
// wherever a test needs the form really gone.
std::string Geometry(const QWidget* w)
{
    const QRect r = w->geometry();
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + "," + std::to_string(r.width()) + "," +
           std::to_string(r.height()) + (w->isHidden() ? " hidden" : "");
}

// Runs the deferred deletes, so the released window really goes.
void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// TearDown runs after the managers local to the test body are destroyed, so the windows they
// released are deleted here and do not linger into the next test.
class ProgressTest : public testing::Test {
protected:
    void TearDown() override { FlushDeletes(); }
};

// Builds the manager directly, without the factory, to pin the defaults: the window is 51 wider
// than the default width of 300, and the panel sits 2 pixels in on each side, so 351x49 gives
// 347x45.
TEST_F(ProgressTest, FreshManagerHasTheSimpleLayout)
{
    TZEPProgressManager manager;
    const TZEPSyncWaitForm& f = *manager.GetForm();
    EXPECT_EQ(f.size(), QSize(351, 49));
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(manager.GetStyle(), psSimple);
    EXPECT_EQ(manager.GetMaxProgress(), 100);
    EXPECT_EQ(manager.GetWidth(), 300);
    EXPECT_TRUE(manager.GetAvailableActions().Empty());
    EXPECT_EQ(f.ProgressLbl->text(), "0%");
    EXPECT_EQ(Geometry(f.Panel), "2,2,347,45");
    EXPECT_EQ(f.CaptionLbl->text(), QString::fromUtf8("Производится синхронизация данных. Подождите пожалуйста ..."));
    EXPECT_TRUE(f.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(f.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(f.font().pixelSize(), 11);
    EXPECT_EQ(Geometry(f.Image1), "6,6,34,34");
    EXPECT_FALSE(f.Image1->pixmap().isNull());
    // All four buttons exist even when no action is available. Their tags run 0 to 3, and they
    // carry an icon and a hint but no text.
    const struct {
        const QToolButton* button;
        const char* hint;
        int tag;
    } buttons[] = {{f.CancelBtn, "Отменить", 0}, {f.PauseBtn, "Приостановить", 1}, {f.ResumeBtn, "Восстановить", 2},
                   {f.HelpBtn, "Помощь", 3}};
    for (const auto& b : buttons) {
        EXPECT_EQ(b.button->toolTip(), QString::fromUtf8(b.hint));
        EXPECT_EQ(b.button->property("Tag").toInt(), b.tag);
        EXPECT_TRUE(b.button->text().isEmpty());
        EXPECT_EQ(b.button->iconSize(), QSize(9, 9));
        EXPECT_EQ(b.button->size(), QSize(70, 13));
    }
}

// Covers the three styles without and with a button row. The row adds 18 pixels to the simple and
// progress windows (49 to 67) and 20 to the detailed one (63 to 83).
TEST_F(ProgressTest, LayoutByStyleAndButtons)
{
    // The separator is placed 21 above the bottom edge when there are buttons: 67 - 21 = 46 and 83
    // - 21 = 62. Hidden widgets are compared too, and they do not follow the width rule of shown
    // ones: the detail label is 310 wide while hidden and 295 when shown.
    const struct {
        TZEPProgressStyle style;
        TZEPProgressActions actions;
        QSize client;
        const char *caption, *detail, *percent, *bar, *line;
    } cases[] = {
        {psSimple, {}, {351, 49}, "47,17,295,13", "47,23,310,13 hidden", "8,43,32,13 hidden", "47,41,318,16 hidden",
         "4,60,339,1 hidden"},
        {psProgress, {}, {351, 49}, "47,6,295,13", "47,23,310,13 hidden", "47,25,32,13", "83,24,260,16",
         "4,60,339,1 hidden"},
        {psDetailedProgress, {}, {351, 63}, "47,6,295,13", "47,23,295,13", "8,43,32,13", "47,41,295,16",
         "4,60,339,1 hidden"},
        {psSimple, {paCancel}, {351, 67}, "47,17,295,13", "47,23,310,13 hidden", "8,43,32,13 hidden",
         "47,41,318,16 hidden", "4,46,339,1"},
        {psProgress, {paCancel}, {351, 67}, "47,6,295,13", "47,23,310,13 hidden", "47,25,32,13", "83,24,260,16",
         "4,46,339,1"},
        {psDetailedProgress, {paCancel}, {351, 83}, "47,6,295,13", "47,23,295,13", "8,43,32,13", "47,41,295,16",
         "4,62,339,1"},
    };
    for (const auto& c : cases) {
        const auto manager = CreateProgressManager(c.style, "Caption", nullptr, c.actions);
        const TZEPSyncWaitForm& f = *manager->GetForm();
        // Names the failing case by style number and action bits, since the loop would otherwise
        // report the same source line for all six.
        const std::string label = "style " + std::to_string(c.style) + " actions " + std::to_string(c.actions.Bits());
        EXPECT_EQ(f.size(), c.client) << label;
        EXPECT_EQ(Geometry(f.CaptionLbl), c.caption) << label;
        EXPECT_EQ(Geometry(f.DetailLbl), c.detail) << label;
        EXPECT_EQ(Geometry(f.ProgressLbl), c.percent) << label;
        EXPECT_EQ(Geometry(f.ProgressBar), c.bar) << label;
        EXPECT_EQ(Geometry(f.HorzLine), c.line) << label;
        // The panel keeps its 2 pixel margin at any height, so a window 83 high has a panel of 79.
        EXPECT_EQ(Geometry(f.Panel), "2,2,347," + std::to_string(c.client.height() - 4)) << label;
    }
}

// Cancel takes the right-hand place at 275. Pause and Resume share the next one, 71 further left
// (70 for the button and 1 for the gap), and move to 275 when Cancel is absent. Help stays at 3 on
// the left.
TEST_F(ProgressTest, ButtonPlacesFollowTheActions)
{
    // Asking for paResume alone still shows Pause and keeps Resume hidden: at the start there is
    // nothing to resume, so Resume only appears after a pause.
    const struct {
        TZEPProgressActions actions;
        const char *cancel, *pause, *resume, *help;
    } cases[] = {
        {{paCancel, paPause}, "275,49,70,13", "204,49,70,13", "204,49,70,13 hidden", "3,49,70,13 hidden"},
        {{paPause}, "275,49,70,13 hidden", "275,49,70,13", "275,49,70,13 hidden", "3,49,70,13 hidden"},
        {{paResume}, "275,49,70,13 hidden", "275,49,70,13", "275,49,70,13 hidden", "3,49,70,13 hidden"},
        {{paGetHelp}, "275,49,70,13 hidden", "275,49,70,13 hidden", "275,49,70,13 hidden", "3,49,70,13"},
        {{paCancel, paPause, paResume, paGetHelp}, "275,49,70,13", "204,49,70,13", "204,49,70,13 hidden",
         "3,49,70,13"},
    };
    for (const auto& c : cases) {
        const auto manager = CreateProgressManager(psProgress, "", nullptr, c.actions);
        const TZEPSyncWaitForm& f = *manager->GetForm();
        const std::string label = "actions " + std::to_string(c.actions.Bits());
        EXPECT_EQ(Geometry(f.CancelBtn), c.cancel) << label;
        EXPECT_EQ(Geometry(f.PauseBtn), c.pause) << label;
        EXPECT_EQ(Geometry(f.ResumeBtn), c.resume) << label;
        EXPECT_EQ(Geometry(f.HelpBtn), c.help) << label;
    }
}

// Widths outside 100 to 600 are pulled to the nearer limit, and the widgets follow the clamped
// value, not the one asked for.
TEST_F(ProgressTest, WidthIsClampedAndRelaysTheWindow)
{
    // The columns follow from the width w: labels and bar are w - 5, the line is w + 39 and Cancel
    // starts at w - 25. For 450 that gives 445, 489 and 425.
    const struct {
        int asked, width;
        const char *caption, *detail, *bar, *line, *cancel;
    } cases[] = {
        {50, 100, "47,6,95,13", "47,23,95,13", "47,41,95,16", "4,62,139,1", "75,65,70,13"},
        {1000, 600, "47,6,595,13", "47,23,595,13", "47,41,595,16", "4,62,639,1", "575,65,70,13"},
        {450, 450, "47,6,445,13", "47,23,445,13", "47,41,445,16", "4,62,489,1", "425,65,70,13"},
    };
    for (const auto& c : cases) {
        const auto manager = CreateProgressManager(psDetailedProgress, "", nullptr, {paCancel});
        manager->SetWidth(c.asked);
        const TZEPSyncWaitForm& f = *manager->GetForm();
        EXPECT_EQ(manager->GetWidth(), c.width);
        // The height stays at 83, because only the horizontal layout depends on the width.
        EXPECT_EQ(f.size(), QSize(c.width + 51, 83)) << c.asked;
        EXPECT_EQ(Geometry(f.CaptionLbl), c.caption) << c.asked;
        EXPECT_EQ(Geometry(f.DetailLbl), c.detail) << c.asked;
        EXPECT_EQ(Geometry(f.ProgressBar), c.bar) << c.asked;
        EXPECT_EQ(Geometry(f.HorzLine), c.line) << c.asked;
        EXPECT_EQ(Geometry(f.CancelBtn), c.cancel) << c.asked;
    }
}

// Progress is kept between 0 and the maximum, and the maximum is at least 1, so the share never
// divides by zero.
TEST_F(ProgressTest, PercentageAndBarFollowProgress)
{
    // Lowering the maximum pulls the progress down with it: 50 of the default 100 becomes 10 of
    // 10, shown as 100%. In the large case 25000000 * 100 is 2500000000, more than a signed 32-bit
    // integer holds, yet 83% must come out.
    const struct {
        std::vector<std::pair<char, int>> steps;  // 'm': SetMaxProgress, 'p': SetProgress
        int maximum, progress;
        const char* text;
    } cases[] = {
        {{{'m', 9}, {'p', 3}}, 9, 3, "33%"},
        {{{'m', 0}}, 1, 0, "0%"},
        {{{'m', 4}, {'p', 5}}, 4, 4, "100%"},
        {{{'p', 50}, {'m', 10}}, 10, 10, "100%"},
        {{{'p', -7}}, 100, 0, "0%"},
        {{{'m', 8}, {'p', 1}}, 8, 1, "12%"},  // 12.5: halves go to the even neighbour
        {{{'m', 8}, {'p', 3}}, 8, 3, "38%"},  // 37.5
        {{{'m', 200}, {'p', 1}}, 200, 1, "0%"},
        {{{'m', 30000000}, {'p', 25000000}}, 30000000, 25000000, "83%"},  // past 32-bit products
        {{{'m', 9}, {'p', 3}, {'m', 6}}, 6, 3, "50%"},  // a new maximum shows the new share
    };
    for (const auto& c : cases) {
        const auto manager = CreateProgressManager(psProgress, "Loading", nullptr, {});
        // The steps run in the order listed, and the order matters: {p 50, m 10} only tests the
        // pull-down if 50 is accepted first under the default maximum of 100.
        for (const auto& [op, value] : c.steps) {
            if (op == 'm') manager->SetMaxProgress(value);
            else manager->SetProgress(value);
        }
        const TZEPSyncWaitForm& f = *manager->GetForm();
        EXPECT_EQ(manager->GetMaxProgress(), c.maximum);
        EXPECT_EQ(manager->GetProgress(), c.progress);
        // The bar gets the raw maximum and value, not the percentage, so rounding affects the
        // label alone.
        EXPECT_EQ(f.ProgressBar->maximum(), c.maximum);
        EXPECT_EQ(f.ProgressBar->value(), c.progress);
        EXPECT_EQ(f.ProgressLbl->text().toStdString(), c.text);
    }
}

// The linked control is disabled while the window is visible and enabled again by hiding it or by
// destroying the manager.
TEST_F(ProgressTest, ShowShowsCaptionAndBarCentred)
{
    QWidget linked;
    // The caption goes in as single-byte text and must come out on the label as the Unicode string
    // compared below.
    auto manager = CreateProgressManager(psProgress, "\xC7\xE0\xE3\xF0\xF3\xE7\xEA\xE0", &linked, {});
    manager->SetMaxProgress(9);
    manager->Show();
    manager->SetProgress(3);
    const TZEPSyncWaitForm& f = *manager->GetForm();
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(manager->GetVisible());
    EXPECT_FALSE(linked.isEnabled());
    EXPECT_EQ(f.CaptionLbl->text(), QString::fromUtf8("Загрузка"));
    EXPECT_EQ(f.ProgressLbl->text(), "33%");
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    // Centres of integer rectangles are rounded, so a pixel of difference on each axis is allowed;
    // manhattanLength adds the two.
    EXPECT_LE((f.geometry().center() - centre).manhattanLength(), 2);

    // The window is now 200 wider, yet hiding and showing it again must bring it back at the same
    // position and not centre it anew.
    const QPoint placed = f.pos();
    manager->SetWidth(500);  // later size changes do not move the window
    manager->SetVisible(false);
    EXPECT_TRUE(linked.isEnabled());
    manager->SetVisible(true);
    EXPECT_EQ(f.pos(), placed);
    EXPECT_FALSE(linked.isEnabled());
    // The window is still visible here, so this checks that the destructor gives the linked
    // control back without a Hide before it.
    manager.reset();
    EXPECT_TRUE(linked.isEnabled());
}

// Each step is preceded by posting a zero timer, which can only fire if the step itself processes
// events. A count of 1 afterwards therefore means that the call pumped messages, and 0 that it did
// not.
TEST_F(ProgressTest, OnlyShowHideAndAChangedProgressLetEventsRun)
{
    TZEPProgressManager manager;
    int delivered = 0;
    const auto post = [&] { QTimer::singleShot(0, [&] { ++delivered; }); };
    // The steps share one manager, so their order counts: progress 0 is the value it already has,
    // 1 is a real change, and Hide needs the Show before it.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"same progress", [&] { manager.SetProgress(0); }},
        {"caption", [&] { manager.SetCaption("x"); }},
        {"detail", [&] { manager.SetDetail("y"); }},
        {"new progress", [&] { manager.SetProgress(1); }},
        {"show", [&] { manager.Show(); }},
        {"hide", [&] { manager.Hide(); }},
    };
    const int expected[] = {0, 0, 0, 1, 1, 1};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        delivered = 0;
        post();
        steps[i].second();
        EXPECT_EQ(delivered, expected[i]) << steps[i].first;
        // Without this, the timers of the three quiet steps would still be waiting and would be
        // counted in the "new progress" step.
        QCoreApplication::processEvents();  // clear what is left
    }
}

// An action left unhandled lets the window swap Pause and Resume itself. When the handler sets
// handled, or when there is no handler, the buttons stay as they were.
TEST_F(ProgressTest, ClicksReachTheOwner)
{
    const struct {
        const char* name;
        bool assigned, handle;
        // Members are named by pointer because each case creates its own form, so the table cannot
        // hold the buttons themselves.
        std::vector<QToolButton* TZEPSyncWaitForm::*> clicks;
        std::vector<TZEPProgressAction> received;
        bool pauseShown;
    } cases[] = {
        {"no handler", false, false, {&TZEPSyncWaitForm::PauseBtn}, {}, true},
        {"pause", true, false, {&TZEPSyncWaitForm::PauseBtn}, {paPause}, false},
        {"pause, resume", true, false, {&TZEPSyncWaitForm::PauseBtn, &TZEPSyncWaitForm::ResumeBtn}, {paPause, paResume},
         true},
        {"pause handled", true, true, {&TZEPSyncWaitForm::PauseBtn}, {paPause}, true},
        {"cancel, help", true, false, {&TZEPSyncWaitForm::CancelBtn, &TZEPSyncWaitForm::HelpBtn}, {paCancel, paGetHelp},
         true},
    };
    for (const auto& c : cases) {
        // paResume is not in the set, yet the second case can click Resume, because an unhandled
        // pause puts it in the place of Pause.
        auto manager = CreateProgressManager(psProgress, "", nullptr, {paCancel, paPause, paGetHelp});
        std::vector<TZEPProgressAction> received;
        if (c.assigned) {
            manager->OnAction = [&](TZEPProgressAction action, bool& handled) {
                // The flag must arrive as false, so a handler that ignores it gets the default
                // behaviour.
                EXPECT_FALSE(handled);
                received.push_back(action);
                handled = c.handle;
            };
        }
        manager->Show();
        TZEPSyncWaitForm& f = *manager->GetForm();
        for (QToolButton* TZEPSyncWaitForm::*button : c.clicks) QTest::mouseClick(f.*button, Qt::LeftButton);
        EXPECT_EQ(received, c.received) << c.name;
        // Exactly one of the two is shown at any time, which is why a single pauseShown decides
        // both checks.
        EXPECT_EQ(!f.PauseBtn->isHidden(), c.pauseShown) << c.name;
        EXPECT_EQ(!f.ResumeBtn->isHidden(), !c.pauseShown) << c.name;
        EXPECT_EQ(f.ResumeBtn->pos(), f.PauseBtn->pos()) << c.name;
    }
}

// The handler runs inside the button's click, so destroying the form at once would delete the
// button under its own event. The form has to wait for the deferred delete, while the linked
// control is enabled immediately.
TEST_F(ProgressTest, TheOwnerMayFreeTheManagerFromTheHandler)
{
    QWidget linked;
    auto manager = CreateProgressManager(psProgress, "", &linked, {paCancel, paPause});
    // The QPointer turns null when the form is deleted, which lets the test look at the form after
    // the manager that owned it is gone.
    QPointer<TZEPSyncWaitForm> form = manager->GetForm();
    manager->OnAction = [&](TZEPProgressAction, bool&) { manager.reset(); };
    manager->Show();
    QTest::mouseClick(form->PauseBtn, Qt::LeftButton);
    EXPECT_EQ(manager, nullptr);
    EXPECT_TRUE(linked.isEnabled());
    FlushDeletes();
    EXPECT_TRUE(form.isNull());
}

// A close request is refused while the manager lives. Destroying the manager hides the window at
// once and leaves the deletion to the event loop.
TEST_F(ProgressTest, TheUserCannotCloseTheWindowWhileTheManagerLives)
{
    auto manager = CreateProgressManager(psSimple, "", nullptr, {});
    manager->Show();
    QPointer<TZEPSyncWaitForm> form = manager->GetForm();
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    manager.reset();
    ASSERT_FALSE(form.isNull());  // released after the current event, not at once
    EXPECT_FALSE(form->isVisible());
    FlushDeletes();
    EXPECT_TRUE(form.isNull());
}

// The linked control is held by a unique_ptr so that it can die before the manager. Hide must then
// not try to enable it, and the manager reports no linked control.
TEST_F(ProgressTest, ALinkedControlThatGoesFirstIsForgotten)
{
    auto linked = std::make_unique<QWidget>();
    auto manager = CreateProgressManager(psSimple, "", linked.get(), {});
    manager->Show();
    EXPECT_FALSE(linked->isEnabled());
    linked.reset();
    manager->Hide();
    EXPECT_EQ(manager->GetLinkedControl(), nullptr);
}

}  // namespace
