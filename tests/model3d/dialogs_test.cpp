// The 3D-model window's dialogs, driven as the user drives them: opened
// through the modal seam, typed into and clicked with QTest.
#include "callmarks/model3d/idasfwarning.h"
#include "callmarks/model3d/itempropertyunit.h"
#include "callmarks/model3d/noteformunit.h"

#include "platform/modal.h"
#include "platform/scriptedmodal.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <set>

namespace {

using platform::ScriptedModal;

// Expected texts are UTF-8 literals; decoding them here makes Cyrillic compare by character
// instead of by byte.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// findChildren searches the whole widget tree, so labels nested in the tab page are found too. The
// set frees the comparison from creation order, and labels with equal text count once.
std::set<QString> LabelTexts(QWidget& dialog)
{
    std::set<QString> texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) texts.insert(label->text());
    return texts;
}

// Shows the dialog through the seam; the script works on it while it is up.
template <class Dialog, class Script>
int ShowThrough(Dialog& dialog, Script script)
{
    ScriptedModal modal;
    modal.AnswerDialog([&](QDialog& shown) {
        // The dialog must be visible before the script runs, since some scripts check isVisible()
        // to tell whether a key has closed it.
        shown.show();
        script();
        // The handler itself decides nothing. An mrOk or mrCancel coming out of ShowModal
        // therefore stems from the dialog's own reaction to the script's keys and clicks.
        return platform::mrNone;
    });
    return dialog.ShowModal();
}

TEST(ItemPropertyForm, ShowsItsFieldsUnderOneTab)
{
    TItemPropertyForm form;
    EXPECT_EQ(form.windowTitle(), Q("Изделие"));
    EXPECT_EQ(form.size(), QSize(318, 189));
    ASSERT_EQ(form.PageControl->count(), 1);
    EXPECT_EQ(form.PageControl->tabText(0), Q("Изделие"));
    // The whole set is compared, so an extra label fails the test just as a missing one does.
    EXPECT_EQ(LabelTexts(form), (std::set<QString>{Q("Изделие/группа:"), Q("Обозначение:"), Q("Номер позиции:"),
                                                   Q("Ссылка:")}));
    EXPECT_FALSE(form.RefEd->isEnabled());
    EXPECT_TRUE(form.RefEd->isReadOnly());
    EXPECT_EQ(form.LinkBtn->text(), "...");
    EXPECT_EQ(form.LinkBtn->toolTip(), Q("Установить ссылку"));
    EXPECT_EQ(form.OKBtn->text(), Q("Применить"));
    EXPECT_EQ(form.CancelBtn->text(), Q("Отмена"));
}

TEST(ItemPropertyForm, EnterInAnEditConfirmsAndEscapeCancels)
{
    TItemPropertyForm form;
    // One form serves all the runs, so a result left from an earlier ShowModal would show up here:
    // the run after an mrCancel must still give mrOk.
    for (QLineEdit* edit : {form.NameEd, form.CodeEd, form.PosEd}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        EXPECT_EQ(ShowThrough(form, [&] {
                      testutil::TypeText(edit, Q("Вал"));
                      QTest::keyClick(edit, Qt::Key_Return);
                  }),
                  platform::mrOk);
        EXPECT_EQ(edit->text(), Q("Вал"));
        // Emptied so that the next two runs also show that Escape and Enter work with nothing
        // typed.
        edit->clear();
        EXPECT_EQ(ShowThrough(form, [&] { QTest::keyClick(edit, Qt::Key_Escape); }), platform::mrCancel);
        // Key_Enter is the keypad key, which Qt reports apart from Key_Return, so both need
        // handling.
        EXPECT_EQ(ShowThrough(form, [&] { QTest::keyClick(edit, Qt::Key_Enter); }), platform::mrOk);
    }
    EXPECT_EQ(ShowThrough(form, [&] { QTest::mouseClick(form.CancelBtn, Qt::LeftButton); }), platform::mrCancel);
    EXPECT_EQ(ShowThrough(form, [&] { QTest::mouseClick(form.OKBtn, Qt::LeftButton); }), platform::mrOk);
}

