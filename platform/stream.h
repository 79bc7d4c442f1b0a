// The platform's abstract stream and an in-memory stream over a byte string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum SeekOrigin : uint16_t { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream {
public:
    virtual ~TStream() = default;
    // Copies up to count bytes to buffer; returns the number copied (0 at the end).
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    // Writes count bytes; returns the number accepted.
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // Returns the new position.
    virtual int64_t Seek(int64_t offset, uint16_t origin) = 0;

    int64_t Position() { return Seek(0, soFromCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, soFromBeginning); }
    int64_t Size();
    // Writes the whole buffer or raises EStreamError.
    void WriteBuffer(const void* buffer, int32_t count);
};

// Writes all n bytes to a file descriptor, going on after interruptions;
// false when the system takes no more (errno tells why).
bool WriteAll(int fd, const void* data, size_t n);

// A growable in-memory stream; the bytes are the stream's own string.
class TStringStream : public TStream {
public:
    TStringStream() = default;
    explicit TStringStream(std::string data) : data_(std::move(data)) {}
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, uint16_t origin) override;

    const std::string& DataString() const { return data_; }
    std::string TakeData() { pos_ = 0; return std::move(data_); }

private:
    std::string data_;
    int64_t pos_ = 0;
};

// A stream over a file, opened for reading, or created (truncated) for writing.
class TFileStream : public TStream {
public:
    enum Mode { OpenRead, Create, OpenReadWrite };
    // Raises EStreamError "Cannot open file \"name\"..." when it cannot open.
    TFileStream(const std::string& fileName, Mode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, uint16_t origin) override;
    // Flushes to disk; false when the system reports an error.
    bool Sync();
    int Handle() const { return fd_; }

private:
    std::string name_;
    int fd_ = -1;
};

}  // namespace platform
