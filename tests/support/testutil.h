// Small helpers shared by the tests.
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace testutil {

// A fresh folder under the temp folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // Path with a trailing '/', as a Windows-1251 (here: ASCII) string.
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Folder of third-party sample files ("../shared/corpus/"), with trailing '/'.
std::string CorpusDir();
// Folder of the project's own test files (tests/data/), with trailing '/'.
std::string DataDir();
// Folder of the built programs, with trailing '/'.
std::string BinDir();

// Types text into the focused child of a widget one key event per
// character (QTest::keyClicks cannot type Cyrillic).
void TypeText(QWidget* widget, const QString& text);

}  // namespace testutil
