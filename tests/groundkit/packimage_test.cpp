// The Photo-CD, Dr. Halo, Autodesk Animator and Wavefront readers, on small
// files made here byte by byte as the formats lay them out: each picture
// must read back pixel by pixel, damaged files must be refused with a
// reason, and the formats must be found wherever pictures are loaded.
#include "groundkit/celimage.h"
#include "groundkit/cutimage.h"
#include "groundkit/pcdimage.h"
#include "groundkit/rlaimage.h"
#include "platform/gdi/picture.h"
#include "tests/support/testutil.h"

#include <QBuffer>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Bytes = QByteArray;

// Low byte first: 0x9119 is appended as 19 91.
void LE16(Bytes& b, int v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }
// Overwrites two bytes in place; both positions must already exist.
void PutLE16(Bytes& b, int at, int v) { b[at] = char(v & 0xFF), b[at + 1] = char((v >> 8) & 0xFF); }
// High byte first. Negative values go in as two's complement, so -40 becomes FF D8.
void PutBE16(Bytes& b, int at, int v) { b[at] = char((v >> 8) & 0xFF), b[at + 1] = char(v & 0xFF); }
// The shifts run 24, 16, 8, 0, which puts the highest byte first.
void PutBE32(Bytes& b, int at, quint32 v) { for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (24 - 8 * i)); }

// 7 x 5 indices with runs and lone values, so both packet kinds appear.
std::vector<std::vector<int>> Indices(int first = 0, int count = 6)
{
    // In the computed rows neighbours always differ, which gives literal packets only.
    std::vector<std::vector<int>> rows(5, std::vector<int>(7));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) rows[size_t(y)][size_t(x)] = first + (x + 2 * y) % count;
    // The one row with a run: four equal values, then three lone ones. It also fixes the top-left
    // index at first + 3, which the palette test relies on, and needs a count of at least 6 to
    // stay in range.
    rows[0] = {first + 3, first + 3, first + 3, first + 3, first + 1, first + 2, first + 5};
    return rows;
}

// --- Dr. Halo -------------------------------------------------------------

// Runs of at least minRun equal values, and the stretches between them,
// each at most most long: how both run-length codes here split a line.
struct Packet {
    // True when all values from begin up to, but not including, end are equal; a run is then
    // stored as one value.
    bool run;
    size_t begin, end;
};

// Returns the index just past the equal values that start at i, looking at no more than most of
// them. For 3 3 3 3 1 2 5 and i = 0 that is 4.
size_t RunEnd(const std::vector<int>& v, size_t i, size_t most)
{
    size_t j = i;
    while (j < v.size() && v[j] == v[i] && j - i < most) ++j;
    return j;
}

// Goes through the line once and takes a run wherever one of at least minRun starts; otherwise it
// gathers literals. With minRun 3, the values 3 3 3 3 1 2 5 become a run 0 to 4 and a stretch 4 to
// 7. Each round takes at least one value, so the loop ends.
std::vector<Packet> Packets(const std::vector<int>& v, size_t minRun, size_t most)
{
    std::vector<Packet> packets;
    for (size_t i = 0; i < v.size();) {
        const size_t j = RunEnd(v, i, most);
        if (j - i >= minRun) {
            packets.push_back({true, i, j});
            i = j;
            continue;
        }
        // Position i is already known not to start a long enough run, so the search begins behind
        // it. Probing minRun values is enough to tell whether a run starts at k, where the stretch
        // has to end.
        size_t k = i + 1;
        while (k < v.size() && k - i < most && RunEnd(v, k, minRun) - k < minRun) ++k;
        packets.push_back({false, i, k});
        i = k;
    }
    return packets;
}

// A line as its length word and packets: a count with the high bit set
// before a repeated byte, a plain count before literal bytes, then zero.
Bytes CutLine(const std::vector<int>& row)
{
    Bytes packets;
    // 127 is the largest count that fits beside the high bit.
    for (const Packet& p : Packets(row, 3, 127)) {
        packets.append(char((p.run ? 0x80 : 0) | (p.end - p.begin)));
        for (size_t m = p.begin; m < (p.run ? p.begin + 1 : p.end); ++m) packets.append(char(row[m]));
    }
    packets.append('\0');
    Bytes line;
    // The length counts the packets and the closing zero but not its own two bytes: 7 for the line
    // traced above.
    LE16(line, int(packets.size()));
    return line + packets;
}

Bytes CutFile(const std::vector<std::vector<int>>& rows)
{
    Bytes b;
    // Width, height and a zero word make a 6-byte header. The width comes from the first row, so
    // there must be one and the others must be as long.
    LE16(b, int(rows[0].size()));
    LE16(b, int(rows.size()));
    LE16(b, 0);
    for (const auto& row : rows) b += CutLine(row);
    return b;
}

// Plain ints, because palette values may go beyond a byte; the scale they are meant in is given to
// PalFile or fixed at 6 bits for cels.
struct Rgb16 {
    int r, g, b;
};

