/*
 * Helpers for free file names, copying and deleting folder trees, cleaning file names, and storing
 * a window's placement in an ini file. The public folder functions check and normalise their
 * paths, then hand over to recursive helpers that look at each entry without following links.
 * Copying passes over entries that fail and reports nothing, whereas deleting returns whether the
 * folder is gone. SaveFormPlacement and LoadFormPlacement share the key names and the order x, y,
 * width, height.
 */
#include "groundkit/commonutils.h"

#include "platform/exceptions.h"
#include "platform/inifile.h"
#include "platform/numbers.h"
#include "platform/paths.h"

#include <QRect>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Anything of that name - file, folder or link, even a broken one - takes the name.
bool NameTaken(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(platform::FsPath(path), ec));
}

// Entries of a folder in name order, so that a partial run is predictable.
// False when the folder cannot be listed.
bool ListFolder(const fs::path& folder, std::vector<fs::path>& entries)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    return !ec;
}

// Copies the entries of source into destination; the folder skip (the top
// destination) is not copied, so a destination inside the source does not
// swallow itself.
void CopyEntries(const fs::path& source, const fs::path& destination, const fs::path& skip)
{
    std::error_code ec;
    fs::create_directories(destination, ec);
    std::vector<fs::path> entries;
    // The list is complete before anything is copied, so entries created meanwhile do not affect
    // the loop.
    ListFolder(source, entries);
    for (const fs::path& from : entries) {
        const fs::path to = destination / from.filename();
        const fs::file_status st = fs::symlink_status(from, ec);
        if (fs::is_symlink(st)) {
            // A file or link in the way is removed, since copy_symlink does not overwrite. A real
            // folder there is left alone, and the link is then not copied.
            if (!fs::is_directory(fs::symlink_status(to, ec))) fs::remove(to, ec);
            fs::copy_symlink(from, to, ec);
        } else if (fs::is_directory(st)) {
            if (!fs::equivalent(from, skip, ec)) CopyEntries(from, to, skip);
        } else if (fs::is_regular_file(st)) {
            // The modification time is carried over after the copy, as writing the file would set
            // it anew.
            if (fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec))
                fs::last_write_time(to, fs::last_write_time(from, ec), ec);
        }
        // Devices, pipes and sockets are not copied: reading them may never end.
    }
}

// Removes the contents first, because fs::remove takes only an empty folder. Without
// continueAfterFailure the first failure ends the run, leaving later entries in place. With it the
// rest is still tried, and the result comes from removing the folder itself, which fails if
// anything is left inside.
bool DeleteTree(const fs::path& folder, bool continueAfterFailure)
{
    std::vector<fs::path> entries;
    if (!ListFolder(folder, entries) && !continueAfterFailure) return false;
    for (const fs::path& entry : entries) {
        std::error_code ec;
        // The link's own status is asked for, so a link to a folder is removed as a link and its
        // target keeps its contents.
        const bool isFolder = fs::is_directory(fs::symlink_status(entry, ec));
        const bool deleted = isFolder ? DeleteTree(entry, continueAfterFailure) : fs::remove(entry, ec) && !ec;
        if (!deleted && !continueAfterFailure) return false;
    }
    std::error_code ec;
    return fs::remove(folder, ec) && !ec;
}

}  // namespace

// Tries start + 1, start + 2 and so on. With start 7 and number 8 taken, it returns the name with
// 9 and sets counter to 9, which can be passed as the next start. Nothing is created, so the name
// stays free only until someone takes it. When the folder does not exist, the result is prefix +
// suffix without a folder, and counter equals start.
std::string UniqueFilename(const std::string& folder, const std::string& prefix, const std::string& suffix,
                           int& counter, int start)
{
    counter = start;
    if (!platform::DirectoryExists(folder)) return prefix + suffix;
    const std::string dir = platform::IncludeTrailingPathDelimiter(folder);
    // Wider than int, so the limit is tested without overflow; the highest number tried is
    // INT_MAX.
    long long number = start;
    std::string name;
    do {
        if (number >= INT_MAX) throw platform::Exception("No free file name " + dir + prefix + "N" + suffix);
        ++number;
        name = dir + prefix + platform::ZeroPad(number, 6) + suffix;
    } while (NameTaken(name));
    counter = int(number);
    return name;
}

std::string UniqueFilename(const std::string& folder, const std::string& prefix, const std::string& suffix, int start)
{
    int counter = 0;
    return UniqueFilename(folder, prefix, suffix, counter, start);
}

