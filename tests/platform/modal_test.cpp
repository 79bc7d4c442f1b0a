#include "platform/modal.h"
#include "platform/scriptedmodal.h"

#include <QDialog>
#include <gtest/gtest.h>

using namespace platform;

TEST(ModalSeam, ScriptAnswersAndRecordsEveryRequest)
{
    ScriptedModal seam;
    seam.AnswerMessage(mrYes);
    seam.AnswerFile("/tmp/x.emf");
    seam.AnswerDialog([](QDialog& d) { d.accept(); return mrNone; });

    EXPECT_EQ(MessageDlg("Удалить?", MsgDlgType::Confirmation, mbYes | mbNo, "Вопрос"), mrYes);
    std::string chosen;
    EXPECT_TRUE(Modal().ChooseFile({FileRequest::Open, "Открыть", "", "", "", "", nullptr}, chosen));
    EXPECT_EQ(chosen, "/tmp/x.emf");
    QDialog dialog;
    dialog.setObjectName("TestForm");
    EXPECT_EQ(Modal().ShowModal(dialog), mrOk);
    EXPECT_FALSE(Modal().OpenAssociated("/tmp/x.emf"));  // no answer scripted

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
