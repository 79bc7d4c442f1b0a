// The print settings dialog "Настройка публикации" and its 3D-model twin:
// column rows, the live table header and the descriptions written on OK.
#include "callmarks/model3d/publishsettingsformunit.h"
#include "callmarks/schema/gpublishsettingsformunit.h"
#include "callmarks/schema/schemadocument.h"

#include "groundkit/xmlunit.h"
#include "outside/widgetry/ctresizetable.h"
#include "platform/exceptions.h"
#include "platform/scriptedmodal.h"
#include "platform/text.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::ScriptedModal;

// Text literals here are UTF-8. Headings and captions pass through this before they are stored,
// and platform::ToUtf8 turns them back for comparison, so the expected strings can be written as
// plain literals.
std::string W(const char* utf8) { return platform::FromUtf8(utf8); }
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// The values double as indexes into the form's fields. The same order governs the rows in the
// layout test and the descriptions written on OK, so with a counter of 10 the position column gets
// id 10 and the comment column id 15.
enum Column { kPosition, kName, kCode, kQuantity, kPlacement, kComment };

// Every value is text, as it is in the XML, so a test can store what a number field could not
// hold, such as the widths "90.7" and "abc" or the place "x1".
struct Desc {
    const char* attr;
    const char* caption;
    const char* width;
    const char* visible;
    const char* position;  // nullptr: none
};

// Builds a schema root with a sheet followed by one description per entry. The descriptions get no
// id here, so any id seen after OK was handed out from maxid, which may itself be given as text
// that is not a number.
std::unique_ptr<TXMLElement> Schema(std::initializer_list<Desc> descs, const char* maxid = "10")
{
    auto root = std::make_unique<TXMLElement>();
    root->SetFElementName(kSchemaElem);
    root->Attributes().SetFAttr(kMaxIdAttr, maxid);
    TXMLElement* sheet = root->AddItem();
    sheet->SetFElementName(kSheetElem);
    for (const Desc& d : descs) {
        TXMLElement* e = root->AddItem();
        e->SetFElementName(kColDescriptionElem);
        TXMLAttributes& a = e->Attributes();
        a.SetFAttr(kSrcAttrNameAttr, d.attr);
        // Only the caption holds Cyrillic text and needs converting; the other values are plain
        // ASCII.
        a.SetFAttr(kCaptionAttr, W(d.caption));
        a.SetFAttr(kWidthAttr, d.width);
        a.SetFAttr(kVisibleAttr, d.visible);
        // A null place leaves the attribute out altogether, which is how hidden columns are
        // written on OK.
        if (d.position) a.SetFAttr(kPositionAttr, d.position);
    }
    return root;
}

// The "col_description" children, each as name=value pairs in stored order.
std::vector<std::string> Descriptions(const TXMLElement* root)
{
    std::vector<std::string> out;
    for (int i = 0; i < root->Count(); ++i) {
        const TXMLElement* e = root->Items(i);
        // The sheet is also a child of the root and must not be counted among the descriptions.
        if (e->ElementName() != kColDescriptionElem) continue;
        std::string s;
        // Attributes are joined in stored order with no space before the first, so the expected
        // strings check the order of the attributes as well as their values.
        for (int a = 0; a < e->Attributes().Count(); ++a)
            s += (a ? " " : "") + e->Attributes().Names(a) + "=" + platform::ToUtf8(e->Attributes().Values(a));
        out.push_back(s);
    }
    return out;
}

// The table's columns as "heading:width".
std::vector<std::string> Header(const TCtResizeTable* table)
{
    std::vector<std::string> out;
    // A null table gives an empty list, so a test on a freed table fails in its comparison instead
    // of crashing.
    for (int i = 0; table && i < table->ColumnCount(); ++i)
        out.push_back(platform::ToUtf8(table->Heading(i)) + ":" + std::to_string(table->GetHRSizes(i)));
    return out;
}

