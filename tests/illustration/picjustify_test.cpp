// The framing window on a real picture: what it writes into the element
// and the picture it leaves, driven through its buttons.
#include "callmarks/illustration/picjustifyunit.h"

#include "callmarks/illustration/convparamsunit.h"
#include "callmarks/illustration/openillustrationunit.h"

#include "groundkit/xmlunit.h"
#include "outside/plotboard/tkdiagram.h"
#include "outside/widgetry/orbscalecombobox.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/screen.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/scriptedmodal.h"
#include "platform/text.h"
#include "tests/illustration/metafilebuild.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace platform;

namespace {

// The window reads the picture named in the element and writes its result under the same file name
// into the TEMP folder. Tests use two folders, work for the source and temp for the result, so the
// two never collide.
class PicJustifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetScreen(TScreenInfo{1920, 1080, 96});
        // A comma is set on purpose: it shows that the scale is written with the current
        // separator, as in "1,5".
        SetDecimalSeparator(',');
        // The value is copied into a string because the pointer from getenv may become invalid
        // once setenv changes the variable.
        oldTemp = std::getenv("TEMP") ? std::getenv("TEMP") : "";
        setenv("TEMP", temp.Path().c_str(), 1);
        testutil::WriteFile(work.File("plan.emf"), mfbuild::Emf(640, 480, {mfbuild::Rec(27, {0, 0}), mfbuild::Rec(54, {600, 400})}));
        element.SetFElementName("notes_schema");
        element.Attributes().SetFAttr("pic_file", work.File("plan.emf"));
    }
    void TearDown() override
    {
        // Screen, separator and environment belong to the whole process and would otherwise leak
        // into the tests that run afterwards.
        ResetScreen();
        SetDecimalSeparator('.');
        setenv("TEMP", oldTemp.c_str(), 1);
    }
    std::string Attr(const char* name) const { return element.Attributes().GetFAttr(name); }
    // Opens the window and runs the script on it while it shows.
    void Open(std::function<void(TPicJustifyForm&)> script)
    {
        modal.AnswerDialog([&form = form, script](QDialog&) {
            script(form);
            return mrNone;
        });
        form.OpenWithElement(&element);
    }
    static void Click(QPushButton* b)
    {
        ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    static void ChooseScale(TPicJustifyForm& f, const char* item)
    {
        // Setting the index from code does not emit activated, which Qt keeps for choices made by
        // the user, so the signal is sent by hand. The text must match a list item exactly, or
        // findText returns -1.
        f.OrbScaleComboBox->setCurrentIndex(f.OrbScaleComboBox->findText(item));
        emit f.OrbScaleComboBox->activated(f.OrbScaleComboBox->currentIndex());
    }

    testutil::TempFolder work, temp;
    std::string oldTemp;
    TXMLElement element;
    ScriptedModal modal;
    TPicJustifyForm form;
};

TEST_F(PicJustifyTest, CancelInTheFirstStepKeepsTheWholePicture)
{
    Open([](TPicJustifyForm& f) {
        EXPECT_EQ(f.StepInfoPanel->text().toStdString(), "  Укажите рабочую область");
        EXPECT_FALSE(f.PrevButton->isEnabled());
        EXPECT_TRUE(f.NextButton->isEnabled());
        EXPECT_FALSE(f.OkSpeedBtn->isEnabled());
        EXPECT_EQ(f.OrbScaleComboBox->currentText(), "100%");
        Click(f.CancelBtn);
    });
    EXPECT_EQ(modal.Last().caption, FromUtf8("Настройка изображения"));
    // No frame was set, so the whole 640 by 480 picture is recorded at scale 1.
    EXPECT_EQ(Attr("clip_x"), "0");
    EXPECT_EQ(Attr("clip_y"), "0");
    EXPECT_EQ(Attr("clip_cx"), "640");
    EXPECT_EQ(Attr("clip_cy"), "480");
    EXPECT_EQ(Attr("clip_scale"), "1");
    // The path already points into TEMP although no file is left there, as the check below
    // confirms. Only a cancel after the first step leaves a cropped picture.
    EXPECT_EQ(Attr("pic_file"), temp.File("plan.emf"));
    EXPECT_FALSE(element.Attributes().IndexOfName("out_file") >= 0);
    EXPECT_FALSE(std::filesystem::exists(temp.File("plan.emf")));
    EXPECT_EQ(form.AreaDiagram->GetAreaCount(), 0);
}

