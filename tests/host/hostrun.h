// The workbench run as a user runs it from a shell: with something on its
// standard input, or under the limits a full disk or a small stack set.
#pragma once

#include "tests/support/testutil.h"

namespace hostrun {

using Options = testutil::RunOptions;

inline testutil::ProgramRun Run(const QStringList& args, const Options& options = {})
{
    return testutil::RunWorkbench(args, options);
}

}  // namespace hostrun
