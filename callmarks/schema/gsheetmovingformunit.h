// The sheet moving dialog of the schema editor: puts a tab page in front of
// another page of the same page control.
#pragma once

#include "callmarks/schema/gdialogformunit.h"

class QListWidget;
class QPushButton;
class QTabWidget;

class TGSheetMovingForm : public TGDialogForm {
public:
    explicit TGSheetMovingForm(QWidget* owner = nullptr);

    // Lists the pages of the page's page control (a QTabWidget) and shows
    // the dialog modally. Accepted tells whether the page moved.
    void MoveSheet(QWidget* page);

    void OKBtnClick();
    void CancelBtnClick();

    QTabWidget* PageControl;
    QListWidget* SheetsList;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    void OKAction() override { OKBtnClick(); }

private:
    QWidget* FPage = nullptr;
    QTabWidget* FTabs = nullptr;
};
