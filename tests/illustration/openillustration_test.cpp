// The open-illustration wizard on its real window: pages, buttons, keys,
// messages, dropped files, pasted pictures, the finish with and without a
// source drawing, and the legend parser.
#include "callmarks/illustration/openillustrationunit.h"

#include "callmarks/illustration/filenameedit.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/screen.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/scriptedmodal.h"
#include "platform/text.h"
#include "tests/illustration/metafilebuild.h"
#include "tests/outside/cadfixtures.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QToolButton>
#include <QClipboard>
#include <QDropEvent>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QUrl>

#include <filesystem>
#include <functional>

using namespace platform;

namespace {

// The unit's own strings are compared in the encoding that FromUtf8 yields, while Qt text is
// compared as UTF-8. Literals therefore pass through U only when they meet the unit's strings, not
// when they meet toStdString().
std::string U(const char* utf8) { return FromUtf8(utf8); }

TEST(LegendParser, PositionsAndNames)
{
    // Both lists run in parallel, one name per position, and a name is repeated for each position
    // that shares it: "1, 2 Болт М6" gives "Болт М6" twice. Words before the first position are
    // dropped, as in "Болт 1". Dashes and semicolons around a name go, and a double space shrinks
    // to one. 2147483648 is one past the largest signed 32-bit number, so it stays a word of the
    // name.
    struct Case {
        const char* legend;
        std::vector<const char*> positions, names;
    } cases[] = {
        {"1, 2 Болт М6 3 Гайка", {"1", "2", "3"}, {"Болт М6", "Болт М6", "Гайка"}},
        {"12. Вал", {"12"}, {"Вал"}},
        {"12.. Вал", {}, {}},
        {"IV - Корпус; V - Крышка", {"IV", "V"}, {"Корпус", "Крышка"}},
        {"iv Корпус", {}, {}},
        {"a Ось", {"a"}, {"Ось"}},
        {"Болт 1", {"1"}, {""}},
        {". Шайба", {""}, {"Шайба"}},
        {"1\tПлита\r\n2\nСтойка  верхняя", {"1", "2"}, {"Плита", "Стойка верхняя"}},
        {"+7 Штифт 2147483648 Винт", {"+7"}, {"Штифт 2147483648 Винт"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        std::vector<std::string> positions, names;
        // The vectors are new for each legend, so nothing left from an earlier case can pass for a
        // result.
        ParseCallmarks(U(c.legend), positions, names);
        std::vector<std::string> wantP, wantN;
        for (const char* p : c.positions) wantP.push_back(U(p));
        for (const char* n : c.names) wantN.push_back(U(n));
        EXPECT_EQ(positions, wantP);
        EXPECT_EQ(names, wantN);
    }
}

TEST(LegendParser, WordTests)
{
    // The removed field is what RemoveDelimeters leaves; caption is the verdict of IsCaption on
    // the word as written, delimiter included. Just one trailing dot or comma may go: "12."
    // becomes "12" and counts, while "12.." stays whole and does not. Roman numerals and single
    // Latin letters count in the cases here, but lower-case "xiv" and Cyrillic "Б" do not.
    struct Case {
        const char* word;
        const char* removed;
        bool caption;
    } cases[] = {
        {"12.", "12", true}, {"12,", "12", true}, {"1.5", "1.5", false}, {"12..", "12..", false},
        {"", "", true},      {".", "", true},     {",", "", true},       {"XIV", "XIV", true},
        {"xiv", "xiv", false}, {"Z", "Z", true},  {"Б", "Б", false},     {"-3", "-3", true},
        {"М", "М", false},   // Cyrillic, not the Roman thousand
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(RemoveDelimeters(U(c.word)), U(c.removed));
        EXPECT_EQ(IsCaption(U(c.word)), c.caption);
    }
    // An empty string passes as Roman, in line with "." counting as a caption once its dot is
    // gone. One letter outside the capitals, as in "IIa", spoils the whole word.
    EXPECT_TRUE(IsRomanNumerals(""));
    EXPECT_TRUE(IsRomanNumerals("MDCLXVI"));
    EXPECT_FALSE(IsRomanNumerals("IIa"));
}

// Each test plays a user on one wizard object. The form is a member, so it is built before SetUp
// runs and keeps its state between several Run calls in the same test.
class OpenImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The screen data and the decimal separator are shared by the whole process, so they are
        // set before each test instead of being taken from the machine.
        SetScreen(TScreenInfo{1920, 1080, 96});
        SetDecimalSeparator('.');
        // The wizard writes its pictures into the folder named by this attribute, which is stored
        // without the closing delimiter. Tests later look for the results through work.File().
        form.NotesSchema.Attributes().SetFAttr("directory", ExcludeTrailingPathDelimiter(work.Path()));
        testutil::WriteFile(src.File("plan.emf"), mfbuild::Emf(640, 480, {mfbuild::Rec(27, {0, 0}), mfbuild::Rec(54, {600, 400})}));
    }
    void TearDown() override { ResetScreen(); }
    // Runs the wizard with the body playing the user; true for OK.
    bool Run(std::function<void(TGOpenImageForm&)> body)
    {
        modal.AnswerDialog([this, body](QDialog& dialog) {
            dialog.show();
            body(form);
            // A body may end without closing the window, and that counts as Cancel. The visibility
            // check matters: rejecting a dialog that the body has already accepted would overwrite
            // its result.
            if (dialog.isVisible()) dialog.reject();
            return mrNone;
        });
        return form.Execute();
    }
    static void Click(QAbstractButton* b)
    {
        // A mouse click on a disabled button is swallowed silently, so the state is asserted
        // first. The assertion leaves only this helper; the test body goes on after the failure.
        ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    static void Drop(QWidget* target, const std::string& file)
    {
        // Both events only point to the data. It can live on the stack because sendEvent delivers
        // synchronously and returns before the function ends.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
        // The enter event goes first, as in a real drag, so the target can decide whether it takes
        // the data before the drop arrives.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }
    // Gives only the message boxes, each as "text | caption". The log also holds the wizard's own
    // dialog as entry 0, which is why tests that need the type of the first message read entry 1.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> texts;
        for (const auto& a : modal.Log())
            if (a.kind == ScriptedModal::Asked::Message) texts.push_back(a.text + " | " + a.caption);
        return texts;
    }

    testutil::TempFolder work, src;
    ScriptedModal modal;
    // Declared last, so it is destroyed first, while the scripted modal and the folders still
    // exist.
    TGOpenImageForm form;
};

TEST_F(OpenImageTest, FirstPageAsItOpens)
{
    Run([](TGOpenImageForm& f) {
        EXPECT_EQ(f.windowTitle().toStdString(), "Мастер загрузки изображения");
        EXPECT_EQ(f.Pages->currentIndex(), 0);
        EXPECT_TRUE(f.UseSourceCheckBox->isChecked());
        EXPECT_TRUE(f.SourceFilenameEdit->isEnabled());
        EXPECT_TRUE(f.SaveSrcDocCheckBox->isEnabled());
        EXPECT_FALSE(f.ImageFilenameEdit->isEnabled());
        EXPECT_FALSE(f.PrevButton->isEnabled());
        EXPECT_TRUE(f.NextButton->isEnabled());
        EXPECT_FALSE(f.OkSpeedBtn->isEnabled());
        EXPECT_TRUE(f.SourceFilenameEdit->Edit->isReadOnly());
        // The tick box switches between the two file fields: exactly one of them is enabled at a
        // time. Unticking it also enables OK on the first page, which stays disabled while a
        // source drawing is wanted.
        Click(f.UseSourceCheckBox);
        EXPECT_TRUE(f.OkSpeedBtn->isEnabled());
        EXPECT_TRUE(f.ImageFilenameEdit->isEnabled());
        EXPECT_FALSE(f.SourceFilenameEdit->isEnabled());
    });
    EXPECT_EQ(form.size(), QSize(513, 377));
}

TEST_F(OpenImageTest, BlankFieldsKeepTheUserOnTheFirstPage)
{
    Run([](TGOpenImageForm& f) {
        Click(f.NextButton);
        // FStep counts from 1 and the page index from 0, so step 1 is page 0. The refused Next
        // must move neither of them.
        EXPECT_EQ(f.FStep, 1);
        EXPECT_EQ(f.Pages->currentIndex(), 0);
        Click(f.UseSourceCheckBox);
        Click(f.NextButton);
        EXPECT_EQ(f.FStep, 1);
    });
    EXPECT_EQ(Messages(), (std::vector<std::string>{U("Не указан исходный документ. | Ошибка"),
                                                    U("Не указано имя файла. | Ошибка")}));
    EXPECT_EQ(modal.Log()[1].type, MsgDlgType::Warning);
}

TEST_F(OpenImageTest, PagesWithAndWithoutTheSource)
{
    // With a source the steps run 1, 2, 3. Without it Next goes from 1 straight to 3, and Prev
    // from 3 straight to 1.
    const std::string plan = src.File("plan.emf");
    Run([&](TGOpenImageForm& f) {
        Drop(f.SourceFilenameEdit, plan);
        EXPECT_EQ(f.GetSrcFileName(), plan);
        Click(f.NextButton);
        EXPECT_EQ(f.Pages->currentIndex(), 1);
        EXPECT_TRUE(f.PrevButton->isEnabled() && f.NextButton->isEnabled() && f.OkSpeedBtn->isEnabled());
        EXPECT_FALSE(f.WidthRxSpinEdit->isEnabled());
        Click(f.SrcResizeCheckBox);
        EXPECT_TRUE(f.WidthRxSpinEdit->isEnabled());
        Click(f.AutoCreateNotesCheckBox);
        // The three controls are joined with "or" under EXPECT_FALSE, so a single one left enabled
        // fails the check.
        EXPECT_FALSE(f.NotesRadioGroup->isEnabled() || f.SymCountRxSpinEdit->isEnabled() || f.SymSetEdit->isEnabled());
        Click(f.NextButton);
        EXPECT_EQ(f.Pages->currentIndex(), 2);
        EXPECT_FALSE(f.NextButton->isEnabled());
        Click(f.PrevButton);
        Click(f.PrevButton);
        EXPECT_EQ(f.Pages->currentIndex(), 0);
        // Without the source the conversion page is skipped both ways.
        Click(f.UseSourceCheckBox);
        Drop(f.SourceFilenameEdit, "/elsewhere.emf");  // disabled: takes nothing
        // The path dropped earlier survives the disabling of its field; only the new file is
        // refused.
        EXPECT_EQ(f.GetSrcFileName(), plan);
        Drop(f.ImageFilenameEdit, plan);
        Click(f.NextButton);
        EXPECT_EQ(f.FStep, 3);
        EXPECT_EQ(f.Pages->currentIndex(), 2);
        Click(f.PrevButton);
        EXPECT_EQ(f.FStep, 1);
        QTest::keyClick(f.NextButton, Qt::Key_Escape);
    });
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(form.Accepted);
}

TEST_F(OpenImageTest, ChooserButtonAsksForAFileWithItsFilter)
{
    // The file answer is queued before Run adds the dialog's answer, although the wizard opens
    // first and the chooser second. The log keeps the order of opening, so the chooser is entry 1.
    modal.AnswerFile(src.File("plan.emf"));
    Run([](TGOpenImageForm& f) { Click(f.SourceFilenameEdit->Button); });
    ASSERT_EQ(modal.Log()[1].kind, ScriptedModal::Asked::File);
    EXPECT_EQ(modal.Log()[1].file.filter, U("Иллюстрации (*.dxf,*.dwg,*.emf,*.wmf)|*.dxf;*.dwg;*.emf;*.wmf"));
    // Run ended in a Cancel here, yet the chosen name is still in the form.
    EXPECT_EQ(form.GetSrcFileName(), src.File("plan.emf"));
}

TEST_F(OpenImageTest, EnterWithoutASourceCancels)
{
    // Enter on the first page with the source field blank closes the wizard without a word,
    // whereas Next in the same state shows a message and stays.
    EXPECT_FALSE(Run([](TGOpenImageForm& f) { QTest::keyClick(f.UseSourceCheckBox, Qt::Key_Return); }));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(OpenImageTest, ReadyPictureWithALegendTypedInIt)
{
    const std::string plan = src.File("plan.emf");
    EXPECT_TRUE(Run([&](TGOpenImageForm& f) {
        Click(f.UseSourceCheckBox);
        Drop(f.ImageFilenameEdit, plan);
        Click(f.NextButton);
        f.FNRichEdit->setPlainText(QString::fromUtf8("1, 2 Болт М6 3 Гайка"));
        QTest::keyClick(f.FNRichEdit, Qt::Key_Return);  // the form sees Enter first
    }));
    EXPECT_FALSE(form.GetUseSrcFile());
    EXPECT_EQ(form.GetPicFileName(), plan);
    ASSERT_EQ(form.NotesSchema.Count(), 3);
    const char* names[] = {"Болт М6", "Болт М6", "Гайка"};
    for (int i = 0; i < 3; ++i) {
        const TXMLElement* e = form.NotesSchema.Items(i);
        // Elements made from a typed legend have no element name, unlike the "acad_note" elements
        // that a converted drawing gives. The attribute order is checked too: name first, then the
        // position.
        EXPECT_EQ(e->ElementName(), "");
        ASSERT_EQ(e->Attributes().Count(), 2);
        EXPECT_EQ(e->Attributes().Names(0), "name");
        EXPECT_EQ(e->Attributes().Values(0), U(names[i]));
        EXPECT_EQ(e->Attributes().Values(1), std::to_string(i + 1));
    }
    // A missing picture at the finish is a Cancel, and the old children go.
    std::filesystem::remove(plan);
    EXPECT_FALSE(Run([](TGOpenImageForm& f) { QTest::keyClick(f.OkSpeedBtn, Qt::Key_Return); }));
}

TEST_F(OpenImageTest, DrawingConvertedWithItsSettingsAndNamedFromTheLegend)
{
    cadfix::Drawing d;
    d.vport = std::make_pair(100.0, 2.0);
    // The texts in the drawing are the candidates for callouts, and the legend typed later only
    // supplies their names. Position 7 stands in the legend but not in the drawing, so it yields
    // no element.
    d.entities = {cadfix::Line(0, 0, 200, 100), cadfix::Text(20, 20, 5, "1"), cadfix::Text(60, 20, 5, "2"),
                  cadfix::Text(100, 20, 5, "123"), cadfix::Text(140, 20, 5, "1234")};
    const std::string drawing = src.File("part.dxf");
    testutil::WriteFile(drawing, cadfix::Build(d));
    EXPECT_TRUE(Run([&](TGOpenImageForm& f) {
        Drop(f.SourceFilenameEdit, drawing);
        Click(f.SaveSrcDocCheckBox);
        Click(f.NextButton);
        // button() looks a button up by its id in the group, not by its place in the layout.
        f.ColorButtons->button(2)->click();
        f.NotesButtons->button(1)->click();
        f.SymCountRxSpinEdit->setValue(3);
        f.WidthRxSpinEdit->setValue(150);  // taken although its box is not ticked
        Click(f.NextButton);
        f.FNRichEdit->setPlainText(QString::fromUtf8("1 Вал 7 Крышка 123"));
        Click(f.OkSpeedBtn);
    }));
    EXPECT_EQ(form.Settings.GetColorProperty(), cpInvert);
    EXPECT_EQ(form.Settings.FScale, 150);
    EXPECT_EQ(form.Settings.FTextRule, 3);
    const TXMLAttributes& a = form.NotesSchema.Attributes();
    EXPECT_EQ(a.GetFAttr("save_src_file"), "");
    EXPECT_EQ(a.GetFAttr("conversion"), "acad");
    EXPECT_EQ(a.GetFAttr("src_file"), drawing);
    // After a conversion the picture name is bare, the drawing's name with .emf, and is relative
    // to the work folder. A dropped or pasted picture is held with its full path.
    EXPECT_EQ(form.GetPicFileName(), "part.emf");
    EXPECT_TRUE(FileExists(work.File("part.emf")));
    std::vector<std::pair<std::string, std::string>> candidates;
    for (int i = 0; i < form.NotesSchema.Count(); ++i) {
        const TXMLElement* e = form.NotesSchema.Items(i);
        EXPECT_EQ(e->ElementName(), "acad_note");
        candidates.emplace_back(e->Attributes().GetFAttr("text"), e->Attributes().GetFAttr("name"));
    }
    // "1234" is too long; "2" is not in the legend; "123" has no name there.
    EXPECT_EQ(candidates, (std::vector<std::pair<std::string, std::string>>{{"1", U("Вал")}, {"2", ""}, {"123", ""}}));
}

TEST_F(OpenImageTest, BrokenSourceLeavesTheWizardOpenWithItsMessage)
{
    testutil::WriteFile(src.File("bad.dxf"), "0\nSECTION\n");
    testutil::WriteFile(src.File("notes.txt"), "text");
    for (const char* name : {"bad.dxf", "notes.txt"}) {
        SCOPED_TRACE(name);
        // The message count and the index into the log hold for one run only, so the log is
        // emptied before the second file.
        modal.Clear();
        const std::string file = src.File(name);
        Run([&](TGOpenImageForm& f) {
            Drop(f.SourceFilenameEdit, file);
            // While the first page wants a source, OK is disabled, so Next is clicked here and the
            // following click on OK starts the conversion. That gives the single message expected
            // below.
            Click(f.OkSpeedBtn->isEnabled() ? f.OkSpeedBtn : f.NextButton);
            Click(f.OkSpeedBtn);
            EXPECT_TRUE(f.isVisible());
        });
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(modal.Log()[1].type, MsgDlgType::Error);
    }
}

TEST_F(OpenImageTest, PastedPicturesTakeTheNextFreeName)
{
    // The number is searched separately for each full file name. With this file present the bitmap
    // gets 000001, while the metafile pasted later still gets 000000, since its extension differs.
    testutil::WriteFile(work.File("image000000.bmp"), "taken");
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    QApplication::clipboard()->setImage(image);
    Run([](TGOpenImageForm& f) {
        Click(f.SpeedButton1);
        EXPECT_FALSE(f.UseSourceCheckBox->isChecked());
        EXPECT_EQ(f.FStep, 3);
        EXPECT_EQ(f.Pages->currentIndex(), 2);
    });
    EXPECT_EQ(form.GetPicFileName(), work.File("image000001.bmp"));
    EXPECT_EQ(QImage(QString::fromStdString(work.File("image000001.bmp"))).size(), QSize(40, 30));

    // The clipboard takes ownership of the object in setMimeData, so it is created with new and
    // not deleted here.
    auto* data = new QMimeData;
    data->setData("image/x-emf", QByteArray::fromStdString(mfbuild::Emf(96, 48, {})));
    QApplication::clipboard()->setMimeData(data);
    Run([](TGOpenImageForm& f) { Click(f.SpeedButton1); });
    EXPECT_EQ(form.GetPicFileName(), work.File("image000000.wmf"));
    TMetafile pasted;
    pasted.LoadFromFile(work.File("image000000.wmf"));
    EXPECT_EQ(pasted.Width(), 96);

    QApplication::clipboard()->setText("words only");
    Run([](TGOpenImageForm& f) {
        Click(f.SpeedButton1);
        // An earlier run had reached step 3, so this also shows that Execute starts over at the
        // first step, and that a refused paste does not leave it.
        EXPECT_EQ(f.FStep, 1);
    });
    // The log was not cleared between the three runs, so a single entry also proves that both
    // successful pastes were silent.
    EXPECT_EQ(Messages(), std::vector<std::string>{U("В буфере обмена нет рисунка. | Ошибка")});
}

}  // namespace
