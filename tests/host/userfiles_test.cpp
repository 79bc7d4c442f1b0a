// How every command of the real program treats the files the user names:
// names Windows-1251 cannot hold, devices, folders, pipes and FIFOs, outputs
// that cannot be written whole, and a conversion aimed at its own source.
#include "tests/host/hostrun.h"
#include "tests/support/testutil.h"

#include "platform/gdi/metafile.h"
#include "platform/gdi/metafilecanvas.h"

#include <QBuffer>
#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testutil::ProgramRun;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A small sheet picture: a frame and a line.
std::string Emf()
{
    // The inner scope closes and destroys the canvas before the bytes are taken from the sheet.
    // The 200 x 100 given here is the size that the tests reading this picture expect back.
    platform::TMetafile sheet;
    {
        platform::TMetafileCanvas c(sheet, 200, 100);
        c.Rectangle({10, 10, 190, 90});
        c.MoveTo(10, 50);
        c.LineTo(190, 50);
        c.Close();
    }
    return sheet.Bytes();
}

// width x height, every pixel its own colour, so that no encoder makes it small.
std::string Png(int width, int height)
{
    // The products soon exceed a channel, so each is cut to its low eight bits: at x = 199, y =
    // 199 the red value 9552 becomes 80. The uneven pattern matters for the 200 x 200 picture,
    // which has to stay large as a file.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb((x * 37 + y * 11) & 255, (x * y) & 255, (y * 53) & 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Each test starts with a folder of its own that holds one good input of every kind: a metafile, a
// picture, its bitmap text and a document. A test can therefore put a single bad name into an
// otherwise valid command and know what the refusal is about.
class UserFiles : public testing::Test {
protected:
    void SetUp() override
    {
        if (!testutil::WorkbenchBuilt()) GTEST_SKIP() << "the workbench program is not built";
        testutil::WriteFile(File("sheet.emf"), Emf());
        testutil::WriteFile(File("picture.png"), Png(7, 5));
        testutil::WriteFile(File("doc.xml"), "<schema maxid=\"1\"><sheet id=\"0\"></sheet></schema>");
        // The bitmap text is made by the program itself, so the tests of from-text depend on
        // to-text working. Should it fail, the fatal assertion in SetUp keeps the test body from
        // running.
        ASSERT_EQ(hostrun::Run({"image", "to-text", Q(File("picture.png")), "--out", Q(File("picture.txt"))}).status, 0);
    }
    std::string File(const std::string& name) const { return folder_.File(name); }

    testutil::TempFolder folder_;
};

// One line on stderr that names the file and says what is wrong; nothing on stdout.
void ExpectRefused(const ProgramRun& run, const std::string& file, const std::string& why)
{
    // A fatal assertion leaves only this helper, not the calling test, so a loop over many
    // commands goes on with the next one.
    ASSERT_TRUE(run.ran) << "did not finish";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(file), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(why), std::string::npos) << run.err;
}

