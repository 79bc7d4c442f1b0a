// The common ground of the 3D-model callout window's dialogs ("Изделие",
// "Выноска", the missing-components warning): the window fills the fields,
// shows a dialog modally and copies the fields back on OK; the dialogs read
// and write no elements themselves.
#pragma once

#include <QDialog>
#include <initializer_list>

class QLabel;
class QLineEdit;

// Enter in the watched edits confirms, Escape cancels.
class TModel3DDialog : public QDialog {
public:
    TModel3DDialog(QWidget* owner, const char* objectName, const QString& caption, int width, int height);
    // The modal result through the modal seam (platform::mrOk or mrCancel).
    int ShowModal();
    void OKBtnClick() { done(QDialog::Accepted); }
    void CancelBtnClick() { done(QDialog::Rejected); }

protected:
    void WatchKeys(std::initializer_list<QWidget*> edits);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;  // no default button: Enter does only what the edits say
};

// A control with an object name, and a label for it.
QLineEdit* MakeModel3DEdit(QWidget* parent, const char* name);
QLabel* MakeModel3DLabel(QWidget* parent, const char* utf8Text, QWidget* buddy);