// Headings without widths, for the cases where the table chooses the width and the test cannot
// name a number.
std::vector<std::string> Headings(const TCtResizeTable* table)
{
    std::vector<std::string> out;
    for (int i = 0; table && i < table->ColumnCount(); ++i) out.push_back(platform::ToUtf8(table->Heading(i)));
    return out;
}

// A click on the box itself, as the user ticks or clears it.
void ClickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2)); }

// Members are destroyed in reverse order, so the form goes first and the modal script outlives it.
class PublishSettingsTest : public testing::Test {
protected:
    TColumnFields& F(int i) { return *form.Fields[i]; }
    // Clicks a column's box; expectTicked is the state the user then sees.
    void Tick(int i, bool expectTicked = true)
    {
        // The click may be refused by the form, so the state afterwards is checked rather than
        // assumed: false covers both clearing a ticked box and a tick that the form takes back.
        ClickBox(F(i).CheckBox);
        EXPECT_EQ(F(i).CheckBox->isChecked(), expectTicked);
    }

    ScriptedModal modal;
    TGPublishSettingsForm form;
};

// ---------------------------------------------------------------- both twins

template <class Form>
class PublishTwinTest : public testing::Test {};
using Twins = testing::Types<TGPublishSettingsForm, TPublishSettingsForm>;
// Each typed test below runs once per dialog class, so both dialogs must keep the same member
// names and the same behaviour.
TYPED_TEST_SUITE(PublishTwinTest, Twins);

TYPED_TEST(PublishTwinTest, LayoutTextsAndNames)
{
    TypeParam d;
    // Qt settles the geometry of laid out children when the window is shown, so this comes before
    // the sizes are read.
    d.show();
    EXPECT_EQ(d.windowTitle(), Q("Настройка публикации"));
    EXPECT_EQ(d.size(), QSize(720, 401));
    EXPECT_TRUE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(d.windowFlags() & Qt::WindowSystemMenuHint);
    ASSERT_EQ(d.PageControl->count(), 1);
    EXPECT_EQ(d.PageControl->tabText(0), Q(" Настройка колонок публикации "));
    EXPECT_GE(d.PageControl->minimumWidth(), 500);
    EXPECT_GE(d.PageControl->minimumHeight(), 320);
    // A set folds the labels repeated from row to row into one entry each, and still fails if a
    // label with some other text appears.
    std::set<QString> labels;
    for (const QLabel* l : d.template findChildren<QLabel*>()) labels.insert(l->text());
    EXPECT_EQ(labels, (std::set<QString>{Q("Колонка:"), Q("Заголовок столбца:"), Q("Ширина")}));
    EXPECT_EQ(d.OKBtn->text(), Q("Хорошо"));
    EXPECT_EQ(d.CancelBtn->text(), Q("Отмена"));
    EXPECT_EQ(d.HelpBtn->text(), Q("Справка"));

    // The prefix yields the object names of a row's widgets: "Name" gives NameCB, NameEd and
    // NameWidthSpin. The caption stands beside the box, while the heading is the default title for
    // the table and can differ from it, as "Количество" and "Кол-во" do.
    struct Row {
        const char* prefix;
        const char* caption;
        const char* attr;
        const char* heading;
    };
    const Row rows[] = {
        {"PositionNumber", "Номер позиции", "position", "№ поз."}, {"Name", "Наименование", "name", "Наименование"},
        {"Code", "Обозначение", "code", "Обозначение"},           {"Quantity", "Количество", "quantity", "Кол-во"},
        {"Placement", "Место установки", "inst_point", "Место установки"},
        {"Comment", "Примечание", "description", "Примечание"},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(rows[i].prefix);
        auto& f = d.Field(i);
        const QString prefix = QString::fromLatin1(rows[i].prefix);
        // Comparing pointers proves that the row's field and the widget found by name are one
        // object, not merely two that look alike.
        EXPECT_EQ(f.CheckBox, d.template findChild<QCheckBox*>(prefix + "CB"));
        EXPECT_EQ(f.Edit, d.template findChild<QLineEdit*>(prefix + "Ed"));
        EXPECT_EQ(f.WidthSpin, d.template findChild<QSpinBox*>(prefix + "WidthSpin"));
        EXPECT_EQ(f.CheckBox->text(), Q(rows[i].caption));
        EXPECT_EQ(f.Edit->width(), 300);
        EXPECT_EQ(f.SrcAttrName, rows[i].attr);
        EXPECT_EQ(platform::ToUtf8(f.DefaultCaption), rows[i].heading);
        EXPECT_FALSE(f.CheckBox->isChecked());
    }
}

