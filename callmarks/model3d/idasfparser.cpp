/*
 * Builds a tree of elements from stripped lines by recursive descent, writes such a tree back as
 * indented text, and searches or edits its ID, FILE and FILEINFO entries. Both ways of loading go
 * through Load to LoadElement, with line_ as a one-line look-ahead shared by the recursion levels.
 * The static operations work on the subtree they are given and need no parser. SaveToFile frees
 * the tree after a successful write, so element pointers taken from Root() end there.
 */
#include "callmarks/model3d/idasfparser.h"

#include "callmarks/model3d/idasflinereader.h"
#include "callmarks/model3d/idasfsyntax.h"
#include "groundkit/observedexceptions.h"
#include "platform/atomicfile.h"
#include "platform/exceptions.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace {

constexpr const char kUnit[] = "VEVAZParser";
// Raised for failed saving as well as failed loading; the method name passed along tells them
// apart.
constexpr const char kFileOpenError[] = "OEGeneral_FileOpenError";

// Closes the file however reading ends.
struct FileCloser {
    std::FILE* file;
    ~FileCloser()
    {
        if (file) std::fclose(file);
    }
};

// Texts must match exactly, while numbers compare by value: the ID "12" finds the integer 12 and
// the double 12.0, but not the text "12.0".
bool SameAsID(const TIDASFValue& value, std::string_view id)
{
    if (const auto* s = std::get_if<std::string>(&value)) return *s == id;
    double number = 0;
    if (!platform::TryStrToFloat(id, number)) return false;
    if (const auto* i = std::get_if<int32_t>(&value)) return double(*i) == number;
    if (const auto* d = std::get_if<double>(&value)) return *d == number;
    return false;
}

bool Refused(const std::string& name) { return name.empty() || name == "." || name == ".."; }

// Strips the folder part of the first value (only texts have one); the name
// part, and whether that file is in the folder.
bool StripAndCheck(TIDASFElement& reference, const std::string& folder)
{
    // The caller makes sure that values[0] exists. A number is looked up under its text form but
    // keeps its type in the tree.
    std::string name = IDASFFileName(IDASFValueText(reference.values[0]));
    if (std::holds_alternative<std::string>(reference.values[0]))
        reference.values[0] = IDASFFileName(std::get<std::string>(reference.values[0]));
    return !Refused(name) && platform::FileExists(folder + name);
}

void CheckElement(TIDASFElement& element, const std::string& folder)
{
    // Positions of the last FILE and FILEINFO that have a value; -1 means there is none. Those
    // without values do not count.
    int file = -1, info = -1;
    for (int i = 0; i < element.Count(); ++i) {
        TIDASFElement& child = *element.children[size_t(i)];
        if (child.name == "FILE") {
            if (!child.values.empty()) file = i;
        } else if (child.name == "FILEINFO") {
            if (!child.values.empty()) info = i;
        } else {
            CheckElement(child, folder);
        }
    }
    // Two separate statements, since each call also strips its reference; joined in one condition,
    // the second could be skipped and keep its folder part.
    const bool fileThere = file >= 0 && StripAndCheck(*element.children[size_t(file)], folder);
    const bool infoThere = info >= 0 && StripAndCheck(*element.children[size_t(info)], folder);
    if (infoThere && !fileThere) {
        if (file < 0) {
            // The new FILE takes the place of FILEINFO and pushes it one further: with info at 2,
            // file becomes 2 and info 3. The resize gives the new element the values[0] that is
            // assigned below.
            element.Insert(info, std::make_unique<TIDASFElement>("FILE"))->values.resize(1);
            file = info++;
        }
        element.children[size_t(file)]->values[0] = element.children[size_t(info)]->values[0];
    } else if (fileThere && !infoThere && info >= 0) {
        element.children[size_t(info)]->values[0] = element.children[size_t(file)]->values[0];
    }
}

// File names compare with letter case ignored, Cyrillic letters too.
struct CaselessName {
    std::string key;
    // Position in the unsorted list of names, which still finds the original spelling or the
    // replacement after sorting by key.
    size_t index;
    bool operator<(const CaselessName& other) const { return key < other.key; }
};

void CollectFiles(const TIDASFElement& element, std::vector<CaselessName>& found, std::vector<std::string>& names)
{
    for (const auto& child : element.children) {
        if (child->name == "FILE" && !child->values.empty()) {
            std::string name = IDASFFileName(IDASFValueText(child->values[0]));
            if (Refused(name)) continue;
            found.push_back({platform::AnsiLowerCase(name), names.size()});
            names.push_back(std::move(name));
        } else {
            CollectFiles(*child, found, names);
        }
    }
}