// A Dr. Halo palette: the 40-byte header, then 6-byte entries that never
// cross a 512-byte block.
Bytes PalFile(const std::vector<Rgb16>& colours, int maxValue)
{
    Bytes b("AH");
    LE16(b, 0xE3), LE16(b, 0);
    b.append(char(0x0A)).append('\0');
    // The last word is the highest index, one less than the number of colours.
    LE16(b, 0), LE16(b, 0), LE16(b, int(colours.size()) - 1);
    // The greatest value of each channel, which the reader needs to scale entries to 8 bits.
    LE16(b, maxValue), LE16(b, maxValue), LE16(b, maxValue);
    // The padded name brings the header to exactly 40 bytes.
    b.append(Bytes("Dr. Halo").leftJustified(20, '\0'));
    for (const Rgb16& c : colours) {
        // An entry needs 6 bytes, so 506 is the last offset in a block where one fits. Behind the
        // header 78 entries end at byte 508; four zeros follow, and entry 78 starts at 512.
        if (b.size() % 512 > 506) b.append(Bytes(512 - b.size() % 512, '\0'));
        LE16(b, c.r), LE16(b, c.g), LE16(b, c.b);
    }
    return b;
}

// 256 colours of values 0 to 255, so no scaling is involved.
std::vector<Rgb16> PalColours()
{
    std::vector<Rgb16> colours;
    // Each channel follows its own rule, so swapped channels or a shifted entry change the colour.
    // Index 73 gives 255, 219, 182.
    for (int i = 0; i < 256; ++i) colours.push_back({(i * 7) % 256, (i * 3) % 256, 255 - i});
    return colours;
}

// --- Autodesk Animator ----------------------------------------------------

// The 32-byte header of type 0x9119, a palette of 6-bit values, the pixels.
Bytes CelFile(const std::vector<std::vector<int>>& rows, const std::vector<Rgb16>& palette)
{
    Bytes b;
    LE16(b, 0x9119), LE16(b, int(rows[0].size())), LE16(b, int(rows.size())), LE16(b, 10), LE16(b, 20);
    b.append(char(8)).append('\0');
    const int pixels = int(rows.size() * rows[0].size());
    // The pixel count is a 32-bit value written as two words, low word first; 35 pixels give 23 00
    // 00 00.
    LE16(b, pixels & 0xFFFF), LE16(b, pixels >> 16);
    b.append(Bytes(16, '\0'));
    for (int i = 0; i < 256; ++i) {
        // The palette always has 256 entries, black where none was given, so the pixels start at
        // byte 32 + 768 = 800.
        const Rgb16 c = i < int(palette.size()) ? palette[size_t(i)] : Rgb16{0, 0, 0};
        b.append(char(c.r)).append(char(c.g)).append(char(c.b));
    }
    for (const auto& row : rows)
        for (int v : row) b.append(char(v));
    return b;
}

// 6-bit values that scale to 8 bits exactly: 0, 21, 42 and 63 are 0, 85,
// 170 and 255.
const std::vector<Rgb16> kCelPalette = {{0, 0, 0}, {63, 0, 0}, {0, 42, 21}, {21, 21, 63}, {63, 63, 63}, {42, 0, 63}};
// The division is exact only for multiples of 21. Other values would be cut, 10 to 40 for example,
// and the comparison would then depend on how the reader rounds.
int Eight(int sixBit) { return sixBit * 255 / 63; }

// --- Wavefront ------------------------------------------------------------

// A channel run-length coded: count n >= 0 repeats the next byte n + 1
// times, a negative count copies -n bytes.
Bytes RlaChannel(const std::vector<int>& v)
{
    Bytes out;
    // At most 128 values, because the count is a signed byte: a run gives up to 127 and a literal
    // stretch down to -128.
    for (const Packet& p : Packets(v, 2, 128)) {
        const int n = int(p.end - p.begin);
        // Seven nines are coded 06 09, and three lone values start with -3, the byte FD.
        out.append(char(p.run ? n - 1 : -n));
        for (size_t m = p.begin; m < (p.run ? p.begin + 1 : p.end); ++m) out.append(char(v[m]));
    }
    return out;
}

// The defaults describe a colour picture without matte whose active window starts at the origin.
struct RlaShape {
    bool grey = false, matte = false;
    int left = 0, bottom = 0;  // of the active window, inside a larger full window
};

