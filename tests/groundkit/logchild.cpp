// logchild FOLDER TEXT...: sets LogDir to FOLDER ("-" leaves it empty) and
// logs each TEXT in turn; a TEXT "thread:X" logs X from a thread of its own.
// Then it exits normally, which unloads the library.
#include "groundkit/orblogger.h"

#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) != "-") LogDir = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string text = argv[i];
        if (text.rfind("thread:", 0) == 0)
            std::thread([&] { WriteToLog(text.substr(7)); }).join();
        else
            WriteToLog(text);
    }
    return 0;
}
