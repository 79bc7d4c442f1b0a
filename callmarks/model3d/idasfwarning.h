// The warning the 3D-model window shows when an imported model names
// geometry files that are not there: the missing names, one per line, and a
// button to go on. Any key closes it.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
namespace Ui {
class IDASFWarningForm;
}

class TIDASFWarningForm : public QDialog {
public:
    explicit TIDASFWarningForm(QWidget* owner = nullptr);
    ~TIDASFWarningForm() override;

    // The missing files (Windows-1251 names), one per line of List.
    void SetFiles(const std::vector<std::string>& names);
    // Modal through the modal seam: platform::mrOk.
    int ShowModal();

    void SpeedButton1Click();  // result OK

    QLabel* Label1;
    QPlainTextEdit* List;
    QPushButton* SpeedButton1;

protected:
    // A key in the form or in the list closes it (FormKeyPress, ListKeyPress).
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::IDASFWarningForm> ui_;
};
