// Model files read and written whole, the searches and the file references.
#include "callmarks/model3d/idasfparser.h"

#include "groundkit/observedexceptions.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace {

using testutil::ReadFile;
using testutil::TempFolder;
using testutil::WriteFile;

// Model texts hold one byte per Cyrillic letter, not UTF-8. Literals pass through here before they
// are written to a file or compared with what the parser returns.
std::string Cp(const char* utf8) { return platform::FromUtf8(utf8); }

// A model in the writer's own form.
const char kModel[] =
    "VEVAZ (\r\n"
    "  VERSION ( 2, 1.5, -1.#INF, DEFAULT )\r\n"
    "  GROUP (\r\n"
    "    NAME ( \"Редуктор\" )\r\n"
    "    ID ( 1 )\r\n"
    "    OBJECT (\r\n"
    "      NAME ( \"Вал\" )\r\n"
    "      ID ( 12 )\r\n"
    "      FILE ( \"val.idg\" )\r\n"
    "    )\r\n"
    "    EMPTY (\r\n"
    "    )\r\n"
    "  )\r\n"
    ")\r\n";

// One trip through reader and writer. Differences of layout vanish on the way, so the result can
// be compared as plain text.
std::string Reformat(const std::string& text)
{
    TIDASFParser parser;
    parser.LoadFromText(text);
    return parser.SaveToText();
}

TEST(IDASFFile, WriterFormReadsAndWritesBackByteForByte)
{
    TempFolder dir;
    WriteFile(dir.File("m.vevaz"), Cp(kModel));
    TIDASFParser parser;
    parser.LoadFromFile(dir.File("m.vevaz"));
    ASSERT_NE(parser.Root(), nullptr);
    EXPECT_EQ(parser.Root()->name, "VEVAZ");
    ASSERT_EQ(parser.Root()->Count(), 2);
    // Children are counted from 0 in file order: VERSION is 0 and GROUP is 1 under the root, then
    // NAME, ID, OBJECT and EMPTY are 0 to 3 under GROUP. The pointer leads into the parser's tree
    // and must not be used after SaveToFile below, which frees the model.
    const TIDASFElement* shaft = parser.Root()->FGetItem(1)->FGetItem(2);
    EXPECT_EQ(shaft->name, "OBJECT");
    EXPECT_EQ(shaft->FGetItem(0)->values, TIDASFValues{Cp("Вал")});
    // A block with nothing in it is still an element of the tree, with no children.
    EXPECT_EQ(parser.Root()->FGetItem(1)->FGetItem(3)->Count(), 0);

    EXPECT_TRUE(parser.SaveToFile(dir.File("out.vevaz")));
    EXPECT_EQ(parser.Root(), nullptr) << "saving frees the model";
    EXPECT_EQ(ReadFile(dir.File("out.vevaz")), Cp(kModel));
}

TEST(IDASFFile, AnyLayoutIsWrittenInTheWritersForm)
{
    // LF and CR line ends, tabs, blank and comment lines, escapes, no spaces
    // inside the parentheses, and a block closed at once.
    const std::string messy = Cp(
        "; exported model\n"
        "VEVAZ (\n"
        "\tVERSION ( 2 ,1.5,-1.#INF,DEFAULT)   ; format\r"
        "  GROUP (\r\n"
        "\r\n"
        "      NAME ( ^320^345^344^363^352^362^356^360 )\n"
        "  ID ( \"1\" )\n"
        "   OBJECT (\n"
        "NAME ( Вал )\n"
        "ID (12)\n"
        "FILE (\"val.idg\")\n"
        " )\n"
        "EMPTY ( )\n"
        ")\n"
        ")\n"
        "after the root ( nothing is read )\n");
    // The octal codes after each "^" become one letter apiece and give "Редуктор", the quoted "1"
    // becomes an integer and loses its quotes, and "EMPTY ( )" comes out as an open and a close
    // line, the form for an element without values. Text after the root's closing line is dropped.
    EXPECT_EQ(platform::ToUtf8(Reformat(messy)), kModel);
    EXPECT_EQ(platform::ToUtf8(Reformat(Cp("VEVAZ (\r\nID ( 5 )\r\n)"))), "VEVAZ (\r\n  ID ( 5 )\r\n)\r\n")
        << "the last line needs no line end";
    // The name is what stands before " (": a bare word or "ID(" has none.
    EXPECT_EQ(Reformat("BLOCK\nID(1)\n)\n"), " (\r\n   ( 1 )\r\n)\r\n");
}

