// The picture class: every kind of picture by content, sizes, drawing, and
// clear errors; and the workbench's render command built on it.
#include "platform/gdi/picture.h"

#include "platform/exceptions.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/screen.h"
#include "platform/inputfile.h"

#include "tests/gdi/emftestutil.h"
#include "tests/support/testutil.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

// A 40 x 20 test image: left half red, right half blue.
QImage Sample()
{
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 0));
    QPainter p(&img);
    p.fillRect(20, 0, 20, 20, QColor(0, 0, 255));
    return img;
}

// The failure check is an EXPECT because ASSERT can only be used in functions that return void.
// The format name is printed so a missing image plugin can be told apart.
std::string Encode(const QImage& img, const char* format)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buffer, format)) << format;
    return data.toStdString();
}

// Uncompressed true-colour TGA of the first version, without the footer
// that later files carry (Qt reads TGA but does not write it).
std::string Tga(const QImage& img)
{
    // Fields left at zero mean no image ID and no colour map, so pixel data starts right after
    // these 18 bytes.
    std::string s(18, '\0');
    s[2] = 2;
    // Sizes are stored low byte first: a width of 40 becomes 40, 0.
    s[12] = char(img.width() & 0xFF), s[13] = char(img.width() >> 8);
    s[14] = char(img.height() & 0xFF), s[15] = char(img.height() >> 8);
    s[16] = 24;
    s[17] = 0x20;  // top-left origin
    // Rows go top to bottom to match the origin flag, and each pixel is written blue, green, red.
    // The 40 x 20 sample gives 2400 bytes after the header.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            QRgb c = img.pixel(x, y);
            s += char(qBlue(c)), s += char(qGreen(c)), s += char(qRed(c));
        }
    return s;
}

// Compares channel by channel. The wide default tolerance leaves room for JPEG loss and smoothing
// when a picture is scaled.
bool Near(QColor a, QColor b, int tol = 40)
{
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

// Directory order is unspecified, so the names are sorted to pick the same file on every run. A
// missing or empty folder gives an empty string, which the caller must check.
std::string FirstCorpus(const char* sub)
{
    std::filesystem::path dir = testutil::CorpusDir() + sub;
    std::vector<std::string> files;
    if (std::filesystem::is_directory(dir))
        for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files.empty() ? std::string() : files.front();
}

TEST(Picture, RasterFormatsByContent)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    const QImage sample = Sample();
    const std::vector<Case> cases = {
        {"png", Encode(sample, "PNG")},   {"bmp", Encode(sample, "BMP")}, {"jpeg", Encode(sample, "JPEG")},
        {"tiff", Encode(sample, "TIFF")}, {"tga", Tga(sample)},
    };
    testutil::TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name says metafile: the content decides.
        std::string file = dir.File(std::string(c.name) + "-picture.emf");
        testutil::WriteFile(file, c.bytes);
        TPicture pic;
        pic.LoadFromFile(file);
        EXPECT_FALSE(pic.IsMetafile());
        EXPECT_EQ(pic.Width(), 40);
        EXPECT_EQ(pic.Height(), 20);
        QImage out = pic.ToImage(80, 40);
        // At twice the size the colours meet at x = 40. The samples at 20 and 60 lie in the middle
        // of each half, away from any blending at the seam.
        EXPECT_TRUE(Near(out.pixel(20, 20), QColor(255, 0, 0)));
        EXPECT_TRUE(Near(out.pixel(60, 20), QColor(0, 0, 255)));
    }
}

// Qt has no GIF writer, so the file is spelled out as bytes. This also covers loading from memory
// instead of from a file.
TEST(Picture, GifIsRead)
{
    // A 2 x 1 GIF: one red and one blue pixel.
    const unsigned char gif[] = {
        'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 255, ',', 0, 0, 0, 0, 2, 0, 1, 0, 0,
        2, 2, 0x44, 0x0A, 0, ';'};
    TPicture pic;
    pic.LoadFromBytes(std::string(reinterpret_cast<const char*>(gif), sizeof gif));
    // Stops here on a wrong width, because the pixel at x = 1 is read below.
    ASSERT_EQ(pic.Width(), 2);
    QImage img = pic.Image().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(Near(img.pixel(0, 0), QColor(255, 0, 0)));
    EXPECT_TRUE(Near(img.pixel(1, 0), QColor(0, 0, 255)));
}

