// The rich-document model, its template format, the table builder, and the
// HTML and PDF a user reads.
#include "outside/tablesmith/customtable.h"
#include "outside/textframe/uedit.h"
#include "outside/textframe/uexport.h"
#include "outside/textframe/uinout.h"

#include "groundkit/xmlunit.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

std::string W(const char* utf8) { return platform::FromUtf8(utf8); }

const char* kTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<udoc version="1">
  <p align="center" margin="4"><t font="Arial" size="14" bold="1">Изделие </t><t markup="#ctdef" ref="7" color="#FF0000">[наименование]</t><t> конец</t></p>
  <table widths="0:120 1:50" header="1">
    <tr><td><p><t>Поле</t></p></td><td><p><t>Значение</t></p></td></tr>
    <tr><td><p><t>Код</t></p></td><td><p><t markup="#ctdef" ref="8">[код]</t></p></td></tr>
  </table>
  <p><img src="pic.png" width="620" unit="0"/><attach src="a.pdf" linked="0"/><eop style="0" font="Times" size="12"/></p>
</udoc>
)";

TEST(Textframe, TemplatesReadIntoTheModel)
{
    auto doc = TUInOut::LoadUDocumentFromString(kTemplate);
    ASSERT_EQ(doc->paragraphs.Count(), 3);
    auto* first = static_cast<TUParagraph*>(doc->paragraphs.Item(0));
    EXPECT_EQ(first->align, TUAlign::Center);
    EXPECT_EQ(first->margin, 4);
    ASSERT_EQ(first->fragments.Count(), 4);  // three fragments and the end mark added
    EXPECT_TRUE(TUEdit::IsEop(first->fragments.Item(3)));
    auto* holder = static_cast<TUChars*>(first->fragments.Item(1));
    EXPECT_EQ(holder->markupName, "#ctdef");
    EXPECT_EQ(holder->reference, "7");
    EXPECT_EQ(holder->text, W("[наименование]"));
    EXPECT_EQ(holder->color, CreateTUColor(255, 0, 0));
    EXPECT_EQ(TUEdit::GetNextFragment(holder), first->fragments.Item(2));
    EXPECT_EQ(ParagraphText(first), W("Изделие [наименование] конец"));

    auto* table = static_cast<TUTable*>(doc->paragraphs.Item(1));
    ASSERT_EQ(table->Kind(), TUKind::Table);
    EXPECT_EQ(table->columnWidths, (std::vector<TUSize>{CreateTUSize(0, 120), CreateTUSize(1, 50)}));
    EXPECT_EQ(table->headerRows, 1);
    auto* row = static_cast<TURow*>(table->rows.Item(1));
    auto* cell = static_cast<TUCell*>(row->cells.Item(1));
    auto* inCell = static_cast<TUParagraph*>(cell->paragraphs.Item(0));
    EXPECT_EQ(CellOf(inCell), cell);
    EXPECT_EQ(*ColumnWidthOf(cell), CreateTUSize(1, 50));

    auto* last = static_cast<TUParagraph*>(doc->paragraphs.Item(2));
    ASSERT_EQ(last->fragments.Count(), 3);
    auto* image = static_cast<TUImage*>(last->fragments.Item(0));
    EXPECT_EQ(image->File()->fileName, "pic.png");
    EXPECT_EQ(image->displayWidth, CreateTUSize(0, 620));
    EXPECT_FALSE(static_cast<TUAttach*>(last->fragments.Item(1))->File()->linked);
    EXPECT_EQ(static_cast<TUEop*>(last->fragments.Item(2))->fontName, "Times");

    // Written and read again, the same document.
    const std::string saved = TUInOut::SaveUDocumentToString(*doc);
    EXPECT_EQ(TUInOut::SaveUDocumentToString(*TUInOut::LoadUDocumentFromString(saved)), saved);
}

