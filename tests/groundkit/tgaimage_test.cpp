// The TGA reader, on files written by ImageMagick and netpbm (every pixel must
// equal the source picture or netpbm's own reading) and on small files made here
// for the layouts ImageMagick does not write.
#include "groundkit/tgaimage.h"
#include "tests/support/testutil.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Gives an empty string when the program is not on the search path; the tests below take that as
// the sign to skip themselves.
QString ConvertTool() { return QStandardPaths::findExecutable("convert"); }

// Waits up to 60 seconds. A program that could not start also makes waitForFinished return false,
// and the exit status is asked before the exit code because the code means nothing after a crash.
bool Convert(const QStringList& args)
{
    QProcess process;
    process.start(ConvertTool(), args);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// 7 x 5 in six colours, so no two neighbours match and a flipped or shifted
// row shows; with graded transparency when asked.
QImage SourcePicture(bool withAlpha)
{
    const QRgb colours[] = {qRgb(255, 0, 0),     qRgb(0, 128, 0), qRgb(0, 0, 255),
                            qRgb(255, 255, 255), qRgb(0, 0, 0),   qRgb(200, 150, 40)};
    QImage image(7, 5, withAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            // A step right moves the index by 1 and a step down by 2, never by a multiple of 6.
            // Row 0 starts at index 0 (red), row 1 at index 2 (blue), and pixel (6, 4) has index
            // 14 % 6 = 2.
            const QRgb c = colours[(x + 2 * y) % 6];
            // The alpha runs through 255, 205, 155, 105 and 55. It never reaches 0, so the colour
            // of each source pixel still counts in Differences.
            image.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), withAlpha ? 255 - 50 * ((x + y) % 5) : 255));
        }
    return image;
}

// Pixels that differ, as text; fully transparent pixels compare by alpha only.
std::string Differences(const QImage& actual, const QImage& expected)
{
    // The loop takes its bounds from one picture only, so the sizes have to agree first. An empty
    // result means equal, which lets the tests compare with "" and print the list of pixels on
    // failure.
    if (actual.size() != expected.size()) return "size differs";
    // Both sides go to one format, so a palette or opaque picture can be set against an ARGB one;
    // pixels without alpha become 255.
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32), e = expected.convertToFormat(QImage::Format_ARGB32);
    std::string out;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = e.pixel(x, y);
            if (p != q && !(qAlpha(p) == 0 && qAlpha(q) == 0))
                out += "(" + std::to_string(x) + "," + std::to_string(y) + ") " + QString::number(p, 16).toStdString() +
                       " vs " + QString::number(q, 16).toStdString() + "; ";
        }
    return out;
}

// The version 2 footer without extension or developer areas.
QByteArray Footer(quint32 extensionOffset = 0)
{
    // Two 32-bit offsets, the extension area and then the developer area, which stays 0. The first
    // is written low byte first: 34 becomes 0x22, 0, 0, 0. With the 17 characters of the signature
    // and a closing zero the footer has 26 bytes.
    QByteArray footer(8, '\0');
    for (int i = 0; i < 4; ++i) footer[i] = char(extensionOffset >> (8 * i));
    return footer.append("TRUEVISION-XFILE.", 17).append('\0');
}

// netpbm's reading of a TGA file, with its alpha when asked: a reader of
// its own, to set ours against.
QImage NetpbmReading(const testutil::TempFolder& folder, const QString& file, bool alpha)
{
    const QString ppm = QString::fromStdString(folder.File("oracle.ppm"));
    const QString pgm = QString::fromStdString(folder.File("oracle.pgm"));
    QProcess process;
    // tgatoppm writes the colours to its standard output and the alpha to a separate PGM, so the
    // two are joined again below. The file names are fixed: a second call in the same folder
    // replaces the first result.
    process.setStandardOutputFile(ppm);
    process.start(QStandardPaths::findExecutable("tgatoppm"), (alpha ? QStringList{"-alphaout=" + pgm} : QStringList{}) << file);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
    QImage image = QImage(ppm).convertToFormat(QImage::Format_ARGB32);
    const QImage alphas = alpha ? QImage(pgm) : QImage();
    // A PGM that is missing or unreadable loads as a null picture of size 0 x 0, so this check
    // covers that too. Callers get a null picture for each failure.
    if (alpha && alphas.size() != image.size()) return {};
    for (int y = 0; alpha && y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            // For a grey pixel qGray gives back the grey level itself, so the PGM's value becomes
            // the alpha unchanged.
            image.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), qGray(alphas.pixel(x, y))));
        }
    return image;
}

