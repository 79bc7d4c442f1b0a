// workbench db: make a document store, import a catalogue folder into it as
// a section of documents, and list what it holds.
#include "host/commands.h"
#include "host/storeaccess.h"

#include "groundkit/xmlunit.h"
#include "outside/storelink/store.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>

namespace workbench {

namespace {

// Qt SQL finds its drivers through the application object, which the
// program starts its own commands without.
struct DriverApplication {
    // QCoreApplication takes argc by reference and keeps using argv, so both must live as long as
    // it does. They are declared before app and therefore destroyed after it. argv points into
    // this very object, which must not be moved.
    int argc = 1;
    // Nine letters and the closing zero fill the ten places exactly.
    char name[10] = "workbench";
    char* argv[2] = {name, nullptr};
    // Qt allows one application object at a time. If one exists already, app stays null and the
    // existing one is neither replaced nor destroyed here.
    std::unique_ptr<QCoreApplication> app =
        QCoreApplication::instance() ? nullptr : std::make_unique<QCoreApplication>(argc, argv);
};

namespace fs = std::filesystem;

constexpr const char kDbUsage[] =
    "usage: workbench db init DB | db import-catalogue DB FOLDER [--name NAME] | db list DB [SECTION]"
    "   (DB: a file, or postgresql://user@host:port/name with --files DIR)";

const char* const kItemFile = "CatalogueItemMain.xml";
const char* const kIllustrations = "illustrations";

// The words of one sub-command: positional ones in order, options by name.
struct Words {
    std::vector<std::string> plain;
    std::map<std::string, std::string> options;
};

// Each name in known takes a value; these commands have no bare flags. Index 0 holds the
// sub-command's name and is skipped.
Words Split(const Args& args, const std::set<std::string>& known)
{
    Words words;
    for (size_t i = 1; i < args.size(); ++i) {
        if (known.count(args[i])) {
            if (i + 1 >= args.size()) throw UsageError{kDbUsage};
            words.options[args[i]] = args[i + 1];
            ++i;
        } else if (args[i].rfind("--", 0) == 0) {
            throw UsageError{"unknown option " + args[i] + "; " + kDbUsage};
        } else {
            words.plain.push_back(args[i]);
        }
    }
    return words;
}

// Converts a word from the command line to the Windows-1251 used inside. A character that does not
// fit is an error, since a substitute would name another file or section.
std::string Local(const std::string& utf8)
{
    bool ok = true;
    std::string text = platform::FromUtf8(utf8, &ok);
    if (!ok) throw UsageError{"'" + utf8 + "' has characters outside Windows-1251"};
    return text;
}

std::string Shown(const std::string& cp1251) { return platform::ToUtf8(cp1251); }

std::string FilesOption(const Words& words)
{
    const auto files = words.options.find("--files");
    return files == words.options.end() ? std::string() : Local(files->second);
}

// Uses plain[0] unchecked, so each caller tests the number of words first.
std::shared_ptr<TStore> OpenStore(const Words& words, TStore::TMode mode)
{
    return TStore::Open(TStoreAddress::Parse(Local(words.plain[0])), FilesOption(words), mode);
}

// Goes to standard error, which keeps standard output to the new identifier or the listing.
void Warn(const std::string& utf8) { std::fprintf(stderr, "workbench: warning: %s\n", utf8.c_str()); }

int Init(const Args& args)
{
    const Words words = Split(args, {"--files"});
    if (words.plain.size() != 1) throw UsageError{kDbUsage};
    TStore::Create(TStoreAddress::Parse(Local(words.plain[0])), FilesOption(words));
    return 0;
}

// What a catalogue folder holds, names in Windows-1251 and in byte order.
struct Catalogue {
    std::string folder;                      // with a trailing '/'
    // The order here becomes the order of the documents, and of the entries when there is no
    // structure.xml.
    std::vector<std::string> items;          // sub-folders with an item file
    // Includes catalog.xml, the template folders and the illustrations folder itself.
    std::vector<std::string> rest;           // everything else: the catalogue's own files
    // Names only, for making document records; the files travel with the folder listed in rest.
    std::vector<std::string> illustrations;  // files of "illustrations/"
};

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // The forms that take an error code are used because the plain ++ would throw. An error ends
    // the loop just as the last entry does, so it is tested again afterwards.
    for (fs::directory_iterator it(platform::FsPath(folder), error), end; !error && it != end; it.increment(error)) {
        bool ok = true;
        const std::string utf8 = it->path().filename().string();
        std::string name = platform::FromUtf8(utf8, &ok);
        if (!ok) throw UsageError{"'" + utf8 + "' in " + Shown(folder) + " has characters outside Windows-1251"};
        names.push_back(std::move(name));
    }
    if (error) throw UsageError{"cannot read the folder " + Shown(folder) + ": " + error.message()};
    // A directory is read in no particular order; sorting makes repeated imports of one folder
    // give the same sequence.
    std::sort(names.begin(), names.end());
    return names;
}

bool IsFolder(const std::string& path)
{
    std::error_code error;
    // symlink_status looks at the link itself, so a link to a folder is no folder here, and a
    // missing path is none either. CopyInto depends on this to stay out of linked folders.
    return fs::is_directory(fs::symlink_status(platform::FsPath(path), error));
}

bool IsFile(const std::string& path)
{
    std::error_code error;
    // By the same rule a link to a file is not a file.
    return fs::is_regular_file(fs::symlink_status(platform::FsPath(path), error));
}

// Loads a file of the text format; the failure's text, or empty.
std::string TryLoad(const std::string& path, const char* root, std::unique_ptr<TXMLElement>* tree = nullptr)
{
    // The result is built in a local, so *tree is touched only when loading and the root check
    // have both succeeded. A null root accepts any root element, and a null tree makes this a mere
    // test.
    std::unique_ptr<TXMLElement> loaded;
    try {
        loaded = LoadXMLFromFile(path);
    } catch (const platform::Exception& e) {
        return e.what();
    }
    if (!loaded) return "it cannot be opened";
    if (root && loaded->ElementNameView() != root) return "its root is not \"" + std::string(root) + "\"";
    if (tree) *tree = std::move(loaded);
    return {};
}

// Reads and checks without writing anything. Import calls it before opening the store, so a folder
// that is refused here leaves the store as it was.
Catalogue ReadCatalogue(const std::string& given)
{
    Catalogue catalogue;
    catalogue.folder = platform::IncludeTrailingPathDelimiter(given);
    if (!platform::DirectoryExists(catalogue.folder)) throw UsageError{"no folder " + Shown(given)};
    const std::string definition = catalogue.folder + "catalog.xml";
    if (!IsFile(definition)) throw UsageError{Shown(given) + " is not a catalogue folder: it has no catalog.xml"};
    // A definition that does not load stops the import, while a broken item file further down only
    // brings a warning.
    if (const std::string failure = TryLoad(definition, nullptr); !failure.empty())
        throw UsageError{Shown(definition) + " does not load: " + failure};
    for (const std::string& name : Entries(catalogue.folder)) {
        const std::string path = catalogue.folder + name;
        // These three hold the catalogue's own material and are never items, even with an item
        // file inside.
        const bool reserved = name == "RusTempl" || name == "EngTempl" || name == kIllustrations;
        // For "pump/CatalogueItemMain.xml" the name "pump" becomes an item; a folder "old" without
        // that file is warned about and goes to rest.
        if (!reserved && IsFolder(path) && IsFile(path + "/" + kItemFile)) {
            catalogue.items.push_back(name);
            continue;
        }
        if (!reserved && IsFolder(path))
            Warn(Shown(path) + " has no " + kItemFile + ": kept with the catalogue's files, not an item");
        catalogue.rest.push_back(name);
    }
    const std::string pictures = catalogue.folder + kIllustrations + "/";
    // Only regular files directly in the folder get a document; sub-folders and links do not.
    if (IsFolder(pictures))
        for (const std::string& name : Entries(pictures))
            if (IsFile(pictures + name)) catalogue.illustrations.push_back(name);
    for (const std::string& item : catalogue.items) {
        const std::string path = catalogue.folder + item + "/" + kItemFile;
        if (const std::string failure = TryLoad(path, "catalogue_item"); !failure.empty())
            Warn(Shown(path) + " does not load (" + failure + "); imported all the same");
    }
    return catalogue;
}

// "structure.xml" with its "idref"s turned from folder names into document
// identifiers; without it one "item" per document in order. An "idref"
// that names no item folder is kept behind a '#', which no identifier has.
std::unique_ptr<TXMLElement> Structure(const Catalogue& catalogue, const std::map<std::string, std::string>& ids)
{
    const std::string path = catalogue.folder + "structure.xml";
    std::unique_ptr<TXMLElement> structure;
    // A missing structure.xml is no error, but one that is there and does not load stops the
    // import further down.
    if (!IsFile(path)) {
        structure = std::make_unique<TXMLElement>();
        structure->SetFElementName("structure");
        for (const std::string& item : catalogue.items) {
            TXMLElement* entry = structure->AddItem();
            entry->SetFElementName("item");
            // at() throws for an unknown name, so ids must already hold every item;
            // ImportCatalogue fills it before calling.
            entry->Attributes().SetFAttr("idref", ids.at(item));
        }
        return structure;
    }
    if (const std::string failure = TryLoad(path, nullptr, &structure); !failure.empty())
        throw UsageError{Shown(path) + " does not load: " + failure};
    for (TXMLElement* element : structure->Children(true, false)) {
        // Other elements, such as groupings, keep their attributes untouched.
        if (element->ElementNameView() != "item") continue;
        const std::string idref = element->Attributes().GetFAttr("idref");
        const auto found = ids.find(idref);
        if (found != ids.end()) {
            element->Attributes().SetFAttr("idref", found->second);
        } else {
            Warn(Shown(path) + ": no item folder \"" + Shown(idref) + "\"; the entry is kept as \"#" + Shown(idref) + "\"");
            // An entry for "valve" without such a folder becomes "#valve": it stays visible in the
            // structure but can match no document.
            element->Attributes().SetFAttr("idref", "#" + idref);
        }
    }
    return structure;
}

// A new folder of the store; it must not exist yet, and it is listed for
// removal before it is made.
void MakeFolder(const std::string& folder, std::vector<std::string>& made)
{
    std::error_code error;
    // The test must come before the folder is listed. Otherwise a failed import would delete a
    // folder it had not made.
    if (fs::exists(platform::FsPath(folder), error)) throw UsageError{"the store's folder " + Shown(folder) + " is in the way"};
    // create_directories can fail halfway; being listed already, the part that was made is removed
    // as well.
    made.push_back(folder);
    fs::create_directories(platform::FsPath(folder), error);
    if (error) throw UsageError{"cannot make the folder " + Shown(folder) + ": " + error.message()};
}

// A file, or a folder with everything in it, to a place that is not taken.
void CopyInto(const std::string& from, const std::string& to, std::vector<std::string>& made)
{
    // What is neither a folder nor a regular file, such as a link, matches no branch: nothing is
    // copied, error stays clear and the import goes on.
    std::error_code error;
    if (IsFolder(from)) {
        MakeFolder(to, made);
        // Links are left out: one that points above its folder would copy without end.
        fs::copy(platform::FsPath(from), platform::FsPath(to),
                 fs::copy_options::recursive | fs::copy_options::skip_symlinks, error);
    } else if (IsFile(from)) {
        // Without an overwrite option copy_file fails when the target exists, which keeps files
        // already in the store from being replaced.
        fs::copy_file(platform::FsPath(from), platform::FsPath(to), error);
    }
    if (error) throw UsageError{"cannot copy " + Shown(from) + " into the store: " + error.message()};
}

// Goes on past errors and does not throw, so the failure that led here is the one the user gets to
// see. A folder that was never made does no harm.
void RemoveAll(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders) {
        std::error_code ignored;
        fs::remove_all(platform::FsPath(platform::ExcludeTrailingPathDelimiter(folder)), ignored);
    }
}

