// workbench tour: a short run over a sample schema that shows what the
// command-line jobs do, each step printed as it is done.
#include "host/commands.h"

#include "callmarks/schema/schemadocument.h"
#include "groundkit/xmlunit.h"
#include "host/xmlexchange.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "platform/text.h"

#include <cstdio>
#include <functional>

namespace workbench {
namespace {

std::string ReadAll(const std::string& fileName)
{
    platform::TFileStream in(fileName, platform::TFileStream::OpenRead);
    std::string bytes(size_t(in.Size()), '\0');
    if (!bytes.empty() && in.Read(bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size()))
        throw UsageError{"cannot read '" + platform::ToUtf8(fileName) + "'"};
    return bytes;
}

void WriteAll(const std::string& fileName, const std::string& bytes)
{
    platform::TFileStream out(fileName, platform::TFileStream::Create);
    out.WriteBuffer(bytes.data(), int32_t(bytes.size()));
}

struct Counts {
    int elements = 0, attributes = 0, sheets = 0, products = 0, notes = 0;
};

Counts Count(TXMLElement* root)
{
    Counts c;
    std::function<void(TXMLElement*)> walk = [&](TXMLElement* e) {
        ++c.elements;
        c.attributes += e->Attributes().Count();
        c.sheets += e->ElementName() == kSheetElem;
        c.products += e->ElementName() == kProductElem;
        c.notes += e->ElementName() == kNoteElem;
        for (int i = 0; i < e->Count(); ++i) walk(e->GetFItems(i));
    };
    walk(root);
    return c;
}

void PrintProducts(TSchemaDocument& doc, TXMLElement* parent, int depth)
{
    for (int i = 0; i < parent->Count(); ++i) {
        TXMLElement* child = parent->GetFItems(i);
        if (child->ElementName() != kProductElem) continue;
        std::printf("    %*s%s\n", depth * 2, "", platform::ToUtf8(doc.CreateProductCaption(child)).c_str());
        PrintProducts(doc, child, depth + 1);
    }
}

const char* Same(bool same) { return same ? "identical" : "DIFFERENT"; }

}  // namespace

int RunTour(const Args& args)
{
    if (args.empty() || args.size() > 2) throw UsageError{"usage: workbench tour SAMPLE.xml [WORKDIR]"};
    const std::string sample = platform::FromUtf8(args[0]);
    const std::string work = platform::IncludeTrailingPathDelimiter(
        args.size() > 1 ? platform::FromUtf8(args[1]) : platform::TempDir() + "workbench-tour");
    if (!platform::ForceDirectories(work)) throw UsageError{"cannot make the folder '" + platform::ToUtf8(work) + "'"};

    std::unique_ptr<TXMLElement> root = LoadXMLFromFile(sample);
    if (!root) throw UsageError{"cannot open '" + args[0] + "'"};
    const Counts c = Count(root.get());
    std::printf("1. Loaded the sample schema %s\n   elements: %d, attributes: %d; sheets: %d, products: %d, callouts: %d\n",
                args[0].c_str(), c.elements, c.attributes, c.sheets, c.products, c.notes);
    std::printf("   Product structure:\n");
    TSchemaDocument doc(root.get(), nullptr);
    PrintProducts(doc, root.get(), 0);

    const std::string fresh = work + "new_schema.xml";
    std::unique_ptr<TXMLElement> empty = CreateEmptySchemaElement();
    AddColumnInfo(empty.get());
    if (!SaveXMLToFile(empty.get(), fresh)) throw UsageError{"cannot write '" + platform::ToUtf8(fresh) + "'"};
    std::printf("2. Made a new empty schema with the default parts-table columns: %s (%d elements)\n",
                platform::ToUtf8(fresh).c_str(), Count(empty.get()).elements);

    const std::string formatted = work + "sample_formatted.xml";
    if (!SaveXMLToFile(root.get(), formatted)) throw UsageError{"cannot write '" + platform::ToUtf8(formatted) + "'"};
    const std::string original = ReadAll(sample);
    std::printf("3. Saved the sample again: %s - %s to the sample\n", platform::ToUtf8(formatted).c_str(),
                Same(ReadAll(formatted) == original));

    const std::string exported = work + "sample_standard.xml";
    WriteAll(exported, ExportXml(root.get()));
    std::unique_ptr<TXMLElement> back = ImportXml(ReadAll(exported));
    const bool roundTrip = SaveXMLToString(back.get()) == SaveXMLToString(root.get());
    std::printf("4. Exported to standard XML (UTF-8) for other tools: %s\n   and imported it back: %s\n",
                platform::ToUtf8(exported).c_str(), Same(roundTrip));
    return roundTrip && ReadAll(formatted) == original ? 0 : 1;
}

}  // namespace workbench
