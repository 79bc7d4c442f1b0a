#include "host/commands.h"

namespace workbench {

int RunSchema(const Args&) { throw UsageError{"'schema' is not available yet"}; }

}  // namespace workbench
