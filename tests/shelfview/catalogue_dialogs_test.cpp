// The link and version dialogs of the catalogue tree, shown on screen
// (offscreen) and driven with keys and the mouse as a user would.
#include "shelfview/zep_catalogue_debugdlg.h"
#include "shelfview/zep_catalogue_viewer_linkselectdlg.h"

#include "groundkit/xmlunit.h"
#include "platform/text.h"

#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Holds one dialog and two elements that serve as link targets. The tests tell the targets apart
// by address, so the elements may stay empty.
class LinkDialog : public testing::Test {
protected:
    // Key and mouse events need a window that is really exposed, so this waits for it. It returns
    // void because ASSERT_TRUE demands that.
    void Show()
    {
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }

    void AddTwo()
    {
        // The Cyrillic caption needs converting to the platform layer's encoding; the plain ASCII
        // one below does not.
        dialog.AddLink(platform::FromUtf8("Болт М6"), &first);
        dialog.AddLink("Washer", &second);
    }

    // Where a user double-clicks the entry.
    QPoint EntryPoint(int row) const
    {
        return dialog.LinksLB->visualItemRect(dialog.LinksLB->item(row)).center();
    }

    // Declared before the dialog and so destroyed after it, because the dialog hands back their
    // addresses.
    TXMLElement first, second;
    TCatalogueViewerLinkSelectForm dialog;
};

TEST_F(LinkDialog, LooksAsDesigned)
{
    AddTwo();
    Show();
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.size(), QSize(372, 206));
    EXPECT_EQ(dialog.font().family(), "Tahoma");
    EXPECT_EQ(dialog.Label1->text().toStdString(), "Выберите из списка ссылку для перехода:");
    EXPECT_EQ(dialog.Label1->geometry(), QRect(4, 3, 218, 13));
    EXPECT_EQ(dialog.SpeedButton1->geometry(), QRect(354, 2, 16, 16));
    EXPECT_EQ(dialog.SpeedButton1->toolTip().toStdString(), "Отмена");
    EXPECT_EQ(dialog.LinksLB->geometry(), QRect(4, 19, 364, 182));
    EXPECT_EQ(dialog.LinksLB->item(0)->text().toStdString(), "Болт М6");
    // The list takes the focus on opening, so arrow keys and Enter work without a click first.
    EXPECT_TRUE(dialog.LinksLB->hasFocus());
}

TEST_F(LinkDialog, EnterTakesTheSelectedEntryOnly)
{
    Show();
    QTest::keyClick(dialog.LinksLB, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()) << "an empty list";
    AddTwo();
    // Takes the selection away, so that Enter meets a filled list with no current entry.
    dialog.LinksLB->setCurrentRow(-1);
    QTest::keyClick(dialog.LinksLB, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()) << "no entry selected";
    EXPECT_EQ(dialog.SelectedObject(), nullptr);
    // From no selection the first Down goes to row 0 and the second to row 1, hence the second
    // element below. Both Return and the keypad's Enter are tried in this test.
    QTest::keyClick(dialog.LinksLB, Qt::Key_Down);
    QTest::keyClick(dialog.LinksLB, Qt::Key_Down);
    QTest::keyClick(dialog.LinksLB, Qt::Key_Enter);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.SelectedObject(), &second);
}

TEST_F(LinkDialog, DoubleClickOnAnEntryTakesIt)
{
    AddTwo();
    Show();
    // The list is 182 high and its two entries end well above y = 170, so this hits empty space,
    // where a double click must not accept.
    QTest::mouseDClick(dialog.LinksLB->viewport(), Qt::LeftButton, {}, QPoint(5, 170));
    EXPECT_TRUE(dialog.isVisible()) << "below the entries";
    QTest::mouseClick(dialog.LinksLB->viewport(), Qt::LeftButton, {}, EntryPoint(0));
    QTest::mouseDClick(dialog.LinksLB->viewport(), Qt::LeftButton, {}, EntryPoint(0));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.SelectedObject(), &first);
}

TEST_F(LinkDialog, EscapeAndTheCrossCancel)
{
    AddTwo();
    Show();
    dialog.LinksLB->setCurrentRow(0);
    QTest::keyClick(dialog.LinksLB, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    // The same object is shown a second time, so closing must hide the dialog and not delete it.
    Show();
    QTest::mouseClick(dialog.SpeedButton1, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(VersionDialog, ShowsTheVersionAndClosesOnEscapeOnly)
{
    TCatalogueDebugForm dialog;
    // Before a version is set the label holds just its heading; SetVersion adds the version after
    // it.
    EXPECT_EQ(dialog.Label1->text(), "Catalogue version:");
    dialog.SetVersion("0.98 beta");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), "ZEPCatalogues");
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint) << "no close button";
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(dialog.size(), QSize(210, 31));
    EXPECT_EQ(dialog.Label1->text(), "Catalogue version: 0.98 beta");
    EXPECT_EQ(dialog.Label1->pos(), QPoint(10, 10));
    // The window has a fixed design width of 210, so a longer text could be cut off without this
    // check.
    EXPECT_LE(dialog.Label1->sizeHint().width(), dialog.Label1->width()) << "the whole text shows";
    // Keys that commonly press a button or confirm a dialog, and one ordinary letter, must leave
    // it open.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_A}) {
        QTest::keyClick(&dialog, Qt::Key(key));
        EXPECT_TRUE(dialog.isVisible()) << key;
    }
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
