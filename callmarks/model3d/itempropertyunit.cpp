#include "callmarks/model3d/itempropertyunit.h"

#include "callmarks/schema/gdialogformunit.h"
#include "platform/text.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

TItemPropertyForm::TItemPropertyForm(QWidget* owner)
    : TModel3DDialog(owner, "ItemPropertyForm", QString::fromUtf8("Изделие"), 326, 217)
{
    QWidget* page = nullptr;
    PageControl = MakeSinglePageControl(this, QString::fromUtf8("Изделие"), page);
    NameEd = MakeModel3DEdit(page, "NameEd");
    CodeEd = MakeModel3DEdit(page, "CodeEd");
    PosEd = MakeModel3DEdit(page, "PosEd");
    RefEd = MakeModel3DEdit(page, "RefEd");
    RefEd->setEnabled(false);
    RefEd->setReadOnly(true);
    LinkBtn = MakeButton(page, "LinkBtn", QStringLiteral("..."));
    LinkBtn->setToolTip(QString::fromUtf8("Установить ссылку"));
    LinkBtn->setFixedWidth(24);

    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->addWidget(MakeModel3DLabel(page, "Изделие/группа:", NameEd), 0, 0);
    grid->addWidget(NameEd, 0, 1, 1, 2);
    grid->addWidget(MakeModel3DLabel(page, "Обозначение:", CodeEd), 1, 0);
    grid->addWidget(CodeEd, 1, 1, 1, 2);
    grid->addWidget(MakeModel3DLabel(page, "Номер позиции:", PosEd), 2, 0);
    grid->addWidget(PosEd, 2, 1, 1, 2);
    grid->addWidget(MakeModel3DLabel(page, "Ссылка:", RefEd), 3, 0);
    grid->addWidget(RefEd, 3, 1);
    grid->addWidget(LinkBtn, 3, 2);
    grid->setRowStretch(4, 1);

    OKBtn = MakeButton(this, "OKBtn", QString::fromUtf8("Применить"));
    CancelBtn = MakeButton(this, "CancelBtn", QString::fromUtf8("Отмена"));
    for (QPushButton* b : {OKBtn, CancelBtn}) b->setFlat(true);
    LayOutDialog(this, PageControl, {OKBtn, CancelBtn});
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    connect(LinkBtn, &QPushButton::clicked, this, [this] { TGDialogForm::Guarded([this] { LinkBtnClick(); }); });
    WatchKeys({NameEd, CodeEd, PosEd, RefEd});
}

void TItemPropertyForm::LinkBtnClick()
{
    if (!OnSelectLink) return;
    OnSelectLink(0, Reference, Reference);
    if (Reference.empty()) {
        RefEd->clear();
    } else if (OnGetLinkText) {
        std::string text;
        OnGetLinkText(Reference, text);
        RefEd->setText(platform::ToQString(text));
    }
}

