// workbench schema import-picture: the whole road of loading a sheet
// picture without a window - the wizard's finish and conversion, the
// take-over of the labels as callouts, the framing, the sheet's files in
// the source folder - then the schema saved.
#include "host/batchmodal.h"
#include "host/commands.h"
#include "host/conversionoptions.h"
#include "host/userfiles.h"
#include "host/userpictures.h"

#include "callmarks/illustration/convparamsunit.h"
#include "callmarks/illustration/openillustrationunit.h"
#include "callmarks/illustration/picjustifyunit.h"
#include "callmarks/schema/gsheetpictureunit.h"
#include "callmarks/schema/schemadocument.h"
#include "groundkit/xmlunit.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/picture.h"
#include "platform/inputfile.h"
#include "platform/modal.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace workbench {

namespace {

// Loads a sheet picture into a schema without a window. The arguments and the source are checked
// first, then the schema is read and a sheet chosen or added. A drawing or metafile is converted
// in a temporary work folder, while a ready picture is passed on as it is; either way
// TakeOverPicture then fills the sheet and the source folder, calling back for the framing. One
// notes element carries the conversion's parameters in and its results out. The schema file is
// written last, once the steps before it have succeeded.
const std::string kUsage =
    "usage: workbench schema import-picture SCHEMA SOURCE --src DIR [--sheet N] [--scale P] [--colors ...] "
    "[--notes ...] [--legend TEXT] [--frame X,Y,W,H] [--frame-scale S] [--keep-source]";
const std::string kCommand = "schema import-picture";

// The work folder of one run, removed with what is left in it.
class WorkFolder {
public:
    WorkFolder()
    {
        // mkdtemp replaces the X's in place, so it needs a writable string of its own. The slash
        // added to the result lets file names be appended to Path() directly.
        std::string pattern = platform::ToUtf8(platform::TempDir()) + "wb-import-XXXXXX";
        if (!mkdtemp(pattern.data())) throw UsageError{kCommand + ": cannot make a work folder in the temp folder"};
        path_ = platform::FromUtf8(pattern) + "/";
    }
    ~WorkFolder()
    {
        // The error code overload does not throw on file system errors, which matters in a
        // destructor that may run while an exception is on its way. What cannot be removed stays
        // behind silently.
        std::error_code ec;
        std::filesystem::remove_all(platform::FsPath(path_), ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The sheet the callouts go to, for callouts without one.
class BatchHost : public ISchemaHost {
public:
    explicit BatchHost(TXMLElement* sheet) : sheet_(sheet) {}
    TXMLElement* ActiveSheet() const override { return sheet_; }
    bool UseSourceFile() const override { return false; }
    void RemoveNoteObject(TXMLElement*) override {}

private:
    // Borrowed from the schema's tree, not owned.
    TXMLElement* sheet_;
};

// given tells whether X, Y, W and H are filled in. The scale can be set without them, and the
// framing step then takes the whole picture as the frame.
struct Frame {
    bool given = false;
    int x = 0, y = 0, w = 0, h = 0;
    double scale = 1;
};

// Cuts the text at its first three commas; the fourth part runs to the end, so in "1,2,3,4,5" it
// is "4,5" and goes to WholeNumber like that. X and Y may be 0, width and height start at 1. With
// too few commas, as in "1,2,3", the search fails and the whole option is refused.
Frame ParseFrame(const std::string& text)
{
    Frame f;
    f.given = true;
    int* parts[] = {&f.x, &f.y, &f.w, &f.h};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = i < 3 ? text.find(',', at) : text.size();
        if (comma == std::string::npos) throw UsageError{kCommand + ": --frame wants X,Y,W,H, not '" + text + "'"};
        *parts[i] = WholeNumber(text.substr(at, comma - at), i < 2 ? 0 : 1, 1 << 30, kCommand, "--frame");
        at = comma + 1;
    }
    return f;
}

// Goes by the extension alone, in either case. These four kinds are converted and may be framed;
// anything else has to load as a ready picture.
bool IsSourceDocument(const std::string& path)
{
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(path));
    return ext == ".dxf" || ext == ".dwg" || ext == ".emf" || ext == ".wmf";
}

// Without a number a new sheet is added and index becomes the old count plus one: 4 for a schema
// that had 3. A given number counts from 1 over the sheet elements only, passing over the root's
// other children.
TXMLElement* ChooseSheet(TSchemaDocument& document, TXMLElement* root, const std::string* number, int& index)
{
    std::vector<TXMLElement*> sheets;
    for (int i = 0; i < root->Count(); ++i)
        if (root->Items(i)->ElementNameView() == kSheetElem) sheets.push_back(root->Items(i));
    if (!number) {
        index = int(sheets.size()) + 1;
        return document.AddSheetElem(root);
    }
    index = WholeNumber(*number, 1, 1 << 30, kCommand, "--sheet");
    if (sheets.empty() || index > int(sheets.size()))
        throw UsageError{kCommand + ": the schema has " + std::to_string(sheets.size()) + " sheet(s), no sheet " + *number};
    return sheets[size_t(index - 1)];
}

// More than a count: each note's sheet reference is normalised on the way, so this has to run
// before the schema is saved.
int CountNotes(const std::vector<TXMLElement*>& products, TSchemaDocument& document)
{
    int notes = 0;
    for (TXMLElement* product : products)
        for (TXMLElement* e : product->Children(true, true))
            if (e->ElementNameView() == kNoteElem) {
                document.NormaliseSheetRef(e);
                ++notes;
            }
    return notes;
}

}  // namespace

// Returns 0 when the schema is saved and 1 when the conversion did not succeed; bad arguments and
// an unusable source leave as UsageError.
int SchemaImportPicture(const Args& args)
{
    std::vector<std::string> files;
    std::string srcDir, legend;
    // Points into args. Null means no --sheet, which ChooseSheet takes as a wish for a new one.
    const std::string* sheetNumber = nullptr;
    ConversionOptions options;
    Frame frame;
    // Kept aside until the loop is over, because ParseFrame returns a fresh Frame with scale 1: in
    // "--frame-scale 2 --frame 0,0,10,10" a scale stored at once would be lost.
    const std::string* frameScale = nullptr;
    bool keepSource = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (TakeConversionOption(args, i, options, kCommand)) continue;
        const bool hasValue = i + 1 < args.size();
        if (a == "--keep-source") keepSource = true;
        else if (a == "--src" && hasValue) srcDir = LocalName(args[++i]);
        else if (a == "--sheet" && hasValue) sheetNumber = &args[++i];
        else if (a == "--legend" && hasValue) legend = LocalName(args[++i]);
        else if (a == "--frame" && hasValue) frame = ParseFrame(args[++i]);
        else if (a == "--frame-scale" && hasValue) frameScale = &args[++i];
        else if (a.size() > 1 && a[0] == '-') throw UsageError{kCommand + ": unknown or incomplete option '" + a + "'; " + kUsage};
        else files.push_back(a);
    }
    if (files.size() != 2 || srcDir.empty()) throw UsageError{kUsage};
    if (frameScale) {
        // Either separator: a script should not depend on the user's locale.
        std::string text = *frameScale;
        // Both separators become the one the parser expects, so "1.5" and "1,5" read alike under
        // either locale.
        for (char& c : text)
            if (c == '.' || c == ',') c = platform::DecimalSeparator();
        double s = 0;
        // Written as a negated range so that a NaN, which fails every comparison, is refused too.
        if (!platform::TryStrToFloat(text, s) || !(s >= 0.01 && s <= 64))
            throw UsageError{kCommand + ": --frame-scale wants a number from 0.01 to 64, not '" + *frameScale + "'"};
        frame.scale = s;
    }
    LocalName(files[0]);  // refused before anything is read
    const std::string source = platform::ExpandFileName(LocalName(files[1]));
    srcDir = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(srcDir));
    if (!platform::DirectoryExists(srcDir)) throw UsageError{kCommand + ": no such folder '" + platform::ToUtf8(srcDir) + "'"};
    try {
        // Opened only to learn early that the source exists and is a regular file; it is closed
        // again at the end of the block.
        platform::TInputFile in(source);
        if (!in.Regular()) throw UsageError{kCommand + ": '" + files[1] + "' is not a regular file"};
    } catch (const platform::EInputError& e) {
        throw UsageError{kCommand + ": cannot open '" + files[1] + "': " + platform::ToUtf8(e.Reason())};
    }
    const bool useSource = IsSourceDocument(source);
    if (!useSource && (frame.given || frameScale))
        throw UsageError{kCommand + ": --frame and --frame-scale go with a drawing or a metafile; a ready picture is used whole"};
    if (!useSource) {
        platform::TPicture picture;
        LoadUserPicture(picture, source, files[1]);  // refuses what is no picture before anything changes
    }

    std::unique_ptr<TXMLElement> root = LoadUserDocument(files[0]);
    TSchemaDocument document(root.get());
    int sheetIndex = 0;
    TXMLElement* sheet = ChooseSheet(document, root.get(), sheetNumber, sheetIndex);
    BatchHost host(sheet);
    document.SetHost(&host);

    // Removed on every way out of this function, so whatever the schema refers to must be in the
    // source folder by then.
    WorkFolder work;
    TBatchModal modal;
    TConversionSettings settings;
    settings.SetUp(options.colors, options.scale, options.notes, options.rule, options.chars);
    TXMLElement notes;
    notes.SetFElementName(conv::kNotesSchema);
    // The conversion gets the folder without its trailing delimiter, while FramePicture and
    // TakeOverPicture below get it with one.
    notes.Attributes().SetFAttr(conv::kDirectory, platform::ExcludeTrailingPathDelimiter(work.Path()));
    TPictureImport import;
    import.useSrcFile = useSource;
    import.srcFileName = source;
    import.importElement = &notes;
    if (useSource) {
        notes.Attributes().SetFAttr(conv::kSaveSrcFile, keepSource ? "1" : "");
        if (!ConvertSourceToPicture(&notes, settings, source)) return 1;  // the seam has said why
        import.picFileName = notes.Attributes().GetFAttr(conv::kPicFile);
    } else {
        import.picFileName = source;
    }
    ApplyLegend(&notes, legend, useSource);

    // Stands in for the framing window and is called from TakeOverPicture. It holds frame and work
    // by reference, so it must not be kept past this call.
    const auto framing = [&frame, &work](TXMLElement* e) {
        TXMLAttributes& a = e->Attributes();
        // The default scale is exactly 1, so "--frame-scale 1" without --frame counts as no
        // framing at all.
        if (frame.given || frame.scale != 1) {
            platform::TMetafile whole;
            whole.LoadFromFile(a.GetFAttr(conv::kPicFile));
            // Only a scale was given: for a 1000 by 700 picture and scale 2 the frame becomes 0,
            // 0, 1000, 700 at 2.
            if (!frame.given) frame = Frame{true, 0, 0, whole.Width(), whole.Height(), frame.scale};
            FramePicture(e, frame.x, frame.y, frame.w, frame.h, frame.scale, work.Path());
            return;
        }
        // The whole picture at its own scale, as the framing window leaves it when cancelled.
        platform::TMetafile whole;
        whole.LoadFromFile(a.GetFAttr(conv::kPicFile));
        a.SetFAttr(conv::kClipX, "0");
        a.SetFAttr(conv::kClipY, "0");
        a.SetFAttr(conv::kClipCx, platform::IntToStr(whole.Width()));
        a.SetFAttr(conv::kClipCy, platform::IntToStr(whole.Height()));
        a.SetFAttr(conv::kClipScale, "1");
    };
    const std::vector<TXMLElement*> moved = TakeOverPicture(document, sheet, import, work.Path(), srcDir, framing);
    const int callouts = CountNotes(moved, document);
    SaveUserDocument(root.get(), files[0]);
    std::printf("sheet %d: %s, %d product(s), %d callout(s)\n", sheetIndex,
                platform::ToUtf8(srcDir + sheet->Attributes().GetFAttr(kPicFileAttr)).c_str(), int(moved.size()), callouts);
    return 0;
}

}  // namespace workbench