TEST(IDASFFile, NoModelWithoutAWholeElement)
{
    const char* texts[] = {
        "",
        "\r\n  \r\n; only a remark\r\n",
        "VEVAZ (\r\n  ID ( 1 )\r\n",                  // the root block is not closed
        "VEVAZ (\r\n  GROUP (\r\n    ID ( 1 )\r\n)\r\n",  // nor is the inner one
        ")\r\nX ( 1 )\r\n",                          // a close with no block open
        "X ( \"a;b\" )\r\n",                        // the comment takes the ")": a block never closed
    };
    // Bad text is not an error for LoadFromText: it returns normally and Root() is null, so
    // callers have to test Root() before using it.
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TIDASFParser parser;
        parser.LoadFromText(text);
        EXPECT_EQ(parser.Root(), nullptr);
    }
}

TEST(IDASFFile, MissingUnreadableOrFolderGivesNoModelAndNoError)
{
    TempFolder dir;
    TIDASFParser parser;
    // A model is loaded first so that the null root after the failed load shows the old one was
    // dropped, not that there was none to begin with.
    parser.LoadFromText("X ( 1 )");
    ASSERT_NE(parser.Root(), nullptr);
    parser.LoadFromFile(dir.File("none.vevaz"));
    EXPECT_EQ(parser.Root(), nullptr) << "the model held before is replaced";
    parser.LoadFromFile(dir.Path());
    EXPECT_EQ(parser.Root(), nullptr);
    // Reading this device until its end would not finish, so the test also shows that the parser
    // does not try.
    parser.LoadFromFile("/dev/zero");
    EXPECT_EQ(parser.Root(), nullptr) << "a device is no model file";
    EXPECT_FALSE(parser.SaveToFile(dir.File("x.vevaz"))) << "no model, nothing written";
    EXPECT_FALSE(platform::FileExists(dir.File("x.vevaz")));
}

// Shared check that the exception carries the error's identifier, the unit, the failing method
// and, as its one argument, the file path.
void ExpectFileOpenError(const EObservedException& e, const char* method, const std::string& file)
{
    EXPECT_EQ(e.ID(), "OEGeneral_FileOpenError");
    EXPECT_EQ(e.UnitName(), "VEVAZParser");
    EXPECT_EQ(e.MethodName(), method);
    // The ASSERT guards the index on the next line. In a helper it leaves the helper alone, and
    // the calling test goes on.
    ASSERT_EQ(e.Args().size(), 1u);
    EXPECT_EQ(std::string(e.Args()[0].VText), file);
}

// Wraps one ID line in the given number of blocks; Nested(2) gives "G (", "G (", "ID ( 1 )", ")",
// ")".
std::string Nested(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i) text += "G (\n";
    text += "ID ( 1 )\n";
    for (int i = 0; i < levels; ++i) text += ")\n";
    return text;
}

TEST(IDASFFile, TooDeepAModelIsAnObservedFailureNamingTheFile)
{
    TempFolder dir;
    TIDASFParser parser;
    // Exactly at the limit the file still loads. The ID line inside the innermost block does not
    // count as a level; open blocks do.
    WriteFile(dir.File("ok.vevaz"), Nested(TIDASFParser::kMaxDepth));
    parser.LoadFromFile(dir.File("ok.vevaz"));
    EXPECT_NE(parser.Root(), nullptr);

    WriteFile(dir.File("deep.vevaz"), Nested(TIDASFParser::kMaxDepth + 1));
    try {
        parser.LoadFromFile(dir.File("deep.vevaz"));
        ADD_FAILURE() << "no exception";
    } catch (const EObservedException& e) {
        ExpectFileOpenError(e, "LoadFromFile", dir.File("deep.vevaz"));
    }
    // The model from ok.vevaz was held until now, so a load that fails by exception also leaves no
    // old model behind.
    EXPECT_EQ(parser.Root(), nullptr);
}

