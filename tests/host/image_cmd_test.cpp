// workbench image, run as the user runs it: the real program, its output and
// exit status, and the files it writes.
#include "tests/support/testutil.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using Outcome = testutil::ProgramRun;

// GoogleTest builds a new fixture for each test, so every test has its own folder_ and files of
// the same name in two tests do not meet.
class ImageCommand : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests need no check of
        // their own.
        if (!testutil::WorkbenchBuilt()) GTEST_SKIP() << "the workbench program is not built";
    }

    Outcome Workbench(const QStringList& args) const { return testutil::RunWorkbench(args); }

    QString File(const std::string& name) const { return QString::fromStdString(folder_.File(name)); }

    // 7 x 5, every pixel a colour of its own.
    static QImage Picture()
    {
        // All channels stay within 0 to 255: at x = 6, y = 4 the colour is (240, 200, 75). Red and
        // blue follow x alone and green follows y alone, so swapped rows, columns or channels
        // change the pixels.
        QImage image(7, 5, QImage::Format_RGB32);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) image.setPixel(x, y, qRgb(40 * x, 50 * y, 255 - 30 * x));
        return image;
    }

    // The picture in the given format; PCX and TGA are written by
    // ImageMagick, false when it is missing.
    bool WritePicture(const QString& file, const QByteArray& format) const
    {
        // PNG comes straight from Qt. For the others the picture is first saved as source.png,
        // which convert then turns into the format that the extension of the target file names.
        const QImage image = Picture();
        if (format == "png") return image.save(file, "PNG");
        const QString convert = QStandardPaths::findExecutable("convert");
        if (convert.isEmpty() || !image.save(File("source.png"), "PNG")) return false;
        QProcess process;
        process.start(convert, {File("source.png"), "-type", "TrueColor", "-orient", "TopLeft", file});
        return process.waitForFinished(60000) && process.exitCode() == 0;
    }

    testutil::TempFolder folder_;
};

// One line on stderr, naming what went wrong.
void ExpectOneLineError(const Outcome& run, const std::string& mention)
{
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // This has to stop an empty message before the next check: with size 0, size() - 1 wraps round
    // to npos, which is also what find returns when there is no newline, so the two would compare
    // equal.
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find(mention), std::string::npos) << run.err;
}

TEST_F(ImageCommand, InfoTellsFormatAndSize)
{
    for (const char* format : {"png", "pcx", "tga"}) {
        // The format name serves three times: as the file extension, as the choice in WritePicture
        // and as the word expected in the output.
        const QString file = File(std::string("picture.") + format);
        if (!WritePicture(file, format)) GTEST_SKIP() << "ImageMagick's convert is not installed";
        const Outcome run = Workbench({"image", "info", file});
        EXPECT_EQ(run.status, 0) << format << ": " << run.err;
        EXPECT_EQ(run.out, std::string("format: ") + format + "\nwidth: 7\nheight: 5\n");
    }
}

TEST_F(ImageCommand, BitmapTextRoundTripKeepsEveryPixel)
{
    for (const char* format : {"png", "tga"}) {
        const QString picture = File(std::string("picture.") + format);
        if (!WritePicture(picture, format)) GTEST_SKIP() << "ImageMagick's convert is not installed";
        // Both formats use the same two names, so the second pass writes over the text and the
        // picture of the first.
        const QString text = File("picture.txt"), back = File("back.png");
        const Outcome toText = Workbench({"image", "to-text", picture, "--out", text});
        ASSERT_EQ(toText.status, 0) << format << ": " << toText.err;
        const Outcome fromText = Workbench({"image", "from-text", text, back});
        ASSERT_EQ(fromText.status, 0) << format << ": " << fromText.err;

        const QImage expected = Picture();
        const QImage actual = QImage(back).convertToFormat(QImage::Format_RGB32);
        // An image that could not be loaded is null and has size 0 x 0, so this stops the test
        // before pixels outside the image are read.
        ASSERT_EQ(actual.size(), QSize(7, 5)) << format;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) EXPECT_EQ(actual.pixel(x, y), expected.pixel(x, y)) << format << " " << x << "," << y;
    }
}

TEST_F(ImageCommand, MissingAndUnreadableFilesAreOneLineErrors)
{
    testutil::WriteFile(folder_.File("broken.png"), "not a picture at all");
    testutil::WriteFile(folder_.File("broken.txt"), "no bitmap text");
    const QString missing = File("missing.png"), broken = File("broken.png");
    const struct {
        QStringList args;
        std::string mention;
    } cases[] = {
        {{"image", "info", missing}, "missing.png"},
        {{"image", "info", broken}, "broken.png"},
        {{"image", "to-text", missing}, "missing.png"},
        {{"image", "to-text", broken}, "broken.png"},
        {{"image", "from-text", File("missing.txt"), File("out.png")}, "missing.txt"},
        {{"image", "from-text", File("broken.txt"), File("out.png")}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        ExpectOneLineError(Workbench(c.args), c.mention);
    }
    // Both from-text cases name out.png as their target, so a failed conversion must not leave
    // even a partial picture there.
    EXPECT_FALSE(QFile::exists(File("out.png")));
}

}  // namespace
