/*
 * Writes small INI files byte by byte, runs TIniFile on them and compares either the values read
 * or the whole file afterwards. Lookups are checked against one shared sample, edits against
 * before and after texts, so an unwanted change to a neighbouring line shows up. The later tests
 * cover where the file lies, what happens to links and permissions, and failed writes, which must
 * raise EStreamError and leave the old bytes. Tests work in their own temporary folder and share
 * only the constant sample.
 */
#include "platform/inifile.h"

#include "platform/exceptions.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::TIniFile;
using testutil::ReadFile;
using testutil::WriteFile;

namespace {

// Source literals are UTF-8, while TIniFile is given text in the platform's own encoding, so
// expected values need the same conversion as the input.
std::string W(const char* utf8) { return platform::FromUtf8(utf8); }

// A file that has a bit of everything a hand-kept INI file holds.
const std::string kSample = W(
    "; settings\r\n"
    "orphan=before any section\r\n"
    "[Main]\r\n"
    "  Width = 640  \r\n"
    "height=480\r\n"
    "Title=Схема=1\r\n"
    "empty=\r\n"
    "hex=$1F\r\n"
    "hex2=0x10\r\n"
    "big=99999999999\r\n"
    "flag=2\r\n"
    "word=yes\r\n"
    "dup=first\r\n"
    "DUP=second\r\n"
    "; trailing comment\r\n"
    "\r\n"
    "[ Other ]\r\n"
    "key=other\r\n"
    "[main]\r\n"
    "late=ignored\r\n");

TEST(IniFile, ReadsKeysOfTheFirstSectionOfThatNameWithoutRegardToCase)
{
    testutil::TempFolder dir;
    WriteFile(dir.File("a.ini"), kSample);
    const TIniFile ini(dir.File("a.ini"));
    struct Case { const char* section; const char* key; std::string expected; };
    // The default "-" tells a missing key from an empty one: "empty=" gives "", whereas "orphan",
    // which stands before any section header, gives "-".
    const Case cases[] = {
        {"Main", "width", "640"},           // blanks around key and value are not part of them
        {"MAIN", "HEIGHT", "480"},
        {"main", "title", W("Схема=1")},   // the first '=' splits; bytes kept
        {"Main", "empty", ""},
        {"Main", "dup", "first"},           // the first of two lines wins
        {"Other", "KEY", "other"},          // blanks inside the brackets do not count
        {"Main", "late", "-"},              // a later section of the same name is not read
        {"Main", "orphan", "-"},
        {"Main", "; trailing comment", "-"},
        {"Missing", "width", "-"},
    };
    for (const Case& c : cases) EXPECT_EQ(ini.ReadString(c.section, c.key, "-"), c.expected) << c.key;
}

TEST(IniFile, IntegersAndBooleansFallBackOnTextThatIsNoInteger)
{
    testutil::TempFolder dir;
    WriteFile(dir.File("a.ini"), kSample);
    const TIniFile ini(dir.File("a.ini"));
    struct Case { const char* key; int integer; bool boolean; };
    // In the integer column -1 means the default came back. "$1F" is 1*16+15 = 31 and "0x10" is
    // 16; 99999999999 is above the int maximum 2147483647, so it counts as no integer. For
    // booleans a number other than 0, such as 2, is true.
    const Case cases[] = {
        {"width", 640, true}, {"hex", 31, true},  {"hex2", 16, true},   {"flag", 2, true},
        {"empty", -1, true},  {"big", -1, true},  {"word", -1, true},   {"missing", -1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini.ReadInteger("Main", c.key, -1), c.integer) << c.key;
        EXPECT_EQ(ini.ReadBool("Main", c.key, true), c.boolean) << c.key;
    }
    // The table above expects true throughout, which is also the default; only this case shows
    // that ReadBool takes its answer from the file.
    WriteFile(dir.File("b.ini"), "[s]\nzero=0\n");
    EXPECT_FALSE(TIniFile(dir.File("b.ini")).ReadBool("s", "zero", true));
}

TEST(IniFile, ListsAndExistenceChecks)
{
    testutil::TempFolder dir;
    WriteFile(dir.File("a.ini"), kSample + "[Bare]\n");
    const TIniFile ini(dir.File("a.ini"));
    EXPECT_TRUE(ini.SectionExists("OTHER"));
    EXPECT_TRUE(ini.SectionExists("Bare"));
    EXPECT_FALSE(ini.SectionExists("Missing"));
    EXPECT_TRUE(ini.ValueExists("main", "EMPTY"));
    EXPECT_FALSE(ini.ValueExists("Main", "orphan"));
    EXPECT_FALSE(ini.ValueExists("Bare", "x"));
    // Names come in file order with the spelling of their first appearance. The second "[main]"
    // adds no entry, and in the key list below neither "DUP" nor "late" appears.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Main", "Other", "Bare"}));
    EXPECT_EQ(ini.ReadSection("Main"), (std::vector<std::string>{"Width", "height", "Title", "empty", "hex", "hex2",
                                                                 "big", "flag", "word", "dup"}));

    // A file that does not exist reads as an empty one: neither the constructor nor the reads
    // raise an error.
    const TIniFile none(dir.File("none.ini"));
    EXPECT_FALSE(none.SectionExists("Main"));
    EXPECT_EQ(none.ReadString("Main", "x", "d"), "d");
    EXPECT_TRUE(none.ReadSections().empty());
}

// Each change touches its one line and leaves every other byte as it was.
TEST(IniFile, ChangesKeepTheRestOfTheFile)
{
    using Edit = std::function<void(TIniFile&)>;
    struct Case { const char* name; std::string before; Edit edit; std::string after; };
    // In the first case "  Width = 640  " becomes "  Width = 800": everything up to the value
    // stays, the blanks after it go. In the new section case the last line "a=1" has no line end,
    // so it gets "\r\n" first, then come an empty line and the section, all with the "\r\n" found
    // in the file.
    const Case cases[] = {
        {"replace keeps the key's spelling and the blank after '='",
         "; c\r\n[Main]\r\n  Width = 640  \r\nh=1\r\n", [](TIniFile& i) { i.WriteInteger("main", "WIDTH", 800); },
         "; c\r\n[Main]\r\n  Width = 800\r\nh=1\r\n"},
        {"new key goes after the section's last key, before its comments",
         "[A]\na=1\n; about B\n\n[B]\nb=2\n", [](TIniFile& i) { i.WriteString("a", "New", W("Да")); },
         "[A]\na=1\nNew=" + W("Да") + "\n; about B\n\n[B]\nb=2\n"},
        {"new key in a section that has none",
         "[A]\n[B]\n", [](TIniFile& i) { i.WriteBool("A", "k", true); }, "[A]\nk=1\n[B]\n"},
        {"new section at the end, with the file's line end",
         "[A]\r\na=1", [](TIniFile& i) { i.WriteBool("B", "k", false); }, "[A]\r\na=1\r\n\r\n[B]\r\nk=0\r\n"},
        {"new file", "", [](TIniFile& i) { i.WriteString("S", "k", "v"); }, "[S]\nk=v\n"},
        {"empty value", "[S]\nk=v\n", [](TIniFile& i) { i.WriteString("S", "k", ""); }, "[S]\nk=\n"},
        {"delete key", "[S]\r\na=1\r\nb=2\r\n", [](TIniFile& i) { i.DeleteKey("s", "A"); }, "[S]\r\nb=2\r\n"},
        {"delete missing key", "[S]\na=1", [](TIniFile& i) { i.DeleteKey("S", "x"); }, "[S]\na=1"},
        {"erase section up to the next one",
         "; top\n[A]\na=1\n; c\n[B]\nb=2\n", [](TIniFile& i) { i.EraseSection("a"); }, "; top\n[B]\nb=2\n"},
        {"erase missing section", "[A]\n", [](TIniFile& i) { i.EraseSection("Z"); }, "[A]\n"},
    };
    for (const Case& c : cases) {
        testutil::TempFolder dir;
        const std::string path = dir.File("t.ini");
        // An empty before text means no file at all, so that case also covers creating one.
        if (!c.before.empty()) WriteFile(path, c.before);
        TIniFile ini(path);
        c.edit(ini);
        // The object is still alive here, so the edit must have reached the disk during the call,
        // not in the destructor.
        EXPECT_EQ(ReadFile(path), c.after) << c.name;
    }
}

TEST(IniFile, WriteThenReadGivesTheBytesBack)
{
    testutil::TempFolder dir;
    TIniFile ini(dir.File("t.ini"));
    // Characters that have a meaning elsewhere in the format, ";", "=", quotes and brackets, must
    // come back unchanged inside a value.
    const std::string value = W("Привет; мир = \"1\" [x]");
    ini.WriteString(W("Раздел"), "Key", value);
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, so
    // negating that literal would not give an int expression.
    ini.WriteInteger(W("Раздел"), "n", -2147483647 - 1);
    EXPECT_EQ(ini.ReadString(W("Раздел"), "key", ""), value);
    EXPECT_EQ(ini.ReadInteger(W("Раздел"), "N", 0), -2147483647 - 1);
}

TEST(IniFile, NameWithoutFolderLiesInTheConfigFolderWhichIsMadeWhenMissing)
{
    testutil::TempFolder dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the text getenv returned; later the old pointer is only
    // tested for null.
    const std::string saved = old ? old : "";
    // Set before the object is made, as FileName() is expected to hold the full path before
    // anything is written. The folder "cfg" does not exist yet; the write has to make it.
    setenv("XDG_CONFIG_HOME", (dir.Path() + "cfg").c_str(), 1);
    TIniFile ini("app.ini");
    EXPECT_EQ(ini.FileName(), dir.Path() + "cfg/app.ini");
    ini.WriteString("S", "k", "v");
    EXPECT_EQ(ReadFile(dir.Path() + "cfg/app.ini"), "[S]\nk=v\n");
    // The environment belongs to the whole test process. The checks above are EXPECT, not ASSERT,
    // so a failed one still gets here and later tests see the old value.
    if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

TEST(IniFile, ReplacingKeepsLinksAndPermissionsAndLeavesNoTemporaryFile)
{
    testutil::TempFolder dir;
    WriteFile(dir.File("real.ini"), "[S]\nk=1\n");
    ::chmod(dir.File("real.ini").c_str(), 0640);
    // A relative link target is resolved from the folder of the link, so the bare name is enough.
    std::filesystem::create_symlink("real.ini", dir.File("link.ini"));
    TIniFile(dir.File("link.ini")).WriteString("S", "k", "2");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.ini")));
    EXPECT_EQ(ReadFile(dir.File("real.ini")), "[S]\nk=2\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("real.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
    // Just real.ini and link.ini; a third entry would be a leftover of the save.
    EXPECT_EQ(entries, 2);
}

// Bad names and values, and files that cannot be read or written, raise a
// clear error and leave the file as it was.
TEST(IniFile, FailedWritesRaiseAndLoseNothing)
{
    testutil::TempFolder dir;
    const std::string path = dir.File("t.ini");
    const std::string before = "[S]\nk=1\n";
    WriteFile(path, before);
    TIniFile ini(path);
    using Edit = std::function<void()>;
    // Most of these names and values would read back as something else. The first value, for
    // instance, would end its line after "a" and start a section "[Evil]" with a key of its own.
    // The key " " is empty once its blanks are trimmed.
    const std::pair<const char*, Edit> bad[] = {
        {"value with a line break", [&] { ini.WriteString("S", "k", "a\n[Evil]\nx=1"); }},
        {"key with '='", [&] { ini.WriteString("S", "a=b", "1"); }},
        {"key that reads as a section", [&] { ini.WriteString("S", "[x", "1"); }},
        {"key that reads as a comment", [&] { ini.WriteString("S", ";x", "1"); }},
        {"empty key", [&] { ini.WriteString("S", " ", "1"); }},
        {"section with ']'", [&] { ini.WriteString("S]x", "k", "1"); }},
        {"empty section", [&] { ini.WriteString("", "k", "1"); }},
        {"missing folder", [&] { TIniFile(dir.File("no/t.ini")).WriteString("S", "k", "1"); }},
    };
    for (const auto& [name, edit] : bad) {
        try {
            edit();
            // Reached only when the edit raised nothing. An exception of another type is not
            // caught below and fails the test as well.
            ADD_FAILURE() << name << ": no error";
        } catch (const platform::EStreamError& e) {
            EXPECT_NE(e.Message().find("Unable to write to"), std::string::npos) << name;
        }
        EXPECT_EQ(ReadFile(path), before) << name;
    }

    // An INI name that is a folder cannot be read, so it is not replaced.
    std::filesystem::create_directory(dir.File("folder.ini"));
    // Reading falls back to the default without an error; only the write raises one.
    EXPECT_EQ(TIniFile(dir.File("folder.ini")).ReadString("S", "k", "d"), "d");
    EXPECT_THROW(TIniFile(dir.File("folder.ini")).WriteString("S", "k", "1"), platform::EStreamError);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.ini")));
}

TEST(IniFile, UnreplaceableFileRaisesAndStaysIntact)
{
    testutil::TempFolder dir;
    const std::string path = dir.File("t.ini");
    WriteFile(path, "[S]\nk=1\n");
    // Tests run as root, where permissions stop nothing: make the file immutable.
    const int fd = ::open(path.c_str(), O_RDONLY);
    int flags = 0;
    // The steps run left to right and stop at the first failure. The current flags are read first,
    // so that setting them back adds the immutable bit and keeps the others. Setting it needs a
    // privilege and a file system that supports it; without either the test is skipped.
    const bool locked = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                        (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (!locked) {
        if (fd >= 0) ::close(fd);
        GTEST_SKIP() << "cannot make a file immutable here";
    }
    try {
        TIniFile(path).WriteString("S", "k", "2");
        ADD_FAILURE() << "no error";
    } catch (const platform::EStreamError& e) {
        // The reason is the system's text for EPERM; missing permission bits would give
        // "Permission denied" instead.
        EXPECT_EQ(e.Message(), "Unable to write to " + path + ": Operation not permitted");
    }
    // An immutable file cannot be deleted, not even by root, so the flag has to go before the
    // temporary folder is cleaned up. The descriptor was kept open for this.
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_EQ(ReadFile(path), "[S]\nk=1\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
    // Only t.ini itself: the failed save must not leave a temporary file either.
    EXPECT_EQ(entries, 1);
}

}  // namespace
