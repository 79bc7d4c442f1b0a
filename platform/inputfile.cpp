/*
 * Turns a user-given name into an open descriptor and then into a string of bytes, refusing inputs
 * of the wrong kind or size on the way. The TInputFile constructor does the checks and the
 * opening; ReadAll then drains that descriptor once, and ReopenName names the same open file for
 * as long as the object lives. The size limit is one value for the process, consulted both at
 * construction and during reading. Each failure surfaces as an EInputError.
 */
#include "platform/inputfile.h"

#include "platform/atomicfile.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

int64_t limit = int64_t(1) << 31;

std::string TooLarge()
{
    constexpr int64_t kGiB = int64_t(1) << 30;
    // The default limit reads "2 GiB"; a limit of 1000 reads "1000 bytes".
    const std::string size = limit % kGiB == 0 ? std::to_string(limit / kGiB) + " GiB" : std::to_string(limit) + " bytes";
    return "it is " + size + " or more, too large for reading";
}

// Why a file of this kind is no input; empty for the kinds that are.
std::string Unreadable(mode_t mode)
{
    if (S_ISREG(mode) || S_ISFIFO(mode)) return {};
    if (S_ISDIR(mode)) return "it is a folder, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
    if (S_ISSOCK(mode)) return "it is a socket, not a file";
    return "it is not a file";
}

}  // namespace

// The base is initialised before the members, so the message has copied reason before the move
// into reason_ empties it.
EInputError::EInputError(const std::string& shown, std::string reason, bool opening)
    : EStreamError(opening ? "Cannot open file " + shown + ". " + reason : "Cannot read " + shown + ": " + reason),
      reason_(std::move(reason)), opening_(opening)
{
}

int64_t InputSizeLimit() { return limit; }
// A limit of at least 1 keeps the first read in ReadAll asking for at least one byte.
void SetInputSizeLimit(int64_t bytes) { limit = bytes > 0 ? bytes : 1; }

TInputFile::TInputFile(const std::string& name) : shown_(name == "-" ? "standard input" : "\"" + name + "\"")
{
    struct stat st {};
    if (name == "-") {
        // ownFd_ stays false here, so neither the destructor nor Fail closes standard input.
        fd_ = STDIN_FILENO;
        if (::fstat(fd_, &st) != 0) Fail(SystemErrorText(errno), true);
    } else {
        const std::string path = FsPath(name).string();
        // Looked at before opening: opening a device may already do something.
        if (::stat(path.c_str(), &st) != 0) Fail(SystemErrorText(errno), true);
        if (std::string why = Unreadable(st.st_mode); !why.empty()) Fail(std::move(why), false);
        // Opening a FIFO this way waits until some process opens it for writing.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) Fail(SystemErrorText(errno), true);
        ownFd_ = true;
        // Asked again of the descriptor: the name may have come to mean another file since stat,
        // and the checks below must hold for what was really opened.
        if (::fstat(fd_, &st) != 0) Fail(SystemErrorText(errno), true);
    }
    if (std::string why = Unreadable(st.st_mode); !why.empty()) Fail(std::move(why), false);
    regular_ = S_ISREG(st.st_mode);
    if (regular_ && st.st_size >= limit) Fail(TooLarge(), false);
}

TInputFile::~TInputFile()
{
    if (ownFd_) ::close(fd_);
}

// Only the constructor and ReadAll fail; a constructor that throws closes here.
void TInputFile::Fail(std::string why, bool opening)
{
    // No destructor runs for an object whose constructor throws. Once read_ is set the object is
    // complete, and its destructor does the closing.
    if (ownFd_ && !read_) {
        ::close(fd_);
        ownFd_ = false;
    }
    throw EInputError(shown_, std::move(why), opening);
}

std::string TInputFile::ReopenName() const
{
    if (!regular_) throw EInputError(shown_, "it is not a regular file, so it cannot be read by name", false);
    return "/proc/self/fd/" + std::to_string(fd_);
}

std::string TInputFile::ReadAll()
{
    if (read_) throw EInputError(shown_, "it has been read already", false);
    // Set before the first read, so a failed read cannot be tried again from the middle of the
    // input.
    read_ = true;
    std::string bytes;
    struct stat st {};
    // Only saves reallocations; the loop reads to the real end even if the file has changed size.
    if (regular_ && ::fstat(fd_, &st) == 0 && st.st_size > 0 && st.st_size < limit) bytes.reserve(size_t(st.st_size));
    constexpr size_t kChunk = 1 << 16;
    for (;;) {
        const size_t at = bytes.size();
        // Never more than one byte past the limit, so an endless source stops there.
        const size_t want = size_t(std::min<int64_t>(int64_t(kChunk), limit - int64_t(at)));
        bytes.resize(at + want);
        const ssize_t n = ::read(fd_, bytes.data() + at, want);
        if (n < 0 && errno == EINTR) {
            bytes.resize(at);
            continue;
        }
        if (n < 0) Fail(SystemErrorText(errno), false);
        bytes.resize(at + size_t(n));
        if (n == 0) return bytes;
        // The limit itself is refused: with a limit of 10, nine bytes are followed by a read of
        // one that returns 0 and ends well, while a tenth byte fails here.
        if (int64_t(bytes.size()) >= limit) Fail(TooLarge(), false);
    }
}

std::string ReadInput(const std::string& name) { return TInputFile(name).ReadAll(); }

}  // namespace platform
