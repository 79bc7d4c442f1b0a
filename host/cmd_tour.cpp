// workbench tour: a short run over a sample schema that shows what the
// command-line jobs do, each step printed as it is done.
#include "host/commands.h"

#include "callmarks/schema/schemadocument.h"
#include "groundkit/xmlunit.h"
#include "host/userfiles.h"
#include "host/xmlexchange.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

namespace workbench {
namespace {

struct Counts {
    int elements = 0, attributes = 0, sheets = 0, products = 0, notes = 0;
};

// Every element once, without recursion: the depth comes from the document.
Counts Count(TXMLElement* root)
{
    Counts c;
    for (const TXMLElement* e : root->Children(true, true)) {
        const std::string_view name = e->ElementNameView();
        ++c.elements;
        c.attributes += e->Attributes().Count();
        c.sheets += name == kSheetElem;
        c.products += name == kProductElem;
        c.notes += name == kNoteElem;
    }
    return c;
}

constexpr int kMaxIndentLevels = 30;  // deeper products are shown at this indentation

// The products under parent, each under its own parent, in document order.
void PrintProducts(TSchemaDocument& doc, TXMLElement* top)
{
    // (product, its depth), the next to print on top.
    std::vector<std::pair<TXMLElement*, int>> stack;
    auto pushChildren = [&](TXMLElement* parent, int depth) {
        for (int i = parent->Count() - 1; i >= 0; --i) {
            TXMLElement* child = parent->GetFItems(i);
            if (child->ElementNameView() == kProductElem) stack.emplace_back(child, depth);
        }
    };
    pushChildren(top, 0);
    while (!stack.empty()) {
        const auto [product, depth] = stack.back();
        stack.pop_back();
        std::printf("    %*s%s\n", std::min(depth, kMaxIndentLevels) * 2, "",
                    platform::ToUtf8(doc.CreateProductCaption(product)).c_str());
        pushChildren(product, depth + 1);
    }
}

const char* Same(bool same) { return same ? "identical" : "DIFFERENT"; }

}  // namespace

int RunTour(const Args& args)
{
    if (args.empty() || args.size() > 2) throw UsageError{"usage: workbench tour SAMPLE.xml [WORKDIR]"};
    LocalName(args[0]);
    if (args.size() > 1) LocalName(args[1]);  // both refused before anything is read
    // Read once, so that a sample given through a pipe can be compared later.
    const std::string original = ReadUserInput(args[0]);
    std::unique_ptr<TXMLElement> root;
    try {
        root = LoadXMLFromString(original);
    } catch (const std::exception& e) {
        throw UsageError{"'" + args[0] + "': " + e.what()};
    }
    if (!root) throw UsageError{"'" + args[0] + "': the document is empty"};
    const std::string work = platform::IncludeTrailingPathDelimiter(
        args.size() > 1 ? LocalName(args[1]) : platform::TempDir() + "workbench-tour");
    if (!platform::ForceDirectories(work)) throw UsageError{"cannot make the folder '" + platform::ToUtf8(work) + "'"};

    const Counts c = Count(root.get());
    std::printf("1. Loaded the sample schema %s\n   elements: %d, attributes: %d; sheets: %d, products: %d, callouts: %d\n",
                args[0].c_str(), c.elements, c.attributes, c.sheets, c.products, c.notes);
    std::printf("   Product structure:\n");
    TSchemaDocument doc(root.get(), nullptr);
    PrintProducts(doc, root.get());

    const std::string fresh = work + "new_schema.xml";
    std::unique_ptr<TXMLElement> empty = CreateEmptySchemaElement();
    AddColumnInfo(empty.get());
    SaveUserDocument(empty.get(), platform::ToUtf8(fresh));
    std::printf("2. Made a new empty schema with the default parts-table columns: %s (%d elements)\n",
                platform::ToUtf8(fresh).c_str(), Count(empty.get()).elements);

    const std::string formatted = work + "sample_formatted.xml";
    SaveUserDocument(root.get(), platform::ToUtf8(formatted));
    const bool same = ReadUserInput(platform::ToUtf8(formatted)) == original;
    std::printf("3. Saved the sample again: %s - %s to the sample\n", platform::ToUtf8(formatted).c_str(), Same(same));

    const std::string exported = work + "sample_standard.xml";
    WriteUserOutput(platform::ToUtf8(exported), ExportXml(root.get()));
    std::unique_ptr<TXMLElement> back = ImportXml(ReadUserInput(platform::ToUtf8(exported)));
    const bool roundTrip = SaveXMLToString(back.get()) == SaveXMLToString(root.get());
    std::printf("4. Exported to standard XML (UTF-8) for other tools: %s\n   and imported it back: %s\n",
                platform::ToUtf8(exported).c_str(), Same(roundTrip));
    return roundTrip && same ? 0 : 1;
}

}  // namespace workbench