// The old list must be sorted by key for the binary search. An old name without a counterpart in a
// shorter newNames leaves the reference as it is.
void RenameFiles(TIDASFElement& element, const std::vector<CaselessName>& old, const std::vector<std::string>& newNames)
{
    for (auto& child : element.children) {
        if ((child->name == "FILE" || child->name == "FILEINFO") && !child->values.empty()) {
            const CaselessName key{platform::AnsiLowerCase(IDASFFileName(IDASFValueText(child->values[0]))), 0};
            const auto at = std::lower_bound(old.begin(), old.end(), key);
            if (at != old.end() && at->key == key.key && at->index < newNames.size())
                child->values[0] = newNames[at->index];
        } else {
            RenameFiles(*child, old, newNames);
        }
    }
}

}  // namespace

std::string IDASFFileName(std::string_view reference)
{
    // With "C:\parts\gear.x" the last separator is the second backslash, leaving "gear.x";
    // "parts/.." leaves "..", which becomes empty.
    const size_t folderEnd = reference.find_last_of("/\\:");
    std::string name(folderEnd == std::string_view::npos ? reference : reference.substr(folderEnd + 1));
    return Refused(name) ? std::string() : name;
}

TIDASFParser::TIDASFParser() = default;
TIDASFParser::~TIDASFParser() = default;

bool TIDASFParser::ReadLine()
{
    std::string_view raw;
    while (reader_->Next(raw)) {
        // Blank and comment lines count too, so the number in an error message is the line in the
        // file.
        ++lineCount_;
        line_ = StripIDASFLine(raw);
        if (!line_.empty()) return true;
    }
    line_ = {};
    return false;
}

// On entry line_ holds the element's first line, or is empty at the very start; on success it
// holds the element's last line, and the caller reads on. Null inside a block means the text ended
// early, and each level passes it up, dropping what was built.
std::unique_ptr<TIDASFElement> TIDASFParser::LoadElement(int depth)
{
    if (line_.empty() && !ReadLine()) return nullptr;
    // A ")" with no block open ends nothing: there is no element here.
    if (depth == 0 && line_ == ")") return nullptr;
    const TIDASFLine line = SplitIDASFLine(line_);
    // The name is copied because it is a view that the next ReadLine makes invalid.
    std::unique_ptr<TIDASFElement> element = slabs_->Make(std::string(line.name));
    if (line.oneLine) {
        ReadIDASFValues(line.valueText, element->values);
        return element;
    }
    // Tested after the one-line case: blocks open at depths 0 to 999, and an element at depth 1000
    // may still be a one-line one.
    if (depth >= kMaxDepth)
        throw platform::Exception("blocks nested deeper than " + platform::IntToStr(kMaxDepth) + " levels at line " +
                                  platform::IntToStr(lineCount_));
    if (!ReadLine()) return nullptr;
    // Blocks mostly hold a few members: room for them at once.
    if (line_ != ")") element->children.reserve(8);
    while (line_ != ")") {
        std::unique_ptr<TIDASFElement> child = LoadElement(depth + 1);
        if (!child) return nullptr;
        element->Add(std::move(child));
        if (!ReadLine()) return nullptr;
    }
    return element;
}

void TIDASFParser::Load(TIDASFLineReader& reader, const std::string& fileName)
{
    root_.reset();
    TIDASFElementSlabs slabs;
    reader_ = &reader;
    slabs_ = &slabs;
    line_ = {};
    lineCount_ = 0;
    // Clears the pointers to objects that end with the load, and the view into the reader's
    // buffer, also when an exception leaves the function.
    struct Done {
        TIDASFParser& parser;
        ~Done()
        {
            parser.reader_ = nullptr;
            parser.slabs_ = nullptr;
            parser.line_ = {};
        }
    } done{*this};
    try {
        // Lines after the end of the first element are not read.
        root_ = LoadElement(0);
    } catch (const EObservedException&) {
        throw;
    } catch (const std::exception&) {
        throw EObservedException(kFileOpenError, kUnit, "LoadFromFile", {fileName});
    }
}

