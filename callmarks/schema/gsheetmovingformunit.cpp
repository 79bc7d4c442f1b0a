/*
 * Asks which sheet a page is to stand before and moves its tab there. MoveSheet lists the tab
 * titles in tab order, so that a list row is also a tab index, and runs the dialog. OKBtnClick
 * turns the chosen row into a move of FPage within FTabs.
 */
#include "callmarks/schema/gsheetmovingformunit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

TGSheetMovingForm::TGSheetMovingForm(QWidget* owner)
    : TGDialogForm(owner, "GSheetMovingForm", QString::fromUtf8("Переместить"), 239, 297)
{
    QWidget* page = nullptr;
    PageControl = MakeSinglePageControl(this, QString::fromUtf8("Переместить"), page);
    SheetsList = new QListWidget(page);
    SheetsList->setObjectName(QStringLiteral("SheetsList"));
    SheetsList->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* label = new QLabel(QString::fromUtf8("Поместить выбранный лист перед"), page);
    label->setBuddy(SheetsList);
    label->setWordWrap(true);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(2);
    column->addWidget(label);
    column->addWidget(SheetsList, 1);

    OKBtn = MakeButton(this, "OKBtn", QString::fromUtf8("Хорошо"));
    CancelBtn = MakeButton(this, "CancelBtn", QString::fromUtf8("Отмена"));
    LayOutDialog(this, PageControl, {OKBtn, CancelBtn});

    connect(OKBtn, &QPushButton::clicked, this, [this] { Guarded([this] { OKBtnClick(); }); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    PreviewKeys();
}

void TGSheetMovingForm::MoveSheet(QWidget* page)
{
    SheetsList->setFocus();
    Accepted = false;
    FPage = page;
    FTabs = PageControlOf(page);
    SheetsList->clear();
    if (FTabs)
        for (int i = 0; i < FTabs->count(); ++i) SheetsList->addItem(FTabs->tabText(i));
    // No row is chosen at the start, so OK without a choice is a refusal.
    SheetsList->setCurrentRow(-1);
    ShowModal();
}

void TGSheetMovingForm::OKBtnClick()
{
    const QListWidgetItem* chosen = SheetsList->currentItem();
    const int i = chosen && chosen->isSelected() ? SheetsList->currentRow() : -1;
    const int p = FTabs ? FTabs->indexOf(FPage) : -1;
    // Before itself or before its next neighbour the page already stands where asked; Accepted
    // stays false.
    if (i < 0 || p < 0 || i == p || i == p + 1 || i >= FTabs->count()) {
        reject();
        return;
    }
    // moveTab takes the final index, and pages after p shift down once it leaves: p = 1 before i =
    // 4 goes to 3, p = 3 before i = 1 goes to 1.
    FTabs->tabBar()->moveTab(p, i < p ? i : i - 1);
    Accepted = true;
    accept();
}

void TGSheetMovingForm::CancelBtnClick() { CancelAction(); }
