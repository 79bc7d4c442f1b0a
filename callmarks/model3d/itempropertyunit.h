// The product dialog of the 3D-model callout window.
#pragma once

#include "callmarks/model3d/model3ddialog.h"
#include "callmarks/schema/gitempropertyformunit.h"

#include <string>

class QLineEdit;
class QPushButton;
class QTabWidget;

class TItemPropertyForm : public TModel3DDialog {
public:
    explicit TItemPropertyForm(QWidget* owner = nullptr);

    void LinkBtnClick();

    QTabWidget* PageControl;
    QLineEdit* NameEd;
    QLineEdit* CodeEd;
    QLineEdit* PosEd;
    QLineEdit* RefEd;
    QPushButton* LinkBtn;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    std::string Reference;  // the product's "ref", Windows-1251
    TSelectLinkEvent OnSelectLink;
    TGetLinkTextEvent OnGetLinkText;
};
