/*
 * Wraps the generated form in a fixed-size modal dialog whose four line edits pass their key
 * presses through eventFilter first. Buttons and keys meet in OKBtnClick and CancelBtnClick, which
 * end the modal run that ShowModal started. The link button works on Reference, the value the
 * caller reads back, while RefEd merely displays a text that the host derives from it.
 */
#include "callmarks/model3d/itempropertyunit.h"

#include "callmarks/model3d/model3ddialogkeys.h"
#include "callmarks/schema/gdialogformunit.h"
#include "platform/modal.h"
#include "platform/text.h"
#include "ui_itempropertyunit.h"

#include <QKeyEvent>

TItemPropertyForm::TItemPropertyForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::ItemPropertyForm>())
{
    ui_->setupUi(this);
    // These pointers are shortcuts to widgets that setupUi created, so they are valid only after
    // that call.
    PageControl = ui_->PageControl;
    NameEd = ui_->NameEd;
    CodeEd = ui_->CodeEd;
    PosEd = ui_->PosEd;
    RefEd = ui_->RefEd;
    LinkBtn = ui_->LinkBtn;
    OKBtn = ui_->OKBtn;
    CancelBtn = ui_->CancelBtn;
    setFixedSize(318, 189);  // outer 326 x 217 with the frame
    for (QLineEdit* edit : {NameEd, CodeEd, PosEd, RefEd}) edit->installEventFilter(this);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    connect(LinkBtn, &QToolButton::clicked, this, [this] { LinkBtnClick(); });
}

TItemPropertyForm::~TItemPropertyForm() = default;

int TItemPropertyForm::ShowModal() { return platform::Modal().ShowModal(*this); }

void TItemPropertyForm::OKBtnClick() { accept(); }

void TItemPropertyForm::CancelBtnClick() { reject(); }

void TItemPropertyForm::LinkBtnClick()
{
    if (!OnSelectLink) return;
    // The old reference is copied because the same call also receives Reference as its output.
    const std::string current = Reference;
    OnSelectLink(0, current, Reference);
    if (Reference.empty()) {
        RefEd->clear();
    } else if (OnGetLinkText) {
        std::string text;
        OnGetLinkText(Reference, text);
        RefEd->setText(platform::ToQString(text));
    }
}

bool TItemPropertyForm::eventFilter(QObject* watched, QEvent* event)
{
    // The base filter runs only when the key was not answered; true keeps the key from the edit.
    return AnswerDialogKey(event, [this] { OKBtnClick(); }, [this] { CancelBtnClick(); }) ||
           QDialog::eventFilter(watched, event);
}

void TItemPropertyForm::keyPressEvent(QKeyEvent* event)
{
    // Elsewhere Enter and Escape do nothing, as the edits alone react to them.
    if (DialogKeyOf(event) == DialogKey::Other) QDialog::keyPressEvent(event);
}

void TItemPropertyForm::showEvent(QShowEvent* event)
{
    // Placed before the base handler, on each showing.
    CenterOnDesktop(this);
    QDialog::showEvent(event);
}
