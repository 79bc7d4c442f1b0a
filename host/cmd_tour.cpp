#include "host/commands.h"

namespace workbench {

int RunTour(const Args&) { throw UsageError{"'tour' is not available yet"}; }

}  // namespace workbench
