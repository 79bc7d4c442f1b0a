/*
 * Checks a windowed file reader both by the bytes it returns and by the file accesses it makes to
 * get them. The fixture writes a patterned file and keeps the same bytes in memory; each read is
 * then compared with a slice of that copy. A logging subclass sits between the stream and its
 * file, so tests can tell a read served from memory from one that loads a 32768-byte window or
 * moves the handle. Expected logs therefore depend on window boundaries and on the order of the
 * calls before them.
 */
#include "groundkit/superfilestreams.h"

#include "platform/exceptions.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Records every access to the file behind the windows.
class WatchedStream : public TSuperFileStream {
public:
    using TSuperFileStream::TSuperFileStream;
    std::vector<int32_t> reads;  // bytes each window load got
    std::vector<int32_t> seeks;  // offsets the handle was moved to

protected:
    int32_t FileRead(void* buffer, int32_t count) override
    {
        const int32_t n = TSuperFileStream::FileRead(buffer, count);
        reads.push_back(n);
        return n;
    }
    bool FileSeek(int32_t offset) override
    {
        // Logged before the base call, so a move that fails is recorded too.
        seeks.push_back(offset);
        return TSuperFileStream::FileSeek(offset);
    }
};

std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    // 7 * i repeats every 256 bytes, so alone it would make all windows identical and hide a load
    // of the wrong one. The i / 251 term breaks that: offsets 0, 32768 and 65536 hold 0, 130 and
    // 5.
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

class SuperFileStreamTest : public ::testing::Test {
protected:
    std::string MakeFile(size_t size)
    {
        const std::string path = folder.File("data.bin");
        content = Pattern(size);
        testutil::WriteFile(path, content);
        return path;
    }
    testutil::TempFolder folder;
    std::string content;
};

TEST_F(SuperFileStreamTest, OneByteReadsLoadThreeAlignedWindowsWithoutSeeking)
{
    WatchedStream s(MakeFile(2 * 32768 + 100), 0);
    std::string got;
    char c;
    while (s.Read(&c, 1) == 1) got += c;
    EXPECT_EQ(got, content);
    // No trailing 0 entry: the read that ends the loop must find the end without going back to the
    // file.
    EXPECT_EQ(s.reads, (std::vector<int32_t>{32768, 32768, 100}));
    EXPECT_TRUE(s.seeks.empty());
    EXPECT_EQ(s.Position(), int64_t(content.size()));
}

TEST_F(SuperFileStreamTest, ReadsAtAndAcrossTheEnd)
{
    WatchedStream s(MakeFile(100), 0);
    char buf[64];
    s.Seek(90, platform::soFromBeginning);
    EXPECT_EQ(s.Read(buf, 64), 10);
    EXPECT_EQ(std::string(buf, 10), content.substr(90));
    EXPECT_EQ(s.Read(buf, 1), 0);
    EXPECT_EQ(s.Read(buf, 0), 0);
    EXPECT_EQ(s.Position(), 100);
}

TEST_F(SuperFileStreamTest, LargeReadSpansWindows)
{
    WatchedStream s(MakeFile(4 * 32768), 0);
    std::string buf(70000, '\0');
    s.Seek(30000, platform::soFromBeginning);
    ASSERT_EQ(s.Read(buf.data(), 70000), 70000);
    EXPECT_EQ(buf, content.substr(30000, 70000));
    EXPECT_EQ(s.Position(), 100000);
    // 2768 bytes come from the first window, 65536 from the next two and 1696 from the fourth. One
    // entry per window is required, so fetching the middle two in a single 65536-byte call would
    // fail here.
    EXPECT_EQ(s.reads, (std::vector<int32_t>{32768, 32768, 32768, 32768}));
    EXPECT_TRUE(s.seeks.empty());
}

