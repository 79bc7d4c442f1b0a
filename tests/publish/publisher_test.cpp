// Publishing a schema from an editor window: the parts table's columns and
// rows, the SVG of a sheet, the page, and the editor's command.
#include "callmarks/schema/gcallmarksunit.h"
#include "callmarks/schema/gtabsheet.h"
#include "callmarks/schema/schemadocument.h"
#include "callmarks/schema/schemapublisher.h"
#include "groundkit/xmlunit.h"
#include "groundkit/zep_progressmanager.h"
#include "outside/plotboard/tkdiagram.h"
#include "platform/scriptedmodal.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTabWidget>
#include <QXmlStreamReader>
#include <filesystem>
#include <map>
#include <set>

namespace {

using Attrs = std::vector<std::pair<const char*, std::string>>;

// Schema attributes hold code page bytes while the literals here are UTF-8; the tests convert back
// with ToUtf8 before they compare.
std::string W(const char* utf8) { return platform::FromUtf8(utf8); }

// Appends to the parent, so the order of calls becomes the order of the sheets and rows. The
// returned pointer serves to nest further elements and is not freed by the caller.
TXMLElement* Add(TXMLElement* parent, const char* name, const Attrs& attrs)
{
    TXMLElement* e = parent->AddItem();
    e->SetFElementName(name);
    for (const auto& [n, v] : attrs) e->Attributes().SetFAttr(n, v);
    return e;
}

std::string SamplesDir() { return std::string(WB_SOURCE_DIR) + "/resources/samples/"; }

// Two sheets; product 1 with 1.1 under it, product 2; callouts of both
// kinds on both sheets, one callout under the root (drawn, never listed).
std::unique_ptr<TXMLElement> MakeSchema()
{
    auto root = std::make_unique<TXMLElement>();
    root->SetFElementName("foot_note_schema");
    root->Attributes().SetFAttr("maxid", "100");
    // The sheets come first in the root: the progress window test clones item 0 and counts on it
    // being a sheet.
    Add(root.get(), "sheet", {{"id", "s0"}, {"caption", W("Общий вид")}, {"pic_file", "sample_sheet1.emf"}});
    Add(root.get(), "sheet", {{"id", "s1"}, {"caption", W("Узел")}, {"pic_file", "sample_sheet2.emf"}});
    TXMLElement* p1 = Add(root.get(), "product", {{"id", "p1"}, {"position", "1"}, {"name", W("Редуктор")},
                                                  {"code", W("РЦ-125")}});
    // The three callouts of p1 repeat the quantity 2 and the place "Рама", so its table row must
    // join distinct values only: "2" and "Рама, Пол", not "Рама, Пол, Рама".
    Add(p1, "note", {{"id", "n1"}, {"sheet_ref", "s0"}, {"is_area", "1"}, {"caption", "1"}, {"quantity", "2"},
                     {"inst_point", W("Рама")}, {"position", "area:x=300;y=200;w=40;h=40;style=1"}});
    // show_quantity adds the quantity to the label, which the SVG test expects as "1  x2" on the
    // second sheet.
    Add(p1, "note", {{"id", "n2"}, {"sheet_ref", "s1"}, {"is_area", "0"}, {"caption", "1"}, {"quantity", "2"},
                     {"inst_point", W("Пол")}, {"show_quantity", "1"},
                     {"position", "expl:x1=150;y1=150;x2=100;y2=200;kind=1;arrow=2;end=0"}});
    Add(p1, "note", {{"id", "n3"}, {"sheet_ref", "s1"}, {"is_area", "0"}, {"caption", "1"}, {"quantity", "2"},
                     {"inst_point", W("Рама")}, {"position", "expl:x1=400;y1=60;x2=380;y2=120;kind=0;arrow=0;end=1"}});
    TXMLElement* p11 = Add(p1, "product", {{"id", "p11"}, {"position", "1.1"}, {"name", W("Корпус")}});
    // This callout has neither quantity nor inst_point, so both cells of product 1.1 stay empty.
    Add(p11, "note", {{"id", "n4"}, {"sheet_ref", "s0"}, {"is_area", "0"}, {"caption", "1.1"},
                      {"position", "expl:x1=500;y1=100;x2=520;y2=180;kind=0;arrow=2;end=0"}});
    TXMLElement* p2 = Add(root.get(), "product", {{"id", "p2"}, {"position", "2"}, {"name", W("Двигатель АИР80")},
                                                  {"code", "AIR-80"}});
    // Markup in a label stays a label.
    Add(p2, "note", {{"id", "n5"}, {"sheet_ref", "s0"}, {"is_area", "0"}, {"caption", "a<b>&\"c</svg>"},
                     {"position", "expl:x1=600;y1=300;x2=620;y2=380;kind=2;arrow=2;end=0"}});
    Add(root.get(), "note", {{"id", "n9"}, {"sheet_ref", "s0"}, {"is_area", "1"},
                             {"position", "area:x=20;y=20;w=30;h=30;style=0"}});
    // Writes the six default column descriptions. Without any, PublishColumns returns an empty
    // list and the rows would have no cells to check.
    AddColumnInfo(root.get());
    return root;
}

// An open editor window on a schema, with scripted answers to its dialogs. The form works on root
// through a plain pointer, so the destructor deletes the form first, and only then do root and
// modal go, as members destroyed after the destructor body.
struct Editor {
    platform::ScriptedModal modal;
    std::unique_ptr<TXMLElement> root;
    // Becomes null if the form is deleted elsewhere, so the delete in the destructor cannot hit it
    // twice.
    QPointer<TGCallmarksForm> form;