TEST(IDASFFile, SavingReplacesTheFileWholeOrNotAtAll)
{
    TempFolder dir;
    const std::string target = dir.File("m.vevaz");
    // Far longer than the model, so writing over the start without shortening the file would leave
    // a tail of x.
    WriteFile(target, std::string(100000, 'x'));
    TIDASFParser parser;
    parser.LoadFromText(Cp(kModel));
    ASSERT_TRUE(parser.SaveToFile(target));
    EXPECT_EQ(ReadFile(target), Cp(kModel)) << "a longer old file leaves nothing behind";

    // The successful save above freed the model, so it has to be loaded again before the next
    // attempt.
    parser.LoadFromText(Cp(kModel));
    // A target that cannot be created is reported by the return value, with the model kept so that
    // the caller can save elsewhere. A failure during writing, tested below, raises an exception
    // instead.
    EXPECT_FALSE(parser.SaveToFile(dir.File("no/such/folder/m.vevaz")));
    EXPECT_NE(parser.Root(), nullptr) << "a file that cannot be made keeps the model";

    // A write that fails half way (the file size limit) leaves the old file.
    std::string big = "G (\r\n";
    // Each line is 17 bytes, so the text comes to about 340,000 bytes, far past the 4096 set
    // below.
    for (int i = 0; i < 20000; ++i) big += "  ID ( 123456 )\r\n";
    big += ")\r\n";
    parser.LoadFromText(big);
    // Exceeding the size limit sends SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error the code can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Lowers the soft limit and leaves the hard one, because an unprivileged process could not
    // raise a lowered hard limit again.
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    bool raised = false;
    try {
        parser.SaveToFile(target);
    } catch (const EObservedException& e) {
        raised = true;
        // The limit holds for the whole process, so it is lifted before the checks, whose reports
        // may go to a file as well. The same call after the catch block covers the path on which
        // nothing is thrown.
        setrlimit(RLIMIT_FSIZE, &saved);
        ExpectFileOpenError(e, "SaveFromFile", target);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(raised);
    // The target still holds the small model from the first save, not the first 4096 bytes of the
    // big one.
    EXPECT_EQ(ReadFile(target), Cp(kModel));
}

TEST(IDASFSearch, FindElementByID)
{
    TIDASFParser parser;
    // The same ID 12 stands twice: inside GROUP, and in a later OBJECT nearer the root. The other
    // two IDs are a text and a fraction, so each kind of value is searched for.
    parser.LoadFromText(
        "M (\n"
        "  GROUP (\n    ID ( 1 )\n    OBJECT (\n      NAME ( inner )\n      ID ( 12 )\n    )\n  )\n"
        "  OBJECT (\n    NAME ( later )\n    ID ( 12 )\n  )\n"
        "  OBJECT (\n    NAME ( text )\n    ID ( abc )\n  )\n"
        "  OBJECT (\n    NAME ( fraction )\n    ID ( 2.5 )\n  )\n"
        ")\n");
    ASSERT_NE(parser.Root(), nullptr);
    const auto nameOf = [&](const char* id) -> std::string {
        const TIDASFElement* found = TIDASFParser::FindElementByID(parser.Root(), id);
        if (!found) return "none";
        // GROUP's first child is its ID, so it is reported by a fixed word. The OBJECT blocks have
        // NAME first, and its value tells them apart.
        return found->name == "GROUP" ? "group" : IDASFValueText(found->FGetItem(0)->values[0]);
    };
    EXPECT_EQ(nameOf("1"), "group");
    // GROUP is searched to its end before its next sibling, so the deeper element is met before
    // the one nearer the root.
    EXPECT_EQ(nameOf("12"), "inner") << "depth first, the first found wins";
    EXPECT_EQ(nameOf("12.0"), "inner") << "an integer equals its number as text";
    EXPECT_EQ(nameOf("2.5"), "fraction");
    EXPECT_EQ(nameOf("abc"), "text");
    // Text IDs are compared with regard to case, unlike the file names in the tests below.
    EXPECT_EQ(nameOf("ABC"), "none");
    EXPECT_EQ(nameOf("13"), "none");
    // The root has no ID child, and an empty ID does not match it for that reason.
    EXPECT_EQ(nameOf(""), "none");
    EXPECT_EQ(TIDASFParser::FindElementByID(nullptr, "1"), nullptr);
    // The element is itself named ID and holds 1, yet it is not found: a match needs a child named
    // ID, and this one has none.
    TIDASFElement leaf("ID");
    leaf.values = {int32_t(1)};
    EXPECT_EQ(TIDASFParser::FindElementByID(&leaf, "1"), nullptr) << "an element is found by its children";
}

struct CheckCase {
    const char* what;
    std::vector<const char*> files;  // in the folder
    const char* model;               // the object's members, one per line
    const char* expected;            // the same after CheckFiles
};

// References are first cut to their name part. If just one of the two names exists in the folder,
// both elements take it; if both or neither exist, each keeps its own. With b.idg alone present,
// FILE "a.idg" and FILEINFO "b.idg" both end as "b.idg". A missing FILE is inserted directly
// before FILEINFO.
TEST(IDASFFiles, CheckFilesBringsFileAndFileInfoInLine)
{
    const CheckCase cases[] = {
        {"only FILEINFO's file is there", {"b.idg"},
         "FILE ( \"a.idg\" )\nFILEINFO ( \"b.idg\" )", "FILE ( \"b.idg\" )\nFILEINFO ( \"b.idg\" )"},
        {"no FILE: one is made where FILEINFO stands", {"b.idg"},
         "ID ( 1 )\nFILEINFO ( \"C:\\models\\b.idg\" )\nNAME ( x )",
         "ID ( 1 )\nFILE ( \"b.idg\" )\nFILEINFO ( \"b.idg\" )\nNAME ( \"x\" )"},
        {"only FILE's file is there", {"a.idg"},
         "FILEINFO ( \"b.idg\" )\nFILE ( \"sub/a.idg\" )", "FILEINFO ( \"a.idg\" )\nFILE ( \"a.idg\" )"},
        {"both there: folders go, names stay", {"a.idg", "b.idg"},
         "FILE ( \"x/a.idg\" )\nFILEINFO ( \"y\\b.idg\" )", "FILE ( \"a.idg\" )\nFILEINFO ( \"b.idg\" )"},
        {"neither there", {}, "FILE ( \"x/a.idg\" )\nFILEINFO ( \"b.idg\" )", "FILE ( \"a.idg\" )\nFILEINFO ( \"b.idg\" )"},
        {"FILE alone stays", {}, "FILE ( \"a.idg\" )", "FILE ( \"a.idg\" )"},
        {"the last of each counts", {"c.idg"},
         "FILE ( \"a.idg\" )\nFILE ( \"b.idg\" )\nFILEINFO ( \"c.idg\" )",
         "FILE ( \"a.idg\" )\nFILE ( \"c.idg\" )\nFILEINFO ( \"c.idg\" )"},
        {"FILE without a value is no reference", {"c.idg"}, "FILE ( )\nFILEINFO ( \"c.idg\" )",
         "FILE (\n)\nFILE ( \"c.idg\" )\nFILEINFO ( \"c.idg\" )"},
        // A reference cannot reach out of the folder: only its name part counts.
        {"a way out of the folder is cut to the name", {"secret.idg"},
         "FILE ( \"../../secret.idg\" )\nFILEINFO ( \"none.idg\" )",
         "FILE ( \"secret.idg\" )\nFILEINFO ( \"secret.idg\" )"},
        {"a parent folder is no file", {"b.idg"}, "FILE ( \"x/..\" )\nFILEINFO ( \"b.idg\" )",
         "FILE ( \"b.idg\" )\nFILEINFO ( \"b.idg\" )"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder parent;
        // The model folder lies one level below the temporary one, which leaves room for a file
        // outside it.
        const std::string folder = parent.File("model");
        ASSERT_TRUE(platform::ForceDirectories(folder));
        WriteFile(parent.File("secret.idg"), "outside");
        for (const char* f : c.files) WriteFile(folder + "/" + f, "geometry");
        // Nested, so the walk down the tree is part of every case.
        TIDASFParser parser;
        parser.LoadFromText(std::string("M (\nGROUP (\nOBJECT (\n") + c.model + "\n)\n)\n)\n");
        TIDASFParser::CheckFiles(parser.Root(), folder);
        // The expected members go through the same reader and writer, so the cases can be written
        // in a loose layout and differ just in content.
        TIDASFParser want;
        want.LoadFromText(std::string("M (\nGROUP (\nOBJECT (\n") + c.expected + "\n)\n)\n)\n");
        EXPECT_EQ(parser.SaveToText(), want.SaveToText());
    }
}

TEST(IDASFFiles, NoFolderIsTheCurrentFolder)
{
    TempFolder dir;
    WriteFile(dir.File("b.idg"), "geometry");
    // The current folder belongs to the whole process, so it is put back straight after the call,
    // before the result is checked.
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    TIDASFParser parser;
    parser.LoadFromText("M (\nFILEINFO ( \"b.idg\" )\n)\n");
    TIDASFParser::CheckFiles(parser.Root(), "");
    std::filesystem::current_path(saved);
    EXPECT_EQ(parser.SaveToText(), "M (\r\n  FILE ( \"b.idg\" )\r\n  FILEINFO ( \"b.idg\" )\r\n)\r\n");
}

TEST(IDASFFiles, AttachedFileListHoldsEachNameOnceSortedWithoutFolders)
{
    TIDASFParser parser;
    parser.LoadFromText(Cp(
        "M (\n"
        "  OBJECT (\n    FILE ( \"b.stl\" )\n  )\n"
        "  GROUP (\n    FILE ( \"dir\\A.obj\" )\n    OBJECT (\n      FILE ( \"a.OBJ\" )\n    )\n  )\n"
        "  OBJECT (\n    FILE ( \"C:\\x\\c.idg\" )\n    FILEINFO ( \"z.idg\" )\n  )\n"
        "  OBJECT (\n    FILE ( \"Вал.stl\" )\n    FILE ( \"вал.STL\" )\n  )\n"
        "  OBJECT (\n    FILE ( \"../..\" )\n    FILE ( )\n  )\n"
        ")\n"));
    const auto list = TIDASFParser::GetAttachedFileList(parser.Root());
    // The list comes back as a pointer that may be null, so it is asserted before the loop
    // dereferences it.
    ASSERT_NE(list, nullptr);
    std::vector<std::string> utf8;
    for (const std::string& name : *list) utf8.push_back(platform::ToUtf8(name));
    // "dir\A.obj" and "a.OBJ" are one name, since folders and case do not count, and the spelling
    // met first stays. Case is ignored for Cyrillic too, which merges "Вал.stl" with "вал.STL".
    // FILEINFO's z.idg is not listed, and "../.." and the empty FILE add nothing.
    EXPECT_EQ(utf8, (std::vector<std::string>{"A.obj", "b.stl", "c.idg", "Вал.stl"}));
    EXPECT_EQ(TIDASFParser::GetAttachedFileList(nullptr), nullptr);
}

TEST(IDASFFiles, UpdateAttachedFileListRenamesFileAndFileInfo)
{
    TIDASFParser parser;
    parser.LoadFromText(
        "M (\n"
        "  OBJECT (\n    FILE ( \"A.IDG\" )\n    FILEINFO ( \"dir/b.idb\" )\n  )\n"
        "  GROUP (\n    OBJECT (\n      FILE ( \"c.idg\" )\n      NAME ( \"a.idg\" )\n    )\n  )\n"
        ")\n");
    // The two lists run in parallel: a name found at an index in the first is replaced by the
    // second's entry there. Case and folder are ignored, so "A.IDG" becomes "S_0.idg" and
    // "dir/b.idb" becomes "S_1.idb". The unlisted c.idg stays, as does a NAME that happens to read
    // "a.idg".
    TIDASFParser::UpdateAttachedFileList(parser.Root(), {"a.idg", "b.idb"}, {"S_0.idg", "S_1.idb"});
    EXPECT_EQ(parser.SaveToText(),
              "M (\r\n"
              "  OBJECT (\r\n    FILE ( \"S_0.idg\" )\r\n    FILEINFO ( \"S_1.idb\" )\r\n  )\r\n"
              "  GROUP (\r\n    OBJECT (\r\n      FILE ( \"c.idg\" )\r\n      NAME ( \"a.idg\" )\r\n    )\r\n  )\r\n"
              ")\r\n");
}

TEST(IDASFElementTree, ItemsOutsideTheListRaiseTheListError)
{
    TIDASFElement element;
    // With one child, index 0 is the sole valid one; 1 is the first past the end and -1 lies
    // before the start.
    element.AddChild("ID", {int32_t(1)});
    EXPECT_EQ(element.FGetItem(0)->name, "ID");
    EXPECT_THROW(element.FGetItem(1), platform::EListError);
    EXPECT_THROW(element.FGetItem(-1), platform::EListError);
}

}  // namespace
