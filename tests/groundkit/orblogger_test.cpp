/*
 * Tests a logger that appends time-stamped lines to the file named by the globals LogDir and
 * LogFilename. The fixture points both at a temporary folder and restores them, and each test body
 * logs from fresh threads, since a thread's first call is what recreates the file and writes the
 * start line. LogTexts checks the form of the whole file and hands back the bare texts for
 * comparison. What happens at unload cannot be seen from inside this process, so the last tests
 * start the logchild program and read the file it leaves.
 */
#include "groundkit/orblogger.h"

#include "platform/text.h"
#include "tests/support/testutil.h"

#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>
#include <unistd.h>
#include <vector>

using testutil::ReadFile;

namespace {

// The texts of a log file's lines after their time stamps; every line must
// be "[HH:MM:SS]  text" ending in CR LF.
std::vector<std::string> LogTexts(const std::string& path)
{
    // Group 1 is the hour, 00 to 23, and group 2 the text, which may be empty but holds no CR or
    // LF.
    static const std::regex line(R"(\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\]  ([^\r\n]*)\r\n)");
    const std::string bytes = ReadFile(path);
    std::vector<std::string> texts;
    std::string rebuilt;
    // The iterator silently skips bytes that do not match. Joining the matches and comparing them
    // with the file catches those: a stray "xx" between two lines would be missing from rebuilt.
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), line), end; it != end; ++it) {
        texts.push_back((*it)[2]);
        rebuilt += it->str();
    }
    EXPECT_EQ(rebuilt, bytes) << "a line without time stamp or CR LF in " << path;
    return texts;
}

using Texts = std::vector<std::string>;

// Each test logs from threads of its own: a new thread has not started the
// log yet, and this process's main thread never does (no end line at exit).
class Logger : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedDir_ = LogDir;
        savedName_ = LogFilename;
        LogDir = dir_.Path();
        LogFilename = "Log.txt";
    }
    void TearDown() override
    {
        LogDir = savedDir_;
        LogFilename = savedName_;
    }
    // Joining at once means that the file is complete and the globals are free to change when the
    // call returns; no locking is needed.
    template <class F> static void InNewThread(F f) { std::thread(f).join(); }

    testutil::TempFolder dir_;
    std::string savedDir_, savedName_;
};

TEST_F(Logger, FirstLineOfAThreadRecreatesTheFileLaterLinesAppend)
{
    // Old content that must vanish with the first line logged.
    testutil::WriteFile(dir_.File("Log.txt"), "an earlier run\r\n");
    InNewThread([] {
        WriteToLog("first");
        WriteToLog("");
        WriteToLog(platform::FromUtf8("Привет"));
    });
    EXPECT_EQ(LogTexts(dir_.File("Log.txt")), (Texts{"<Log>", "first", "", platform::FromUtf8("Привет")}));

    // Each thread starts the log on its own first call.
    InNewThread([] { WriteToLog("other thread"); });
    // The second thread's start threw away the first thread's lines, so only its own start line
    // and text remain.
    EXPECT_EQ(LogTexts(dir_.File("Log.txt")), (Texts{"<Log>", "other thread"}));
}

TEST_F(Logger, LaterChangesOfTheNameMoveTheFollowingLines)
{
    InNewThread([] {
        WriteToLog("one");
        // The name is looked up on every call, but this thread has already started its log, so the
        // new file gets the line alone.
        LogFilename = "second.txt";
        WriteToLog("two");
    });
    EXPECT_EQ(LogTexts(dir_.File("Log.txt")), (Texts{"<Log>", "one"}));
    EXPECT_EQ(LogTexts(dir_.File("second.txt")), (Texts{"two"}));  // no start line there
}

TEST_F(Logger, RelativeFolderIsTakenAgainstTheCurrentFolder)
{
    std::filesystem::create_directory(dir_.File("logs"));
    const auto cwd = std::filesystem::current_path();
    // The current folder belongs to the whole process. It is changed only while the line is
    // written and put back before the result is read.
    std::filesystem::current_path(dir_.Path());
    LogDir = "logs";
    InNewThread([] { WriteToLog("x"); });
    std::filesystem::current_path(cwd);
    EXPECT_EQ(LogTexts(dir_.File("logs/Log.txt")), (Texts{"<Log>", "x"}));
}

