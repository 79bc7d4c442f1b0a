/*
 * Builds both forms of an exception's text whenever it is set, so the noexcept what() has a UTF-8
 * string ready to point into.
 */
#include "platform/exceptions.h"

#include "platform/text.h"

namespace platform {

Exception::Exception(std::string message)
    : message_(std::move(message)), utf8_(ToUtf8(message_)) {}

void Exception::SetMessage(std::string message)
{
    message_ = std::move(message);
    utf8_ = ToUtf8(message_);
}

EListError EListError::IndexOutOfBounds(long long index)
{
    return EListError("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace platform
