// The picture framing window: the user keeps a working area of a freshly
// loaded sheet picture and then picks the scale at which it is shown. The
// crop (scaled when applied) goes to a temporary file; the area and the
// scale go into the conversion element ("clip_x" ... "clip_scale") so that
// the schema editor can move its callout candidates the same way.
#pragma once

#include "platform/gdi/metafile.h"

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;
class TOrbScaleComboBox;
class TTkArea;
class TTkDiagram;
class TXMLElement;

// The area (x, y, w, h) of the picture file, its corner at the origin.
platform::TMetafile CropPicture(const std::string& fileName, int x, int y, int w, int h);
// The picture re-recorded at Round(w * scale) x Round(h * scale) pixels.
platform::TMetafile ScalePicture(const platform::TMetafile& picture, int w, int h, double scale);
// What the window leaves after "Далее >>" on the area and "Применить" at the
// scale, without a window: for batch runs, the output written into
// outFolder (the window writes into the temp folder). The area must lie
// inside the picture (platform::Exception otherwise; nothing is changed then).
void FramePicture(TXMLElement* element, int x, int y, int w, int h, double scale, const std::string& outFolder);

class TPicJustifyForm : public QDialog {
public:
    explicit TPicJustifyForm(QWidget* owner = nullptr);

    // Frames the element's "pic_file" in a modal window; afterwards
    // "pic_file" names the temporary output (the input's file name in the
    // temp folder). Does nothing for a blank "pic_file"; a picture that
    // cannot be loaded raises before the window shows.
    void OpenWithElement(TXMLElement* element);

    std::string GetPicFile() const;
    std::string GetOutFile() const;
    void PrepareStep();

    // "Далее >>" and "Применить".
    void NextButtonClick();
    void PrevButtonClick();
    void CancelBtnClick();
    void OrbScaleComboBoxChanged();

    TTkDiagram* AreaDiagram;
    TTkDiagram* ScaleDiagram;
    TTkDiagram* CurrentDiagram;
    TTkArea* AreaObject = nullptr;
    platform::TMetafile OutPicture;
    int FJustifyStep = 0;

    QPushButton* PrevButton;
    QPushButton* NextButton;
    QPushButton* OkSpeedBtn;
    QPushButton* CancelBtn;
    TOrbScaleComboBox* OrbScaleComboBox;
    QLabel* StepInfoPanel;

private:
    void ApplyArea(int x, int y, int w, int h);
    void ApplyScale(int w, int h);

    TXMLElement* Element = nullptr;
};
