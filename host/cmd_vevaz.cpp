// workbench vevaz: check and reformat 3D model files (.vevaz).
#include "host/commands.h"
#include "host/userfiles.h"

#include "callmarks/model3d/idasfparser.h"
#include "groundkit/observedexceptions.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <cstdio>
#include <string>

namespace workbench {

namespace {

constexpr const char kVevazUsage[] = "usage: workbench vevaz check FILE | vevaz format IN OUT";

// Reads a model from what the user named ("-": standard input); a text
// without one is the user's error.
void Load(TIDASFParser& parser, const std::string& utf8)
{
    const std::string text = ReadUserInput(utf8);
    try {
        parser.LoadFromText(text);
    } catch (const EObservedException& e) {
        throw UsageError{"'" + utf8 + "': the model cannot be read (" + e.ID() + ")"};
    }
    if (!parser.Root()) throw UsageError{"'" + utf8 + "' holds no model"};
}

// The first value of the element's first child of that name, as text.
std::string Member(const TIDASFElement& element, const char* name, bool* found = nullptr)
{
    for (const auto& child : element.children)
        if (child->name == name && !child->values.empty()) {
            if (found) *found = true;
            return IDASFValueText(child->values[0]);
        }
    if (found) *found = false;
    return {};
}

// One line per group and object: indentation by nesting, kind, name,
// identifier and geometry file.
void PrintTree(const TIDASFElement& element, int depth)
{
    const bool item = element.name == "GROUP" || element.name == "OBJECT";
    if (item) {
        std::string line(size_t(2 * depth), ' ');
        line += element.name + " \"" + Member(element, "NAME") + "\"";
        bool has = false;
        const std::string id = Member(element, "ID", &has);
        if (has) line += " id " + id;
        const std::string file = Member(element, "FILE", &has);
        if (has) line += " file \"" + file + "\"";
        std::printf("%s\n", platform::ToUtf8(line).c_str());
    }
    for (const auto& child : element.children) PrintTree(*child, depth + (item ? 1 : 0));
}

int Check(const std::string& utf8)
{
    TIDASFParser parser;
    Load(parser, utf8);
    PrintTree(*parser.Root(), 0);
    // Geometry files lie beside the model; beside standard input is the current folder.
    const std::string folder = utf8 == "-" ? std::string() : platform::ExtractFilePath(LocalName(utf8));
    std::printf("missing files:\n");
    const auto files = TIDASFParser::GetAttachedFileList(parser.Root());
    for (const std::string& file : *files)
        if (!platform::FileExists(folder + file)) std::printf("  %s\n", platform::ToUtf8(file).c_str());
    return 0;
}

int Format(const std::string& in, const std::string& out)
{
    TIDASFParser parser;
    Load(parser, in);
    WriteUserOutput(out, parser.SaveToText());
    return 0;
}

}  // namespace

int RunVevaz(const Args& args)
{
    if (args.size() == 2 && args[0] == "check") return Check(args[1]);
    if (args.size() == 3 && args[0] == "format") return Format(args[1], args[2]);
    throw UsageError{kVevazUsage};
}

}  // namespace workbench
