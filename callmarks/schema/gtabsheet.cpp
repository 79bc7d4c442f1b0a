#include "callmarks/schema/gtabsheet.h"

#include "outside/plotboard/tkdiagram.h"

#include <QVBoxLayout>

TGTabSheet::TGTabSheet(QWidget* owner) : QWidget(owner)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void TGTabSheet::SetTkDiagram(TTkDiagram* diagram)
{
    if (TkDiagram == diagram) return;
    if (TkDiagram) layout()->removeWidget(TkDiagram);
    TkDiagram = diagram;
    if (diagram) {
        diagram->setParent(this);
        layout()->addWidget(diagram);
    }
}

TTkBase* TGTabSheet::FindTkObjByNote(const TXMLElement* note) const
{
    if (!TkDiagram || !note) return nullptr;
    for (int i = 0; i < TkDiagram->GetAreaCount(); ++i)
        if (TkDiagram->GetAreaNotes(i)->GetData() == note) return TkDiagram->GetAreaNotes(i);
    for (int i = 0; i < TkDiagram->GetExplCount(); ++i)
        if (TkDiagram->GetExpls(i)->GetData() == note) return TkDiagram->GetExpls(i);
    return nullptr;
}