// The 740-byte header, the offset table (bottom scanline first) and the
// scanlines, one run-length coded channel after another.
Bytes RlaFile(const QImage& picture, const RlaShape& shape)
{
    const int w = picture.width(), h = picture.height();
    Bytes b(740, '\0');
    // The full window reaches past the active one on every side. A reader that took its size from
    // here would get 18 x 16 for a 7 x 5 picture.
    PutBE16(b, 0, shape.left - 5), PutBE16(b, 2, shape.left + w + 5), PutBE16(b, 4, shape.bottom - 5),
        PutBE16(b, 6, shape.bottom + h + 5);
    // The bounds are inclusive, hence the - 1: a window 7 wide that starts at -40 ends at -34.
    PutBE16(b, 8, shape.left), PutBE16(b, 10, shape.left + w - 1), PutBE16(b, 12, shape.bottom),
        PutBE16(b, 14, shape.bottom + h - 1);
    // Words 20 and 22 hold the number of colour and matte channels; the damage test changes word
    // 20 to an impossible count.
    PutBE16(b, 16, 1), PutBE16(b, 20, shape.grey ? 1 : 3), PutBE16(b, 22, shape.matte ? 1 : 0), PutBE16(b, 26, 0xFFFE);
    b.replace(28, 3, "2.2");
    // Bits per colour channel and per matte channel, the latter zero when there is no matte.
    PutBE16(b, 658, 8), PutBE16(b, 662, shape.matte ? 8 : 0);
    Bytes table(4 * h, '\0'), body;
    for (int line = 0; line < h; ++line) {
        // Offsets count from the start of the file, so the header, the whole table and the lines
        // already coded come first. With 5 lines the first offset is 760, the place the damage
        // test aims at.
        PutBE32(table, 4 * line, quint32(740 + 4 * h + body.size()));
        const int y = h - 1 - line;
        // One function per stored channel picks its component from a pixel. Their order is the
        // order in the file, with the matte last.
        std::vector<std::function<int(QRgb)>> channels;
        // In a grey picture all three components are equal, so red stands for them.
        if (shape.grey) channels.push_back([](QRgb p) { return qRed(p); });
        else channels = {[](QRgb p) { return qRed(p); }, [](QRgb p) { return qGreen(p); }, [](QRgb p) { return qBlue(p); }};
        if (shape.matte) channels.push_back([](QRgb p) { return qAlpha(p); });
        for (const auto& channel : channels) {
            std::vector<int> values;
            for (int x = 0; x < w; ++x) values.push_back(channel(picture.pixel(x, y)));
            const Bytes coded = RlaChannel(values);
            // Each channel starts with the byte count of its code, not counting these two bytes.
            Bytes length(2, '\0');
            PutBE16(length, 0, int(coded.size()));
            body += length + coded;
        }
    }
    return b + table + body;
}

// 7 x 5, with a run and a row of one colour, and graded alpha when asked.
QImage RlaPicture(bool grey, bool matte)
{
    // The format without premultiplied alpha keeps the colours exact under partial alpha.
    QImage image(7, 5, matte ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            // Red and blue change along a row and give literals, while green stays the same across
            // it and gives runs. A grey picture takes red for all three.
            const int r = 40 * x, g = grey ? r : 50 * y, b = grey ? r : 255 - 30 * x;
            image.setPixel(x, y, qRgba(r, g, b, matte ? 255 - 20 * ((x + y) % 5) : 255));
        }
    // Overwrites the second row, so every channel has a line that is a single run.
    for (int x = 0; x < 7; ++x) image.setPixel(x, 1, qRgba(9, 9, 9, matte ? 128 : 255));
    return image;
}

// --- Photo-CD -------------------------------------------------------------

struct Ycc {
    // The bytes as stored, beside the colour expected for them. With c1 at 156 and c2 at 137 the
    // colour is neutral, and a luma of 188 is already full white.
    int y, c1, c2;
    QRgb rgb;  // what it shows as
};

// Anchors of the Photo YCC to RGB conversion: black, white, grey and three
// colours.
const Ycc kYcc[] = {{0, 156, 137, qRgb(0, 0, 0)},          {188, 156, 137, qRgb(255, 255, 255)},
                    {100, 156, 137, qRgb(136, 136, 136)},  {100, 156, 200, qRgb(251, 77, 136)},
                    {100, 200, 137, qRgb(136, 117, 233)},  {60, 120, 180, qRgb(160, 57, 2)}};

// A resolution takes one and a half bytes per pixel: one of luma, and two chroma values shared by
// four pixels. The pack ends exactly with the last byte of the largest one, so one byte less makes
// that one unreadable.
constexpr int kPcdSize = 96 * 2048 + 768 * 512 * 3 / 2;
// Goes with kPcdSizes by index, smallest resolution first. The cutting test casts the same index
// to TPcdResolution, so the order of all three must agree.
const int kPcdOffsets[] = {4 * 2048, 23 * 2048, 96 * 2048};
const QSize kPcdSizes[] = {{192, 128}, {384, 256}, {768, 512}};

// An image pack whose every resolution is made of 2 x 2 blocks, each of
// one anchor (chosen by block), and whose top-left block is anchor first.
Bytes PcdFile(int orientation, const std::function<int(int level, int bx, int by)>& anchor)
{
    Bytes b(kPcdSize, '\0');
    b.replace(0x800, 7, "PCD_IPI");
    // The byte that tells the reader how far to turn the picture; 0 leaves it as stored.
    b[0xE02] = char(orientation);
    for (int level = 0; level < 3; ++level) {
        const int w = kPcdSizes[level].width(), h = kPcdSizes[level].height();
        char* p = b.data() + kPcdOffsets[level];
        // Two picture rows are stored together in 3 * w bytes. For w = 192 the luma rows fill
        // bytes 0 to 383, c1 384 to 479 and c2 480 to 575, and the next pair starts at 576.
        for (int y = 0; y < h; y += 2, p += 3 * w)
            for (int x = 0; x < w; ++x) {
                // Both rows of a pair and both columns of a block take the same anchor, so halving
                // the chroma loses nothing and the colours can be compared exactly.
                const Ycc& a = kYcc[anchor(level, x / 2, y / 2)];
                p[x] = char(a.y), p[w + x] = char(a.y);
                // Neighbouring columns write the same chroma byte twice, with the same value.
                p[2 * w + x / 2] = char(a.c1), p[2 * w + w / 2 + x / 2] = char(a.c2);
            }
    }
    return b;
}

