/*
 * Creates the QApplication before registering fonts, then runs the command and returns its status.
 */
#include "host/drawingmodule.h"

#include "platform/fonts.h"

#include <QApplication>

namespace workbench {

int RunDrawingCommand(CommandEntry run, const Args& args, int& argc, char** argv)
{
    QApplication app(argc, argv);
    platform::RegisterPlatformFonts();
    return run(args);
}

}  // namespace workbench
