// workbench schema new: the schema job that draws nothing, run by the program
// itself without the drawing commands.
#include "host/commands.h"
#include "host/userfiles.h"

#include "callmarks/schema/schemadocument.h"
#include "groundkit/xmlunit.h"
#include "platform/paths.h"

#include <filesystem>
#include <system_error>

namespace workbench {

const char kSchemaUsage[] =
    "usage: workbench schema new [--force] FILE | workbench schema edit FILE [--src DIR] [--readonly] [--select ID] "
    "[--png DIR [--scale P]] | workbench schema publish FILE [--src DIR] [--html OUTDIR] "
    "[--pdf OUT.pdf [--page a4|a3] [--landscape]]";

namespace {

bool PathTaken(const std::string& fileName)
{
    // A dangling link counts too: writing would replace it.
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(platform::FsPath(fileName), ec);
    return status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

// schema new [--force] FILE: an empty schema with the default columns.
int SchemaNew(const Args& args)
{
    bool force = false;
    const std::string* file = nullptr;
    for (const std::string& a : args) {
        if (a == "--force") {
            force = true;
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError{"schema new: unknown option '" + a + "'"};
        } else if (file) {
            throw UsageError{"schema new: one FILE expected"};
        } else {
            file = &a;
        }
    }
    if (!file) throw UsageError{kSchemaUsage};

    const std::string fileName = LocalName(*file);
    if (!force && PathTaken(fileName))
        throw UsageError{"'" + *file + "' already exists (use --force to overwrite it)"};

    std::unique_ptr<TXMLElement> root = CreateEmptySchemaElement();
    AddColumnInfo(root.get());
    if (!SaveXMLToFile(root.get(), fileName)) throw UsageError{"cannot write '" + *file + "'"};
    return 0;
}

int RunSchemaNew(const Args& args) { return SchemaNew(Args(args.begin() + 1, args.end())); }

}  // namespace workbench
