// The picture formats that loading Groundkit adds to QImageReader, checked on
// files written by ImageMagick and netpbm: every pixel must equal the tool's
// own reading of the same file.
#include "groundkit/pcximage.h"
#include "groundkit/psdimage.h"
#include "groundkit/sgiimage.h"
#include "tests/support/testutil.h"

#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Reader = bool (*)(const QByteArray&, QImage&, std::string*);

// Empty when the tool is not on the search path, and the tests that need it then skip.
QString ConvertTool() { return QStandardPaths::findExecutable("convert"); }

bool Convert(const QStringList& args)
{
    QProcess process;
    process.start(ConvertTool(), args);
    // All three conditions are needed: a tool that hangs for 60 seconds, crashes or ends with an
    // error code counts as failed.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// 7 x 5 (an odd width, so bit rows need padding) in six colours, or two,
// with graded transparency when asked.
QImage SourcePicture(bool withAlpha, int colourCount = 6)
{
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 128, 0), qRgb(0, 0, 255),
                            qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(200, 150, 40)};
    QImage image(7, 5, withAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            // Each row shifts the colours by two, so neighbouring rows differ when there are three
            // or six colours. With six, pixel (3, 1) has index 5, the last colour.
            const QRgb c = colours[(x + 2 * y) % colourCount];
            // Alpha runs through 255, 205, 155, 105 and 55. It does not reach 0, so every pixel
            // keeps a colour that can be compared.
            image.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), withAlpha ? 255 - 50 * ((x + y) % 5) : 255));
        }
    return image;
}

// Differences above the tolerance, as text; fully transparent pixels
// compare by alpha only.
std::string Differences(const QImage& actual, const QImage& expected, int tolerance)
{
    // Has to come first, since the loop takes its bounds from the actual picture and would read
    // outside a smaller expected one.
    if (actual.size() != expected.size()) return "size differs";
    // One common format lets indexed, RGB and deeper pictures be compared pixel by pixel.
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32), e = expected.convertToFormat(QImage::Format_ARGB32);
    std::string out;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = e.pixel(x, y);
            const bool clear = qAlpha(p) == 0 && qAlpha(q) == 0;
            // The tolerance covers the colours, while alpha has to match exactly.
            const bool same = clear || (std::abs(qRed(p) - qRed(q)) <= tolerance && std::abs(qGreen(p) - qGreen(q)) <= tolerance &&
                                        std::abs(qBlue(p) - qBlue(q)) <= tolerance && qAlpha(p) == qAlpha(q));
            if (!same)
                out += "(" + std::to_string(x) + "," + std::to_string(y) + ") " + QString::number(p, 16).toStdString() +
                       " vs " + QString::number(q, 16).toStdString() + "; ";
        }
    return out;
}

// One row of the table below: how to make the file, and what the picture read from it must equal.
// The members with defaults are given by position, so their order matters to the rows.
struct Case {
    const char* name;
    const char* ext;
    // Placed between the input and the output name for convert, and before the input name for
    // netpbm.
    QStringList args;
    bool alpha;         // made from the transparent source
    bool lossless;      // must also equal the source
    int tolerance = 0;  // against the tool's own reading; -1: the tool misreads its own file
    int colours = 6;
    bool netpbm = false;  // written by ppmtopcx, read back by pcxtoppm (else ImageMagick)
    // Colours written blended over white, as Photoshop stores a transparent
    // composite; read back they must be the source's again, within rounding.
    bool matted = false;
};

QImage BlendedOverWhite(const QImage& image)
{
    QImage out = image;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = out.pixel(x, y);
            const int a = qAlpha(p);
            // Adding 127 rounds to nearest. Black with alpha 205 gives (0 + 255 * 50 + 127) / 255
            // = 50, and with alpha 255 a colour stays as it is.
            const auto blend = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            out.setPixel(x, y, qRgba(blend(qRed(p)), blend(qGreen(p)), blend(qBlue(p)), a));
        }
    return out;
}

