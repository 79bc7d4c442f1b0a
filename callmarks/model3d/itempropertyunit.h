// The product dialog of the 3D-model window: name, designation, item number
// and the host's reference, chosen through the host's callbacks. The window
// fills the fields and the reference, shows the dialog and on OK copies them
// back; the dialog itself touches no document.
#pragma once

#include "callmarks/schema/gitempropertyformunit.h"  // the host's link callbacks

#include <QDialog>
#include <memory>
#include <string>

class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
namespace Ui {
class ItemPropertyForm;
}

class TItemPropertyForm : public QDialog {
public:
    explicit TItemPropertyForm(QWidget* owner = nullptr);
    ~TItemPropertyForm() override;

    // Modal through the modal seam: platform::mrOk or mrCancel.
    int ShowModal();

    void OKBtnClick();      // result OK, the dialog hides
    void CancelBtnClick();  // result Cancel, the dialog hides
    // With OnSelectLink: lets the host choose the reference, then shows its text.
    void LinkBtnClick();

    std::string Reference;  // the product's "ref" while the dialog is open
    TSelectLinkEvent OnSelectLink;
    TGetLinkTextEvent OnGetLinkText;

    QTabWidget* PageControl;
    QLineEdit* NameEd;
    QLineEdit* CodeEd;
    QLineEdit* PosEd;
    QLineEdit* RefEd;
    QToolButton* LinkBtn;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    // Enter confirms and Escape cancels in the four edits (NameEdKeyPress).
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::ItemPropertyForm> ui_;
};