// Blocks side by side differ by one anchor and blocks above each other by three, so a picture
// shifted by one block is noticed. The level is ignored; all resolutions show the same pattern.
int PcdBlocks(int, int bx, int by) { return (bx + 3 * by) % 6; }

// --- checks ---------------------------------------------------------------

std::string Differences(const QImage& actual, const QImage& expected)
{
    // Checked first, since the loops read the expected picture at the actual one's coordinates.
    if (actual.size() != expected.size()) return "size differs";
    std::string out;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y))
                out += "(" + std::to_string(x) + "," + std::to_string(y) + ") " +
                       QString::number(actual.pixel(x, y), 16).toStdString() + " vs " +
                       QString::number(expected.pixel(x, y), 16).toStdString() + "; ";
    return out;
}

// Makes the expected picture from the same index rows the file was coded from; the colour function
// plays the palette.
QImage FromIndices(const std::vector<std::vector<int>>& rows, const std::function<QRgb(int)>& colour)
{
    QImage image(int(rows[0].size()), int(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, colour(rows[size_t(y)][size_t(x)]));
    return image;
}

// Uses the anchor function that filled the pack, so file and expectation cannot drift apart. The
// result is not turned; the cases with an orientation rotate it themselves.
QImage PcdExpected(int level, const std::function<int(int, int, int)>& anchor)
{
    QImage image(kPcdSizes[level], QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, kYcc[anchor(level, x / 2, y / 2)].rgb);
    return image;
}

// The reading and the expected picture are functions, so they run inside the test and not while
// the cases are being registered at program start.
struct Picture {
    const char* name;
    std::function<bool(QImage&, std::string*)> read;
    std::function<QImage()> expected;
    // Whether the picture read must carry an alpha channel.
    bool alpha = false;
};

class PackPictures : public testing::TestWithParam<Picture> {};

TEST_P(PackPictures, ReadBackPixelByPixel)
{
    const Picture& c = GetParam();
    QImage image;
    std::string error;
    ASSERT_TRUE(c.read(image, &error)) << error;
    // One common format for both sides leaves only colour and alpha to compare, however the reader
    // stores its pixels.
    EXPECT_EQ(Differences(image.convertToFormat(QImage::Format_ARGB32), c.expected().convertToFormat(QImage::Format_ARGB32)),
              "");
    // Asked of the picture as read, because the conversion above would give it an alpha channel in
    // any case.
    EXPECT_EQ(image.hasAlphaChannel(), c.alpha);
}

// Positive angles turn clockwise, as y runs downwards. Quarter turns only move pixels, so the
// comparison stays exact.
QImage Rotated(const QImage& image, int degrees) { return image.transformed(QTransform().rotate(degrees)); }

// The last argument makes each case's name part of the test's name, so names must be unique and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, PackPictures,
    testing::Values(
        Picture{"cut_grey_ramp", [](QImage& i, std::string* e) { return ReadCutImage(CutFile(Indices()), {}, i, e); },
                [] { return FromIndices(Indices(), [](int v) { return qRgb(v, v, v); }); }},
        // Indices 70 to 95 sit on both sides of the palette's first block end.
        Picture{"cut_palette",
                [](QImage& i, std::string* e) {
                    return ReadCutImage(CutFile(Indices(70, 26)), PalFile(PalColours(), 255), i, e);
                },
                [] {
                    return FromIndices(Indices(70, 26), [](int v) {
                        const Rgb16 c = PalColours()[size_t(v)];
                        return qRgb(c.r, c.g, c.b);
                    });
                }},
        Picture{"cut_palette_scaled",
                [](QImage& i, std::string* e) {
                    // Values are scaled by 255 / 1000 and rounded to the nearest: 500 gives 127.5
                    // and so 128, 250 gives 64, and 750 gives 191.
                    return ReadCutImage(CutFile(Indices()), PalFile({{0, 0, 0}, {1000, 0, 500}, {0, 1000, 0}, {250, 250, 250},
                                                                     {1000, 1000, 1000}, {0, 0, 750}}, 1000), i, e);
                },
                [] {
                    const QRgb colours[] = {qRgb(0, 0, 0),       qRgb(255, 0, 128),     qRgb(0, 255, 0),
                                            qRgb(64, 64, 64),    qRgb(255, 255, 255),   qRgb(0, 0, 191)};
                    return FromIndices(Indices(), [&colours](int v) { return colours[v]; });
                }},
        // A run past the width is cut at the width; a line that ends early
        // leaves index 0.
        Picture{"cut_uneven_lines",
                [](QImage& i, std::string* e) {
                    // Width 7, height 2 and the zero word come first. The first line has 3 bytes:
                    // 8A 05 repeats 5 ten times, of which seven fit. The second has 4: two literal
                    // nines and the end mark, so five pixels are left unset.
                    return ReadCutImage(Bytes::fromHex("07000200 0000 0300 8a0500 0400 02090900"), {}, i, e);
                },
                [] { return FromIndices({{5, 5, 5, 5, 5, 5, 5}, {9, 9, 0, 0, 0, 0, 0}}, [](int v) { return qRgb(v, v, v); }); }},
        // A palette file that is not one leaves the grey ramp.
        Picture{"cut_bad_palette",
                [](QImage& i, std::string* e) { return ReadCutImage(CutFile(Indices()), Bytes(600, 'x'), i, e); },
                [] { return FromIndices(Indices(), [](int v) { return qRgb(v, v, v); }); }},
        Picture{"cel", [](QImage& i, std::string* e) { return ReadCelImage(CelFile(Indices(), kCelPalette), i, e); },
                [] {
                    return FromIndices(Indices(), [](int v) {
                        const Rgb16 c = kCelPalette[size_t(v)];
                        return qRgb(Eight(c.r), Eight(c.g), Eight(c.b));
                    });
                }},
        Picture{"rla_rgb", [](QImage& i, std::string* e) { return ReadRlaImage(RlaFile(RlaPicture(false, false), {}), i, e); },
                [] { return RlaPicture(false, false); }},
        Picture{"rla_rgb_matte",
                [](QImage& i, std::string* e) { return ReadRlaImage(RlaFile(RlaPicture(false, true), {false, true}), i, e); },
                [] { return RlaPicture(false, true); }, true},
        Picture{"rla_grey_moved_window",
                [](QImage& i, std::string* e) {
                    // The window starts left of zero, so the reader has to take the bounds as
                    // signed numbers; the picture itself must come out unmoved.
                    return ReadRlaImage(RlaFile(RlaPicture(true, false), {true, false, -40, 300}), i, e);
                },
                [] { return RlaPicture(true, false); }},
        Picture{"rla_grey_matte",
                [](QImage& i, std::string* e) { return ReadRlaImage(RlaFile(RlaPicture(true, true), {true, true}), i, e); },
                [] { return RlaPicture(true, true); }, true},
        Picture{"pcd_base",
                [](QImage& i, std::string* e) { return ReadPcdImage(PcdFile(0, PcdBlocks), i, e); },
                [] { return PcdExpected(2, PcdBlocks); }},
        Picture{"pcd_base4",
                [](QImage& i, std::string* e) { return ReadPcdImage(PcdFile(0, PcdBlocks), i, e, TPcdResolution::Base4); },
                [] { return PcdExpected(1, PcdBlocks); }},
        Picture{"pcd_base16",
                [](QImage& i, std::string* e) { return ReadPcdImage(PcdFile(0, PcdBlocks), i, e, TPcdResolution::Base16); },
                [] { return PcdExpected(0, PcdBlocks); }},
        // Orientation 1 is turned a quarter counter-clockwise, 3 clockwise.
        Picture{"pcd_turned_left",
                [](QImage& i, std::string* e) { return ReadPcdImage(PcdFile(1, PcdBlocks), i, e, TPcdResolution::Base16); },
                [] { return Rotated(PcdExpected(0, PcdBlocks), -90); }},
        Picture{"pcd_upside_down",
                [](QImage& i, std::string* e) { return ReadPcdImage(PcdFile(2, PcdBlocks), i, e, TPcdResolution::Base16); },
                [] { return Rotated(PcdExpected(0, PcdBlocks), 180); }},
        Picture{"pcd_turned_right",
                [](QImage& i, std::string* e) { return ReadPcdImage(PcdFile(3, PcdBlocks), i, e, TPcdResolution::Base16); },
                [] { return Rotated(PcdExpected(0, PcdBlocks), 90); }}),
    [](const testing::TestParamInfo<Picture>& info) { return std::string(info.param.name); });