TEST_F(UserFiles, NamesOutsideWindows1251AreRefusedBeforeAnythingIsTouched)
{
    // Held as "?", each of these names would be another file: the traps.
    for (const char* trap : {"??.emf", "??.png", "??.txt", "??.xml"}) testutil::WriteFile(File(trap), "trap");
    // The trap for commands that take a folder: jp has two characters, so jp + "dir" with each
    // character replaced by "?" would be this folder.
    std::filesystem::create_directory(File("??dir"));
    const std::string jp = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
    const std::string emf = File("sheet.emf"), png = File("picture.png"), txt = File("picture.txt"), xml = File("doc.xml");
    // Each run holds the name once, as its input or as its output, with everything else valid.
    // Where it is the output, a good input comes first, so the command must look at all its names
    // before it begins to work.
    const std::vector<QStringList> runs = {
        {"render", Q(File(jp + ".emf")), "--png", Q(File("out.png"))},
        {"render", Q(emf), "--png", Q(File(jp + ".png"))},
        {"image", "info", Q(File(jp + ".png"))},
        {"image", "to-text", Q(File(jp + ".png"))},
        {"image", "to-text", Q(png), "--out", Q(File(jp + ".txt"))},
        {"image", "from-text", Q(File(jp + ".txt")), Q(File("out.png"))},
        {"image", "from-text", Q(txt), Q(File(jp + ".png"))},
        {"diagram", Q(File(jp + ".emf")), "--png", Q(File("out.png"))},
        {"diagram", Q(emf), "--png", Q(File(jp + ".png"))},
        {"diagram", "--sample-sheet", Q(File(jp + ".emf"))},
        {"convert", Q(File(jp + ".emf")), "--dir", Q(File("conv"))},
        {"convert", Q(emf), "--dir", Q(File(jp + "dir"))},
        {"xml", "check", Q(File(jp + ".xml"))},
        {"xml", "format", Q(xml), Q(File(jp + ".xml"))},
        {"xml", "export", Q(xml), Q(File(jp + ".xml"))},
        {"xml", "import", Q(File(jp + ".xml")), Q(File("out.xml"))},
        {"tour", Q(File(jp + ".xml")), Q(File("tour"))},
        {"tour", Q(xml), Q(File(jp + "dir"))},
        {"schema", "new", Q(File(jp + ".xml"))},
    };
    // No run should put anything here, but the folder has to exist: is_empty throws for a path
    // that is not there.
    std::filesystem::create_directory(File("conv"));
    for (const QStringList& args : runs) {
        SCOPED_TRACE(args.join(' ').toStdString());
        ExpectRefused(hostrun::Run(args), jp, "outside Windows-1251");
    }
    // A changed trap would mean that a command had written to the "?" name; one that had read it
    // would have complained about its content instead of the name.
    for (const char* trap : {"??.emf", "??.png", "??.txt", "??.xml"}) EXPECT_EQ(testutil::ReadFile(File(trap)), "trap");
    EXPECT_TRUE(std::filesystem::is_empty(File("??dir")));
    EXPECT_TRUE(std::filesystem::is_empty(File("conv")));
    for (const char* made : {"out.png", "out.xml", "tour"}) EXPECT_FALSE(std::filesystem::exists(File(made))) << made;
}

TEST_F(UserFiles, DevicesFoldersAndSocketsAreRefusedAsInputs)
{
    // Binding alone creates the entry in the folder; nobody needs to listen. The path has to fit
    // into sun_path, since snprintf cuts a longer one and the socket would then lie under another
    // name than the one tested.
    const std::string socket = File("socket");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Each kind has its own wording. /dev/zero has no end, so a command that began to read it
    // before looking at its kind would not finish, and ExpectRefused would report that.
    const struct {
        std::string input, why;
    } inputs[] = {
        {"/dev/zero", "it is a device, not a file"},
        {folder_.Path() + ".", "it is a folder, not a file"},
        {socket, "it is a socket, not a file"},
    };
    for (const auto& in : inputs) {
        const QString i = Q(in.input);
        // The commands with an output name files that do not exist yet, so the check after the
        // loop can tell whether a refused run created any.
        const std::vector<QStringList> runs = {
            {"xml", "check", i},
            {"xml", "format", i, Q(File("out.xml"))},
            {"xml", "export", i, Q(File("out.xml"))},
            {"xml", "import", i, Q(File("out.xml"))},
            {"render", i, "--png", Q(File("out.png"))},
            {"image", "info", i},
            {"image", "to-text", i},
            {"image", "from-text", i, Q(File("out.png"))},
            {"diagram", i, "--png", Q(File("out.png"))},
            {"convert", i, "--dir", Q(folder_.Path())},
            {"tour", i, Q(File("tour"))},
        };
        for (const QStringList& args : runs) {
            SCOPED_TRACE(args.join(' ').toStdString());
            ExpectRefused(hostrun::Run(args), in.input, in.why);
        }
    }
    ::close(fd);
    for (const char* made : {"out.png", "out.xml", "tour"}) EXPECT_FALSE(std::filesystem::exists(File(made))) << made;
}

// Run by root, the check runs as "nobody", whom the file is closed to.
TEST_F(UserFiles, AFileThatMayNotBeReadSaysSo)
{
    // The file loses all its permissions while the folder is opened to everyone. Without the
    // latter, another user could be stopped at the folder already, and the test would not be about
    // the file.
    testutil::WriteFile(File("secret.png"), Png(7, 5));
    ::chmod(File("secret.png").c_str(), 0);
    ::chmod(folder_.Path().c_str(), 0755);
    hostrun::Options options;
    // Root may read a file whatever its permission bits say, so as root the refusal can be seen
    // only by running the program as another user.
    options.asNobody = ::geteuid() == 0;
    const ProgramRun run = hostrun::Run({"image", "info", Q(File("secret.png"))}, options);
    // Changing the user may itself be impossible in this environment, which says nothing about the
    // workbench. When the test does not run as root, a run that fails to finish is still an error.
    if (options.asNobody && !run.ran) GTEST_SKIP() << "cannot run as nobody here";
    ExpectRefused(run, "cannot open '" + File("secret.png") + "'", "Permission denied");
}

