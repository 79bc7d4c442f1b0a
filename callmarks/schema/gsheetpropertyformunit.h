// The sheet properties dialog of the schema editor: the sheet's name and
// note, with its picture and source drawing files shown for reference.
#pragma once

#include "callmarks/schema/gdialogformunit.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class TXMLElement;

class TGSheetPropertyForm : public TGDialogForm {
public:
    explicit TGSheetPropertyForm(QWidget* owner = nullptr);

    // Fills the dialog from the sheet and shows it modally. The sheet's Data
    // holds its tab page (a QWidget inside a QTabWidget), or nil for a sheet
    // that has no page yet; OK renames that page too.
    void OpenWithXMLElement(TXMLElement* element, bool readOnly);

    void SheetPropOkOkButtonClick();
    void SheetPropCancelClick();

    QTabWidget* PageControl;
    QLineEdit* SheetNameEdit;
    QPlainTextEdit* DescMemo;
    QLineEdit* PicFileEdit;
    QLineEdit* SrcFileEdit;
    QPushButton* SheetPropOkOkButton;
    QPushButton* SheetPropCancel;

protected:
    void OKAction() override { SheetPropOkOkButtonClick(); }

private:
    TXMLElement* FElement = nullptr;
    QWidget* FPage = nullptr;
};
