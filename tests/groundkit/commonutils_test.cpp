/*
 * Checks helpers for free file names, for cleaning file names, for copying and deleting folder
 * trees, and for keeping a window's placement in an ini file. The file tests build real trees in a
 * temporary folder, call the helper and compare what is then on disk, mostly as a set of relative
 * paths from Tree. The placement tests save a widget and compare the ini text, or write such a
 * text and load it into a widget that starts out in another state.
 */
#include "groundkit/commonutils.h"

#include "platform/exceptions.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/fs.h>
#include <set>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::WriteFile;

namespace {

// Literals with other than ASCII letters pass through here to get the text form that the helpers
// take.
std::string W(const char* utf8) { return platform::FromUtf8(utf8); }

// Relative paths of everything under root ("sub/" for folders, "name@" for links).
std::set<std::string> Tree(const std::string& root)
{
    std::set<std::string> out;
    // The iterator does not enter linked folders by default, so a link that points back up the
    // tree ends the walk instead of looping.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        // The link test comes first because is_directory follows a link and would list a linked
        // folder as a real one.
        out.insert(it->is_symlink() ? rel + "@" : it->is_directory() ? rel + "/" : rel);
    }
    return out;
}

TEST(UniqueFilename, FirstNumberAfterStartThatNamesNothing)
{
    testutil::TempFolder dir;
    // The folder is passed once without and once with its '/', and both calls must give the same
    // path.
    const std::string folder = dir.Path().substr(0, dir.Path().size() - 1);  // without trailing '/'
    struct Case { const char* name; std::vector<std::string> existing; int start; std::string file; int counter; };
    // The number tried first is start + 1, padded to six digits. With a start of 999999 the first
    // try is 1000000, which exists, so the result is 1000001.
    const Case cases[] = {
        {"empty folder", {}, -1, "image000000.wmf", 0},
        {"first taken", {"image000000.wmf"}, -1, "image000001.wmf", 1},
        {"a folder of that name takes it too", {"image000000.wmf/"}, -1, "image000001.wmf", 1},
        {"start is one less than the first try", {}, 41, "image000042.wmf", 42},
        {"more than six digits in full", {"image1000000.wmf"}, 999999, "image1000001.wmf", 1000001},
    };
    for (const Case& c : cases) {
        for (const std::string& e : c.existing) {
            if (e.back() == '/') fs::create_directory(dir.File(e)); else WriteFile(dir.File(e), "");
        }
        // A value that no case expects, so a counter left unset is noticed.
        int counter = -99;
        EXPECT_EQ(UniqueFilename(folder, "image", ".wmf", counter, c.start), dir.File(c.file)) << c.name;
        EXPECT_EQ(counter, c.counter) << c.name;
        EXPECT_EQ(UniqueFilename(dir.Path(), "image", ".wmf", c.start), dir.File(c.file)) << c.name;
        fs::remove_all(dir.Path());
        fs::create_directory(dir.Path());
    }
    int counter = 0;
    // In a missing folder the name comes back without a folder or a number, and the counter holds
    // the start value.
    EXPECT_EQ(UniqueFilename(dir.File("missing"), "image", ".bmp", counter, 5), "image.bmp");
    EXPECT_EQ(counter, 5);
    // After INT_MAX there is no next number to try.
    EXPECT_THROW(UniqueFilename(dir.Path(), "image", ".bmp", counter, INT_MAX), platform::Exception);
}

