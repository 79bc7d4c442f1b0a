/*
 * Saves into temporary folders, then checks what is on disk: content, mode bits, links and the
 * number of folder entries. WriteFileAtomically does a whole save in one call; TAtomicFile is used
 * directly once, to show that an object destroyed without a commit changes nothing. One test wraps
 * three savers as functions that return a reason and hands them to savechecks, which runs them in
 * child processes.
 */
#include "platform/atomicfile.h"

#include "platform/exceptions.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/metafilecanvas.h"
#include "platform/inifile.h"
#include "platform/text.h"
#include "tests/platform/savechecks.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::EStreamError;
using platform::TAtomicFile;
using platform::WriteFileAtomically;
using testutil::ReadFile;
using testutil::WriteFile;

namespace {

// Hidden files count too, "." and ".." do not, so a forgotten ".NAME.PID-N.tmp" raises the number.
size_t Entries(const std::string& folder)
{
    return size_t(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(AtomicFile, ReplacesWholeAndKeepsTheMode)
{
    testutil::TempFolder dir;
    const std::string target = dir.File("doc.xml");
    WriteFile(target, "old");
    ::chmod(target.c_str(), 0640);
    WriteFileAtomically(target, "new content");
    EXPECT_EQ(ReadFile(target), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits. Under the common umask 022 a newly made file would get
    // 0644, so 0640 shows the old mode was carried over.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(dir.Path()), 1u);  // no temporary file left

    // Not committed: the old content stays and nothing else is left.
    {
        // The block makes sure the destructor has run before the checks below.
        TAtomicFile file(target);
        file.Write("half");
    }
    EXPECT_EQ(ReadFile(target), "new content");
    EXPECT_EQ(Entries(dir.Path()), 1u);
}

TEST(AtomicFile, LinksStay)
{
    testutil::TempFolder dir;
    const std::string target = dir.File("doc.xml"), other = dir.File("other.xml"), link = dir.File("link.xml");
    WriteFile(target, "old");
    ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
    ASSERT_EQ(::symlink("doc.xml", link.c_str()), 0);

    WriteFileAtomically(target, "through the hard link");
    // Both names share one inode; a rename over doc.xml would have left "old" under other.xml.
    EXPECT_EQ(ReadFile(other), "through the hard link");
    WriteFileAtomically(link, "through the symbolic link");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(other), "through the symbolic link");
    EXPECT_EQ(Entries(dir.Path()), 3u);
}

TEST(AtomicFile, RefusesWhatItMayNotReplace)
{
    testutil::TempFolder dir;
    EXPECT_THROW(WriteFileAtomically(dir.File("missing/doc.xml"), "x"), EStreamError);
    std::filesystem::create_directory(dir.File("folder"));
    EXPECT_THROW(WriteFileAtomically(dir.File("folder"), "x"), EStreamError);
    // A plain blocking open of a FIFO for writing waits for a reader, and there is none here, so
    // such a save would hang instead of failing.
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        WriteFileAtomically(fifo, "x");
        ADD_FAILURE() << "a pipe was replaced";
    } catch (const EStreamError& e) {
        EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A save killed part way leaves ".NAME.PID-N.tmp"; the next save of NAME removes it,
// and leaves alone what a running process or another name owns.
TEST(AtomicFile, RemovesWhatKilledSavesLeft)
{
    testutil::TempFolder dir;
    const pid_t gone = fork();
    // _exit keeps the child from running the exit handlers and flushing the output buffers it
    // copied from the test program. Once waited for, its number names no running process.
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string stale = dir.File(".doc.xml." + std::to_string(gone) + "-1.tmp");
    // Process 1 runs as long as the system does, so this file counts as owned.
    const std::string running = dir.File(".doc.xml.1-1.tmp");
    const std::string otherName = dir.File(".other.xml." + std::to_string(gone) + "-1.tmp");
    for (const std::string& f : {stale, running, otherName}) WriteFile(f, "left");
    WriteFileAtomically(dir.File("doc.xml"), "saved");
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(running));
    EXPECT_TRUE(std::filesystem::exists(otherName));
}

// Every way the platform replaces a file goes through TAtomicFile.
TEST(AtomicFile, SavesRespectTheFile)
{
    auto reason = [](const std::function<void()>& save) -> std::string {
        try {
            save();
            return "";
        } catch (const EStreamError& e) {
            return e.Message();
        }
    };
    platform::TMetafile picture;
    {
        platform::TMetafileCanvas canvas(picture, 20, 10);
        canvas.Rectangle({1, 1, 9, 9});
    }
    // A saver must give the same fresh bytes whether the file held the old text or did not exist.
    // That is why the INI row has one section with one key: changing k and creating the file both
    // end in "[S]\nk=new\n".
    const savechecks::Saver savers[] = {
        {"WriteFileAtomically", "old", "new content",
         [&](const std::string& f) { return reason([&] { WriteFileAtomically(f, "new content"); }); }},
        {"TIniFile", "[S]\nk=old\n", "[S]\nk=new\n",
         [&](const std::string& f) { return reason([&] { platform::TIniFile(f).WriteString("S", "k", "new"); }); }},
        {"TMetafile", "old", picture.Bytes(), [&](const std::string& f) { return reason([&] { picture.SaveToFile(f); }); }},
    };
    for (const savechecks::Saver& s : savers) savechecks::ExpectSavesRespectTheFile(s);
}

TEST(AtomicFile, NamesInWindows1251)
{
    testutil::TempFolder dir;
    // The save gets the name in Windows-1251 bytes; the check looks for it under its UTF-8
    // spelling.
    const std::string name = dir.Path() + platform::FromUtf8("схема.xml");
    WriteFileAtomically(name, "x");
    EXPECT_EQ(ReadFile(dir.Path() + "схема.xml"), "x");
}

}  // namespace
