#include "host/commands.h"

namespace workbench {

int RunXml(const Args&) { throw UsageError{"'xml' is not available yet"}; }

}  // namespace workbench
