// A modal seam for tests and batch runs: answers every request from a
// script, records what was asked, and never blocks.
#pragma once

#include "platform/modal.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace platform {

class ScriptedModal : public ModalSeam {
public:
    struct Asked {
        enum Kind { Message, File, Dialog, Open } kind;
        std::string text;      // message text, chooser caption, dialog object name, target
        std::string caption;   // message caption (empty: application title)
        MsgDlgType type = MsgDlgType::Information;
        unsigned buttons = 0;
        FileRequest file;      // for File
        unsigned defaultButton = 0;
    };
    using DialogScript = std::function<int(QDialog&)>;

    // Installs itself as the seam for its lifetime.
    ScriptedModal();
    ~ScriptedModal() override;

    // Script: answers are used in order, one queue per kind of request.
    void AnswerMessage(int result) { messages_.push_back(result); }
    void AnswerFile(std::string path) { files_.push_back(std::move(path)); }  // "" = cancel
    // The script gets the live dialog (fill fields, click buttons) and returns
    // its result; return mrNone to take what the dialog's own buttons set.
    void AnswerDialog(DialogScript script) { dialogs_.push_back(std::move(script)); }
    void AnswerOpen(bool started) { opens_.push_back(started); }

    const std::vector<Asked>& Log() const { return log_; }
    const Asked& Last() const { return log_.back(); }
    // Requests that found no scripted answer (each got mrCancel/false).
    int Unanswered() const { return unanswered_; }
    void Clear() { log_.clear(); unanswered_ = 0; }

    int Message(const MessageRequest& request) override;
    bool ChooseFile(const FileRequest& request, std::string& chosen) override;
    int ShowModal(QDialog& dialog) override;
    bool OpenAssociated(const std::string& target) override;

private:
    std::deque<int> messages_;
    std::deque<std::string> files_;
    std::deque<DialogScript> dialogs_;
    std::deque<bool> opens_;
    std::vector<Asked> log_;
    int unanswered_ = 0;
    ModalSeam* previous_ = nullptr;
};

}  // namespace platform
