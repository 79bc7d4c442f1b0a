// Standard XML from anywhere: imported into an element tree, or refused
// with EXMLError; what is imported exports and imports again to the same tree.
#include "groundkit/xmlunit.h"
#include "host/xmlexchange.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<TXMLElement> tree;
    try {
        tree = workbench::ImportXml(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const platform::Exception&) {
        return 0;
    }
    if (!tree) return 0;
    const std::string saved = SaveXMLToString(tree.get());
    std::unique_ptr<TXMLElement> again = workbench::ImportXml(workbench::ExportXml(tree.get()));
    if (!again || SaveXMLToString(again.get()) != saved) std::abort();
    return 0;
}