// The turn moves the first stored block to the corner a viewer expects.
TEST(PackPictureTurns, PhotoCdTurnsTheScanUpright)
{
    const auto marked = [](int, int bx, int by) { return bx == 0 && by == 0 ? 3 : 2; };  // top-left block coloured
    // A quarter turn swaps width and height. Turned counter-clockwise, the top-left block lands at
    // the bottom left, (0,191); turned clockwise it lands at the top right, (127,0).
    const struct {
        int orientation;
        QSize size;
        QPoint corner;
    } cases[] = {{0, {192, 128}, {0, 0}}, {1, {128, 192}, {0, 191}}, {2, {192, 128}, {191, 127}}, {3, {128, 192}, {127, 0}}};
    for (const auto& c : cases) {
        QImage image;
        ASSERT_TRUE(ReadPcdImage(PcdFile(c.orientation, marked), image, nullptr, TPcdResolution::Base16));
        EXPECT_EQ(image.size(), c.size) << c.orientation;
        EXPECT_EQ(image.pixel(c.corner), kYcc[3].rgb) << c.orientation;
    }
}

// A good file, the one change that spoils it, and the exact reason the reader must then give.
struct Damage {
    const char* name;
    std::function<Bytes()> good;
    std::function<bool(const Bytes&, QImage&, std::string*)> read;
    std::function<void(Bytes&)> change;
    const char* reason;
};

// ReadCutImage also takes palette bytes; passing none brings it into the form the table needs.
bool Cut(const Bytes& b, QImage& i, std::string* e) { return ReadCutImage(b, {}, i, e); }
Bytes GoodCut() { return CutFile(Indices()); }
Bytes GoodCel() { return CelFile(Indices(), kCelPalette); }
Bytes GoodRla() { return RlaFile(RlaPicture(false, true), {false, true}); }
Bytes GoodPcd() { return PcdFile(0, PcdBlocks); }

