// workbench: the reference host. Desktop windows and command-line jobs over
// the Groundkit, Callmarks and Shelfview libraries. What draws nothing runs
// here on Qt's core; what draws is in the drawing module, loaded for it alone.
#include "host/commands.h"
#include "host/drawingmodule.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace {

using namespace workbench;

const Command kCommands[] = {
    {"xml", "xml check FILE | xml format IN OUT | xml export IN OUT.xml | xml import IN.xml OUT", nullptr, RunXml, "*"},
    {"schema", "schema new [--force] FILE | schema edit FILE [--src DIR] [--readonly] [--select ID] [--png DIR [--scale P]] | schema publish FILE [--src DIR] (--html OUTDIR | --pdf OUT.pdf [--page a4|a3] [--landscape]) | schema import-picture SCHEMA SOURCE --src DIR [--sheet N] [...]", "RunSchema", RunSchemaNew, "new"},
    {"tour", "tour SAMPLE.xml [WORKDIR]   (a short run over a sample schema)", "RunTour"},
    {"render", "render PICTURE --png OUT.png [--width N]", "RunRender"},
    {"image", "image info FILE | image to-text FILE [--out TEXT.txt] | image from-text TEXT.txt OUT.png", "RunImage"},
    {"diagram", "diagram PICTURE [--png OUT.png [--scale PERCENT]] | diagram --sample-sheet OUT.emf", "RunDiagram"},
    {"convert", "convert SOURCE --dir DIR [--scale PERCENT] [--colors default|gray|invert|invert-gray] [--notes any|chars:SET|max:N|none]", "RunConvert"},
    {"vevaz", "vevaz check FILE | vevaz format IN OUT   (3D model files)", nullptr, RunVevaz, "*"},
    {"model3d", "model3d DOC.xml --dir FOLDER [--import MODEL.vevaz] [--readonly] [--select OBJECT-ID] [--png OUT.png]", "RunModel3D"},
    {"db", "db init DB | db import-catalogue DB FOLDER [--name NAME] | db list DB [SECTION]   (DB: FILE, or postgresql://user@host:port/name with --files DIR)", nullptr, RunDb, "*"},
    {"catalogue", "catalogue view DB SECTION [--flat] [--png OUT.png] | catalogue table DB SECTION [--flat] [--english] (--html OUT | --pdf OUT) | catalogue item DB DOCUMENT [--english] (--html OUT | --pdf OUT)   (SECTION: identifier or name; DB as for db)", "RunCatalogue"},
};

void PrintUsage(FILE* to)
{
    std::fprintf(to, "usage: workbench COMMAND ...\n");
    for (const Command& c : kCommands) std::fprintf(to, "  workbench %s\n", c.usage);
}

// Batch jobs keep standard error for their own one-line messages: Qt's
// notes about the environment (runtime folder, platform plugin) are dropped.
void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg) return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

bool HasEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

bool NeedsDisplay(const Args& args)
{
    // Windows open only when asked for; batch jobs (and snapshots to PNG)
    // run without a display.
    bool window = false;
    for (const std::string& a : args) {
        if (a == "--png" || a == "--sample-sheet") return false;
        if (a == "edit" || a == "diagram" || a == "show" || a == "model3d") window = true;
    }
    if (args.size() > 1 && args[0] == "catalogue" && args[1] == "view") window = true;
    return window;
}

const Command* FindCommand(const std::string& name)
{
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// Whether the command, with these words after its name, draws nothing.
bool Headless(const Command& command, const Args& rest)
{
    if (!command.run) return false;
    const std::string_view list = command.headless;
    if (list == "*") return true;
    if (rest.empty() || list.empty()) return false;
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find(' ', at);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(at, end - at) == rest[0]) return true;
        at = end + 1;
    }
    return false;
}

// The drawing module's file: beside the program, wherever that was started from.
std::string DrawingModulePath()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error(std::string("cannot find the program's own folder: ") + ec.message());
    return (self.parent_path() / kDrawingModule).string();
}

// What the drawing module gives for the command: its starter and the entry.
struct DrawingEntry {
    decltype(&RunDrawingCommand) start = nullptr;
    CommandEntry run = nullptr;
};

DrawingEntry LoadDrawing(const Command& command)
{
    const std::string path = DrawingModulePath();
    // Global, as if linked: Qt's plugins and ours take their symbols from the
    // process. Lazy, as if linked too: binding every function of the GUI
    // libraries up front would slow each drawing command's start.
    void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (!module)
        throw std::runtime_error("cannot load the drawing commands (" + path + "): " + dlerror());
    DrawingEntry entry;
    entry.start = reinterpret_cast<decltype(&RunDrawingCommand)>(dlsym(module, "RunDrawingCommand"));
    entry.run = reinterpret_cast<CommandEntry>(dlsym(module, command.drawing));
    if (!entry.start || !entry.run)
        throw std::runtime_error("the drawing commands (" + path + ") have no '" + command.drawing +
                                 "': the module does not match the program");
    return entry;
}

template <typename Job>
int Run(Job&& job)
{
    try {
        return job();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "workbench: %s\n", e.message.c_str());
    } catch (const std::exception& e) {
        std::string line = e.what();
        for (char& ch : line)
            if (ch == '\r' || ch == '\n') ch = ' ';
        std::fprintf(stderr, "workbench: %s\n", line.c_str());
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Args args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        PrintUsage(args.empty() ? stderr : stdout);
        return args.empty() ? 1 : 0;
    }
    const Command* command = FindCommand(args[0]);
    if (!command) {
        std::fprintf(stderr, "workbench: unknown command '%s'\n", args[0].c_str());
        PrintUsage(stderr);
        return 1;
    }
    const Args rest(args.begin() + 1, args.end());
    if (!HasEnv("WORKBENCH_QT_MESSAGES") && !NeedsDisplay(args)) qInstallMessageHandler(QuietQtMessages);
    if (Headless(*command, rest) || !command->drawing) {
        // Checks and conversions of text files start at once: Qt's core
        // only, without even an application object.
        return Run([&] { return command->run(rest); });
    }
    const bool display = HasEnv("DISPLAY") || HasEnv("WAYLAND_DISPLAY") || HasEnv("QT_QPA_PLATFORM");
    if (!display) {
        if (NeedsDisplay(args)) {
            std::fprintf(stderr, "workbench: '%s' opens a window and there is no display (use --png to draw it to files)\n",
                         args[0].c_str());
            return 1;
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    return Run([&] {
        const DrawingEntry drawing = LoadDrawing(*command);
        return drawing.start(drawing.run, rest, argc, argv);
    });
}