TEST(Textframe, BadTemplatesSayWhereAndMissingOnesAreNone)
{
    struct Case { const char* text; const char* says; };
    const Case cases[] = {
        {"", "<udoc>"},
        {"<html/>", "<udoc>"},
        {"<udoc><p><t>open</p></udoc>", "Line 1"},
        {"<udoc><p><b>x</b></p></udoc>", "unexpected <b>"},
        {"<udoc><table><td/></table></udoc>", "only <tr>"},
        {"<udoc><p><t size=\"x\">a</t></p></udoc>", "not a number"},
        {"<udoc><p><eop/><t>after</t></p></udoc>", "end mark"},
        {"<udoc><p><eop/>bare text</p></udoc>", "end mark"},
        {"<udoc><table widths=\"0:1 x\"/></udoc>", "KIND:VALUE"},
        {"<udoc><p><img src=\"a\" unit=\"1e44\"/></p></udoc>", "whole number"},
        {"<udoc><table header=\"-1e44\"/></udoc>", "whole number"},
    };
    for (const Case& c : cases) {
        try {
            TUInOut::LoadUDocumentFromString(c.text);
            ADD_FAILURE() << "read: " << c.text;
        } catch (const EUDocumentError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.text << " -> " << e.what();
        }
    }
    std::string deep = "<udoc>";
    for (int i = 0; i < 100; ++i) deep += "<table><tr><td>";
    EXPECT_THROW(TUInOut::LoadUDocumentFromString(deep), EUDocumentError);
    testutil::TempFolder dir;
    EXPECT_EQ(TUInOut::LoadUDocumentFromFile(dir.File("none.sgm")), nullptr);
    EXPECT_EQ(TUInOut::LoadUDocumentFromFile(dir.Path()), nullptr);
}

TEST(Textframe, ObjectsKnowTheirPlaceAndCopiesStandAlone)
{
    auto doc = TUInOut::LoadUDocumentFromString(kTemplate);
    std::vector<std::weak_ptr<TUObject>> all = doc->Children();
    int chars = 0, files = 0;
    for (auto& w : all) {
        chars += w.lock()->Kind() == TUKind::Chars;
        files += w.lock()->Kind() == TUKind::File;
    }
    EXPECT_EQ(chars, 7);
    EXPECT_EQ(files, 2);

    auto* first = static_cast<TUParagraph*>(doc->paragraphs.Item(0));
    TUObject* holder = first->fragments.Item(1);
    EXPECT_EQ(holder->Owner(), first);
    EXPECT_EQ(holder->Index(), 1);
    auto copy = std::static_pointer_cast<TUChars>(holder->Copy());
    EXPECT_EQ(copy->List(), nullptr);
    EXPECT_EQ(copy->reference, "7");

    // Deleted objects expire in a list taken before.
    first->fragments.Take(1);
    EXPECT_TRUE(all[2].expired());
    EXPECT_FALSE(all[1].expired());

    // New objects go where they are put; an object never goes below itself.
    auto chars2 = TUChars::CreateDefault();
    chars2->text = "new";
    EXPECT_EQ(first->AddTo(first->fragments, chars2, 0)->Index(), 0);
    EXPECT_THROW(first->AddTo(static_cast<TUParagraph*>(doc->paragraphs.Item(2))->fragments, TUChars::CreateDefault(), 0),
                 std::logic_error);
    auto table = doc->paragraphs.Take(1);
    auto* cell = static_cast<TUCell*>(static_cast<TURow*>(static_cast<TUTable*>(table.get())->rows.Item(0))->cells.Item(0));
    EXPECT_THROW(cell->paragraphs.Insert(table, -1), std::logic_error);
}

std::unique_ptr<TXMLElement> Element(const std::string& name, std::vector<std::pair<std::string, std::string>> attrs)
{
    auto e = std::make_unique<TXMLElement>();
    e->SetFElementName(name);
    for (auto& [k, v] : attrs) e->Attributes().SetFAttr(k, v);
    return e;
}

std::shared_ptr<TUDocument> SampleTable(int rows)
{
    auto header = Element("headerdata", {});
    for (auto [name, width] : {std::pair{"№", "40"}, {"Обозначение", "200"}, {"Наименование", ""}}) {
        TXMLElement* c = header->AddItem();
        c->SetFElementName("column");
        c->Attributes().SetFAttr("name", W(name));
        c->Attributes().SetFAttr("width", width);
    }
    auto doc = CreateCustomTableCaption(header.get());
    for (int r = 1; r <= rows; ++r) {
        auto row = Element("rowdata", {});
        for (const std::string& text : {std::to_string(r), "AB." + std::to_string(r), W("Деталь ") + std::to_string(r)}) {
            TXMLElement* c = row->AddItem();
            c->SetFElementName("cell");
            c->Attributes().SetFAttr("text", text);
        }
        AddCustomTableRow(row.get(), doc.get());
    }
    return GetCustomTable(doc, false);
}