TYPED_TEST(PublishTwinTest, AnElementWithoutDescriptionsGetsSixHiddenOnes)
{
    ScriptedModal modal;
    TypeParam d;
    auto root = Schema({});
    d.SetUpForm(root.get());
    ASSERT_NE(d.Table, nullptr);
    EXPECT_EQ(d.Table->ColumnCount(), 0);
    // The answer is queued before ShowModal, which runs it while the dialog is open. It returns
    // mrNone because the click on OK already decides the result.
    modal.AnswerDialog([](QDialog& dialog) {
        // The heading is typed but the box stays clear, so the caption must be written even for a
        // hidden column.
        static_cast<TypeParam&>(dialog).Field(kName).Edit->setText(Q("Имя"));
        QTest::mouseClick(static_cast<TypeParam&>(dialog).OKBtn, Qt::LeftButton);
        return platform::mrNone;
    });
    EXPECT_EQ(d.ShowModal(), platform::mrOk);
    EXPECT_EQ(Descriptions(root.get()), (std::vector<std::string>{
                                            "id=10 src_attr_name=position caption= width=0 visible=no",
                                            "id=11 src_attr_name=name caption=Имя width=0 visible=no",
                                            "id=12 src_attr_name=code caption= width=0 visible=no",
                                            "id=13 src_attr_name=quantity caption= width=0 visible=no",
                                            "id=14 src_attr_name=inst_point caption= width=0 visible=no",
                                            "id=15 src_attr_name=description caption= width=0 visible=no",
                                        }));
    // The counter holds the next free id: six descriptions take 10 to 15 and leave 16.
    EXPECT_EQ(root->Attributes().GetFAttr(kMaxIdAttr), "16");
    EXPECT_EQ(d.Table, nullptr);  // freed when the dialog closed
    // The pointer being null is not enough; this makes sure that no table is left behind as a
    // child of the dialog.
    EXPECT_EQ(d.template findChild<TCtResizeTable*>(), nullptr);
}

// ---------------------------------------------------------------- loading

