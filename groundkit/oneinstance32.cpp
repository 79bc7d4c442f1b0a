#include "groundkit/oneinstance32.h"

#include "platform/paths.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <unistd.h>

// Built before the library's start-up object and destroyed after it, so the
// stop code may still clear it.
__attribute__((init_priority(1000))) std::string MutexName = "DefaultMutexName";

namespace {

// Instance locks held by this process, by lock file (built early for the
// same reason as MutexName).
__attribute__((init_priority(1000))) std::map<std::string, int> g_held;

std::map<std::string, int>& HeldLocks() { return g_held; }

std::string RuntimeDir()
{
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir && *dir && platform::DirectoryExists(dir)) return platform::IncludeTrailingPathDelimiter(dir);
    return platform::TempDir();
}

// Keeps letters, digits, '.', '-' and '_'; every other byte becomes %XX, so
// distinct names stay distinct and none can reach outside the folder. Names
// too long for a file name are cut and told apart by a hash of the whole.
std::string SafeFileName(const std::string& name)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           (c == '.' && !out.empty()) || c == '-' || c == '_';  // no hidden, "." or ".." names
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    if (out.empty()) out = "%";  // '%' stands alone in no other name
    constexpr std::size_t kMax = 200;
    if (out.size() > kMax) {
        std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (const unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
        std::string tail = "~";
        for (int shift = 60; shift >= 0; shift -= 4) tail += kHex[(hash >> shift) & 15];
        out = out.substr(0, kMax - tail.size()) + tail;
    }
    return out;
}

int OpenLock(const std::string& path)
{
    return ::open(platform::FsPath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

std::string MutexLockFile(const std::string& mutexName) { return RuntimeDir() + SafeFileName(mutexName) + ".lock"; }

bool OneInstance()
{
    // The critical section keeps two starting instances from testing the
    // instance lock at the same moment.
    const int section = OpenLock(MutexLockFile(MutexName + ".OneInstance32.CriticalSection"));
    if (section < 0) return false;
    if (::flock(section, LOCK_EX | LOCK_NB) != 0) {
        ::close(section);
        return false;
    }

    bool first = true;
    const std::string path = MutexLockFile(MutexName + ".OneInstance32.Default");
    if (!HeldLocks().count(path)) {  // a second call by the holder stays true
        const int lock = OpenLock(path);
        if (lock >= 0) {
            if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
                HeldLocks()[path] = lock;
            } else {
                // Only a lock held by another process means "not first";
                // a lock that cannot be taken for other reasons lets us run.
                first = errno != EWOULDBLOCK;
                ::close(lock);
            }
        }
    }

    ::flock(section, LOCK_UN);
    ::close(section);
    return first;
}

void ReleaseOneInstance()
{
    for (const auto& [path, fd] : HeldLocks()) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    HeldLocks().clear();
    MutexName.clear();
}
