// INI file access of the platform: sections of "key=value" lines.
//
// Lines starting with ';' or '#' are comments. Sections and keys compare
// without regard to ASCII case; values are Windows-1251 bytes read and
// written as they are (blanks around the key and the value are not part of
// them). Every call reads the file afresh, so changes made by others are
// seen. A write changes only the one line it concerns - or appends the key
// to its section, or a new section at the end - and leaves comments, blank
// lines, other keys and line ends as they were. It goes through
// TAtomicFile, so a failed write never leaves a half-written file, and the
// file keeps its mode, owner, group and links.
#pragma once

#include <string>
#include <vector>

namespace platform {

class TIniFile {
public:
    // A name without a folder lies in ConfigDir(); a relative folder is taken
    // against the current folder at each call.
    explicit TIniFile(const std::string& fileName);

    const std::string& FileName() const { return fileName_; }

    // A missing file, section or key gives the default.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& fallback) const;
    // A value that is not an integer ("12", "-3", "$1F", "0x1F") gives the default.
    int ReadInteger(const std::string& section, const std::string& key, int fallback) const;
    // Any integer other than 0 is true; a value that is not an integer gives the default.
    bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;

    // Raise EStreamError when the file cannot be read or written (also when
    // it exists and the user may not write it: it is left alone), and when a
    // section, key or value would break the file's structure (line breaks, a
    // key with '=' or starting with '[', ';' or '#', a section with ']', empty
    // names).
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);  // "1" / "0"

    bool SectionExists(const std::string& section) const;  // its header is in the file
    bool ValueExists(const std::string& section, const std::string& key) const;
    // Key names of a section in file order, and the section names in file order.
    std::vector<std::string> ReadSection(const std::string& section) const;
    std::vector<std::string> ReadSections() const;

    // Remove the section (header and every line up to the next section) or one
    // key line; nothing happens when it is not there. Errors as for writes.
    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& key);

private:
    std::string fileName_;
};

}  // namespace platform
