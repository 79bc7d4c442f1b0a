// Exception classes of the platform runtime. Messages are Windows-1251 byte
// strings like every string inside the system; what() gives them as UTF-8.
#pragma once

#include <exception>
#include <string>

namespace platform {

// The base exception class: carries only its message.
class Exception : public std::exception {
public:
    explicit Exception(std::string message);
    const std::string& Message() const noexcept { return message_; }
    void SetMessage(std::string message);
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    std::string message_;
    std::string utf8_;
};

// A text that is not a valid number ("'x' is not a valid integer value").
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A list index outside the list ("List index out of bounds (5)").
class EListError : public Exception {
public:
    using Exception::Exception;
    static EListError IndexOutOfBounds(long long index);
};

// Reading or writing a stream or file failed.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace platform
