// Inputs on which a fuzz target once failed, kept so the fault stays fixed.
#include "platform/gdi/emfrenderer.h"
#include "platform/gdi/metafile.h"
#include "tests/support/testutil.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

// The test passes when the loop reaches its end: a crash or an escaping exception fails it. What
// PlayEnhMetaFile returns and what it paints are not examined, since drawing part of the picture
// and refusing it are both acceptable.
TEST(FuzzFindings, MetafilesThatOnceCrashedTheRendererDrawOrAreRefused)
{
    const QDir dir(QString::fromStdString(testutil::DataDir() + "fuzz-findings"));
    const QStringList files = dir.entryList({"emf*"}, QDir::Files);
    // Without this check an empty folder would pass with nothing played.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        const std::string bytes = testutil::ReadFile(dir.filePath(name).toStdString());
        QImage image(160, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        platform::PlayEnhMetaFile(painter,
                                  platform::ByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                  QRectF(0, 0, 160, 120));
        SUCCEED() << name.toStdString();
    }
}
