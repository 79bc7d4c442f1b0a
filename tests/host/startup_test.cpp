// How the real program starts: commands that draw nothing run where no
// graphical platform can be had at all and load no GUI library, the others
// load the drawing module beside the program and start a platform.
#include "tests/support/testutil.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The defaults describe a run without a result: a program that could not be started or ran out of
// time is reported as no normal exit and status -1.
struct Started {
    bool normalExit = false;
    int status = -1;
    std::string err;
};

// The program under a platform plugin that does not exist: a GUI cannot start.
Started RunWithoutAnyPlatform(const QStringList& args, const std::string& program = testutil::BinDir() + "workbench")
{
    // Declared before the process and therefore destroyed after it, so the runtime folder is there
    // for as long as the program may use it.
    testutil::TempFolder runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.Path()));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "no-such-platform");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(program), args);
    Started s;
    // False also when the program could not be started at all, not only after 60 seconds. In both
    // cases the defaults are returned; the second wait lets the killed child end before its
    // QProcess is destroyed.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return s;
    }
    s.normalExit = process.exitStatus() == QProcess::NormalExit;
    s.status = process.exitCode();
    s.err = process.readAllStandardError().toStdString();
    return s;
}

TEST(Startup, CommandsThatDrawNothingNeedNoGraphicalPlatform)
{
    if (!testutil::WorkbenchBuilt()) GTEST_SKIP() << "workbench is not built";
    testutil::TempFolder folder;
    const QString schema = QString::fromStdString(folder.File("new.xml"));
    const QString model = QString::fromStdString(folder.File("m.vevaz"));
    testutil::WriteFile(folder.File("m.vevaz"), "");
    // The order matters: the first case creates new.xml, which the second one checks. A status of
    // 1 is as good as 0 here, since it is the command's own answer; a program stopped by the
    // absent platform would not exit normally.
    const struct {
        QStringList args;
        int status;  // what the command itself answers
    } cases[] = {
        {{"schema", "new", schema}, 0},
        {{"xml", "check", schema}, 0},
        {{"xml", "check", QString::fromStdString(folder.File("missing.xml"))}, 1},
        {{"vevaz", "check", model}, 1},
        {{"db", "init", QString::fromStdString(folder.File("store.db"))}, 0},
    };
    for (const auto& c : cases) {
        const Started s = RunWithoutAnyPlatform(c.args);
        EXPECT_TRUE(s.normalExit) << c.args.join(' ').toStdString() << ": " << s.err;
        EXPECT_EQ(s.status, c.status) << c.args.join(' ').toStdString() << ": " << s.err;
    }
}

TEST(Startup, CommandsThatDrawStillStartTheirPlatform)
{
    if (!testutil::WorkbenchBuilt()) GTEST_SKIP() << "workbench is not built";
    testutil::TempFolder folder;
    // a.emf is never created, yet the message expected below is the one about the platform, not
    // one about a missing input.
    const Started s = RunWithoutAnyPlatform(
        {"render", QString::fromStdString(folder.File("a.emf")), "--png", QString::fromStdString(folder.File("a.png"))});
    // Qt refuses to go on without its platform: the run does not end normally.
    EXPECT_FALSE(s.normalExit && s.status == 0) << s.err;
    EXPECT_NE(s.err.find("platform plugin"), std::string::npos) << s.err;
}

// What a run loaded, as the dynamic loader reports it (LD_DEBUG=files): the
// file names of every library, linked or opened later.
struct Loaded {
    testutil::ProgramRun run;
    // Bare file names without their folder, so that Has works wherever a library is installed. A
    // library the loader mentions several times is held once.
    std::set<std::string> libraries;
    bool Has(const std::string& name) const { return libraries.count(name) > 0; }
};