TEST(PackPictureDamage, MalformedFilesAreErrors)
{
    // Byte 744 is the second entry of the RLA offset table, and 760 the length word of the first
    // channel coded. The tall picture would need a table of 29001 entries, far beyond the file,
    // and the window ending at -3 ends before it starts at 0.
    const Damage cases[] = {
        {"cut too wide", GoodCut, Cut, [](Bytes& b) { PutLE16(b, 0, 40000); }, "picture too large"},
        {"cut no width", GoodCut, Cut, [](Bytes& b) { PutLE16(b, 0, 0); }, "not a CUT picture"},
        {"cut more lines", GoodCut, Cut, [](Bytes& b) { PutLE16(b, 2, 9); }, "picture data truncated"},
        {"cut run cut off", GoodCut, Cut, [](Bytes& b) { b.truncate(b.size() - 1); }, "picture data truncated"},
        {"cel depth", GoodCel, ReadCelImage, [](Bytes& b) { b[10] = 16; }, "only 8-bit pictures are supported"},
        {"cel compressed", GoodCel, ReadCelImage, [](Bytes& b) { b[11] = 1; }, "compression not supported"},
        {"cel too wide", GoodCel, ReadCelImage, [](Bytes& b) { PutLE16(b, 2, 60000); }, "picture too large"},
        {"cel short", GoodCel, ReadCelImage, [](Bytes& b) { b.truncate(b.size() - 1); }, "picture data truncated"},
        {"cel type", GoodCel, ReadCelImage, [](Bytes& b) { b[1] = 0x12; }, "not an Autodesk cel or picture"},
        {"rla window", GoodRla, ReadRlaImage, [](Bytes& b) { PutBE16(b, 10, -3); }, "not an RLA picture"},
        {"rla channels", GoodRla, ReadRlaImage, [](Bytes& b) { PutBE16(b, 20, 7); }, "not an RLA picture"},
        {"rla 16 bits", GoodRla, ReadRlaImage, [](Bytes& b) { PutBE16(b, 658, 16); }, "only 8 bits a channel are supported"},
        {"rla tall", GoodRla, ReadRlaImage, [](Bytes& b) { PutBE16(b, 14, 29000); }, "offset table truncated"},
        {"rla huge", GoodRla, ReadRlaImage, [](Bytes& b) { PutBE16(b, 10, 32000), PutBE16(b, 14, 32000); }, "picture too large"},
        {"rla offset", GoodRla, ReadRlaImage, [](Bytes& b) { PutBE32(b, 744, 0x7FFFFFF0); }, "bad scanline offset"},
        {"rla length", GoodRla, ReadRlaImage, [](Bytes& b) { PutBE16(b, 760, 0x7FFF); }, "picture data truncated"},
        // The bottom line's red channel claims fewer bytes than its runs.
        {"rla runs", GoodRla, ReadRlaImage, [](Bytes& b) { PutBE16(b, 760, 1); }, "bad scanline"},
        {"pcd signature", GoodPcd, [](const Bytes& b, QImage& i, std::string* e) { return ReadPcdImage(b, i, e); },
         [](Bytes& b) { b[0x802] = 'X'; }, "not a Photo-CD image pack"},
        {"pcd short", GoodPcd, [](const Bytes& b, QImage& i, std::string* e) { return ReadPcdImage(b, i, e); },
         [](Bytes& b) { b.truncate(b.size() - 1); }, "picture data truncated"},
    };
    for (const Damage& d : cases) {
        Bytes bytes = d.good();
        QImage image;
        std::string error;
        // The untouched file must read first; otherwise a refusal would prove nothing about the
        // change.
        ASSERT_TRUE(d.read(bytes, image, &error)) << d.name << ": " << error;
        d.change(bytes);
        // Clears the good picture, so the last check shows that the failed read left none behind.
        image = QImage();
        EXPECT_FALSE(d.read(bytes, image, &error)) << d.name;
        EXPECT_EQ(error, d.reason) << d.name;
        EXPECT_TRUE(image.isNull()) << d.name;
    }
}

// Every cut of a good file is refused: each of these formats ends with
// picture data that the reader needs.
TEST(PackPictureDamage, CutFilesAreRefused)
{
    const std::pair<Bytes, std::function<bool(const Bytes&, QImage&)>> files[] = {
        {GoodCut(), [](const Bytes& b, QImage& i) { return ReadCutImage(b, {}, i); }},
        {GoodCel(), [](const Bytes& b, QImage& i) { return ReadCelImage(b, i); }},
        {GoodRla(), [](const Bytes& b, QImage& i) { return ReadRlaImage(b, i); }},
        {RlaFile(RlaPicture(true, false), {true}), [](const Bytes& b, QImage& i) { return ReadRlaImage(b, i); }},
    };
    // Goes from the empty file to one that lacks only its last byte.
    for (const auto& [bytes, read] : files)
        for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
            QImage image;
            EXPECT_FALSE(read(bytes.left(cut), image)) << "cut at " << cut;
            EXPECT_TRUE(image.isNull());
        }
    // A pack cut after a resolution still gives that one and those before.
    const Bytes pack = GoodPcd();
    for (int level = 0; level < 3; ++level) {
        // The first byte past this resolution: 8192 + 192 * 128 * 3 / 2 = 45056 for the smallest.
        const int end = kPcdOffsets[level] + kPcdSizes[level].width() * kPcdSizes[level].height() * 3 / 2;
        for (int r = 0; r < 3; ++r) {
            QImage image;
            // A pack cut here holds this resolution and the smaller ones, and one byte less
            // already loses this one.
            EXPECT_EQ(ReadPcdImage(pack.left(end), image, nullptr, TPcdResolution(r)), r <= level) << level << " " << r;
            EXPECT_FALSE(ReadPcdImage(pack.left(end - 1), image, nullptr, TPcdResolution(level)));
        }
    }
}

