// Groundkit's TGA reader as a Qt image plugin of its own. Qt asks the
// plugins in its folders before those compiled into a library, and its own
// TGA and icon readers claim TGA files that they cannot read; loaded from a
// folder that Groundkit puts first, this module comes ahead of them.
#include "groundkit/tgaimage.h"

#include <QImageIOPlugin>

class TTgaImagePluginModule : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "tgaplugin.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override
    {
        return TgaImageCanRead(device, format) ? CanRead : Capabilities();
    }
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override
    {
        return CreateTgaImageHandler(device, format);
    }
};

#include "tgaplugin.moc"