// What a file read must equal besides netpbm's reading: nothing more, the
// source picture, or the source mirrored (netpbm ignores a right-to-left
// origin, so there it is the only check).
enum class Also { Nothing, Source, Mirrored };

// One row of the table below. The flag alpha selects the source picture, asks netpbm for its alpha
// and is also the expected hasAlphaChannel of the result. The last two flags may be left out.
struct FileCase {
    const char* name;
    QStringList args;
    bool alpha;  // made from the transparent source
    Also also;
    bool netpbm = false;  // written by ppmtotga from a PPM (else ImageMagick)
    bool footer = false;  // a version 2 footer appended, as other programs write
};

// GoogleTest finds this by its name and the argument type, and so shows the case's name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

// A skip in SetUp keeps the test body from running, so ReadsThePicture can count on convert and
// tgatoppm being there.
class TgaFiles : public testing::TestWithParam<FileCase> {
protected:
    void SetUp() override
    {
        if (ConvertTool().isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
        if (QStandardPaths::findExecutable("tgatoppm").isEmpty()) GTEST_SKIP() << "netpbm is not installed";
    }
    // GoogleTest builds a new fixture for each case, so each works in a TempFolder object of its
    // own although the file names repeat.
    testutil::TempFolder folder_;
};

// Read through QImageReader by the file name, as every picture loader does:
// the registered reader must be the one that takes the file. This version
// of ImageMagick marks the rows that it writes top first as bottom first
// (unless told the origin), so its bottom-left files are set against
// netpbm's reading only.
TEST_P(TgaFiles, ReadsThePicture)
{
    const FileCase& c = GetParam();
    const QImage source = SourcePicture(c.alpha);
    // ppmtotga reads PPM, which holds no alpha, so the netpbm cases must keep alpha false. PNG
    // carries the transparency for convert.
    const QString src = QString::fromStdString(folder_.File(c.netpbm ? "source.ppm" : "source.png"));
    const QString file = QString::fromStdString(folder_.File("picture.tga"));
    ASSERT_TRUE(source.save(src, c.netpbm ? "PPM" : "PNG"));
    if (c.netpbm) {
        QProcess process;
        process.setStandardOutputFile(file);
        // ppmtotga wants its options before the input file and writes to standard output; convert
        // takes the input first, then the options, then the output file.
        process.start(QStandardPaths::findExecutable("ppmtotga"), c.args + QStringList{src});
        ASSERT_TRUE(process.waitForFinished(60000) && process.exitCode() == 0);
    } else {
        ASSERT_TRUE(Convert(QStringList{src} + c.args + QStringList{file}));
    }
    // Appended before the oracle is made, so both readers meet the same bytes. The extension
    // offset is 0, so the footer must not change the picture.
    if (c.footer) testutil::WriteFile(file.toStdString(), testutil::ReadFile(file.toStdString()) + Footer().toStdString());
    const QImage oracle = NetpbmReading(folder_, file, c.alpha);
    ASSERT_FALSE(oracle.isNull());

    QImageReader reader(file);
    // The format and the size are asked for before the pixels, so read() must still deliver the
    // whole picture after the reader has looked at the header.
    EXPECT_EQ(reader.format(), QByteArray("tga"));
    EXPECT_EQ(reader.size(), QSize(7, 5));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    if (c.also != Also::Mirrored) {
        EXPECT_EQ(Differences(image, oracle), "");
    }
    if (c.also != Also::Nothing) {
        // Mirrored flips left and right only; a picture that also came out upside down would fail
        // here.
        EXPECT_EQ(Differences(image, c.also == Also::Mirrored ? source.mirrored(true, false) : source), "");
    }
    // The pixel comparison cannot tell an opaque picture from one with an alpha channel full of
    // 255, so the format is checked separately.
    EXPECT_EQ(image.hasAlphaChannel(), c.alpha);
}

const QStringList kTopLeft{"-orient", "TopLeft"};

// The grey cases say Nothing because the conversion to grey changes the colours, which leaves
// netpbm's reading as the only measure. The two flags at the end of a case are netpbm and footer,
// in that order. The names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, TgaFiles,
    testing::Values(
        FileCase{"truecolour", QStringList{"-type", "TrueColor"} + kTopLeft, false, Also::Source},
        FileCase{"truecolour_alpha", QStringList{"-type", "TrueColorAlpha"} + kTopLeft, true, Also::Source},
        FileCase{"truecolour_footer", QStringList{"-type", "TrueColor"} + kTopLeft, false, Also::Source, false, true},
        FileCase{"rle", QStringList{"-type", "TrueColor", "-compress", "RLE"} + kTopLeft, false, Also::Source},
        FileCase{"rle_alpha", QStringList{"-type", "TrueColorAlpha", "-compress", "RLE"} + kTopLeft, true, Also::Source},
        FileCase{"grey", QStringList{"-colorspace", "Gray"} + kTopLeft, false, Also::Nothing},
        FileCase{"grey_rle", QStringList{"-type", "Grayscale", "-compress", "RLE"} + kTopLeft, false, Also::Nothing},
        FileCase{"palette", QStringList{"-type", "Palette"} + kTopLeft, false, Also::Source},
        FileCase{"palette_rle", QStringList{"-type", "Palette", "-compress", "RLE"} + kTopLeft, false, Also::Source},
        FileCase{"top_right", {"-type", "TrueColor", "-orient", "TopRight"}, false, Also::Mirrored},
        FileCase{"bottom_left", {"-type", "TrueColor"}, false, Also::Nothing},
        FileCase{"bottom_left_rle_alpha", {"-type", "TrueColorAlpha", "-compress", "RLE"}, true, Also::Nothing},
        FileCase{"bottom_left_palette", {"-type", "Palette"}, false, Also::Nothing},
        FileCase{"netpbm_truecolour", {"-rgb", "-norle"}, false, Also::Source, true},
        FileCase{"netpbm_rle", {"-rgb"}, false, Also::Source, true},
        FileCase{"netpbm_palette_rle", {"-cmap"}, false, Also::Source, true},
        FileCase{"netpbm_palette_footer", {"-cmap", "-norle"}, false, Also::Source, true, true}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// A 2 x 2 file: the 18-byte header, a colour map and the pixel bytes.
struct MadeFile {
    // The types used here are 1 for colour-mapped, 2 for true colour, 3 for grey and 10 for
    // run-length coded true colour. In the descriptor the low four bits count the attribute bits,
    // 0x10 means right to left and 0x20 top row first; 0x28 is thus top row first with 8 attribute
    // bits.
    int type, depth, descriptor;
    QByteArray map;  // empty: none
    // mapFirst must stay below 256, as Bytes writes 0 for its high byte.
    int mapFirst, mapBits;
    QByteArray pixels;
    QByteArray tail;  // extension area and footer, when any

    QByteArray Bytes() const
    {
        // The entry size is rounded up to whole bytes: a 6-byte map of 16-bit entries has 6 / 2 =
        // 3 entries. A mapBits of 0 means no map and must not reach the division.
        const int entries = mapBits ? int(map.size()) / ((mapBits + 7) / 8) : 0;
        const unsigned char h[18] = {0, uchar(map.isEmpty() ? 0 : 1), uchar(type), uchar(mapFirst), 0, uchar(entries),
                                     uchar(entries >> 8), uchar(mapBits), 0, 0, 0, 0, 2, 0, 2, 0, uchar(depth),
                                     uchar(descriptor)};
        QByteArray b(reinterpret_cast<const char*>(h), 18);
        b += map + pixels;
        return b + tail;
    }
};

// Each value goes low byte first, so 0x801F becomes 0x1F, 0x80.
QByteArray Le16(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values) b.append(char(v & 0xFF)).append(char(v >> 8));
    return b;
}

// Takes ints so that values over 127 can stand in braces, where a signed char would refuse them as
// narrowing.
QByteArray Raw(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values) b.append(char(v));
    return b;
}

