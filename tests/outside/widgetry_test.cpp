/*
 * Checks two widgets, a combo box for a percentage scale and a table whose columns are addressed
 * by heading, from both sides: calls made by code and input made by the user. Each fixture counts
 * the widget's events, and much of the checking is about which side may raise them. The box keeps
 * its shown text and its numeric scale as separate state, so both are compared after an entry. The
 * table has two events, one for resizing by the user and a broader one for changes.
 */
#include "outside/widgetry/ctresizetable.h"
#include "outside/widgetry/orbscalecombobox.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The scale box as the schema editor sets it up.
class ScaleBoxTest : public testing::Test {
protected:
    void SetUp() override
    {
        box.SetItems({"500%", "200%", "150%", "100%", "75%", "50%", "25%"});
        box.SetText("100%");
        box.SetValue(100);
        box.SetMinValue(0);
        box.SetMaxValue(1000);
        // Set after the initial values, so the count starts at zero for each test.
        box.SetOnChange([this](QObject* sender) {
            EXPECT_EQ(sender, &box);
            ++changes;
        });
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        // Gives the last step of the typing test a focus to take away.
        box.setFocus();
    }

    void TypeAndEnter(const char* text)
    {
        // Typed characters go in at the cursor, so the old text has to be removed first. The entry
        // takes effect with Return.
        box.lineEdit()->selectAll();
        QTest::keyClick(box.lineEdit(), Qt::Key_Delete);
        QTest::keyClicks(box.lineEdit(), text);
        QTest::keyClick(box.lineEdit(), Qt::Key_Return);
    }

    TOrbScaleComboBox box;
    int changes = 0;
};

TEST_F(ScaleBoxTest, StartsWithTheCallersItemsAndValue)
{
    ASSERT_EQ(box.count(), 7);
    EXPECT_EQ(box.itemText(0), "500%");
    EXPECT_EQ(box.GetText(), "100%");
    EXPECT_EQ(box.GetScale(), 100);
    EXPECT_EQ(box.GetMinValue(), 0);
    EXPECT_EQ(box.GetMaxValue(), 1000);
}

TEST_F(ScaleBoxTest, PickingAnItemChangesTheScale)
{
    // Item 3 is "100%", the middle of the steps below: up to 150%, then down twice through 100% to
    // 75%.
    box.setCurrentIndex(3);
    changes = 0;
    QTest::keyClick(&box, Qt::Key_Up);  // 150%
    EXPECT_EQ(box.GetScale(), 150);
    EXPECT_EQ(changes, 1);
    QTest::keyClick(&box, Qt::Key_Down);
    QTest::keyClick(&box, Qt::Key_Down);  // 75%
    EXPECT_EQ(box.GetScale(), 75);
    EXPECT_EQ(changes, 3);
    // Choosing by item index from code does not count as the user's choice.
    box.setCurrentIndex(0);
    EXPECT_EQ(box.GetScale(), 500);
    EXPECT_EQ(changes, 3);
}

TEST_F(ScaleBoxTest, TypedValuesAreTakenOrRefused)
{
    // The rows build on each other: a refused entry must bring back the value and text of the last
    // accepted one, so 1001 after 1000 shows "1000%". The final "150" equals the current scale and
    // still counts as a change, because the user confirmed it.
    struct Case { const char* typed; bool taken; int scale; const char* shown; } cases[] = {
        {"250", true, 250, "250%"},      {"75%", true, 75, "75%"},         {" 30 % ", true, 30, "30%"},
        {"0", true, 0, "0%"},            {"1000", true, 1000, "1000%"},    {"1001", false, 1000, "1000%"},
        {"-5", false, 1000, "1000%"},    {"abc", false, 1000, "1000%"},    {"12.5", false, 1000, "1000%"},
        {"%", false, 1000, "1000%"},     {"150%", true, 150, "150%"},      {"99999999999", false, 150, "150%"},
        {"150", true, 150, "150%"},
    };
    int taken = 0;
    for (const auto& c : cases) {
        TypeAndEnter(c.typed);
        taken += c.taken;
        EXPECT_EQ(box.GetScale(), c.scale) << c.typed;
        EXPECT_EQ(box.GetText(), c.shown) << c.typed;
        EXPECT_EQ(changes, taken) << c.typed;
    }
    // Leaving the box without typing is no change.
    box.clearFocus();
    EXPECT_EQ(changes, taken);
}

