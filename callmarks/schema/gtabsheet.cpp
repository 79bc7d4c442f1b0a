#include "callmarks/schema/gtabsheet.h"

#include "outside/plotboard/tkdiagram.h"
#include "platform/exceptions.h"
#include "platform/text.h"

#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <string>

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

void TGTabSheet::ShowNote(const QString& text)
{
    if (!Note) {
        Note = new QLabel(this);
        Note->setObjectName(QStringLiteral("SheetNote"));
        Note->setWordWrap(true);
        Note->setMargin(4);
        Note->setStyleSheet(QStringLiteral("background: #fff3c4; color: #5a3d00;"));
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, Note);
    }
    Note->setText(text);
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

QImage TGTabSheet::SheetImage(double scale)
{
    TTkDiagram* d = TkDiagram;
    if (!d) return {};
    // The extent the diagram scrolls over: the picture, and 10 units past
    // any callout that stands out of it.
    QSizeF extent(d->BackGroundSize());
    auto widen = [&extent](const QRectF& r) { extent = extent.expandedTo(QSizeF(r.right() + 10, r.bottom() + 10)); };
    for (int i = 0; i < d->GetAreaCount(); ++i) widen(d->GetAreaNotes(i)->BoundsRect());
    for (int i = 0; i < d->GetExplCount(); ++i) widen(d->GetExpls(i)->BoundsRect());
    const double w = std::max(1.0, std::ceil(extent.width() * scale));
    const double h = std::max(1.0, std::ceil(extent.height() * scale));
    if (w > kMaxSheetSide || h > kMaxSheetSide || w * h > double(kMaxSheetPixels))
        throw platform::Exception(platform::FromUtf8("Лист слишком велик для рисунка в этом масштабе: ") +
                                  std::to_string(std::llround(w)) + " x " + std::to_string(std::llround(h)));
    const QSize size{int(w), int(h)};
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) throw platform::Exception(platform::FromUtf8("Не хватает памяти для рисунка листа"));

    // The diagram leaves the page's layout for the drawing and is given the
    // whole extent as its view; everything is put back afterwards.
    const double oldScale = d->GetScale();
    TTkBase* selected = d->GetSelected();
    const QPoint scroll(d->horizontalScrollBar()->value(), d->verticalScrollBar()->value());
    const Qt::ScrollBarPolicy hPolicy = d->horizontalScrollBarPolicy(), vPolicy = d->verticalScrollBarPolicy();
    layout()->removeWidget(d);
    d->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->SetScale(scale);
    d->SetSelected(nullptr);
    d->resize(size + QSize(2 * d->frameWidth(), 2 * d->frameWidth()));
    d->horizontalScrollBar()->setValue(0);
    d->verticalScrollBar()->setValue(0);
    image.fill(Qt::white);
    d->viewport()->render(&image);
    d->setHorizontalScrollBarPolicy(hPolicy);
    d->setVerticalScrollBarPolicy(vPolicy);
    layout()->addWidget(d);
    d->SetScale(oldScale);
    d->SetSelected(selected);
    d->horizontalScrollBar()->setValue(scroll.x());
    d->verticalScrollBar()->setValue(scroll.y());
    return image;
}