// An extension area stating the alpha type, then the footer pointing at it.
QByteArray Extension(int alphaType, int at)
{
    // The area begins with its own length, 495 = 0x01EF, stored as 0xEF, 0x01, and ends with the
    // alpha type in byte 494. The argument at must be the offset where the area starts in the
    // finished file, or the footer points elsewhere.
    QByteArray area(495, '\0');
    area[0] = char(495 & 0xFF), area[1] = char(495 >> 8), area[494] = char(alphaType);
    return area + Footer(quint32(at));
}

struct MadeCase {
    const char* what;
    MadeFile file;
    QRgb expected[4];  // top left, top right, bottom left, bottom right
    bool alpha;
};

TEST(TgaLayouts, ReadsEveryLayout)
{
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255), white = qRgb(255, 255, 255);
    const QRgb clearRed = qRgba(255, 0, 0, 0);
    // 32-bit pixels: blue, green, red, alpha.
    const QByteArray bgra = Raw({0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 0, 255, 255, 255, 64});
    // The header's 18 bytes and four pixels of 4 bytes give 34. This fits only the 32-bit cases
    // without a colour map.
    const int afterPixels = 18 + 16;
    // The expected colours are in display order, whatever order the file stores. In the first case
    // 0x801F and 0xFFFF fill the bottom row (blue, white), then 0x7C00 lacks the alpha bit and
    // gives clear red at the top left. In the third, map entry 2 is red, 3 green and 4 blue, and
    // indices 2, 3 run from the right, so the top row shows green, red. In the run case 0x82
    // repeats red three times, one pixel into the second row, and 0x00 brings a single blue pixel.
    // Premultiplied green 128 with alpha 128 becomes 255.
    const MadeCase cases[] = {
        {"16-bit with an alpha bit, bottom row first",
         {2, 16, 0x01, {}, 0, 0, Le16({0x801F, 0xFFFF, 0x7C00, 0x83E0}), {}}, {clearRed, green, blue, white}, true},
        {"15-bit: the top bit is not alpha",
         {2, 15, 0x00, {}, 0, 0, Le16({0x801F, 0xFFFF, 0x7C00, 0x03E0}), {}}, {red, green, blue, white}, false},
        {"16-bit map entries from index 2, top row first, right to left",
         {1, 8, 0x30, Le16({0x7C00, 0x03E0, 0x001F}), 2, 16, Raw({2, 3, 4, 2}), {}}, {green, red, red, blue}, false},
        {"16-bit indices into a map of 32-bit entries",
         {1, 16, 0x28, Raw({0, 0, 255, 255, 255, 0, 0, 100}), 0, 32, Le16({0, 1, 1, 0}), {}},
         {red, qRgba(0, 0, 255, 100), qRgba(0, 0, 255, 100), red}, true},
        {"a run that goes on over the end of a row",
         {10, 24, 0x20, {}, 0, 0, Raw({0x82, 0, 0, 255, 0x00, 255, 0, 0}), {}}, {red, red, red, blue}, false},
        {"grey with alpha",
         {3, 16, 0x28, {}, 0, 0, Raw({0, 255, 255, 255, 128, 0, 64, 10}), {}},
         {qRgb(0, 0, 0), white, qRgba(128, 128, 128, 0), qRgba(64, 64, 64, 10)}, true},
        {"32-bit whose alpha is all zero is opaque",
         {2, 32, 0x28, {}, 0, 0, Raw({0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0}), {}},
         {red, green, blue, white}, false},
        {"32-bit, the extension area says the attribute bits are no alpha",
         {2, 32, 0x28, {}, 0, 0, bgra, Extension(2, afterPixels)}, {red, green, blue, white}, false},
        {"32-bit, the extension area says premultiplied alpha",
         {2, 32, 0x28, {}, 0, 0, Raw({0, 0, 255, 255, 0, 128, 0, 128, 64, 0, 0, 64, 64, 64, 64, 64}),
          Extension(4, afterPixels)},
         {red, qRgba(0, 255, 0, 128), qRgba(0, 0, 255, 64), qRgba(255, 255, 255, 64)}, true},
        {"24-bit with attribute bits has no room for alpha",
         {2, 24, 0x28, {}, 0, 0, Raw({0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255}), {}},
         {red, green, blue, white}, false},
    };
    for (const MadeCase& c : cases) {
        QImage image;
        std::string error;
        ASSERT_TRUE(ReadTgaImage(c.file.Bytes(), image, &error)) << c.what << ": " << error;
        QImage expected(2, 2, QImage::Format_ARGB32);
        // Index 2 lands on (0, 1), the bottom left.
        for (int i = 0; i < 4; ++i) expected.setPixel(i % 2, i / 2, c.expected[i]);
        EXPECT_EQ(Differences(image, expected), "") << c.what;
        EXPECT_EQ(image.hasAlphaChannel(), c.alpha) << c.what;
    }
}