TEST_F(Logger, UnwritableLogRaisesNothingAndKeepsErrno)
{
    LogDir = dir_.File("missing");
    InNewThread([this] {
        errno = ENOENT;
        WriteToLog("lost");
        EXPECT_EQ(errno, ENOENT);
        // The failed call still counted as this thread's start, so once the folder exists "found"
        // is written without a start line before it.
        std::filesystem::create_directory(dir_.File("missing"));
        WriteToLog("found");  // the next call tries again
    });
    EXPECT_EQ(LogTexts(dir_.File("missing/Log.txt")), (Texts{"found"}));
}

TEST_F(Logger, WriteStringToFileReplacesTheFile)
{
    // Longer than the new text, so a write that did not truncate would leave a visible tail.
    testutil::WriteFile(dir_.File("out.txt"), "a much longer earlier content");
    WriteStringToFile("text", dir_.File("out.txt"));
    EXPECT_EQ(ReadFile(dir_.File("out.txt")), "text\r\n");
    // Even an empty text gives its line end.
    WriteStringToFile("", dir_.File("out.txt"));
    EXPECT_EQ(ReadFile(dir_.File("out.txt")), "\r\n");
    WriteStringToFile("x", dir_.File("no/such/out.txt"));  // raises nothing
    EXPECT_FALSE(std::filesystem::exists(dir_.File("no")));
}

TEST(LastErrorMessage, IsTheSystemTextOfErrnoOrEmpty)
{
    // For an unknown code strerror would make up a text with the number in it; the function must
    // return an empty string instead.
    const std::pair<int, std::string> cases[] = {
        {0, ""},
        {ENOENT, platform::FromUtf8(std::strerror(ENOENT))},
        {EACCES, platform::FromUtf8(std::strerror(EACCES))},
        {987654, ""},  // no text for that code
    };
    for (const auto& [code, expected] : cases) {
        // Set directly before the call, since library calls in between may change errno.
        errno = code;
        EXPECT_EQ(WinAPILastErrorMessage(), expected) << code;
    }
}

// The end line is written when the library is unloaded, so these run a
// small program that logs and exits.
TEST(LogEnd, ProgramThatLoggedEndsItsLogOnExit)
{
    testutil::TempFolder dir;
    struct Case { const char* name; QStringList texts; bool fileExpected; Texts lines; };
    // The end line appears only when the main thread itself has logged: a log started by another
    // thread alone stays without one, and a program that logs nothing leaves no file.
    const Case cases[] = {
        {"main thread logged", {"first", "second"}, true, {"<Log>", "first", "second", "</Log>"}},
        {"only another thread logged", {"thread:t"}, true, {"<Log>", "t"}},
        {"nothing logged", {}, false, {}},
    };
    for (const Case& c : cases) {
        // The rows share one folder, and the last one would otherwise find the file of the row
        // before.
        std::filesystem::remove(dir.File("Log.txt"));
        QProcess child;
        child.start(QString::fromStdString(testutil::BinDir() + "logchild"),
                    QStringList{QString::fromStdString(dir.Path())} + c.texts);
        // An exit code means nothing while the child still runs or if it never started.
        ASSERT_TRUE(child.waitForFinished(30000)) << c.name;
        EXPECT_EQ(child.exitCode(), 0) << c.name;
        EXPECT_EQ(std::filesystem::exists(dir.File("Log.txt")), c.fileExpected) << c.name;
        if (c.fileExpected) {
            EXPECT_EQ(LogTexts(dir.File("Log.txt")), c.lines) << c.name;
        }
    }
}

TEST(LogEnd, WithoutFolderTheLogLiesBesideTheExecutable)
{
    testutil::TempFolder dir;
    // The copy's folder differs from the working folder set below, so a log beside the executable
    // cannot be mistaken for one in the current folder. The argument "-" keeps LogDir empty.
    std::filesystem::copy_file(testutil::BinDir() + "logchild", dir.File("logchild"));
    QProcess child;
    child.setWorkingDirectory(QString::fromStdString(testutil::BinDir()));
    child.start(QString::fromStdString(dir.File("logchild")), {"-", "beside"});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(LogTexts(dir.File("Log.txt")), (Texts{"<Log>", "beside", "</Log>"}));
}

}  // namespace
