// DXF drawings (ASCII or binary) from anywhere: read, lay out every text,
// export the picture, save and read the saved drawing again.
#include "outside/cadapp/dxfdrawing.h"
#include "outside/cadapp/dxfrender.h"
#include "outside/cadapp/dxftext.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

// Fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: its destructor would run after Qt's thread storage is gone.
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<cad::TDxfDrawing> d;
    try {
        d = cad::TDxfDrawing::Read(bytes);
    } catch (const cad::EOleException&) {
        return 0;
    }
    std::vector<const cad::TDxfEntity*> all;
    for (const cad::TDxfEntity& e : d->Entities()) {
        all.push_back(&e);
        const std::string type = cad::UpperName(e.Type());
        if (type == "TEXT" || type == "MTEXT") cad::LayoutText(*d, e);
    }
    try {
        cad::ExportWmf(*d, all);
    } catch (const cad::EOleException&) {
    }
    d->AddLine({0, 0, 0}, {1, 1, 0}, 254);
    const std::string saved = d->Save();
    // What was read and saved reads again.
    const auto again = cad::TDxfDrawing::Read(std::make_shared<const std::string>(saved));
    if (again->Entities().size() != d->Entities().size()) std::abort();
    return 0;
}