// Runs the workbench with the loader's debug output switched on and gathers the library names from
// it. LD_DEBUG_OUTPUT sends the report to files in a folder of its own, which keeps it out of the
// program's stderr, so loaded.run.err still holds only what the program wrote.
Loaded RunAndListLibraries(const QStringList& args, testutil::RunOptions::Display display)
{
    testutil::TempFolder log;
    testutil::RunOptions options;
    options.display = display;
    options.timeoutSeconds = 60;
    options.env = {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", QString::fromStdString(log.File("ld"))}};
    Loaded loaded;
    loaded.run = testutil::RunWorkbench(args, options);
    // The loader writes ld.PID for the program (and for anything it starts).
    for (const QString& name : QDir(QString::fromStdString(log.Path())).entryList(QDir::Files)) {
        // The name is appended without a separator, so this relies on Path() ending with a slash.
        QFile file(QString::fromStdString(log.Path()) + name);
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // For example, "file=/usr/lib/libGL.so.1 [0];  needed by ..." is cut after "file=",
            // then at the first space, leaving "/usr/lib/libGL.so.1", and is stored as
            // "libGL.so.1". Lines without "file=" name no library and are passed over.
            const int at = line.indexOf("file=");
            if (at < 0) continue;
            QByteArray path = line.mid(at + 5);
            path = path.left(path.indexOf(' ')).trimmed();
            if (path.endsWith(';')) path.chop(1);
            // For a name without a folder lastIndexOf gives -1, so mid starts at 0 and the whole
            // name is kept.
            loaded.libraries.insert(path.mid(path.lastIndexOf('/') + 1).toStdString());
        }
    }
    return loaded;
}

std::string Listed(const std::set<std::string>& names)
{
    std::string all;
    for (const std::string& n : names) all += n + " ";
    return all;
}

TEST(Startup, CommandsThatDrawNothingLoadNoGuiLibrary)
{
    if (!testutil::WorkbenchBuilt()) GTEST_SKIP() << "workbench is not built";
    testutil::TempFolder folder;
    const QString schema = QString::fromStdString(folder.File("new.xml"));
    // A sample from the source tree, because here each command has to succeed: one that gave up
    // early might end before it had loaded everything it uses.
    const QString model = QString::fromStdString(std::string(WB_SOURCE_DIR) + "/resources/samples/gearbox/gearbox.vevaz");
    // The cases build on each other: "schema new" writes the new.xml that the xml commands read,
    // and "db init" makes the store.db that "db list" opens.
    const QStringList cases[] = {
        {"schema", "new", schema},
        {"xml", "check", schema},
        {"xml", "export", schema, QString::fromStdString(folder.File("std.xml"))},
        {"vevaz", "check", model},
        {"db", "init", QString::fromStdString(folder.File("store.db"))},
        {"db", "list", QString::fromStdString(folder.File("store.db"))},
    };
    for (const QStringList& args : cases) {
        const std::string what = args.join(' ').toStdString();
        const Loaded loaded = RunAndListLibraries(args, testutil::RunOptions::None);
        ASSERT_TRUE(loaded.run.ran) << what;
        EXPECT_EQ(loaded.run.status, 0) << what << ": " << loaded.run.err;
        // The loader's report was read: Qt's core is always there.
        ASSERT_TRUE(loaded.Has("libQt6Core.so.6")) << what << ": " << Listed(loaded.libraries);
        for (const char* gui : {"libQt6Gui.so.6", "libQt6Widgets.so.6", "libworkbench-drawing.so", "libGroundkit.so",
                                "libPlatform.so", "libCallmarks.so", "libGL.so.1", "libOpenGL.so.0"})
            EXPECT_FALSE(loaded.Has(gui)) << what << " loaded " << gui;
    }
}

TEST(Startup, CommandsThatDrawLoadTheDrawingModule)
{
    if (!testutil::WorkbenchBuilt()) GTEST_SKIP() << "workbench is not built";
    testutil::TempFolder folder;
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(folder.File("p.png"))));
    // The counterpart of the test above: the same way of listing must find the module and Qt's GUI
    // library here, which shows that their absence there is not due to a misspelt name. Offscreen
    // gives the program a platform without a display.
    const Loaded loaded = RunAndListLibraries({"image", "info", QString::fromStdString(folder.File("p.png"))},
                                              testutil::RunOptions::Offscreen);
    ASSERT_TRUE(loaded.run.ran);
    EXPECT_EQ(loaded.run.status, 0) << loaded.run.err;
    EXPECT_NE(loaded.run.out.find("3"), std::string::npos) << loaded.run.out;
    EXPECT_TRUE(loaded.Has("libworkbench-drawing.so")) << Listed(loaded.libraries);
    EXPECT_TRUE(loaded.Has("libQt6Gui.so.6")) << Listed(loaded.libraries);
}