TEST(ItemPropertyForm, TheLinkButtonAsksTheHostAndShowsTheLinksText)
{
    TItemPropertyForm form;
    form.Reference = "doc:1";
    form.RefEd->setText("first");
    // OnSelectLink is still unset at this click, so the button has to cope with an empty callback.
    QTest::mouseClick(form.LinkBtn, Qt::LeftButton);
    EXPECT_EQ(form.Reference, "doc:1") << "without the host's chooser nothing changes";

    std::string asked;
    // The callback receives the present reference in current and hands back the new one through
    // chosen.
    form.OnSelectLink = [&](int kind, const std::string& current, std::string& chosen) {
        EXPECT_EQ(kind, 0);
        asked = current;
        chosen = "doc:7";
    };
    // Builds the display text from the reference, "doc:7" giving "Лист doc:7". The field shows
    // this text while Reference keeps the bare "doc:7".
    form.OnGetLinkText = [](const std::string& ref, std::string& text) { text = platform::FromUtf8("Лист ") + ref; };
    QTest::mouseClick(form.LinkBtn, Qt::LeftButton);
    EXPECT_EQ(asked, "doc:1");
    EXPECT_EQ(form.Reference, "doc:7");
    EXPECT_EQ(form.RefEd->text(), Q("Лист doc:7"));

    // OnGetLinkText is still installed and would turn an empty reference into "Лист ", so the
    // empty field below shows that this text is not used for an empty reference.
    form.OnSelectLink = [](int, const std::string&, std::string& chosen) { chosen.clear(); };
    QTest::mouseClick(form.LinkBtn, Qt::LeftButton);
    EXPECT_EQ(form.Reference, "");
    EXPECT_EQ(form.RefEd->text(), "") << "an empty reference empties the field";
}

TEST(NoteForm, OnlyTheInscriptionTakesEnterAndEscape)
{
    TNoteForm form;
    EXPECT_EQ(form.windowTitle(), Q("Выноска"));
    EXPECT_EQ(form.size(), QSize(322, 284));
    EXPECT_EQ(form.PageControl->tabText(0), Q("Изделие"));
    EXPECT_EQ(LabelTexts(form), (std::set<QString>{Q("Наименование:"), Q("Обозначение:"), Q("Надпись:"),
                                                   Q("Место установки:"), Q("Примечание:")}));
    EXPECT_TRUE(form.NameEd->isReadOnly());
    EXPECT_TRUE(form.CodeEd->isReadOnly());
    EXPECT_FALSE(form.CaptionEd->isReadOnly());

    // Order matters in this script: Return and Escape go to the memos first, the form must still
    // be up, and then Return in CaptionEd closes it with mrOk.
    EXPECT_EQ(ShowThrough(form, [&] {
                  QTest::keyClicks(form.PosMemo, "a");
                  QTest::keyClick(form.PosMemo, Qt::Key_Return);
                  QTest::keyClicks(form.PosMemo, "b");
                  QTest::keyClick(form.PosMemo, Qt::Key_Escape);
                  QTest::keyClick(form.CommentMemo, Qt::Key_Escape);
                  EXPECT_TRUE(form.isVisible()) << "the memos keep Enter and Escape";
                  QTest::keyClick(form.CaptionEd, Qt::Key_Return);
              }),
              platform::mrOk);
    // The line break shows that Return reached the memo as text, and the later Escape did not
    // discard what was typed.
    EXPECT_EQ(form.PosMemo->toPlainText(), "a\nb");
    EXPECT_EQ(ShowThrough(form, [&] { QTest::keyClick(form.CaptionEd, Qt::Key_Escape); }), platform::mrCancel);
    EXPECT_EQ(ShowThrough(form, [&] { QTest::mouseClick(form.OKBtn, Qt::LeftButton); }), platform::mrOk);
}

TEST(IDASFWarningForm, ListsTheMissingFilesAndAnyKeyCloses)
{
    TIDASFWarningForm form;
    EXPECT_EQ(form.windowTitle(), Q("Предупреждение"));
    EXPECT_EQ(form.size(), QSize(276, 159));
    EXPECT_EQ(form.Label1->text(), Q("Импортируемая модель повреждена, отсутствуют \nследующие компоненты:"));
    EXPECT_TRUE(form.List->isReadOnly());
    EXPECT_EQ(form.List->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form.SpeedButton1->text(), Q("Продолжить"));
    form.SetFiles({"a.idg", platform::FromUtf8("вал.stl")});
    // Names are joined by a line break with none after the last, so two files make exactly two
    // lines.
    EXPECT_EQ(form.List->toPlainText(), Q("a.idg\nвал.stl"));

    EXPECT_EQ(ShowThrough(form, [&] { QTest::keyClick(form.List, Qt::Key_X); }), platform::mrOk);
    // Escape gives mrOk like the other keys; this dialog has no cancelling key to tell apart.
    EXPECT_EQ(ShowThrough(form, [&] { QTest::keyClick(form.List, Qt::Key_Escape); }), platform::mrOk);
    // Shift alone carries no text and leaves the dialog open. Space then goes to the form itself
    // instead of the list, so keys must close it whichever of the two receives them.
    EXPECT_EQ(ShowThrough(form, [&] {
                  QTest::keyClick(form.List, Qt::Key_Shift);
                  EXPECT_TRUE(form.isVisible()) << "a key that types nothing";
                  QTest::keyClick(&form, Qt::Key_Space);
              }),
              platform::mrOk);
    EXPECT_EQ(ShowThrough(form, [&] { QTest::mouseClick(form.SpeedButton1, Qt::LeftButton); }), platform::mrOk);
    EXPECT_EQ(form.List->toPlainText(), Q("a.idg\nвал.stl")) << "keys do not change the list";
}

}  // namespace
