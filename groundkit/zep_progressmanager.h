// A small borderless, always-on-top window telling the user that a long
// operation runs: a caption, optionally a detail line, optionally a progress
// bar with a percentage, and up to four small buttons whose clicks reach the
// manager's owner through OnAction. The operation runs on the user-interface
// thread; Show, Hide and SetProgress let the application handle pending
// events, so the caller's own handlers may run re-entrantly there.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

class QFrame;
class QLabel;
class QProgressBar;
class QToolButton;

enum TZEPProgressStyle { psSimple, psProgress, psDetailedProgress };
enum TZEPProgressAction { paCancel, paPause, paResume, paGetHelp };

// A set of actions: bit 0 cancel, bit 1 pause, bit 2 resume, bit 3 help.
class TZEPProgressActions {
public:
    constexpr TZEPProgressActions() = default;
    constexpr TZEPProgressActions(std::initializer_list<TZEPProgressAction> actions)
    {
        for (const TZEPProgressAction a : actions) bits_ |= 1u << a;
    }
    constexpr bool Contains(TZEPProgressAction a) const { return (bits_ >> a) & 1u; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr unsigned Bits() const { return bits_; }
    constexpr bool operator==(const TZEPProgressActions&) const = default;

private:
    unsigned bits_ = 0;
};

// Arguments: the action clicked, and a flag that is false on entry; a
// handler that sets it keeps the pause / resume buttons as they are.
using TZEPProgressActionEvent = std::function<void(TZEPProgressAction action, bool& handled)>;

// A rectangle drawn with a one-pixel pen over a solid brush.
class TZEPShape : public QWidget {
public:
    TZEPShape(QWidget* parent, QColor pen, QColor brush);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor pen_;
    QColor brush_;
};

class TZEPSyncWaitForm : public QWidget {
public:
    explicit TZEPSyncWaitForm(QWidget* owner = nullptr);

    // Sets the size of the client area and lays out the frame and the panel
    // at once, also while the window is hidden.
    void SetClientSize(int width, int height);

    TZEPShape* Shape1;
    QFrame* Panel;
    QLabel* Image1;
    QLabel* CaptionLbl;
    QLabel* DetailLbl;
    QLabel* ProgressLbl;
    QProgressBar* ProgressBar;
    TZEPShape* HorzLine;
    QToolButton* CancelBtn;
    QToolButton* PauseBtn;
    QToolButton* ResumeBtn;
    QToolButton* HelpBtn;

    // The window may be closed only when this is set.
    bool MayClose = false;
    // Asked before every close, Alt+F4 included.
    void FormCloseQuery(QObject* sender, bool& canClose) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

class TZEPProgressManager {
public:
    TZEPProgressManager();
    virtual ~TZEPProgressManager();
    TZEPProgressManager(const TZEPProgressManager&) = delete;
    TZEPProgressManager& operator=(const TZEPProgressManager&) = delete;

    void Show();
    void Hide();
    void SetVisible(bool visible);
    void SetAvailableActions(TZEPProgressActions actions);
    void SetCaption(const std::string& caption);  // Windows-1251
    void SetDetail(const std::string& detail);    // Windows-1251
    void SetMaxProgress(int maximum);
    void SetProgress(int progress);
    void SetStyle(TZEPProgressStyle style);
    void SetWidth(int width);
    void SetButtons();
    // The click handler of the four buttons.
    void DoButtonClick(QObject* sender);
    // A control of the caller that is disabled while the window is shown.
    void SetLinkedControl(QWidget* control) { FLinkedControl = control; }

    TZEPSyncWaitForm* GetForm() const { return FForm; }
    TZEPProgressActions GetAvailableActions() const { return FAvailableActions; }
    TZEPProgressStyle GetStyle() const { return FStyle; }
    int GetMaxProgress() const { return FMaxProgress; }
    int GetProgress() const { return FProgress; }
    const std::string& GetCaption() const { return FCaption; }
    const std::string& GetDetail() const { return FDetail; }
    bool GetVisible() const { return FVisible; }
    int GetWidth() const { return FWidth; }
    QWidget* GetLinkedControl() const { return FLinkedControl; }

    TZEPProgressActionEvent OnAction;

private:
    void ApplyWidths();
    void ShowPercentage();

    TZEPSyncWaitForm* FForm;
    TZEPProgressActions FAvailableActions;
    TZEPProgressStyle FStyle = psSimple;
    int FMaxProgress = 100;
    int FProgress = 0;
    std::string FCaption;
    std::string FDetail;
    bool FVisible = false;
    int FWidth = 0;
    QPointer<QWidget> FLinkedControl;
    bool FPlaced = false;                             // centred at the first Show
    std::shared_ptr<bool> FAlive;                     // false once destruction began
    std::unique_ptr<QObject> FConnections;            // ends the button connections with the manager
};

// A manager with the style, caption, linked control (may be nullptr) and
// actions applied; the window is not shown yet.
std::unique_ptr<TZEPProgressManager> CreateProgressManager(TZEPProgressStyle style, const std::string& caption,
                                                           QWidget* linkedControl, TZEPProgressActions actions);
