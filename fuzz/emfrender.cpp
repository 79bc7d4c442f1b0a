// Enhanced-metafile bytes from anywhere drawn straight onto an image: the
// renderer must survive records the loader would refuse, so it is fed the
// raw bytes as well as what the loader accepts.
#include "platform/gdi/emfrenderer.h"
#include "platform/gdi/metafile.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    // Qt keeps glyphs in font engine caches that outlive one input.
    return "leak:libfontconfig.so\nleak:QFontEngineFT::loadGlyph\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: its destructor would run after Qt's thread storage is gone.
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);  // fonts for text
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QImage image(160, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        platform::PlayEnhMetaFile(painter, platform::ByteSpan(data, size), QRectF(0, 0, 160, 120));
    }
    platform::TMetafile loaded;
    try {
        loaded.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const platform::EInvalidGraphic&) {
        return 0;
    }
    QPainter painter(&image);
    platform::PlayEnhMetaFile(painter, loaded, QRectF(0, 0, 160, 120));
    return 0;
}
