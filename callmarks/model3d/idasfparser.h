// TIDASFParser: reads and writes VEVAZ model files (".vevaz", the model files
// of the 3D viewer) and offers the searches and file-reference operations the
// 3D-model window needs. A parser holds at most one model and is used for one
// file.
//
//   TIDASFParser parser;
//   parser.LoadFromFile(folder + "gearbox.vevaz");    // Root() is null for no model
//   TIDASFElement* shaft = TIDASFParser::FindElementByID(parser.Root(), "12");
//   parser.SaveToFile(folder + "gearbox.vevaz");      // writes and frees the model
#pragma once

#include "callmarks/model3d/idasfelement.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TIDASFLineReader;

class TIDASFParser {
public:
    TIDASFParser();
    ~TIDASFParser();
    TIDASFParser(const TIDASFParser&) = delete;
    TIDASFParser& operator=(const TIDASFParser&) = delete;

    // The model's root element; null when there is no model.
    TIDASFElement* Root() const { return root_.get(); }
    void SetRoot(std::unique_ptr<TIDASFElement> root) { root_ = std::move(root); }
    std::unique_ptr<TIDASFElement> TakeRoot() { return std::move(root_); }

    // Replaces the model by the one read from the file: none when the file is
    // missing, cannot be opened, holds no element or ends inside a block. A
    // failure while reading raises EObservedException "OEGeneral_FileOpenError"
    // (unit "VEVAZParser", method "LoadFromFile", the file name), with the
    // partly read model discarded.
    void LoadFromFile(const std::string& fileName);
    // The same from text in memory (failures name the file "<text>").
    void LoadFromText(std::string_view text);

    // With a model: replaces the file whole by the model in the writer's form
    // and frees the model; true then. False when there is no model or the
    // file cannot be created (the model is kept then). A failure while writing
    // raises EObservedException "OEGeneral_FileOpenError" (unit "VEVAZParser",
    // method "SaveFromFile", the file name) and leaves the file as it was.
    bool SaveToFile(const std::string& fileName);
    // The model in the writer's form (CR LF lines, two spaces per level);
    // empty without a model. The model stays.
    std::string SaveToText() const;
    static void SaveElement(const TIDASFElement& element, int depth, std::string& out);

    // The first element at or below the given one (depth first) that holds an
    // "ID" child whose first value equals the ID; the integer 12 equals "12".
    static TIDASFElement* FindElementByID(TIDASFElement* element, std::string_view id);

    // Brings "FILE" and "FILEINFO" below the element into line with the files
    // in the folder: each reduced to its name part; when only the "FILEINFO"
    // file is there, "FILE" (made when missing) names it, and when only the
    // "FILE" file is there, "FILEINFO" names that.
    static void CheckFiles(TIDASFElement* element, const std::string& folder);
    // The name parts of all "FILE" references below the element, each once,
    // sorted with letter case ignored; null for a null element. Names that
    // would not stay inside a folder ("", ".", "..") are left out.
    static std::unique_ptr<std::vector<std::string>> GetAttachedFileList(const TIDASFElement* element);
    // Every "FILE" and "FILEINFO" below the element whose name part is in
    // oldNames (letter case ignored) is set to the name at the same index of
    // newNames.
    static void UpdateAttachedFileList(TIDASFElement* element, const std::vector<std::string>& oldNames,
                                       const std::vector<std::string>& newNames);

    // Deeper models are refused as damaged (reading them would exhaust the stack).
    static constexpr int kMaxDepth = 1000;

private:
    void Load(TIDASFLineReader& reader, const std::string& fileName);
    std::unique_ptr<TIDASFElement> LoadElement(int depth);
    bool ReadLine();

    TIDASFLineReader* reader_ = nullptr;  // while reading
    TIDASFElementSlabs* slabs_ = nullptr;
    std::string_view line_;               // the current line, the reader's look-ahead
    long long lineCount_ = 0;
    std::unique_ptr<TIDASFElement> root_;
};

// The name part of a file reference taken from a model: what follows the last
// "/", "\" or ":" (the models come from Windows too). Empty when the name
// would not stay inside a folder ("", ".", "..").
std::string IDASFFileName(std::string_view reference);