TEST(ReplaceWrongFilenameSymbols, ReplacesEachOfThirteenCharacters)
{
    // A star, a question mark, spaces and letters beyond ASCII are not among the thirteen and must
    // stay.
    const std::string cyrillic = W("Деталь №5 * ?");
    std::string thirteenPairs;
    // The replacement is itself made of two replaced characters. Exactly thirteen pairs must come
    // out, which shows that inserted text is not searched again.
    for (int i = 0; i < 13; ++i) thirteenPairs += "<>";
    struct Case { std::string text, replacement, expected; };
    const Case cases[] = {
        {"a.b/c", "_", "a_b_c"},
        {"a.b/c", "", "abc"},
        {".,/\\:+=|<>;\"'", "<>", thirteenPairs},
        {cyrillic, "_", cyrillic},
        {"", "_", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ReplaceWrongFilenameSymbols(c.text, c.replacement), c.expected) << c.text;
}

class FolderTree : public ::testing::Test {
protected:
    void SetUp() override { MakeTree(); }
    // Can be called again on a partly deleted tree: existing folders are accepted and the files
    // are written anew.
    void MakeTree()
    {
        src_ = dir_.File("x");
        fs::create_directories(src_ + "/sub/deeper");
        WriteFile(src_ + "/a.txt", "a");
        WriteFile(src_ + "/sub/b.txt", "b");
        WriteFile(src_ + "/sub/deeper/c.txt", "c");
    }
    const std::set<std::string> kTree{"a.txt", "sub/", "sub/b.txt", "sub/deeper/", "sub/deeper/c.txt"};
    testutil::TempFolder dir_;
    std::string src_;
};

TEST_F(FolderTree, CopyTakesTheFolderItselfOrOnlyItsContents)
{
    // With false the folder itself is copied, so a.txt ends up as y/x/a.txt.
    CopyDirectory(src_, dir_.File("y"), false);
    std::set<std::string> nested;
    nested.insert("x/");
    for (const std::string& p : kTree) nested.insert("x/" + p);
    EXPECT_EQ(Tree(dir_.File("y")), nested);

    fs::create_directories(dir_.File("z"));
    // Longer than the new content, so leftovers would show if the file were overwritten but not
    // cut to its new length.
    WriteFile(dir_.File("z/a.txt"), "older and longer");
    WriteFile(dir_.File("z/keep.txt"), "k");
    CopyDirectory(src_ + "/", dir_.File("z/"), true);
    std::set<std::string> merged = kTree;
    merged.insert("keep.txt");
    EXPECT_EQ(Tree(dir_.File("z")), merged);
    EXPECT_EQ(ReadFile(dir_.File("z/a.txt")), "a");
    // A copied file keeps its modification time.
    EXPECT_EQ(fs::last_write_time(dir_.File("z/sub/b.txt")), fs::last_write_time(src_ + "/sub/b.txt"));

    // A missing source is passed over without an exception, and no empty target is made.
    CopyDirectory(dir_.File("missing"), dir_.File("w"), true);
    EXPECT_FALSE(fs::exists(dir_.File("w")));
}

TEST_F(FolderTree, CopyTakesLinksAsLinksAndNeverCopiesIntoItself)
{
    fs::create_directory_symlink("..", src_ + "/sub/up");  // a loop when followed
    // The target lies inside the source, so the copy must not take in the backup folder that it is
    // creating.
    CopyDirectory(src_, src_ + "/backup", true);
    std::set<std::string> expected = kTree;
    expected.insert("sub/up@");
    std::set<std::string> withBackup = expected;
    withBackup.insert("backup/");
    for (const std::string& p : expected) withBackup.insert("backup/" + p);
    EXPECT_EQ(Tree(src_), withBackup);
    // The text of the link is copied as it stands, so the relative ".." in the backup points into
    // the backup.
    EXPECT_EQ(fs::read_symlink(src_ + "/backup/sub/up"), "..");

    CopyDirectory(src_ + "/sub", src_ + "/sub", true);  // onto itself: nothing lost
    EXPECT_EQ(ReadFile(src_ + "/sub/b.txt"), "b");
}

TEST_F(FolderTree, DeleteRemovesTheTreeButNoTargetOfALink)
{
    const std::string outside = dir_.File("outside");
    fs::create_directory(outside);
    WriteFile(outside + "/precious.txt", "p");
    // Three kinds of link lie inside the tree: to a folder, to a file and to nothing. Each must be
    // removed as a link, without following it or failing on it.
    fs::create_directory_symlink(outside, src_ + "/sub/link");
    fs::create_symlink(outside + "/precious.txt", src_ + "/filelink");
    fs::create_symlink(dir_.File("nothing"), src_ + "/broken");

    EXPECT_TRUE(DeleteDirectory(src_ + "/", false));
    EXPECT_FALSE(fs::exists(src_));
    EXPECT_EQ(ReadFile(outside + "/precious.txt"), "p");

    // A link given as the folder: the link goes, its target stays.
    fs::create_directory_symlink(outside, dir_.File("toplink"));
    EXPECT_TRUE(DeleteDirectory(dir_.File("toplink"), false));
    // symlink_status looks at the link itself and not at what it points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.File("toplink"))));
    EXPECT_EQ(ReadFile(outside + "/precious.txt"), "p");

    // A missing name, a plain file and an empty name are refused even when asked to go on after
    // failures.
    for (const std::string& name : {dir_.File("missing"), outside + "/precious.txt", std::string()})
        EXPECT_FALSE(DeleteDirectory(name, true)) << name;
    EXPECT_TRUE(fs::exists(outside + "/precious.txt"));
}

// Makes a file undeletable for as long as it lives: immutable, since the
// tests run as root, where folder permissions stop nothing.
class Undeletable {
public:
    explicit Undeletable(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY))
    {
        // The flags are read first so that the others survive, then written back with the
        // immutable bit added. locked_ becomes true if every step worked, and the destructor
        // undoes nothing otherwise.
        locked_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) == 0 &&
                  (flags_ |= FS_IMMUTABLE_FL, ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_) == 0);
    }
    ~Undeletable()
    {
        if (locked_) {
            // The bit has to be cleared again, or neither the next round of the test nor the
            // cleanup of the temporary folder could remove the file.
            flags_ &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    bool Locked() const { return locked_; }

private:
    int fd_;
    int flags_ = 0;
    bool locked_ = false;
};

TEST_F(FolderTree, DeleteStopsAtAFailureOrGoesOnWhenAsked)
{
    struct Case { bool goOn; std::set<std::string> left; };
    // Stopping leaves all that comes after b.txt in name order. Going on removes deeper and z.txt
    // too, but sub stays because b.txt is still in it.
    const Case cases[] = {
        // Entries are taken in name order: a.txt goes before sub/b.txt fails.
        {false, {"sub/", "sub/b.txt", "sub/deeper/", "sub/deeper/c.txt", "sub/z.txt"}},
        {true, {"sub/", "sub/b.txt"}},
    };
    for (const Case& c : cases) {
        MakeTree();
        WriteFile(src_ + "/sub/z.txt", "z");
        // Declared inside the loop so that the file is unlocked before MakeTree writes it again.
        Undeletable lock(src_ + "/sub/b.txt");
        if (!lock.Locked()) GTEST_SKIP() << "cannot make a file undeletable here";
        EXPECT_FALSE(DeleteDirectory(src_, c.goOn)) << c.goOn;
        EXPECT_EQ(Tree(src_), c.left) << c.goOn;
    }
}

TEST(FormPlacement, SavesStateAndPositionOfANormalWindow)
{
    testutil::TempFolder dir;
    const std::string ini = dir.File("forms.ini");
    QWidget form;
    form.move(10, 20);
    form.resize(300, 200);
    SaveFormPlacement(&form, ini, "Main");
    EXPECT_EQ(ReadFile(ini), "[Main]\nFormMaximized=0\nFormPosition=10,20,300,200\n");

    // Only a normal window writes its position.
    WriteFile(ini, "[Main]\nFormMaximized=0\nFormPosition=1,2,3,4\n");
    for (const Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowMinimized}) {
        form.setWindowState(state);
        SaveFormPlacement(&form, ini, "Main");
        EXPECT_EQ(ReadFile(ini), std::string("[Main]\nFormMaximized=") + (state == Qt::WindowMaximized ? "1" : "0") +
                                     "\nFormPosition=1,2,3,4\n");
    }
}