    explicit Editor(std::unique_ptr<TXMLElement> schema = MakeSchema()) : root(std::move(schema))
    {
        form = new TGCallmarksForm;
        form->OpenCallmarksForm(root.get(), SamplesDir(), true, {});
    }
    ~Editor() { delete form; }
    // The publisher is given the plain root pointer, so use it only while this Editor lives.
    TSchemaPublisher Publisher() const { return TSchemaPublisher(root.get(), PublishSheetsOf(*form)); }
};

// Gives the captions in UTF-8, so that they compare directly with the literals of the cases.
std::vector<std::string> Captions(const std::vector<TPublishColumn>& cols)
{
    std::vector<std::string> out;
    for (const auto& c : cols) out.push_back(platform::ToUtf8(c.caption));
    return out;
}

// The callouts of an SVG document: data-note -> data-product; fails the
// test when the document is not well-formed.
std::map<std::string, std::string> SvgCallouts(const std::string& svg, std::vector<std::string>* texts = nullptr)
{
    std::map<std::string, std::string> out;
    QXmlStreamReader xml(QByteArray::fromStdString(svg));
    // atEnd() is also true after a parse error, so a malformed document ends the loop early and is
    // reported by the check below it.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        const auto a = xml.attributes();
        // Groups of other classes are passed over. A missing or empty data-product gives an empty
        // string, as for n9, which hangs under the root.
        if (xml.name() == u"g" && a.value("class") == u"callout")
            out[a.value("data-note").toString().toStdString()] = a.value("data-product").toString().toStdString();
        // readElementText() resolves entities, so an escaped label comes back as typed, and it
        // raises a reader error if the text element has child elements.
        if (xml.name() == u"text" && texts) texts->push_back(xml.readElementText().toStdString());
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return out;
}

TEST(PublishColumns, FollowThePrintSettings)
{
    struct Case {
        const char* name;
        std::function<void(TXMLElement*)> columns;
        std::vector<std::string> captions;
        std::vector<int> widths;
    };
    // Element order and print order differ on purpose: name has position 2 and code has 1. Widths
    // are 50 + 10 * i, so the visible columns come out as 50, 70, 60, 100, which shows that each
    // width moves with its caption.
    auto described = [](TXMLElement* root) {
        // As the print settings dialog writes them: visible ones with their place.
        const char* attrs[] = {"position", "name", "code", "quantity", "inst_point", "description"};
        const char* caps[] = {"№", "Имя", "Код", "Кол.", "МУ", "Прим."};
        const char* visible[] = {"yes", "yes", "yes", "no", "no", "yes"};
        const char* pos[] = {"0", "2", "1", "", "", "3"};
        for (int i = 0; i < 6; ++i) {
            Attrs a{{"id", std::to_string(i)}, {"src_attr_name", attrs[i]}, {"caption", W(caps[i])},
                    {"width", std::to_string(50 + 10 * i)}, {"visible", visible[i]}};
            // Hidden columns are written without a position attribute, so the reader must cope
            // with its absence.
            if (*pos[i]) a.push_back({"position", pos[i]});
            Add(root, "col_description", a);
        }
    };
    const std::vector<Case> cases = {
        {"never set: the six defaults in their order", [](TXMLElement* r) { AddColumnInfo(r); },
         {"№ Поз.", "Наименование", "Обозначение", "Кол-во", "МУ", "Примечание"}, {60, 220, 140, 60, 140, 220}},
        {"set: the visible ones by position", described, {"№", "Код", "Имя", "Прим."}, {50, 70, 60, 100}},
        {"none", [](TXMLElement*) {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case, so that column descriptions do not pile up from one case to
        // the next.
        TXMLElement root;
        root.SetFElementName("foot_note_schema");
        c.columns(&root);
        const auto cols = PublishColumns(&root);
        EXPECT_EQ(Captions(cols), c.captions);
        std::vector<int> widths;
        for (const auto& col : cols) widths.push_back(col.width);
        EXPECT_EQ(widths, c.widths);
    }
}

TEST(PublishRows, ProductsInTreeOrderWithTheirCalloutsValues)
{
    const auto root = MakeSchema();
    const auto cols = PublishColumns(root.get());
    const auto rows = PublishRows(root.get(), cols);
    // Must stop the test on a mismatch, since the loop below indexes the expected rows and depths
    // by i.
    ASSERT_EQ(rows.size(), 3u);  // the callout under the root is no row
    // Cells follow the six default columns. Quantity and place are gathered from a product's own
    // callouts, not from those of its child products; no product has a description, so the last
    // cell is empty.
    const std::vector<std::vector<std::string>> expected = {
        {"1", "Редуктор", "РЦ-125", "2", "Рама, Пол", ""},
        {"1.1", "Корпус", "", "", "", ""},
        {"2", "Двигатель АИР80", "AIR-80", "", "", ""},
    };
    // Depth counts enclosing products: 1.1 lies inside product 1 and gets 1, while products
    // directly under the root get 0.
    const int depths[] = {0, 1, 0};
    for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::string> cells;
        for (const auto& c : rows[i].cells) cells.push_back(platform::ToUtf8(c));
        EXPECT_EQ(cells, expected[i]) << "row " << i;
        EXPECT_EQ(rows[i].depth, depths[i]) << "row " << i;
    }
}

TEST(SheetSvg, OneElementPerCalloutWithItsIdsAndTextsAsText)
{
    Editor editor;
    const auto sheets = PublishSheetsOf(*editor.form);
    ASSERT_EQ(sheets.size(), 2u);
    std::vector<std::string> texts0, texts1;
    const auto first = SvgCallouts(SheetSvg(sheets[0]), &texts0);
    const auto second = SvgCallouts(SheetSvg(sheets[1]), &texts1);
    // Callouts are divided by sheet_ref. n9 has no product yet must still be drawn, with an empty
    // product id.
    EXPECT_EQ(first, (std::map<std::string, std::string>{{"n1", "p1"}, {"n4", "p11"}, {"n5", "p2"}, {"n9", ""}}));
    EXPECT_EQ(second, (std::map<std::string, std::string>{{"n2", "p1"}, {"n3", "p1"}}));
    // Leader labels as the editor shows them; the picture's own texts too.
    EXPECT_NE(std::find(texts0.begin(), texts0.end(), "1.1"), texts0.end());
    // The label contains a closing svg tag; unescaped, it would end the document early and the
    // parse would fail.
    EXPECT_NE(std::find(texts0.begin(), texts0.end(), "a<b>&\"c</svg>"), texts0.end());
    EXPECT_NE(std::find(texts1.begin(), texts1.end(), "1  x2"), texts1.end());
    // A phrase of the picture may be spread over several text elements, so the pieces are joined
    // before the search.
    std::string picture;
    for (const auto& t : texts0) picture += t;
    EXPECT_NE(picture.find("Общий"), std::string::npos) << picture;

    const QString xmllint = QStandardPaths::findExecutable("xmllint");
    // The skip leaves the test at once, so it stands after the checks that need no outside tool.
    if (xmllint.isEmpty()) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    testutil::TempFolder tmp;
    testutil::WriteFile(tmp.File("s.svg"), SheetSvg(sheets[0]));
    EXPECT_EQ(QProcess::execute(xmllint, {"--noout", QString::fromStdString(tmp.File("s.svg"))}), 0);
}

// What the editor shows is what is published: the view's own pixels and the
// published sheet picture agree.
TEST(SheetDrawing, TheViewAndThePublishedPictureAgree)
{
    Editor editor;
    auto* page = static_cast<TGTabSheet*>(editor.form->SchemaPgCtrl->widget(0));
    TTkDiagram* d = page->TkDiagram;
    // Taken while the diagram still sits in its page, before the steps below detach and resize it.
    const QImage published = page->SheetImage(1.0);
    // As a window of its own the diagram is no longer sized by the page. It also loses its owner,
    // hence the delete at the end of the test.
    d->setParent(nullptr);
    // A frame or scroll bars would take room from the viewport, and the grabbed image would then
    // be smaller than the published one.
    d->setFrameShape(QFrame::NoFrame);
    d->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->resize(published.size());
    // Has to be set before show(): the widget is then laid out and painted as if visible, but no
    // window appears.
    d->setAttribute(Qt::WA_DontShowOnScreen);
    d->show();
    const QImage shown = d->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), published.size());
    long long diff = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = published.pixel(x, y);
            diff += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    // The mean difference per colour channel on a scale of 0 to 255. For a 100 x 100 image the
    // summed difference must stay below 30000.
    EXPECT_LT(double(diff) / (3.0 * shown.width() * shown.height()), 1.0);
    delete d;
}

