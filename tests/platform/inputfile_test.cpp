// Inputs opened once and read within one limit: regular files, pipes,
// FIFOs and standard input; devices, folders and sockets refused.
#include "platform/inputfile.h"

#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using platform::EInputError;
using platform::TInputFile;

class InputFile : public testing::Test {
protected:
    // The limit is shared by the whole process, and one test lowers it to 10 bytes; without this
    // reset the tests after it would be refused their input. The cast comes before the shift
    // because 1 << 31 does not fit an int.
    void TearDown() override { platform::SetInputSizeLimit(int64_t(1) << 31); }
    testutil::TempFolder folder_;
};

// The reason an input is refused with, "" when it is taken.
std::string Refusal(const std::string& name)
{
    // Opening and reading are both inside the try, so a refusal at either step is returned the
    // same way.
    try {
        TInputFile in(name);
        in.ReadAll();
    } catch (const EInputError& e) {
        // The message must name the input; "-" is shown as "standard input".
        EXPECT_NE(e.Message().find(name == "-" ? "standard input" : name), std::string::npos) << e.Message();
        return e.Reason();
    }
    return "";
}

TEST_F(InputFile, WhatIsNoInputIsRefusedBeforeReading)
{
    testutil::WriteFile(folder_.File("plain"), "bytes");
    const struct {
        std::string name, reason;
    } cases[] = {
        {folder_.File("plain"), ""},
        {folder_.File("missing"), "No such file or directory"},
        {folder_.File("plain/below"), "Not a directory"},
        {folder_.Path(), "it is a folder, not a file"},
        {"/dev/zero", "it is a device, not a file"},
        {"/dev/null", "it is a device, not a file"},
    };
    for (const auto& c : cases) EXPECT_EQ(Refusal(c.name), c.reason) << c.name;
    EXPECT_EQ(platform::ReadInput(folder_.File("plain")), "bytes");
}

TEST_F(InputFile, TheLimitHoldsForFilesAndPipes)
{
    platform::SetInputSizeLimit(10);
    testutil::WriteFile(folder_.File("nine"), std::string(9, 'x'));
    testutil::WriteFile(folder_.File("ten"), std::string(10, 'x'));
    EXPECT_EQ(platform::ReadInput(folder_.File("nine")), std::string(9, 'x'));
    // The limit itself is already too much: with 10 set, 9 bytes pass and 10 do not.
    EXPECT_EQ(Refusal(folder_.File("ten")), "it is 10 bytes or more, too large for reading");

    // A writer that would go on for long: reading stops at the limit.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The thread owns the write end and offers 256 * 4096 = 1048576 bytes, more than a pipe
    // normally holds, so it blocks once reading stops. With SIGPIPE ignored, a write to a pipe
    // without readers returns -1 and ends the loop.
    std::thread writer([w = fds[1]] {
        const std::string block(4096, 'y');
        for (int i = 0; i < 256; ++i)
            if (::write(w, block.data(), block.size()) < 0) break;
        ::close(w);
    });
    const std::string name = "/proc/self/fd/" + std::to_string(fds[0]);
    EXPECT_EQ(Refusal(name), "it is 10 bytes or more, too large for reading");
    ::close(fds[0]);
    // Joining is possible only after the read end is closed; before that the writer could wait
    // forever in write.
    writer.join();
}

TEST_F(InputFile, AFifoAndStandardInputAreReadOnceToTheirEnd)
{
    const std::string fifo = folder_.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string content(200000, 'z');  // more than a pipe holds at once
    // Opening a FIFO for writing waits until somebody opens it for reading, so the writer needs
    // its own thread.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        (void)!::write(fd, content.data(), content.size());
        ::close(fd);
    });
    TInputFile in(fifo);
    EXPECT_FALSE(in.Regular());
    EXPECT_EQ(in.ReadAll(), content);
    writer.join();
    EXPECT_THROW(in.ReadAll(), EInputError);  // what was read is gone

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int saved = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    // Ten bytes fit into the pipe, so no second thread is needed. Closing the write end afterwards
    // is what gives the reader its end of input.
    ASSERT_EQ(::write(fds[1], "from stdin", 10), 10);
    ::close(fds[1]);
    std::string got;
    // An exception is caught here, so standard input is put back in either case.
    EXPECT_NO_THROW(got = platform::ReadInput("-"));
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_EQ(got, "from stdin");
}

TEST_F(InputFile, AReopenedFileIsTheOneChecked)
{
    testutil::WriteFile(folder_.File("doc"), "checked");
    TInputFile in(folder_.File("doc"));
    ASSERT_TRUE(in.Regular());
    // The name now points elsewhere; the file opened stays the one read.
    testutil::WriteFile(folder_.File("other"), "swapped");
    // The rename replaces only the folder entry; the old file lives on through the open
    // descriptor. Both texts have 7 bytes, so a check of the size alone would not notice the swap.
    ASSERT_EQ(std::rename(folder_.File("other").c_str(), folder_.File("doc").c_str()), 0);
    EXPECT_EQ(testutil::ReadFile(in.ReopenName()), "checked");
    // Reading through ReopenName() has not used up the input: ReadAll still starts at the first
    // byte.
    EXPECT_EQ(in.ReadAll(), "checked");
}

}  // namespace