TEST_F(UserFiles, StandardInputAndPipesAreReadToTheirEnd)
{
    const std::string doc = testutil::ReadFile(File("doc.xml"));
    // The same input goes in once as "-" and once as /dev/stdin, since both names must lead to the
    // pipe. The document counts 2 elements, schema and sheet, and 2 attributes, maxid and id.
    // Commands that write a file are expected to print nothing.
    const struct {
        QStringList args;
        std::string input, out;
    } cases[] = {
        {{"xml", "check", "-"}, doc, "elements: 2, attributes: 2\n"},
        {{"xml", "check", "/dev/stdin"}, doc, "elements: 2, attributes: 2\n"},
        {{"xml", "import", "-", Q(File("in.xml"))}, "<r a=\"1\"/>", ""},
        {{"image", "info", "-"}, Png(7, 5), "format: png\nwidth: 7\nheight: 5\n"},
        {{"image", "info", "/dev/stdin"}, Emf(), "format: emf\nwidth: 200\nheight: 100\n"},
        {{"render", "-", "--png", Q(File("stdin.png"))}, Emf(), ""},
        {{"image", "from-text", "-", Q(File("back.png"))}, testutil::ReadFile(File("picture.txt")), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        hostrun::Options options;
        options.input = c.input;
        const ProgramRun run = hostrun::Run(c.args, options);
        ASSERT_TRUE(run.ran);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
    // The import rewrites the document in its own form: the value 1 becomes the character
    // reference &#49;, 49 being the code of "1", the short tag gets a closing tag, and lines end
    // with CR LF.
    EXPECT_EQ(testutil::ReadFile(File("in.xml")), "<r a=\"&#49;\">\r\n</r>\r\n");
    // The sizes come from Emf and from the fixture's 7 x 5 picture. A file that was missing or
    // unreadable would give a null image of size 0 x 0.
    EXPECT_EQ(QImage(Q(File("stdin.png"))).size(), QSize(200, 100));
    EXPECT_EQ(QImage(Q(File("back.png"))).size(), QSize(7, 5));

    // An empty pipe is an empty document, not a cut-off one.
    const ProgramRun empty = hostrun::Run({"xml", "check", "-"});
    ExpectRefused(empty, "standard input", "the document is empty");
}

// A FIFO can be read only once: a command that opened it twice would wait for
// a second writer for ever.
TEST_F(UserFiles, AFifoIsOpenedOnce)
{
    const struct {
        QStringList args;
        std::string content, out;
    } cases[] = {
        {{"image", "info"}, Png(7, 5), "format: png\nwidth: 7\nheight: 5\n"},
        {{"image", "info"}, Emf(), "format: emf\nwidth: 200\nheight: 100\n"},
        {{"xml", "check"}, testutil::ReadFile(File("doc.xml")), "elements: 2, attributes: 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Every pass uses the same name, so the FIFO has to be removed at the end of each or the
        // next mkfifo fails because it exists.
        const std::string fifo = File("fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Opening a FIFO for writing blocks until someone opens it for reading, so this has to
        // happen beside the run and not before it. The thread holds fifo and c by reference and
        // must be joined before they go out of scope.
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd >= 0) {
                (void)!::write(fd, c.content.data(), c.content.size());
                ::close(fd);
            }
        });
        hostrun::Options options;
        // Bounds the failure: a command waiting for a second writer is killed after 20 seconds and
        // shows up as not having run.
        options.timeoutSeconds = 20;
        const ProgramRun run = hostrun::Run(QStringList(c.args) << Q(fifo), options);
        // Lets the writer go should the command never have opened the FIFO.
        const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        // Closed only after the join. If this were the last reader and went earlier, a write still
        // to come would raise SIGPIPE in the test program itself.
        if (release >= 0) ::close(release);
        ::unlink(fifo.c_str());
        // The checks come after the join and the unlink on purpose: a fatal assertion returns at
        // once, and destroying a thread that has not been joined ends the whole test program.
        ASSERT_TRUE(run.ran) << "did not finish";
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

TEST_F(UserFiles, ImageInfoSaysWhatIsWrongWithAPicture)
{
    std::string damaged = Emf();
    // Only a byte near the end is changed. The header stays intact, so the file still begins like
    // a metafile and the fault lies in its records.
    damaged[damaged.size() - 16] = '\x7F';  // a size inside the end record
    testutil::WriteFile(File("damaged.emf"), damaged);
    const ProgramRun run = hostrun::Run({"image", "info", Q(File("damaged.emf"))});
    ExpectRefused(run, "damaged.emf", "cannot read picture");
    // This is Qt's general answer for data it does not know; the user is to be told about the
    // damaged picture instead.
    EXPECT_EQ(run.err.find("Unsupported image format"), std::string::npos) << run.err;
    ExpectRefused(hostrun::Run({"image", "info", Q(File("none.png"))}), "none.png", "No such file or directory");
}

// With a file size limit every write past it fails as on a full disk: the old
// file must stay as it was, and the message give the reason.
TEST_F(UserFiles, AnOutputThatCannotBeWrittenWholeLeavesTheOldFile)
{
    testutil::WriteFile(File("big.png"), Png(200, 200));
    // Made without a limit, because big.txt is an input of the from-text run below and has to be
    // complete.
    ASSERT_EQ(hostrun::Run({"image", "to-text", Q(File("big.png")), "--out", Q(File("big.txt"))}).status, 0);
    testutil::WriteFile(File("big.xml"), "<r v=\"" + std::string(100000, 'x') + "\"></r>");
    // Every run has to produce more than the 4096 bytes allowed, or it would succeed and the
    // refusal would not come. Hence the large sources, such as the attribute of 100000 characters,
    // and the width of 2000 for the small sheet.
    const std::vector<QStringList> runs = {
        {"diagram", Q(File("sheet.emf")), "--png", Q(File("old"))},
        {"render", Q(File("sheet.emf")), "--png", Q(File("old")), "--width", "2000"},
        {"image", "to-text", Q(File("big.png")), "--out", Q(File("old"))},
        {"image", "from-text", Q(File("big.txt")), Q(File("old"))},
        {"xml", "export", Q(File("big.xml")), Q(File("old"))},
        {"xml", "format", Q(File("big.xml")), Q(File("old"))},
    };
    for (const QStringList& args : runs) {
        SCOPED_TRACE(args.join(' ').toStdString());
        // Written anew for each command, so that damage done by one run cannot be mistaken for the
        // work of the next.
        testutil::WriteFile(File("old"), "old content");
        hostrun::Options options;
        options.fileSizeLimit = 4096;
        // "File too large" is the system's text for EFBIG, the error a write gets beyond the
        // limit, so the message must carry the actual cause and not just say that writing failed.
        ExpectRefused(hostrun::Run(args, options), "cannot write '" + File("old") + "'", "File too large");
        EXPECT_EQ(testutil::ReadFile(File("old")), "old content");
    }
}

TEST_F(UserFiles, ConvertNeverWritesOverItsSource)
{
    const std::string source = testutil::ReadFile(File("sheet.emf"));
    std::filesystem::create_directory_symlink(folder_.Path(), File("link"));
    // Three spellings of one folder: its plain path, the path with "." added and a symbolic link
    // inside the folder that points back to it. Comparing the paths as text would not recognise
    // the last two as the source's own folder.
    for (const std::string& dir : {folder_.Path(), File("."), File("link")}) {
        SCOPED_TRACE(dir);
        ExpectRefused(hostrun::Run({"convert", Q(File("sheet.emf")), "--dir", Q(dir)}), "sheet.emf",
                      "would be written over the source");
        EXPECT_EQ(testutil::ReadFile(File("sheet.emf")), source);
    }
    // A refused conversion must not leave its other output behind either, so the refusal has to
    // come before the first file is written.
    EXPECT_FALSE(std::filesystem::exists(File("notes_schema.xml")));
    // Another folder takes the picture.
    std::filesystem::create_directory(File("work"));
    // The picture keeps its name in the target folder, which is why the source's own folder is
    // refused and this one is not.
    const ProgramRun run = hostrun::Run({"convert", Q(File("sheet.emf")), "--dir", Q(File("work"))});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(File("work/sheet.emf")));
    // A pipe cannot be the source: the conversion reads it by name.
    hostrun::Options options;
    options.input = source;
    // The bytes on standard input are those of the good sheet, so only the kind of input can be
    // the reason for the refusal.
    ExpectRefused(hostrun::Run({"convert", "/dev/stdin", "--dir", Q(File("work"))}, options), "/dev/stdin",
                  "needs a regular file");
}

}  // namespace
