/*
 * Gives its dialogs one way to open, centred and modal, and one way to answer keys. A derived
 * dialog hands its edits to WatchKeys, after which eventFilter sees their events first and ends
 * the dialog on Enter or Escape. The two Make functions build the named edits and the labels bound
 * to them.
 */
#include "callmarks/model3d/model3ddialog.h"

#include "callmarks/schema/gdialogformunit.h"
#include "platform/modal.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

QLineEdit* MakeModel3DEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

QLabel* MakeModel3DLabel(QWidget* parent, const char* utf8Text, QWidget* buddy)
{
    auto* label = new QLabel(QString::fromUtf8(utf8Text), parent);
    label->setBuddy(buddy);
    return label;
}

TModel3DDialog::TModel3DDialog(QWidget* owner, const char* objectName, const QString& caption, int width, int height)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QString::fromLatin1(objectName));
    setWindowTitle(caption);
    setFixedSize(width, height);
}

int TModel3DDialog::ShowModal()
{
    CenterOnDesktop(this);
    return platform::Modal().ShowModal(*this);
}

void TModel3DDialog::WatchKeys(std::initializer_list<QWidget*> edits)
{
    for (QWidget* edit : edits) edit->installEventFilter(this);
}

bool TModel3DDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Returning true consumes the key, so the edit does not see it after the dialog has ended.
        if (key == Qt::Key_Escape) {
            CancelBtnClick();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OKBtnClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TModel3DDialog::keyPressEvent(QKeyEvent* event)
{
    // Both Enter keys stop here, whereas Escape still reaches QDialog, which rejects the dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
    QDialog::keyPressEvent(event);
}

