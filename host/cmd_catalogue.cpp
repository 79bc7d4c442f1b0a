// workbench catalogue: a catalogue section of the document store in the
// viewer window, or the viewer drawn to a PNG without a window.
#include "host/batchmodal.h"
#include "host/commands.h"
#include "host/storeaccess.h"
#include "host/userfiles.h"
#include "host/userpictures.h"

#include "groundkit/xmlunit.h"
#include "outside/storelink/store.h"
#include "platform/exceptions.h"
#include "platform/modal.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shelfview/zep_catalogue_tree.h"
#include "shelfview/zep_catalogue_viewer.h"

#include <QApplication>
#include <QHeaderView>
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace workbench {

namespace {

constexpr const char kUsage[] =
    "usage: workbench catalogue view DB SECTION [--flat] [--png OUT.png]"
    " | catalogue table DB SECTION [--flat] [--english] (--html OUT | --pdf OUT)"
    " | catalogue item DB DOCUMENT [--english] (--html OUT | --pdf OUT)"
    "   (DB: a file, or postgresql://user@host:port/name with --files DIR)";

// The words of one sub-command: positional ones in order, options by name.
struct Words {
    std::vector<std::string> plain;
    std::map<std::string, std::string> options;
    std::set<std::string> flags;
    bool Has(const std::string& flag) const { return flags.count(flag) > 0; }
    // An absent option and one given an empty value both come back as empty text; a caller that
    // must tell them apart looks in options itself.
    std::string Option(const std::string& name) const
    {
        const auto found = options.find(name);
        return found == options.end() ? std::string() : found->second;
    }
};

// Starts at 1 because args[0] is the sub-command's own name. "view DB SECTION --png a.png --flat"
// gives plain {DB, SECTION}, options {--png: a.png} and flags {--flat}. A repeated option keeps
// its last value.
Words Split(const Args& args, const std::set<std::string>& withValue, const std::set<std::string>& flags)
{
    Words words;
    for (size_t i = 1; i < args.size(); ++i) {
        if (withValue.count(args[i])) {
            // The following word is taken as the value whatever it looks like, so "--png --flat"
            // would name a file "--flat".
            if (i + 1 >= args.size()) throw UsageError{args[i] + " needs a value; " + kUsage};
            words.options[args[i]] = args[i + 1];
            ++i;
        } else if (flags.count(args[i])) {
            words.flags.insert(args[i]);
        } else if (args[i].rfind("--", 0) == 0) {
            throw UsageError{"unknown option " + args[i] + "; " + kUsage};
        } else {
            words.plain.push_back(args[i]);
        }
    }
    return words;
}

// Store names and local file names are held in Windows-1251, while messages and WriteUserOutput
// take UTF-8.
std::string Shown(const std::string& cp1251) { return platform::ToUtf8(cp1251); }

// The whole tree as far as it goes, within a size a picture can have.
QSize PictureSize(TZEPCatalogueViewer& viewer)
{
    TCatalogueTree* tree = viewer.MainTree();
    const int frame = 2 * tree->frameWidth();
    const int rows = int(tree->NodesFrom(nullptr).size());
    const int width = tree->header()->length() + tree->indentation() + frame + 2;
    // With 50 rows, a header 25 high and a frame width of 1, this is 25 + 1150 + 2 + 2 = 1179.
    const int height = tree->header()->sizeHint().height() + rows * 23 + frame + 2;
    // The limits hold for an empty tree as well as a huge one: from 174 rows on (174 * 23 = 4002)
    // the height stays at 4000 and the last rows fall outside the picture.
    return {std::clamp(width, 300, 4000), std::clamp(height, 120, 4000)};
}

int View(const Args& args)
{
    const Words words = Split(args, {"--png", "--files"}, {"--flat"});
    if (words.plain.size() != 2) throw UsageError{kUsage};
    // From here on an empty png means the window run and a filled one the picture run.
    const std::string png = words.options.count("--png") ? LocalName(words.Option("--png")) : std::string();
    const std::shared_ptr<TStore> store = OpenUserStore(words.plain[0], words.Option("--files"), TStore::TMode::ReadOnly);
    const std::shared_ptr<IPSection> section = AsSection(FindSection(*store, LocalName(words.plain[1])));
    const std::string folder = CatalogueFolder(*store, *section);
    // The viewer receives only a raw pointer to this tree, so it is declared before the viewer and
    // thus destroyed after it.
    const std::unique_ptr<TXMLElement> codification = LoadCodification(folder);

    std::unique_ptr<TBatchModal> batch;
    // In place before the viewer exists, so a dialog raised while the catalogue opens cannot stop
    // a picture run. The window run leaves the seam alone.
    if (!png.empty()) batch = std::make_unique<TBatchModal>();
    TZEPCatalogueViewer viewer;
    viewer.setWindowTitle(platform::ToQString(section->GetName()));
    viewer.resize(1000, 600);
    // The handlers are set before Open so that requests made during it are answered. They use
    // store by reference, which outlives the viewer.
    viewer.OnRequestLinkName = [&](TZEPCatalogueViewer*, const std::string& link, std::string& text) {
        const IPNodeRef document = store->FindDocument(link);
        text = document ? document->GetName() : link;
    };
    viewer.OnOpenFile = [](TZEPCatalogueViewer*, const std::string& file) {
        if (!platform::Modal().OpenAssociated(file))
            std::fprintf(stderr, "workbench: no program opened '%s'\n", Shown(file).c_str());
    };
    viewer.OnGoToLink = [&](TZEPCatalogueViewer* sender, const std::string& link) {
        if (const IPNodeRef document = store->FindDocument(link))
            sender->SelectItem(document);
        else
            std::fprintf(stderr, "workbench: the link '%s' names no document of the store\n", Shown(link).c_str());
    };
    viewer.SetShowStructure(!words.Has("--flat"));
    // Needs the handlers and the structure setting above; on failure nothing has been shown or
    // written yet.
    if (!viewer.Open(store, section, folder, codification.get(), nullptr, png.empty()))
        throw UsageError{"the catalogue " + Shown(section->GetName()) + " cannot be shown"};

    if (!png.empty()) {
        // Drawn as it would be shown, without a window on any screen.
        viewer.setAttribute(Qt::WA_DontShowOnScreen);
        // Replaces the 1000 by 600 of the window run, and must follow Open because the size is
        // computed from the tree's rows.
        viewer.resize(PictureSize(viewer));
        viewer.show();
        const QImage image = viewer.grab().toImage();
        WriteUserOutput(Shown(png), EncodeImage(image, "PNG"));
        std::printf("%s\n", Shown(png).c_str());
        return 0;
    }
    viewer.show();
    // Blocks until the window is closed; the viewer and all it refers to are locals of this
    // function and stay alive meanwhile.
    QApplication::exec();
    return 0;
}

// Sub-commands of "catalogue": one line each.
struct SubCommand {
    const char* name;
    int (*run)(const Args& args);
};
// A new sub-command needs a row here. Each function gets the arguments with its own name still at
// index 0.
const SubCommand kSubCommands[] = {
    {"view", View},
    {"table", CatalogueTable},
    {"item", CatalogueItem},
};

}  // namespace

int RunCatalogue(const Args& args)
{
    if (args.empty()) throw UsageError{kUsage};
    for (const SubCommand& sub : kSubCommands)
        if (args[0] == sub.name) return sub.run(args);
    throw UsageError{"unknown catalogue command '" + args[0] + "'; " + kUsage};
}

}  // namespace workbench
