// The drawing module: the commands that draw, with Qt's GUI and everything
// they need, in a library installed beside the program. The program loads it
// only for those commands, so the others start with Qt's core alone.
#pragma once

#include "host/commands.h"

namespace workbench {

// The module's file, in the program's own folder.
inline constexpr const char kDrawingModule[] = "libworkbench-drawing.so";

using CommandEntry = int (*)(const Args& args);

extern "C" {
// Runs a drawing command inside a QApplication with the platform's fonts;
// argc and argv are the program's own, as Qt wants them.
int RunDrawingCommand(CommandEntry run, const Args& args, int& argc, char** argv);
}

}  // namespace workbench