TEST(Tablesmith, BuildsTheTableFromItsDescriptions)
{
    auto doc = SampleTable(2);
    auto* table = static_cast<TUTable*>(doc->paragraphs.Item(0));
    ASSERT_EQ(table->rows.Count(), 3);
    EXPECT_EQ(table->headerRows, 1);
    EXPECT_EQ(table->columnWidths,
              (std::vector<TUSize>{CreateTUSize(0, 40), CreateTUSize(0, 200), CreateTUSize(0, 120)}));
    auto text = [&](int r, int c) {
        auto* cell = static_cast<TUCell*>(static_cast<TURow*>(table->rows.Item(r))->cells.Item(c));
        return ParagraphText(static_cast<TUParagraph*>(cell->paragraphs.Item(0)));
    };
    EXPECT_EQ(text(0, 1), W("Обозначение"));
    EXPECT_EQ(text(2, 2), W("Деталь 2"));
    // A row with fewer cells than columns gets empty ones; more are dropped.
    auto row = Element("rowdata", {});
    for (int i = 0; i < 5; ++i) row->AddItem()->SetFElementName(i == 0 ? "cell" : i == 1 ? "other" : "cell");
    AddCustomTableRow(row.get(), doc.get());
    EXPECT_EQ(static_cast<TURow*>(table->rows.Item(3))->cells.Count(), 3);
    GetCustomTable(doc, true);
    EXPECT_EQ(table->columnWidths[0], CreateTUSize(1, 100.0 * 40 / 360));
}

std::string RunText(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000)) return {};
    return p.readAllStandardOutput().toStdString();
}

TEST(Textframe, HtmlAndPdfForPeople)
{
    testutil::TempFolder dir;
    QImage picture(800, 100, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    picture.save(QString::fromStdString(dir.File("pic.png")));
    auto doc = SampleTable(120);
    auto para = TUParagraph::CreateDefault();
    auto image = TUImage::CreateDefault();
    auto file = TUFile::CreateDefault();
    file->fileName = dir.File("pic.png");
    image->files.Insert(file, -1);
    image->displayWidth = CreateTUSize(0, 620);
    para->fragments.Insert(image, 0);
    doc->paragraphs.Insert(para, 0);

    ExportUDocumentToHtml(*doc, dir.File("t.html"));
    const std::string html = testutil::ReadFile(dir.File("t.html"));
    EXPECT_NE(html.find("<table>"), std::string::npos);
    EXPECT_NE(html.find("<tr><th>№</th><th>Обозначение</th><th>Наименование</th></tr>"), std::string::npos) << html.substr(0, 2000);
    EXPECT_NE(html.find("<tr><td>120</td><td>AB.120</td><td>Деталь 120</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("<img src=\"t_files/1_pic.png\""), std::string::npos);
    EXPECT_EQ(testutil::ReadFile(dir.File("t_files/1_pic.png")), testutil::ReadFile(dir.File("pic.png")));

    ExportUDocumentToPdf(*doc, dir.File("t.pdf"));
    if (QProcess::execute("pdftotext", {"-v"}) < 0) GTEST_SKIP() << "pdftotext is not installed";
    const std::string all = RunText("pdftotext", {QString::fromStdString(dir.File("t.pdf")), "-"});
    EXPECT_NE(all.find("Деталь 120"), std::string::npos);
    const std::string page2 = RunText("pdftotext", {"-f", "2", "-l", "2", QString::fromStdString(dir.File("t.pdf")), "-"});
    ASSERT_FALSE(page2.empty());
    EXPECT_NE(page2.find("Обозначение"), std::string::npos) << "the header row repeats";
}

// The text of each page of a PDF as pdftotext reads it (laid out as shown, or
// in the order drawn); nothing when it is not installed.
std::vector<std::string> PdfPages(const std::string& pdf, const char* mode = "-layout")
{
    const std::string all = RunText("pdftotext", {mode, QString::fromStdString(pdf), "-"});
    std::vector<std::string> pages;
    size_t from = 0;
    for (size_t feed; (feed = all.find('\f', from)) != std::string::npos; from = feed + 1) pages.push_back(all.substr(from, feed - from));
    return pages;
}

// Whether the texts come in this order, each after the one before.
bool InOrder(const std::string& text, const std::vector<std::string>& wanted, std::string* missing)
{
    size_t at = 0;
    for (const std::string& w : wanted) {
        at = text.find(w, at);
        if (at == std::string::npos) {
            *missing = w;
            return false;
        }
        at += w.size();
    }
    return true;
}

std::string Lines(const char* word, int count)
{
    std::string xml;
    for (int i = 1; i <= count; ++i) xml += "<p><t>" + std::string(word) + " " + std::to_string(i) + "</t></p>";
    return xml;
}

std::string Words(int count)
{
    std::string words;
    for (int i = 0; i < count; ++i) words += " слово";
    return words;
}

std::string Cells(int count, const std::string& text)
{
    std::string cells;
    for (int i = 0; i < count; ++i) cells += "<td><p><t>" + text + "</t></p></td>";
    return cells;
}

std::string Doc(const std::string& body) { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><udoc version=\"1\">" + body + "</udoc>"; }

TEST(TextframePdf, HeaderRowsOnEveryPageAndEveryRowOnce)
{
    if (QProcess::execute("pdftotext", {"-v"}) < 0) GTEST_SKIP() << "pdftotext is not installed";
    testutil::TempFolder dir;
    ExportUDocumentToPdf(*SampleTable(400), dir.File("t.pdf"));
    const auto pages = PdfPages(dir.File("t.pdf"));
    ASSERT_GT(pages.size(), 4u);
    std::string rows;
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].find("Обозначение"), pages[i].find_first_not_of(" \n№")) << "page " << i + 1 << " begins with the header";
        rows += pages[i];
    }
    std::vector<std::string> all;
    for (int r = 1; r <= 400; ++r) all.push_back(" AB." + std::to_string(r) + " ");
    std::string missing;
    EXPECT_TRUE(InOrder(rows, all, &missing)) << missing;
    EXPECT_EQ(rows.find(" AB.400 ", rows.find(" AB.400 ") + 1), std::string::npos);
}

