// workbench catalogue table / item on the bundled sample catalogue imported
// into a store: what the HTML and PDF hold, and one-line failures.
#include "tests/support/testutil.h"

#include <QProcess>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

namespace {

// Runs the workbench table and item commands on the bundled sample catalogue and looks for
// expected fragments in the HTML and PDF they write. The fixture creates a store and imports the
// sample afresh for each test, keeping the section's identifier for the commands. HTML is read
// directly, while PDF goes through the external pdftotext program, so the PDF checks are left out
// when it gives no text. The last test goes through commands that must fail and leave no output
// file.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The "-" sends the text to standard output. A program that cannot start or does not finish within
// 30 seconds gives an empty string, which the callers treat as the tool not being there.
std::string PdfText(const std::string& pdf)
{
    QProcess p;
    p.start("pdftotext", {Q(pdf), "-"});
    return p.waitForFinished(30000) ? p.readAllStandardOutput().toStdString() : std::string();
}

class CatalogueDocsCommand : public ::testing::Test {
protected:
    // A failed ASSERT or a skip here keeps the test body from running, so the tests can rely on db
    // and section being filled.
    void SetUp() override
    {
        if (!testutil::WorkbenchBuilt()) GTEST_SKIP() << "workbench is not built";
        db = dir.File("shelf.db");
        ASSERT_EQ(testutil::RunWorkbench({"db", "init", Q(db)}).status, 0);
        const auto run = testutil::RunWorkbench(
            {"db", "import-catalogue", Q(db), Q(std::string(WB_SOURCE_DIR) + "/resources/samples/catalogue"), "--name", "РЦ"});
        ASSERT_EQ(run.status, 0) << run.err;
        section = run.out.substr(0, run.out.find('\n'));
    }
    testutil::TempFolder dir;
    std::string db, section;
};

TEST_F(CatalogueDocsCommand, TablesByStructureAndFlat)
{
    auto run = testutil::RunWorkbench({"catalogue", "table", Q(db), Q(section), "--html", Q(dir.File("t.html"))});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string html = testutil::ReadFile(dir.File("t.html"));
    EXPECT_NE(html.find("<tr><th>№</th><th>Обозначение</th><th>Наименование</th>"), std::string::npos);
    std::vector<std::string> numbers;
    // Takes the first cell of each body row when it holds only digits and dots. The heading row
    // uses th and does not match.
    const std::regex row("<tr><td>([0-9.]+)</td>");
    for (std::sregex_iterator it(html.begin(), html.end(), row), end; it != end; ++it) numbers.push_back((*it)[1]);
    // The numbers show the nesting: 2.1 and 2.2 lie under 2, while 4 and 5 have nothing below
    // them. Comparing the whole list also pins the order and the count of twelve rows.
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "1.1", "1.2", "2", "2.1", "2.2", "3", "3.1", "3.2", "3.3", "4", "5"}));
    EXPECT_NE(html.find("<td>РЦ.У.П</td>"), std::string::npos);  // a code's short form from the codification
    EXPECT_NE(html.find("<td>РЦ-01, РЦ-03</td>"), std::string::npos);  // a list
    EXPECT_EQ(html.find("drawing.bmp"), std::string::npos);  // files are no column

    run = testutil::RunWorkbench({"catalogue", "table", Q(db), "РЦ", "--flat", "--english", "--pdf", Q(dir.File("t.pdf"))});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = PdfText(dir.File("t.pdf"));
    // The HTML checks above have already run by now, so only the PDF part is lost by skipping.
    if (text.empty()) GTEST_SKIP() << "pdftotext is not installed";
    // Flat numbering has no dots, so the twelve rows run straight up to 12, which is looked for
    // among the texts.
    for (const char* want : {"Designation", "Steel 45", "12", "М10-6gx45.58", "8338-75"})
        EXPECT_NE(text.find(want), std::string::npos) << want;
}

TEST_F(CatalogueDocsCommand, AnItemsDocument)
{
    auto run = testutil::RunWorkbench({"catalogue", "item", Q(db), "04 Вал-шестерня", "--html", Q(dir.File("i.html"))});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string html = testutil::ReadFile(dir.File("i.html"));
    // The picture is expected in a folder named after the page, i_files for i.html, with its
    // original file name as the alternative text.
    for (const char* want : {"Карточка изделия", "РЦ-02.001", "Сталь 45", "Число зубьев 18.", "РЦ-03", "i_files/1_drawing.bmp\" alt=\"drawing.bmp\" width=\"620\""})
        EXPECT_NE(html.find(want), std::string::npos) << want;
    EXPECT_EQ(html.find("#ctdef"), std::string::npos);
    run = testutil::RunWorkbench({"catalogue", "item", Q(db), "05 Подшипник 205", "--english", "--pdf", Q(dir.File("i.pdf"))});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = PdfText(dir.File("i.pdf"));
    // An if and not a skip, so the test still counts as passed on the strength of its HTML checks.
    if (!text.empty()) {
        EXPECT_NE(text.find("Item sheet"), std::string::npos);
        EXPECT_NE(text.find("ГОСТ 8338-75"), std::string::npos);  // a link shows its target's name, else itself
    }
}

TEST_F(CatalogueDocsCommand, FailuresAreOneLine)
{
    const QString out = Q(dir.File("o.html"));
    // In order: an unknown section, both output formats at once, no output format, a section where
    // an item is wanted, a store that does not exist, and a target folder that does not exist.
    for (const QStringList& args :
         {QStringList{"catalogue", "table", Q(db), "nosuch", "--html", out},
          QStringList{"catalogue", "table", Q(db), Q(section), "--html", out, "--pdf", Q(dir.File("o.pdf"))},
          QStringList{"catalogue", "table", Q(db), Q(section)},
          QStringList{"catalogue", "item", Q(db), "#CatalogueData", "--html", out},
          QStringList{"catalogue", "item", Q(dir.File("none.db")), "1", "--html", out},
          QStringList{"catalogue", "table", Q(db), Q(section), "--html", Q(dir.File("no/such/folder.html"))}}) {
        const auto run = testutil::RunWorkbench(args);
        // Tells a program that could not be started from one that ran and failed.
        ASSERT_TRUE(run.ran);
        EXPECT_EQ(run.status, 1) << args.join(' ').toStdString();
        // One newline in the whole error output means exactly one line: no usage text after it and
        // no warnings before it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // Four of the commands name this file, so one check after the loop covers them all.
    EXPECT_FALSE(std::filesystem::exists(dir.File("o.html")));
}

}  // namespace
