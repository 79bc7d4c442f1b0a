/*
 * Gives tests scratch folders, whole-file reading and writing, the places of sample data and built
 * programs, and a way to run the workbench program as a child process. The run helpers all end in
 * the RunWorkbench overload that takes RunOptions; the others only fill in options or add test
 * failures. That overload reports trouble through ProgramRun::ran and leaves the judgement to its
 * caller. Locations come from build-time macros, with the environment able to override the temp
 * and corpus folders.
 */
#include "tests/support/testutil.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <sys/resource.h>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testutil {

TempFolder::TempFolder()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so it needs this
    // writable string, and path_ is taken from it only afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/wbtest-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temp folder");
    path_ = pattern + "/";
}

TempFolder::~TempFolder()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, the same as an empty file; callers that
// care must check existence themselves.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string CorpusDir()
{
    // WB_CORPUS names another copy of the samples; the build's default lies beside the checkout.
    const char* env = std::getenv("WB_CORPUS");
    std::string dir = env && *env ? env : WB_CORPUS_DIR;
    if (dir.back() != '/') dir += '/';
    return dir;
}

bool HaveCorpus() { return std::filesystem::is_directory(CorpusDir()); }

std::string NoCorpusMessage()
{
    return "the third-party sample files are not in " + CorpusDir() + " (set WB_CORPUS to their folder)";
}
std::string DataDir() { return std::string(WB_TEST_DATA_DIR) + "/"; }
std::string BinDir() { return std::string(WB_BIN_DIR) + "/"; }

bool WorkbenchBuilt() { return std::filesystem::exists(BinDir() + "workbench"); }

// Returns early with ran still false when the program is not built, fails to start, times out or
// crashes. Status and output are filled in only after a normal exit, whatever the exit code.
ProgramRun RunWorkbench(const QStringList& args, const RunOptions& options)
{
    ProgramRun run;
    if (!WorkbenchBuilt()) return run;
    TempFolder runtime;  // keeps Qt's note about a missing runtime folder away
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.Path()));
    if (options.display != RunOptions::Inherit) {
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        if (options.display == RunOptions::None) env.remove("QT_QPA_PLATFORM");
        else env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    // Applied last, so a caller's entry wins over the display settings made above.
    for (const auto& [name, value] : options.env) env.insert(name, value);
    QProcess process;
    process.setProcessEnvironment(env);
    const long long limit = options.fileSizeLimit;
    // Runs in the child before the program is executed, so the limit does not touch the test
    // process. The ignored signal survives the exec; otherwise SIGXFSZ would end the program
    // before it saw the write error.
    process.setChildProcessModifier([limit] {
        if (limit > 0) {
            // Writing past the limit then fails with EFBIG, as on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit size{rlim_t(limit), rlim_t(limit)};
            setrlimit(RLIMIT_FSIZE, &size);
        }
    });
    const QString program = QString::fromStdString(BinDir() + "workbench");
    if (options.asNobody) process.start("runuser", QStringList{"-u", "nobody", "--", program} + args);
    else process.start(program, args);
    if (!process.waitForStarted(30000)) return run;
    if (!options.input.empty()) process.write(options.input.data(), qint64(options.input.size()));
    // Sends end of file, so a program reading its standard input does not wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(options.timeoutSeconds * 1000)) {
        process.kill();
        // Waits for the killed child to be gone before the runtime folder is removed on return.
        process.waitForFinished();
        return run;
    }
    if (process.exitStatus() != QProcess::NormalExit) return run;
    run.ran = true;
    run.status = process.exitCode();
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

ProgramRun RunWorkbench(const QStringList& args, bool headless)
{
    RunOptions options;
    options.display = headless ? RunOptions::None : RunOptions::Offscreen;
    options.timeoutSeconds = 60;
    return RunWorkbench(args, options);
}

// Adds non-fatal failures and still returns the run, so the calling test goes on. The second check
// repeats WorkbenchBuilt so that an unbuilt program is reported once, not twice.
ProgramRun RunBuiltWorkbench(const QStringList& args, bool headless)
{
    if (!WorkbenchBuilt()) ADD_FAILURE() << "build the workbench target first: " << BinDir();
    ProgramRun r = RunWorkbench(args, headless);
    if (WorkbenchBuilt() && !r.ran) ADD_FAILURE() << "workbench did not finish";
    return r;
}

ProgramRun RunWorkbenchOnDisplay(const QStringList& args, const std::vector<std::pair<QString, QString>>& env)
{
    RunOptions options;
    options.display = RunOptions::Inherit;
    options.env = env;
    options.timeoutSeconds = 60;
    return RunWorkbench(args, options);
}

void TypeText(QWidget* widget, const QString& text)
{
    // The character travels as the event's text, with Key_unknown as the key, so no key code is
    // needed for it.
    for (const QChar ch : text) QTest::sendKeyEvent(QTest::KeyAction::Click, widget, Qt::Key_unknown, ch, Qt::NoModifier);
}

}  // namespace testutil
