/*
 * Moves bytes to and from a string in memory or a file descriptor, and builds the size query and
 * the all-or-error write on the virtual Read, Write and Seek. Both kinds of stream keep one
 * position, shared by reading and writing, so a read after a write needs a Seek back first. Only
 * opening a file and WriteBuffer raise errors; the other calls report trouble through their
 * results.
 */
#include "platform/stream.h"

#include "platform/exceptions.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

// Measures by seeking to the end and back, so the position is the same afterwards.
int64_t TStream::Size()
{
    const int64_t pos = Seek(0, soFromCurrent);
    const int64_t size = Seek(0, soFromEnd);
    Seek(pos, soFromBeginning);
    return size;
}

void TStream::WriteBuffer(const void* buffer, int32_t count)
{
    if (count > 0 && Write(buffer, count) != count) throw EStreamError("Stream write error");
}

int32_t TStringStream::Read(void* buffer, int32_t count)
{
    if (count <= 0 || pos_ >= int64_t(data_.size())) return 0;
    // Limits the copy to what is left: with 10 bytes, position 7 and count 8, n is 3.
    const int32_t n = int32_t(std::min<int64_t>(count, int64_t(data_.size()) - pos_));
    std::memcpy(buffer, data_.data() + pos_, size_t(n));
    pos_ += n;
    return n;
}

int32_t TStringStream::Write(const void* buffer, int32_t count)
{
    if (count <= 0) return 0;
    const size_t end = size_t(pos_) + size_t(count);
    // Overwrites in place and grows only past the end: 10 bytes, position 8 and count 5 give 13
    // bytes.
    if (end > data_.size()) data_.resize(end);
    std::memcpy(data_.data() + pos_, buffer, size_t(count));
    pos_ = int64_t(end);
    return count;
}

int64_t TStringStream::Seek(int64_t offset, uint16_t origin)
{
    int64_t target = pos_;
    switch (origin) {
    case soFromBeginning: target = offset; break;
    case soFromCurrent: target = pos_ + offset; break;
    case soFromEnd: target = int64_t(data_.size()) + offset; break;
    default: return pos_;
    }
    // Keeping the position within 0 and the size means a later Write cannot leave a gap.
    pos_ = std::clamp<int64_t>(target, 0, int64_t(data_.size()));
    return pos_;
}

TFileStream::TFileStream(const std::string& fileName, Mode mode) : name_(fileName)
{
    // Only Create makes or empties a file; OpenReadWrite needs an existing one and keeps its
    // contents.
    const int flags = mode == OpenRead ? O_RDONLY : mode == Create ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDWR;
    // O_CLOEXEC keeps the descriptor from leaking into programs this process starts.
    fd_ = ::open(ToUtf8(fileName).c_str(), flags | O_CLOEXEC, 0666);
    if (fd_ < 0)
        throw EStreamError(mode == Create ? "Cannot create file \"" + fileName + "\". " + std::strerror(errno)
                                          : "Cannot open file \"" + fileName + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0) ::close(fd_);
}

int32_t TFileStream::Read(void* buffer, int32_t count)
{
    if (count <= 0) return 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size_t(count));
        if (n >= 0) return int32_t(n);
        // An interrupted read is tried again; another error looks like the end of the file to the
        // caller.
        if (errno != EINTR) return 0;
    }
}

bool WriteAll(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // A result of 0 also ends the loop, which would otherwise repeat without progress.
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

int32_t TFileStream::Write(const void* buffer, int32_t count)
{
    const char* p = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, p + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        // Stops with the short count, which WriteBuffer turns into an exception.
        if (n <= 0) break;
        done += int32_t(n);
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, uint16_t origin)
{
    const int whence = origin == soFromBeginning ? SEEK_SET : origin == soFromCurrent ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(fd_, off_t(offset), whence);
    // A refused seek leaves the offset where it was, so the second call reports the unchanged
    // position.
    return r < 0 ? ::lseek(fd_, 0, SEEK_CUR) : int64_t(r);
}

bool TFileStream::Sync() { return ::fsync(fd_) == 0; }

}  // namespace platform
