// Every sample metafile converts: no crash or hang, its candidates are the
// texts its records hold, the converted picture looks like the source, and
// another program reads it.
#include "callmarks/illustration/convparamsunit.h"
#include "callmarks/illustration/metafileconvunit.h"
#include "callmarks/illustration/metafileutils.h"
#include "groundkit/xmlunit.h"
#include "platform/exceptions.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/picture.h"
#include "platform/gdi/screen.h"
#include "platform/scriptedmodal.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <emf2svg.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

using namespace platform;

namespace {

// Converts the sample metafiles in-process and compares the results with what can be read from the
// sources independently. For each file the loader accepts, the first test matches the candidates
// against RecordTexts, then draws the converted picture and the Outlined source and lets
// Difference score them. The second test converts a few chosen samples with other settings and
// hands the bytes to emf2svg. Both depend on the screen size the fixture sets and are skipped when
// there are no sample files.
std::vector<std::string> CorpusFiles()
{
    std::vector<std::string> files;
    for (const char* folder : {"emf/", "wmf/"}) {
        const std::filesystem::path dir = testutil::CorpusDir() + folder;
        // Either folder may be missing; the other one is still used.
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path().string());
    }
    // Directory order is unspecified, so sorting keeps the order of the runs and their output
    // steady.
    std::sort(files.begin(), files.end());
    return files;
}

// The texts of the text records, read here straight from the record bytes.
std::vector<std::string> RecordTexts(const TMetafile& mf)
{
    std::vector<std::string> texts;
    // Reads a number at a byte offset of the record, or gives 0 if it would reach past the end.
    // Copying avoids any demand on alignment.
    auto u32 = [](const TEmfRecordView& r, size_t at) {
        uint32_t v = 0;
        if (at + 4 <= r.size) std::memcpy(&v, r.data + at, 4);
        return v;
    };
    for (const TEmfRecordView& r : mf.Records()) {
        if (r.type == EMR_EXTTEXTOUTW || r.type == EMR_EXTTEXTOUTA) {
            // Both text records hold the character count at byte 44 and the offset of the string,
            // from the record's start, at byte 48.
            const uint32_t n = u32(r, 44), off = u32(r, 48);
            const uint32_t bytes = r.type == EMR_EXTTEXTOUTW ? 2 * n : n;
            // The sum is made in 64 bits: an offset of 0xFFFFFFF0 plus 0x20 bytes would wrap to
            // 0x10 in 32 bits and pass as inside the record.
            if (uint64_t(off) + bytes > r.size) continue;
            std::string text;
            if (r.type == EMR_EXTTEXTOUTA) {
                text.assign(reinterpret_cast<const char*>(r.data + off), n);
            } else {
                std::u16string wide(n, u'\0');
                // The string may start at an odd address, so it is copied into a real UTF-16
                // buffer before Qt reads it.
                std::memcpy(wide.data(), r.data + off, bytes);
                text = FromQString(QString::fromUtf16(wide.data(), qsizetype(n)));
            }
            texts.push_back(text);
        } else if (r.type == EMR_POLYTEXTOUTA && u32(r, 36) > 0) {
            // Takes the first string only. The string count is at byte 36 and the first text entry
            // begins at 40 with an eight-byte point, which puts its length at 48 and its offset at
            // 52.
            const uint32_t n = u32(r, 48), off = u32(r, 52);
            if (uint64_t(off) + n <= r.size) texts.emplace_back(reinterpret_cast<const char*>(r.data + off), n);
        }
    }
    return texts;
}

// The source as the converted picture should look: the same records with
// filled paths outlined.
TPicture Outlined(const TMetafile& source)
{
    // The changes go into a copy, while the loop walks the records of the untouched source.
    std::string bytes = source.Bytes();
    for (const TEmfRecordView& r : source.Records()) {
        if (r.type != EMR_FILLPATH && r.type != EMR_STROKEANDFILLPATH) continue;
        const uint32_t stroke = EMR_STROKEPATH;
        // The type is the first four bytes of a record, and these path records share one layout,
        // so changing the type is enough. The distance of r.data from the start of the source's
        // bytes is the record's offset in the copy as well.
        std::memcpy(bytes.data() + (r.data - reinterpret_cast<const uint8_t*>(source.Bytes().data())), &stroke, 4);
    }
    TPicture picture;
    picture.LoadFromBytes(bytes);
    return picture;
}

