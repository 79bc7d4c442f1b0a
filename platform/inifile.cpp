/*
 * Reads and edits an INI file as a list of lines rather than as a map, so comments, blank lines,
 * spacing and line ends outside an edit survive it. Each public call loads the file again, and
 * queries then look up a section range and a key inside it through one shared line parser. Changes
 * follow a fixed path: resolve the target, load the lines together with the original bytes, alter
 * the list, and store the joined result if it differs. Names are compared with SameText, and where
 * a section or key name repeats, the first one is used. Queries treat an unreadable file as empty,
 * whereas changes raise an error.
 */
#include "platform/inifile.h"

#include "platform/atomicfile.h"
#include "platform/exceptions.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "platform/text.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {
namespace {

// One line of the file with its own line end ("\r\n", "\n" or none at the end).
struct Line {
    std::string text;
    // Empty only on a last line that has no line feed, so code that adds a line after it must fill
    // this in first.
    std::string eol;
};

enum class Kind { Other, Section, Key };

struct Parsed {
    Kind kind = Kind::Other;
    std::string name;  // section or key name
    size_t valueAt = 0;  // for keys: where the value starts in the line
};

// Classifies one line. Blank lines, lines starting with ; or # and lines without = become Other.
// There are no inline comments: in "a=1 ;x" the value is "1 ;x".
Parsed ParseLine(const std::string& text)
{
    const std::string t = TrimLeft(text);
    if (t.empty() || t[0] == ';' || t[0] == '#') return {};
    if (t[0] == '[') {
        const size_t close = t.find(']');
        // A header without ] takes the rest of the line as its name. With "[ab]" the bracket is at
        // 3, so two characters are taken from index 1.
        return {Kind::Section, Trim(std::string_view(t).substr(1, close == std::string::npos ? std::string::npos : close - 1)), 0};
    }
    // Searched in the untrimmed text, because valueAt must index the original line that callers
    // cut. For "size = 10" the = is at 5 and the value starts at 7.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return {};
    size_t at = eq + 1;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return {Kind::Key, Trim(std::string_view(text).substr(0, eq)), at};
}

// Splits so that JoinLines gives back exactly the same bytes, which the unchanged test in Store
// relies on. "a\r\nb" becomes "a" with "\r\n" and "b" with no line end; empty input gives no
// lines.
std::vector<Line> SplitLines(const std::string& bytes)
{
    std::vector<Line> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t nl = bytes.find('\n', at);
        if (nl == std::string::npos) {
            lines.push_back({bytes.substr(at), {}});
            break;
        }
        // The test nl > at keeps the look back inside the current line. A carriage return not
        // followed by a line feed stays in the text.
        const bool cr = nl > at && bytes[nl - 1] == '\r';
        lines.push_back({bytes.substr(at, nl - at - (cr ? 1 : 0)), cr ? "\r\n" : "\n"});
        at = nl + 1;
    }
    return lines;
}

std::string JoinLines(const std::vector<Line>& lines)
{
    std::string out;
    for (const Line& l : lines) out += l.text + l.eol;
    return out;
}

// The line end new lines get: the file's own, LF for a new file.
std::string FileEol(const std::vector<Line>& lines)
{
    for (const Line& l : lines)
        if (!l.eol.empty()) return l.eol;
    return "\n";
}

// Index range [header, end) of the first section of that name.
struct Range {
    size_t header = 0, end = 0;
};

// A section runs to the next header of any name, or to the end of the file. Later sections of the
// same name are not merged in, so their keys are invisible to lookups.
std::optional<Range> FindSection(const std::vector<Line>& lines, const std::string& section)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        const Parsed p = ParseLine(lines[i].text);
        if (p.kind != Kind::Section || !SameText(p.name, section)) continue;
        size_t end = i + 1;
        while (end < lines.size() && ParseLine(lines[end].text).kind != Kind::Section) ++end;
        return Range{i, end};
    }
    return std::nullopt;
}

std::optional<size_t> FindKey(const std::vector<Line>& lines, const Range& r, const std::string& key)
{
    for (size_t i = r.header + 1; i < r.end; ++i) {
        const Parsed p = ParseLine(lines[i].text);
        if (p.kind == Kind::Key && SameText(p.name, key)) return i;
    }
    return std::nullopt;
}

