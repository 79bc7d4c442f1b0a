/*
 * Binds one schema file to one editor window: the session loads or creates the XML tree, owns it
 * and lends it to the form. The form reports back through callbacks; changes restart a one-shot
 * timer that writes a recovery copy, and a successful save or a permitted close removes that copy.
 * FChanged, FRestored and the form's own state together decide whether work is unsaved. A
 * read-only session skips saving and recovery. The same window also serves to render the sheets as
 * pictures.
 */
#include "callmarks/schema/gschemaeditsession.h"

#include "callmarks/schema/gcallmarksmodel.h"
#include "callmarks/schema/gcallmarksunit.h"
#include "callmarks/schema/gtabsheet.h"
#include "callmarks/schema/schemadocument.h"
#include "groundkit/xmlunit.h"
#include "platform/atomicfile.h"
#include "platform/exceptions.h"
#include "platform/modal.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QPixmap>
#include <QTabWidget>
#include <QCryptographicHash>
#include <QStandardPaths>
#include <QUndoStack>
#include <filesystem>

namespace {

bool IsUrl(const std::string& ref) { return ref.find("://") != std::string::npos; }

// Qt's own dialogs (file choosers, colour dialogs, standard buttons) in
// Russian, as the rest of the window; loaded once for the application.
void LoadQtTranslations()
{
    constexpr char kLoaded[] = "wbQtTranslationsLoaded";
    // The mark sits on the application object, so it holds for all sessions. It is set before
    // loading, which means a failed load is not tried again.
    if (!qApp || qApp->property(kLoaded).toBool()) return;
    qApp->setProperty(kLoaded, true);
    auto* translator = new QTranslator(qApp);
    if (translator->load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

}  // namespace

// An existing file must load and a folder is refused; a name that does not exist starts an empty
// schema, which the constructor does not write to disk.
TSchemaEditSession::TSchemaEditSession(const std::string& fileName, std::string srcDir, bool readOnly,
                                       const std::string& selectId)
    : FFileName(fileName), FReadOnly(readOnly)
{
    if (platform::FileExists(fileName)) {
        FRoot = LoadXMLFromFile(fileName);
        if (!FRoot) throw platform::Exception(platform::FromUtf8("Не удалось открыть файл ") + fileName);
    } else if (platform::DirectoryExists(fileName)) {
        throw platform::Exception(fileName + platform::FromUtf8(" - папка, а не файл схемы"));
    } else {
        FRoot = CreateEmptySchemaElement();
        AddColumnInfo(FRoot.get());
        FIsNew = true;
    }
    // Refused before a window is made: it could not show the schema, and
    // saving what it showed would lose the rest.
    if (const int depth = TSchemaDocument::ProductDepth(FRoot.get()); depth > kMaxProductDepth)
        throw platform::Exception(fileName + ": " + ProductDepthError(depth));
    // Without a given folder, relative links are resolved against the folder of the schema file.
    if (srcDir.empty()) srcDir = platform::ExtractFilePath(platform::ExpandFileName(fileName));
    FSrcDir = srcDir;
    // Has to run before the form is opened, because it may replace FRoot and the form is given a
    // pointer to that tree.
    if (!readOnly) OfferRecovery();

    LoadQtTranslations();
    FForm = new TGCallmarksForm;
    FForm->OnGetLinkText = [](const std::string& ref, std::string& text) { text = LinkText(ref); };
    FForm->OnSelectLink = [this](int, const std::string& current, std::string& newRef) { SelectLink(current, newRef); };
    FForm->OnOpenLink = [this](const std::string& ref) { OpenLink(ref); };
    FForm->OnDocumentChanged = [this] {
        FChanged = true;
        ScheduleRecovery();
    };
    FForm->OnCloseQuery = [this] { return CloseQuery(); };
    if (!readOnly) FForm->OnSave = [this] { SaveFromWindow(); };
    FForm->OpenCallmarksForm(FRoot.get(), FSrcDir, readOnly, selectId);
    FForm->SetFileName(fileName);
    FRecoveryTimer = new QTimer(FForm);
    FRecoveryTimer->setSingleShot(true);
    FRecoveryTimer->setInterval(kRecoveryDelayMs);
    QObject::connect(FRecoveryTimer, &QTimer::timeout, FForm, [this] { WriteRecoveryCopy(); });
    // indexChanged also fires on undo and redo, so stepping back through edits refreshes the
    // recovery copy as well.
    QObject::connect(FForm->UndoStack(), &QUndoStack::indexChanged, FForm, [this] { ScheduleRecovery(); });
    // The restored tree differs from the file although nobody has edited it in this window yet.
    if (FRestored) FForm->SetModified(true);
}

// Members are destroyed after this body, so FRoot is still alive while the window lets go of it.
TSchemaEditSession::~TSchemaEditSession()
{
    // The window goes first: it unlinks itself from the tree.
    delete FForm.data();
}

bool TSchemaEditSession::Unsaved() const
{
    return !FReadOnly && (FChanged || FRestored || (FForm && (FForm->Modified() || FForm->HasUnsavedChanges())));
}

// The flags are cleared only once the file is written. After a failure the session still counts as
// unsaved and the recovery copy stays.
bool TSchemaEditSession::Save()
{
    if (!SaveXMLToFile(FRoot.get(), FFileName)) return false;
    FChanged = false;
    FRestored = false;
    if (FForm) FForm->SetModified(false);
    if (FRecoveryTimer) FRecoveryTimer->stop();
    RemoveRecoveryCopy();
    return true;
}

void TSchemaEditSession::SaveFromWindow()
{
    if (FReadOnly || Save()) return;
    platform::MessageDlg(platform::FromUtf8("Не удалось сохранить схему в файл ") + FFileName,
                         platform::MsgDlgType::Error, platform::mbOK, platform::FromUtf8("Ошибка"));
}

// Returns true when the window may close. A failed save keeps it open, so the changes are not lost
// with it.
bool TSchemaEditSession::CloseQuery()
{
    if (FReadOnly || !FForm) return true;
    if (Unsaved()) {
        const int answer = platform::MessageDlg(platform::FromUtf8("Сохранить изменения в схеме?"),
                                                platform::MsgDlgType::Confirmation,
                                                platform::mbYes | platform::mbNo | platform::mbCancel);
        // Any answer other than yes or no counts as cancel.
        if (answer == platform::mrCancel || (answer != platform::mrYes && answer != platform::mrNo)) return false;
        if (answer == platform::mrYes && !Save()) {
            platform::MessageDlg(platform::FromUtf8("Не удалось сохранить схему в файл ") + FFileName,
                                 platform::MsgDlgType::Error, platform::mbOK, platform::FromUtf8("Ошибка"));
            return false;
        }
    }
    if (FRecoveryTimer) FRecoveryTimer->stop();
    // Reached after "no" as well: changes the user gave up must not be offered again at the next
    // opening.
    RemoveRecoveryCopy();
    return true;
}

void TSchemaEditSession::ScheduleRecovery()
{
    // start() on a running timer begins the interval anew, so a burst of edits leads to one copy,
    // written once the edits pause.
    if (!FReadOnly && FRecoveryTimer) FRecoveryTimer->start();
}

// When undo has brought the schema back to its saved state, an older copy is removed instead of
// rewritten. The fallback place is used if the first cannot be written; false means that both
// failed.
bool TSchemaEditSession::WriteRecoveryCopy()
{
    if (FReadOnly) return true;
    if (!Unsaved()) {
        RemoveRecoveryCopy();
        return true;
    }
    if (SaveXMLToFile(FRoot.get(), RecoveryFileName())) return true;
    const std::string fallback = FallbackRecoveryFileName();
    return platform::ForceDirectories(platform::ExtractFilePath(fallback)) && SaveXMLToFile(FRoot.get(), fallback);
}

std::string TSchemaEditSession::FallbackRecoveryFileName() const
{
    const std::string full = platform::ExpandFileName(FFileName);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/workbench/recovery/");
    // The hash of the full path keeps files of the same name in different folders apart: a.xml
    // becomes a.xml-, 16 hex digits and .recovery. Changing this scheme would leave existing
    // copies unfound.
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(full), QCryptographicHash::Sha1).toHex().left(16);
    return platform::FromQString(folder) + platform::ExtractFileName(full) + "-" + hash.toStdString() + ".recovery";
}

// Either place may hold a copy, so both are cleared. The error code is ignored because a missing
// copy is the normal case.
void TSchemaEditSession::RemoveRecoveryCopy() const
{
    std::error_code ec;
    std::filesystem::remove(platform::FsPath(RecoveryFileName()), ec);
    std::filesystem::remove(platform::FsPath(FallbackRecoveryFileName()), ec);
}

// Looks in the first place and turns to the fallback only if nothing is there. On consent the copy
// replaces FRoot in memory; the schema file itself is not touched.
void TSchemaEditSession::OfferRecovery()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string copyName = RecoveryFileName();
    fs::path copy = platform::FsPath(copyName);
    if (!fs::is_regular_file(copy, ec)) {
        copyName = FallbackRecoveryFileName();
        copy = platform::FsPath(copyName);
        if (!fs::is_regular_file(copy, ec)) return;
    }
    const fs::path file = platform::FsPath(FFileName);
    // A copy no newer than the file is passed over: one from 10:00 is not offered when the file
    // was saved at 10:05. A new schema has no file to compare with.
    if (!FIsNew && fs::last_write_time(copy, ec) <= fs::last_write_time(file, ec)) return;
    if (platform::MessageDlg(platform::FromUtf8("Найдена копия схемы с изменениями, которые не были сохранены (") +
                                 copyName + platform::FromUtf8("). Восстановить схему из неё?"),
                             platform::MsgDlgType::Confirmation, platform::mbYes | platform::mbNo,
                             platform::FromUtf8("Восстановление"), platform::mbYes) != platform::mrYes)
        return;
    std::unique_ptr<TXMLElement> restored;
    try {
        restored = LoadXMLFromFile(copyName);
    } catch (const std::exception&) {
        // An exception and a null result end up the same, so one message serves both.
        restored.reset();
    }
    // A damaged copy is told and left where it is; the file opens as it is.
    if (!restored || TSchemaDocument::ProductDepth(restored.get()) > kMaxProductDepth) {
        platform::MessageDlg(platform::FromUtf8("Не удалось прочитать копию схемы ") + copyName,
                             platform::MsgDlgType::Error, platform::mbOK, platform::FromUtf8("Ошибка"));
        return;
    }
    FRoot = std::move(restored);
    FRestored = true;
}

