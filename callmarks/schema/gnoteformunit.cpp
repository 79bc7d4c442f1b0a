/*
 * Edits one callout element in a modal dialog and shows the name and designation of its parent
 * element beside it. OpenWithXMLElement copies attributes into the controls and then blocks in
 * ShowModal; OKBtnClick checks the quantity and writes the controls back through FElement. That
 * pointer is only borrowed, so the element must outlive the showing. Typed keys for the quantity
 * are filtered by ControlKeyPress, pasted text by the validator, and the range is judged on OK.
 */
#include "callmarks/schema/gnoteformunit.h"

#include "callmarks/schema/schemadocument.h"
#include "groundkit/xmlunit.h"
#include "platform/modal.h"
#include "platform/numbers.h"
#include "platform/text.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

template <class Control>
Control* Make(QWidget* parent, const char* name)
{
    // The Qt parent owns the new control and deletes it with itself, so no caller frees it.
    auto* control = new Control(parent);
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

QLabel* Label(QWidget* parent, const char* text, QWidget* buddy)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setBuddy(buddy);
    return label;
}

// The product's fields: shown for reference, never edited, skipped by Tab.
void MakeDisplayOnly(QLineEdit* edit)
{
    edit->setReadOnly(true);
    // A click still gives focus, so the text can be selected and copied.
    edit->setFocusPolicy(Qt::ClickFocus);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    edit->setPalette(palette);
}

// The character a key types, as the edit would receive it: 0 for keys that
// type none (movement, Delete, Tab), Backspace as 8, Ctrl+letter as 1..26.
char TypedChar(const QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Backspace) return '\b';
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Delete) return 0;
    // Ctrl+C gives 'C' - 'A' + 1 = 3, a control character that QuantityEditKeyPress lets through,
    // so copy and paste keep working in the quantity field.
    if ((event->modifiers() & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        return char(key - Qt::Key_A + 1);
    const QString text = event->text();
    if (text.isEmpty() || text.at(0) == QChar(0x7F)) return 0;
    const char16_t ch = text.at(0).unicode();
    // A character beyond ASCII becomes '?', which is enough for the digit test: a Cyrillic letter
    // is refused just as a Latin one is.
    return ch < 0x80 ? char(ch) : '?';
}

}  // namespace