// The files as a user has them: named or misnamed, opened through Qt's
// picture loading and the platform's picture class.
struct Named {
    // The name the reader must report, which need not be the extension: a .pic file holds a cel
    // and is reported as "cel".
    const char* format;
    const char* ext;
    std::function<Bytes()> bytes;
    QSize size;
};

const Named kNamed[] = {
    {"pcd", "pcd", GoodPcd, {768, 512}},
    {"cut", "cut", GoodCut, {7, 5}},
    {"cel", "cel", GoodCel, {7, 5}},
    {"cel", "pic", GoodCel, {7, 5}},
    {"rla", "rla", GoodRla, {7, 5}},
};

TEST(PackPictureRegistration, FoundByNameAndContent)
{
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    for (const char* format : {"pcd", "cut", "cel", "pic", "rla"}) EXPECT_TRUE(formats.contains(format)) << format;
    testutil::TempFolder folder;
    for (const Named& n : kNamed) {
        // The second file gets an ending that belongs to none of these formats, so only its
        // content can tell what it is.
        const std::string named = folder.File(std::string("p.") + n.ext), misnamed = folder.File(std::string(n.ext) + ".dat");
        testutil::WriteFile(named, n.bytes().toStdString());
        testutil::WriteFile(misnamed, n.bytes().toStdString());
        QImageReader byName(QString::fromStdString(named));
        EXPECT_EQ(byName.read().size(), n.size) << n.ext << ": " << byName.errorString().toStdString();
        QImageReader byContent(QString::fromStdString(misnamed));
        EXPECT_EQ(byContent.format(), QByteArray(n.format)) << n.ext;
        EXPECT_EQ(byContent.read().size(), n.size) << n.ext;
        platform::TPicture picture;
        // The platform's picture class has to recognise the misnamed file too.
        picture.LoadFromFile(misnamed);
        EXPECT_EQ(QSize(picture.Width(), picture.Height()), n.size) << n.ext;
    }
}

// Read from a file, a picture finds the palette beside it, in any case of
// its name; a picture without one shows grey.
TEST(PackPictureRegistration, CutFindsItsPaletteBesideIt)
{
    testutil::TempFolder folder;
    // The picture and its palette differ in case on purpose; a plain look-up of the name would
    // miss the palette on a case-sensitive file system.
    testutil::WriteFile(folder.File("WITH.CUT"), CutFile(Indices(70, 26)).toStdString());
    testutil::WriteFile(folder.File("with.Pal"), PalFile(PalColours(), 255).toStdString());
    testutil::WriteFile(folder.File("alone.cut"), CutFile(Indices(70, 26)).toStdString());
    testutil::WriteFile(folder.File("alone.cut.pal"), PalFile(PalColours(), 255).toStdString());  // not its palette
    const QImage coloured(QString::fromStdString(folder.File("WITH.CUT")));
    const QImage grey(QString::fromStdString(folder.File("alone.cut")));
    // Index 73 is the top-left value of Indices(70, 26). Through the palette it is 255, 219, 182,
    // and without one 73 in every channel.
    const Rgb16 c = PalColours()[73];
    EXPECT_EQ(coloured.pixel(0, 0), qRgb(c.r, c.g, c.b));
    EXPECT_EQ(grey.pixel(0, 0), qRgb(73, 73, 73));
    platform::TPicture picture;  // as the windows load sheet pictures
    picture.LoadFromFile(folder.File("WITH.CUT"));
    EXPECT_EQ(picture.Image().pixel(0, 0), qRgb(c.r, c.g, c.b));
}

// A reader asked for a small size gets it from the smallest resolution that
// covers it: Base/16 here holds other colours than Base, which shows it.
TEST(PackPictureRegistration, PhotoCdGivesTheResolutionAskedFor)
{
    // Anchor 3 marks the smallest resolution and anchor 4 both larger ones, so one pixel tells
    // whether Base/16 was used.
    const Bytes pack = PcdFile(0, [](int level, int, int) { return level == 0 ? 3 : 4; });
    // Anything up to 192 x 128 comes from Base/16, and so does the upright 128 x 192; 384 x 256
    // needs a larger one.
    const struct {
        QSize asked;
        QRgb colour;
    } cases[] = {{{192, 128}, kYcc[3].rgb}, {{96, 64}, kYcc[3].rgb}, {{384, 256}, kYcc[4].rgb}, {{128, 192}, kYcc[3].rgb}};
    for (const auto& c : cases) {
        // QBuffer works on the array it is pointed at, which must not be const and has to outlive
        // the reader.
        Bytes copy = pack;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setScaledSize(c.asked);
        const QImage image = reader.read();
        EXPECT_EQ(image.size(), c.asked);
        // The resolution is of one colour throughout, so scaling cannot change the middle pixel.
        EXPECT_EQ(image.pixel(image.width() / 2, image.height() / 2), c.colour) << c.asked.width();
    }
}