TEST_F(PublishSettingsTest, ShownColumnsEnterTheTableInTheOrderOfTheirPlaces)
{
    // Places 2, 0 and 1 put name first, quantity second and position last. The hidden code column
    // also claims place 1, but it takes no part in the ordering. The placement column is left out
    // on purpose.
    auto root = Schema({
        {"position", "№", "40", "yes", "2"},
        {"name", "Наименование", "150", "yes", "0"},
        {"code", "Обозначение", "90.7", "no", "1"},
        {"quantity", "Кол.", "55", "yes", "1"},
        {"description", "Прим.", "abc", "no", nullptr},
    });
    form.SetUpForm(root.get());
    EXPECT_EQ(Header(form.Table), (std::vector<std::string>{"Наименование:150", "Кол.:55", "№:40"}));
    const bool ticked[] = {true, true, false, true, false, false};
    // Width text is cut to a whole number, so "90.7" loads as 90, and text that is no number, such
    // as "abc", loads as 0.
    const int widths[] = {40, 150, 90, 55, 0, 0};
    const char* headings[] = {"№", "Наименование", "Обозначение", "Кол.", "", "Прим."};
    // A described hidden column gets -1. The placement column has no description, so nothing sets
    // its place and it stays 0.
    const int places[] = {2, 0, -1, 1, 0, -1};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(F(i).CheckBox->isChecked(), ticked[i]);
        EXPECT_EQ(F(i).WidthSpin->value(), widths[i]);
        EXPECT_EQ(F(i).Edit->text(), Q(headings[i]));
        EXPECT_EQ(F(i).Position, places[i]);
    }
    EXPECT_TRUE(form.Reacting);

    // The handler is called directly, without a modal loop. It rewrites all six descriptions in
    // field order, adds the missing placement one, and gives a place only to visible columns.
    form.OKBtnClick();
    EXPECT_EQ(Descriptions(root.get()), (std::vector<std::string>{
                                            "id=10 src_attr_name=position caption=№ width=40 visible=yes position=2",
                                            "id=11 src_attr_name=name caption=Наименование width=150 visible=yes position=0",
                                            "id=12 src_attr_name=code caption=Обозначение width=90 visible=no",
                                            "id=13 src_attr_name=quantity caption=Кол. width=55 visible=yes position=1",
                                            "id=14 src_attr_name=inst_point caption= width=0 visible=no",
                                            "id=15 src_attr_name=description caption=Прим. width=0 visible=no",
                                        }));
    // The sheet stays first; the descriptions follow it, and the document
    // saves and reloads as it is.
    EXPECT_EQ(root->Items(0)->ElementName(), kSheetElem);
    // Saving, loading and saving again must give identical text, which shows that the written
    // attributes and Cyrillic captions survive the round trip.
    const std::string saved = SaveXMLToString(root.get());
    const std::unique_ptr<TXMLElement> reloaded = LoadXMLFromString(saved);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(SaveXMLToString(reloaded.get()), saved);
    EXPECT_EQ(Descriptions(reloaded.get()), Descriptions(root.get()));
}

TEST_F(PublishSettingsTest, GapsInTheStoredPlacesKeepEachColumnsWidth)
{
    // Stored places 1 and 3 become table columns 0 and 1. Widths therefore have to follow the
    // column and not the stored number, or 150 and 70 would land on the wrong column or on none.
    auto root = Schema({{"name", "Имя", "150", "yes", "1"}, {"code", "Код", "70", "yes", "3"}});
    form.SetUpForm(root.get());
    EXPECT_EQ(Header(form.Table), (std::vector<std::string>{"Имя:150", "Код:70"}));
}

TEST_F(PublishSettingsTest, DefaultSchemaColumnsLoadHidden)
{
    std::unique_ptr<TXMLElement> root = CreateEmptySchemaElement();
    AddColumnInfo(root.get());
    form.SetUpForm(root.get());
    EXPECT_EQ(form.Table->ColumnCount(), 0);
    // The heading comes from the element, "№ Поз.", and not from the row's default, "№ поз.",
    // which differs in case.
    EXPECT_EQ(F(kPosition).Edit->text(), Q("№ Поз."));
    EXPECT_EQ(F(kPlacement).Edit->text(), Q("МУ"));
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(F(i).CheckBox->isChecked());
    form.OKBtnClick();
    const std::vector<std::string> written = Descriptions(root.get());
    ASSERT_EQ(written.size(), 6u);
    EXPECT_EQ(written[0], "id=1 src_attr_name=position caption=№ Поз. width=0 visible=no");  // no src_elem_name
}

TEST_F(PublishSettingsTest, ABadPlaceRaisesAndTheNextSetUpStillWorks)
{
    // A place must be a whole number. Unlike a bad width, which quietly loads as 0, "x1" raises.
    auto bad = Schema({{"name", "Имя", "10", "yes", "x1"}});
    EXPECT_THROW(form.SetUpForm(bad.get()), platform::EConvertError);
    auto good = Schema({{"name", "Имя", "80", "yes", "0"}});
    // The exception broke off the first set up midway, so this one must start with a clean table:
    // only the column of 80 may appear.
    form.SetUpForm(good.get());
    EXPECT_EQ(Header(form.Table), (std::vector<std::string>{"Имя:80"}));
    Tick(kCode);  // the dialog reacts to clicks again
    EXPECT_EQ(Headings(form.Table), (std::vector<std::string>{"Имя", "Обозначение"}));
}

