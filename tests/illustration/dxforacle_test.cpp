// The sample drawings' sheet pictures against an independent drawing of
// them: ezdxf's drawing add-on (tools/dxf_oracle.py) draws the window the
// picture shows, at the picture's size; both become ink masks, and most ink
// of each must lie within a few pixels of ink of the other.
#include "callmarks/illustration/convparamsunit.h"
#include "callmarks/illustration/openillustrationunit.h"
#include "groundkit/xmlunit.h"
#include "outside/cadapp/dxfdrawing.h"
#include "outside/cadapp/dxfrender.h"
#include "platform/gdi/emfrenderer.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/screen.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/scriptedmodal.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace platform;

namespace {

// Line widths, antialiasing and the picture's window rounded to whole pixels.
constexpr int kNear = 3;
constexpr double kGeometryGoal = 0.95, kTextGoal = 0.6;

struct TMask {
    int w = 0, h = 0;
    std::vector<uint8_t> on;
    TMask(int width, int height) : w(width), h(height), on(size_t(width) * size_t(height)) {}
    uint8_t& At(int x, int y) { return on[size_t(y) * size_t(w) + size_t(x)]; }
    uint8_t At(int x, int y) const { return on[size_t(y) * size_t(w) + size_t(x)]; }
};

// Counts of set pixels in any square, from a table of sums.
class TInkSums {
public:
    explicit TInkSums(const TMask& m) : w_(m.w + 1), h_(m.h + 1), s_(size_t(w_) * size_t(h_))
    {
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x) S(x + 1, y + 1) = m.At(x, y) + S(x, y + 1) + S(x + 1, y) - S(x, y);
    }
    // Set pixels within r of (x, y) each way.
    bool Near(int x, int y, int r) const
    {
        const int x0 = std::max(0, x - r), y0 = std::max(0, y - r);
        const int x1 = std::min(w_ - 1, x + r + 1), y1 = std::min(h_ - 1, y + r + 1);
        return S(x1, y1) - S(x0, y1) - S(x1, y0) + S(x0, y0) > 0;
    }

private:
    long long& S(int x, int y) { return s_[size_t(y) * size_t(w_) + size_t(x)]; }
    long long S(int x, int y) const { return s_[size_t(y) * size_t(w_) + size_t(x)]; }
    int w_, h_;
    std::vector<long long> s_;
};

// Light colours too (ACI 9 is 192 grey), not the lightest antialiasing.
bool Ink(QRgb c) { return std::min({qRed(c), qGreen(c), qBlue(c)}) < 224; }
// The oracle draws texts in pure red: reddish ink (antialiased too).
bool TextInk(QRgb c) { return Ink(c) && qRed(c) - std::max(qGreen(c), qBlue(c)) > 64; }

// Texts are drawn in other faces by the two, which differ the more the larger
// the text: each connected piece of the oracle's text ink (a glyph, a word)
// is judged with a distance that grows with its size, and ink of either in
// the area around it counts as matched for the lines.
struct TTextPieces {
    std::vector<int> reach;  // by pixel: how far from it our ink may be, 0 outside texts
    TMask area;              // around the pieces
};

TTextPieces Pieces(const TMask& text)
{
    TTextPieces r{std::vector<int>(text.on.size()), TMask(text.w, text.h)};
    std::vector<uint8_t> seen(text.on.size());
    std::vector<int> piece, stack;
    for (size_t start = 0; start < text.on.size(); ++start) {
        if (!text.on[start] || seen[start]) continue;
        piece.clear();
        stack.assign(1, int(start));
        seen[start] = 1;
        int x0 = text.w, y0 = text.h, x1 = 0, y1 = 0;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            piece.push_back(i);
            const int x = i % text.w, y = i / text.w;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            for (int ny = std::max(0, y - 1); ny <= std::min(text.h - 1, y + 1); ++ny)
                for (int nx = std::max(0, x - 1); nx <= std::min(text.w - 1, x + 1); ++nx) {
                    const size_t j = size_t(ny) * size_t(text.w) + size_t(nx);
                    if (text.on[j] && !seen[j]) seen[j] = 1, stack.push_back(int(j));
                }
        }
        const int reach = std::clamp(int(0.25 * std::min(x1 - x0 + 1, y1 - y0 + 1)), kNear + 1, 24);
        for (int i : piece) r.reach[size_t(i)] = reach;
        for (int y = std::max(0, y0 - reach); y <= std::min(text.h - 1, y1 + reach); ++y)
            for (int x = std::max(0, x0 - reach); x <= std::min(text.w - 1, x1 + reach); ++x) r.area.At(x, y) = 1;
    }
    return r;
}