TEST(Picture, MetafilesAreVectors)
{
    WB_NEED_CORPUS();
    for (const char* sub : {"emf", "wmf"}) {
        SCOPED_TRACE(sub);
        std::string file = FirstCorpus(sub);
        ASSERT_FALSE(file.empty());
        TPicture pic;
        pic.LoadFromFile(file);
        ASSERT_TRUE(pic.IsMetafile());
        // Must be an ASSERT, since the pointer is dereferenced on the next lines.
        ASSERT_NE(pic.Metafile(), nullptr);
        EXPECT_EQ(pic.Width(), pic.Metafile()->Width());
        EXPECT_EQ(pic.Height(), pic.Metafile()->Height());
        EXPECT_GT(pic.Width(), 0);
        // Drawn at any size straight from the records.
        QImage small = pic.ToImage(50, 50), big = pic.ToImage(500, 500);
        EXPECT_EQ(big.width(), 500);
        EXPECT_FALSE(small.isNull());
    }
}

TEST(Picture, WindowsMetafileWithoutPlaceableHeaderIsAPicture)
{
    WB_NEED_CORPUS();
    const std::string placeable = testutil::ReadFile(testutil::CorpusDir() + "wmf/libwmf__arrow01.wmf");
    // The placeable header takes 22 bytes; the file must be longer or nothing would be left after
    // cutting it off.
    ASSERT_GT(placeable.size(), 22u);
    TPicture pic;
    pic.LoadFromBytes(placeable.substr(22));  // the same drawing as a plain Windows metafile
    ASSERT_TRUE(pic.IsMetafile());
    // The header that was cut held the bounding box and the units per inch, so a usable size has
    // to be found without them.
    EXPECT_GT(pic.Width(), 0);
    const QImage image = pic.ToImage(100, 100);
    // Counts pixels that are not white. Asking for more than 1000 of the 10000 catches a blank
    // result and also a drawing scaled down to a speck.
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) inked += image.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_GT(inked, 1000);
}