// A file written by ImageMagick, as bytes, for the damage tests.
QByteArray Sample(const testutil::TempFolder& folder, const QStringList& args)
{
    // The source is the transparent picture, and the type in args decides whether its alpha is
    // kept. The file names are fixed, so each call replaces the files of the last one; an empty
    // array means that a step failed.
    const QString png = QString::fromStdString(folder.File("s.png"));
    const QString file = QString::fromStdString(folder.File("s.tga"));
    if (!SourcePicture(true).save(png, "PNG") || !Convert(QStringList{png} + args + QStringList{file})) return {};
    return QByteArray::fromStdString(testutil::ReadFile(file.toStdString()));
}

// Overwrites two bytes in place, low byte first. The tests use it on the header: 3 is the first
// map index, 5 the map length, 12 the width and 14 the height.
void PutLe16(QByteArray& b, int at, int v) { b[at] = char(v), b[at + 1] = char(v >> 8); }

// A good file is made with args, change spoils it in place, and reason is the exact error text
// that the reader must then give.
struct Damage {
    QStringList args;
    std::function<void(QByteArray&)> change;
    const char* reason;
};

TEST(TgaDamage, MalformedFilesAreErrors)
{
    if (ConvertTool().isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    testutil::TempFolder folder;
    const QStringList plain{"-type", "TrueColorAlpha"}, coded{"-type", "TrueColor", "-compress", "RLE"};
    const QStringList palette{"-type", "Palette"};
    // In the second case both sides are below 30001 but make 400 million pixels. A map cut to 3
    // entries cannot serve a picture of six colours, and a first index of 200 lies above the
    // indices the pixels use. Byte 1 of the header is the map flag, 2 the picture type, 16 the
    // depth and 17 the descriptor.
    const Damage cases[] = {
        {plain, [](QByteArray& b) { PutLe16(b, 12, 30001); }, "picture too large"},
        {plain, [](QByteArray& b) { PutLe16(b, 12, 20000), PutLe16(b, 14, 20000); }, "picture too large"},
        // A few bytes that claim a picture of 100 MB: refused before anything is allocated.
        {coded, [](QByteArray& b) { PutLe16(b, 12, 5000), PutLe16(b, 14, 5000); }, "picture data truncated"},
        {plain, [](QByteArray& b) { b.chop(1); }, "picture data truncated"},
        {coded, [](QByteArray& b) { b.chop(2); }, "picture data truncated"},
        {palette, [](QByteArray& b) { PutLe16(b, 5, 60000); }, "colour map truncated"},
        {palette, [](QByteArray& b) { PutLe16(b, 5, 3); }, "colour index outside the colour map"},
        {palette, [](QByteArray& b) { PutLe16(b, 3, 200); }, "colour index outside the colour map"},
        {plain, [](QByteArray& b) { b[2] = 4; }, "not a TGA picture"},
        {plain, [](QByteArray& b) { b[16] = 12; }, "not a TGA picture"},
        {plain, [](QByteArray& b) { b[17] = char(0x48); }, "not a TGA picture"},  // interleaved rows
        {palette, [](QByteArray& b) { b[1] = 0; }, "not a TGA picture"},          // colour-mapped without a map
        {plain, [](QByteArray& b) { PutLe16(b, 14, 0); }, "not a TGA picture"},
    };
    for (const Damage& d : cases) {
        QByteArray bytes = Sample(folder, d.args);
        ASSERT_FALSE(bytes.isEmpty());
        QImage image;
        std::string error;
        // The file must read well before it is changed, so that the later refusal can only come
        // from the change.
        ASSERT_TRUE(ReadTgaImage(bytes, image, &error)) << error;
        d.change(bytes);
        // The good read left a picture here; without the reset the null check below would say
        // nothing about the failed read.
        image = QImage();
        EXPECT_FALSE(ReadTgaImage(bytes, image, &error)) << d.reason;
        EXPECT_EQ(error, d.reason);
        EXPECT_TRUE(image.isNull());
    }
}

// Every cut of a good file is refused: the picture data runs to the last pixel.
TEST(TgaDamage, CutFilesAreRefused)
{
    if (ConvertTool().isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    testutil::TempFolder folder;
    for (const QStringList& args : {QStringList{"-type", "TrueColorAlpha", "-compress", "RLE"}, QStringList{"-type", "Palette"}}) {
        const QByteArray bytes = Sample(folder, args);
        ASSERT_FALSE(bytes.isEmpty());
        // Starts with an empty file and stops one byte short of the whole. This needs files that
        // end with the picture data: had convert added a footer, a cut inside it would lose no
        // pixel.
        for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
            QImage image;
            EXPECT_FALSE(ReadTgaImage(bytes.left(cut), image)) << args.join(' ').toStdString() << " cut at " << cut;
            EXPECT_TRUE(image.isNull());
        }
    }
}

TEST(TgaRegistration, TakenByNameAndByContent)
{
    // Stands before the skip because it needs no tool. Nothing in this test registers the reader,
    // so that must have happened earlier in the program.
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("tga"));
    if (ConvertTool().isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    testutil::TempFolder folder;
    const QByteArray bytes = Sample(folder, {"-type", "TrueColor", "-orient", "TopLeft"});
    ASSERT_FALSE(bytes.isEmpty());

    // The suffix says nothing about TGA, so the reader has to be chosen by the bytes alone.
    const std::string misnamed = folder.File("picture.dat");
    testutil::WriteFile(misnamed, bytes.toStdString());
    QImageReader byContent(QString::fromStdString(misnamed));
    EXPECT_EQ(byContent.format(), QByteArray("tga"));
    EXPECT_EQ(Differences(byContent.read(), SourcePicture(false)), "");

    // QBuffer works on the array it is given and needs a pointer to a non-const one, hence the
    // copy, which must outlive the buffer.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader byName(&buffer, "tga");
    EXPECT_EQ(Differences(byName.read(), SourcePicture(false)), "");
}

TEST(TgaRegistration, AnUnregisteredReaderIsNotUsed)
{
    if (ConvertTool().isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    testutil::TempFolder folder;
    const std::string file = folder.File("p.tga");
    testutil::WriteFile(file, Sample(folder, {"-type", "Palette"}).toStdString());
    // The registration holds for the whole process. The result is kept in a variable and the
    // reader registered again before anything is checked, so the tests that run later find it in
    // place.
    UnregisterTgaImageFormat();
    const bool readWhileOff = !QImage(QString::fromStdString(file)).isNull();
    RegisterTgaImageFormat();
    // This also fails when another Qt plugin reads TGA. The line after it shows that the file
    // itself is good, so the null picture came from the missing reader.
    EXPECT_FALSE(readWhileOff);
    EXPECT_FALSE(QImage(QString::fromStdString(file)).isNull());
}

}  // namespace
