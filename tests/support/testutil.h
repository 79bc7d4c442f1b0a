// Small helpers shared by the tests.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <utility>
#include <vector>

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
// Folder of third-party sample files, with trailing '/': $WB_CORPUS, else
// "../shared/corpus/" beside the checkout. A clone of the project alone has none,
// so every test that reads them starts with WB_NEED_CORPUS().
std::string CorpusDir();
bool HaveCorpus();
std::string NoCorpusMessage();
#define WB_NEED_CORPUS() \
    do { if (!testutil::HaveCorpus()) GTEST_SKIP() << testutil::NoCorpusMessage(); } while (0)
// Folder of the project's own test files (tests/data/), with trailing '/'.
std::string DataDir();
// Folder of the built programs, with trailing '/'.
std::string BinDir();

// One run of the built workbench program.
struct ProgramRun {
    bool ran = false;   // false: not built, did not start, did not finish or crashed
    int status = -1;    // exit status when it ran
    std::string out, err;
};
bool WorkbenchBuilt();
// How a run is started: its display, what its standard input holds, the
// limits a full disk sets, the user it runs as.
struct RunOptions {
    enum Display { Offscreen, None, Inherit } display = Offscreen;  // None: no platform at all
    std::string input;            // written to its standard input, then closed
    long long fileSizeLimit = 0;  // bytes a file may grow to (a full disk), 0: none
    int timeoutSeconds = 120;
    bool asNobody = false;        // run by the unprivileged user "nobody" (when run by root)
    std::vector<std::pair<QString, QString>> env;  // added to its environment
};
ProgramRun RunWorkbench(const QStringList& args, const RunOptions& options);
// Runs BinDir()/workbench with a runtime folder of its own and no display:
// offscreen, or with no platform at all when headless (as a batch run on a
// machine without a display).
ProgramRun RunWorkbench(const QStringList& args, bool headless = false);
// The same, a test failure when the program is not built or did not finish.
ProgramRun RunBuiltWorkbench(const QStringList& args, bool headless = false);
// The same on the display the test itself has (the 3D view's tests run under one).
ProgramRun RunWorkbenchOnDisplay(const QStringList& args, const std::vector<std::pair<QString, QString>>& env = {});

// Types text into the focused child of a widget one key event per
// character (QTest::keyClicks cannot type Cyrillic).
void TypeText(QWidget* widget, const QString& text);

}  // namespace testutil
