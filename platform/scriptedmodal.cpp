/*
 * Stands in for real modal windows: each request is logged first, then answered from the front of
 * the queue for its kind, or counted as unanswered and refused when that queue is empty. The
 * queues are independent, so a dialog never uses up a message answer. Answers must be queued
 * before the request comes, since nothing here waits.
 */
#include "platform/scriptedmodal.h"

#include "platform/text.h"

#include <QDialog>

namespace platform {

ScriptedModal::ScriptedModal() : previous_(SetModal(this)) {}

// Nested instances must end in reverse order of creation, because each puts back the seam it
// displaced.
ScriptedModal::~ScriptedModal() { SetModal(previous_); }

int ScriptedModal::Message(const MessageRequest& r)
{
    log_.push_back({Asked::Message, r.text, r.caption, r.type, r.buttons, {}, r.defaultButton});
    if (messages_.empty()) {
        ++unanswered_;
        // Without an answer the most cautious button offered wins: a Yes/No box gives mrNo, one
        // with Cancel gives mrCancel.
        return (r.buttons & mbCancel) ? mrCancel : (r.buttons & mbNo) ? mrNo : mrOk;
    }
    const int result = messages_.front();
    messages_.pop_front();
    return result;
}

bool ScriptedModal::ChooseFile(const FileRequest& r, std::string& chosen)
{
    log_.push_back({Asked::File, r.caption, {}, MsgDlgType::Information, 0, r});
    if (files_.empty()) {
        ++unanswered_;
        return false;
    }
    std::string answer = std::move(files_.front());
    files_.pop_front();
    // A scripted cancel is used up like any answer, is not counted as unanswered, and leaves
    // chosen untouched.
    if (answer.empty()) return false;
    chosen = std::move(answer);
    return true;
}

int ScriptedModal::ShowModal(QDialog& dialog)
{
    log_.push_back({Asked::Dialog, FromQString(dialog.objectName()), FromQString(dialog.windowTitle()),
                    MsgDlgType::Information, 0, {}});
    if (dialogs_.empty()) {
        ++unanswered_;
        return mrCancel;
    }
    // Taken off the queue before it runs, so a script that opens another dialog gets the next
    // entry.
    DialogScript script = std::move(dialogs_.front());
    dialogs_.pop_front();
    // A script that returns mrNone without closing the dialog then reads as cancel, not as an
    // older result.
    dialog.setResult(QDialog::Rejected);
    const int result = script(dialog);
    if (result != mrNone) return result;
    return dialog.result() == QDialog::Accepted ? mrOk : mrCancel;
}

bool ScriptedModal::OpenAssociated(const std::string& target)
{
    log_.push_back({Asked::Open, target, {}, MsgDlgType::Information, 0, {}});
    if (opens_.empty()) {
        ++unanswered_;
        return false;
    }
    const bool started = opens_.front();
    opens_.pop_front();
    return started;
}

}  // namespace platform
