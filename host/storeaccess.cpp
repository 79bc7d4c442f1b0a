/*
 * Turns an address and keys typed by the user into an open store and the nodes inside it.
 * OpenUserStore yields the store that the lookups are handed; the finders try a key as an
 * identifier first, then scan by name. CatalogueFolder gives the folder that LoadCodification
 * reads from. Store strings are Windows-1251 and pass through Shown on their way into a message.
 */
#include "host/storeaccess.h"

#include "host/commands.h"
#include "host/userfiles.h"
#include "groundkit/xmlunit.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace workbench {

namespace {
std::string Shown(const std::string& cp1251) { return platform::ToUtf8(cp1251); }
}  // namespace

std::shared_ptr<TStore> OpenUserStore(const std::string& address, const std::string& files, TStore::TMode mode)
{
    return TStore::Open(TStoreAddress::Parse(LocalName(address)), files.empty() ? std::string() : LocalName(files), mode);
}

IPNodeRef FindSection(TStore& store, const std::string& key)
{
    // A node found by identifier counts only when it is a section; otherwise the key is tried as a
    // name.
    if (IPNodeRef node = store.FindNode(key); IIs(node, IID_IPSection)) return node;
    IPNodeRef found;
    for (const IPNodeRef& section : store.Sections()) {
        if (section->GetName() != key) continue;
        // The scan runs on past the first match to notice a second one, so the order of the
        // sections does not decide.
        if (found) throw UsageError{"several sections are named " + Shown(key) + "; give its identifier"};
        found = section;
    }
    if (!found) throw UsageError{"no section " + Shown(key) + " in " + Shown(store.Address().Display())};
    return found;
}

std::shared_ptr<IPDocument> FindUserDocument(TStore& store, const std::string& key)
{
    if (auto doc = AsDocument(store.FindDocument(key))) return doc;
    std::shared_ptr<IPDocument> found;
    for (const IPNodeRef& section : store.Sections())
        for (int i = 0; i < section->GetChildCount(); ++i) {
            auto doc = AsDocument(section->GetChild(i));
            // Children that are no documents are passed over, and deeper levels are not searched.
            if (!doc || doc->GetName() != key) continue;
            if (found) throw UsageError{"several documents are named " + Shown(key) + "; give its identifier"};
            found = doc;
        }
    if (!found) throw UsageError{"no document " + Shown(key) + " in " + Shown(store.Address().Display())};
    return found;
}

std::shared_ptr<IPSection> SectionOfDocument(TStore& store, const std::string& id)
{
    for (const IPNodeRef& section : store.Sections())
        for (int i = 0; i < section->GetChildCount(); ++i)
            if (section->GetChild(i)->GetID() == id) return AsSection(section);
    return nullptr;
}

std::string CatalogueFolder(TStore& store, IPNode& section)
{
    if (section.GetChildCount() > 0) {
        // Just the first child is examined: a #CatalogueData in second place counts as absent.
        const IPNodeRef data = section.GetChild(0);
        if (data->GetName() == "#CatalogueData") return store.FolderOf(data->GetID());
    }
    throw UsageError{"the section " + Shown(section.GetName()) + " holds no catalogue (no #CatalogueData)"};
}

std::unique_ptr<TXMLElement> LoadCodification(const std::string& catalogueFolder)
{
    const std::string path = platform::IncludeTrailingPathDelimiter(catalogueFolder) + "codification.xml";
    if (!platform::FileExists(path)) return nullptr;
    std::unique_ptr<TXMLElement> codification;
    try {
        codification = LoadXMLFromFile(path);
    } catch (const platform::Exception& e) {
        throw UsageError{Shown(path) + " does not load: " + e.what()};
    }
    // Without this throw an unreadable file would reach the caller as nullptr, the same answer as
    // a missing one.
    if (!codification) throw UsageError{"cannot read " + Shown(path)};
    return codification;
}

}  // namespace workbench
