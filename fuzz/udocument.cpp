// Document templates from anywhere: read, or refused with EUDocumentError;
// what reads is written and must read again to the same text.
#include "outside/textframe/uinout.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::shared_ptr<TUDocument> doc;
    try {
        doc = TUInOut::LoadUDocumentFromString(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const EUDocumentError&) {
        return 0;
    }
    const std::string saved = TUInOut::SaveUDocumentToString(*doc);
    if (TUInOut::SaveUDocumentToString(*TUInOut::LoadUDocumentFromString(saved)) != saved) std::abort();
    return 0;
}
