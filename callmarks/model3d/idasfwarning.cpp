#include "callmarks/model3d/idasfwarning.h"

#include "callmarks/schema/gdialogformunit.h"
#include "platform/text.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TIDASFWarningForm::TIDASFWarningForm(QWidget* owner)
    : TModel3DDialog(owner, "IDASFWarningForm", QString::fromUtf8("Предупреждение"), 276, 159)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    auto* label = new QLabel(QString::fromUtf8("Импортируемая модель повреждена, отсутствуют \nследующие компоненты:"), this);
    label->setWordWrap(true);  // the two lines fit a narrower font than ours
    List = new QPlainTextEdit(this);
    List->setObjectName(QStringLiteral("List"));
    List->setReadOnly(true);
    List->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    SpeedButton1 = MakeButton(this, "SpeedButton1", QString::fromUtf8("Продолжить"));
    SpeedButton1->setFlat(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(label);
    layout->addWidget(List, 1);
    layout->addWidget(SpeedButton1, 0, Qt::AlignRight);
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    WatchKeys({List, SpeedButton1});
}

void TIDASFWarningForm::SetFiles(const std::vector<std::string>& names)
{
    QStringList lines;
    for (const std::string& n : names) lines << platform::ToQString(n);
    List->setPlainText(lines.join('\n'));
}

bool TIDASFWarningForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        OKBtnClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TIDASFWarningForm::keyPressEvent(QKeyEvent*) { OKBtnClick(); }
