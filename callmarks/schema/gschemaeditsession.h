// One schema file open in an editor window, as a host runs it: the file is
// read (a new schema when it does not exist yet), the window gets the host's
// link callbacks and saves through Save, closing the window asks about what
// was changed, and a recovery copy beside the file keeps the changes of a
// session that ended without closing.
#pragma once

#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>

class TGCallmarksForm;
class TXMLElement;

class TSchemaEditSession {
public:
    // fileName and folders in Windows-1251; an empty srcDir means the file's
    // folder. Raises platform::Exception when the file exists but cannot be
    // read or nests products deeper than the window shows (kMaxProductDepth),
    // and the element tree's errors for malformed text. A recovery copy newer
    // than the file is offered in its place ("Восстановить?"); taken, the
    // schema opens from it with unsaved changes.
    TSchemaEditSession(const std::string& fileName, std::string srcDir, bool readOnly, const std::string& selectId);
    ~TSchemaEditSession();
    TSchemaEditSession(const TSchemaEditSession&) = delete;
    TSchemaEditSession& operator=(const TSchemaEditSession&) = delete;

    // Nil once the window has closed.
    TGCallmarksForm* Form() const { return FForm; }
    TXMLElement* Root() const { return FRoot.get(); }
    bool IsNew() const { return FIsNew; }
    // A change the window reported without setting Modified.
    bool Changed() const { return FChanged; }
    // Any change not saved yet, of any kind.
    bool Unsaved() const;

    // Asked when the window is about to close: unsaved changes of any kind
    // ask whether to save (Yes saves, No drops the changes, Cancel keeps the
    // window open). False keeps the window open, also when saving failed.
    // Closing removes the recovery copy.
    bool CloseQuery();
    // The safe write of the element tree; false when the file could not be
    // written. Removes the recovery copy.
    bool Save();
    // "Сохранить" in the window: Save, and a message when it failed.
    void SaveFromWindow();

    // The recovery copy: the file's name with ".recovery" appended, written
    // kRecoveryDelayMs after the last change (RecoveryPending() meanwhile).
    std::string RecoveryFileName() const { return FFileName + ".recovery"; }
    // Where the copy goes when the file's folder cannot take it: the user's
    // data folder, "recovery/", the file's name and a hash of its full path.
    std::string FallbackRecoveryFileName() const;
    bool RecoveryPending() const { return FRecoveryTimer && FRecoveryTimer->isActive(); }
    // What the timer runs: the copy written whole (beside the file, else in
    // the fallback place), or removed when nothing is unsaved. False when it
    // could be written nowhere.
    bool WriteRecoveryCopy();
    static constexpr int kRecoveryDelayMs = 3000;

    // Draws each sheet whole (TGTabSheet::SheetImage) at the scale in
    // percent into dir/sheet-1.png, sheet-2.png, ..., each file replaced whole
    // or not at all; returns the number of pages. Raises platform::Exception
    // for a scale outside kMinRenderScale..kMaxRenderScale, a sheet too large
    // to draw, or a file that cannot be written.
    int RenderPages(const std::string& dir, int scalePercent = 100);
    static constexpr int kMinRenderScale = 1;
    static constexpr int kMaxRenderScale = 1000;

    // The host's link callbacks: a reference is a path or a URL.
    static std::string LinkText(const std::string& ref);
    bool SelectLink(const std::string& current, std::string& newRef) const;
    void OpenLink(const std::string& ref) const;

private:
    void OfferRecovery();
    void RemoveRecoveryCopy() const;
    void ScheduleRecovery();

    std::unique_ptr<TXMLElement> FRoot;  // outlives the window
    QPointer<TGCallmarksForm> FForm;
    std::string FFileName;
    std::string FSrcDir;
    bool FReadOnly = false;
    bool FIsNew = false;
    bool FChanged = false;
    bool FRestored = false;  // opened from the recovery copy, not saved since
    QPointer<QTimer> FRecoveryTimer;  // the window's child
};
