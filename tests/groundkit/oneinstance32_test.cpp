// Single instance across real processes: the lock is held by the first
// process, refused to a second, and free again once the holder has ended.
#include "groundkit/oneinstance32.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <QDir>
#include <QProcess>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A helper process that has answered and keeps running until Stop().
class Instance {
public:
    // Waits at most ten seconds for the start and again for the first line. A helper that fails in
    // either keeps "no answer", which equals neither "true" nor "false", so the expectation fails
    // instead of the test hanging.
    explicit Instance(const std::string& name)
    {
        process_.start(QString::fromStdString(testutil::BinDir() + "oneinstance_helper"), {platform::ToQString(name)});
        if (process_.waitForStarted(10000) && process_.waitForReadyRead(10000))
            answer_ = process_.readLine().trimmed().toStdString();
    }
    // A temporary Instance thus ends with its statement and gives its lock back before the next
    // line runs.
    ~Instance() { Stop(); }
    const std::string& Answer() const { return answer_; }
    void Stop()
    {
        // Lets the destructor follow an explicit Stop() or Kill() without harm.
        if (process_.state() == QProcess::NotRunning) return;
        // End of input ends the helper's reading loop, so it leaves main normally.
        process_.closeWriteChannel();
        process_.waitForFinished(10000);
    }
    void Kill()
    {
        // The helper gets no chance to run any code of its own; waiting makes sure it is gone
        // before the next one asks.
        process_.kill();
        process_.waitForFinished(10000);
    }

private:
    QProcess process_;
    std::string answer_ = "no answer";
};

class OneInstanceTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // A null pointer means that the variable was not set, which differs from set but empty;
        // TearDown removes it in that case.
        saved_ = old ? std::make_unique<std::string>(old) : nullptr;
        setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);  // the helpers inherit it
        savedName_ = MutexName;
    }
    void TearDown() override
    {
        // Releasing also empties MutexName, so the saved name can only be put back afterwards.
        ReleaseOneInstance();
        MutexName = savedName_;
        if (saved_) setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
    }
    testutil::TempFolder runtime_;
    std::unique_ptr<std::string> saved_;
    std::string savedName_;
};

TEST_F(OneInstanceTest, SecondProcessIsRefusedUntilTheFirstEnds)
{
    for (const bool kill : {false, true}) {
        auto first = std::make_unique<Instance>("Catalogue");
        EXPECT_EQ(first->Answer(), "true");
        EXPECT_EQ(Instance("Catalogue").Answer(), "false");
        EXPECT_EQ(Instance("Other program").Answer(), "true");
        if (kill) first->Kill();  // a holder that dies leaves no lock behind
        else first->Stop();
        EXPECT_EQ(Instance("Catalogue").Answer(), "true") << (kill ? "after kill" : "after exit");
    }
}

TEST_F(OneInstanceTest, ThisProcessHoldsTheLockUntilUnload)
{
    MutexName = "Workbench";
    EXPECT_TRUE(OneInstance());
    EXPECT_TRUE(OneInstance());  // asking again in the holder does not lose it
    EXPECT_EQ(Instance("Workbench").Answer(), "false");
    ReleaseOneInstance();
    EXPECT_EQ(MutexName, "");
    EXPECT_EQ(Instance("Workbench").Answer(), "true");
}

TEST_F(OneInstanceTest, AnotherInstanceBeingCheckedMeansNotFirst)
{
    MutexName = "Busy";
    // Holding this file's lock plays a process that is in the middle of its check. Nobody holds
    // "Busy" itself, yet the helper must answer "false" until the descriptor is closed.
    const std::string section = MutexLockFile("Busy.OneInstance32.CriticalSection");
    const int fd = ::open(section.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Instance("Busy").Answer(), "false");
    ::close(fd);
    EXPECT_EQ(Instance("Busy").Answer(), "true");
}

TEST_F(OneInstanceTest, NamesBecomeDistinctFilesInsideTheRuntimeFolder)
{
    // Names that careless mapping would merge or misplace: climbing paths, a slash against its
    // likely replacements, empty against "_", bytes outside ASCII, and two long names that differ
    // only in their last character.
    const std::string names[] = {"../../escape", "a/b", "a_b", "a%2Fb", "", "_", "\xCA\xE0\xF2\xE0\xEB\xEE\xE3",
                                 std::string(400, 'x'), std::string(400, 'x') + "y"};
    for (const std::string& name : names) {
        MutexName = name;
        EXPECT_TRUE(OneInstance()) << name;
        EXPECT_EQ(Instance(name).Answer(), "false") << name;
    }
    // One instance lock and one critical-section file per name, all here.
    const QStringList files = QDir(QString::fromStdString(runtime_.Path())).entryList(QDir::Files | QDir::Hidden);
    // Nine names must give 18 files; fewer would mean that two names share a lock.
    EXPECT_EQ(files.size(), 2 * int(std::size(names))) << files.join(" ").toStdString();
    // Stays below the 255 bytes that common file systems allow for a name.
    for (const QString& file : files) EXPECT_LE(file.size(), 205) << file.toStdString();
}

}  // namespace
