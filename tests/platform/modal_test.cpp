/*
 * Checks how requests to the user travel through the object that Modal() returns. While a
 * ScriptedModal lives it takes that place, answers from its script and logs what was asked; its
 * destruction brings the previous object back. Without a script, MessageDlg opens a real message
 * box, which a timer answers from inside. The case of no desktop needs a separate program, run as
 * a child process.
 */
#include "platform/modal.h"
#include "platform/scriptedmodal.h"
#include "tests/support/testutil.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace platform;

TEST(ModalSeam, ScriptAnswersAndRecordsEveryRequest)
{
    ScriptedModal seam;
    seam.AnswerMessage(mrYes);
    seam.AnswerFile("/tmp/x.emf");
    // The callback accepts the dialog and returns mrNone, so the mrOk expected below comes from
    // the dialog's own result.
    seam.AnswerDialog([](QDialog& d) { d.accept(); return mrNone; });

    EXPECT_EQ(MessageDlg("Удалить?", MsgDlgType::Confirmation, mbYes | mbNo, "Вопрос"), mrYes);
    std::string chosen;
    EXPECT_TRUE(Modal().ChooseFile({FileRequest::Open, "Открыть", "", "", "", "", nullptr}, chosen));
    EXPECT_EQ(chosen, "/tmp/x.emf");
    QDialog dialog;
    dialog.setObjectName("TestForm");
    EXPECT_EQ(Modal().ShowModal(dialog), mrOk);
    EXPECT_FALSE(Modal().OpenAssociated("/tmp/x.emf"));  // no answer scripted

    // The request without an answer is logged too: message, file, dialog and open make four, and
    // only the last counts as unanswered.
    ASSERT_EQ(seam.Log().size(), 4u);
    EXPECT_EQ(seam.Log()[0].text, "Удалить?");
    EXPECT_EQ(seam.Log()[0].caption, "Вопрос");
    EXPECT_EQ(seam.Log()[0].buttons, unsigned(mbYes | mbNo));
    EXPECT_EQ(seam.Log()[2].text, "TestForm");
    EXPECT_EQ(seam.Unanswered(), 1);
}

TEST(ModalSeam, RemovingTheScriptRestoresThePreviousSeam)
{
    ModalSeam* before = &Modal();
    {
        ScriptedModal seam;
        EXPECT_EQ(&Modal(), &seam);
    }
    EXPECT_EQ(&Modal(), before);
}

// The desktop's message box: Enter presses the button asked for as the
// default, or the first when none was asked for.
TEST(ModalSeam, EnterPressesTheDefaultButtonOfAMessageBox)
{
    struct Case {
        // A defaultButton of 0 asks for no particular default.
        unsigned buttons, defaultButton;
        const char* seen;  // the default button's caption
        int result;
    };
    const Case cases[] = {
        {mbYes | mbNo, mbNo, "Нет", mrNo},
        {mbOK | mbCancel, mbCancel, "Отмена", mrCancel},
        {mbYes | mbNo, 0, "Да", mrYes},
    };
    for (const Case& c : cases) {
        QString seen;
        // MessageDlg does not return until the box is closed, so the key press is queued
        // beforehand and runs in the box's own event loop. The reference to seen stays valid
        // because the call ends within this pass.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            if (box->defaultButton()) seen = box->defaultButton()->text();
            // The key goes to the box, not to a button, so the box itself has to pick its default.
            QTest::keyClick(box, Qt::Key_Return);
        });
        EXPECT_EQ(MessageDlg("Удалить?", MsgDlgType::Confirmation, c.buttons, "Удаление", c.defaultButton), c.result);
        EXPECT_EQ(seen, QString::fromUtf8(c.seen));
    }
}

// A program without the GUI part has nobody to ask: each request fails with
// what it asked, and no answer is made up for the user.
TEST(ModalSeam, WithoutTheDesktopARequestFailsWithWhatItAsked)
{
    QProcess child;
    child.start(QString::fromStdString(testutil::BinDir() + "nodesktop_child"), {});
    ASSERT_TRUE(child.waitForFinished(30000));
    // The child catches the exceptions and returns 0, so anything else means it crashed or let one
    // escape.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    // The whole output is compared, so an "answered" or "chose" line would fail the test.
    EXPECT_EQ(child.readAllStandardOutput().toStdString(),
              "failed: Overwrite the file?\n"
              "failed: Cannot ask the user without a desktop: Open a picture\n");
}
