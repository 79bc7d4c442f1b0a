// workbench catalogue table / item: a catalogue's summary table and one
// item's document, written as HTML or PDF for people to read and print.
#include "host/commands.h"
#include "host/storeaccess.h"
#include "host/userfiles.h"

#include "groundkit/xmlunit.h"
#include "outside/textframe/uexport.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shelfview/zep_catalogue_viewer_utils.h"

#include <cstdio>

namespace workbench {

namespace {

// The name of the store's document with that identifier, else the link itself.
TZEPRequestLinkNameProc LinkNames(const std::shared_ptr<TStore>& store)
{
    // The store is captured as a shared pointer by value, so it stays open as long as the returned
    // procedure exists.
    return [store](std::string link, std::string& name) {
        const IPNodeRef doc = store->FindDocument(link);
        name = doc ? doc->GetName() : link;
    };
}

constexpr const char kTableUsage[] =
    "usage: workbench catalogue table DB SECTION [--flat] [--english] [--files DIR] (--html OUT.html | --pdf OUT.pdf)";
constexpr const char kItemUsage[] =
    "usage: workbench catalogue item DB DOCUMENT [--english] [--files DIR] (--html OUT.html | --pdf OUT.pdf)";

// After Parse, plain holds two words and exactly one of html and pdf is filled.
struct Options {
    std::vector<std::string> plain;
    std::string files, html, pdf;
    bool flat = false, english = false;
};

// Serves both commands; table says whether "--flat" is allowed. For an item it falls through to
// the unknown option error.
Options Parse(const Args& args, const char* usage, bool table)
{
    Options o;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option standing last has no value, so its branch is passed over and the "--" test
        // below reports it as incomplete.
        const bool hasValue = i + 1 < args.size();
        if (a == "--flat" && table) o.flat = true;
        else if (a == "--english") o.english = true;
        else if (a == "--files" && hasValue) o.files = args[++i];
        else if (a == "--html" && hasValue) o.html = args[++i];
        else if (a == "--pdf" && hasValue) o.pdf = args[++i];
        else if (a.rfind("--", 0) == 0) throw UsageError{"unknown or incomplete option " + a + "; " + usage};
        else o.plain.push_back(a);
    }
    // Comparing the two empty states rejects both "neither given" and "both given": with only
    // --pdf it is true == false, which passes. An output given as empty text counts as not given.
    if (o.plain.size() != 2 || o.html.empty() == o.pdf.empty()) throw UsageError{usage};
    return o;
}

void Write(const TUDocument& document, const Options& o, const std::string& title)
{
    TUExportOptions options;
    options.title = title;
    // out stays as the user typed it, for messages and the printed line; local is the converted
    // name the export functions and the failure check work with.
    const std::string& out = o.html.empty() ? o.pdf : o.html;
    const std::string local = LocalName(out);
    try {
        if (!o.html.empty()) ExportUDocumentToHtml(document, local, options);
        else ExportUDocumentToPdf(document, local, options);
    } catch (const platform::Exception& e) {
        // Turns an export failure into the same kind of error as a wrong argument, with the reason
        // worked out from the file name. Exceptions of other types pass through.
        throw UsageError{CannotWrite(out, WriteFailureReason(local, e.Message()))};
    }
    std::printf("%s\n", out.c_str());
}

}  // namespace

int CatalogueTable(const Args& args)
{
    const Options o = Parse(args, kTableUsage, true);
    const auto store = OpenUserStore(o.plain[0], o.files, TStore::TMode::ReadOnly);
    const auto section = AsSection(FindSection(*store, LocalName(o.plain[1])));
    const std::string folder = CatalogueFolder(*store, *section);
    const auto codification = LoadCodification(folder);
    // Both options are negated because the parameters ask for the opposite: show the structure,
    // and use Russian. Without options both are true.
    const auto table = GetCatalogueTable(store, section, folder, codification.get(), LinkNames(store), !o.flat,
                                         !o.english);
    // A null table is the sign of a missing definition, and must be caught before Write
    // dereferences it.
    if (!table) throw UsageError{"the catalogue " + platform::ToUtf8(section->GetName()) + " has no definition (catalog.xml)"};
    Write(*table, o, section->GetName());
    return 0;
}

int CatalogueItem(const Args& args)
{
    const Options o = Parse(args, kItemUsage, false);
    const auto store = OpenUserStore(o.plain[0], o.files, TStore::TMode::ReadOnly);
    const auto document = FindUserDocument(*store, LocalName(o.plain[1]));
    // The item is looked up first and its section from it, since the codification and the
    // templates lie in the section's folder, not the item's.
    const auto section = SectionOfDocument(*store, document->GetID());
    // Kind 1 is what the catalogue import gives its items; illustrations get 2 and are turned away
    // here.
    if (!section || document->GetKind() != 1)
        throw UsageError{"the document " + o.plain[1] + " is no item of a catalogue"};
    const std::string folder = CatalogueFolder(*store, *section);
    // Joined without a separator, so GetDocFolder has to end with one.
    const std::string itemFile = document->GetDocFolder() + "CatalogueItemMain.xml";
    // A missing file and one that loads to null both end in the message below.
    const auto item = platform::FileExists(itemFile) ? LoadXMLFromFile(itemFile) : nullptr;
    if (!item) throw UsageError{"the item " + o.plain[1] + " has no values (CatalogueItemMain.xml)"};
    const auto codification = LoadCodification(folder);
    const auto filled = GetCatalogueItemDocument(item.get(), document->GetDocFolder(), folder, codification.get(),
                                                 LinkNames(store), !o.english);
    // Null means no template for the chosen language; with --english the message names
    // EngTempl/index.sgm.
    if (!filled)
        throw UsageError{std::string("the catalogue has no ") + (o.english ? "English" : "Russian") +
                         " item template (" + (o.english ? "EngTempl" : "RusTempl") + "/index.sgm)"};
    Write(*filled, o, document->GetName());
    return 0;
}

}  // namespace workbench
