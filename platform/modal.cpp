#include "platform/modal.h"

#include "platform/exceptions.h"

namespace platform {
namespace {

// Without the GUI part nobody can be asked: a request is the run's failure,
// never an answer made up for the user.
class NoDesktop final : public ModalSeam {
public:
    int Message(const MessageRequest& r) override { throw Exception(r.text); }
    bool ChooseFile(const FileRequest& r, std::string&) override { Refuse(r.caption); }
    int ShowModal(QDialog&) override { Refuse("a dialog"); }
    bool OpenAssociated(const std::string& target) override { Refuse(target); }

private:
    [[noreturn]] static void Refuse(const std::string& what)
    {
        throw Exception("Cannot ask the user without a desktop: " + what);
    }
};

NoDesktop g_noDesktop;
ModalSeam* g_desktop = nullptr;  // the GUI part's, once loaded
ModalSeam* g_seam = nullptr;     // installed seam; nullptr means the desktop's
std::string g_title = "Workbench";

}  // namespace

ModalSeam& Modal() { return g_seam ? *g_seam : g_desktop ? *g_desktop : g_noDesktop; }

ModalSeam* SetModal(ModalSeam* seam)
{
    ModalSeam* previous = g_seam;
    g_seam = seam;
    return previous;
}

void SetDesktopModal(ModalSeam* seam) { g_desktop = seam; }

int MessageDlg(const std::string& text, MsgDlgType type, unsigned buttons, const std::string& caption,
               unsigned defaultButton)
{
    return Modal().Message({text, caption, type, buttons, defaultButton});
}

void ShowMessage(const std::string& text) { Modal().Message({text, {}, MsgDlgType::Custom, mbOK}); }

std::string ApplicationTitle() { return g_title; }
void SetApplicationTitle(const std::string& title) { g_title = title; }

}  // namespace platform
