// Document templates from anywhere, read and printed on the export's own
// pages: whatever reads must print without a crash or a hang.
#include "outside/textframe/uexport.h"
#include "outside/textframe/uinout.h"
#include "platform/paths.h"

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" const char* __lsan_default_suppressions()
{
    // Qt keeps font engines and glyphs in caches that outlive one input.
    return "leak:libfontconfig.so\nleak:QFontEngineFT::loadGlyph\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: its destructor would run after Qt's thread storage is gone.
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);  // fonts for the text
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::shared_ptr<TUDocument> doc;
    try {
        doc = TUInOut::LoadUDocumentFromString(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const EUDocumentError&) {
        return 0;
    }
    // One file for every input, taken away when the run ends.
    static const struct Output {
        std::string name = platform::TempDir() + "/fuzz-udocumentpdf-" + std::to_string(getpid()) + ".pdf";
        ~Output() { unlink(name.c_str()); }
    } out;
    ExportUDocumentToPdf(*doc, out.name);
    return 0;
}
