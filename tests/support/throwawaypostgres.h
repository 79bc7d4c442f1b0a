// A PostgreSQL server of a test's or benchmark's own, for the store on
// PostgreSQL; it needs only Debian's postgresql package.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace testutil {

// A new PostgreSQL cluster in a temporary
// folder (made by the postgres user when the test runs as root, as initdb
// refuses root), listening on a free port of 127.0.0.1 only, trusting local
// connections, stopped and removed when the suite ends.
class ThrowawayPostgres {
public:
    ThrowawayPostgres()
    {
        bin_ = FindBin();
        if (bin_.isEmpty()) {
            error_ = "PostgreSQL's programs are not installed (Debian package postgresql)";
            return;
        }
        char pattern[] = "/tmp/wbpg-XXXXXX";
        if (!mkdtemp(pattern)) {
            error_ = "cannot make a folder for the server";
            return;
        }
        folder_ = pattern;
        if (geteuid() == 0) {
            const passwd* user = getpwnam("postgres");
            if (!user || chown(folder_.c_str(), user->pw_uid, user->pw_gid) != 0) {
                error_ = "running as root, the server needs the postgres user";
                return;
            }
            asUser_ = true;
        }
        port_ = FreePort();
        const QString data = QString::fromStdString(folder_ + "/data");
        if (!Run("initdb", {"-D", data, "-A", "trust", "-U", "postgres", "-E", "UTF8", "--locale=C.UTF-8"}) ||
            !Run("pg_ctl", {"-D", data, "-w", "-t", "60", "-l", QString::fromStdString(folder_ + "/log"), "-o",
                            QString("-p %1 -h 127.0.0.1 -k %2").arg(port_).arg(QString::fromStdString(folder_)), "start"})) {
            error_ = "the server did not start: " + output_;
            return;
        }
        started_ = true;
    }

    ~ThrowawayPostgres()
    {
        if (started_) Run("pg_ctl", {"-D", QString::fromStdString(folder_ + "/data"), "-m", "immediate", "-w", "stop"});
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    bool Started() const { return started_; }
    const std::string& Error() const { return error_; }

    // A new, empty database on the server; its address.
    std::string NewDatabase()
    {
        const QString name = QString("shelf%1").arg(++databases_);
        if (!Run("createdb", {"-h", "127.0.0.1", "-p", QString::number(port_), "-U", "postgres", name})) return {};
        return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + name.toStdString();
    }

private:
    static QString FindBin()
    {
        const QStringList versions = QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
            const QString bin = "/usr/lib/postgresql/" + *it + "/bin/";
            if (QFile::exists(bin + "initdb")) return bin;
        }
        return {};
    }

    // A port of 127.0.0.1 that the system gives out as free.
    static int FreePort()
    {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        int port = 0;
        if (bind(probe, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        close(probe);
        return port;
    }

    bool Run(const QString& program, const QStringList& args)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (asUser_) process.start("runuser", QStringList{"-u", "postgres", "--", bin_ + program} + args);
        else process.start(bin_ + program, args);
        const bool ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
                        process.exitCode() == 0;
        output_ = process.readAll().trimmed().toStdString();
        return ok;
    }

    QString bin_;
    std::string folder_, error_, output_;
    bool asUser_ = false, started_ = false;
    int port_ = 0, databases_ = 0;
};

}  // namespace testutil
