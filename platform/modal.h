// The one seam through which every modal interaction of the system goes:
// message boxes, file and folder choosers, modal dialogs and starting the
// program associated with a file. The desktop uses Qt dialogs; tests install
// a ScriptedModal (platform/scriptedmodal.h) that answers from a script.
#pragma once

#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace platform {

// Kinds of message box (the icon shown), as the platform's message dialogs.
enum class MsgDlgType { Warning, Error, Information, Confirmation, Custom };

// Buttons of a message box, a set of these bits.
enum MsgDlgButton : unsigned {
    mbYes = 1u << 0, mbNo = 1u << 1, mbOK = 1u << 2, mbCancel = 1u << 3,
    mbAbort = 1u << 4, mbRetry = 1u << 5, mbIgnore = 1u << 6,
};

// Modal results (the values Windows gives them).
enum ModalResult : int {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
};

struct MessageRequest {
    std::string text;     // Windows-1251
    std::string caption;  // empty: the application title
    MsgDlgType type = MsgDlgType::Information;
    unsigned buttons = mbOK;
    unsigned defaultButton = 0;  // the one of the buttons that Enter presses; 0: the first
};

struct FileRequest {
    enum Kind { Open, Save, Folder };
    Kind kind = Open;
    std::string caption;
    std::string filter;       // "Рисунки (*.emf *.wmf)|*.emf;*.wmf|Все файлы|*" - the platform's form
    std::string initialDir;
    std::string fileName;     // proposed name
    std::string defaultExt;   // without the dot
    QWidget* parent = nullptr;
};

class ModalSeam {
public:
    virtual ~ModalSeam() = default;
    // Shows a message box and returns the ModalResult of the button pressed.
    virtual int Message(const MessageRequest& request) = 0;
    // Lets the user pick a file or folder; false when cancelled.
    virtual bool ChooseFile(const FileRequest& request, std::string& chosen) = 0;
    // Runs a dialog modally and returns its result (QDialog::Accepted = mrOk).
    virtual int ShowModal(QDialog& dialog) = 0;
    // Opens a file or URL in the program the desktop associates with it.
    virtual bool OpenAssociated(const std::string& target) = 0;
};

// The seam in force; the desktop's (Qt dialogs) unless another was installed.
// A program without the platform's GUI part has no desktop: there every
// request raises an Exception (the message its text) instead of an answer.
ModalSeam& Modal();
// Installs a seam (nullptr: back to the desktop's); returns the previous one.
ModalSeam* SetModal(ModalSeam* seam);
// The desktop's seam; the platform's GUI part installs its own as it loads.
void SetDesktopModal(ModalSeam* seam);

// Short forms used by the windows.
int MessageDlg(const std::string& text, MsgDlgType type, unsigned buttons, const std::string& caption = {},
               unsigned defaultButton = 0);
void ShowMessage(const std::string& text);

// The application title used as the default caption.
std::string ApplicationTitle();
void SetApplicationTitle(const std::string& title);

}  // namespace platform
