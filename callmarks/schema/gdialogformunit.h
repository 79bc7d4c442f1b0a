// Common ground of the schema editor's small modal dialogs: a fixed tool
// window centred on the desktop that sees every key before its controls do
// (Esc cancels, Enter applies, also inside a multi-line memo), and the
// result flag that the editor's commands read after the dialog has closed.
#pragma once

#include <QDialog>
#include <functional>
#include <initializer_list>
#include <string>

class QKeyEvent;
class QPushButton;
class QTabWidget;

class TGDialogForm : public QDialog {
public:
    // clientWidth x clientHeight is the fixed size of the client area.
    TGDialogForm(QWidget* owner, const char* objectName, const QString& caption, int clientWidth, int clientHeight);

    // False from opening until the OK action succeeds.
    bool Accepted = false;

    // The key preview: Esc clears Accepted and closes, Enter runs the OK
    // action. A handled key is set to 0. Errors of the OK action propagate.
    void FormKeyDown(QObject* sender, int& key, Qt::KeyboardModifiers shift);

    // Runs an event handler as the application does: an error it raises is
    // shown in a message box and goes no further.
    static void Guarded(const std::function<void()>& handler);

protected:
    // The dialog's OK button handler.
    virtual void OKAction() = 0;
    // Accepted := false and close.
    void CancelAction();
    // Shows the dialog modally through the modal seam.
    int ShowModal();
    // Puts every control built so far under the key preview; the
    // constructors of the dialogs call it once their controls exist.
    void PreviewKeys();
    // A key that reached a control after the preview let it pass; true
    // when the control must not see it.
    virtual bool ControlKeyPress(QObject* control, QKeyEvent* event);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool PreviewKey(QObject* sender, QKeyEvent* event);
};

// Places a window in the middle of the desktop's work area.
void CenterOnDesktop(QWidget* window);

// A push button that Enter never clicks on its own (the dialogs decide
// what Enter does).
QPushButton* MakeButton(QWidget* parent, const char* objectName, const QString& text);

// The page control holding the dialog's fields, with one page.
QTabWidget* MakeSinglePageControl(QWidget* parent, const QString& pageCaption, QWidget*& page);

// The dialogs' layout: the page control filling the window, the buttons in
// a row at its bottom right.
void LayOutDialog(QDialog* dialog, QTabWidget* pageControl, std::initializer_list<QPushButton*> buttons);

// The page control (QTabWidget) that shows the page, or nil.
QTabWidget* PageControlOf(QWidget* page);

// Text of a memo as stored in a document: the lines joined with CR LF.
// Takes the memo's raw text, so no-break spaces stay what they are.
std::string MemoText(const QString& raw);
// A stored multi-line text as the memo shows it (any line break style).
QString MemoPlain(const std::string& stored);