[[noreturn]] void WriteError(const std::string& fileName, const std::string& reason)
{
    throw EStreamError("Unable to write to " + fileName + ": " + reason);
}

// Reads the whole file; nullopt when it is not there, errno-code text in
// *failure when it is there but cannot be read.
std::optional<std::string> ReadBytes(const fs::path& path, std::string* failure)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file leaves *failure untouched, which is how LoadForChange tells it from a
        // file that exists but cannot be opened.
        if (errno != ENOENT && failure) *failure = SystemErrorText(errno);
        return std::nullopt;
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            bytes.append(buf, size_t(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // The text is taken before close, since close may overwrite errno.
            if (failure) *failure = SystemErrorText(errno);
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return bytes;
}

// Passing no failure string makes a missing and an unreadable file look alike, so readers get
// their fallback in both cases.
std::vector<Line> LoadLines(const std::string& fileName)
{
    const auto bytes = ReadBytes(FsPath(fileName), nullptr);
    return bytes ? SplitLines(*bytes) : std::vector<Line>();
}

// The file a write replaces: a symbolic link is followed, so the link stays.
fs::path WriteTarget(const std::string& fileName)
{
    const fs::path p = FsPath(fileName);
    std::error_code ec;
    if (!fs::is_symlink(p, ec)) return p;
    // The weak form also accepts a link whose final target does not exist yet. If resolving fails,
    // the path is used as given.
    const fs::path target = fs::weakly_canonical(p, ec);
    return ec ? p : target;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// A name must come back the same from ParseLine: a ] would end the header early, and a line break
// would split it in two.
void CheckSection(const std::string& fileName, const std::string& section)
{
    if (Trim(section).empty() || HasLineBreak(section) || section.find(']') != std::string::npos)
        WriteError(fileName, "invalid section name \"" + section + "\"");
}

// An = would cut the name short, and a leading [, ; or # would turn the line into a header or
// comment when read back.
void CheckKey(const std::string& fileName, const std::string& key)
{
    const std::string k = Trim(key);
    if (k.empty() || HasLineBreak(key) || key.find('=') != std::string::npos || k[0] == '[' || k[0] == ';' ||
        k[0] == '#')
        WriteError(fileName, "invalid key name \"" + key + "\"");
}

}  // namespace

// A bare file name is placed in the configuration directory; a name with a path part is kept as it
// is.
TIniFile::TIniFile(const std::string& fileName)
    : fileName_(ExtractFilePath(fileName).empty() ? ConfigDir() + fileName : fileName) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& fallback) const
{
    const std::vector<Line> lines = LoadLines(fileName_);
    const auto range = FindSection(lines, section);
    if (!range) return fallback;
    const auto at = FindKey(lines, *range, key);
    if (!at) return fallback;
    const std::string& text = lines[*at].text;
    // Blanks around the value are dropped, so they do not survive a write and a read. A key with
    // nothing after = returns an empty string, not the fallback.
    return TrimRight(std::string_view(text).substr(ParseLine(text).valueAt));
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int fallback) const
{
    return StrToIntDef(ReadString(section, key, {}), fallback);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const
{
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const std::string& section) const
{
    return FindSection(LoadLines(fileName_), section).has_value();
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const
{
    const std::vector<Line> lines = LoadLines(fileName_);
    const auto range = FindSection(lines, section);
    return range && FindKey(lines, *range, key);
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const
{
    const std::vector<Line> lines = LoadLines(fileName_);
    std::vector<std::string> keys;
    const auto range = FindSection(lines, section);
    if (!range) return keys;
    for (size_t i = range->header + 1; i < range->end; ++i) {
        const Parsed p = ParseLine(lines[i].text);
        if (p.kind != Kind::Key) continue;
        // A repeated key is listed once, with the spelling of its first occurrence, the one
        // ReadString would use.
        bool seen = false;
        for (const std::string& k : keys) seen = seen || SameText(k, p.name);
        if (!seen) keys.push_back(p.name);
    }
    return keys;
}

std::vector<std::string> TIniFile::ReadSections() const
{
    std::vector<std::string> sections;
    for (const Line& l : LoadLines(fileName_)) {
        const Parsed p = ParseLine(l.text);
        if (p.kind != Kind::Section) continue;
        bool seen = false;
        for (const std::string& s : sections) seen = seen || SameText(s, p.name);
        if (!seen) sections.push_back(p.name);
    }
    return sections;
}

namespace {

// Loads the file for a change; an existing file that cannot be read is an
// error (writing would lose what it holds).
std::vector<Line> LoadForChange(const std::string& fileName, const fs::path& target, std::string& original)
{
    std::string failure;
    const auto bytes = ReadBytes(target, &failure);
    if (!bytes && !failure.empty()) WriteError(fileName, failure);
    original = bytes.value_or(std::string());
    return SplitLines(original);
}

// Skips the write when nothing changed. Equal bytes alone are not enough, because a missing file
// also loads as an empty string.
void Store(const std::string& fileName, const fs::path& target, const std::string& original,
           const std::vector<Line>& lines)
{
    const std::string bytes = JoinLines(lines);
    std::error_code ec;
    if (bytes == original && fs::exists(target, ec)) return;
    WriteFileAtomically(fileName, bytes);
}

}  // namespace

// Names and value are checked before anything is touched on disk. An existing key is changed in
// place, a new key joins its section, and a new section goes at the end of the file.
void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    CheckSection(fileName_, section);
    CheckKey(fileName_, key);
    if (HasLineBreak(value)) WriteError(fileName_, "a value cannot hold a line break");
    if (ExtractFilePath(fileName_) == ConfigDir()) ForceDirectories(ConfigDir());

    const fs::path target = WriteTarget(fileName_);
    std::string original;
    std::vector<Line> lines = LoadForChange(fileName_, target, original);
    const std::string eol = FileEol(lines);

    if (const auto range = FindSection(lines, section)) {
        if (const auto at = FindKey(lines, *range, key)) {
            std::string& text = lines[*at].text;
            // Keeps the key's spelling and the spacing around =, so writing 12 over "size = 10"
            // gives "size = 12".
            text = text.substr(0, ParseLine(text).valueAt) + value;
        } else {
            // After the section's last key, so trailing comments and blank
            // lines stay with whatever follows.
            size_t after = range->header;
            for (size_t i = range->header + 1; i < range->end; ++i)
                if (ParseLine(lines[i].text).kind == Kind::Key) after = i;
            // Without this, a key added after an unterminated last line would run on from that
            // line's text.
            if (lines[after].eol.empty()) lines[after].eol = eol;
            lines.insert(lines.begin() + long(after) + 1, Line{key + "=" + value, eol});
        }
    } else {
        if (!lines.empty()) {
            if (lines.back().eol.empty()) lines.back().eol = eol;
            // Sets the new section off with one blank line, unless the file already ends in one.
            if (!Trim(lines.back().text).empty()) lines.push_back({{}, eol});
        }
        lines.push_back({"[" + section + "]", eol});
        lines.push_back({key + "=" + value, eol});
    }
    Store(fileName_, target, original, lines);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    WriteString(section, key, IntToStr(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

// Removes the header and all lines up to the next header, comments included. A later section of
// the same name stays and is then the one lookups find.
void TIniFile::EraseSection(const std::string& section)
{
    const fs::path target = WriteTarget(fileName_);
    std::string original;
    std::vector<Line> lines = LoadForChange(fileName_, target, original);
    const auto range = FindSection(lines, section);
    if (!range) return;
    lines.erase(lines.begin() + long(range->header), lines.begin() + long(range->end));
    Store(fileName_, target, original, lines);
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key)
{
    const fs::path target = WriteTarget(fileName_);
    std::string original;
    std::vector<Line> lines = LoadForChange(fileName_, target, original);
    const auto range = FindSection(lines, section);
    if (!range) return;
    const auto at = FindKey(lines, *range, key);
    // Leaving early when there is nothing to delete means no file is written or created.
    if (!at) return;
    lines.erase(lines.begin() + long(*at));
    Store(fileName_, target, original, lines);
}

}  // namespace platform
