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
    int (*run)(const Args& args);
    // The sub-commands (first words after the name) that draw nothing and so
    // start without a GUI: no QApplication, no fonts. Space-separated; "*"
    // for every one, empty for none.
    const char* headless = "";
};

// A failure the user caused (bad arguments, missing file): one line on stderr, exit 1.
struct UsageError {
    std::string message;
};

int RunXml(const Args& args);
int RunSchema(const Args& args);
int RunTour(const Args& args);
int RunRender(const Args& args);
int RunImage(const Args& args);
int RunDiagram(const Args& args);
int RunConvert(const Args& args);
int RunVevaz(const Args& args);
int RunModel3D(const Args& args);
int RunDb(const Args& args);
int CatalogueTable(const Args& args);  // the words after "catalogue", "table" first
int CatalogueItem(const Args& args);
int RunCatalogue(const Args& args);

}  // namespace workbench
