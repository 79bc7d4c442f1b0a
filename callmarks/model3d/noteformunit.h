// The callout dialog of the 3D-model callout window.
#pragma once

#include "callmarks/model3d/model3ddialog.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

class TNoteForm : public TModel3DDialog {
public:
    explicit TNoteForm(QWidget* owner = nullptr);

    QTabWidget* PageControl;
    QLineEdit* NameEd;
    QLineEdit* CodeEd;
    QLineEdit* CaptionEd;
    QPlainTextEdit* PosMemo;
    QPlainTextEdit* CommentMemo;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
};
