#include "callmarks/model3d/noteformunit.h"

#include "callmarks/schema/gdialogformunit.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

namespace {

void ReadOnlyInMenuColour(QLineEdit* edit)
{
    edit->setReadOnly(true);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    edit->setPalette(palette);
}

QPlainTextEdit* Memo(QWidget* parent, const char* name)
{
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(QString::fromLatin1(name));
    memo->setTabChangesFocus(true);
    return memo;
}

}  // namespace

TNoteForm::TNoteForm(QWidget* owner) : TModel3DDialog(owner, "NoteForm", QString::fromUtf8("Выноска"), 330, 312)
{
    QWidget* page = nullptr;
    PageControl = MakeSinglePageControl(this, QString::fromUtf8("Изделие"), page);
    NameEd = MakeModel3DEdit(page, "NameEd");
    CodeEd = MakeModel3DEdit(page, "CodeEd");
    ReadOnlyInMenuColour(NameEd);
    ReadOnlyInMenuColour(CodeEd);
    CaptionEd = MakeModel3DEdit(page, "CaptionEd");
    PosMemo = Memo(page, "PosMemo");
    CommentMemo = Memo(page, "CommentMemo");

    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->addWidget(MakeModel3DLabel(page, "Наименование:", NameEd), 0, 0);
    grid->addWidget(NameEd, 0, 1);
    grid->addWidget(MakeModel3DLabel(page, "Обозначение:", CodeEd), 1, 0);
    grid->addWidget(CodeEd, 1, 1);
    grid->addWidget(MakeModel3DLabel(page, "Надпись:", CaptionEd), 2, 0);
    grid->addWidget(CaptionEd, 2, 1);
    grid->addWidget(MakeModel3DLabel(page, "Место установки:", PosMemo), 3, 0, Qt::AlignTop);
    grid->addWidget(PosMemo, 3, 1);
    grid->addWidget(MakeModel3DLabel(page, "Примечание:", CommentMemo), 4, 0, Qt::AlignTop);
    grid->addWidget(CommentMemo, 4, 1);

    OKBtn = MakeButton(this, "OKBtn", QString::fromUtf8("Применить"));
    CancelBtn = MakeButton(this, "CancelBtn", QString::fromUtf8("Отмена"));
    for (QPushButton* b : {OKBtn, CancelBtn}) b->setFlat(true);
    LayOutDialog(this, PageControl, {OKBtn, CancelBtn});
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    WatchKeys({CaptionEd});
}

