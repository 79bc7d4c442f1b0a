/*
 * Wraps the generated callout form in a fixed-size modal dialog. Clicks and the keys of CaptionEd
 * end in accept or reject, which gives ShowModal its result. The memos are left without the event
 * filter, so their keys take the normal course.
 */
#include "callmarks/model3d/noteformunit.h"

#include "callmarks/model3d/model3ddialogkeys.h"
#include "callmarks/schema/gdialogformunit.h"
#include "platform/modal.h"
#include "ui_noteformunit.h"

#include <QKeyEvent>
#include <QPalette>

TNoteForm::TNoteForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::NoteForm>())
{
    ui_->setupUi(this);
    PageControl = ui_->PageControl;
    NameEd = ui_->NameEd;
    CodeEd = ui_->CodeEd;
    CaptionEd = ui_->CaptionEd;
    PosMemo = ui_->PosMemo;
    CommentMemo = ui_->CommentMemo;
    OKBtn = ui_->OKBtn;
    CancelBtn = ui_->CancelBtn;
    setFixedSize(322, 284);  // outer 330 x 312 with the frame
    // The product's fields are shown in the menu colour: they are not the callout's.
    for (QLineEdit* edit : {NameEd, CodeEd}) {
        // setColor without a colour group sets the active, inactive and disabled states alike, so
        // the field looks the same with and without the focus.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        edit->setPalette(palette);
    }
    // eventFilter does not ask which widget it watches: adding a memo here would make Enter close
    // the dialog there.
    CaptionEd->installEventFilter(this);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
}

TNoteForm::~TNoteForm() = default;

int TNoteForm::ShowModal() { return platform::Modal().ShowModal(*this); }

void TNoteForm::OKBtnClick() { accept(); }

void TNoteForm::CancelBtnClick() { reject(); }

bool TNoteForm::eventFilter(QObject* watched, QEvent* event)
{
    return AnswerDialogKey(event, [this] { OKBtnClick(); }, [this] { CancelBtnClick(); }) ||
           QDialog::eventFilter(watched, event);
}

void TNoteForm::keyPressEvent(QKeyEvent* event)
{
    // QDialog would answer Escape with a rejection and Enter with its default button, so both keys
    // stop here.
    if (DialogKeyOf(event) == DialogKey::Other) QDialog::keyPressEvent(event);
}

void TNoteForm::showEvent(QShowEvent* event)
{
    CenterOnDesktop(this);
    QDialog::showEvent(event);
}
