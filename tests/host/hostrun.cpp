/*
 * Starts the workbench as a child process, hands it the given input and limits, and collects its
 * exit code and both output streams. The environment and limits are set before the start; the
 * input is written and its channel closed after it, so a program reading standard input sees an
 * end. The ran flag is set only after a normal exit within the time limit, so every earlier return
 * means that no usable result exists.
 */
#include "tests/host/hostrun.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <sys/resource.h>

namespace hostrun {

testutil::ProgramRun Run(const QStringList& args, const Options& options)
{
    testutil::ProgramRun run;
    if (!testutil::WorkbenchBuilt()) return run;
    testutil::TempFolder runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.Path()));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess process;
    process.setProcessEnvironment(env);
    const long long limit = options.fileSizeLimit;
    // Runs in the child before the program starts, so the limit never binds the test process
    // itself. An ignored signal stays ignored in the started program.
    process.setChildProcessModifier([limit] {
        if (limit > 0) {
            // Writing past the limit then fails with EFBIG, as on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit size{rlim_t(limit), rlim_t(limit)};
            setrlimit(RLIMIT_FSIZE, &size);
        }
    });
    const QString program = QString::fromStdString(testutil::BinDir() + "workbench");
    if (options.asNobody)
        process.start("runuser", QStringList{"-u", "nobody", "--", program} + args);
    else
        process.start(program, args);
    if (!process.waitForStarted(30000)) return run;
    if (!options.input.empty()) process.write(options.input.data(), qint64(options.input.size()));
    process.closeWriteChannel();
    if (!process.waitForFinished(options.timeoutSeconds * 1000)) {
        process.kill();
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

}  // namespace hostrun
