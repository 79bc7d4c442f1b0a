// Windows metafile bytes (placeable or not) from anywhere: convert on load, then
// enumerate the records with no device and into a canvas.
#include "platform/gdi/enummetafile.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/metafilecanvas.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

int Look(platform::HDC dc, platform::HANDLETABLE* table, platform::ENHMETARECORD* rec, int n, void*) {
    platform::RECTL bounds;
    rec->GetBounds(bounds);
    platform::PlayEnhMetaFileRecord(dc, table, rec, unsigned(n));
    return 1;
}

}  // namespace

// Fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: its destructor would run after Qt's thread storage is gone.
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Input that starts with a standard header is a metafile without a
    // placeable header; anything else gets the placeable key in front, so the
    // fuzzer works on what follows it.
    const platform::ByteSpan input(data, size);
    std::string bytes;
    if (!platform::LooksLikePlainWmf(input))
        bytes.assign("\xD7\xCD\xC6\x9A", 4);
    bytes.append(reinterpret_cast<const char*>(data), size);
    platform::TMetafile source;
    try {
        source.LoadFromBytes(bytes);
    } catch (const platform::EInvalidGraphic&) {
        return 0;
    }
    platform::EnumEnhMetaFile(nullptr, source, Look, nullptr, nullptr);
    platform::TMetafile out;
    {
        platform::TMetafileCanvas canvas(out);
        canvas.StretchDraw(platform::RECTL{0, 0, 320, 200}, source);
        canvas.Close();
    }
    return 0;
}
