// workbench schema: jobs on callout schema files.
#include "host/commands.h"
#include "host/userfiles.h"

#include "callmarks/schema/gcallmarksmodel.h"
#include "callmarks/schema/gcallmarksunit.h"
#include "callmarks/schema/gschemaeditsession.h"
#include "callmarks/schema/schemadocument.h"
#include "callmarks/schema/schemapublisher.h"
#include "groundkit/xmlunit.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QApplication>
#include <cstdio>
#include <string_view>

namespace workbench {

// Runs the jobs on schema files: RunSchema looks its first word up in kSubCommands and hands the
// remaining words to the matching function. SchemaEdit and SchemaPublish first collect their
// options, then check how they combine, and only then open the document, so a wrong combination
// costs no loading. Editing goes through an edit session and its form, shown as a window or drawn
// to PNG. Publishing loads the tree itself, opens it in a form that is not shown, and gives the
// tree and the form's sheets to a publisher.
int SchemaImportPicture(const Args& args);  // host/cmd_importpicture.cpp

namespace {

// The one name check every command makes (Windows-1251 or refused).
constexpr auto& LocalFileName = LocalName;

// schema edit FILE [--src DIR] [--readonly] [--select ID] [--png DIR [--scale P]]:
// the editor window on the file; Ctrl+S saves, closing asks about unsaved changes. With
// --png each sheet is drawn whole, at P percent (100 unless given), to
// DIR/sheet-N.png instead, and nothing is saved.
int SchemaEdit(const Args& args)
{
    // Points into args, so the word stays as typed for messages; nullptr means no FILE was given.
    const std::string* file = nullptr;
    std::string srcDir, selectId, pngDir;
    const std::string* scale = nullptr;
    bool readOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that needs a value but stands last fails its own test and reaches the '-'
        // branch, hence "unknown or incomplete". The value is taken whatever it looks like: "--src
        // --readonly" names a folder "--readonly".
        const bool hasValue = i + 1 < args.size();
        if (a == "--readonly") readOnly = true;
        else if (a == "--src" && hasValue) srcDir = LocalFileName(args[++i]);
        else if (a == "--select" && hasValue) selectId = LocalFileName(args[++i]);
        else if (a == "--png" && hasValue) pngDir = LocalFileName(args[++i]);
        else if (a == "--scale" && hasValue) scale = &args[++i];
        else if (a.size() > 1 && a[0] == '-') throw UsageError{"schema edit: unknown or incomplete option '" + a + "'"};
        else if (file) throw UsageError{"schema edit: one FILE expected"};
        else file = &a;
    }
    if (!file) throw UsageError{kSchemaUsage};
    int scalePercent = 100;
    // Checked after the loop so that --scale may come before --png. Both limits are themselves
    // accepted.
    if (scale) {
        if (pngDir.empty()) throw UsageError{"schema edit: --scale goes with --png"};
        if (!platform::TryStrToInt(*scale, scalePercent) || scalePercent < TSchemaEditSession::kMinRenderScale ||
            scalePercent > TSchemaEditSession::kMaxRenderScale)
            throw UsageError{"schema edit: --scale '" + *scale + "': a whole percentage from " +
                             std::to_string(TSchemaEditSession::kMinRenderScale) + " to " +
                             std::to_string(TSchemaEditSession::kMaxRenderScale) + " expected"};
    }
    if (!srcDir.empty() && !platform::DirectoryExists(srcDir))
        throw UsageError{"schema edit: no folder '" + platform::ToUtf8(srcDir) + "'"};