TEST(PublishHtml, RowsAndCalloutsCarryTheSchemasIdsAndNeedNoNetwork)
{
    Editor editor;
    const std::string html = editor.Publisher().HtmlText();
    // Callouts carry data-product as well, so data-depth is part of the search text to single out
    // table rows.
    for (const char* row : {"<tr tabindex=\"0\" data-product=\"p1\" data-depth=\"0\"",
                            "data-product=\"p11\" data-depth=\"1\"", "data-product=\"p2\" data-depth=\"0\""})
        EXPECT_NE(html.find(row), std::string::npos) << row;
    // The closing quote keeps "p1" from matching "p11".
    EXPECT_LT(html.find("data-product=\"p1\""), html.find("data-product=\"p11\" data-depth"));
    EXPECT_NE(html.find("<th scope=\"col\">№ Поз.</th><th scope=\"col\">Наименование</th>"), std::string::npos);
    // n3 is on the second sheet, so the page text has to hold more than the first sheet's
    // callouts.
    EXPECT_NE(html.find("data-note=\"n3\" data-product=\"p1\""), std::string::npos);
    EXPECT_NE(html.find("lang=\"ru\""), std::string::npos);
    // Only local assets: no script or style from anywhere else.
    for (const char* remote : {"src=\"http", "href=\"http", "src=\"//", "href=\"//", "@import"})
        EXPECT_EQ(html.find(remote), std::string::npos) << remote;
}

