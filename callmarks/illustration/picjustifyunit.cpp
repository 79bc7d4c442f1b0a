/*
 * Cuts a working area out of a sheet picture and re-records it at a chosen scale, either in a
 * two-step modal window or in one call for batch runs. Both ways go through CropPicture and then
 * ScalePicture, and both leave the area and the scale in the element's clip attributes. In the
 * window, OpenWithElement must set the element and the output name first. NextButtonClick then
 * crops into OutPicture on the first press and scales that same OutPicture on the second, which
 * also closes the dialog.
 */
#include "callmarks/illustration/picjustifyunit.h"

#include "callmarks/illustration/convparamsunit.h"
#include "callmarks/schema/gdialogformunit.h"
#include "groundkit/xmlunit.h"
#include "outside/plotboard/tkdiagram.h"
#include "outside/widgetry/orbscalecombobox.h"
#include "platform/gdi/metafilecanvas.h"
#include "platform/modal.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/exceptions.h"
#include "platform/text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace platform;

namespace {

const char* const kScales[] = {"500%", "200%", "150%", "100%", "75%", "50%", "25%"};
// Index of "100%" in kScales; it has to move with that entry when the list changes.
constexpr int k100Percent = 3;

// A tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int Round(double v) { return int(RoundHalfEven(v)); }

TTkDiagram* MakeDiagram(QWidget* owner, const char* name, bool visible)
{
    auto* d = new TTkDiagram(owner);
    d->setObjectName(QString::fromLatin1(name));
    d->setVisible(visible);
    return d;
}

}  // namespace

// For x = 40, y = 25 the picture is drawn at (-40, -25), so its point (40, 25) becomes the origin
// of the result.
TMetafile CropPicture(const std::string& fileName, int x, int y, int w, int h)
{
    TMetafile picture;
    picture.LoadFromFile(fileName);
    // Drawn shifted so that the area's corner lands at the origin; the
    // fixed size cuts off the rest.
    TMetafile out;
    TMetafileCanvas canvas(out, w, h);
    canvas.Draw(-x, -y, picture);
    // The canvas is still alive when the return value is formed, so the recording is closed by
    // hand and not left to the destructor.
    canvas.Close();
    return out;
}

// The source size comes from the caller, not from the picture: 300 x 200 at 0.75 gives 225 x 150.
TMetafile ScalePicture(const TMetafile& picture, int w, int h, double scale)
{
    const int sw = Round(w * scale), sh = Round(h * scale);
    TMetafile out;
    TMetafileCanvas canvas(out, sw, sh);
    // Keeps strokes that reach past the picture's edge from being recorded outside the new frame.
    canvas.IntersectClipRect(RECTL{0, 0, sw, sh});
    canvas.StretchDraw(RECTL{0, 0, sw, sh}, picture);
    canvas.Close();
    return out;
}

void FramePicture(TXMLElement* element, int x, int y, int w, int h, double scale, const std::string& outFolder)
{
    TXMLAttributes& attrs = element->Attributes();
    const std::string pic = attrs.GetFAttr(conv::kPicFile);
    TMetafile whole;
    whole.LoadFromFile(pic);
    // The sum is taken in 64 bits, because x + w could overflow an int and slip past the
    // comparison.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || int64_t(x) + w > whole.Width() || int64_t(y) + h > whole.Height())
        throw Exception("The area " + IntToStr(x) + "," + IntToStr(y) + "," + IntToStr(w) + "," + IntToStr(h) +
                        " does not lie inside the picture of " + IntToStr(whole.Width()) + " x " +
                        IntToStr(whole.Height()) + " pixels.");
    // The negated test also catches a NaN scale. A positive scale can still round a side away: 1
    // pixel at 0.5 gives 0.
    if (!(scale > 0) || Round(w * scale) <= 0 || Round(h * scale) <= 0)
        throw Exception("The scale " + FloatToStr(scale) + " leaves no picture.");
    const std::string out = IncludeTrailingPathDelimiter(outFolder) + ExtractFileName(pic);
    const TMetafile framed = ScalePicture(CropPicture(pic, x, y, w, h), w, h, scale);
    framed.SaveToFile(out);
    // The attributes change only after the file is saved, so a throw from loading, the checks or
    // saving leaves the element as it was.
    attrs.SetFAttr(conv::kClipX, IntToStr(x));
    attrs.SetFAttr(conv::kClipY, IntToStr(y));
    attrs.SetFAttr(conv::kClipCx, IntToStr(w));
    attrs.SetFAttr(conv::kClipCy, IntToStr(h));
    attrs.SetFAttr(conv::kClipScale, FloatToStr(scale));
    attrs.SetFAttr(conv::kPicFile, out);
}