// Runs a netpbm filter from a file into a file.
bool Netpbm(const QString& tool, const QStringList& args, const QString& in, const QString& out)
{
    QProcess process;
    // The filter writes its picture to standard output, so the redirection must be in place before
    // the start.
    process.setStandardOutputFile(out);
    process.start(QStandardPaths::findExecutable(tool), args + QStringList{in});
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class ImageFormats : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so a machine without the tools reports
        // skipped tests and not failures.
        if (ConvertTool().isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
        if (GetParam().netpbm && QStandardPaths::findExecutable("ppmtopcx").isEmpty())
            GTEST_SKIP() << "netpbm is not installed";
    }
    testutil::TempFolder folder_;
};

// The source picture is saved in a plain format, and the tool turns it into the format under test.
// The tool then reads its own file back into an oracle picture. Qt reads the same file through
// QImageReader, and the result is compared with the oracle, with the source, or with both, as the
// case says.
TEST_P(ImageFormats, ReadsWhatTheToolWrote)
{
    const Case& c = GetParam();
    const QImage source = SourcePicture(c.alpha, c.colours);
    const QString src = QString::fromStdString(folder_.File(c.netpbm ? "source.ppm" : "source.png"));
    // The tool gets the blended colours, while the comparison further down uses the unblended
    // source, so the reader has to take the white out again.
    ASSERT_TRUE((c.matted ? BlendedOverWhite(source) : source).save(src, c.netpbm ? "PPM" : "PNG"));
    const QString file = QString::fromStdString(folder_.File(std::string("picture.") + c.ext));
    const QString oracle = QString::fromStdString(folder_.File(c.netpbm ? "oracle.ppm" : "oracle.png"));
    if (c.netpbm) {
        ASSERT_TRUE(Netpbm("ppmtopcx", c.args, src, file));
        ASSERT_TRUE(Netpbm("pcxtoppm", {}, file, oracle));
    } else {
        ASSERT_TRUE(Convert(QStringList{src} + c.args + QStringList{file}));
        // With a tolerance of -1 no oracle is made, and the source is the one picture left to
        // compare with.
        if (c.tolerance >= 0) {
            ASSERT_TRUE(Convert({file + "[0]", "-depth", "8", "png32:" + oracle}));  // [0]: a PSD's composite
        }
    }

    // The file goes through QImageReader and not straight to a format's own function, so the
    // registration of the format is tested as well.
    QImageReader reader(file);
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    if (c.tolerance >= 0) {
        EXPECT_EQ(Differences(image, QImage(oracle), c.tolerance), "");
    }
    if (c.lossless) {
        // Rounding a blended colour is off by up to half a step, and removing the white at the
        // lowest alpha, 55, multiplies that by 255 / 55, about 4.6. This gives about 2.3, hence a
        // tolerance of 3.
        EXPECT_EQ(Differences(image, source, c.matted ? 3 : 0), "");
    }
    // Holds both ways: an opaque source must not come back with an alpha channel.
    EXPECT_EQ(image.hasAlphaChannel(), c.alpha);
}