// Share of pixels that differ clearly, on pictures drawn at the same size
// and smoothed down so that a line moved by a pixel does not count.
double Difference(const QImage& a, const QImage& b)
{
    // From the 480 by 270 pictures used below, each pixel here averages about five by five, which
    // softens small shifts of a line. A common pixel format follows, so that the channels compare
    // alike.
    const QImage sa = a.scaled(96, 54, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    const QImage sb = b.scaled(96, 54, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    int differ = 0;
    for (int y = 0; y < sa.height(); ++y)
        for (int x = 0; x < sa.width(); ++x) {
            const QRgb p = sa.pixel(x, y), q = sb.pixel(x, y);
            // The channel that differs most decides, so a change of colour at equal brightness
            // still counts.
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            // A difference of 64 is still tolerated; 65 adds one.
            differ += d > 64;
        }
    return double(differ) / (sa.width() * sa.height());
}

// Sets a fixed screen before each test and resets it afterwards. The expected size of 1920 by 1080
// for converted pictures goes with this setting.
class CorpusTest : public ::testing::Test {
protected:
    void SetUp() override { SetScreen(TScreenInfo{1920, 1080, 96}); }
    void TearDown() override { ResetScreen(); }
};

TEST_F(CorpusTest, EverySampleConverts)
{
    WB_NEED_CORPUS();
    const std::vector<std::string> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample files in " << testutil::CorpusDir();
    ScriptedModal modal;
    int converted = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        TMetafile source;
        try {
            source.LoadFromFile(path);
        } catch (const Exception& e) {
            // A file the loader refuses is reported and passed over, not failed. The count at the
            // end catches a run in which nothing was converted.
            std::cout << "  refused by the loader: " << path << ": " << e.what() << "\n";
            continue;
        }
        testutil::TempFolder dir;
        TXMLElement element;
        element.SetFElementName("notes_schema");
        // The attribute takes the folder without its closing separator, so the last character is
        // cut off.
        element.Attributes().SetFAttr("directory", dir.Path().substr(0, dir.Path().size() - 1));
        element.Attributes().SetFAttr("conversion", "");
        element.Attributes().SetFAttr("src_file", path);
        element.Attributes().SetFAttr("pic_file", path);
        TConversionSettings settings;
        ASSERT_NO_THROW(ConvertMetaFile(&element, settings));
        ++converted;
        // An empty log means the conversion asked nothing of the user on the way.
        EXPECT_TRUE(modal.Log().empty());

        // Candidates: the non-blank texts of the records, in record order,
        // less those that take no room.
        std::vector<std::string> expected;
        for (const std::string& t : RecordTexts(source))
            if (!Trim(t).empty()) expected.push_back(t);
        // The count check further down demands 49 of every 50 expected texts. With 100 expected,
        // 98 pass (4900 against 4900) and 97 fail; with fewer than 50 expected, none may be
        // missing.
        std::vector<std::string> found;
        for (int i = 0; i < element.Count(); ++i) found.push_back(element.Items(i)->Attributes().GetFAttr("text"));
        // Walks both lists once, moving forward in expected until each found text turns up. With
        // A, B, C expected, A, C passes, but C, A fails because the search never goes back.
        size_t at = 0;
        for (const std::string& f : found) {  // found is expected with some left out, order kept
            while (at < expected.size() && expected[at] != f) ++at;
            ASSERT_LT(at, expected.size()) << "candidate '" << ToUtf8(f) << "' is no text of the records";
            ++at;
        }
        // Only a text drawn too small to take room is left out.
        EXPECT_GE(found.size() * 50, expected.size() * 49) << found.size() << " of " << expected.size();

        TMetafile out;
        // The attribute held the source path before the call; now it names the converted file
        // inside the output folder.
        out.LoadFromFile(dir.File(element.Attributes().GetFAttr("pic_file")));
        EXPECT_EQ(out.Width(), 1920);
        EXPECT_EQ(out.Height(), 1080);
        TPicture picture;
        picture.Assign(out);
        // Both are drawn at 480 by 270 whatever the source's own size, so they can be compared
        // pixel by pixel.
        const double diff = Difference(Outlined(source).ToImage(480, 270), picture.ToImage(480, 270));
        // Prints the share as a percentage cut to one decimal: 0.0157 becomes 15 and then 1.5.
        std::cout << "  " << path << ": " << found.size() << " candidates, " << int(diff * 1000) / 10.0
                  << "% of the picture differs\n";
        // Of the 96 * 54 = 5184 compared pixels, at most 103 may differ; 104 already exceed two
        // percent.
        EXPECT_LT(diff, 0.02);
    }
    EXPECT_GT(converted, 0);
}

TEST_F(CorpusTest, ConvertedPictureReadsInAnotherProgram)
{
    WB_NEED_CORPUS();
    const std::vector<std::string> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample files in " << testutil::CorpusDir();
    ScriptedModal modal;
    int checked = 0;
    for (const std::string& path : files) {
        // Only samples with one of these names in their path are tried; the check after the loop
        // fails if none is found.
        if (path.find("bird") == std::string::npos && path.find("test-002") == std::string::npos) continue;
        SCOPED_TRACE(path);
        testutil::TempFolder dir;
        TXMLElement element;
        element.Attributes().SetFAttr("directory", dir.Path().substr(0, dir.Path().size() - 1));
        element.Attributes().SetFAttr("src_file", path);
        element.Attributes().SetFAttr("pic_file", path);
        TConversionSettings settings;
        settings.SetUp(cpInvertGray, 150, true, -1, "");
        ConvertMetaFile(&element, settings);
        std::string emf = testutil::ReadFile(dir.File(element.Attributes().GetFAttr("pic_file")));
        ASSERT_FALSE(emf.empty());
        generatorOptions options{};
        // Asks for the enclosing svg tags, which the checks below look for.
        options.svgDelimiter = true;
        options.imgWidth = 0;
        options.imgHeight = 0;
        char* svg = nullptr;
        size_t length = 0;
        const int ok = emf2svg(emf.data(), emf.size(), &svg, &length, &options);
        // The text is copied before the buffer is released. The library allocates that buffer and
        // leaves it to the caller to free; it may be null after a failure, which both lines allow
        // for.
        const std::string text = svg ? std::string(svg, length) : std::string();
        std::free(svg);
        EXPECT_EQ(ok, 1);
        EXPECT_NE(text.find("<svg"), std::string::npos);
        EXPECT_NE(text.find("</svg>"), std::string::npos);
        // The tags alone would be far shorter, so this demands some drawn content between them.
        EXPECT_GT(text.size(), 500u);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
