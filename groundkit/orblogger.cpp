#include "groundkit/orblogger.h"

#include "platform/paths.h"
#include "platform/stream.h"
#include "platform/text.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

std::string LogDir;
std::string LogFilename = "Log.txt";

namespace {

// Whether this thread has started the log. Trivially destructible, so the
// unload step below can still read the unloading thread's flag.
thread_local bool t_logStarted = false;

std::string TimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "[%H:%M:%S]", &local);
    return buf;
}

std::string LogPath()
{
    const std::string dir = LogDir.empty() ? platform::ExeDir() : platform::ExpandFileName(LogDir);
    return dir.empty() ? LogFilename : platform::IncludeTrailingPathDelimiter(dir) + LogFilename;
}

// One write call per line, so lines of different threads never interleave.
void WriteLine(const std::string& path, const std::string& line, bool recreate)
{
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (recreate ? O_TRUNC : O_APPEND);
    const int fd = ::open(platform::FsPath(path).c_str(), flags, 0666);
    if (fd < 0) return;
    const std::string bytes = line + "\r\n";
    platform::WriteAll(fd, bytes.data(), bytes.size());
    ::close(fd);
}

// Writes the end line when the library is unloaded. Defined after the two
// globals, so it runs while they still live.
struct LogFinish {
    LogFinish() = default;
    LogFinish(const LogFinish&) = delete;
    LogFinish& operator=(const LogFinish&) = delete;
    ~LogFinish()
    {
        const int saved = errno;
        try {
            if (t_logStarted) WriteLine(LogPath(), TimeStamp() + "  </Log>", false);
            LogDir.clear();
        } catch (...) {
        }
        errno = saved;
    }
} g_logFinish;

}  // namespace

void WriteToLog(const std::string& text) noexcept
{
    const int saved = errno;
    try {
        const std::string path = LogPath();
        if (!t_logStarted) {
            t_logStarted = true;
            WriteLine(path, TimeStamp() + "  <Log>", true);
        }
        WriteLine(path, TimeStamp() + "  " + text, false);
    } catch (...) {
    }
    errno = saved;
}

void WriteStringToFile(const std::string& text, const std::string& fileName) noexcept
{
    const int saved = errno;
    try {
        WriteLine(fileName, text, true);
    } catch (...) {
    }
    errno = saved;
}

std::string WinAPILastErrorMessage() noexcept
{
    const int code = errno;
    try {
        if (code == 0 || !strerrorname_np(code)) return {};
        char buf[512];
        return platform::FromUtf8(strerror_r(code, buf, sizeof buf));
    } catch (...) {
        return {};
    }
}
