// The sample drawings through the whole conversion: each candidate's
// rectangle, mapped into the picture with the factors the conversion
// wrote, lies over drawn pixels of its text.
#include "callmarks/illustration/convparamsunit.h"
#include "callmarks/illustration/openillustrationunit.h"
#include "groundkit/xmlunit.h"
#include "platform/gdi/emfrenderer.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/screen.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/scriptedmodal.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

using namespace platform;

namespace {

// Non-white pixels in the rectangle grown by a pixel each way.
int Ink(const QImage& image, const QRect& r)
{
    int ink = 0;
    // Clipping keeps pixel() inside the image; a rectangle wholly outside gives an empty area, so
    // the loops do not run and the count is 0.
    const QRect area = r.adjusted(-1, -1, 1, 1).intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ink += (image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
    return ink;
}

double Num(const TXMLElement* e, const char* name) { return StrToFloat(e->Attributes().GetFAttr(name)); }

}  // namespace

TEST(DrawingCorpus, CandidatesLieOverTheirTextsInThePicture)
{
    WB_NEED_CORPUS();
    // Set before any conversion, since Num reads the factors back from text.
    SetDecimalSeparator('.');
    SetScreen(TScreenInfo{1920, 1080, 96});
    ScriptedModal modal;
    std::vector<std::string> files;
    const std::filesystem::path dir = testutil::CorpusDir() + "dxf/";
    if (std::filesystem::is_directory(dir))
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().extension() == ".dxf") files.push_back(e.path().string());
    // Directory order is unspecified; sorting keeps the order of runs the same.
    std::sort(files.begin(), files.end());
    if (files.empty()) GTEST_SKIP() << "no drawings in " << dir;
    int checked = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        testutil::TempFolder out;
        TXMLElement element;
        element.SetFElementName("notes_schema");
        element.Attributes().SetFAttr("directory", ExcludeTrailingPathDelimiter(out.Path()));
        TConversionSettings settings;
        ASSERT_TRUE(ConvertSourceToPicture(&element, settings, file));
        // Only the "acad" conversion is judged here; a drawing converted otherwise does not count
        // as checked.
        if (element.Attributes().GetFAttr("conversion") != "acad") continue;
        TMetafile picture;
        picture.LoadFromFile(out.File(element.Attributes().GetFAttr("pic_file")));
        QImage image(picture.Width(), picture.Height(), QImage::Format_RGB32);
        // A new QImage holds undefined pixels, and Ink counts whatever is not white.
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            PlayEnhMetaFile(painter, picture, QRectF(0, 0, image.width(), image.height()));
        }
        const double cx = Num(&element, "ctrl_cx"), cy = Num(&element, "ctrl_cy");
        const double dx = Num(&element, "ctrl_dx"), dy = Num(&element, "ctrl_dy");
        int sampled = 0, inked = 0;
        for (int i = 0; i < element.Count() && sampled < 40; ++i) {
            const TXMLElement* n = element.Items(i);
            EXPECT_EQ(n->ElementName(), "acad_note");
            // Position is scaled and shifted, size only scaled: with cx 2 and dx 10, a note at x 5
            // of width 8 starts at pixel 20 and is 16 wide. A negative cy flips the y axis, hence
            // the abs on the height.
            const QRect r(int(std::lround(cx * Num(n, "x") + dx)), int(std::lround(cy * Num(n, "y") + dy)),
                          int(std::lround(cx * Num(n, "width"))), int(std::abs(std::lround(cy * Num(n, "height")))));
            if (r.width() * r.height() < 16 || !image.rect().contains(r.center())) continue;  // too small to see
            // Only texts with a letter or digit: a lone "_" fills a field
            // and draws at most a hair below its box.
            const std::string text = n->Attributes().GetFAttr("text");
            // Bytes from 0x80 up count as letters, so texts outside ASCII are sampled too; the
            // cast is needed because isalnum is undefined for negative values.
            if (std::none_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80); }))
                continue;
            ++sampled;
            inked += Ink(image, r) > 0;
        }
        // Without samples the share below would hold as 0 >= 0, so such a drawing is left out of
        // checked.
        if (sampled == 0) continue;
        ++checked;
        // At least 80 percent in whole numbers: of 40 samples, 32 must touch ink (320 >= 320).
        EXPECT_GE(inked * 10, sampled * 8) << inked << " of " << sampled << " candidates over ink";
    }
    // Fails the test when every drawing was passed over and nothing was compared.
    EXPECT_GT(checked, 0);
    ResetScreen();
}
