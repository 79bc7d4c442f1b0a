// The workbench's commands. Each takes the words after its own name and
// returns the exit status; failures throw and main prints them in one line.
#pragma once

#include <string>
#include <vector>

namespace workbench {

using Args = std::vector<std::string>;  // UTF-8, as the terminal gives them

struct Command {
    const char* name;   // first word: "xml", "schema", ...
    const char* usage;  // one line per sub-command, for --help
    // The entry point in the drawing module (host/drawingmodule.h), found
    // there by this name, for the sub-commands that draw; nullptr for none.
    const char* drawing;
    // The entry point in the program itself for the sub-commands that draw
    // nothing (first words after the name, space-separated; "*" for every
    // one): they start without the drawing module, Qt's GUI or fonts.
    int (*run)(const Args& args) = nullptr;
    const char* headless = "";
};

// A failure the user caused (bad arguments, missing file): one line on stderr, exit 1.
struct UsageError {
    std::string message;
};

// What draws nothing, in the program itself.
int RunXml(const Args& args);
int RunSchemaNew(const Args& args);  // "new ..."
int SchemaNew(const Args& args);     // the words after "schema new"
extern const char kSchemaUsage[];
int RunVevaz(const Args& args);
int RunDb(const Args& args);

// The commands that draw, in the drawing module. C names, so that the
// program finds each by the name its table gives.
extern "C" {
int RunSchema(const Args& args);
int RunTour(const Args& args);
int RunRender(const Args& args);
int RunImage(const Args& args);
int RunDiagram(const Args& args);
int RunConvert(const Args& args);
int RunModel3D(const Args& args);
int RunCatalogue(const Args& args);
}
int CatalogueTable(const Args& args);  // the words after "catalogue", "table" first
int CatalogueItem(const Args& args);

}  // namespace workbench