TEST(FormPlacement, LoadAppliesTheItemsThatAreIntegers)
{
    testutil::TempFolder dir;
    const std::string ini = dir.File("forms.ini");
    struct Case { const char* file; bool maximized; QRect geometry; };
    // The items are x, y, width and height. One that is empty, missing or not a number leaves that
    // value of the form as it was: "10,x,300" sets x and width and keeps y = 2 and height = 104.
    // "$10" is hexadecimal for 16, and a fifth item is ignored. A maximized form does not take the
    // stored position.
    const Case cases[] = {
        {"[F]\nFormPosition=10,x,300\n", false, {10, 2, 300, 104}},
        {"[F]\nFormMaximized=0\nFormPosition=11,12,313,214,99\n", false, {11, 12, 313, 214}},
        {"[F]\nFormPosition=5\n", false, {5, 2, 103, 104}},
        {"[F]\nFormPosition=\n", false, {1, 2, 103, 104}},
        {"[F]\nFormPosition= 7,,$10\n", false, {7, 2, 16, 104}},
        {"[F]\nFormMaximized=1\nFormPosition=10,20,300,200\n", true, {1, 2, 103, 104}},
        {"[Other]\nFormMaximized=1\n", false, {1, 2, 103, 104}},
        {"", false, {1, 2, 103, 104}},
    };
    for (const Case& c : cases) {
        // An empty text stands for no ini file at all.
        if (*c.file) WriteFile(ini, c.file); else fs::remove(ini);
        QWidget form;
        form.move(1, 2);
        form.resize(103, 104);
        // The form starts in a state that the case does not expect, so LoadFormPlacement has to
        // change it. This holds even when the section or the file is missing: the form then
        // becomes normal.
        form.setWindowState(c.maximized ? Qt::WindowMinimized : Qt::WindowMaximized);
        LoadFormPlacement(&form, ini, "F");
        EXPECT_EQ(form.isMaximized(), c.maximized) << c.file;
        EXPECT_FALSE(form.isMinimized()) << c.file;
        EXPECT_EQ(QRect(form.pos(), form.size()), c.geometry) << c.file;
    }
}

TEST(FormPlacement, SavedPlacementComesBack)
{
    testutil::TempFolder dir;
    const std::string ini = dir.File(W("окна.ini"));
    QWidget saved;
    // A negative x, as on a screen to the left of the main one, must survive the round trip, as
    // must file and section names beyond ASCII.
    saved.move(-30, 40);
    saved.resize(512, 384);
    SaveFormPlacement(&saved, ini, W("Окно"));
    QWidget loaded;
    LoadFormPlacement(&loaded, ini, W("Окно"));
    EXPECT_EQ(QRect(loaded.pos(), loaded.size()), QRect(-30, 40, 512, 384));
}

}  // namespace