    TSchemaEditSession session(LocalFileName(*file), srcDir, readOnly, selectId);
    // An incomplete load is only a warning, and the job goes on with what was taken over. *file is
    // still UTF-8 and is printed directly, while the form's texts need ToUtf8.
    if (!session.Form()->SchemaLoaded())
        std::fprintf(stderr, "workbench: warning: '%s' was not taken over completely: %s\n", file->c_str(),
                     platform::ToUtf8(session.Form()->LoadError()).c_str());
    for (const std::string& picture : session.Form()->PictureErrors())
        std::fprintf(stderr, "workbench: warning: cannot load the sheet picture '%s'\n", platform::ToUtf8(picture).c_str());
    // Returns before a window is shown or the event loop starts.
    if (!pngDir.empty()) {
        const int pages = session.RenderPages(pngDir, scalePercent);
        std::printf("%d sheet page(s) drawn to %s\n", pages, platform::ToUtf8(pngDir).c_str());
        return 0;
    }
    // The session is a local of this function, so its form stays valid while exec() blocks. The
    // status is 0 whatever exec() returns.
    GCallmarksForm = session.Form();
    session.Form()->RememberPlacement("workbench.ini");
    session.Form()->show();
    QApplication::exec();
    return 0;
}

// schema publish FILE [--src DIR] [--html OUTDIR] [--pdf OUT.pdf [--page a4|a3]
// [--landscape]]: the schema as the editor shows it, as a page with its
// assets in OUTDIR and/or as a PDF; the schema is not changed.
int SchemaPublish(const Args& args)
{
    const std::string* file = nullptr;
    // The words are kept unconverted because messages and WriteUserOutput use them as typed;
    // nullptr marks an option not given.
    const std::string *srcArg = nullptr, *htmlArg = nullptr, *pdfArg = nullptr, *pageArg = nullptr;
    TPdfOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--src" && hasValue) srcArg = &args[++i];
        else if (a == "--html" && hasValue) htmlArg = &args[++i];
        else if (a == "--pdf" && hasValue) pdfArg = &args[++i];
        else if (a == "--page" && hasValue) pageArg = &args[++i];
        else if (a == "--landscape") options.landscape = true;
        else if (a.size() > 1 && a[0] == '-') throw UsageError{"schema publish: unknown or incomplete option '" + a + "'"};
        else if (file) throw UsageError{"schema publish: one FILE expected"};
        else file = &a;
    }
    // At least one output must be asked for; both may be.
    if (!file || (!htmlArg && !pdfArg)) throw UsageError{kSchemaUsage};
    if ((pageArg || options.landscape) && !pdfArg) throw UsageError{"schema publish: --page and --landscape go with --pdf"};
    if (pageArg) {
        if (*pageArg == "a4") options.page = TPdfOptions::A4;
        else if (*pageArg == "a3") options.page = TPdfOptions::A3;
        else throw UsageError{"schema publish: --page '" + *pageArg + "': a4 or a3 expected"};
    }
    std::string srcDir = srcArg ? LocalFileName(*srcArg) : std::string();
    if (!srcDir.empty() && !platform::DirectoryExists(srcDir))
        throw UsageError{"schema publish: no folder '" + *srcArg + "'"};
    // Both output names are converted before the document is loaded, so a name that LocalFileName
    // refuses stops the job early.
    const std::string htmlDir = htmlArg ? LocalFileName(*htmlArg) : std::string();
    const std::string pdfFile = pdfArg ? LocalFileName(*pdfArg) : std::string();
    // Any input, a pipe too; its pictures beside it unless --src names their folder.
    const std::unique_ptr<TXMLElement> root = LoadUserDocument(*file);
    // Measured on the bare tree, before the form and the publisher work on it; a depth equal to
    // kMaxProductDepth still passes.
    if (const int depth = TSchemaDocument::ProductDepth(root.get()); depth > kMaxProductDepth)
        throw UsageError{"'" + *file + "': " + platform::ToUtf8(ProductDepthError(depth))};
    // The path is made absolute first, so a bare "a.xml" gives the current folder. For "-" there
    // is no such folder and srcDir stays empty.
    if (srcDir.empty() && *file != "-") srcDir = platform::ExtractFilePath(platform::ExpandFileName(LocalFileName(*file)));
    // Declared after root and before the publisher: destruction runs in reverse, so the tree
    // outlives the form and the publisher that were given its pointer.
    const std::unique_ptr<TGCallmarksForm> form(new TGCallmarksForm);
    form->OpenCallmarksForm(root.get(), srcDir, /*readOnly=*/true, {});
    for (const std::string& picture : form->PictureErrors())
        std::fprintf(stderr, "workbench: warning: cannot load the sheet picture '%s'\n", platform::ToUtf8(picture).c_str());
    const TSchemaPublisher publisher(root.get(), PublishSheetsOf(*form));
    // HTML comes first; if it fails, the exception leaves before the PDF is written.
    if (!htmlDir.empty()) {
        try {
            publisher.PublishHtml(htmlDir);
        } catch (const platform::Exception& e) {
            throw UsageError{CannotWrite(*htmlArg, platform::ToUtf8(e.Message()))};
        }
        std::printf("%s\n", platform::ToUtf8(platform::IncludeTrailingPathDelimiter(htmlDir) + "index.html").c_str());
    }
    // pdfFile only tells whether to write; the output itself gets the UTF-8 word.
    if (!pdfFile.empty()) {
        WriteUserOutput(*pdfArg, publisher.PdfBytes(options));
        std::printf("%s\n", pdfArg->c_str());
    }
    return 0;
}

// A word after "schema" and the job it starts; run receives the words after that one.
struct SubCommand {
    std::string_view name;
    int (*run)(const Args& args);
};

// "new" is listed here as well as being reachable through RunSchemaNew; both ways end in
// SchemaNew.
const SubCommand kSubCommands[] = {
    {"new", SchemaNew},
    {"edit", SchemaEdit},
    {"publish", SchemaPublish},
    {"import-picture", SchemaImportPicture},
};

}  // namespace

// Declared extern "C" in commands.h and looked up by the text "RunSchema" in the program's command
// table, so the two names must change together.
int RunSchema(const Args& args)
{
    if (args.empty()) throw UsageError{kSchemaUsage};
    // For "edit a.xml --readonly" the job gets {"a.xml", "--readonly"}. This temporary lives until
    // run returns, which keeps the jobs' pointers into args valid.
    for (const SubCommand& sub : kSubCommands)
        if (args[0] == sub.name) return sub.run(Args(args.begin() + 1, args.end()));
    throw UsageError{"unknown schema command '" + args[0] + "'; " + kSchemaUsage};
}

}  // namespace workbench
