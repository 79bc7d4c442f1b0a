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

    // A root with many more attributes is read apart from Qt's reader: the
    // same attributes must come out.
    for (int i = 0; i < 70; ++i)
        if (tree->Attributes().IndexOfName("zz" + std::to_string(i)) >= 0) return 0;
    std::string xml = workbench::ExportXml(tree.get());
    std::string padding;
    for (int i = 0; i < 70; ++i) padding += " zz" + std::to_string(i) + "=\"1\"";
    xml.insert(xml.find_first_of(" />", xml.find('<', xml.find('\n'))), padding);
    std::unique_ptr<TXMLElement> padded = workbench::ImportXml(xml);
    for (int i = 0; i < 70; ++i) padded->Attributes().Remove("zz" + std::to_string(i));
    if (SaveXMLToString(padded.get()) != saved) std::abort();
    return 0;
}
