// workbench model3d: the 3D-model callout window on a document, or its
// viewer drawn to a PNG without a window.
#include "host/batchmodal.h"
#include "host/commands.h"
#include "host/userfiles.h"
#include "host/userpictures.h"

#include "callmarks/model3d/callmarksunit.h"
#include "callmarks/model3d/idasfwarning.h"
#include "groundkit/xmlunit.h"
#include "outside/zuzview/zuzview.h"
#include "platform/modal.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <algorithm>
#include <cstdio>

namespace workbench {

namespace {

// Opens the callout window on a document, creating an empty one if the file does not exist yet,
// and optionally imports a model and selects an object in it. Without --png the window runs until
// it is closed; with it the viewer is rendered straight to an image and dialogs are answered by a
// handler. In both cases the form must be deleted before the document is saved, since it writes
// the model back as it goes.
constexpr const char kUsage[] =
    "usage: workbench model3d DOC.xml --dir FOLDER [--import MODEL.vevaz] [--readonly] [--select OBJECT-ID] [--png OUT.png]";

}  // namespace

int RunModel3D(const Args& args)
{
    const std::string* doc = nullptr;
    std::string folder, import, png;
    // Any 32-bit number is accepted as an identifier, -1 included, so this value cannot tell that
    // the option is absent; its presence is looked up in args further down.
    int32_t select = -1;
    bool readOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--readonly") readOnly = true;
        else if (a == "--dir" && hasValue) folder = LocalName(args[++i]);
        else if (a == "--import" && hasValue) import = LocalName(args[++i]);
        else if (a == "--png" && hasValue) png = LocalName(args[++i]);
        else if (a == "--select" && hasValue) {
            if (!platform::TryStrToInt(args[++i], select)) throw UsageError{"model3d: --select takes an object's identifier"};
        }
        else if (a.size() > 1 && a[0] == '-') throw UsageError{"model3d: unknown or incomplete option '" + a + "'"};
        else if (doc) throw UsageError{"model3d: one DOC.xml expected"};
        else doc = &a;
    }
    if (!doc || folder.empty()) throw UsageError{kUsage};
    const std::string docName = LocalName(*doc);
    // The folder is made if missing, and only after all the arguments have been read.
    if (!platform::DirectoryExists(folder) && !platform::ForceDirectories(folder))
        throw UsageError{"model3d: cannot make the folder '" + platform::ToUtf8(folder) + "'"};
    if (!import.empty() && !platform::FileExists(import))
        throw UsageError{"model3d: no model file '" + platform::ToUtf8(import) + "'"};

    std::unique_ptr<TXMLElement> root = platform::FileExists(docName) ? LoadUserDocument(*doc) : CreateEmptyCallmarks();
    if (!root) throw UsageError{"model3d: '" + *doc + "' holds no document"};
    // Does nothing in a read-only run. It saves the tree as it stands, hence the calls after the
    // form is deleted.
    auto save = [&] {
        if (!readOnly) SaveUserDocument(root.get(), *doc);
    };

    // The missing-file warning lists its files on standard error.
    std::unique_ptr<TBatchModal> batch;
    // Nobody is there to answer a dialog in a PNG run, so each one handed to this function gets
    // OK. In a windowed run the pointer stays null.
    if (!png.empty())
        batch = std::make_unique<TBatchModal>([](QDialog& dialog) {
            if (auto* warning = dynamic_cast<TIDASFWarningForm*>(&dialog))
                std::fprintf(stderr, "workbench: warning: the model lacks these files: %s\n",
                             warning->List->toPlainText().replace('\n', ", ").toUtf8().constData());
            return int(platform::mrOk);
        });
    // The window may delete itself on closing; a QPointer then turns null and the delete at the
    // end does nothing.
    QPointer<TCallmarksForm> form = new TCallmarksForm;
    form->OpenCallmarksForm(root.get(), folder, readOnly);
    if (!import.empty()) form->ImportVEVAZ(import);
    // As if the user had picked it in the viewer: its product and callout are selected too.
    if (args.end() != std::find(args.begin(), args.end(), "--select")) form->SelectVEVAZObject(nullptr, select);

    if (!png.empty()) {
        // A QPointer does not own its object, so the form is deleted by hand before the throw.
        // Nothing is saved on this path.
        if (!form->Viewer()) {
            delete form;
            throw UsageError{"model3d: the document shows no model (import one with --import)"};
        }
        std::string error;
        const QImage image = form->Viewer()->View()->Render(QSize(1280, 800), &error);
        delete form;  // writes the model back
        save();
        // Checked only after the save, so an import is kept in the document even when the drawing
        // fails.
        if (image.isNull()) throw UsageError{"model3d: cannot draw the model: " + error};
        WriteUserOutput(platform::ToUtf8(png), EncodeImage(image, "PNG"));
        std::printf("%s\n", platform::ToUtf8(png).c_str());
        return 0;
    }
    form->show();
    QApplication::exec();
    delete form;  // null once the window closed itself
    save();
    return 0;
}

}  // namespace workbench
