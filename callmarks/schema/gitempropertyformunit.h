// The product dialog of the schema editor: name, designation, item number
// and the link to an object of the host, chosen through the host's callbacks.
#pragma once

#include "callmarks/schema/gdialogformunit.h"

#include <functional>
#include <string>

class QLineEdit;
class QPushButton;
class QTabWidget;
class TXMLElement;

// The host's link callbacks: the display text of a reference, and the
// choice of a new reference (an integer that is always 0, the current
// reference, the new reference in and out).
using TGetLinkTextEvent = std::function<void(const std::string& ref, std::string& text)>;
using TSelectLinkEvent = std::function<void(int kind, const std::string& current, std::string& newRef)>;

class TGItemPropertyForm : public TGDialogForm {
public:
    explicit TGItemPropertyForm(QWidget* owner = nullptr);

    // Fills the dialog from the product and shows it modally; the fields go
    // back into the product only on OK with a name that is not blank.
    void OpenWithXMLElement(TXMLElement* element, bool readOnly);

    void OKBtnClick();
    void CancelBtnClick();
    void LinkBtnClick();

    // Copied in by the editor window before every opening.
    TGetLinkTextEvent OnGetLinkText;
    TSelectLinkEvent OnSelectLink;

    QTabWidget* PageControl;
    QLineEdit* NameEdit;
    QLineEdit* CodeEdit;
    QLineEdit* PosEdit;
    QLineEdit* LinkEdit;
    QPushButton* LinkBtn;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    void OKAction() override { OKBtnClick(); }

private:
    void ShowLink();

    TXMLElement* FElement = nullptr;
    std::string FLink;  // the "ref" while the dialog is open
};
