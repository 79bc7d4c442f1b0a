/*
 * Replaces a file's content by way of a synced temporary copy in the same folder. The constructor
 * resolves and checks the target, clears leftovers and opens the copy, Write fills it, and Commit
 * renames it over the target or, with inPlace_ set, pours it into the target. An fd_ of 0 or more
 * means the copy is open, and a non-empty temp_ names a file that Abort must delete, so each step
 * that gives up either one has to reset it. Fail calls Abort before it throws.
 */
#include "platform/atomicfile.h"

#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

std::string SystemErrorText(int code) { return FromUtf8(std::strerror(code)); }

namespace {

// write may take only part of the data, so the loop goes on from where it stopped. On false, errno
// holds the reason; a return of 0 sets none, so EIO stands in.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// ".NAME.PID-N.tmp" with a PID of a process that no longer runs: what a killed
// save of NAME left behind.
bool IsStaleTemp(const std::string& entry, const std::string& name)
{
    // For the name "a.txt", the entry ".a.txt.1234-7.tmp" leaves the tag "1234-7", with the dash
    // at 4 and the PID 1234.
    const std::string head = "." + name + ".", tail = ".tmp";
    if (entry.size() <= head.size() + tail.size() || entry.compare(0, head.size(), head) != 0 ||
        entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string tag = entry.substr(head.size(), entry.size() - head.size() - tail.size());
    const size_t dash = tag.find('-');
    // At most nine digits before the dash, so the PID cannot overflow stol or a 32-bit pid_t.
    if (dash == 0 || dash == std::string::npos || dash + 1 == tag.size() || dash > 9) return false;
    for (size_t i = 0; i < tag.size(); ++i)
        if (i != dash && (tag[i] < '0' || tag[i] > '9')) return false;
    const pid_t pid = pid_t(std::stol(tag.substr(0, dash)));
    if (pid <= 0 || pid == ::getpid()) return false;
    // Signal 0 only probes. ESRCH means no such process; EPERM means one that runs under another
    // user, whose file must stay.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Through readdir: the directory iterator's non-throwing form ends the
// process when memory runs out.
void RemoveStaleTemps(const std::string& folder, const std::string& name)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!IsStaleTemp(entry->d_name, name)) continue;
        struct stat st {};
        // Only regular files are removed, and a link of that name is not followed. Failures are
        // ignored, since a leftover does not hinder the save.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
}

}  // namespace

TAtomicFile::TAtomicFile(const std::string& fileName) : fileName_(fileName)
{
    std::error_code ec;
    fs::path target = FsPath(fileName);
    // The rename in Commit would replace the link itself, so the path it leads to becomes the
    // target.
    if (fs::is_symlink(target, ec)) {
        target = fs::weakly_canonical(target, ec);
        if (ec) Fail(ec.value());
    }
    if (target.filename().empty()) Fail(EISDIR);
    target_ = target.string();
    folder_ = target.has_parent_path() ? target.parent_path().string() : std::string(".");

    struct stat old {};
    if (::stat(target_.c_str(), &old) == 0) {
        if (S_ISDIR(old.st_mode)) Fail(EISDIR);
        if (!S_ISREG(old.st_mode)) {
            throw EStreamError("Unable to write to " + fileName_ + ": not a regular file");
        }
        // A rename needs write permission on the folder only, so without this check a read-only
        // file would be replaced.
        if (::access(target_.c_str(), W_OK) != 0) Fail(errno);
        existed_ = true;
        mode_ = old.st_mode & 07777;
        uid_ = old.st_uid;
        gid_ = old.st_gid;
        // After a rename the other hard links would still lead to the old content.
        inPlace_ = old.st_nlink > 1;
    } else if (errno != ENOENT) {
        Fail(errno);
    }

    const std::string name = target.filename().string();
    RemoveStaleTemps(folder_, name);
    static std::atomic<unsigned> serial{0};
    // O_EXCL refuses a name already taken, and the next serial number is then tried; another error
    // ends the loop. The counter is atomic and shared, so threads saving the same file get
    // different names.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = (fs::path(folder_) /
                 ("." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".tmp"))
                    .string();
        fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int code = errno;
        // This name was never created here, so it is cleared before Abort could delete a file that
        // belongs to someone else.
        temp_.clear();
        Fail(code);
    }
    if (existed_) {
        // A file of another owner or group keeps them only when written in
        // place. The mode is set after the owner: a change of owner clears
        // the set-user-ID and set-group-ID bits.
        struct stat made {};
        if (::fstat(fd_, &made) == 0 && (made.st_uid != uid_ || made.st_gid != gid_) &&
            ::fchown(fd_, uid_, gid_) != 0)
            inPlace_ = true;
        // Only a copy when written in place: nobody else needs to read it.
        (void)::fchmod(fd_, inPlace_ ? 0600 : mode_);
    }
}

TAtomicFile::~TAtomicFile() { Abort(); }

// May be called repeatedly: after a successful Commit both members are already reset, and the
// destructor's call does nothing.
void TAtomicFile::Abort()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

// The code comes as an argument because close and unlink in Abort may change errno.
void TAtomicFile::Fail(int code)
{
    Abort();
    throw EStreamError("Unable to write to " + fileName_ + ": " + SystemErrorText(code));
}

void TAtomicFile::Write(std::string_view bytes)
{
    if (fd_ < 0) Fail(EBADF);
    if (!WriteAll(fd_, bytes.data(), bytes.size())) Fail(errno);
}

void TAtomicFile::Commit()
{
    if (fd_ < 0) Fail(EBADF);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (::fsync(fd_) != 0) Fail(errno);
    if (inPlace_) {
        WriteInPlace();
        return;
    }
    if (::close(fd_) != 0) {
        // The descriptor counts as gone even when close fails; closing it again in Abort could hit
        // a number reused by another thread.
        fd_ = -1;
        Fail(errno);
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
    temp_.clear();
    // Syncing the folder makes the rename itself durable. Errors are ignored because the target
    // has already been replaced.
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// The synced copy is poured into the target itself. Should that fail part
// way, the copy stays and the message names it, so the new content is not lost.
void TAtomicFile::WriteInPlace()
{
    // Opened without O_TRUNC: the old bytes are overwritten from the start, and ftruncate cuts the
    // rest afterwards. With 10 KB old and 4 KB new, the last 6 KB go only once the new content is
    // in.
    const int out = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) Fail(errno);
    off_t size = 0;
    // Writing left the position at the end of the copy.
    bool ok = ::lseek(fd_, 0, SEEK_SET) == 0;
    static constexpr size_t kChunk = 1 << 20;
    std::string buffer(kChunk, '\0');
    while (ok) {
        const ssize_t n = ::read(fd_, buffer.data(), kChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = WriteAll(out, buffer.data(), size_t(n));
        size += n;
    }
    // The chain stops at its first failure, so errno still belongs to that step when it is saved
    // ahead of close.
    ok = ok && ::ftruncate(out, size) == 0 && ::fsync(out) == 0;
    const int code = errno;
    ok = ::close(out) == 0 && ok;
    if (!ok) {
        ::close(fd_);
        fd_ = -1;
        const std::string kept = FromUtf8(temp_);
        temp_.clear();  // kept: it holds the only whole copy of the new content
        throw EStreamError("Unable to write to " + fileName_ + ": " + SystemErrorText(code ? code : EIO) +
                           "; the new content is in " + kept);
    }
    Abort();
}

void WriteFileAtomically(const std::string& fileName, std::string_view bytes)
{
    TAtomicFile file(fileName);
    file.Write(bytes);
    file.Commit();
}

}  // namespace platform