TEST(PublishCommand, AsksWhereToAndPublishesWhatTheNameSays)
{
    struct Case {
        const char* chosen;  // "" cancels
        std::vector<const char*> files;
        // What the chosen file must begin with; null for the cancelled case, where the folder has
        // to stay empty.
        const char* magic;
    };
    const std::vector<Case> cases = {
        {"out/schema.pdf", {"schema.pdf"}, "%PDF-"},
        {"out/parts.html", {"parts.html", "publish.js", "publish.css", "sheet-1.svg", "sheet-2.svg"}, "<!DOCTYPE html>"},
        {"", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        testutil::TempFolder tmp;
        std::filesystem::create_directory(tmp.File("out"));  // the chooser names a folder that is there
        Editor editor;
        // The answer is queued before the trigger, because the file dialog is asked for while
        // trigger() runs.
        editor.modal.AnswerFile(*c.chosen ? tmp.File(c.chosen) : "");
        auto* action = editor.form->findChild<QAction*>("PublishMI");
        // Stops here if the action was renamed, as the pointer is used right after.
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QString::fromUtf8("Опубликовать…"));
        action->trigger();
        // The file dialog must be the only question: neither success nor cancelling brings up a
        // further message. If one does appear, its text is printed.
        ASSERT_EQ(editor.modal.Log().size(), 1u) << editor.modal.Last().text;
        EXPECT_EQ(editor.modal.Last().kind, platform::ScriptedModal::Asked::File);
        EXPECT_EQ(editor.modal.Last().file.kind, platform::FileRequest::Save);
        for (const char* f : c.files) EXPECT_TRUE(std::filesystem::exists(tmp.File("out/") + f)) << f;
        // rfind() with position 0 can match only at the start, so this is a prefix test.
        if (c.magic) EXPECT_EQ(testutil::ReadFile(tmp.File(c.chosen)).rfind(c.magic, 0), 0u);
        else EXPECT_TRUE(std::filesystem::is_empty(tmp.File("out")));
    }
}

