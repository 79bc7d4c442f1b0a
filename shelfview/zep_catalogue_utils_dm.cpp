#include "shelfview/zep_catalogue_utils_dm.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <memory>

void TImageList::Draw(QPainter* canvas, int x, int y, int index) const
{
    if (canvas && index >= 0 && index < Count()) canvas->drawImage(QPoint(x, y), images_[size_t(index)]);
}

TCatalogueUtilsDM::TCatalogueUtilsDM()
{
    for (int i = 0; i < 9; ++i) {
        QImage image(VirtualTreeIcons.Width(), VirtualTreeIcons.Height(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QFile file(QString(":/catalogue/%1.svg").arg(i));
        if (file.open(QIODevice::ReadOnly)) {
            QSvgRenderer renderer(file.readAll());
            QPainter painter(&image);
            renderer.render(&painter);
        }
        VirtualTreeIcons.Add(std::move(image));
    }
}

TCatalogueUtilsDM* CatalogueUtilsDM = nullptr;

// Outside any namespace, as the resource's registration function is.
static void RegisterIcons() { Q_INIT_RESOURCE(catalogueicons); }

namespace {

// The library's start and end: the data module lives as long as the library.
struct TUnit {
    std::unique_ptr<TCatalogueUtilsDM> module;
    TUnit()
    {
        RegisterIcons();  // the resource's own registration may come after this unit starts
        module = std::make_unique<TCatalogueUtilsDM>();
        CatalogueUtilsDM = module.get();
    }
    ~TUnit() { CatalogueUtilsDM = nullptr; }
} unit;

}  // namespace