// Writes sheet-1.png, sheet-2.png and so on, and returns the number of pages, or 0 when there is
// no window. A scale out of range or a failed write is thrown.
int TSchemaEditSession::RenderPages(const std::string& dir, int scalePercent)
{
    if (!FForm) return 0;
    if (scalePercent < kMinRenderScale || scalePercent > kMaxRenderScale)
        throw platform::Exception(platform::FromUtf8("Масштаб вне пределов: ") + std::to_string(scalePercent));
    if (!platform::ForceDirectories(dir)) throw platform::Exception(platform::FromUtf8("Не удалось создать папку ") + dir);
    // Showing the window makes Qt lay out its widgets, while the attribute keeps it off the
    // screen.
    FForm->setAttribute(Qt::WA_DontShowOnScreen);
    FForm->show();
    QTabWidget* pages = FForm->SchemaPgCtrl;
    const int current = pages->currentIndex();
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        // Lets the pending layout events of the page just selected run before it is drawn.
        QCoreApplication::processEvents();
        // The cast relies on every tab being a TGTabSheet. A scale of 150 percent is passed as
        // 1.5.
        const QImage image = static_cast<TGTabSheet*>(pages->widget(i))->SheetImage(scalePercent / 100.0);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        const std::string file = platform::IncludeTrailingPathDelimiter(dir) + "sheet-" + std::to_string(i + 1) + ".png";
        // Encoding into memory first means that an encoder failure is thrown before the target
        // file is touched.
        if (!image.save(&buffer, "PNG")) throw platform::Exception(platform::FromUtf8("Не удалось записать ") + file);
        // Whole or not at all: a failed write leaves an older picture as it was.
        platform::WriteFileAtomically(file, std::string_view(png.constData(), size_t(png.size())));
    }
    pages->setCurrentIndex(current);
    FForm->hide();
    return pages->count();
}

