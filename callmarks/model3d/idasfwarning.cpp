/*
 * Shows a fixed-size modal dialog with a list of names, which a typed key or the button closes
 * with the accepted result. Key presses arrive by two ways, through eventFilter when the list has
 * the focus and through keyPressEvent otherwise, and both end in SpeedButton1Click. SetFiles fills
 * the list before ShowModal.
 */
#include "callmarks/model3d/idasfwarning.h"

#include "callmarks/schema/gdialogformunit.h"
#include "platform/modal.h"
#include "platform/text.h"
#include "ui_idasfwarning.h"

#include <QKeyEvent>

namespace {

// A key that types something (Enter and Escape too), as the platform's
// key-press event counts keys: not Shift, Ctrl or Alt alone.
bool TypesSomething(QEvent* event)
{
    return event->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(event)->text().isEmpty();
}

}  // namespace

TIDASFWarningForm::TIDASFWarningForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::IDASFWarningForm>())
{
    ui_->setupUi(this);
    // These pointers are valid only after setupUi has made the widgets.
    Label1 = ui_->Label1;
    List = ui_->List;
    SpeedButton1 = ui_->SpeedButton1;
    setFixedSize(276, 159);
    // The list gets its key presses before the form does, so they have to be caught on the way.
    List->installEventFilter(this);
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
}

// Defined here, where the Ui class is complete; the header only declares it.
TIDASFWarningForm::~TIDASFWarningForm() = default;

void TIDASFWarningForm::SetFiles(const std::vector<std::string>& names)
{
    QStringList lines;
    for (const std::string& name : names) lines << platform::ToQString(name);
    List->setPlainText(lines.join(QLatin1Char('\n')));
}

int TIDASFWarningForm::ShowModal() { return platform::Modal().ShowModal(*this); }

void TIDASFWarningForm::SpeedButton1Click() { accept(); }

bool TIDASFWarningForm::eventFilter(QObject* watched, QEvent* event)
{
    if (TypesSomething(event)) {
        SpeedButton1Click();
        // Stops the key from reaching the list; keys without text go on to it.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TIDASFWarningForm::keyPressEvent(QKeyEvent* event)
{
    // Escape is caught here too, before QDialog would reject the dialog.
    if (TypesSomething(event))
        SpeedButton1Click();
    else
        QDialog::keyPressEvent(event);
}

void TIDASFWarningForm::showEvent(QShowEvent* event)
{
    CenterOnDesktop(this);
    QDialog::showEvent(event);
}