// Database records are covered by the transaction, but files on disk are not; made is their
// counterpart. Returns the identifier of the new section.
std::string ImportCatalogue(TStore& store, const Catalogue& catalogue, const std::string& name)
{
    std::vector<std::string> made;  // folders to take away again when anything fails
    try {
        // Declared inside the try block, so after a failure it is destroyed, uncommitted, before
        // the handler removes the folders.
        TStoreTransaction transaction(store);
        const std::string section = store.AddSection({}, name, false).id;
        // Both parts of the result are needed: id as the parent of the illustrations section,
        // folder as the place of the catalogue's own files.
        const TStore::TAdded data = store.AddSection(section, "#CatalogueData", true);
        const std::string illustrations = store.AddSection(data.id, "#CatalogueIllustrations", false).id;
        // The illustrations share one folder under the data folder instead of getting one each.
        // The files arrive there when "illustrations" is copied as an entry of rest.
        for (const std::string& file : catalogue.illustrations)
            store.AddDocument(illustrations, file, 2, data.folder + kIllustrations + "/");
        std::map<std::string, std::string> ids;
        // Runs parallel to catalogue.items; the copy loop below pairs the two by index.
        std::vector<TStore::TAdded> items;
        for (const std::string& item : catalogue.items) {
            items.push_back(store.AddDocument(section, item, 1));
            ids[item] = items.back().id;
        }
        // Has to follow the loop above, because the structure is written in terms of the
        // identifiers given out there.
        store.SetStructure(section, *Structure(catalogue, ids));

        // The catalogue's own files (definition, templates, illustrations) in
        // its data folder; each item's folder in the item's own.
        const std::string dataFolder = store.FilesRoot() + data.folder;
        // Made explicitly because the entries are copied into it one by one. The item folders are
        // made by CopyInto, whose source is then a folder itself.
        MakeFolder(dataFolder, made);
        for (const std::string& entry : catalogue.rest) CopyInto(catalogue.folder + entry, dataFolder + entry, made);
        for (size_t i = 0; i < items.size(); ++i)
            CopyInto(catalogue.folder + catalogue.items[i], store.FilesRoot() + items[i].folder, made);
        // Comes after the copying, so no committed record refers to files that failed to arrive.
        // If the commit itself throws, the folders are removed too.
        transaction.Commit();
        return section;
    } catch (...) {
        RemoveAll(made);
        // Passes on the original exception, so Import prints no identifier.
        throw;
    }
}

