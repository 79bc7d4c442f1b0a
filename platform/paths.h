// Path helpers on Windows-1251 path strings; '/' is the delimiter. The file
// system sees UTF-8: convert with FsPath() at the call.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

constexpr char PathDelim = '/';

std::filesystem::path FsPath(std::string_view cp1251Path);
std::string FromFsPath(const std::filesystem::path& path);

std::string ExtractFileName(std::string_view path);  // "a/b.txt" -> "b.txt"
std::string ExtractFileExt(std::string_view path);   // "a/b.txt" -> ".txt"
std::string ExtractFilePath(std::string_view path);  // "a/b.txt" -> "a/"
std::string ExtractFileDir(std::string_view path);   // "a/b.txt" -> "a"
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
std::string ExpandFileName(std::string_view path);  // absolute, against the current folder

bool FileExists(std::string_view path);       // a regular file (or other non-folder)
bool DirectoryExists(std::string_view path);
bool ForceDirectories(std::string_view path);
bool DeleteFile(std::string_view path);
bool RenameFile(std::string_view from, std::string_view to);

// TEMP, else TMPDIR, else /tmp; with a trailing delimiter.
std::string TempDir();
// Folder of the running executable, with a trailing delimiter.
std::string ExeDir();
// Full path of the running executable.
std::string ExeName();
// The user's configuration folder for INI files without a folder part.
std::string ConfigDir();

}  // namespace platform