TEST(PackPictureRegistration, AnUnregisteredReaderIsNotUsed)
{
    testutil::TempFolder folder;
    // The ending gives no hint, so the file can be read only through the registered content check.
    const std::string file = folder.File("p.dat");
    testutil::WriteFile(file, GoodRla().toStdString());
    UnregisterRlaImageFormat();
    // The result is kept and the format registered again before anything is checked, so later
    // tests find it in place whatever the outcome.
    const bool readWhileOff = !QImage(QString::fromStdString(file)).isNull();
    RegisterRlaImageFormat();
    EXPECT_FALSE(readWhileOff);
    EXPECT_FALSE(QImage(QString::fromStdString(file)).isNull());
}

TEST(PackPictureRegistration, WorkbenchTellsWhatTheFileIs)
{
    if (!testutil::WorkbenchBuilt()) GTEST_SKIP() << "the workbench program is not built";
    testutil::TempFolder folder;
    for (const Named& n : kNamed) {
        const std::string file = folder.File(std::string("picture.") + n.ext);
        testutil::WriteFile(file, n.bytes().toStdString());
        const testutil::ProgramRun run = testutil::RunWorkbench({"image", "info", QString::fromStdString(file)});
        EXPECT_EQ(run.status, 0) << run.err;
        // The output is compared as a whole, so its wording and order of lines are fixed here; the
        // .pic file prints "format: cel".
        EXPECT_EQ(run.out, "format: " + std::string(n.format) + "\nwidth: " + std::to_string(n.size.width()) +
                               "\nheight: " + std::to_string(n.size.height()) + "\n");
    }
}

// ImageMagick reads Dr. Halo pictures and Photo-CD packs too: its reading
// of the same bytes must agree where the formats leave nothing open.
TEST(PackPictureRegistration, AgreesWithImageMagick)
{
    const QString convert = QStandardPaths::findExecutable("convert");
    if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    testutil::TempFolder folder;
    // True only if the program ended within a minute and reported success; a failed start counts
    // as failure.
    const auto run = [&convert](const QStringList& args) {
        QProcess process;
        process.start(convert, args);
        return process.waitForFinished(60000) && process.exitCode() == 0;
    };
    // The 256-entry palette with its block ends, scaled from 6 bits.
    std::vector<Rgb16> sixBit;
    // Values go up to 63, the maximum passed to PalFile below, so scaling is tested together with
    // the padding at block ends.
    for (int i = 0; i < 256; ++i) sixBit.push_back({(i * 7) % 64, (i * 3) % 64, 63 - i % 64});
    testutil::WriteFile(folder.File("p.cut"), CutFile(Indices(70, 26)).toStdString());
    // Under the same base name as the picture, where both readers have to find it.
    testutil::WriteFile(folder.File("p.pal"), PalFile(sixBit, 63).toStdString());
    ASSERT_TRUE(run({QString::fromStdString(folder.File("p.cut")), QString::fromStdString(folder.File("oracle.png"))}));
    const QImage mine(QString::fromStdString(folder.File("p.cut"))), theirs(QString::fromStdString(folder.File("oracle.png")));
    ASSERT_EQ(mine.size(), theirs.size());
    for (int y = 0; y < mine.height(); ++y)
        for (int x = 0; x < mine.width(); ++x) {  // within ImageMagick's rounding
            const QRgb a = mine.pixel(x, y), b = theirs.pixel(x, y);
            // The two programs may round the scaled 6-bit values differently, hence one step of
            // tolerance per channel.
            EXPECT_LE(std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))}), 1)
                << x << "," << y;
        }

    // A pack that ImageMagick writes: quadrants of red, white, grey and
    // blue land where they were, in their colours.
    const QString source = QString::fromStdString(folder.File("quadrants.png")), pack = QString::fromStdString(folder.File("q.pcd"));
    // The edges lie at x = 384 and y = 256, and the points read back later are well inside their
    // quadrants, where blending along an edge does not reach.
    QImage quadrants(768, 512, QImage::Format_RGB32);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 768; ++x)
            quadrants.setPixel(x, y, y < 256 ? (x < 384 ? qRgb(255, 0, 0) : qRgb(255, 255, 255))
                                             : (x < 384 ? qRgb(128, 128, 128) : qRgb(0, 0, 255)));
    ASSERT_TRUE(quadrants.save(source, "PNG"));
    ASSERT_TRUE(run({source, pack}));
    const QImage read(pack);
    ASSERT_EQ(read.size(), QSize(768, 512));
    const QRgb red = read.pixel(100, 100), white = read.pixel(600, 100), grey = read.pixel(100, 400), blue = read.pixel(600, 400);
    // The other program converts the colours in its own way, so only their relations are tested: a
    // main channel more than twice the others, white clearly brighter than grey, and grey nearly
    // neutral.
    EXPECT_GT(qRed(red), 2 * qGreen(red));
    EXPECT_GT(qRed(red), 2 * qBlue(red));
    EXPECT_GT(qBlue(blue), 2 * qRed(blue));
    EXPECT_GT(qBlue(blue), 2 * qGreen(blue));
    EXPECT_GT(qGray(white), qGray(grey) + 40);
    EXPECT_LT(std::abs(qRed(grey) - qBlue(grey)), 12);
}

}  // namespace
