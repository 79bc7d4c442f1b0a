/*
 * Loads a picture or a drawing into the active sheet, and opens the drawing a sheet was made from.
 * N1Click runs the dialog, may clear the schema, and has TakeOverPicture build products and
 * callouts in the import tree, fit them to the framed picture, file the pictures and hand the
 * products to the document root. The difference between the states before and after then becomes
 * one undo step. Elements belong to the import tree until MoveToRoot passes them on.
 */
#include "callmarks/schema/gsheetpictureunit.h"

#include "callmarks/illustration/convparamsunit.h"
#include "callmarks/illustration/openillustrationunit.h"
#include "callmarks/illustration/picjustifyunit.h"
#include "callmarks/schema/gcallmarksmodel.h"
#include "callmarks/schema/gcallmarksunit.h"
#include "callmarks/schema/gschemaundo.h"
#include "callmarks/schema/gtabsheet.h"
#include "callmarks/schema/schemadocument.h"
#include "groundkit/xmlunit.h"
#include "outside/plotboard/tkdiagram.h"
#include "platform/modal.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QTreeWidget>
#include <QUndoStack>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

using namespace platform;

namespace {

constexpr std::string_view kNote = "note";
constexpr std::string_view kProduct = "product";

int Round(double v) { return int(RoundHalfEven(v)); }

std::string Join(const std::string& folder, const std::string& name)
{
    return IncludeTrailingPathDelimiter(folder) + name;
}

void SetRect(TXMLAttributes& a, int x, int y, int w, int h)
{
    a.SetFAttr("x", IntToStr(x));
    a.SetFAttr("y", IntToStr(y));
    a.SetFAttr("width", IntToStr(w));
    a.SetFAttr("height", IntToStr(h));
    // The same rectangle again in one attribute, with a comma after the last number too: 10, 20,
    // 30, 40 gives "10,20,30,40,". The five attributes have to change together.
    a.SetFAttr("position", IntToStr(x) + "," + IntToStr(y) + "," + IntToStr(w) + "," + IntToStr(h) + ",");
}

bool SamePath(const std::string& a, const std::string& b)
{
    std::error_code ec;
    // equivalent catches two spellings of one file; with the error code a missing file gives false
    // instead of an exception.
    return a == b || std::filesystem::equivalent(FsPath(a), FsPath(b), ec);
}

// A move that also crosses file systems (the temp folder is often one of
// its own): a rename, else a copy and a removal.
bool MoveFile(const std::string& from, const std::string& to)
{
    if (RenameFile(from, to)) return true;
    std::error_code ec;
    std::filesystem::copy_file(FsPath(from), FsPath(to), std::filesystem::copy_options::overwrite_existing, ec);
    return !ec && DeleteFile(from);
}

bool CopyOver(const std::string& from, const std::string& to)
{
    // copy_file reports an error when both names are one file, so that case is settled beforehand.
    if (SamePath(from, to)) return true;
    std::error_code ec;
    std::filesystem::copy_file(FsPath(from), FsPath(to), std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

// The labels of a drawing each get a callout; typed items do not.
class TImportHost : public ISchemaHost {
public:
    // inner may be null: the given sheet then serves as the active one, and removing a callout
    // does nothing.
    TImportHost(ISchemaHost* inner, TXMLElement* sheet, bool withNotes) : inner_(inner), sheet_(sheet), with_(withNotes) {}
    TXMLElement* ActiveSheet() const override { return inner_ ? inner_->ActiveSheet() : sheet_; }
    bool UseSourceFile() const override { return with_; }
    void RemoveNoteObject(TXMLElement* note) override
    {
        if (inner_) inner_->RemoveNoteObject(note);
    }

private:
    ISchemaHost* inner_;
    TXMLElement* sheet_;
    bool with_;
};

// The temporary host lives in this stack frame, so the former one is put back on the exception
// path as well; otherwise the document would keep a pointer to a dead object.
void MakeProducts(TSchemaDocument& document, TXMLElement* sheet, TXMLElement* import, bool withNotes)
{
    ISchemaHost* inner = document.Host();
    TImportHost host(inner, sheet, withNotes);
    document.SetHost(&host);
    try {
        document.MakeTree(import);
    } catch (...) {
        document.SetHost(inner);
        throw;
    }
    document.SetHost(inner);
}

std::vector<TXMLElement*> MoveToRoot(TXMLElement* import, TXMLElement* root)
{
    std::vector<TXMLElement*> moved;
    // Insert takes the child out of the import tree, so Items(0) is the next one each time and the
    // order is kept.
    while (import->Count() > 0) {
        TXMLElement* child = import->Items(0);
        root->Insert(child, root->Count());
        moved.push_back(child);
    }
    return moved;
}

// The label of the step in the undo menu ("Отменить …", "Повторить …").
constexpr char kLoadLabel[] = "загрузку изображения";

// What clearing the schema takes out (RemoveProduct of the root): every
// product under the root, and each callout there that is drawn.
std::vector<TSubtree> ClearedElements(const TXMLElement* root)
{
    std::vector<TSubtree> cleared;
    for (int i = 0; i < root->Count(); ++i) {
        const TXMLElement* e = root->Items(i);
        // Only direct children of the root are looked at, so no subtree lies inside another. A
        // callout with null Data is not drawn and stays.
        if (e->ElementNameView() == kProduct || (e->ElementNameView() == kNote && e->Data()))
            cleared.push_back(SubtreeOf(e));
    }
    return cleared;
}

// The sheet's page shows the picture the sheet names now; one that does not
// load leaves the page without a picture and says so, as opening does.
void ShowSheetPicture(const TGCallmarksForm& w, const TXMLElement* sheet)
{
    auto* page = sheet ? static_cast<TGTabSheet*>(static_cast<QWidget*>(sheet->Data())) : nullptr;
    if (!page || !page->TkDiagram) return;
    const std::string picture = SheetPicturePath(w.GetSrcDir(), sheet->Attributes().GetFAttr(kPicFileAttr));
    try {
        if (picture.empty()) page->TkDiagram->ClearBackGround();
        else page->TkDiagram->LoadBackGround(picture);
    } catch (const std::exception&) {
        page->TkDiagram->ClearBackGround();
        page->ShowNote(QString::fromUtf8("Рисунок листа не открыт: ") + ToQString(picture));
    }
}

// Does taking out these subtrees leave the root without products?
bool TakesEveryProduct(const TXMLElement* root, const std::vector<TSubtree>& remove)
{
    // Counts are compared: with three products under the root, three removed products of path
    // length one give true. A root without products gives false.
    size_t products = 0, taken = 0;
    for (int i = 0; i < root->Count(); ++i)
        if (root->Items(i)->ElementNameView() == kProduct) ++products;
    for (const TSubtree& s : remove)
        if (s.path.size() == 1 && s.element->ElementNameView() == kProduct) ++taken;
    return products > 0 && taken == products;
}

}  // namespace

// Scales and shifts callouts at any depth, without going into a callout's own children. With
// scaleX 0.5 and offsetX 10, x 100 becomes 60. A negative scaleY mirrors the axis: -1 with offsetY
// 500 puts y 120 at 380, and abs keeps the height from turning negative. Positions below zero
// become 0; sizes take no offset.
void ScaleNotes(TXMLElement* element, double scaleX, double scaleY, int offsetX, int offsetY)
{
    for (int i = 0; i < element->Count(); ++i) {
        TXMLElement* child = element->Items(i);
        if (child->ElementNameView() != kNote) {
            ScaleNotes(child, scaleX, scaleY, offsetX, offsetY);
            continue;
        }
        TXMLAttributes& a = child->Attributes();
        const int x = std::max(0, Round(scaleX * StrToFloat(a.GetFAttr("x")) + offsetX));
        const int y = std::max(0, Round(scaleY * StrToFloat(a.GetFAttr("y")) + offsetY));
        const int w = Round(scaleX * StrToFloat(a.GetFAttr("width")));
        const int h = std::abs(Round(scaleY * StrToFloat(a.GetFAttr("height"))));
        SetRect(a, x, y, w, h);
    }
}

// Edges count as inside: with left 0 and right 100, x 80 and width 20 pass, width 21 does not. The
// sums are made in 64 bits so that they cannot overflow.
bool IsNoteInsideRect(const TXMLElement* note, int left, int top, int right, int bottom)
{
    const TXMLAttributes& a = note->Attributes();
    const int64_t x = StrToInt(a.GetFAttr("x")), y = StrToInt(a.GetFAttr("y"));
    const int64_t w = StrToInt(a.GetFAttr("width")), h = StrToInt(a.GetFAttr("height"));
    return x >= left && y >= top && x + w <= right && y + h <= bottom;
}

// Keeps the callouts lying wholly inside the rectangle, measured from its corner and scaled: with
// left 100 and scale 2, x 150 and width 30 become 100 and 60. The others are deleted. Going
// backwards keeps the remaining indices valid when a child is deleted here or by the recursive
// call.
void UpdateNotePlacement(TXMLElement* element, int left, int top, int width, int height, double scale)
{
    for (int i = element->Count() - 1; i >= 0; --i) {
        TXMLElement* child = element->Items(i);
        if (child->ElementNameView() != kNote) {
            UpdateNotePlacement(child, left, top, width, height, scale);
        } else if (IsNoteInsideRect(child, left, top, left + width, top + height)) {
            TXMLAttributes& a = child->Attributes();
            SetRect(a, Round(scale * (StrToInt(a.GetFAttr("x")) - left)), Round(scale * (StrToInt(a.GetFAttr("y")) - top)),
                    Round(scale * StrToInt(a.GetFAttr("width"))), Round(scale * StrToInt(a.GetFAttr("height"))));
        } else {
            delete child;  // leaves its parent
        }
    }
    // Runs after the children, so products left empty go from the innermost outwards. The element
    // may be gone on return, and the caller must not touch it again.
    if (element->Count() == 0 && element->ElementNameView() == kProduct) delete element;
}

std::string GetNextFileName(const std::string& fileName, const std::string& folder)
{
    const std::string stem = ChangeFileExt(fileName, ""), ext = ExtractFileExt(fileName);
    std::string result = fileName;
    // The plain name is tried first, then numbers from 0: with plan.png and plan0.png present the
    // result is plan1.png.
    for (long long counter = 0; FileExists(Join(folder, result)); ++counter) result = stem + IntToStr(counter) + ext;
    return result;
}

// On entry the picture attribute names a file in workDir, while the source attribute may hold a
// full path; both are replaced by bare names for srcDir.
void SaveSheet(TXMLElement* sheet, const std::string& workDir, const std::string& srcDir)
{
    TXMLAttributes& a = sheet->Attributes();
    const std::string pic = a.GetFAttr(kPicFileAttr);
    if (!pic.empty()) {
        const std::string name = GetNextFileName(pic, srcDir);
        MoveFile(Join(workDir, pic), Join(srcDir, name));
        a.SetFAttr(kPicFileAttr, name);
    }
    const std::string src = a.GetFAttr(kSrcFileAttr);
    if (src.empty()) return;
    // Without the flag the sheet forgets its source, and N2Click has nothing to open.
    if (a.GetFAttr(kSaveSrcFileAttr) != "1") {
        a.SetFAttr(kSrcFileAttr, "");
        return;
    }
    const std::string name = GetNextFileName(ExtractFileName(src), srcDir);
    CopyOver(src, Join(srcDir, name));
    a.SetFAttr(kSrcFileAttr, name);
    a.SetFAttr(kSaveSrcFileAttr, "");
}

// Returns the elements moved under the root, which owns them. An exception can leave the work
// partly done; N1Click finds out how far it went by comparing states.
std::vector<TXMLElement*> TakeOverPicture(TSchemaDocument& document, TXMLElement* sheet, const TPictureImport& import,
                                          const std::string& workDir, const std::string& srcDir,
                                          const std::function<void(TXMLElement*)>& frame)
{
    TXMLElement* ie = import.importElement;
    TXMLAttributes& a = ie->Attributes();
    TXMLAttributes& s = sheet->Attributes();
    const std::string name = ExtractFileName(import.picFileName);
    const std::string prepared = Join(workDir, name);
    std::vector<TXMLElement*> moved;
    if (import.useSrcFile) {
        MakeProducts(document, sheet, ie, true);
        // The clip rectangle below is compared with scaled positions, so the scaling has to come
        // first.
        ScaleNotes(ie, StrToFloat(a.GetFAttr(conv::kCtrlCx)), StrToFloat(a.GetFAttr(conv::kCtrlCy)),
                   StrToInt(a.GetFAttr(conv::kCtrlDx)), StrToInt(a.GetFAttr(conv::kCtrlDy)));
        a.SetFAttr(conv::kPicFile, prepared);
        if (frame) frame(ie);
        // The framed picture is written in the temp folder; the sheet takes
        // its picture from the work folder, so the framed one goes there.
        const std::string framed = a.GetFAttr(conv::kPicFile);
        if (!SamePath(framed, prepared) && FileExists(framed) && MoveFile(framed, prepared))
            a.SetFAttr(conv::kPicFile, prepared);
        // The clip values are read only now because frame receives the same element and may set
        // them. Callouts outside the framed part go before anything reaches the document.
        UpdateNotePlacement(ie, StrToInt(a.GetFAttr(conv::kClipX)), StrToInt(a.GetFAttr(conv::kClipY)),
                            StrToInt(a.GetFAttr(conv::kClipCx)), StrToInt(a.GetFAttr(conv::kClipCy)),
                            StrToFloat(a.GetFAttr(conv::kClipScale)));
        s.SetFAttr(kPicFileAttr, ExtractFileName(a.GetFAttr(conv::kPicFile)));
        s.SetFAttr(kSrcFileAttr, import.srcFileName);
        s.SetFAttr(kSaveSrcFileAttr, a.GetFAttr(conv::kSaveSrcFile));
        SaveSheet(sheet, workDir, srcDir);
        moved = MoveToRoot(ie, document.Root());
    } else {
        if (ie->Count() > 0) {
            MakeProducts(document, sheet, ie, false);
            moved = MoveToRoot(ie, document.Root());
        }
        CopyOver(import.picFileName, prepared);
        // With no source SaveSheet stops after the picture, and the source of an earlier load is
        // dropped from the sheet.
        s.SetFAttr(kSrcFileAttr, "");
        s.SetFAttr(kPicFileAttr, name);
        SaveSheet(sheet, workDir, srcDir);
    }
    return moved;
}

std::string SourceDrawingPath(const TXMLElement* sheet, const std::string& srcDir)
{
    const std::string stored = sheet ? sheet->Attributes().GetFAttr(kSrcFileAttr) : std::string();
    // The name comes from the document: only its name part, inside the folder.
    const size_t cut = stored.find_last_of("/\\:");
    // Both slashes and the colon cut on every platform: C:\draw\a.dwg gives a.dwg. A name ending
    // in a separator leaves nothing and gives an empty path, as do the dot names.
    const std::string name = cut == std::string::npos ? stored : stored.substr(cut + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return {};
    return Join(srcDir, name);
}

void TGSheetPicture::ClearTree(TGCallmarksForm& w)
{
    // Dropped before clear destroys the tree's items, so that it does not point to one of them.
    w.FPressedNode = nullptr;
    w.SetTreeViewIsNotValid(true);
    w.TreeView->clear();
    w.ListView->clear();
    w.SetTreeViewIsNotValid(false);
}

// Undo or redo of a step that takes out every product, with the tree views rebuilt whole. The
// order matters: elements to remove are found while their paths still fit, the insert paths fit
// the tree after the removal, and callouts are drawn last, from elements already in place.
void TGSheetPicture::ReplaceAllProducts(TGCallmarksForm& w, const std::vector<TSubtree>& remove,
                                        const std::vector<TSubtree>& insert, const TAttributeList& rootAttributes)
{
    TXMLElement* root = w.RootElement();
    TEditScope scope(w.FEditDepth);
    ClearTree(w);
    w.TakeOut(ResolveSubtrees(root, remove));
    const std::vector<TXMLElement*> made = InsertSubtrees(root, insert);
    SetAttributes(root, rootAttributes);
    w.ReadProduct(nullptr);
    w.FillTreeExpanded();
    const std::vector<TTkDiagram*> diagrams = w.Diagrams();
    for (TTkDiagram* d : diagrams) d->BeginUpdate();
    for (TXMLElement* e : made) {
        if (!e) continue;
        if (e->ElementNameView() == kNote) w.CreateNoteObject(e);
        else w.ReadNote(e);
    }
    for (TTkDiagram* d : diagrams) d->EndUpdate();
    w.UpdateBtns();
    // Only raises the flag: a schema already modified stays so even when the stack is clean.
    w.FModified = w.FModified || !w.UndoStack()->isClean();
    w.Changed();
}

TGSheetPicture::TGSheetPicture(TGCallmarksForm* window)
    : OpenImageForm(new TGOpenImageForm(window)), PicJustifyForm(new TPicJustifyForm(window)), window_(window)
{
}

void TGSheetPicture::N1Click()
{
    TGCallmarksForm& w = *window_;
    TXMLElement* sheet = w.ActiveSheet();
    TXMLElement* root = w.RootElement();
    if (w.ReadOnly() || !sheet || !root) return;
    OpenImageForm->NotesSchema.Attributes().SetFAttr(conv::kDirectory, ExcludeTrailingPathDelimiter(w.GetWorkDir()));
    if (!OpenImageForm->Execute()) return;
    w.ImageSettings = OpenImageForm->Settings;
    // Asked before TEditScope raises the edit depth, so the answer is that of the moment before
    // the load.
    const bool record = w.Recording();
    TStructureChange change;
    change.rootBefore = AttributesOf(root);
    const TAttributeList sheetBefore = AttributesOf(sheet);
    std::vector<TXMLElement*> taken;  // what the load put at the end of the root
    std::exception_ptr failure;
    {
        TEditScope scope(w.FEditDepth);
        TTkDiagram* diagram = w.GetTkDiagram();
        // Any answer but Yes keeps the present products, and the new ones are added after them.
        if (w.Modified() && MessageDlg(FromUtf8("Очистить схему?"), MsgDlgType::Confirmation, mbYes | mbNo,
                                       FromUtf8("Загрузка рисунка")) == mrYes) {
            // Copied before RemoveProduct, while the elements still stand at the indices undo
            // needs.
            if (record) change.removed = ClearedElements(root);
            if (diagram) diagram->BeginUpdate();
            w.Document().RemoveProduct(root);
            if (diagram) diagram->EndUpdate();
            ClearTree(w);
        }
        // Marks where the load's own elements begin, which works because MoveToRoot appends: with
        // 4 children now and 6 afterwards, children 4 and 5 are the load's. It has to be read
        // after the clearing, which lowers the count.
        const int firstTaken = root->Count();
        TPictureImport import;
        import.useSrcFile = OpenImageForm->GetUseSrcFile();
        import.picFileName = OpenImageForm->GetPicFileName();
        import.srcFileName = OpenImageForm->GetSrcFileName();
        import.importElement = &OpenImageForm->NotesSchema;
        // A load that stops halfway is recorded as far as it went, so that
        // it can be undone and the steps before it keep their elements.
        try {
            TakeOverPicture(w.Document(), sheet, import, w.GetWorkDir(), w.GetSrcDir(),
                            [this](TXMLElement* e) { PicJustifyForm->OpenWithElement(e); });
            if (diagram)
                diagram->LoadBackGround(SheetPicturePath(w.GetSrcDir(), sheet->Attributes().GetFAttr(kPicFileAttr)));
        } catch (...) {
            failure = std::current_exception();
        }
        for (int i = firstTaken; i < root->Count(); ++i) taken.push_back(root->Items(i));
        // The tree read again open, as opening shows it.
        if (import.useSrcFile || !taken.empty()) {
            w.ReadProduct(nullptr);
            w.FillTreeExpanded();
        }
        if (import.useSrcFile && diagram) {
            diagram->BeginUpdate();
            for (TXMLElement* product : taken) w.ReadNote(product);
            diagram->EndUpdate();
        }
    }
    // Taken after the callouts were drawn: drawing gives them their sheet.
    for (TXMLElement* product : taken) change.added.push_back(SubtreeOf(product));
    change.rootAfter = AttributesOf(root);
    const TAttributeList sheetAfter = AttributesOf(sheet);
    const bool structure = !change.removed.empty() || !change.added.empty() || change.rootAfter != change.rootBefore;
    const bool attributes = sheetAfter != sheetBefore;
    if (record && (structure || attributes)) {
        // One step: the elements taken out and put in, then the sheet's
        // attributes, named by its place after the change.
        QUndoStack* undo = w.UndoStack();
        // Undo runs a macro backwards: the sheet's attributes go back first, while the loaded
        // structure still stands, and redo restores the structure first. In both cases the sheet's
        // path, taken after the change, fits the tree when it is looked up.
        undo->beginMacro(QString::fromUtf8(kLoadLabel));
        if (structure)
            undo->push(new TStructureCommand(
                QString::fromUtf8(kLoadLabel), std::move(change),
                [&w](const std::vector<TSubtree>& remove, const std::vector<TSubtree>& insert,
                     const TAttributeList& rootAttributes, const std::vector<std::string>& sheetOrder) {
                    // Undoing a load into a schema without products takes out every product, as
                    // does redoing one that cleared it; those go through the full rebuild. When
                    // other products remain, ApplyStructure handles the change.
                    if (w.RootElement() && TakesEveryProduct(w.RootElement(), remove))
                        ReplaceAllProducts(w, remove, insert, rootAttributes);
                    else
                        w.ApplyStructure(remove, insert, rootAttributes, sheetOrder);
                }));
        if (attributes)
            undo->push(new TAttributesCommand(
                QString::fromUtf8(kLoadLabel), ElementPath(sheet), sheetBefore, sheetAfter,
                [&w](const TElementPath& path, const TAttributeList& attributes) {
                    TXMLElement* at = ElementAt(w.RootElement(), path);
                    // The name shown so far is read before the attributes change, so the
                    // background is loaded again only when the name differs.
                    const std::string shown = at ? at->Attributes().GetFAttr(kPicFileAttr) : "";
                    w.ApplyAttributes(path, attributes);
                    if (at && at->Attributes().GetFAttr(kPicFileAttr) != shown) ShowSheetPicture(w, at);
                }));
        undo->endMacro();
    }
    // A completed load counts as a modification even without a difference, a failed one only when
    // it left something changed. The failure is rethrown last, once the step is on the stack.
    if (!failure || structure || attributes) w.SetModified(true);
    if (failure) std::rethrow_exception(failure);
}

void TGSheetPicture::N2Click()
{
    const TXMLElement* sheet = window_->ActiveSheet();
    if (!sheet || sheet->Attributes().GetFAttr(kSrcFileAttr).empty()) return;
    // An unusable name, a missing file and a refused opening all end in the same message; a sheet
    // without a source was passed over silently above.
    const std::string path = SourceDrawingPath(sheet, window_->GetSrcDir());
    // The desktop starts the program on its own (an argument vector, no
    // shell) and the window stays responsive meanwhile.
    if (path.empty() || !FileExists(path) || !Modal().OpenAssociated(path))
        MessageDlg(FromUtf8("Не найдено ассоциированное с файлом приложение."), MsgDlgType::Error, mbOK,
                   FromUtf8("Ошибка"));
}
