// The warning about model components missing on import.
#pragma once

#include "callmarks/model3d/model3ddialog.h"

#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;

// Any key, or the button, closes it.
class TIDASFWarningForm : public TModel3DDialog {
public:
    explicit TIDASFWarningForm(QWidget* owner = nullptr);
    void SetFiles(const std::vector<std::string>& names);  // Windows-1251

    QPlainTextEdit* List;
    QPushButton* SpeedButton1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