TEST_F(PublishSettingsTest, RowsTheElementDoesNotDescribeKeepTheirContents)
{
    auto first = Schema({{"name", "Имя", "80", "yes", "0"}, {"code", "Код", "60", "yes", "1"}});
    form.SetUpForm(first.get());
    // Ends the first session as closing the dialog would, so that the second set up works on a
    // form that has been used before.
    form.FormHide();
    auto second = Schema({{"code", "Шифр", "30", "no", nullptr}});
    form.SetUpForm(second.get());
    EXPECT_EQ(F(kName).Edit->text(), Q("Имя"));
    EXPECT_TRUE(F(kName).CheckBox->isChecked());
    EXPECT_EQ(F(kCode).Edit->text(), Q("Шифр"));
    EXPECT_FALSE(F(kCode).CheckBox->isChecked());
    // The second element says nothing about the name column, yet it is shown, because its box,
    // heading and width of 80 were carried over from the first. Code the second element does
    // describe, so it is replaced and hidden.
    EXPECT_EQ(Header(form.Table), (std::vector<std::string>{"Имя:80"}));
}

// ---------------------------------------------------------------- the user's changes

TEST_F(PublishSettingsTest, TickingAColumnShowsItWithItsWidth)
{
    struct Case {
        const char* what;
        const char* heading;
        int width;            // in the width field before the click
        const char* shown;    // heading in the table
        bool tableWidth;      // the field takes the table's width
    };
    // With width 0 the table picks a width and the field takes it over. With 77 it goes the other
    // way: the field's value is given to the new column. An empty heading is replaced by the
    // default in the edit, the title and the table alike.
    const Case cases[] = {
        {"empty heading gets the default", "", 0, "№ поз.", true},
        {"typed heading", "Поз.", 0, "Поз.", true},
        {"width given", "Поз.", 77, "Поз.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new form for each case, since rows that the element does not describe would keep the
        // heading and tick of the case before.
        TGPublishSettingsForm d;
        auto root = Schema({});
        d.SetUpForm(root.get());
        TColumnFields& f = *d.Fields[kPosition];
        f.Edit->setText(Q(c.heading));
        f.WidthSpin->setValue(c.width);
        ClickBox(f.CheckBox);
        ASSERT_TRUE(f.CheckBox->isChecked());
        EXPECT_EQ(f.Edit->text(), Q(c.shown));
        EXPECT_EQ(Headings(d.Table), (std::vector<std::string>{c.shown}));
        EXPECT_EQ(platform::ToUtf8(f.Title), c.shown);
        if (c.tableWidth) {
            // The table's own choice of width is not fixed here; it only has to be positive and
            // the same in both places.
            EXPECT_GT(f.WidthSpin->value(), 0);
            EXPECT_EQ(f.WidthSpin->value(), d.Table->GetHRSizes(0));
        } else {
            EXPECT_EQ(d.Table->GetHRSizes(0), c.width);
        }
    }
}

TEST_F(PublishSettingsTest, AHeadingInUseOrEmptyCannotBeShown)
{
    auto root = Schema({{"name", "Наименование", "100", "yes", "0"}});
    form.SetUpForm(root.get());
    F(kCode).Edit->setText(Q("Наименование"));
    // The tick is refused because a shown column already has this heading. The table must stay as
    // it was and the form must go on reacting to clicks.
    Tick(kCode, false);  // clears itself again, without a message
    EXPECT_TRUE(modal.Log().empty());
    EXPECT_EQ(Header(form.Table), (std::vector<std::string>{"Наименование:100"}));
    EXPECT_TRUE(form.Reacting);
    EXPECT_FALSE(form.FieldIsUnique(kCode));
    F(kCode).Edit->clear();
    // An empty heading never counts as unique, so ticking a column with an empty edit works only
    // because the default heading is filled in.
    EXPECT_FALSE(form.FieldIsUnique(kCode));
    F(kCode).Edit->setText(Q("наименование"));  // headings differ by case
    EXPECT_TRUE(form.FieldIsUnique(kCode));
    EXPECT_TRUE(form.FieldIsUnique(kName));  // its own heading does not count
}

TEST_F(PublishSettingsTest, ClearingAColumnTakesItOutOfTheTable)
{
    auto root = Schema({{"name", "Имя", "80", "yes", "0"}, {"code", "Код", "60", "yes", "1"}});
    form.SetUpForm(root.get());
    Tick(kName, false);
    // With the name column gone, code moves from table column 1 to 0. On OK its place is written
    // as 0, not the 1 it was loaded with, while name keeps its width of 80 and loses its place.
    EXPECT_EQ(Header(form.Table), (std::vector<std::string>{"Код:60"}));
    form.OKBtnClick();
    EXPECT_EQ(Descriptions(root.get())[1], "id=11 src_attr_name=name caption=Имя width=80 visible=no");
    EXPECT_EQ(Descriptions(root.get())[2], "id=12 src_attr_name=code caption=Код width=60 visible=yes position=0");
}

TEST_F(PublishSettingsTest, EnterInAHeadingRenamesAShownColumn)
{
    auto root = Schema({{"name", "Имя", "80", "yes", "0"}, {"code", "Код", "60", "no", nullptr}});
    form.SetUpForm(root.get());

    // Shown column: renamed in the table with the field's width, Enter swallowed.
    F(kName).Edit->setText(Q("Наименование"));
    // With signals blocked the table does not follow the field, so its column is still 80 wide and
    // the 120 seen afterwards can only come from Enter.
    F(kName).WidthSpin->blockSignals(true);
    F(kName).WidthSpin->setValue(120);
    F(kName).WidthSpin->blockSignals(false);
    QTest::keyClick(F(kName).Edit, Qt::Key_Return);
    EXPECT_EQ(Header(form.Table), (std::vector<std::string>{"Наименование:120"}));
    EXPECT_EQ(platform::ToUtf8(F(kName).Title), "Наименование");

    // keyAfter is what the handler leaves in the key it gets by reference: 0 when Enter is
    // swallowed, '\r' when it is passed on. A shown column swallows Enter even if the new heading
    // is refused.
    struct Case {
        const char* what;
        int column;
        const char* heading;
        char keyAfter;
    };
    const Case cases[] = {
        {"shown column", kName, "Имя2", 0},
        {"shown column, empty heading", kName, "", 0},
        {"hidden column", kCode, "Шифр", '\r'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        F(c.column).Edit->setText(Q(c.heading));
        char key = '\r';
        form.UpdateField(c.column, key);
        EXPECT_EQ(key, c.keyAfter);
        // Keys other than Enter must come through unchanged, whatever the state of the column.
        char other = 'a';
        form.UpdateField(c.column, other);
        EXPECT_EQ(other, 'a');
    }
    // The empty heading did not replace "Имя2". The hidden column keeps its old title "Код"
    // although its edit now says "Шифр", because Enter renames only what the table shows.
    EXPECT_EQ(Header(form.Table), (std::vector<std::string>{"Имя2:120"}));
    EXPECT_EQ(platform::ToUtf8(F(kCode).Title), "Код");
}

TEST_F(PublishSettingsTest, AHeadingChangedWithoutEnterIsWrittenWithoutAPlace)
{
    auto root = Schema({{"name", "Имя", "80", "yes", "0"}, {"code", "Код", "60", "yes", "1"}});
    form.SetUpForm(root.get());
    F(kName).Edit->setText(Q("Наименование"));
    form.OKBtnClick();
    // The new heading is saved, but the table still calls the column "Имя", so no place is found
    // and -1 is written. That column still occupies table column 0, which is why code keeps place
    // 1.
    EXPECT_EQ(Descriptions(root.get())[1], "id=11 src_attr_name=name caption=Наименование width=80 visible=yes position=-1");
    EXPECT_EQ(Descriptions(root.get())[2], "id=12 src_attr_name=code caption=Код width=60 visible=yes position=1");
}

TEST_F(PublishSettingsTest, WidthsFollowTheFieldsAndTheUsersResizing)
{
    auto root = Schema({{"name", "Имя", "80", "yes", "0"}, {"code", "Код", "60", "no", nullptr}});
    form.SetUpForm(root.get());
    // Setting the value signals a change, so a shown column is resized at once, without Enter.
    F(kName).WidthSpin->setValue(95);
    F(kCode).WidthSpin->setValue(33);  // hidden: no table column
    EXPECT_EQ(Header(form.Table), (std::vector<std::string>{"Имя:95"}));

    form.show();
    // The mouse events below need real header geometry, which exists only once the window is on
    // screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QHeaderView* header = form.Table->horizontalHeader();
    // The last pixel of section 0 lies within the grip where the header starts a resize rather
    // than a click on the section.
    const int edge = header->sectionViewportPosition(0) + header->sectionSize(0) - 1;
    const int y = header->height() / 2;
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    QTest::mouseMove(header->viewport(), QPoint(edge + 20, y));
    // The resize is measured from the point of the press, so the two moves do not add up: the
    // final offset is 30, and 95 + 30 gives the 125 expected below.
    QTest::mouseMove(header->viewport(), QPoint(edge + 30, y));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge + 30, y));
    EXPECT_EQ(F(kName).WidthSpin->value(), 125);
    EXPECT_EQ(F(kCode).WidthSpin->value(), 33);

    form.hide();  // any close frees the table
    EXPECT_EQ(form.Table, nullptr);
    EXPECT_EQ(form.findChild<TCtResizeTable*>(), nullptr);
}