// "docs/pump.pdf" is shown as "pump.pdf"; a reference that ends in a slash has no file name and is
// shown whole.
std::string TSchemaEditSession::LinkText(const std::string& ref)
{
    const std::string name = platform::ExtractFileName(ref);
    return name.empty() ? ref : name;
}

bool TSchemaEditSession::SelectLink(const std::string& current, std::string& newRef) const
{
    platform::FileRequest request;
    request.kind = platform::FileRequest::Open;
    request.caption = platform::FromUtf8("Выберите документ");
    request.filter = platform::FromUtf8("Все файлы|*");
    // The chooser starts beside the present document. A URL has no folder to start in, so it falls
    // back to FSrcDir, as an empty reference does.
    request.initialDir = !current.empty() && !IsUrl(current) ? platform::ExtractFilePath(current) : FSrcDir;
    request.parent = FForm;
    std::string chosen;
    // On cancel newRef is left as the caller passed it.
    if (!platform::Modal().ChooseFile(request, chosen)) return false;
    newRef = chosen;
    return true;
}

void TSchemaEditSession::OpenLink(const std::string& ref) const
{
    if (ref.empty()) return;
    std::string target = ref;
    // With FSrcDir /work, "docs/a.pdf" opens /work/docs/a.pdf; URLs and paths from the root are
    // passed on unchanged.
    if (!IsUrl(ref) && ref[0] != '/') target = platform::IncludeTrailingPathDelimiter(FSrcDir) + ref;
    if (!platform::Modal().OpenAssociated(target))
        platform::MessageDlg(platform::FromUtf8("Не удалось открыть ") + target, platform::MsgDlgType::Error,
                             platform::mbOK, platform::FromUtf8("Ошибка"));
}