TEST_F(PicJustifyTest, AreaThenScaleGiveTheScaledCrop)
{
    struct Case {
        const char* scale;
        int x, y, w, h;
        const char* clipScale;
        int width, height;
    } cases[] = {
        {"150%", 10, 20, 300, 200, "1,5", 450, 300},
        {"75%", 0, 0, 101, 41, "0,75", 76, 31},  // 75.75 and 30.75 to the nearest
        {"100%", 5, 5, 60, 70, "1", 60, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        // The previous pass redirected pic_file to the result in TEMP, so the source is put back
        // before each case; otherwise the next crop would start from an already cut picture.
        element.Attributes().SetFAttr("pic_file", work.File("plan.emf"));
        Open([&c](TPicJustifyForm& f) {
            // The bounds go into the clip attributes unscaled. The scale only changes the size of
            // the written picture: 300 by 200 at 150% gives 450 by 300, while clip_cx stays 300.
            f.AreaObject->SetBounds(c.x, c.y, c.w, c.h);
            Click(f.NextButton);
            EXPECT_EQ(f.StepInfoPanel->text().toStdString(), "  Установите оптимальный масштаб при просмотре на экране");
            EXPECT_TRUE(f.PrevButton->isEnabled());
            EXPECT_FALSE(f.NextButton->isEnabled());
            // isVisibleTo asks whether the widget would show if the form did, so the check does
            // not depend on the form itself being on screen.
            EXPECT_TRUE(f.ScaleDiagram->isVisibleTo(&f));
            EXPECT_FALSE(f.AreaDiagram->isVisibleTo(&f));
            EXPECT_EQ(f.ScaleDiagram->BackGroundSize(), QSize(c.w, c.h));
            ChooseScale(f, c.scale);
            Click(f.OkSpeedBtn);
        });
        EXPECT_EQ(Attr("clip_x"), std::to_string(c.x));
        EXPECT_EQ(Attr("clip_y"), std::to_string(c.y));
        EXPECT_EQ(Attr("clip_cx"), std::to_string(c.w));
        EXPECT_EQ(Attr("clip_cy"), std::to_string(c.h));
        EXPECT_EQ(Attr("clip_scale"), c.clipScale);
        EXPECT_EQ(Attr("pic_file"), temp.File("plan.emf"));
        TMetafile out;
        out.LoadFromFile(temp.File("plan.emf"));
        EXPECT_EQ(out.Width(), c.width);
        EXPECT_EQ(out.Height(), c.height);
    }
}

// The guide's pictures of both steps on the bundled drawing, the frame
// around all of it: run with WB_SCREENSHOTS set to the folder (docs/) to
// write them; skipped otherwise.
TEST_F(PicJustifyTest, ScreenshotsForTheGuide)
{
    const char* out = std::getenv("WB_SCREENSHOTS");
    if (!out) GTEST_SKIP() << "WB_SCREENSHOTS not set";
    // Three parent steps lead from the test data folder to the folder that holds resources/.
    const std::string drawing =
        std::filesystem::path(testutil::DataDir()).parent_path().parent_path().parent_path().string() +
        "/resources/samples/bracket.dxf";
    TXMLElement converted;
    converted.SetFElementName("notes_schema");
    converted.Attributes().SetFAttr("directory", ExcludeTrailingPathDelimiter(work.Path()));
    // The framing window takes a picture, not a drawing, so the DXF is converted first with
    // default settings. The conversion leaves a bare file name, hence the join with the work
    // folder on the next line.
    ASSERT_TRUE(ConvertSourceToPicture(&converted, TConversionSettings(), drawing));
    element.Attributes().SetFAttr("pic_file", work.File(converted.Attributes().GetFAttr("pic_file")));
    const std::string folder = IncludeTrailingPathDelimiter(out);
    // The expectations in the script count only if it runs. The flag turns a window that never
    // opened into a failure instead of a silent pass.
    bool shown = false;
    Open([&](TPicJustifyForm& f) {
        shown = true;
        // Must be set before show(): the window is then laid out and painted as usual without
        // appearing on the desktop.
        f.setAttribute(Qt::WA_DontShowOnScreen);
        f.resize(600, 430);
        f.show();
        ChooseScale(f, "50%");
        const QSize picture = f.AreaDiagram->BackGroundSize();
        const int margin = 4;
        // The frame keeps 4 units clear on each side, so a picture 400 wide would get a frame of
        // 392 starting at 4.
        f.AreaObject->SetBounds(margin, margin, picture.width() - 2 * margin, picture.height() - 2 * margin);
        f.AreaDiagram->SetSelected(f.AreaObject);  // as after the user has dragged it
        // Lets pending layout and paint events run before the window is grabbed.
        QCoreApplication::processEvents();
        EXPECT_TRUE(f.grab().save(QString::fromStdString(folder + "wizard-framing-area.png")));
        Click(f.NextButton);
        ChooseScale(f, "50%");
        QCoreApplication::processEvents();
        EXPECT_TRUE(f.grab().save(QString::fromStdString(folder + "wizard-framing-scale.png")));
        Click(f.CancelBtn);
    });
    EXPECT_TRUE(shown);
}

TEST_F(PicJustifyTest, BackAndNextCropAnewFromTheSource)
{
    Open([](TPicJustifyForm& f) {
        f.AreaObject->SetBounds(0, 0, 100, 100);
        Click(f.NextButton);
        Click(f.PrevButton);
        EXPECT_EQ(f.StepInfoPanel->text().toStdString(), "  Укажите рабочую область");
        EXPECT_TRUE(f.AreaDiagram->isVisibleTo(&f));
        // The second frame is larger than the first crop of 100 by 100 and starts elsewhere. A 200
        // by 150 result can therefore only be cut from the source picture, not from the earlier
        // crop.
        f.AreaObject->SetBounds(40, 30, 200, 150);
        Click(f.NextButton);
        // Cancelling in the second step still keeps the crop and its attributes, at scale 1.
        Click(f.CancelBtn);
    });
    EXPECT_EQ(Attr("clip_x"), "40");
    EXPECT_EQ(Attr("clip_cx"), "200");
    EXPECT_EQ(Attr("clip_scale"), "1");
    TMetafile out;
    out.LoadFromFile(temp.File("plan.emf"));
    EXPECT_EQ(out.Width(), 200);
    EXPECT_EQ(out.Height(), 150);
}

TEST_F(PicJustifyTest, BlankOrBrokenPictures)
{
    element.Attributes().SetFAttr("pic_file", "  ");
    // Called directly instead of through Open, since no dialog is expected and no answer should be
    // left waiting. A name made of spaces counts as blank and leaves the element without clip
    // attributes.
    form.OpenWithElement(&element);
    EXPECT_TRUE(modal.Log().empty());
    EXPECT_FALSE(element.Attributes().IndexOfName("clip_x") >= 0);

    testutil::WriteFile(work.File("bad.emf"), "not a picture");
    element.Attributes().SetFAttr("pic_file", work.File("bad.emf"));
    EXPECT_THROW(form.OpenWithElement(&element), platform::Exception);
    EXPECT_TRUE(modal.Log().empty());
    // The failure comes after out_file is set but before the window opens, so the attribute
    // remains in the element. A normal run ends without it.
    EXPECT_EQ(Attr("out_file"), temp.File("bad.emf"));
}

}  // namespace
