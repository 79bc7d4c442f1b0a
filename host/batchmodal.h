// The modal seam of batch runs: nobody is there to answer, so messages go to
// standard error, choosers are cancelled and dialogs get the answer the
// command gives (Cancel by default). Installed for its lifetime.
#pragma once

#include "platform/modal.h"

#include <functional>

namespace workbench {

class TBatchModal : public platform::ModalSeam {
public:
    using DialogAnswer = std::function<int(QDialog&)>;
    explicit TBatchModal(DialogAnswer dialogs = {});
    ~TBatchModal() override;
    TBatchModal(const TBatchModal&) = delete;
    TBatchModal& operator=(const TBatchModal&) = delete;

    int Message(const platform::MessageRequest& request) override;
    bool ChooseFile(const platform::FileRequest&, std::string&) override { return false; }
    int ShowModal(QDialog& dialog) override;
    bool OpenAssociated(const std::string&) override { return false; }

private:
    DialogAnswer dialogs_;
    platform::ModalSeam* previous_;
};

}  // namespace workbench
