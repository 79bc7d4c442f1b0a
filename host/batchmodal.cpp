/*
 * Constructing the object installs it as the modal seam and keeps the one it displaced for the
 * destructor to put back, so nested instances must end in reverse order.
 */
#include "host/batchmodal.h"

#include "platform/text.h"

#include <cstdio>

namespace workbench {

TBatchModal::TBatchModal(DialogAnswer dialogs) : dialogs_(std::move(dialogs)), previous_(platform::SetModal(this)) {}

TBatchModal::~TBatchModal() { platform::SetModal(previous_); }

int TBatchModal::Message(const platform::MessageRequest& request)
{
    std::fprintf(stderr, "workbench: %s\n", platform::ToUtf8(request.text).c_str());
    return platform::mrOk;
}

int TBatchModal::ShowModal(QDialog& dialog) { return dialogs_ ? dialogs_(dialog) : int(platform::mrCancel); }

}  // namespace workbench
