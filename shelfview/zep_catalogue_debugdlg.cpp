/*
 * Shows a version text in a small fixed-size window, centred on the primary screen whenever it is
 * shown, that closes on Escape. Keys arrive either at the dialog or, through the event filter, at
 * its label, and both ways end in FormKeyDown. The caller sets the version before ShowModal, which
 * goes through the modal seam so that a scripted seam can answer for it.
 */
#include "shelfview/zep_catalogue_debugdlg.h"

#include "platform/modal.h"
#include "platform/text.h"
#include "ui_cataloguedebugform.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

TCatalogueDebugForm::TCatalogueDebugForm(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), ui_(std::make_unique<Ui::TCatalogueDebugForm>())
{
    ui_->setupUi(this);
    Label1 = ui_->Label1;
    QFont face = font();
    face.setPixelSize(11);
    setFont(face);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFixedSize(210, 31);
    // Lets Escape work even if the label receives the key press.
    Label1->installEventFilter(this);
}

TCatalogueDebugForm::~TCatalogueDebugForm() = default;

void TCatalogueDebugForm::SetVersion(const std::string& version)
{
    Label1->setText(platform::ToQString("Catalogue version: " + version));
    Label1->adjustSize();  // the label grows with its text
}

int TCatalogueDebugForm::ShowModal() { return platform::Modal().ShowModal(*this); }

void TCatalogueDebugForm::FormKeyDown(int& key)
{
    if (key == Qt::Key_Escape) {
        // Tells eventFilter that the key is used up, so that it stops the event there.
        key = 0;
        reject();
    }
}

bool TCatalogueDebugForm::eventFilter(QObject* watched, QEvent* event)
{
    // The dialog's own key presses are left to keyPressEvent, so one press is not handled twice.
    if (watched != this && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        FormKeyDown(key);
        if (key == 0) return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TCatalogueDebugForm::keyPressEvent(QKeyEvent* event)
{
    int key = event->key();
    FormKeyDown(key);
    // Enter and the rest do nothing here; the dialog has no buttons to press.
    event->accept();
}

// QRect's centre less half the dialog: a 1920 by 1040 area at 0,0 has its centre at 959,519, which
// puts a 210 by 31 dialog at 854,504.
void TCatalogueDebugForm::showEvent(QShowEvent* event)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    QDialog::showEvent(event);
}