// Documents that are hard to lay out still print all their text, in order.
TEST(TextframePdf, HardDocumentsPrintAllTheirText)
{
    if (QProcess::execute("pdftotext", {"-v"}) < 0) GTEST_SKIP() << "pdftotext is not installed";
    testutil::TempFolder dir;
    testutil::WriteFile(dir.File("broken.png"), "\x89PNG\r\n\x1a\n not a picture");
    const std::string broken = "<img src=\"" + dir.File("broken.png") + "\" width=\"0\" unit=\"0\"/>";
    const std::string missing = "<img src=\"" + dir.File("none.png") + "\" width=\"0\" unit=\"0\"/>";
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> texts;  // in this order
        size_t minPages = 1;
        std::vector<std::string> once = {};  // printed once, not on every page
        const char* everyPage = nullptr;
    };
    const std::vector<Case> cases = {
        {"a picture that cannot be read, one missing",
         "<p><t>до</t>" + broken + missing + "<t>после</t></p><table><tr><td><p>" + broken + "<t>ячейка</t></p></td></tr></table>",
         {"до", "после", "ячейка"}},
        {"columns of no width", "<table widths=\"0:0 0:0 0:-5\"><tr><td><p><t>a</t></p></td><td><p><t>b</t></p></td><td><p><t>c</t></p></td></tr></table><p><t>за таблицей</t></p>",
         {"a", "b", "c", "за таблицей"}},
        {"a table given no widths: a column at least as wide as its longest word",
         "<table><tr><td><p><t>ЧЕРТЁЖ123456789000СБ</t></p></td>" + Cells(4, "слова, что переносятся " + Words(10)) + "</tr></table>",
         {"ЧЕРТЁЖ123456789000СБ", "слова"}},
        {"empty tables", "<table header=\"3\"></table><table><tr></tr></table><p><t>текст</t></p>", {"текст"}},
        {"a row taller than a page, between others",
         "<table widths=\"0:100 0:100\" header=\"1\"><tr><td><p><t>Шапка</t></p></td><td><p/></td></tr>"
         "<tr><td><p><t>перед</t></p></td><td/></tr><tr><td>" + Lines("строка", 250) + "</td><td>" + Lines("справа", 3) +
             "</td></tr><tr><td><p><t>после</t></p></td><td/></tr></table>",
         {"Шапка", "перед", "строка 1\n", "Шапка", "строка 100\n", "Шапка", "строка 200\n", "строка 250\n", "после"}, 4,
         {"строка 1\n", "строка 100\n", "справа 3\n", "после"}, "Шапка"},
        {"a header taller than half a page, printed once",
         "<table header=\"1\"><tr><td>" + Lines("шапка", 45) + "</td></tr>" + "<tr><td><p><t>первая</t></p></td></tr>" +
             "<tr><td>" + Lines("вторая", 60) + "</td></tr></table>",
         {"шапка 45", "первая", "вторая 60"}, 2, {"шапка 1\n"}},
        {"a table inside a cell, printed as before",
         "<table><tr><td><p><t>внешняя</t></p><table><tr><td><p><t>внутренняя</t></p></td></tr></table></td></tr></table>",
         {"внешняя", "внутрен"}},
        {"more header rows than rows, with a table inside a cell (printed as before)",
         "<table header=\"2\"><tr><td><p><t>шапка</t></p><table header=\"5\"><tr><td><p><t>внутри</t></p></td></tr></table>"
         "</td></tr></table><p><t>после</t></p>",
         {"шапка", "внутр", "после"}},
        {"space before a paragraph longer than a page",
         "<p><t>первый</t></p><p before=\"5000\"><t>второй</t></p><table><tr><td><p before=\"5000\"><t>в ячейке</t></p></td></tr></table>",
         {"первый", "второй", "в ячейке"}, 2},
        {"a line in a font taller than a page", "<p><t size=\"1000\">Ж</t></p><table><tr><td><p><t size=\"1000\">Щ</t></p></td></tr></table><p><t>конец</t></p>",
         {"Ж", "Щ", "конец"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = TUInOut::LoadUDocumentFromString(Doc(c.body));
        ASSERT_NO_THROW(ExportUDocumentToPdf(*doc, dir.File("e.pdf")));
        const auto pages = PdfPages(dir.File("e.pdf"), "-raw");
        EXPECT_GE(pages.size(), c.minPages);
        std::string text, absent;
        for (const std::string& p : pages) text += p;
        EXPECT_TRUE(InOrder(text, c.texts, &absent)) << absent << " in\n" << text.substr(0, 3000);
        for (const std::string& once : c.once) EXPECT_EQ(text.find(once, text.find(once) + 1), std::string::npos) << once;
        for (size_t i = 0; c.everyPage && i < pages.size(); ++i)
            EXPECT_NE(pages[i].find(c.everyPage), std::string::npos) << "page " << i + 1;
    }
}

// The pages of a PDF as pictures at 48 dpi, and where the blue is on one.
std::vector<QImage> PdfPictures(const std::string& pdf)
{
    const QString prefix = QString::fromStdString(pdf) + "-page";
    if (QProcess::execute("pdftoppm", {"-r", "48", "-png", QString::fromStdString(pdf), prefix}) != 0) return {};
    std::vector<QImage> pages;
    for (int i = 1; QImage(prefix + QString("-%1.png").arg(i)).width() > 0; ++i) pages.emplace_back(prefix + QString("-%1.png").arg(i));
    return pages;
}

QRect Blue(const QImage& page)
{
    QRect box;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qBlue(page.pixel(x, y)) > 200 && qRed(page.pixel(x, y)) < 60) box |= QRect(x, y, 1, 1);
    return box;
}

