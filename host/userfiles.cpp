/*
 * Converts file names from UTF-8 to Windows-1251, moves data between those files and memory, and
 * turns platform failures into UsageError. Each reader and writer first passes the name through
 * LocalName, uses the result for file access and keeps the UTF-8 form for messages. InputFailed
 * words the input errors, CannotWrite the output errors.
 */
#include "host/userfiles.h"

#include "host/commands.h"

#include "groundkit/xmlunit.h"
#include "platform/atomicfile.h"
#include "platform/exceptions.h"
#include "platform/inputfile.h"
#include "platform/text.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace workbench {

std::string ShownName(const std::string& utf8)
{
    return utf8 == "-" ? std::string("standard input") : "'" + utf8 + "'";
}

void InputFailed(const std::string& utf8, const platform::EInputError& e)
{
    throw UsageError{(e.Opening() ? "cannot open " : "cannot read ") + ShownName(utf8) + ": " +
                     platform::ToUtf8(e.Reason())};
}

std::string LocalName(const std::string& utf8)
{
    bool ok = true;
    std::string name = platform::FromUtf8(utf8, &ok);
    if (!ok) throw UsageError{"'" + utf8 + "': the file name has characters outside Windows-1251"};
    return name;
}

std::string ReadUserInput(const std::string& utf8)
{
    const std::string name = LocalName(utf8);
    try {
        return platform::ReadInput(name);
    } catch (const platform::EInputError& e) {
        InputFailed(utf8, e);
    }
}

std::unique_ptr<TXMLElement> LoadUserDocument(const std::string& utf8)
{
    const std::string name = LocalName(utf8);
    std::unique_ptr<TXMLElement> root;
    bool empty = false;
    try {
        platform::TInputFile in(name);
        // A regular file can be opened again by name; a pipe gives its bytes once, so they are
        // gathered through this same handle and parsed from memory.
        if (in.Regular()) {
            root = LoadXMLFromFile(in.ReopenName());
            // The reader gives nil for an empty file as for one it cannot open.
            std::error_code ec;
            // Only a size that was obtained and is 0 counts as empty; if the size cannot be read,
            // the message below is "cannot open".
            empty = !root && std::filesystem::file_size(in.ReopenName(), ec) == 0 && !ec;
        } else {
            const std::string bytes = in.ReadAll();
            empty = bytes.empty();
            root = LoadXMLFromString(bytes);
        }
    } catch (const platform::EInputError& e) {
        InputFailed(utf8, e);
    } catch (const platform::Exception& e) {
        throw UsageError{ShownName(utf8) + ": " + e.what()};
    }
    if (!root && empty) throw UsageError{ShownName(utf8) + ": the document is empty"};
    if (!root) throw UsageError{"cannot open " + ShownName(utf8)};
    return root;
}

std::string WriteFailureReason(const std::string& localName, const std::string& message)
{
    // The atomic file says "Unable to write to NAME: WHY"; the caller names the file itself.
    const std::string head = "Unable to write to " + localName + ": ";
    // With localName "a.xml", "Unable to write to a.xml: disk full" becomes "disk full"; a message
    // without that head is returned whole.
    return message.compare(0, head.size(), head) == 0 ? message.substr(head.size()) : message;
}

std::string CannotWrite(const std::string& utf8, const std::string& why)
{
    return "cannot write '" + utf8 + "'" + (why.empty() ? std::string() : ": " + why);
}

void WriteUserOutput(const std::string& utf8, std::string_view bytes)
{
    const std::string name = LocalName(utf8);
    try {
        platform::WriteFileAtomically(name, bytes);
    } catch (const platform::Exception& e) {
        // The head is stripped before the conversion to UTF-8, because the message holds the name
        // in its local form.
        throw UsageError{CannotWrite(utf8, platform::ToUtf8(WriteFailureReason(name, e.Message())))};
    }
}

void SaveUserDocument(const TXMLElement* root, const std::string& utf8)
{
    const std::string name = LocalName(utf8);
    // Cleared so that a code left by some earlier call is not taken for the reason of this
    // failure.
    errno = 0;
    if (SaveXMLToFile(root, name)) return;
    // Copied at once, since making the probe below can change errno.
    const int code = errno;
    // The save says only that it failed. What keeps the target from being
    // written at all shows when the atomic file is made; failures while
    // writing (a full disk) leave their code behind.
    std::string why;
    try {
        platform::TAtomicFile probe(name);
    } catch (const platform::Exception& e) {
        why = WriteFailureReason(name, e.Message());
    }
    // Other codes may come from calls that have nothing to do with writing, so they are dropped
    // and the message then gives no reason. A reason found by the probe takes precedence.
    const bool writing = code == ENOSPC || code == EDQUOT || code == EFBIG || code == EIO || code == EROFS;
    if (why.empty() && writing) why = platform::SystemErrorText(code);
    throw UsageError{CannotWrite(utf8, platform::ToUtf8(why))};
}

}  // namespace workbench
