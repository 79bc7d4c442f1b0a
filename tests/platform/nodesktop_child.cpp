// nodesktop_child: asks through the modal seam in a program without the
// platform's GUI part, as the workbench's commands that draw nothing are,
// and prints what came of each request.
#include "platform/exceptions.h"
#include "platform/modal.h"

#include <cstdio>
#include <string>

int main()
{
    try {
        const int answer = platform::MessageDlg("Overwrite the file?", platform::MsgDlgType::Confirmation,
                                                platform::mbYes | platform::mbNo);
        std::printf("answered %d\n", answer);
    } catch (const platform::Exception& e) {
        std::printf("failed: %s\n", e.what());
    }
    platform::FileRequest request;
    request.caption = "Open a picture";
    std::string chosen;
    try {
        platform::Modal().ChooseFile(request, chosen);
        std::printf("chose '%s'\n", chosen.c_str());
    } catch (const platform::Exception& e) {
        std::printf("failed: %s\n", e.what());
    }
    return 0;
}
