// The workbench run as a user runs it from a shell: with something on its
// standard input, or under the limits a full disk or a small stack set.
#pragma once

#include "tests/support/testutil.h"

#include <QStringList>
#include <string>

namespace hostrun {

struct Options {
    std::string input;           // written to its standard input, then closed
    long long fileSizeLimit = 0;  // bytes a file may grow to (a full disk), 0: none
    int timeoutSeconds = 120;
    bool asNobody = false;        // run by the unprivileged user "nobody" (when run by root)
};

testutil::ProgramRun Run(const QStringList& args, const Options& options = {});

}  // namespace hostrun