struct TFigures {
    double found = 1;  // the oracle's lines near ours
    double drawn = 1;  // our ink near the oracle's
    double texts = 1;  // the oracle's text ink near ours
    int foundInk = 0, drawnInk = 0, textInk = 0;
};

TFigures Compare(const QImage& ours, const QImage& oracle)
{
    TMask a(ours.width(), ours.height()), b(a.w, a.h), t(a.w, a.h), all(a.w, a.h);
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) {
            a.At(x, y) = Ink(ours.pixel(x, y));
            const QRgb c = oracle.pixel(x, y);
            all.At(x, y) = Ink(c);
            t.At(x, y) = TextInk(c);
            b.At(x, y) = all.At(x, y) && !t.At(x, y);
        }
    const TTextPieces texts = Pieces(t);
    const TInkSums nearA(a), nearAll(all);
    int found = 0, drawn = 0, matched = 0;
    TFigures f;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) {
            const size_t i = size_t(y) * size_t(a.w) + size_t(x);
            const bool inTexts = texts.area.on[i];
            if (t.on[i]) ++f.textInk, matched += nearA.Near(x, y, texts.reach[i]);
            if (b.on[i]) ++f.foundInk, found += inTexts || nearA.Near(x, y, kNear);
            if (a.on[i]) ++f.drawnInk, drawn += inTexts || nearAll.Near(x, y, kNear);
        }
    if (f.foundInk) f.found = double(found) / f.foundInk;
    if (f.drawnInk) f.drawn = double(drawn) / f.drawnInk;
    if (f.textInk) f.texts = double(matched) / f.textInk;
    return f;
}

QString Python() { return QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3"); }

bool HaveOracle(std::string& why)
{
    QProcess p;
    p.start(Python(), {"-c", "import ezdxf.addons.drawing.matplotlib"});
    if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return true;
    why = "python3 with ezdxf and matplotlib (python3-ezdxf, python3-matplotlib) is not installed";
    return false;
}

double Num(const TXMLElement* e, const char* name) { return StrToFloat(e->Attributes().GetFAttr(name)); }

struct Window {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool ok = false;
};

// The drawing window of the exported picture: its longer side 16000 logical
// units over the box around model space and the control line, 160 more each way.
Window ExportWindow(const std::string& file, const TXMLElement& element, QSize pixels)
{
    const auto drawing = cad::TDxfDrawing::Read(std::make_shared<const std::string>(testutil::ReadFile(file)));
    std::vector<const cad::TDxfEntity*> modelSpace;
    for (const cad::TDxfEntity& e : drawing->Entities())
        if (!e.InPaperSpace()) modelSpace.push_back(&e);
    cad::TBox box{0, 0, 0, 0};
    if (cad::DrawingExtents(*drawing, modelSpace, box))
        box = cad::TBox{std::min(box.minX, 0.0), std::min(box.minY, 0.0), box.maxX, box.maxY};
    box.maxX = std::max(box.maxX, Num(&element, "src_ctrl_width"));
    box.maxY = std::max(box.maxY, Num(&element, "src_ctrl_height"));
    double w = box.maxX - box.minX, h = box.maxY - box.minY;
    if (!(w > 0)) w = std::max(h, 1.0);
    if (!(h > 0)) h = std::max(w, 1.0);
    const double k = 16000 / std::max(w, h), margin = 160 / k;
    Window r;
    r.x0 = box.minX - margin;
    r.x1 = r.x0 + (std::lround(w * k) + 320) / k;
    r.y1 = box.maxY + margin;
    r.y0 = r.y1 - (std::lround(h * k) + 320) / k;
    r.ok = pixels.width() > 0 && pixels.height() > 0;
    return r;
}

}  // namespace

// The sample drawings, one case each; a name only when there are none.
std::vector<std::string> Drawings()
{
    std::vector<std::string> files;
    const std::filesystem::path dir = testutil::CorpusDir() + "dxf/";
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            if (e.path().extension() == ".dxf") files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    if (files.empty()) files.push_back("none");
    return files;
}

class DxfOracle : public ::testing::TestWithParam<std::string> {};

