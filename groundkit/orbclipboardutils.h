// Raw bytes and strings on the clipboard under registered format names.
// A registered name is carried on the clipboard as the MIME type
// "application/x-workbench-<name>" (bytes outside letters, digits and ".-_+"
// written as %XX) and has a number in this process, given from 0xC000 in the
// order of registration.
#pragma once

#include <cstddef>
#include <string>

// The number of a format name, registering it on first use; 0 for an empty
// name or when the numbers are used up.
int RegisterClipboardFormat(const std::string& name);
// The registered name of a number; empty when the number is not registered.
std::string ClipboardFormatName(int format);
std::string ClipboardFormatMimeType(const std::string& name);

// The number of the first format now on the clipboard whose name equals name
// exactly; -1 when none does.
int GetClipboardFormatID(const std::string& name);

// Replaces the clipboard's contents with count bytes under the format. Raises
// platform::Exception for an unregistered number and when the memory cannot
// be had; the clipboard is then left as it was.
void SaveToClipboardByID(int format, const void* data, std::size_t count);
// The string's bytes followed by one zero byte.
void SaveStringToClipboardByID(int format, const std::string& text);
void SaveToClipboardByName(const std::string& name, const void* data, std::size_t count);
void SaveStringToClipboardByName(const std::string& name, const std::string& text);

// The clipboard's bytes under the format up to the first zero byte; empty
// when the format is missing or cannot be read.
std::string LoadStringFromClipboardByID(int format);
std::string LoadStringFromClipboardByName(const std::string& name);
