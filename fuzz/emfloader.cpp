// Enhanced-metafile bytes from anywhere: load, enumerate and play into a
// recording canvas, then load the recording again.
#include "platform/gdi/enummetafile.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/metafilecanvas.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

int PlayAll(platform::HDC dc, platform::HANDLETABLE* table, platform::ENHMETARECORD* rec, int n, void*) {
    platform::PlayEnhMetaFileRecord(dc, table, rec, unsigned(n));
    return 1;
}

}  // namespace

// Fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: its destructor would run after Qt's thread storage is gone.
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);  // fonts for text extents
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::TMetafile source;
    try {
        source.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const platform::EInvalidGraphic&) {
        return 0;
    }
    platform::TMetafile out;
    {
        platform::TMetafileCanvas canvas(out);
        const platform::RECTL dest{0, 0, 640, 480};
        platform::EnumEnhMetaFile(&canvas, source, PlayAll, nullptr, &dest);
        platform::EnumEnhMetaFile(nullptr, source, PlayAll, nullptr, &dest);
        canvas.Close();  // the recording must load: Close validates it
    }
    return 0;
}
