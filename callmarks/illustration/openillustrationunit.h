// The open-illustration wizard: the user names a source document (a DXF
// drawing or a metafile) that is converted into a sheet picture with its
// text labels as callout candidates, or a ready picture (also pasted from
// the clipboard), and may type a legend of callout numbers and item names.
// The schema editor reads the conversion element, the settings and the file
// names after an OK result.
#pragma once

#include "callmarks/illustration/convparamsunit.h"
#include "callmarks/schema/gdialogformunit.h"
#include "groundkit/xmlunit.h"

#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTextEdit;
class TFilenameEdit;

// The legend's words: a word that ends in its only "." or its only ","
// loses that character (the ","-case also trimmed).
std::string RemoveDelimeters(const std::string& word);
// A callout number: a whole 32-bit integer, one Latin letter or capital
// Roman digits, once its delimiter is removed.
bool IsCaption(const std::string& word);
// Every character one of C, D, I, L, M, V, X (true for "").
bool IsRomanNumerals(const std::string& text);
// Splits a legend into parallel lists: each run of callout numbers takes
// the name that the words after it make.
void ParseCallmarks(const std::string& text, std::vector<std::string>& positions, std::vector<std::string>& names);

// After a drawing's conversion its candidates are the "acad_note" children,
// in drawing units; the "mf_note" children that the export's own texts gave
// are in picture pixels and would land elsewhere twice, so they go.
void KeepDrawingCandidates(TXMLElement* element);

// The wizard's conversion step on its element: a drawing (.dxf, .dwg) goes
// through the drawing conversion first, anything else is taken as a
// metafile; then the metafile conversion. False when the picture of an
// empty drawing could not be written; the conversions' errors propagate.
bool ConvertSourceToPicture(TXMLElement* element, const TConversionSettings& settings, const std::string& sourceFile);
// A non-blank legend: with a source document the candidates whose text is
// a position take its name, else one child per entry ("name", "position").
void ApplyLegend(TXMLElement* element, const std::string& legend, bool useSource);

class TGOpenImageForm : public TGDialogForm {
public:
    explicit TGOpenImageForm(QWidget* owner = nullptr);

    // Shows the wizard from its first page; true for OK.
    bool Execute();

    std::string GetPicFileName() const;
    std::string GetSrcFileName() const;
    bool GetUseSrcFile() const;

    void ConvertSrcFileToEMF(const std::string& sourceFile);
    void UpdateData();

    void FormShow();
    void UseSourceCheckBoxClick();
    void SrcResizeCheckBoxClick();
    void AutoCreateNotesCheckBoxClick();
    void ConvOptTabSheetShow();
    void NextButtonClick();
    void PrevButtonClick();
    void OKButtonClick();
    void CancelButtonClick();
    void SpeedButton1Click();

    TXMLElement NotesSchema;
    TConversionSettings Settings;
    int FStep = 1;

    QStackedWidget* Pages;
    QPushButton* PrevButton;
    QPushButton* NextButton;
    QPushButton* OkSpeedBtn;
    QPushButton* CancelSpeedBtn;
    QPushButton* HelpBtn;
    QCheckBox* UseSourceCheckBox;
    TFilenameEdit* SourceFilenameEdit;
    QCheckBox* SaveSrcDocCheckBox;
    TFilenameEdit* ImageFilenameEdit;
    QPushButton* SpeedButton1;
    QGroupBox* ColorRadioGroup;
    QButtonGroup* ColorButtons;
    QCheckBox* SrcResizeCheckBox;
    QSpinBox* WidthRxSpinEdit;
    QCheckBox* AutoCreateNotesCheckBox;
    QGroupBox* NotesRadioGroup;
    QButtonGroup* NotesButtons;
    QSpinBox* SymCountRxSpinEdit;
    QLineEdit* SymSetEdit;
    QTextEdit* FNRichEdit;

protected:
    void OKAction() override { OKButtonClick(); }

private:
    // The finish ends with Cancel.
    void Abandon();
    bool converted_ = false;  // the conversion step finished
};