// Notes which progress windows were shown.
struct ProgressWatch : QObject {
    std::vector<std::string> shown;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // Installed on the application, the filter sees the events of other objects too, so the
        // type is checked before the window title is read.
        if (e->type() == QEvent::Show && o->isWidgetType() && dynamic_cast<TZEPSyncWaitForm*>(o))
            shown.push_back(static_cast<QWidget*>(o)->windowTitle().toStdString());
        // False passes the event on, so watching does not change what the windows do.
        return false;
    }
};

TEST(PublishCommand, ManySheetsShowTheProgressWindow)
{
    // Both sides of the threshold: one sheet fewer shows no window, the exact number shows it.
    for (int sheets : {kPublishProgressSheets - 1, kPublishProgressSheets}) {
        SCOPED_TRACE(sheets);
        auto schema = MakeSchema();
        // MakeSchema() already has two sheets, so counting from 2 adds sheets - 2 clones; a total
        // of 5 would take 3. Each goes in at the front, which keeps item 0 a sheet, and release()
        // hands the clone over to the schema.
        for (int i = 2; i < sheets; ++i)
            schema->Insert(schema->Items(0)->Clone(false).release(), 0);
        testutil::TempFolder tmp;
        Editor editor(std::move(schema));
        ASSERT_EQ(int(PublishSheetsOf(*editor.form).size()), sheets);
        editor.modal.AnswerFile(tmp.File("p.pdf"));
        ProgressWatch watch;
        // Installed only around the trigger, so windows shown while the editor opens are not
        // counted.
        qApp->installEventFilter(&watch);
        editor.form->findChild<QAction*>("PublishMI")->trigger();
        qApp->removeEventFilter(&watch);
        // Exactly one window at the threshold, not one for each sheet.
        EXPECT_EQ(watch.shown.size(), sheets >= kPublishProgressSheets ? 1u : 0u);
        EXPECT_TRUE(std::filesystem::exists(tmp.File("p.pdf")));
    }
}

}  // namespace
