/*
 * Edits the name, code, position and link of one product element. OpenWithXMLElement copies the
 * attributes into the fields and runs the dialog; only OKBtnClick writes them back, so cancelling
 * leaves the element untouched. The link lives in FLink as a reference, apart from the text shown
 * for it, and the host's callbacks choose it and supply that text.
 */
#include "callmarks/schema/gitempropertyformunit.h"

#include "callmarks/schema/schemadocument.h"
#include "groundkit/xmlunit.h"
#include "platform/text.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QLineEdit* AddRow(QGridLayout* grid, int row, const char* label, const char* name)
{
    auto* edit = new QLineEdit(grid->parentWidget());
    edit->setObjectName(QString::fromLatin1(name));
    auto* caption = new QLabel(QString::fromUtf8(label), grid->parentWidget());
    caption->setBuddy(edit);
    grid->addWidget(caption, row, 0);
    // Fields span columns 1 and 2, except in row 3, where column 2 is left for the "..." button.
    grid->addWidget(edit, row, 1, 1, row == 3 ? 1 : 2);
    return edit;
}

}  // namespace

TGItemPropertyForm::TGItemPropertyForm(QWidget* owner)
    : TGDialogForm(owner, "GItemPropertyForm", QString::fromUtf8("Изделие/группа"), 318, 189)
{
    QWidget* page = nullptr;
    PageControl = MakeSinglePageControl(this, QString::fromUtf8("Изделие"), page);
    auto* grid = new QGridLayout(page);
    NameEdit = AddRow(grid, 0, "Наименование:", "NameEdit");
    CodeEdit = AddRow(grid, 1, "Обозначение:", "CodeEdit");
    PosEdit = AddRow(grid, 2, "Номер позиции:", "PosEdit");
    LinkEdit = AddRow(grid, 3, "Ссылка:", "LinkEdit");
    LinkEdit->setEnabled(false);  // display only: the link is chosen with "..."
    LinkBtn = MakeButton(page, "LinkBtn", QStringLiteral("..."));
    LinkBtn->setToolTip(QString::fromUtf8("Установить ссылку"));
    LinkBtn->setFixedWidth(25);
    grid->addWidget(LinkBtn, 3, 2);
    // The empty row 4 takes the spare height, which keeps the four field rows together at the top.
    grid->setRowStretch(4, 1);

    OKBtn = MakeButton(this, "OKBtn", QString::fromUtf8("Применить"));
    CancelBtn = MakeButton(this, "CancelBtn", QString::fromUtf8("Отмена"));
    LayOutDialog(this, PageControl, {OKBtn, CancelBtn});

    connect(OKBtn, &QPushButton::clicked, this, [this] { Guarded([this] { OKBtnClick(); }); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    connect(LinkBtn, &QPushButton::clicked, this, [this] { Guarded([this] { LinkBtnClick(); }); });
    PreviewKeys();
}

void TGItemPropertyForm::OpenWithXMLElement(TXMLElement* element, bool readOnly)
{
    FElement = element;
    PageControl->setEnabled(!readOnly);
    NameEdit->setFocus();  // after the flag: a disabled field takes no focus
    // The form is reused, so a true left from an earlier opening must not survive into this one.
    Accepted = false;
    const TXMLAttributes* attrs = element ? &element->Attributes() : nullptr;
    NameEdit->setText(attrs ? platform::ToQString(attrs->GetFAttr(kNameAttr)) : QString());
    CodeEdit->setText(attrs ? platform::ToQString(attrs->GetFAttr(kCodeAttr)) : QString());
    PosEdit->setText(attrs ? platform::ToQString(attrs->GetFAttr(kPositionAttr)) : QString());
    FLink = attrs ? attrs->GetFAttr(kRefAttr) : std::string();
    // ShowLink leaves the field as it is when there is a link but no OnGetLinkText callback;
    // without this clearing, the previous product's link text would stay visible.
    LinkEdit->clear();
    ShowLink();
    ShowModal();
}

void TGItemPropertyForm::ShowLink()
{
    if (FLink.empty()) {
        LinkEdit->clear();
    } else if (OnGetLinkText) {
        std::string text;
        OnGetLinkText(FLink, text);
        LinkEdit->setText(platform::ToQString(text));
    }
}

void TGItemPropertyForm::LinkBtnClick()
{
    if (!OnSelectLink) return;
    // The copy keeps the old reference intact while the callback works on FLink. The new choice
    // reaches the element only when OK is applied.
    const std::string current = FLink;
    OnSelectLink(0, current, FLink);
    ShowLink();
}

void TGItemPropertyForm::OKBtnClick()
{
    // A name of blanks only, or a null element, closes the dialog as rejected with nothing written
    // and Accepted still false. Trimming serves the test alone: a name typed with outer spaces is
    // stored with them.
    if (FElement && !platform::Trim(platform::FromQString(NameEdit->text())).empty()) {
        TXMLAttributes& attrs = FElement->Attributes();
        attrs.SetFAttr(kNameAttr, platform::FromQString(NameEdit->text()));
        attrs.SetFAttr(kCodeAttr, platform::FromQString(CodeEdit->text()));
        attrs.SetFAttr(kPositionAttr, platform::FromQString(PosEdit->text()));
        attrs.SetFAttr(kRefAttr, FLink);
        Accepted = true;
        accept();
    } else {
        reject();
    }
}

void TGItemPropertyForm::CancelBtnClick() { CancelAction(); }
