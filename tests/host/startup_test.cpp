// How the real program starts: commands that draw nothing run where no
// graphical platform can be had at all, the others still start one.
#include "tests/support/testutil.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Started {
    bool normalExit = false;
    int status = -1;
    std::string err;
};

// The program under a platform plugin that does not exist: a GUI cannot start.
Started RunWithoutAnyPlatform(const QStringList& args)
{
    testutil::TempFolder runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.Path()));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "no-such-platform");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(testutil::BinDir() + "workbench"), args);
    Started s;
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
    const Started s = RunWithoutAnyPlatform(
        {"render", QString::fromStdString(folder.File("a.emf")), "--png", QString::fromStdString(folder.File("a.png"))});
    // Qt refuses to go on without its platform: the run does not end normally.
    EXPECT_FALSE(s.normalExit && s.status == 0) << s.err;
    EXPECT_NE(s.err.find("platform plugin"), std::string::npos) << s.err;
}

}  // namespace