TEST_F(ScaleBoxTest, CodeSetsTheValueWithinTheRange)
{
    box.SetMaxValue(500);
    // Code gets its value clamped, 900 to 500, whereas a typed value above the maximum is refused.
    box.SetValue(900);
    EXPECT_EQ(box.GetScale(), 500);
    EXPECT_EQ(box.GetText(), "500%");
    box.SetText("25%");
    EXPECT_EQ(box.GetScale(), 25);
    // Text that is no number is shown as it is, while the scale keeps its last value of 25. Text
    // and scale may therefore disagree after SetText.
    box.SetText("много");
    EXPECT_EQ(box.GetScale(), 25);
    EXPECT_EQ(box.GetText(), "много");
    box.SetItems({"10%", "20%"});  // new items leave value and text alone
    EXPECT_EQ(box.GetScale(), 25);
    EXPECT_EQ(box.GetText(), "много");
    EXPECT_EQ(changes, 0);
}

class ResizeTableTest : public testing::Test {
protected:
    void SetUp() override
    {
        table.resize(600, 120);
        table.SetNotify([this] { ++notified; });
        table.SetOnChange([this](QObject*) { ++changed; });
        table.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    }

    TCtResizeTable table;
    int notified = 0;
    int changed = 0;
};

TEST_F(ResizeTableTest, ColumnsAreFoundByHeading)
{
    // AddColumn returns the new column's index. A width of -1 asks for a default, which has to
    // come out positive, as the second column shows.
    EXPECT_EQ(table.AddColumn("№ поз.", -1), 0);
    EXPECT_EQ(table.AddColumn("Наименование", -1), 1);
    EXPECT_EQ(table.AddColumn("Кол.", 40), 2);
    EXPECT_EQ(table.IndexOf("Наименование"), 1);
    EXPECT_EQ(table.IndexOf("Нет такой"), -1);
    EXPECT_EQ(table.GetHRSizes2("Кол."), 40);
    EXPECT_GT(table.GetHRSizes2("Наименование"), 0);
    // A negative width tells a missing column apart from a real one.
    EXPECT_LT(table.GetHRSizes2("Нет такой"), 0);

    table.SetHRSizes(0, 70);
    table.SetHRSizes2("Наименование", 250);
    EXPECT_EQ(table.GetHRSizes(0), 70);
    EXPECT_EQ(table.GetHRSizes2("Наименование"), 250);
    // Columns that do not exist and negative widths change nothing.
    table.SetHRSizes(5, 10);
    table.SetHRSizes(-1, 10);
    table.SetHRSizes2("Нет такой", 10);
    table.SetHRSizes(0, -3);
    EXPECT_EQ(table.GetHRSizes(0), 70);
    EXPECT_EQ(table.ColumnCount(), 3);

    // Renaming keeps the column's place and its width of 40; only the lookup by the old heading
    // stops working.
    table.SetColumns2("Кол.", "Количество");
    EXPECT_EQ(table.IndexOf("Кол."), -1);
    EXPECT_EQ(table.IndexOf("Количество"), 2);
    EXPECT_EQ(table.GetHRSizes2("Количество"), 40);
    table.RemoveColumn("№ поз.");
    table.RemoveColumn("Нет такой");
    EXPECT_EQ(table.ColumnCount(), 2);
    EXPECT_EQ(table.Heading(0), "Наименование");
    // Removing the first column moves the later ones down by one, so an index kept from before is
    // no longer valid.
    EXPECT_EQ(table.IndexOf("Количество"), 1);

    EXPECT_EQ(notified, 0);  // the notification is for the user's resizing only
    EXPECT_GT(changed, 0);
}

TEST_F(ResizeTableTest, UserResizingNotifiesOnce)
{
    table.AddColumn("А", 100);
    table.AddColumn("Б", 100);
    QHeaderView* header = table.horizontalHeader();
    // The last pixel of the first column, where the header lets the user grab the border. For a
    // column 100 wide that starts at 0 this is 99.
    const int edge = header->sectionViewportPosition(0) + header->sectionSize(0) - 1;
    const int y = header->height() / 2;
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    QTest::mouseMove(header->viewport(), QPoint(edge + 20, y));
    QTest::mouseMove(header->viewport(), QPoint(edge + 40, y));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge + 40, y));
    EXPECT_EQ(table.GetHRSizes2("А"), 140);
    EXPECT_EQ(table.GetHRSizes2("Б"), 100);
    // Two moves of 20 pixels each make the column 140 wide but give a single notification.
    EXPECT_EQ(notified, 1);

    // A click on a heading is no resize; the cleared second event stays silent.
    table.SetOnChange(nullptr);
    // The border now lies at 140, so 150 is inside the second heading.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(150, y));
    // Changes a width while the change event is cleared, so the table must cope with having no
    // handler to call.
    table.SetHRSizes(1, 60);
    EXPECT_EQ(notified, 1);
}

}  // namespace