int Import(const Args& args)
{
    const Words words = Split(args, {"--name", "--files"});
    if (words.plain.size() != 2) throw UsageError{kDbUsage};
    const std::string folder = platform::ExcludeTrailingPathDelimiter(Local(words.plain[1]));
    const auto named = words.options.find("--name");
    // Without --name the last part of the full path is used: "pumps/" loses its slash, is expanded
    // to something like "/data/pumps" and gives "pumps".
    const std::string name = named != words.options.end()
                                 ? Local(named->second)
                                 : platform::ExtractFileName(platform::ExcludeTrailingPathDelimiter(platform::ExpandFileName(folder)));
    // Catches an empty --name as well as a path with no last part, such as the root folder.
    if (name.empty()) throw UsageError{"the section needs a name (--name NAME)"};
    const Catalogue catalogue = ReadCatalogue(folder);
    const auto store = OpenStore(words, TStore::TMode::ReadWrite);
    const std::string id = ImportCatalogue(*store, catalogue, name);
    std::printf("%s\n", id.c_str());
    return 0;
}

int List(const Args& args)
{
    const Words words = Split(args, {"--files"});
    // One word lists the sections as identifier and name; a second word lists that section's
    // direct children with the kind between the two.
    if (words.plain.empty() || words.plain.size() > 2) throw UsageError{kDbUsage};
    const auto store = OpenStore(words, TStore::TMode::ReadOnly);
    if (words.plain.size() == 1) {
        for (const IPNodeRef& section : store->Sections())
            std::printf("%s\t%s\n", section->GetID().c_str(), Shown(section->GetName()).c_str());
        return 0;
    }
    const IPNodeRef section = FindSection(*store, Local(words.plain[1]));
    for (int i = 0; i < section->GetChildCount(); ++i) {
        const IPNodeRef child = section->GetChild(i);
        const auto document = AsDocument(child);
        // A child that is no document has no kind number, so the word "section" stands in its
        // column.
        const std::string kind = document ? std::to_string(document->GetKind()) : "section";
        std::printf("%s\t%s\t%s\n", child->GetID().c_str(), kind.c_str(), Shown(child->GetName()).c_str());
    }
    return 0;
}

}  // namespace

int RunDb(const Args& args)
{
    if (args.empty()) throw UsageError{kDbUsage};
    // Must be alive before a store is opened and until it is closed. The commands keep their store
    // in a local variable, so it is released before this object goes.
    const DriverApplication application;
    if (args[0] == "init") return Init(args);
    if (args[0] == "import-catalogue") return Import(args);
    if (args[0] == "list") return List(args);
    throw UsageError{kDbUsage};
}

}  // namespace workbench