TEST_F(SuperFileStreamTest, ReadsOfAnySizeFromAnyPlaceGiveTheFileBytes)
{
    WatchedStream s(MakeFile(5 * 32768 + 123), 0);
    // A fixed seed repeats the same 300 reads on every run, so a failure can be reproduced.
    std::mt19937 random(11);
    std::string buf(200000, '\0');
    for (int i = 0; i < 300; ++i) {
        // Aligned starts and whole-window sizes often, to mix copied and direct reads.
        int64_t at = int64_t(random() % (content.size() + 10));
        if (i % 3 == 0) at -= at % 32768;
        int32_t count = int32_t(1 + random() % 140000);
        if (i % 4 == 0) count = 32768 * int32_t(1 + random() % 3);
        s.Seek(at, platform::soFromBeginning);
        // Starts may lie up to 9 bytes past the end, where Seek clamps. Using the real position
        // keeps the unsigned subtraction below from wrapping.
        const int64_t from = s.Position();
        const int32_t got = s.Read(buf.data(), count);
        const size_t expected = std::min<size_t>(size_t(count), content.size() - size_t(from));
        ASSERT_EQ(size_t(got), expected) << "read " << count << " at " << at;
        ASSERT_EQ(buf.substr(0, expected), content.substr(size_t(from), expected)) << "read " << count << " at " << at;
        ASSERT_EQ(s.Position(), from + got);
    }
}

TEST_F(SuperFileStreamTest, SeekClampsAndKeepsPositionOnUnknownOrigin)
{
    struct Case {
        int64_t start, offset;
        uint16_t origin;
        int64_t expected;
    };
    const Case cases[] = {
        {50, -5, platform::soFromBeginning, 0},   {50, 500, platform::soFromBeginning, 100},
        {50, -10, platform::soFromEnd, 90},       {50, 10, platform::soFromEnd, 100},
        {50, 20, platform::soFromCurrent, 70},    {50, -80, platform::soFromCurrent, 0},
        {50, 7, 3, 50},
    };
    WatchedStream s(MakeFile(100), 0);
    for (const Case& c : cases) {
        // Puts every case back at 50, so soFromCurrent results don't depend on the case before: 50
        // + 20 gives 70, and 50 - 80 clamps to 0.
        s.Seek(c.start, platform::soFromBeginning);
        EXPECT_EQ(s.Seek(c.offset, c.origin), c.expected) << c.offset << " from " << c.origin;
        EXPECT_EQ(s.Position(), c.expected);
    }
    EXPECT_TRUE(s.reads.empty()) << "seeking never touches the file";
}

TEST_F(SuperFileStreamTest, BackwardSeekInsideWindowIsServedFromMemoryAndFarSeeksMoveTheHandle)
{
    WatchedStream s(MakeFile(3 * 32768), 0);
    char buf[16];
    ASSERT_EQ(s.Read(buf, 10), 10);
    s.Seek(2, platform::soFromBeginning);
    ASSERT_EQ(s.Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), content.substr(2, 3));
    EXPECT_EQ(s.reads.size(), 1u);

    s.Seek(70000, platform::soFromBeginning);
    ASSERT_EQ(s.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), content.substr(70000, 4));
    s.Seek(5, platform::soFromBeginning);
    ASSERT_EQ(s.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), content.substr(5, 4));
    // Handle moves go to window starts, not to the requested positions: 70000 lies in the window
    // at 65536. Returning to 5 needs a third load because the first window has been replaced by
    // then.
    EXPECT_EQ(s.seeks, (std::vector<int32_t>{65536, 0}));
    EXPECT_EQ(s.reads.size(), 3u);
}

TEST_F(SuperFileStreamTest, FailuresCarryTheirMessages)
{
    const std::string path = MakeFile(10);
    auto messageOf = [](auto&& action) -> std::string {
        try {
            action();
        } catch (const platform::Exception& e) {
            return e.Message();
        }
        // Makes a missing exception show up as a text mismatch; exceptions of other types pass
        // through and fail the test.
        return "(no error)";
    };
    // The mode appears in decimal in the message, so 0x20 reads as 32.
    EXPECT_EQ(messageOf([&] { TSuperFileStream(path, 0x20); }),
              "TSuperFileStream.Create (" + path + ", 32):  Unsupported open mode");
    const std::string missing = folder.File("missing.bin");
    EXPECT_EQ(messageOf([&] { TSuperFileStream(missing, 0); }),
              "Cannot open file \"" + missing + "\" for reading.");
    // A directory must be refused with the same message as a missing file.
    EXPECT_EQ(messageOf([&] { TSuperFileStream(folder.Path(), 0); }),
              "Cannot open file \"" + folder.Path() + "\" for reading.");
    TSuperFileStream s(path, 0);
    EXPECT_EQ(messageOf([&] { s.Write("x", 1); }), "TSuperFileStream:  Write method is not supported.");
}

}  // namespace
