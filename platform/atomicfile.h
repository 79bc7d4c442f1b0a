// Files replaced whole or not at all. Every file the system writes goes
// through here, so a failed or killed save never leaves a cut-off file where a
// good one was, and a save never replaces a file the user may not write.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The new content goes to a temporary file beside the target
// (".NAME.PID-N.tmp"); Commit syncs it and puts it in the target's place.
// A target that is a symbolic link is written where the link points. A target
// that has more than one hard link, or whose owner or group the process cannot
// give the new file, is written in place after its new content is synced to
// the temporary copy, so the links and the owner stay. Temporary files that a
// killed save of the same target left behind are removed.
class TAtomicFile {
public:
    // fileName in Windows-1251. Raises EStreamError naming the file and the
    // reason when the target exists and may not be written, is not a regular
    // file, or no temporary file can be made beside it.
    explicit TAtomicFile(const std::string& fileName);
    ~TAtomicFile();  // without Commit: the temporary file goes, the target stays as it was
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // The temporary file, open for writing at its start.
    int Fd() const { return fd_; }
    const std::string& FileName() const { return fileName_; }
    // Writes all bytes at the current position; raises EStreamError with the reason.
    void Write(std::string_view bytes);
    // Raises EStreamError with the reason; the target then holds its old content.
    void Commit();
    // Gives up: the temporary file is removed.
    void Abort();

private:
    void WriteInPlace();
    [[noreturn]] void Fail(int code);

    std::string fileName_;  // as the caller named it, for messages
    std::string target_;    // the file replaced (a link resolved), in the file system's encoding
    std::string temp_;
    std::string folder_;
    int fd_ = -1;
    bool existed_ = false;
    bool inPlace_ = false;
    unsigned mode_ = 0, uid_ = 0, gid_ = 0;
};

// The whole file at once through TAtomicFile. Raises EStreamError.
void WriteFileAtomically(const std::string& fileName, std::string_view bytes);

// The text of a system error code in Windows-1251 ("No space left on device").
std::string SystemErrorText(int code);

}  // namespace platform
