// The callout dialog of the 3D-model window: the product's name and
// designation shown read-only, and the callout's inscription, installation
// place and remark. The window fills the fields and on OK copies them back.
#pragma once

#include <QDialog>
#include <memory>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
namespace Ui {
class NoteForm;
}

class TNoteForm : public QDialog {
public:
    explicit TNoteForm(QWidget* owner = nullptr);
    ~TNoteForm() override;

    // Modal through the modal seam: platform::mrOk or mrCancel.
    int ShowModal();

    void OKBtnClick();
    void CancelBtnClick();

    QTabWidget* PageControl;
    QLineEdit* NameEd;
    QLineEdit* CodeEd;
    QLineEdit* CaptionEd;
    QPlainTextEdit* PosMemo;
    QPlainTextEdit* CommentMemo;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    // Only the inscription reacts to Enter and Escape (CaptionEdKeyPress);
    // in the memos Enter breaks the line.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::NoteForm> ui_;
};
