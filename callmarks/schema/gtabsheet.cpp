/*
 * Keeps the diagram of one sheet page, finds the graphic object that stands for a callout, and
 * renders the sheet to an image. The vertical layout made in the constructor is shared by the
 * note, inserted at the top, and the diagram, appended below it. Without a diagram the lookup
 * gives null and the rendering a null image.
 */
#include "callmarks/schema/gtabsheet.h"

#include "outside/plotboard/tkdiagram.h"
#include "platform/exceptions.h"
#include "platform/text.h"

#include <QLabel>
#include <QPainter>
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
    // The replaced diagram only leaves the layout; it stays a child of the page and is not deleted
    // here.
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
        // Index 0 puts the label above the diagram even when that was added first.
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, Note);
    }
    Note->setText(text);
}

TTkBase* TGTabSheet::FindTkObjByNote(const TXMLElement* note) const
{
    // A null callout must stop here, or it would match an object whose user data is null.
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
    const QSizeF extent = d->SheetExtent();
    // Rounded up so that a partial pixel is kept: 100.5 at scale 0.5 gives 51. The sizes stay
    // double until the limits are checked, so a huge scale cannot overflow an int; 16384 x 8192
    // just passes, 16384 x 8193 raises.
    const double w = std::max(1.0, std::ceil(extent.width() * scale));
    const double h = std::max(1.0, std::ceil(extent.height() * scale));
    if (w > kMaxSheetSide || h > kMaxSheetSide || w * h > double(kMaxSheetPixels))
        throw platform::Exception(platform::FromUtf8("Лист слишком велик для рисунка в этом масштабе: ") +
                                  std::to_string(std::llround(w)) + " x " + std::to_string(std::llround(h)));
    QImage image(QSize(int(w), int(h)), QImage::Format_RGB32);
    if (image.isNull()) throw platform::Exception(platform::FromUtf8("Не хватает памяти для рисунка листа"));
    // A new QImage has undefined pixels.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.scale(scale, scale);
    d->PaintSheet(painter, scale);
    return image;
}