// Every command of the table reaches its entry point: without words it
// answers with its own usage, not with a failure of the program's parts.
TEST(Startup, EveryCommandReachesItsEntry)
{
    if (!testutil::WorkbenchBuilt()) GTEST_SKIP() << "workbench is not built";
    const testutil::ProgramRun help = testutil::RunWorkbench({"--help"});
    ASSERT_TRUE(help.ran);
    ASSERT_EQ(help.status, 0);
    std::set<std::string> names;
    // The commands are taken from the help text itself, so a new one is covered as soon as it is
    // listed. The prefix is 12 characters long: "  workbench image info" gives "image info" and
    // then "image". Several usage lines of one command fall together in the set.
    for (const QString& line : QString::fromStdString(help.out).split('\n'))
        if (line.startsWith("  workbench ")) names.insert(line.mid(12).section(' ', 0, 0).toStdString());
    // Guards the loop below: if the layout of the help changed and no line matched, the set would
    // be empty and the test would pass without running anything.
    ASSERT_GE(names.size(), 11u) << help.out;
    for (const std::string& name : names) {
        const testutil::ProgramRun run = testutil::RunWorkbench({QString::fromStdString(name)});
        ASSERT_TRUE(run.ran) << name;
        EXPECT_EQ(run.status, 1) << name << ": " << run.err;
        // rfind with position 0 can match only at the very start, so this asks for the prefix, not
        // for the words anywhere in the message.
        EXPECT_EQ(run.err.rfind("workbench: ", 0), 0u) << name << ": " << run.err;
        // These words belong to the message about a drawing module that cannot be loaded, which
        // the next test expects.
        EXPECT_EQ(run.err.find("drawing commands"), std::string::npos) << name << ": " << run.err;
    }
}

// A program whose drawing module is missing still runs what draws nothing and
// says what is missing for the rest.
TEST(Startup, WithoutTheDrawingModuleOnlyWhatDrawsFails)
{
    if (!testutil::WorkbenchBuilt()) GTEST_SKIP() << "workbench is not built";
    testutil::TempFolder folder;
    const std::string program = folder.File("workbench");
    // Only the executable is copied, so the folder beside it holds no drawing module. QFile::copy
    // takes the permissions along, which keeps the copy executable.
    ASSERT_TRUE(QFile::copy(QString::fromStdString(testutil::BinDir() + "workbench"), QString::fromStdString(program)));
    const QString schema = QString::fromStdString(folder.File("new.xml"));
    Started s = RunWithoutAnyPlatform({"schema", "new", schema}, program);
    EXPECT_TRUE(s.normalExit && s.status == 0) << s.err;
    s = RunWithoutAnyPlatform({"xml", "check", schema}, program);
    EXPECT_TRUE(s.normalExit && s.status == 0) << s.err;

    s = RunWithoutAnyPlatform({"schema", "edit", schema, "--png", QString::fromStdString(folder.Path())}, program);
    // The platform named in the environment does not exist either, and a GUI start would fail on
    // it without a normal exit. Ending normally with status 1 shows that the missing module was
    // noticed first.
    EXPECT_TRUE(s.normalExit) << s.err;
    EXPECT_EQ(s.status, 1) << s.err;
    // The path in the message is that of the copy's own folder, so the module is looked for beside
    // the running program and not where the build put it.
    EXPECT_NE(s.err.find("workbench: cannot load the drawing commands (" + folder.File("libworkbench-drawing.so") + ")"),
              std::string::npos)
        << s.err;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(folder.File("sheet-1.png"))));
}

}  // namespace