// What the page shows: a picture goes onto the next page when it does not fit
// below the text, one taller than a page is shrunk to fit it, and a width in
// per cent is a share of the page's.
TEST(TextframePdf, PicturesStayOnThePage)
{
    if (QProcess::execute("pdftoppm", {"-v"}) < 0) GTEST_SKIP() << "pdftoppm is not installed";
    testutil::TempFolder dir;
    QImage tall(400, 3000, QImage::Format_RGB32);
    tall.fill(Qt::blue);
    tall.save(QString::fromStdString(dir.File("tall.png")));
    auto picture = [&](const char* width, const char* unit) {
        return "<p><img src=\"" + dir.File("tall.png") + "\" width=\"" + width + "\" unit=\"" + unit + "\"/></p>";
    };
    auto doc = TUInOut::LoadUDocumentFromString(Doc(Lines("текст", 10) + picture("2000", "0")));
    ExportUDocumentToPdf(*doc, dir.File("p.pdf"));
    auto pages = PdfPictures(dir.File("p.pdf"));
    ASSERT_EQ(pages.size(), 2u) << "the picture goes onto a page of its own";
    EXPECT_TRUE(Blue(pages[0]).isEmpty());
    const QRect shown = Blue(pages[1]);
    const int margin = int(15 / 25.4 * 48);
    EXPECT_GE(shown.top(), margin - 1);
    EXPECT_LE(shown.bottom(), pages[1].height() - margin + 1);
    EXPECT_NEAR(double(shown.width()) / shown.height(), 400.0 / 3000, 0.02);

    tall = tall.scaled(400, 100);
    tall.save(QString::fromStdString(dir.File("tall.png")));
    doc = TUInOut::LoadUDocumentFromString(Doc(picture("50", "1")));
    ExportUDocumentToPdf(*doc, dir.File("half.pdf"));
    pages = PdfPictures(dir.File("half.pdf"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NEAR(Blue(pages[0]).width(), (pages[0].width() - 2 * margin) / 2, 2);
}

}  // namespace