TGNoteForm::TGNoteForm(QWidget* owner) : TGDialogForm(owner, "GNoteForm", QString::fromUtf8("Выноска"), 322, 308)
{
    QWidget* page = nullptr;
    PageControl = MakeSinglePageControl(this, QString::fromUtf8("Изделие"), page);
    NameEdit = Make<QLineEdit>(page, "NameEdit");
    CodeEdit = Make<QLineEdit>(page, "CodeEdit");
    MakeDisplayOnly(NameEdit);
    MakeDisplayOnly(CodeEdit);
    NoteCaptionEdit = Make<QLineEdit>(page, "NoteCaptionEdit");
    PosEdit = Make<QLineEdit>(page, "PosEdit");
    DescrMemo = Make<QPlainTextEdit>(page, "DescrMemo");
    // Tab moves on to the next field instead of being typed into the text.
    DescrMemo->setTabChangesFocus(true);
    QuantityEdit = Make<QLineEdit>(page, "QuantityEdit");
    QuantityEdit->setText(QStringLiteral("1"));
    QuantityEdit->setFixedWidth(60);
    // Digits only, also when pasted; the editing keys work as in any field.
    QuantityEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), QuantityEdit));
    ShowQuantityCheckBox = Make<QCheckBox>(page, "ShowQuantityCheckBox");
    ShowQuantityCheckBox->setText(QString::fromUtf8("отображать"));

    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setVerticalSpacing(4);
    grid->addWidget(Label(page, "Наименование", NameEdit), 0, 0);
    grid->addWidget(NameEdit, 0, 1, 1, 2);
    grid->addWidget(Label(page, "Обозначение", CodeEdit), 1, 0);
    grid->addWidget(CodeEdit, 1, 1, 1, 2);
    grid->addWidget(Label(page, "Надпись", NoteCaptionEdit), 2, 0);
    grid->addWidget(NoteCaptionEdit, 2, 1, 1, 2);
    grid->addWidget(Label(page, "Место установки", PosEdit), 3, 0);
    grid->addWidget(PosEdit, 3, 1, 1, 2);
    grid->addWidget(Label(page, "Описание", DescrMemo), 4, 0, Qt::AlignTop);
    grid->addWidget(DescrMemo, 4, 1, 1, 2);
    grid->addWidget(Label(page, "Кол-во:", QuantityEdit), 5, 0);
    grid->addWidget(QuantityEdit, 5, 1);
    grid->addWidget(ShowQuantityCheckBox, 5, 2);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(4, 1);

    OKBtn = MakeButton(this, "OKBtn", QString::fromUtf8("Применить"));
    CancelBtn = MakeButton(this, "CancelBtn", QString::fromUtf8("Отмена"));
    LayOutDialog(this, PageControl, {OKBtn, CancelBtn});

    connect(OKBtn, &QPushButton::clicked, this, [this] { Guarded([this] { OKBtnClick(); }); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    PreviewKeys();
}

// The callout's parent element is taken as the product. A null element, or one without a parent,
// leaves the fields concerned empty instead of failing. The method returns only when the dialog is
// closed.
void TGNoteForm::OpenWithXMLElement(TXMLElement* element, bool readOnly)
{
    FElement = element;
    PageControl->setEnabled(!readOnly);
    // Cleared at every opening because the dialog object can be used again; OKBtnClick sets it
    // only after its last write.
    Accepted = false;
    const TXMLElement* product = element ? element->Parent() : nullptr;
    auto attr = [](const TXMLElement* e, const char* name) {
        return e ? platform::ToQString(e->Attributes().GetFAttr(name)) : QString();
    };
    NameEdit->setText(attr(product, kNameAttr));
    CodeEdit->setText(attr(product, kCodeAttr));
    NoteCaptionEdit->setText(attr(element, kCaptionAttr));
    PosEdit->setText(attr(element, kInstPointAttr));
    DescrMemo->setPlainText(element ? MemoPlain(element->Attributes().GetFAttr(kDescriptionAttr)) : QString());
    QuantityEdit->setText(attr(element, kQuantityAttr));
    // Only the exact kFalseValue clears the box; any other value, and a null element, leaves it
    // ticked.
    ShowQuantityCheckBox->setChecked(!element || element->Attributes().GetFAttr(kShowQuantityAttr) != kFalseValue);
    NoteCaptionEdit->setFocus();
    ShowModal();
}

void TGNoteForm::OKBtnClick()
{
    // With no callout there is nothing to write to, so OK ends the dialog as a rejection.
    if (!FElement) {
        reject();
        return;
    }
    // An emptied field counts as one piece; this must precede the parse, which would refuse empty
    // text.
    if (QuantityEdit->text().isEmpty()) QuantityEdit->setText(QStringLiteral("1"));
    // Checked before anything is written: a refused number leaves the callout as it was.
    int32_t quantity = 0;
    // The validator accepts a run of digits of any length, so the size is judged here: 2147483647
    // passes, 2147483648 does not fit int32_t and is refused.
    if (!platform::TryStrToInt(platform::FromQString(QuantityEdit->text()), quantity) || quantity < 0) {
        platform::MessageDlg(platform::FromUtf8("Количество должно быть целым числом от 0 до 2147483647."),
                             platform::MsgDlgType::Error, platform::mbOK, platform::FromUtf8("Выноска"));
        QuantityEdit->setFocus();
        QuantityEdit->selectAll();
        return;
    }
    TXMLAttributes& attrs = FElement->Attributes();
    attrs.SetFAttr(kCaptionAttr, platform::FromQString(NoteCaptionEdit->text()));
    attrs.SetFAttr(kInstPointAttr, platform::FromQString(PosEdit->text()));
    // toRawText keeps non-breaking spaces, which toPlainText would turn into ordinary ones. Line
    // ends arrive as U+2029 paragraph separators, and MemoText is given the text in that form.
    attrs.SetFAttr(kDescriptionAttr, MemoText(DescrMemo->document()->toRawText()));
    // The parsed number is written, not the typed text, so "007" is stored as "7".
    attrs.SetFAttr(kQuantityAttr, platform::IntToStr(quantity));
    attrs.SetFAttr(kShowQuantityAttr, ShowQuantityCheckBox->isChecked() ? kTrueValue : kFalseValue);
    Accepted = true;
    accept();
}

void TGNoteForm::CancelBtnClick() { CancelAction(); }

// The cast matters where char is signed: a byte above 127 would be negative there and would pass
// as a control character.
void TGNoteForm::QuantityEditKeyPress(char& key)
{
    // Control characters (Backspace, Ctrl+A/C/V/X/Z) edit; other characters must be digits.
    if (static_cast<unsigned char>(key) >= 32 && (key < '0' || key > '9')) key = 0;
}

// Returns true for a refused key: 'a' is set to 0 and gives true, '7' stays and gives false. Keys
// that type nothing must leave before the filter, because 0 is also its mark of refusal and Tab or
// the arrows would otherwise count as refused.
bool TGNoteForm::ControlKeyPress(QObject* control, QKeyEvent* event)
{
    if (control != QuantityEdit) return false;
    char key = TypedChar(event);
    if (key == 0) return false;
    QuantityEditKeyPress(key);
    return key == 0;
}
