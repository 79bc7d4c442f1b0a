// A read-only file stream that reads the file in aligned 32 KiB windows, so
// that many small reads cost a memory copy instead of a system call.
#pragma once

#include "platform/stream.h"

#include <cstdint>
#include <memory>
#include <string>

class TSuperFileStream : public platform::TStream {
public:
    static constexpr int32_t WindowSize = 32768;

    // Only the mode 0 (read, no sharing flags) is accepted. Raises
    // platform::Exception when the mode is another or the file cannot be opened.
    TSuperFileStream(const std::string& fileName, uint16_t mode);
    ~TSuperFileStream() override;
    TSuperFileStream(const TSuperFileStream&) = delete;
    TSuperFileStream& operator=(const TSuperFileStream&) = delete;

    int32_t Read(void* buffer, int32_t count) override;
    // Always raises: the stream is read-only.
    int32_t Write(const void* buffer, int32_t count) override;
    // Clamped to 0 ... size; an unknown origin leaves the position as it is.
    int64_t Seek(int64_t offset, uint16_t origin) override;

    const std::string& FileName() const { return fileName_; }
    uint16_t Mode() const { return mode_; }

protected:
    // The file access of one window load; subclasses may watch it.
    virtual int32_t FileRead(void* buffer, int32_t count);
    virtual bool FileSeek(int32_t offset);

private:
    bool LoadWindow();
    int32_t ReadWholeWindows(char* out, int32_t count);

    std::string fileName_;
    int handle_ = -1;
    uint16_t mode_ = 0;
    std::unique_ptr<char[]> buffer_;
    int32_t size_ = 0;
    int32_t position_ = 0;
    int32_t filePosition_ = 0;
    int32_t windowLength_ = 0;
    int32_t windowStart_ = 0;
};