// The number of colours picks the kind of file: two colours fit 1 bit, three fit 2 bits and six
// need 4 bits. The grey and CMYK rows are not lossless, because the conversion changes the
// colours, so they are compared with the tool's reading alone. The last argument turns each row's
// name into the test's name, so the names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, ImageFormats,
    testing::Values(Case{"pcx_truecolour", "pcx", {"-type", "TrueColor"}, false, true, 0},
                    Case{"pcx_truecolour_alpha", "pcx", {"-type", "TrueColorAlpha"}, true, true, 0},
                    Case{"pcx_palette", "pcx", {"-type", "Palette"}, false, true, 0},
                    Case{"pcx_1bit", "pcx", {}, false, true, 0, 2, true},
                    Case{"pcx_1bit_3planes", "pcx", {}, false, true, 0, 6, true},
                    Case{"pcx_1bit_4planes", "pcx", {"-planes", "4"}, false, true, 0, 6, true},
                    Case{"pcx_2bit", "pcx", {"-packed"}, false, true, 0, 3, true},
                    Case{"pcx_4bit", "pcx", {"-packed"}, false, true, 0, 6, true},
                    Case{"sgi_rle", "sgi", {"-compress", "RLE"}, false, true, 0},
                    Case{"sgi_plain", "sgi", {"-compress", "None"}, false, true, 0},
                    Case{"sgi_alpha", "sgi", {}, true, true, 0},
                    Case{"sgi_grey", "sgi", {"-colorspace", "Gray"}, false, false, 0},
                    Case{"sgi_16bit", "sgi", {"-depth", "16"}, false, true, 0},
                    Case{"psd_rle", "psd", {"-compress", "RLE"}, false, true, 0},
                    Case{"psd_plain", "psd", {"-compress", "None"}, false, true, 0},
                    Case{"psd_alpha", "psd", {"-compress", "RLE"}, true, true, -1, 6, false, true},
                    Case{"psd_grey", "psd", {"-colorspace", "Gray"}, false, false, 0},
                    Case{"psd_cmyk", "psd", {"-colorspace", "CMYK"}, false, false, 1},
                    Case{"psd_palette", "psd", {"-type", "Palette"}, false, true, -1},
                    Case{"psd_16bit", "psd", {"-depth", "16"}, false, true, 0},
                    Case{"tiff", "tif", {}, false, true, 0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A file written by ImageMagick, as bytes, for the damage tests.
QByteArray Sample(const testutil::TempFolder& folder, const char* ext, const QStringList& args = {})
{
    const QString png = QString::fromStdString(folder.File("s.png"));
    const QString file = QString::fromStdString(folder.File(std::string("s.") + ext));
    // A failure at either step gives an empty array, which the damage tests check for before they
    // use the bytes.
    if (!SourcePicture(false).save(png, "PNG") || !Convert(QStringList{png} + args + QStringList{file})) return {};
    return QByteArray::fromStdString(testutil::ReadFile(file.toStdString()));
}

// One way to spoil a good sample. The change works on the bytes in place, and reason is the exact
// error text the reader must then give.
struct Damage {
    const char* ext;
    QStringList args;
    Reader read;
    std::function<void(QByteArray&)> change;
    const char* reason;
};

// High byte first, as SGI and PSD headers store their numbers: 30001 is written as 75 31 in
// hexadecimal. PCX stores the low byte first, so its cases set the bytes by hand.
void PutBE16(QByteArray& b, int at, int v) { b[at] = char(v >> 8), b[at + 1] = char(v); }
void PutBE32(QByteArray& b, int at, quint32 v) { for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (24 - 8 * i)); }

TEST(ImageFormatDamage, MalformedFilesAreErrors)
{
    if (ConvertTool().isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    testutil::TempFolder folder;
    // Each change hits one check. For PCX, 40 9C is 40000 with the low byte first, one byte per
    // line cannot hold seven pixels, and a cut at 140 leaves 12 bytes after the 128-byte header.
    // For SGI, the offset table starts at 512, right after the header, and a cut at 600 leaves 88
    // bytes where three channels of 7 x 5 need 105.
    const Damage cases[] = {
        {"pcx", {}, ReadPcxImage, [](QByteArray& b) { b[8] = char(0x40), b[9] = char(0x9C); }, "picture too large"},  // xmax 40000
        {"pcx", {}, ReadPcxImage, [](QByteArray& b) { b[66] = 1, b[67] = 0; }, "line too short for the width"},
        {"pcx", {}, ReadPcxImage, [](QByteArray& b) { b.truncate(140); }, "picture data truncated"},
        {"sgi", {"-compress", "RLE"}, ReadSgiImage, [](QByteArray& b) { PutBE16(b, 6, 30001); }, "picture too large"},
        {"sgi", {"-compress", "RLE"}, ReadSgiImage, [](QByteArray& b) { PutBE32(b, 512, 0x7FFFFFF0); }, "bad row offset"},
        {"sgi", {"-compress", "RLE"}, ReadSgiImage, [](QByteArray& b) { PutBE16(b, 10, 5); }, "more than four channels"},
        {"sgi", {"-compress", "None"}, ReadSgiImage, [](QByteArray& b) { b.truncate(600); }, "picture data truncated"},
        {"psd", {}, ReadPsdImage, [](QByteArray& b) { PutBE32(b, 18, 30001); }, "picture too large"},
        {"psd", {}, ReadPsdImage, [](QByteArray& b) { PutBE16(b, 24, 9); }, "colour mode not supported"},  // Lab
        {"psd", {"-compress", "RLE"}, ReadPsdImage, [](QByteArray& b) { b.truncate(b.size() - 3); }, "picture data truncated"},
    };
    for (const Damage& d : cases) {
        QByteArray bytes = Sample(folder, d.ext, d.args);
        ASSERT_FALSE(bytes.isEmpty()) << d.ext;
        QImage image;
        std::string error;
        // The sample has to be readable before the change. Otherwise the refusal below could have
        // another cause than the damage.
        ASSERT_TRUE(d.read(bytes, image, &error)) << d.ext << ": " << error;
        d.change(bytes);
        // Emptied so that the check below shows that the failed read put no picture there.
        image = QImage();
        EXPECT_FALSE(d.read(bytes, image, &error)) << d.ext << " " << d.reason;
        EXPECT_EQ(error, d.reason) << d.ext;
        EXPECT_TRUE(image.isNull());
    }
}

// Every cut of a good file is read to the end or refused, never past it;
// a cut inside the header or the first half of the data is refused.
TEST(ImageFormatDamage, CutFilesAreRefused)
{
    if (ConvertTool().isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    testutil::TempFolder folder;
    const std::pair<QByteArray, Reader> files[] = {
        {Sample(folder, "pcx", {"-type", "TrueColor"}), ReadPcxImage},
        {Sample(folder, "sgi", {"-compress", "RLE"}), ReadSgiImage},
        {Sample(folder, "psd", {"-compress", "RLE"}), ReadPsdImage},
    };
    for (const auto& [bytes, read] : files) {
        ASSERT_FALSE(bytes.isEmpty());
        // Starts at 0, so an empty input is covered too, and stops one byte short of the whole
        // file.
        for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
            QImage image;
            // The error text is optional: null is passed for it here.
            const bool ok = read(bytes.left(cut), image, nullptr);
            // Past the middle either answer is accepted, since a reader may already have all it
            // needs.
            if (cut <= bytes.size() / 2) {
                EXPECT_FALSE(ok) << "cut at " << cut;
            }
            // The returned value and the picture must agree at every cut: success with a null
            // image, or a refusal that leaves a picture, is an error.
            EXPECT_EQ(ok, !image.isNull());
        }
    }
}

TEST(ImageFormatRegistration, ReadersAreFoundByNameAndContent)
{
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    for (const char* format : {"pcx", "sgi", "rgb", "psd", "tga", "tiff"}) EXPECT_TRUE(formats.contains(format)) << format;

    if (ConvertTool().isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    testutil::TempFolder folder;
    for (const char* ext : {"pcx", "sgi", "psd"}) {
        // The ending .dat names no format, so the reader has to be chosen by the content of the
        // file.
        const std::string misnamed = folder.File(std::string(ext) + ".dat");
        testutil::WriteFile(misnamed, Sample(folder, ext).toStdString());
        QImageReader reader(QString::fromStdString(misnamed));
        EXPECT_EQ(reader.format(), QByteArray(ext));
        EXPECT_EQ(reader.read().size(), QSize(7, 5)) << ext;
    }
}

TEST(ImageFormatRegistration, AnUnregisteredReaderIsNotUsed)
{
    if (ConvertTool().isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    testutil::TempFolder folder;
    const std::string file = folder.File("p.pcx");
    testutil::WriteFile(file, Sample(folder, "pcx").toStdString());
    // Registration holds for the whole process. The result is therefore kept in a variable and the
    // format is registered again before anything is checked, so that later tests find it in place.
    UnregisterPcxImageFormat();
    const bool readWhileOff = !QImage(QString::fromStdString(file)).isNull();
    RegisterPcxImageFormat();
    EXPECT_FALSE(readWhileOff);
    // Reading works again, which shows that the format can be taken out and put back.
    EXPECT_FALSE(QImage(QString::fromStdString(file)).isNull());
}

}  // namespace
