// A second program for the single-instance tests: sets MutexName from its
// argument (UTF-8), prints what OneInstance says ("true" / "false") and keeps running
// until its standard input is closed.
#include "groundkit/oneinstance32.h"
#include "platform/text.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: oneinstance_helper NAME\n";
        return 2;
    }
    MutexName = platform::FromUtf8(argv[1]);  // the name comes as UTF-8
    std::cout << (OneInstance() ? "true" : "false") << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