void CopyDirectory(const std::string& source, const std::string& destination, bool contentsOnly)
{
    if (!platform::DirectoryExists(source)) return;
    if (!contentsOnly) {
        const std::string name = platform::ExtractFileName(platform::ExcludeTrailingPathDelimiter(source));
        // The folder's own name is added to the destination: copying /a/b to /c fills /c/b. With
        // contentsOnly the entries go straight into /c.
        CopyDirectory(source, platform::IncludeTrailingPathDelimiter(destination) + name, true);
        return;
    }
    const fs::path to = platform::FsPath(destination);
    std::error_code ec;
    fs::create_directories(to, ec);
    CopyEntries(platform::FsPath(source), to, to);
}

bool DeleteDirectory(const std::string& folder, bool continueAfterFailure)
{
    // An empty name would mean the current folder, "/" everything.
    if (folder.empty()) return false;
    // The trailing delimiter has to go, or the status call below would follow a link to its
    // target.
    const std::string dir = platform::ExcludeTrailingPathDelimiter(platform::ExpandFileName(folder));
    if (dir == "/") return false;
    const fs::path path = platform::FsPath(dir);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    // Only the link is removed, and only when it leads to a folder; a broken link or one to a file
    // gives false.
    if (fs::is_symlink(st)) return fs::is_directory(path, ec) && fs::remove(path, ec) && !ec;
    if (!fs::is_directory(st)) return false;
    return DeleteTree(path, continueAfterFailure);
}

std::string ReplaceWrongFilenameSymbols(const std::string& text, const std::string& replacement)
{
    // The dot is in the list, so "a:b.txt" with "_" becomes "a_b_txt"; add an extension
    // afterwards. An empty replacement simply drops the characters.
    static constexpr std::string_view kWrong = ".,/\\:+=|<>;\"'";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (kWrong.find(c) != std::string_view::npos)
            out += replacement;
        else
            out += c;
    }
    return out;
}

namespace {
// Saved placements are found by these two names; renaming one makes existing ini files lose that
// item.
const std::string kMaximizedKey = "FormMaximized";
const std::string kPositionKey = "FormPosition";
constexpr Qt::WindowStates kNotNormal = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
}  // namespace

void LoadFormPlacement(QWidget* form, const std::string& iniFileName, const std::string& section)
{
    if (!form) return;
    const platform::TIniFile ini(iniFileName);
    if (ini.ReadBool(section, kMaximizedKey, false)) {
        form->setWindowState((form->windowState() & ~kNotNormal) | Qt::WindowMaximized);
        return;
    }
    // Missing items keep the normal placement, also of a window that is
    // maximised now (its frame offset is the same in either state).
    QRect normal(form->pos(), form->size());
    // normalGeometry leaves out the window frame, while move() positions the frame's corner. The
    // shift by pos() - geometry().topLeft() turns one into the other.
    if (form->isWindow() && (form->windowState() & kNotNormal) && form->normalGeometry().isValid())
        normal = form->normalGeometry().translated(form->pos() - form->geometry().topLeft());
    form->setWindowState(form->windowState() & ~kNotNormal);
    int values[4] = {normal.x(), normal.y(), normal.width(), normal.height()};
    const std::string position = ini.ReadString(section, kPositionKey, {});
    size_t at = 0;
    // Each item stands alone, and one that is empty, missing or not a number keeps its current
    // value. "10,,300" sets x to 10 and the width to 300, then at passes the end and the loop
    // stops, leaving y and the height.
    for (int item = 0; item < 4 && at <= position.size(); ++item) {
        size_t comma = position.find(',', at);
        if (comma == std::string::npos) comma = position.size();
        int32_t value = 0;
        if (comma > at && platform::TryStrToInt(std::string_view(position).substr(at, comma - at), value))
            values[item] = value;
        at = comma + 1;
    }
    form->move(values[0], values[1]);
    form->resize(values[2], values[3]);
}

void SaveFormPlacement(const QWidget* form, const std::string& iniFileName, const std::string& section)
{
    if (!form) return;
    platform::TIniFile ini(iniFileName);
    const Qt::WindowStates state = form->windowState();
    ini.WriteBool(section, kMaximizedKey, state.testFlag(Qt::WindowMaximized));
    // The current size is not the normal one in these states, so the position stored earlier is
    // left in place.
    if (state & kNotNormal) return;
    // x() and y() include the frame and the size does not, which is what move() and resize()
    // expect when loading.
    ini.WriteString(section, kPositionKey,
                    platform::IntToStr(form->x()) + "," + platform::IntToStr(form->y()) + "," +
                        platform::IntToStr(form->width()) + "," + platform::IntToStr(form->height()));
}