void TIDASFParser::LoadFromFile(const std::string& fileName)
{
    // Done before the early returns, so a missing or unreadable file does not leave the previous
    // model in place.
    root_.reset();
    // Only files: a device or a pipe would be read without end.
    std::error_code error;
    if (!std::filesystem::is_regular_file(platform::FsPath(fileName), error)) return;
    FileCloser file{std::fopen(platform::FsPath(fileName).c_str(), "rb")};
    if (!file.file) return;
    TIDASFLineReader reader(file.file);
    Load(reader, fileName);
}

void TIDASFParser::LoadFromText(std::string_view text)
{
    TIDASFLineReader reader(text);
    Load(reader, "<text>");
}

// An integer 12 in ID at depth 1 gives "  ID ( 12 )". Values win over children: an element that
// has values is written on one line and its children are not.
void TIDASFParser::SaveElement(const TIDASFElement& element, int depth, std::string& out)
{
    out.append(size_t(2 * depth), ' ');
    const size_t nameStart = out.size();
    AppendIDASFName(out, element.name);
    // Judged by what was written, as a name made up only of left-out characters ends up empty too.
    const bool unnamed = out.size() == nameStart;
    out += " (";
    if (!element.values.empty()) {
        for (size_t i = 0; i < element.values.size(); ++i) {
            if (i) out += ',';
            out += ' ';
            AppendIDASFValue(out, element.values[i], unnamed);
        }
        out += " )\r\n";
        return;
    }
    // An element with neither values nor children becomes an empty block, which reads back as an
    // empty element.
    out += "\r\n";
    for (const auto& child : element.children) SaveElement(*child, depth + 1, out);
    out.append(size_t(2 * depth), ' ');
    out += ")\r\n";
}

std::string TIDASFParser::SaveToText() const
{
    std::string out;
    out.reserve(size_t(1) << 16);
    if (root_) SaveElement(*root_, 0, out);
    return out;
}

bool TIDASFParser::SaveToFile(const std::string& fileName)
{
    if (!root_) return false;
    // Optional so that creating the file has its own try block: failing there returns false, while
    // failing later raises.
    std::optional<platform::TAtomicFile> file;
    try {
        file.emplace(fileName);
    } catch (const platform::EStreamError&) {
        return false;
    }
    try {
        file->Write(SaveToText());
        file->Commit();
    } catch (const EObservedException&) {
        throw;
    } catch (const std::exception&) {
        throw EObservedException(kFileOpenError, kUnit, "SaveFromFile", {fileName});
    }
    // Reached only after the commit, so a failed save keeps the model in memory.
    root_.reset();
    return true;
}

// Returns the element that holds the ID, not the ID child. Children are tried in order, so a match
// in a subtree standing before the ID child wins over the element itself.
TIDASFElement* TIDASFParser::FindElementByID(TIDASFElement* element, std::string_view id)
{
    if (!element) return nullptr;
    for (const auto& child : element->children) {
        if (child->name == "ID") {
            if (!child->values.empty() && SameAsID(child->values[0], id)) return element;
        } else if (TIDASFElement* found = FindElementByID(child.get(), id)) {
            return found;
        }
    }
    return nullptr;
}

void TIDASFParser::CheckFiles(TIDASFElement* element, const std::string& folder)
{
    // No folder is the current folder, not the root of the file system.
    if (element) CheckElement(*element, folder.empty() ? folder : platform::IncludeTrailingPathDelimiter(folder));
}

std::unique_ptr<std::vector<std::string>> TIDASFParser::GetAttachedFileList(const TIDASFElement* element)
{
    if (!element) return nullptr;
    std::vector<CaselessName> found;
    std::vector<std::string> names;
    CollectFiles(*element, found, names);
    // Each name once, as it was first met.
    std::stable_sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end(),
                            [](const CaselessName& a, const CaselessName& b) { return a.key == b.key; }),
                found.end());
    auto sorted = std::make_unique<std::vector<std::string>>();
    sorted->reserve(found.size());
    for (const CaselessName& entry : found) sorted->push_back(std::move(names[entry.index]));
    return sorted;
}

// Old names are compared as given, without stripping folders, so they must be bare names. If one
// occurs twice, the stable sort makes its first position count.
void TIDASFParser::UpdateAttachedFileList(TIDASFElement* element, const std::vector<std::string>& oldNames,
                                          const std::vector<std::string>& newNames)
{
    if (!element) return;
    std::vector<CaselessName> old;
    old.reserve(oldNames.size());
    for (size_t i = 0; i < oldNames.size(); ++i) old.push_back({platform::AnsiLowerCase(oldNames[i]), i});
    std::stable_sort(old.begin(), old.end());
    RenameFiles(*element, old, newNames);
}
