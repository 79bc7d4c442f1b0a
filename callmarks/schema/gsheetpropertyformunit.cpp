/*
 * Builds the sheet properties dialog in code and moves the sheet's values between its XML element
 * and the edit fields. The constructor creates the controls once; OpenWithXMLElement then stores
 * the element and its tab page in FElement and FPage, fills the fields and runs the dialog
 * modally. Typing changes no element: the OK handler alone copies the caption and the description
 * back and retitles the tab, while the two file names are only displayed.
 */
#include "callmarks/schema/gsheetpropertyformunit.h"

#include "callmarks/schema/schemadocument.h"
#include "groundkit/xmlunit.h"
#include "platform/text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <type_traits>

namespace {

template <class Control>
Control* AddField(QVBoxLayout* column, const char* label, const char* name)
{
    // The column must already be the layout of a widget, as that widget becomes the parent of both
    // the control and its caption.
    QWidget* parent = column->parentWidget();
    auto* control = new Control(parent);
    control->setObjectName(QString::fromLatin1(name));
    auto* caption = new QLabel(QString::fromUtf8(label), parent);
    caption->setBuddy(control);
    column->addWidget(caption);
    // Stretch 1 for the memo against 0 for the line edits gives the memo the page's spare height.
    column->addWidget(control, std::is_same_v<Control, QPlainTextEdit> ? 1 : 0);
    return control;
}

}  // namespace

TGSheetPropertyForm::TGSheetPropertyForm(QWidget* owner)
    : TGDialogForm(owner, "GSheetPropertyForm", QString::fromUtf8("Свойства листа схемы"), 397, 315)
{
    QWidget* page = nullptr;
    PageControl = MakeSinglePageControl(this, QString::fromUtf8("Свойства листа"), page);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(2);
    SheetNameEdit = AddField<QLineEdit>(column, "Наименование", "SheetNameEdit");
    DescMemo = AddField<QPlainTextEdit>(column, "Примечание", "DescMemo");
    DescMemo->setTabChangesFocus(true);
    PicFileEdit = AddField<QLineEdit>(column, "Файл схемы", "PicFileEdit");
    SrcFileEdit = AddField<QLineEdit>(column, "Исходный файл", "SrcFileEdit");
    // Read-only with click focus: a file name can still be selected and copied, but Tab skips both
    // fields.
    for (QLineEdit* display : {PicFileEdit, SrcFileEdit}) {
        display->setReadOnly(true);
        display->setFocusPolicy(Qt::ClickFocus);
    }

    SheetPropOkOkButton = MakeButton(this, "SheetPropOkOkButton", QString::fromUtf8("Хорошо"));
    SheetPropCancel = MakeButton(this, "SheetPropCancel", QString::fromUtf8("Отмена"));
    LayOutDialog(this, PageControl, {SheetPropOkOkButton, SheetPropCancel});

    connect(SheetPropOkOkButton, &QPushButton::clicked, this, [this] { Guarded([this] { SheetPropOkOkButtonClick(); }); });
    connect(SheetPropCancel, &QPushButton::clicked, this, [this] { SheetPropCancelClick(); });
    PreviewKeys();
}

void TGSheetPropertyForm::OpenWithXMLElement(TXMLElement* element, bool readOnly)
{
    FElement = element;
    PageControl->setEnabled(!readOnly);
    SheetNameEdit->setFocus();  // after the flag: a disabled field takes no focus
    // Cleared on each opening, so that the OK of an earlier run does not carry over to this one.
    Accepted = false;
    FPage = element ? static_cast<QWidget*>(element->Data()) : nullptr;
    auto attr = [element](const char* name) {
        return element ? element->Attributes().GetFAttr(name) : std::string();
    };
    SheetNameEdit->setText(platform::ToQString(attr(kCaptionAttr)));
    DescMemo->setPlainText(MemoPlain(attr(kDescriptionAttr)));
    PicFileEdit->setText(platform::ToQString(attr(kPicFileAttr)));
    SrcFileEdit->setText(platform::ToQString(attr(kSrcFileAttr)));
    ShowModal();
}

void TGSheetPropertyForm::SheetPropOkOkButtonClick()
{
    if (QTabWidget* tabs = PageControlOf(FPage)) tabs->setTabText(tabs->indexOf(FPage), SheetNameEdit->text());
    if (FElement) {
        FElement->Attributes().SetFAttr(kCaptionAttr, platform::FromQString(SheetNameEdit->text()));
        // toRawText keeps no-break spaces, which toPlainText would turn into ordinary ones;
        // paragraphs reach MemoText separated by U+2029, not by line feeds.
        FElement->Attributes().SetFAttr(kDescriptionAttr, MemoText(DescMemo->document()->toRawText()));
    }
    Accepted = true;
    accept();
}

void TGSheetPropertyForm::SheetPropCancelClick() { CancelAction(); }
