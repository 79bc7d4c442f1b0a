/*
 * Gives read-only, seekable access to a file through one buffered window that starts at a multiple
 * of WindowSize. position_ is where the caller reads next, while filePosition_ follows the
 * descriptor, so Seek costs no system call and the next read moves the file only if the two
 * differ. Read combines bytes from the window with large aligned pieces that ReadWholeWindows puts
 * straight into the caller's buffer. Positions are 32-bit, which the constructor ensures by
 * refusing larger files.
 */
#include "groundkit/superfilestreams.h"

#include "platform/exceptions.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

TSuperFileStream::TSuperFileStream(const std::string& fileName, uint16_t mode) : fileName_(fileName), mode_(mode)
{
    // Mode 0, reading, is the only one accepted.
    if (mode != 0)
        throw platform::Exception("TSuperFileStream.Create (" + fileName + ", " + std::to_string(mode) +
                                  "):  Unsupported open mode");
    handle_ = ::open(platform::ToUtf8(fileName).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Opening a directory for reading succeeds on POSIX systems, so it has to be sorted out here.
    if (handle_ >= 0 && (::fstat(handle_, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(handle_);
        handle_ = -1;
    }
    if (handle_ < 0) throw platform::Exception("Cannot open file " + Quoted(fileName) + " for reading.");
    // Offsets are 32-bit: a larger file would be read as garbage.
    if (st.st_size > std::numeric_limits<int32_t>::max()) {
        ::close(handle_);
        throw platform::EStreamError("File " + Quoted(fileName) + " is too large for reading (2 GiB or more).");
    }
    // Taken once at opening; bytes appended to the file later are not read.
    size_ = int32_t(st.st_size);
    buffer_.reset(new (std::nothrow) char[WindowSize]);
    if (!buffer_) {
        ::close(handle_);
        // The destructor does not run when a constructor throws, so the handle is closed before
        // each throw.
        throw std::bad_alloc();
    }
}

TSuperFileStream::~TSuperFileStream()
{
    if (handle_ >= 0) ::close(handle_);
}

int32_t TSuperFileStream::FileRead(void* buffer, int32_t count)
{
    char* p = static_cast<char*>(buffer);
    int32_t done = 0;
    // read() may deliver less than asked or be interrupted by a signal, so it is repeated. End of
    // file and errors both end the loop, and the caller sees a short count.
    while (done < count) {
        const ssize_t n = ::read(handle_, p + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += int32_t(n);
    }
    return done;
}

bool TSuperFileStream::FileSeek(int32_t offset) { return ::lseek(handle_, off_t(offset), SEEK_SET) == off_t(offset); }

// Loads the aligned window that holds the position; false when nothing was read.
bool TSuperFileStream::LoadWindow()
{
    // Rounds down to a window start: with windows of W bytes, position 2W + 5 gives 2W.
    const int32_t start = position_ - position_ % WindowSize;
    if (start != filePosition_) {
        if (!FileSeek(start)) throw platform::Exception("Cannot seek file " + Quoted(fileName_) + " for reading.");
        filePosition_ = start;
    }
    windowStart_ = start;
    windowLength_ = std::max<int32_t>(0, FileRead(buffer_.get(), WindowSize));
    // Must follow every read, or the next comparison would skip a seek that is needed.
    filePosition_ += windowLength_;
    return windowLength_ > 0;
}

// Whole windows that the caller asks for go straight into its buffer: the
// same file reads, without the copy through the window.
int32_t TSuperFileStream::ReadWholeWindows(char* out, int32_t count)
{
    int32_t done = 0;
    // The direct way needs a full window of demand, an aligned position and data not already in
    // the window.
    while (count - done >= WindowSize && position_ < size_ && position_ % WindowSize == 0 &&
           (position_ < windowStart_ || position_ >= windowStart_ + windowLength_)) {
        if (position_ != filePosition_) {
            if (!FileSeek(position_))
                throw platform::Exception("Cannot seek file " + Quoted(fileName_) + " for reading.");
            filePosition_ = position_;
        }
        const int32_t n = std::max<int32_t>(0, FileRead(out + done, WindowSize));
        filePosition_ += n;
        position_ += n;
        done += n;
        // A short piece means end of file or an error, so no further read is tried.
        if (n < WindowSize) break;
    }
    return done;
}

int32_t TSuperFileStream::Read(void* buffer, int32_t count)
{
    if (count <= 0 || position_ >= size_) return 0;
    char* out = static_cast<char*>(buffer);
    int32_t done = ReadWholeWindows(out, count);
    // A remainder here shows that the last direct read was short, so the result is returned as it
    // is.
    if (done == count || position_ >= size_ || (done > 0 && done % WindowSize != 0)) return done;
    if (position_ < windowStart_ || position_ >= windowStart_ + windowLength_) {
        if (!LoadWindow()) return done;
    }
    for (;;) {
        const int32_t available = windowStart_ + windowLength_ - position_;
        const int32_t rest = count - done;
        if (available >= rest) {
            std::memcpy(out + done, buffer_.get() + (position_ - windowStart_), size_t(rest));
            position_ += rest;
            done += rest;
            break;
        }
        std::memcpy(out + done, buffer_.get() + (position_ - windowStart_), size_t(available));
        done += available;
        // The end of a full window is aligned again, which lets ReadWholeWindows take over;
        // LoadWindow then serves the tail.
        position_ = windowStart_ + windowLength_;
        if (position_ >= size_) break;
        done += ReadWholeWindows(out + done, count - done);
        if (done == count || position_ >= size_ || !LoadWindow()) break;
    }
    return done;
}

int32_t TSuperFileStream::Write(const void*, int32_t)
{
    throw platform::Exception("TSuperFileStream:  Write method is not supported.");
}

int64_t TSuperFileStream::Seek(int64_t offset, uint16_t origin)
{
    int64_t target;
    switch (origin) {
    case platform::soFromBeginning: target = offset; break;
    case platform::soFromCurrent: target = int64_t(position_) + offset; break;
    case platform::soFromEnd: target = int64_t(size_) + offset; break;
    // An unknown origin changes nothing and returns the current position.
    default: return position_;
    }
    // The sum is made in 64 bits and clamped before narrowing: with size 100, -10 from the end
    // gives 90 and +10 gives 100.
    position_ = int32_t(std::clamp<int64_t>(target, 0, size_));
    return position_;
}
