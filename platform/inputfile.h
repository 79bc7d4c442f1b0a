// Inputs named by the user: a regular file, or a pipe, FIFO or standard input
// ("-") read to its end. Each is opened once; devices, folders and sockets are
// refused before anything is read, and nothing larger than one limit is read,
// so an endless source can neither hang a command nor fill the memory.
#pragma once

#include "platform/exceptions.h"

#include <cstdint>
#include <string>

namespace platform {

// An input that cannot be opened or read. The message names the input; the
// reason alone ("No such file or directory", "it is a folder, not a file") is
// there for callers that name the input their own way.
class EInputError : public EStreamError {
public:
    EInputError(const std::string& shown, std::string reason, bool opening);
    const std::string& Reason() const { return reason_; }
    bool Opening() const { return opening_; }  // else reading

private:
    std::string reason_;
    bool opening_;
};

// Inputs of this many bytes or more are refused. 2 GiB, the most the text
// format reader takes; tests set a small one.
int64_t InputSizeLimit();
void SetInputSizeLimit(int64_t bytes);

class TInputFile {
public:
    // name in Windows-1251; "-" is standard input. Raises EInputError naming
    // the input and what is wrong: missing, not readable, a folder, a device,
    // a socket, a regular file at or over the limit.
    explicit TInputFile(const std::string& name);
    ~TInputFile();
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    bool Regular() const { return regular_; }
    // How messages name the input: the name given, or "standard input".
    const std::string& Shown() const { return shown_; }
    // For a regular file: a name that opens this very file again, for loaders
    // that read by name (the file is the one checked, even if the name given
    // has been pointed elsewhere meanwhile).
    std::string ReopenName() const;
    // Every byte, read once (a pipe to its end). Raises EInputError when the
    // input reaches the limit or cannot be read.
    std::string ReadAll();

private:
    [[noreturn]] void Fail(std::string why, bool opening);

    std::string shown_;
    int fd_ = -1;
    bool ownFd_ = false;
    bool regular_ = false;
    bool read_ = false;
};

// TInputFile(name).ReadAll().
std::string ReadInput(const std::string& name);

}  // namespace platform
