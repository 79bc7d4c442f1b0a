// File and folder utilities: numbered unique file names, copying and
// deleting folder trees, cleaning a text for use as a file name, and keeping
// a window's position and size in an INI file. Paths are Windows-1251 strings.
#pragma once

#include <string>

class QWidget;

// Folder + prefix + a number of at least six digits + suffix, for the first
// number after start that names nothing existing; counter gets that number.
// When the folder does not exist: prefix + suffix, counter = start.
std::string UniqueFilename(const std::string& folder, const std::string& prefix, const std::string& suffix,
                           int& counter, int start);
std::string UniqueFilename(const std::string& folder, const std::string& prefix, const std::string& suffix,
                           int start);

// Copies the source folder into the destination (destination/<source name>),
// or with contentsOnly its entries straight into the destination, creating
// folders as needed and replacing existing files. Symbolic links are copied
// as links; a destination inside the source is not copied into itself.
// Nothing happens when the source folder does not exist; failures of single
// copies are passed over.
void CopyDirectory(const std::string& source, const std::string& destination, bool contentsOnly);

// Deletes the folder with everything in it; true when the folder itself was
// removed. A symbolic link is removed, never what it points to. On a failure
// it stops at once and returns false, unless continueAfterFailure, in which
// case it deletes what it can and returns false. False when the folder does
// not exist.
bool DeleteDirectory(const std::string& folder, bool continueAfterFailure);

// Replaces each of . , / \ : + = | < > ; " ' by the replacement (any length).
std::string ReplaceWrongFilenameSymbols(const std::string& text, const std::string& replacement);

// Window placement in an INI file (a name without folder lies in the
// platform's INI folder), keys "FormMaximized" (1/0) and "FormPosition"
// ("left,top,width,height") of the section. Saving writes the position only
// for a window in the normal state. Loading maximises the window when
// "FormMaximized" is set, else makes it normal and applies the items of
// "FormPosition" that are integers. INI errors are raised as the platform's.
void LoadFormPlacement(QWidget* form, const std::string& iniFileName, const std::string& section);
void SaveFormPlacement(const QWidget* form, const std::string& iniFileName, const std::string& section);
