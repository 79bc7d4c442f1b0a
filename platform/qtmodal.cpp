// The desktop's modal seam: Qt's message boxes, file dialogs and the
// desktop's association of programs. Installed as Modal()'s default when the
// GUI part of the platform is loaded.
#include "platform/modal.h"

#include "platform/text.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QUrl>

namespace platform {
namespace {

// "Name|*.a;*.b|Other|*" -> "Name (*.a *.b);;Other (*)"
QString QtFilter(const std::string& filter)
{
    if (filter.empty()) return {};
    const QStringList parts = ToQString(filter).split('|');
    QStringList out;
    // Steps through name and pattern pairs; a last name without a pattern is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        out << parts[i] + " (" + patterns + ")";
    }
    return out.join(";;");
}

// Carries out each request with the matching Qt dialog and translates Qt's answers into the
// ModalResult values and strings that callers of Modal() expect. Text is converted at this border:
// requests arrive as Windows-1251 and chosen paths go back through FromQString.
class QtModal final : public ModalSeam {
public:
    int Message(const MessageRequest& r) override
    {
        QMessageBox box;
        box.setWindowTitle(ToQString(r.caption.empty() ? ApplicationTitle() : r.caption));
        box.setText(ToQString(r.text));
        switch (r.type) {
        case MsgDlgType::Warning: box.setIcon(QMessageBox::Warning); break;
        case MsgDlgType::Error: box.setIcon(QMessageBox::Critical); break;
        case MsgDlgType::Information: box.setIcon(QMessageBox::Information); break;
        case MsgDlgType::Confirmation: box.setIcon(QMessageBox::Question); break;
        case MsgDlgType::Custom: break;
        }
        struct B { unsigned bit; const char* utf8; QMessageBox::ButtonRole role; int result; };
        // The order matters: it is the order in which buttons are made, and so decides which is
        // the first when the request names no default.
        static const B kButtons[] = {
            {mbYes, "Да", QMessageBox::YesRole, mrYes},
            {mbNo, "Нет", QMessageBox::NoRole, mrNo},
            {mbOK, "OK", QMessageBox::AcceptRole, mrOk},
            {mbCancel, "Отмена", QMessageBox::RejectRole, mrCancel},
            {mbAbort, "Прервать", QMessageBox::RejectRole, mrAbort},
            {mbRetry, "Повтор", QMessageBox::AcceptRole, mrRetry},
            {mbIgnore, "Пропустить", QMessageBox::AcceptRole, mrIgnore},
        };
        std::vector<std::pair<QAbstractButton*, int>> made;
        for (const B& b : kButtons) {
            if (!(r.buttons & b.bit)) continue;
            QPushButton* button = box.addButton(QString::fromUtf8(b.utf8), b.role);
            made.emplace_back(button, b.result);
            // With mbOK and mbCancel and no default given, OK is made first and answers Enter.
            if (r.defaultButton == b.bit || (!r.defaultButton && made.size() == 1)) box.setDefaultButton(button);
        }
        // With none of the known bits set, a lone OK is added and recorded, so that pressing it
        // returns mrOk.
        if (made.empty()) made.emplace_back(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole), mrOk);
        box.exec();
        // Buttons with their own text and role have no standard code for exec to return, so the
        // one pressed is found by its pointer.
        for (const auto& [button, result] : made)
            if (box.clickedButton() == button) return result;
        // Reached when no recorded button was clicked; the result is a cancel only if the request
        // offered one.
        return (r.buttons & mbCancel) ? mrCancel : mrNone;
    }

    bool ChooseFile(const FileRequest& r, std::string& chosen) override
    {
        QString start = ToQString(r.initialDir);
        // Qt takes folder and proposed name as one path; without a folder the name goes in alone.
        if (!r.fileName.empty()) start = start.isEmpty() ? ToQString(r.fileName) : start + '/' + ToQString(r.fileName);
        QString got;
        switch (r.kind) {
        case FileRequest::Open: got = QFileDialog::getOpenFileName(r.parent, ToQString(r.caption), start, QtFilter(r.filter)); break;
        case FileRequest::Save: got = QFileDialog::getSaveFileName(r.parent, ToQString(r.caption), start, QtFilter(r.filter)); break;
        case FileRequest::Folder: got = QFileDialog::getExistingDirectory(r.parent, ToQString(r.caption), start); break;
        }
        // An empty path is how Qt reports a cancelled dialog; chosen is then left as it was.
        if (got.isEmpty()) return false;
        // Looks for a dot only after the last slash: "/a.b/plan" with "txt" becomes
        // "/a.b/plan.txt", while "plan.v2" is kept as typed.
        if (r.kind == FileRequest::Save && !r.defaultExt.empty() && !got.section('/', -1).contains('.'))
            got += '.' + ToQString(r.defaultExt);
        chosen = FromQString(got);
        return true;
    }

    int ShowModal(QDialog& dialog) override
    {
        const int r = dialog.exec();
        // Rejected is 0 in Qt, which would read as mrNone, so it is mapped to mrCancel. Other
        // codes pass through: a dialog that ends with done(mrYes) returns mrYes.
        return r == QDialog::Accepted ? mrOk : r == QDialog::Rejected ? mrCancel : r;
    }

    bool OpenAssociated(const std::string& target) override
    {
        const QString t = ToQString(target);
        // Text without "://" is taken as a file path; fromLocalFile keeps characters such as '#'
        // in the name instead of reading them as URL syntax.
        const QUrl url = t.contains("://") ? QUrl(t) : QUrl::fromLocalFile(t);
        return QDesktopServices::openUrl(url);
    }
};

// Must stay above g_install: objects in one file are constructed in order, so the seam exists
// before its address is handed out.
QtModal g_qtSeam;
struct Install {
    // Runs as the program or library loads. It sets only the default, so a seam installed through
    // SetModal still comes first in Modal().
    Install() { SetDesktopModal(&g_qtSeam); }
} g_install;

}  // namespace
}  // namespace platform
