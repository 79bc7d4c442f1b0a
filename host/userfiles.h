// Files the user names on the command line: every command takes its names,
// reads its inputs and writes its outputs through here, so that each refuses
// the same things with the same words and every message names the user's file.
// Pictures and images go through host/userpictures.h, beside the commands that draw.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class TXMLElement;

namespace platform {
class EInputError;
}

namespace workbench {

// The name as the rest of the system holds it (Windows-1251). A name that
// Windows-1251 cannot hold is refused (UsageError) before anything is read or
// written: held as '?', it would name another file.
std::string LocalName(const std::string& utf8);

// Every byte of an input ("-" for standard input), through platform::TInputFile.
std::string ReadUserInput(const std::string& utf8);

// A stored element tree: a regular file read by the text format's own file
// reading, a pipe read to its end first. Failures name the file (UsageError).
std::unique_ptr<TXMLElement> LoadUserDocument(const std::string& utf8);

// The user's name as messages show it: 'NAME', or "standard input" for "-".
std::string ShownName(const std::string& utf8);

// The UsageError for an input that could not be opened or read.
[[noreturn]] void InputFailed(const std::string& utf8, const platform::EInputError& e);

// The whole output at once, replacing any old file only when all of it is
// written (platform::WriteFileAtomically). UsageError "cannot write 'NAME': WHY".
void WriteUserOutput(const std::string& utf8, std::string_view bytes);

// SaveXMLToFile with the reason of a failure: UsageError "cannot write 'NAME': WHY".
void SaveUserDocument(const TXMLElement* root, const std::string& utf8);

// "cannot write 'NAME': WHY", WHY taken from a failure of the atomic file
// (whose message names the file in its own way).
std::string CannotWrite(const std::string& utf8, const std::string& why);
std::string WriteFailureReason(const std::string& localName, const std::string& message);

}  // namespace workbench
