// workbench schema publish, run as the user runs it, and its outputs looked
// at with the tools a user has: a browser, pdftotext and pdftoppm.
#include "callmarks/schema/schemadocument.h"
#include "callmarks/schema/schemapublisher.h"
#include "groundkit/xmlunit.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <map>
#include <sstream>

namespace {

std::string SamplesDir() { return std::string(WB_SOURCE_DIR) + "/resources/samples/"; }
QString Sample() { return QString::fromStdString(SamplesDir() + "sample_schema.xml"); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

testutil::ProgramRun Workbench(const QStringList& args)
{
    if (!testutil::WorkbenchBuilt()) ADD_FAILURE() << "build the workbench target first: " << testutil::BinDir();
    return testutil::RunWorkbench(args);
}

// A program's standard output; empty when the tool is not there.
std::string Tool(const char* name, const QStringList& args)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) return {};
    QProcess p;
    p.start(path, args);
    p.waitForFinished(120000);
    return p.readAllStandardOutput().toStdString();
}

#define NEED_TOOL(name, package) \
    do { if (QStandardPaths::findExecutable(name).isEmpty()) GTEST_SKIP() << name " (" package ") is not installed"; } while (0)

int Pages(const std::string& pdf)
{
    const std::string info = Tool("pdfinfo", {Q(pdf)});
    const size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(PublishCommandLine, PdfHoldsEveryNumberAndDesignationAndSvgsAreWellFormed)
{
    NEED_TOOL("pdftotext", "poppler-utils");
    testutil::TempFolder tmp;
    const auto run = Workbench({"schema", "publish", Sample(), "--html", Q(tmp.File("web")), "--pdf",
                                Q(tmp.File("parts.pdf")), "--page", "a3", "--landscape"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = Tool("pdftotext", {Q(tmp.File("parts.pdf")), "-"});
    const auto schema = LoadXMLFromFile(SamplesDir() + "sample_schema.xml");
    int products = 0;
    for (TXMLElement* p : schema->Children(true, false)) {
        if (p->ElementNameView() != "product") continue;
        ++products;
        for (const char* attr : {"position", "code"}) {
            const std::string v = platform::ToUtf8(p->Attributes().GetFAttr(attr));
            EXPECT_NE(text.find(v), std::string::npos) << attr << " " << v;
        }
    }
    EXPECT_GT(products, 5);
    EXPECT_EQ(Pages(tmp.File("parts.pdf")), 3);  // two sheets, the table
    const std::string info = Tool("pdfinfo", {Q(tmp.File("parts.pdf"))});
    EXPECT_NE(info.find("1191 x 842 pts (A3)"), std::string::npos) << info;  // landscape

    for (const char* f : {"index.html", "publish.js", "publish.css", "sheet-1.svg", "sheet-2.svg"})
        EXPECT_TRUE(std::filesystem::exists(tmp.File("web/") + f)) << f;
    if (QStandardPaths::findExecutable("xmllint").isEmpty()) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    for (const char* f : {"sheet-1.svg", "sheet-2.svg"})
        EXPECT_EQ(QProcess::execute(QStandardPaths::findExecutable("xmllint"), {"--noout", Q(tmp.File("web/") + f)}), 0) << f;
}

// The parts table runs over pages, its header on each of them.
TEST(PublishCommandLine, LongTableRepeatsItsHeaderOnEveryPage)
{
    NEED_TOOL("pdftotext", "poppler-utils");
    testutil::TempFolder tmp;
    std::unique_ptr<TXMLElement> root = CreateEmptySchemaElement();
    AddColumnInfo(root.get());
    for (int i = 1; i <= 300; ++i) {
        TXMLElement* p = root->AddItem();
        p->SetFElementName("product");
        p->Attributes().SetFAttr("id", "p" + std::to_string(i));
        p->Attributes().SetFAttr("position", std::to_string(i));
        p->Attributes().SetFAttr("code", "DSG-" + std::to_string(10000 + i));
        p->Attributes().SetFAttr("name", platform::FromUtf8("Деталь номер ") + std::to_string(i));
    }
    ASSERT_TRUE(SaveXMLToFile(root.get(), tmp.File("long.xml")));
    const auto run = Workbench({"schema", "publish", Q(tmp.File("long.xml")), "--pdf", Q(tmp.File("long.pdf"))});
    ASSERT_EQ(run.status, 0) << run.err;
    const int pages = Pages(tmp.File("long.pdf"));
    ASSERT_GT(pages, 3);
    const std::string text = Tool("pdftotext", {Q(tmp.File("long.pdf")), "-"});
    EXPECT_EQ(int(Count(text, "Обозначение")), pages - 1);  // the sheet page has none
    for (int i = 1; i <= 300; ++i) EXPECT_EQ(Count(text, "DSG-" + std::to_string(10000 + i)), 1u) << i;
}

double MeanDiff(const QImage& a, const QImage& b)
{
    long long d = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            d += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return double(d) / (3.0 * a.width() * a.height());
}

// A sheet's page shows what the sheet's picture shows: the sheet with its
// callouts as the editor draws it, and a sheet without callouts as
// workbench render draws its picture.
TEST(PublishCommandLine, SheetPageMatchesTheSheetPicture)
{
    NEED_TOOL("pdftoppm", "poppler-utils");
    testutil::TempFolder tmp;
    testutil::WriteFile(tmp.File("bare.xml"), "<foot_note_schema maxid=\"1\">\n<sheet id=\"0\" pic_file=\"sample_sheet2.emf\">\n"
                                              "</sheet>\n</foot_note_schema>\n");
    struct Case {
        const char* name;
        QString schema;
        QStringList picture;  // the command that draws the expected picture
        std::string png;
    };
    const std::vector<Case> cases = {
        {"callouts", Sample(), {"schema", "edit", Sample(), "--png", Q(tmp.File("png"))}, tmp.File("png/sheet-1.png")},
        {"picture", Q(tmp.File("bare.xml")), {"render", Q(SamplesDir() + "sample_sheet2.emf"), "--png", Q(tmp.File("r.png"))},
         tmp.File("r.png")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Workbench(c.picture).status, 0);
        ASSERT_EQ(Workbench({"schema", "publish", c.schema, "--src", Q(SamplesDir()), "--pdf", Q(tmp.File("p.pdf"))}).status, 0);
        const QImage sheet(Q(c.png));
        ASSERT_FALSE(sheet.isNull());
        // The page drawn at the resolution that gives the sheet its own size.
        const QRectF at = PdfSheetRect(QSizeF(sheet.size()), {});
        const double dpi = 72.0 * sheet.width() / at.width();
        Tool("pdftoppm", {"-r", QString::number(dpi, 'f', 3), "-f", "1", "-l", "1", "-png", "-singlefile",
                          Q(tmp.File("p.pdf")), Q(tmp.File("page"))});
        const QImage page(Q(tmp.File("page.png")));
        ASSERT_FALSE(page.isNull());
        const QRectF px(at.topLeft() * dpi / 72, at.size() * dpi / 72);
        const QImage shown = page.copy(px.toRect()).scaled(sheet.size()).convertToFormat(QImage::Format_RGB32);
        const QImage expected = sheet.convertToFormat(QImage::Format_RGB32);
        QImage blank(sheet.size(), QImage::Format_RGB32);
        blank.fill(Qt::white);
        const double diff = MeanDiff(shown, expected), blankDiff = MeanDiff(blank, expected);
        // Antialiasing and round-off differ; a page without the sheet
        // differs by all of the drawing.
        EXPECT_LT(diff, 6.0) << "blank page: " << blankDiff;
        EXPECT_LT(diff, blankDiff / 3) << diff;
    }
}

TEST(PublishCommandLine, RefusesWhatItCannotDo)
{
    testutil::TempFolder tmp;
    const QString out = Q(tmp.File("out.pdf"));
    const std::vector<std::pair<QStringList, const char*>> cases = {
        {{"schema", "publish", Sample()}, "usage"},
        {{"schema", "publish", Sample(), "--pdf", out, "--page", "a5"}, "a4 or a3"},
        {{"schema", "publish", Sample(), "--html", Q(tmp.File("w")), "--landscape"}, "go with --pdf"},
        {{"schema", "publish", Q(tmp.File("none.xml")), "--pdf", out}, "cannot open"},
        {{"schema", "publish", Sample(), "--pdf", out, "--src", Q(tmp.File("nowhere"))}, "no folder"},
        {{"schema", "publish", Sample(), "--pdf", Q(tmp.File("no/such/dir/out.pdf"))}, "cannot write"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const auto run = Workbench(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.File("out.pdf")));
}

// A schema from a pipe, its pictures from --src.
TEST(PublishCommandLine, ReadsTheSchemaFromAPipe)
{
    NEED_TOOL("pdfinfo", "poppler-utils");
    testutil::TempFolder tmp;
    const std::string fifo = tmp.File("schema.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        std::ofstream(fifo, std::ios::binary) << testutil::ReadFile(SamplesDir() + "sample_schema.xml");
    });
    const auto run = Workbench({"schema", "publish", Q(fifo), "--src", Q(SamplesDir()), "--pdf", Q(tmp.File("p.pdf"))});
    writer.join();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("cannot load"), std::string::npos) << run.err;
    EXPECT_EQ(Pages(tmp.File("p.pdf")), 3);
}

// The page in a real browser, loaded from the file system.
TEST(PublishInBrowser, CalloutsRowsAndSearchAnswerEachOther)
{
    testutil::TempFolder tmp;
    ASSERT_EQ(Workbench({"schema", "publish", Sample(), "--html", Q(tmp.File("web"))}).status, 0);
    QProcess p;
    // Debian's Selenium belongs to Debian's Python.
    p.start("/usr/bin/python3", {Q(std::string(WB_SOURCE_DIR) + "/tests/publish/browser_check.py"),
                                 Q(tmp.File("web/index.html")), "--note", "9", "--row", "20", "--view", "--keys", "4", "3",
                                 "--search",
                                 QString::fromUtf8("гост 7798")});
    if (!p.waitForStarted()) GTEST_SKIP() << "no /usr/bin/python3";
    p.waitForFinished(180000);
    const std::string out = p.readAllStandardOutput().toStdString();
    if (p.exitCode() == 2) GTEST_SKIP() << out;
    ASSERT_EQ(p.exitCode(), 0) << out << p.readAllStandardError().toStdString();
    std::map<std::string, std::string> got;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos) got[line.substr(0, eq)] = line.substr(eq + 1);
    // Callout 9 belongs to product 8 (1.3), which has one callout.
    EXPECT_EQ(got["after_note_rows"], "8");
    EXPECT_EQ(got["after_note_callouts"], "9");
    // Product 20 (4.3) has its callout on the second sheet, which comes into view.
    EXPECT_EQ(got["after_row_rows"], "20");
    EXPECT_EQ(got["after_row_callouts"], "21");
    EXPECT_EQ(got["after_row_sheet"], "2");
    EXPECT_EQ(got["after_row_in_view"], "1");
    // The second sheet, now shown, zooms with the wheel and "+", pans by a
    // drag and fits the window again.
    for (const char* step : {"wheel_zoom", "key_zoom", "pan", "fit"}) EXPECT_EQ(got[step], "1") << step;
    // From the keyboard: Enter on the row of product 4 (1.1), then on callout 3 (product 2).
    EXPECT_EQ(got["key_row_callouts"], "5");
    EXPECT_EQ(got["key_note_rows"], "2");
    // The bolt's designation, typed in lower case.
    EXPECT_EQ(got["after_search_rows"], "18");
}

}  // namespace
