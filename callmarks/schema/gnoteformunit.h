// The callout dialog of the schema editor: the callout's label, installation
// place, description and quantity, beside its product's name and designation.
#pragma once

#include "callmarks/schema/gdialogformunit.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class TXMLElement;

class TGNoteForm : public TGDialogForm {
public:
    explicit TGNoteForm(QWidget* owner = nullptr);

    // Fills the dialog from the callout and its product and shows it modally;
    // the fields go back into the callout only on OK.
    void OpenWithXMLElement(TXMLElement* element, bool readOnly);

    // Raises platform::EConvertError for a quantity that is no 32-bit
    // integer; the label, place and description are written by then and
    // the dialog stays open.
    void OKBtnClick();
    void CancelBtnClick();
    // Only digits may be typed; any other character is set to 0 (discarded).
    void QuantityEditKeyPress(char& key);

    QTabWidget* PageControl;
    QLineEdit* NameEdit;
    QLineEdit* CodeEdit;
    QLineEdit* NoteCaptionEdit;
    QLineEdit* PosEdit;
    QPlainTextEdit* DescrMemo;
    QLineEdit* QuantityEdit;
    QCheckBox* ShowQuantityCheckBox;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    void OKAction() override { OKBtnClick(); }
    bool ControlKeyPress(QObject* control, QKeyEvent* event) override;

private:
    TXMLElement* FElement = nullptr;
};