TEST_P(DxfOracle, PictureLooksLikeEzdxfDrawingOfTheSameWindow)
{
    WB_NEED_CORPUS();
    std::string why;
    if (!HaveOracle(why)) GTEST_SKIP() << why;
    const std::string name = GetParam();
    const std::filesystem::path file = testutil::CorpusDir() + "dxf/" + name;
    if (!std::filesystem::is_regular_file(file)) GTEST_SKIP() << "no drawing " << file;
    SetDecimalSeparator('.');
    SetScreen(TScreenInfo{1920, 1080, 96});
    ScriptedModal modal;
    testutil::TempFolder out;
    TXMLElement element;
    element.SetFElementName("notes_schema");
    element.Attributes().SetFAttr("directory", ExcludeTrailingPathDelimiter(out.Path()));
    ASSERT_TRUE(ConvertSourceToPicture(&element, TConversionSettings(), file.string()));
    ASSERT_EQ(element.Attributes().GetFAttr("conversion"), "acad");
    TMetafile picture;
    picture.LoadFromFile(out.File(element.Attributes().GetFAttr("pic_file")));
    ResetScreen();
    QImage ours(picture.Width(), picture.Height(), QImage::Format_RGB32);
    ours.fill(Qt::white);
    {
        QPainter painter(&ours);
        PlayEnhMetaFile(painter, picture, QRectF(0, 0, ours.width(), ours.height()));
    }
    // The window the picture shows: the export's box around what model space
    // draws and the control line, with its margin.
    const Window window = ExportWindow(file.string(), element, ours.size());
    ASSERT_TRUE(window.ok);
    // The factors the callouts are mapped with agree with it (they are whole pixels, so
    // only to within a pixel or two at the ends of the control line).
    const double lineX = Num(&element, "src_ctrl_width"), lineY = Num(&element, "src_ctrl_height");
    const double perUnitX = ours.width() / (window.x1 - window.x0), perUnitY = ours.height() / (window.y1 - window.y0);
    EXPECT_NEAR(Num(&element, "ctrl_dx"), -window.x0 * perUnitX, 1.5);
    EXPECT_NEAR(Num(&element, "ctrl_dy"), window.y1 * perUnitY, 1.5);
    EXPECT_NEAR(Num(&element, "ctrl_cx") * lineX, perUnitX * lineX, 2.5);
    EXPECT_NEAR(-Num(&element, "ctrl_cy") * lineY, perUnitY * lineY, 2.5);

    QProcess oracle;
    const QString png = QString::fromStdString(out.File("oracle.png"));
    QStringList args{QStringLiteral(WB_SOURCE_DIR "/tools/dxf_oracle.py"), QString::fromStdString(file.string()), png};
    for (double v : {window.x0, window.y0, window.x1, window.y1}) args << QString::number(v, 'g', 17);
    args << QString::number(ours.width()) << QString::number(ours.height());
    oracle.start(Python(), args);
    ASSERT_TRUE(oracle.waitForFinished(240000));
    if (oracle.exitCode() == 3)  // ezdxf fails on reading it, also recovering
        GTEST_SKIP() << "not judged: " << oracle.readAllStandardError().toStdString();
    ASSERT_EQ(oracle.exitCode(), 0) << oracle.readAllStandardError().toStdString();
    QImage drawn(png);
    ASSERT_FALSE(drawn.isNull());
    ASSERT_EQ(drawn.size(), ours.size());
    if (const char* keep = std::getenv("WB_DXF_ORACLE_OUT")) {  // a folder to leave both pictures in
        ours.save(QString::fromLocal8Bit(keep) + "/" + QString::fromStdString(name) + ".ours.png");
        drawn.save(QString::fromLocal8Bit(keep) + "/" + QString::fromStdString(name) + ".ezdxf.png");
    }
    const TFigures f = Compare(ours, drawn.convertToFormat(QImage::Format_RGB32));
    std::printf("[ oracle ] %-34s %5dx%-5d found %.3f of %d, drawn %.3f of %d, texts %.3f of %d\n", name.c_str(),
                ours.width(), ours.height(), f.found, f.foundInk, f.drawn, f.drawnInk, f.texts, f.textInk);
    EXPECT_GE(f.found, kGeometryGoal) << "share of the oracle's lines near ours";
    EXPECT_GE(f.drawn, kGeometryGoal) << "share of our ink near the oracle's";
    EXPECT_GE(f.texts, kTextGoal) << "share of the oracle's texts near ours";
}

// Case names: the file's name with every character but letters and digits as "_".
INSTANTIATE_TEST_SUITE_P(Corpus, DxfOracle, ::testing::ValuesIn(Drawings()), [](const auto& info) {
    std::string n = info.param.substr(0, info.param.rfind('.'));
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});