TPicJustifyForm::TPicJustifyForm(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("PicJustifyForm"));
    setWindowTitle(QString::fromUtf8("Настройка изображения"));

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QString::fromUtf8("Масштаб:"), this));
    OrbScaleComboBox = new TOrbScaleComboBox(this);
    OrbScaleComboBox->setObjectName(QStringLiteral("OrbScaleComboBox"));
    OrbScaleComboBox->SetItems(std::vector<std::string>(std::begin(kScales), std::end(kScales)));
    top->addWidget(OrbScaleComboBox);
    StepInfoPanel = new QLabel(this);
    StepInfoPanel->setObjectName(QStringLiteral("StepInfoPanel"));
    StepInfoPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StepInfoPanel->setAutoFillBackground(true);
    StepInfoPanel->setBackgroundRole(QPalette::ToolTipBase);
    QFont bold = StepInfoPanel->font();
    bold.setBold(true);
    bold.setPointSize(13);
    StepInfoPanel->setFont(bold);
    top->addWidget(StepInfoPanel, 1);

    // Both diagrams stand in the same column and PrepareStep shows one at a time, so the second
    // starts hidden.
    AreaDiagram = MakeDiagram(this, "AreaDiagram", true);
    ScaleDiagram = MakeDiagram(this, "ScaleDiagram", false);
    CurrentDiagram = AreaDiagram;

    PrevButton = MakeButton(this, "PrevButton", QString::fromUtf8("<< Назад"));
    PrevButton->setEnabled(false);
    NextButton = MakeButton(this, "NextButton", QString::fromUtf8("Далее >>"));
    OkSpeedBtn = MakeButton(this, "OkSpeedBtn", QString::fromUtf8("Применить"));
    CancelBtn = MakeButton(this, "CancelBtn", QString::fromUtf8("Отмена"));
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    for (QPushButton* b : {PrevButton, NextButton, OkSpeedBtn, CancelBtn}) bottom->addWidget(b);

    auto* column = new QVBoxLayout(this);
    column->addLayout(top);
    column->addWidget(AreaDiagram, 1);
    column->addWidget(ScaleDiagram, 1);
    column->addLayout(bottom);

    // Both buttons run the same handler; the step counter, not the button, decides whether the
    // area or the scale is applied.
    connect(NextButton, &QPushButton::clicked, this, [this] { TGDialogForm::Guarded([this] { NextButtonClick(); }); });
    connect(OkSpeedBtn, &QPushButton::clicked, this, [this] { TGDialogForm::Guarded([this] { NextButtonClick(); }); });
    connect(PrevButton, &QPushButton::clicked, this, [this] { PrevButtonClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    OrbScaleComboBox->SetOnChange([this](QObject*) { OrbScaleComboBoxChanged(); });
}

std::string TPicJustifyForm::GetPicFile() const { return Element ? Element->Attributes().GetFAttr(conv::kPicFile) : ""; }
std::string TPicJustifyForm::GetOutFile() const { return Element ? Element->Attributes().GetFAttr(conv::kOutFile) : ""; }

void TPicJustifyForm::OpenWithElement(TXMLElement* element)
{
    TXMLAttributes& attrs = element->Attributes();
    if (Trim(attrs.GetFAttr(conv::kPicFile)).empty()) return;
    Element = element;
    // The output name lives in the element only while the window is open; GetOutFile reads it from
    // there for both saves.
    attrs.SetFAttr(conv::kOutFile, TempDir() + ExtractFileName(GetPicFile()));
    FJustifyStep = 0;
    PrepareStep();
    {
        TMetafile picture;
        picture.LoadFromFile(GetPicFile());
        attrs.SetFAttr(conv::kClipScale, "1");
        attrs.SetFAttr(conv::kClipX, "0");
        attrs.SetFAttr(conv::kClipY, "0");
        attrs.SetFAttr(conv::kClipCx, IntToStr(picture.Width()));
        attrs.SetFAttr(conv::kClipCy, IntToStr(picture.Height()));
    }
    CurrentDiagram->LoadBackGround(GetPicFile());
    // The frame starts over the whole picture, with the size just stored in the clip attributes.
    AreaObject = AreaDiagram->AddAreaNote(0, 0, StrToInt(attrs.GetFAttr(conv::kClipCx)),
                                          StrToInt(attrs.GetFAttr(conv::kClipCy)), 0, AreaNoteStyle(0));
    setWindowState(Qt::WindowMaximized);
    Modal().ShowModal(*this);

    AreaDiagram->RemoveObject(AreaObject);
    AreaObject = nullptr;
    // Must come before the removal below, since GetOutFile reads the attribute that is removed.
    attrs.SetFAttr(conv::kPicFile, GetOutFile());
    attrs.Remove(conv::kOutFile);
}

// Step 0 picks the area and step 1 the scale. Step 2 falls past the block, so the scale the user
// chose is still there for ApplyScale to read.
void TPicJustifyForm::PrepareStep()
{
    if (FJustifyStep == 0 || FJustifyStep == 1) {
        OrbScaleComboBox->setCurrentIndex(k100Percent);
        const bool area = FJustifyStep == 0;
        StepInfoPanel->setText(QString::fromUtf8(area ? "  Укажите рабочую область"
                                                      : "  Установите оптимальный масштаб при просмотре на экране"));
        PrevButton->setEnabled(!area);
        NextButton->setEnabled(area);
        OkSpeedBtn->setEnabled(!area);
        CurrentDiagram = area ? AreaDiagram : ScaleDiagram;
        (area ? ScaleDiagram : AreaDiagram)->setVisible(false);
        // As if the box had announced its 100 %: what is applied is what it shows.
        CurrentDiagram->SetScale(1);
    }
    CurrentDiagram->setVisible(true);
    CurrentDiagram->Refresh();
}

void TPicJustifyForm::NextButtonClick()
{
    // Counted up first: 0 becomes 1 and the area is cropped, 1 becomes 2 and the crop is scaled.
    ++FJustifyStep;
    PrepareStep();
    const QSize size = AreaObject->GetSize();
    const QPoint at = AreaObject->GetCoords();
    if (FJustifyStep == 1)
        ApplyArea(at.x(), at.y(), size.width(), size.height());
    else
        ApplyScale(size.width(), size.height());
}

void TPicJustifyForm::ApplyArea(int x, int y, int w, int h)
{
    TXMLAttributes& attrs = Element->Attributes();
    attrs.SetFAttr(conv::kClipX, IntToStr(x));
    attrs.SetFAttr(conv::kClipY, IntToStr(y));
    attrs.SetFAttr(conv::kClipCx, IntToStr(w));
    attrs.SetFAttr(conv::kClipCy, IntToStr(h));
    // Cropped from the input picture each time, so going back and choosing another area does not
    // crop an earlier crop.
    OutPicture = CropPicture(GetPicFile(), x, y, w, h);
    OutPicture.SaveToFile(GetOutFile());
    ScaleDiagram->LoadBackGround(GetOutFile());
}

// Here w and h are the area's size, which is also the unscaled size of OutPicture. An area of 400
// x 300 at 50% is saved as 200 x 150 over the crop's file.
void TPicJustifyForm::ApplyScale(int w, int h)
{
    const double s = CurrentDiagram->GetScale();
    Element->Attributes().SetFAttr(conv::kClipScale, FloatToStr(s));
    OutPicture = ScalePicture(OutPicture, w, h, s);
    OutPicture.SaveToFile(GetOutFile());
    accept();
}

void TPicJustifyForm::PrevButtonClick()
{
    // The button is disabled at step 0, so the counter does not fall below zero.
    --FJustifyStep;
    PrepareStep();
}

void TPicJustifyForm::CancelBtnClick() { reject(); }

// The box counts in percent, so 75 becomes 0.75. In the area step this changes the view only,
// because ApplyScale reads the other diagram.
void TPicJustifyForm::OrbScaleComboBoxChanged() { CurrentDiagram->SetScale(OrbScaleComboBox->GetScale() / 100.0); }