TEST(Picture, DrawStaysInsideItsRectangle)
{
    TPicture pic;
    pic.Assign(Sample());
    QImage canvas(100, 100, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    // The target covers x 10 to 50 and y 30 to 50, the sample's own size, so red should end and
    // blue begin at x = 30.
    pic.Draw(p, QRectF(10, 30, 40, 20));
    // Painting has to be finished before the pixels are read back.
    p.end();
    EXPECT_TRUE(Near(canvas.pixel(15, 40), QColor(255, 0, 0)));
    EXPECT_TRUE(Near(canvas.pixel(45, 40), QColor(0, 0, 255)));
    // One point five pixels or so beyond each side: left, right, above and below. The comparison
    // is exact, so even faint spill fails.
    for (QPoint outside : {QPoint(5, 40), QPoint(55, 40), QPoint(30, 25), QPoint(30, 55)})
        EXPECT_EQ(QColor(canvas.pixel(outside)), QColor(Qt::white)) << outside.x() << "," << outside.y();
}

TEST(Picture, UnreadableInputIsAClearErrorAndKeepsThePicture)
{
    testutil::TempFolder dir;
    TPicture pic;
    pic.Assign(Sample());
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case fails at a different depth. Forty bytes of PNG keep the signature and the header
    // chunk, 33 bytes together, but no pixels. The last case passes its length of 8 explicitly
    // because the literal contains zero bytes, which would otherwise end the string early.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"text", "this is no picture at all"},
        {"truncated png", Encode(Sample(), "PNG").substr(0, 40)},
        {"emf signature, broken header", std::string("\x01\0\0\0\x08\0\0\0", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir.File("bad.png");
        testutil::WriteFile(file, c.bytes);
        EXPECT_THROW(pic.LoadFromFile(file), EInvalidGraphic);
        EXPECT_EQ(pic.Width(), 40);  // the old picture is still there
    }
    // A path that cannot be read, whether missing or a folder, raises a different exception from
    // readable bytes that are no picture.
    EXPECT_THROW(pic.LoadFromFile(dir.File("missing.emf")), EStreamError);
    EXPECT_THROW(pic.LoadFromFile(dir.Path()), EStreamError);
    EXPECT_FALSE(pic.Empty());
    pic.Clear();
    EXPECT_TRUE(pic.Empty());
    // An empty picture still renders as a plain white image, while a zero side yields a null image
    // instead of an exception.
    EXPECT_TRUE(pic.ToImage(10, 10).pixelColor(5, 5) == QColor(Qt::white));
    EXPECT_TRUE(pic.ToImage(0, 10).isNull());
}

// ---- workbench render ------------------------------------------------------------------

testutil::ProgramRun Workbench(const QStringList& args) { return testutil::RunWorkbench(QStringList{"render"} + args); }

// A picture may come through a pipe; a device is refused before it is read
// (an endless one would never end).
TEST(Picture, LoadsFromAPipeAndRefusesADevice)
{
    const std::string png = Encode(Sample(), "PNG");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Writing happens on its own thread because a pipe holds only a limited amount: a large write
    // would block until someone reads. Closing the write end is what lets the reader see the end
    // of the data.
    std::thread writer([&] {
        (void)!::write(fds[1], png.data(), png.size());
        ::close(fds[1]);
    });
    TPicture pic;
    // Linux exposes open descriptors under this path, so the pipe can be loaded by name like an
    // ordinary file.
    pic.LoadFromFile("/proc/self/fd/" + std::to_string(fds[0]));
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(pic.Width(), Sample().width());
    EXPECT_THROW(pic.LoadFromFile("/dev/zero"), EInputError);
    // The refused device has left the picture from the pipe in place.
    EXPECT_EQ(pic.Width(), Sample().width());
}

TEST(RenderCommand, DrawsAPictureToPng)
{
    if (!std::filesystem::exists(testutil::BinDir() + "workbench")) GTEST_SKIP() << "workbench is not built";
    testutil::TempFolder dir;
    // A 40 x 20 mm frame with one rectangle, made here so the test needs no sample files.
    const std::string emf = dir.File("in.emf");
    // The frame is given in hundredths of a millimetre, so 4000 by 2000 is 40 x 20 mm.
    testutil::WriteFile(emf, emftest::Emf(0, 0, 4000, 2000, {emftest::Rec(EMR_RECTANGLE, {10, 10, 100, 50})}));
    QString out = QString::fromStdString(dir.File("out.png"));
    ASSERT_EQ(Workbench({QString::fromStdString(emf), "--png", out, "--width", "300"}).status, 0);
    QImage png(out);
    ASSERT_EQ(png.width(), 300);
    TPicture pic;
    pic.LoadFromFile(emf);
    // Only the width was passed, so the height must follow the picture's proportions: about 150
    // for a frame twice as wide as high. One pixel is allowed for rounding.
    EXPECT_NEAR(png.height(), 300.0 * pic.Height() / pic.Width(), 1);

    // Default width: the picture's own.
    std::string raster = dir.File("in.bmp");
    testutil::WriteFile(raster, Encode(Sample(), "BMP"));
    ASSERT_EQ(Workbench({QString::fromStdString(raster), "--png", out}).status, 0);
    EXPECT_EQ(QImage(out).size(), QSize(40, 20));
}

// Runs the command with bad arguments and bad inputs in turn, and after each run checks the exit
// status, the message and that the output file is untouched.
TEST(RenderCommand, ErrorsAreOneLineAndLeaveTheOldFile)
{
    if (!std::filesystem::exists(testutil::BinDir() + "workbench")) GTEST_SKIP() << "workbench is not built";
    testutil::TempFolder dir;
    std::string raster = dir.File("in.bmp");
    testutil::WriteFile(raster, Encode(Sample(), "BMP"));
    std::string junk = dir.File("junk.emf");
    testutil::WriteFile(junk, "junk");
    std::string hugeFrame = dir.File("huge.emf");
    // Right minus left is 4294967295 here, more than a signed 32-bit integer can hold, so the size
    // must be rejected rather than wrap around.
    testutil::WriteFile(hugeFrame, emftest::Emf(INT32_MIN, 0, INT32_MAX, 2000, {}));
    std::string out = dir.File("out.png");
    // The old content is plain text, so even a partly written PNG would show up in the comparison.
    testutil::WriteFile(out, "keep me");
    const QString in = QString::fromStdString(raster), o = QString::fromStdString(out);
    // The first seven entries are faulty command lines, where "12x" must not pass as 12. The last
    // three are well-formed but name an input that is missing, is no picture or has an impossible
    // frame.
    const std::vector<QStringList> bad = {
        {},
        {in},
        {in, "--png"},
        {in, "--png", o, "--width", "0"},
        {in, "--png", o, "--width", "12x"},
        {in, "--png", o, "--width", "99999999"},
        {in, "--png", o, "--bogus"},
        {QString::fromStdString(dir.File("missing.emf")), "--png", o},
        {QString::fromStdString(junk), "--png", o},
        {QString::fromStdString(hugeFrame), "--png", o},
    };
    for (const QStringList& args : bad) {
        SCOPED_TRACE(args.join(' ').toStdString());
        testutil::ProgramRun r = Workbench(args);
        EXPECT_EQ(r.status, 1);
        // One line of ours (the platform may add its own notices).
        int ours = 0;
        for (const QString& line : QString::fromStdString(r.err).split('\n'))
            ours += line.startsWith("workbench: ");
        EXPECT_EQ(ours, 1) << r.err;
        EXPECT_EQ(testutil::ReadFile(out), "keep me");
    }
}

}  // namespace