// ---------------------------------------------------------------- closing

TEST_F(PublishSettingsTest, CancelLeavesTheElementAlone)
{
    auto root = Schema({{"name", "Имя", "80", "yes", "0"}});
    // The whole document is kept as text, so the later comparison also covers the id counter, the
    // order of the children and every attribute.
    const std::string before = SaveXMLToString(root.get());
    form.SetUpForm(root.get());
    modal.AnswerDialog([this](QDialog&) {
        // The tick changes the live table and the next line changes a heading; neither may reach
        // the element before OK.
        Tick(kCode);
        F(kName).Edit->setText("X");
        QTest::mouseClick(form.CancelBtn, Qt::LeftButton);
        return platform::mrNone;
    });
    EXPECT_EQ(form.ShowModal(), platform::mrCancel);
    EXPECT_EQ(SaveXMLToString(root.get()), before);
    EXPECT_EQ(form.Table, nullptr);
}

TEST_F(PublishSettingsTest, ABrokenIdCounterKeepsTheOldDescriptions)
{
    // The id counter is not a number, so OK fails when it needs new ids, although the form itself
    // loads without trouble.
    auto root = Schema({{"name", "Имя", "80", "yes", "0"}}, "many");
    const std::string before = SaveXMLToString(root.get());
    form.SetUpForm(root.get());
    modal.AnswerDialog([this](QDialog& d) {
        d.show();
        QTest::mouseClick(form.OKBtn, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());  // the error is shown, the dialog stays
        // Since OK did not close the dialog, it has to be closed here or ShowModal would not
        // return.
        d.reject();
        return platform::mrNone;
    });
    form.ShowModal();
    // The error text is the second entry, and the exact count catches an error that is reported
    // twice.
    ASSERT_EQ(modal.Log().size(), 2u);
    EXPECT_EQ(modal.Log()[1].text, "'many' is not a valid integer value");
    // Unchanged text means that the failure came before the old descriptions were touched: none
    // was removed and no new one was left half written.
    EXPECT_EQ(SaveXMLToString(root.get()), before);
}

}  // namespace
