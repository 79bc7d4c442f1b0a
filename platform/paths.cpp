/*
 * Takes path strings apart by their last '/' and last '.', and puts file system questions to
 * std::filesystem. The first group works on the text alone and never looks at the disk. The second
 * converts through FsPath and FromFsPath at the border and passes an error_code, so a file system
 * error ends in false, an empty string or the unchanged path instead of an exception. TempDir and
 * ConfigDir take their folders from the environment on each call.
 */
#include "platform/paths.h"

#include "platform/text.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

fs::path FsPath(std::string_view cp1251Path) { return fs::path(ToUtf8(cp1251Path)); }

std::string FromFsPath(const fs::path& path) { return FromUtf8(path.string()); }

std::string ExtractFileName(std::string_view path)
{
    const size_t slash = path.rfind(PathDelim);
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFileExt(std::string_view path)
{
    const size_t slash = path.rfind(PathDelim);
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "a.d/b" has no extension. A name that
    // begins with its only dot, such as ".profile", counts as all extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return std::string(path.substr(dot));
}

std::string ExtractFilePath(std::string_view path)
{
    const size_t slash = path.rfind(PathDelim);
    // Keeps the slash, so this and ExtractFileName together give back the whole path.
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string ExtractFileDir(std::string_view path)
{
    const size_t slash = path.rfind(PathDelim);
    if (slash == std::string_view::npos) return {};
    // The root is its own folder; cutting before the slash would leave "/b.txt" with an empty one.
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext)
{
    // ext must bring its own dot. A path without an extension simply gets ext appended: "a/b" and
    // ".txt" give "a/b.txt".
    const std::string old = ExtractFileExt(path);
    return std::string(path.substr(0, path.size() - old.size())) + std::string(ext);
}

std::string IncludeTrailingPathDelimiter(std::string_view path)
{
    std::string out(path);
    // An empty path becomes "/", the root; TempDir and ConfigDir rule out empty values before
    // calling.
    if (out.empty() || out.back() != PathDelim) out += PathDelim;
    return out;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path)
{
    std::string out(path);
    while (out.size() > 1 && out.back() == PathDelim) out.pop_back();
    return out;
}

std::string ExpandFileName(std::string_view path)
{
    std::error_code ec;
    fs::path p = fs::absolute(FsPath(path), ec);
    if (ec) return std::string(path);
    // Removes "." and ".." by text alone, so symbolic links are not followed and the file need not
    // exist.
    return FromFsPath(p.lexically_normal());
}

bool FileExists(std::string_view path)
{
    std::error_code ec;
    const auto st = fs::status(FsPath(path), ec);
    // status follows symbolic links, so a link whose target is gone counts as missing.
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool DirectoryExists(std::string_view path)
{
    std::error_code ec;
    return !path.empty() && fs::is_directory(FsPath(path), ec);
}

bool ForceDirectories(std::string_view path)
{
    std::error_code ec;
    fs::create_directories(FsPath(ExcludeTrailingPathDelimiter(path)), ec);
    // The answer comes from the disk, so a folder that was there already is a success.
    return DirectoryExists(path);
}

bool DeleteFile(std::string_view path)
{
    std::error_code ec;
    // remove would also delete an empty folder, so folders, and links to them, are turned away
    // first. A missing file gives false.
    return !DirectoryExists(path) && fs::remove(FsPath(path), ec);
}

bool RenameFile(std::string_view from, std::string_view to)
{
    std::error_code ec;
    // On Linux this replaces an existing file at the target, and fails between different file
    // systems.
    fs::rename(FsPath(from), FsPath(to), ec);
    return !ec;
}

std::string TempDir()
{
    for (const char* name : {"TEMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) return IncludeTrailingPathDelimiter(FromUtf8(value));
    }
    return "/tmp/";
}

std::string ExeName()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read the name is empty, and so is ExeDir.
    return ec ? std::string() : FromFsPath(self);
}

std::string ExeDir() { return ExtractFilePath(ExeName()); }

std::string ConfigDir()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return IncludeTrailingPathDelimiter(FromUtf8(xdg));
    const char* home = std::getenv("HOME");
    if (home && *home) return IncludeTrailingPathDelimiter(FromUtf8(home)) + ".config/";
    return TempDir();
}

}  // namespace platform
