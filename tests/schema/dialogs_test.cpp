// The schema editor's property dialogs, driven as the user drives them:
// opened through the modal seam, typed into and clicked with QTest.
#include "callmarks/schema/gitempropertyformunit.h"
#include "callmarks/schema/gnoteformunit.h"
#include "callmarks/schema/gsheetmovingformunit.h"
#include "callmarks/schema/gsheetpropertyformunit.h"
#include "callmarks/schema/schemadocument.h"

#include "groundkit/xmlunit.h"
#include "platform/exceptions.h"
#include "platform/scriptedmodal.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <QCheckBox>
#include <QLabel>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <utility>

namespace {

using platform::ScriptedModal;
using Attrs = std::initializer_list<std::pair<const char*, const char*>>;

// Test texts are UTF-8; the tree holds Windows-1251.
std::string W(const char* utf8) { return platform::FromUtf8(utf8); }
// Widget texts are compared through this one, tree values through W, because the two sides hold
// different encodings.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Only the values go through W. Element and attribute names are passed on as they are, so keep
// them ASCII.
TXMLElement* Add(TXMLElement* parent, const char* name, Attrs attrs = {})
{
    TXMLElement* e = parent->AddItem();
    e->SetFElementName(name);
    for (const auto& [n, v] : attrs) e->Attributes().SetFAttr(n, W(v));
    return e;
}

// Converts back to UTF-8, so expected values can be written as ordinary literals.
std::string Attr(const TXMLElement* e, const char* name) { return platform::ToUtf8(e->Attributes().GetFAttr(name)); }

// A missing child is reported without stopping the test and null is returned, so a caller that
// uses the result must check it first.
template <class T = QWidget>
T* Find(QWidget& dialog, const char* name)
{
    T* w = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Being a set, the result ignores the order of the labels and would hide two labels with the same
// text.
std::set<QString> LabelTexts(QWidget& dialog)
{
    std::set<QString> texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) texts.insert(label->text());
    return texts;
}

// Answers the next opening: the dialog is shown, the body plays the user,
// and a dialog the body left open is closed as the window manager would.
template <class D>
void Play(ScriptedModal& modal, std::function<void(D&)> body)
{
    // The body is copied into the answer because it runs later, when the dialog opens. Locals it
    // captured by reference must still be alive then. The cast is unchecked, so D has to be the
    // class of the dialog really opened, or a base of it.
    modal.AnswerDialog([body](QDialog& dialog) {
        dialog.show();
        body(static_cast<D&>(dialog));
        if (dialog.isVisible()) dialog.reject();
        // The answer names no button. The tests read the outcome from the form's Accepted and from
        // the tree.
        return platform::mrNone;
    });
}

void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// Members are initialised in the order they are declared, so root must stay first, and product
// must come before note. The raw pointers lead into root's tree and are good only while it lives.
// The sheet is root's item 0 and the product item 1, which the reload check in the callout test
// relies on.
class DialogsTest : public testing::Test {
protected:
    ScriptedModal modal;
    std::unique_ptr<TXMLElement> root = CreateEmptySchemaElement();
    TXMLElement* sheet = root->Items(0);
    TXMLElement* product = Add(root.get(), "product", {{"id", "1"}, {"name", "Болт"}, {"code", "АБ.123"},
                                                      {"position", "3"}, {"ref", "doc:7"}});
    TXMLElement* note = Add(product, "note", {{"id", "2"}, {"sheet_ref", "0"}, {"is_area", "0"}, {"caption", "3"},
                                              {"quantity", "2"}, {"show_quantity", "1"}, {"inst_point", "Рама"},
                                              {"description", "первая\r\nвторая"}});
};

// ---------------------------------------------------------------- layouts

TEST_F(DialogsTest, EachDialogHasItsCaptionSizeAndControls)
{
    // The table holds factories rather than dialogs, so each form is built and destroyed within
    // its own turn of the loop.
    struct Case {
        std::function<std::unique_ptr<TGDialogForm>()> make;
        const char* caption;
        QSize client;
        const char* page;
        std::set<QString> labels;
        std::vector<std::pair<const char*, const char*>> buttons;  // name, text
    };
    const Case cases[] = {
        {[] { return std::make_unique<TGItemPropertyForm>(); }, "Изделие/группа", {318, 189}, "Изделие",
         {Q("Наименование:"), Q("Обозначение:"), Q("Номер позиции:"), Q("Ссылка:")},
         {{"OKBtn", "Применить"}, {"CancelBtn", "Отмена"}, {"LinkBtn", "..."}}},
        {[] { return std::make_unique<TGNoteForm>(); }, "Выноска", {322, 308}, "Изделие",
         {Q("Наименование"), Q("Обозначение"), Q("Надпись"), Q("Место установки"), Q("Описание"), Q("Кол-во:")},
         {{"OKBtn", "Применить"}, {"CancelBtn", "Отмена"}}},
        {[] { return std::make_unique<TGSheetPropertyForm>(); }, "Свойства листа схемы", {397, 315}, "Свойства листа",
         {Q("Наименование"), Q("Примечание"), Q("Файл схемы"), Q("Исходный файл")},
         {{"SheetPropOkOkButton", "Хорошо"}, {"SheetPropCancel", "Отмена"}}},
        {[] { return std::make_unique<TGSheetMovingForm>(); }, "Переместить", {239, 297}, "Переместить",
         {Q("Поместить выбранный лист перед")}, {{"OKBtn", "Хорошо"}, {"CancelBtn", "Отмена"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        std::unique_ptr<TGDialogForm> d = c.make();
        d->show();
        EXPECT_EQ(d->windowTitle(), Q(c.caption));
        EXPECT_EQ(d->size(), c.client);
        // Equal minimum, maximum and current sizes mean the user cannot resize the dialog.
        EXPECT_EQ(d->minimumSize(), c.client);
        EXPECT_EQ(d->maximumSize(), c.client);
        EXPECT_EQ(d->windowType(), Qt::Tool);
        const auto tabs = d->findChildren<QTabWidget*>();
        // A fatal check, because tabs[0] is used right below.
        ASSERT_EQ(tabs.size(), 1);
        ASSERT_EQ(tabs[0]->count(), 1);
        EXPECT_EQ(tabs[0]->tabText(0), Q(c.page));
        // The whole set is compared, so an extra label fails the test just as a missing one does.
        EXPECT_EQ(LabelTexts(*d), c.labels);
        for (const auto& [name, text] : c.buttons)
            if (auto* b = Find<QPushButton>(*d, name)) {
                EXPECT_EQ(b->text(), Q(text)) << name;
            }
        // No button is a default one: Enter belongs to the dialog's own rule.
        for (const QPushButton* b : d->findChildren<QPushButton*>()) EXPECT_FALSE(b->isDefault() || b->autoDefault());
    }
}

TEST_F(DialogsTest, DisplayOnlyFieldsAreReadOnlyAndSkippedByTab)
{
    // None of the three forms is opened here. What is checked is the state their constructors
    // leave, including the quantity of 1.
    TGItemPropertyForm item;
    EXPECT_FALSE(item.LinkEdit->isEnabled());
    EXPECT_EQ(item.LinkBtn->toolTip(), Q("Установить ссылку"));
    TGNoteForm noteForm;
    TGSheetPropertyForm sheetForm;
    for (QLineEdit* e : {noteForm.NameEdit, noteForm.CodeEdit, sheetForm.PicFileEdit, sheetForm.SrcFileEdit}) {
        SCOPED_TRACE(e->objectName().toStdString());
        EXPECT_TRUE(e->isReadOnly());
        // Only the Tab bit is tested: a field may still take the focus by a click, for instance to
        // copy its text.
        EXPECT_FALSE(e->focusPolicy() & Qt::TabFocus);
    }
    EXPECT_EQ(noteForm.QuantityEdit->text(), "1");
    EXPECT_EQ(noteForm.ShowQuantityCheckBox->text(), Q("отображать"));
}

// ---------------------------------------------------------------- product dialog

TEST_F(DialogsTest, ProductDialogWritesTheFieldsOnlyWhenApplied)
{
    // Each row closes the dialog in its own way after the same three fields were changed.
    struct Case {
        const char* how;
        std::function<void(TGItemPropertyForm&)> close;
        bool applied;
    };
    // Return is the main key and Enter the keypad one. Enter applies even with the focus on
    // Cancel, because the dialog handles the key before the button could.
    const Case cases[] = {
        {"OK button", [](TGItemPropertyForm& d) { Click(d.OKBtn); }, true},
        {"Enter in a field", [](TGItemPropertyForm& d) { QTest::keyClick(d.PosEdit, Qt::Key_Return); }, true},
        {"Enter on Cancel", [](TGItemPropertyForm& d) { QTest::keyClick(d.CancelBtn, Qt::Key_Enter); }, true},
        {"Cancel button", [](TGItemPropertyForm& d) { Click(d.CancelBtn); }, false},
        {"Esc", [](TGItemPropertyForm& d) { QTest::keyClick(d.CodeEdit, Qt::Key_Escape); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // A fresh product for each row: an applied row changes its values, while the next row
        // expects to start from the old ones.
        TXMLElement* p = Add(root.get(), "product", {{"name", "Болт"}, {"code", "АБ.123"}, {"position", "3"}});
        TGItemPropertyForm form;
        // Captures by reference are fine here, as the body runs inside OpenWithXMLElement below,
        // while form and c still exist.
        Play<TGItemPropertyForm>(modal, [&](TGItemPropertyForm& d) {
            EXPECT_EQ(d.NameEdit->text(), Q("Болт"));
            EXPECT_EQ(d.CodeEdit->text(), Q("АБ.123"));
            EXPECT_EQ(d.PosEdit->text(), "3");
            EXPECT_EQ(d.focusWidget(), d.NameEdit);
            d.NameEdit->clear();
            testutil::TypeText(d.NameEdit, Q("Гайка М8"));
            d.CodeEdit->selectAll();
            testutil::TypeText(d.CodeEdit, Q("ВГ.77"));
            d.PosEdit->selectAll();
            // The position is free text: "3.1" must come through as typed.
            QTest::keyClicks(d.PosEdit, "3.1");
            c.close(d);
            EXPECT_FALSE(d.isVisible());
        });
        form.OpenWithXMLElement(p, false);
        // The log names the dialog without the leading T of its class.
        EXPECT_EQ(modal.Last().text, "GItemPropertyForm");
        EXPECT_EQ(form.Accepted, c.applied);
        EXPECT_EQ(Attr(p, "name"), c.applied ? "Гайка М8" : "Болт");
        EXPECT_EQ(Attr(p, "code"), c.applied ? "ВГ.77" : "АБ.123");
        EXPECT_EQ(Attr(p, "position"), c.applied ? "3.1" : "3");
    }
}

// The code is changed along with the name, so a dialog that skipped just the blank name would be
// caught. Three spaces count as blank too. Since nothing may be written, both turns can share the
// fixture's product.
TEST_F(DialogsTest, ProductDialogWithABlankNameClosesWithoutWriting)
{
    for (const char* name : {"", "   "}) {
        SCOPED_TRACE(std::string("'") + name + "'");
        TGItemPropertyForm form;
        Play<TGItemPropertyForm>(modal, [&](TGItemPropertyForm& d) {
            d.NameEdit->setText(Q(name));
            d.CodeEdit->setText("X");
            Click(d.OKBtn);
            EXPECT_FALSE(d.isVisible());
        });
        form.OpenWithXMLElement(product, false);
        EXPECT_FALSE(form.Accepted);
        EXPECT_EQ(Attr(product, "name"), "Болт");
        EXPECT_EQ(Attr(product, "code"), "АБ.123");
    }
}

TEST_F(DialogsTest, ProductDialogShowsAndChoosesLinksThroughTheHost)
{
    std::vector<std::string> asked;  // what the host was asked to choose from
    auto linkText = [](const std::string& ref, std::string& text) { text = W("Документ ") + ref; };
    // Notes its arguments before changing newRef, so the record shows what the dialog passed in.
    // The expected "0 doc:7 doc:7" means kind 0, the current reference, and newRef already filled
    // with that same reference.
    auto selectLink = [&](int kind, const std::string& current, std::string& newRef) {
        asked.push_back(std::to_string(kind) + " " + current + " " + newRef);
        newRef = "doc:9";
    };
    // shownAfterChoice is checked after the link button is clicked, also in the rows without a
    // select callback, where the click must change nothing. ref is what the tree holds once the
    // dialog is closed.
    struct Case {
        const char* what;
        bool withLinkText;
        bool withSelect;
        bool apply;
        const char* shownFirst;
        const char* shownAfterChoice;
        const char* ref;
    };
    // The choice is kept in the form until it is applied: the cancelled row shows doc:9 in the
    // field and leaves doc:7 in the tree. Without a link text callback the field stays empty, yet
    // the chosen reference is still written.
    const Case cases[] = {
        {"no link text callback", false, false, true, "", "", "doc:7"},
        {"link text shown", true, false, true, "Документ doc:7", "Документ doc:7", "doc:7"},
        {"chosen and applied", true, true, true, "Документ doc:7", "Документ doc:9", "doc:9"},
        {"chosen and cancelled", true, true, false, "Документ doc:7", "Документ doc:9", "doc:7"},
        {"chosen without link text", false, true, true, "", "", "doc:9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one product, and a row that applied doc:9 would otherwise leak into the
        // next.
        product->Attributes().SetFAttr("ref", "doc:7");
        asked.clear();
        TGItemPropertyForm form;
        if (c.withLinkText) form.OnGetLinkText = linkText;
        if (c.withSelect) form.OnSelectLink = selectLink;
        Play<TGItemPropertyForm>(modal, [&](TGItemPropertyForm& d) {
            EXPECT_EQ(d.LinkEdit->text(), Q(c.shownFirst));
            Click(d.LinkBtn);
            EXPECT_EQ(d.LinkEdit->text(), Q(c.shownAfterChoice));
            Click(c.apply ? d.OKBtn : d.CancelBtn);
        });
        form.OpenWithXMLElement(product, false);
        EXPECT_EQ(Attr(product, "ref"), c.ref);
        EXPECT_EQ(asked, c.withSelect ? std::vector<std::string>{"0 doc:7 doc:7"} : std::vector<std::string>{});
    }
}

TEST_F(DialogsTest, ProductDialogClearsTheLinkWhenTheHostChoosesNone)
{
    TGItemPropertyForm form;
    // This callback answers "shown" for whatever reference it gets, so the empty field expected
    // after the click cannot come from it: with no reference, the dialog must show nothing.
    form.OnGetLinkText = [](const std::string&, std::string& text) { text = "shown"; };
    form.OnSelectLink = [](int, const std::string&, std::string& newRef) { newRef.clear(); };
    Play<TGItemPropertyForm>(modal, [](TGItemPropertyForm& d) {
        EXPECT_EQ(d.LinkEdit->text(), "shown");
        Click(d.LinkBtn);
        EXPECT_EQ(d.LinkEdit->text(), "");
        Click(d.OKBtn);
    });
    form.OpenWithXMLElement(product, false);
    EXPECT_TRUE(form.Accepted);
    EXPECT_EQ(Attr(product, "ref"), "");
}

// ---------------------------------------------------------------- read-only

TEST_F(DialogsTest, ReadOnlyOpeningDisablesTheFieldsButNotTheButtons)
{
    TGItemPropertyForm item;
    TGNoteForm noteForm;
    TGSheetPropertyForm sheetForm;
    // The open function lets one loop drive three forms of different classes. fields lists what
    // must follow the read-only flag, and LinkBtn is among them because it changes the reference.
    // buttons lists what must stay usable either way.
    struct Case {
        TGDialogForm* form;
        std::function<void(bool)> open;
        std::vector<QWidget*> fields;
        std::vector<QPushButton*> buttons;
    };
    const Case cases[] = {
        {&item, [&](bool ro) { item.OpenWithXMLElement(product, ro); },
         {item.NameEdit, item.CodeEdit, item.PosEdit, item.LinkBtn}, {item.OKBtn, item.CancelBtn}},
        {&noteForm, [&](bool ro) { noteForm.OpenWithXMLElement(note, ro); },
         {noteForm.NoteCaptionEdit, noteForm.PosEdit, noteForm.DescrMemo, noteForm.QuantityEdit,
          noteForm.ShowQuantityCheckBox},
         {noteForm.OKBtn, noteForm.CancelBtn}},
        {&sheetForm, [&](bool ro) { sheetForm.OpenWithXMLElement(sheet, ro); },
         {sheetForm.SheetNameEdit, sheetForm.DescMemo}, {sheetForm.SheetPropOkOkButton, sheetForm.SheetPropCancel}},
    };
    // One snapshot of the whole tree covers all six openings, three forms opened twice each.
    const std::string before = SaveXMLToString(root.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form->objectName().toStdString());
        // The same form is opened read-only first and editable second, so it must enable its
        // fields again and not just disable them.
        for (const bool readOnly : {true, false}) {
            Play<TGDialogForm>(modal, [&](TGDialogForm& d) {
                for (QWidget* f : c.fields) EXPECT_EQ(f->isEnabled(), !readOnly) << f->objectName().toStdString();
                for (QPushButton* b : c.buttons) EXPECT_TRUE(b->isEnabled());
                // The key goes to the dialog itself, as on a read-only opening its fields are
                // disabled.
                QTest::keyClick(&d, Qt::Key_Escape);
                EXPECT_FALSE(d.isVisible());
            });
            c.open(readOnly);
            EXPECT_FALSE(c.form->Accepted);
        }
    }
    EXPECT_EQ(SaveXMLToString(root.get()), before);
}

TEST_F(DialogsTest, ReadOnlyCalloutDialogShowsAllValues)
{
    // Name and code come from the note's parent product, the rest from the note. The description
    // is stored with CR LF, and the memo shows it with a plain line feed.
    TGNoteForm form;
    Play<TGNoteForm>(modal, [](TGNoteForm& d) {
        EXPECT_EQ(d.NameEdit->text(), Q("Болт"));
        EXPECT_EQ(d.CodeEdit->text(), Q("АБ.123"));
        EXPECT_EQ(d.NoteCaptionEdit->text(), "3");
        EXPECT_EQ(d.PosEdit->text(), Q("Рама"));
        EXPECT_EQ(d.DescrMemo->toPlainText(), Q("первая\nвторая"));
        EXPECT_EQ(d.QuantityEdit->text(), "2");
        EXPECT_TRUE(d.ShowQuantityCheckBox->isChecked());
    });
    form.OpenWithXMLElement(note, true);
}

// ---------------------------------------------------------------- callout dialog

TEST_F(DialogsTest, CalloutDialogTicksTheQuantityBoxUnlessItIsOff)
{
    struct Case {
        const char* value;  // nullptr: no attribute
        bool ticked;
    };
    // Just "0" unticks the box. An empty or missing attribute counts as on.
    for (const Case& c : {Case{"0", false}, Case{"1", true}, Case{"", true}, Case{nullptr, true}}) {
        SCOPED_TRACE(c.value ? c.value : "missing");
        TXMLElement* n = Add(product, "note", {{"caption", "3"}});
        if (c.value) n->Attributes().SetFAttr("show_quantity", c.value);
        TGNoteForm form;
        Play<TGNoteForm>(modal, [&](TGNoteForm& d) {
            EXPECT_EQ(d.ShowQuantityCheckBox->isChecked(), c.ticked);
            EXPECT_EQ(d.focusWidget(), d.NoteCaptionEdit);
            Click(d.OKBtn);
        });
        form.OpenWithXMLElement(n, false);
        // Applying writes the attribute out, so a note that had none, or an empty one, ends up
        // with "1".
        EXPECT_EQ(Attr(n, "show_quantity"), c.ticked ? "1" : "0");
    }
}

TEST_F(DialogsTest, EnterInTheDescriptionAppliesTheCalloutDialog)
{
    TGNoteForm form;
    Play<TGNoteForm>(modal, [](TGNoteForm& d) {
        d.NoteCaptionEdit->clear();
        testutil::TypeText(d.NoteCaptionEdit, Q("3а"));
        d.PosEdit->clear();
        testutil::TypeText(d.PosEdit, Q("Щит Б"));
        // Text is typed at the cursor, so it has to go to the end first for the new words to
        // follow the second line.
        d.DescrMemo->moveCursor(QTextCursor::End);
        testutil::TypeText(d.DescrMemo, Q(" и третья"));
        d.ShowQuantityCheckBox->setChecked(false);
        QTest::keyClick(d.DescrMemo, Qt::Key_Return);
        EXPECT_FALSE(d.isVisible());
        // Two blocks are the two lines of the fixture's description. A third would mean Return had
        // reached the memo as a line break.
        EXPECT_EQ(d.DescrMemo->blockCount(), 2);  // no new line was started
    });
    form.OpenWithXMLElement(note, false);
    EXPECT_TRUE(form.Accepted);
    EXPECT_EQ(Attr(note, "caption"), "3а");
    EXPECT_EQ(Attr(note, "inst_point"), "Щит Б");
    // The memo's line feed goes back into the tree as CR LF.
    EXPECT_EQ(Attr(note, "description"), "первая\r\nвторая и третья");
    EXPECT_EQ(Attr(note, "quantity"), "2");
    EXPECT_EQ(Attr(note, "show_quantity"), "0");

    // What the dialog wrote survives a save and a reload unchanged.
    const std::string saved = SaveXMLToString(root.get());
    // A standard XML reader turns a raw line break inside an attribute into a space, so a
    // description with CR LF is a good value to take through a save and a reload.
    const std::unique_ptr<TXMLElement> reloaded = LoadXMLFromString(saved);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(SaveXMLToString(reloaded.get()), saved);
    // Item 0 of the root is the sheet and item 1 the product, whose first item is the note.
    EXPECT_EQ(Attr(reloaded->Items(1)->Items(0), "description"), "первая\r\nвторая и третья");
}

TEST_F(DialogsTest, QuantityTakesDigitsOnly)
{
    TGNoteForm form;
    Play<TGNoteForm>(modal, [](TGNoteForm& d) {
        QLineEdit* q = d.QuantityEdit;
        q->clear();
        // Of these keys only 4 and 2 are taken. The Cyrillic letter is refused as well, and the
        // final 5 gives "425".
        QTest::keyClicks(q, "4x-2 .");
        testutil::TypeText(q, Q("Б"));
        QTest::keyClick(q, Qt::Key_5);
        EXPECT_EQ(q->text(), "425");
        // The editing keys work as in any field.
        QTest::keyClick(q, Qt::Key_Backspace);
        EXPECT_EQ(q->text(), "42");
        // Left puts the cursor between 4 and 2, so Delete takes the 2.
        QTest::keyClick(q, Qt::Key_Left);
        QTest::keyClick(q, Qt::Key_Delete);
        EXPECT_EQ(q->text(), "4");
        QTest::keyClick(q, Qt::Key_Home);
        QTest::keyClick(q, Qt::Key_Delete);
        EXPECT_EQ(q->text(), "");
        QTest::keyClicks(q, "25");
        QTest::keyClick(q, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(q, Qt::Key_C, Qt::ControlModifier);
        // End drops the selection made by Ctrl+A. Without it the paste would replace "25" by
        // itself instead of giving "2525".
        QTest::keyClick(q, Qt::Key_End);
        QTest::keyClick(q, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(q->text(), "2525");
        // The cut must both empty the field and fill the clipboard, which the paste after it
        // shows.
        QTest::keyClick(q, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(q, Qt::Key_X, Qt::ControlModifier);
        EXPECT_EQ(q->text(), "");
        QTest::keyClick(q, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(q->text(), "2525");
        // Pasted text that is not a number is refused like typed text.
        QApplication::clipboard()->setText("3a");
        // The paste is refused as a whole: the field does not pick the 3 out of "3a".
        QTest::keyClick(q, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(q->text(), "2525");
        Click(d.OKBtn);
    });
    form.OpenWithXMLElement(note, false);
    EXPECT_EQ(Attr(note, "quantity"), "2525");
}

TEST_F(DialogsTest, QuantityIsStoredAsANumber)
{
    // stored is the attribute after OK, label the text the schema document makes from it.
    struct Case {
        const char* typed;
        const char* stored;
        const char* label;  // of a leader callout showing its quantity
    };
    // Leading zeros go, and an empty field counts as 1. A quantity of 0 leaves the bare caption
    // "3" as the label, while 1 is still shown as "3  x1". The last row is the largest signed
    // 32-bit number, the upper end of the accepted range.
    const Case cases[] = {{"007", "7", "3  x7"}, {"", "1", "3  x1"}, {"0", "0", "3"}, {"2147483647", "2147483647", "3  x2147483647"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TGNoteForm form;
        Play<TGNoteForm>(modal, [&](TGNoteForm& d) {
            d.QuantityEdit->setText(c.typed);
            Click(d.OKBtn);
            // The field keeps what was typed, so "007" stays although 7 is stored. Only an empty
            // field is filled in, with "1".
            EXPECT_EQ(d.QuantityEdit->text(), c.typed[0] ? c.typed : "1");
        });
        form.OpenWithXMLElement(note, false);
        EXPECT_TRUE(form.Accepted);
        EXPECT_EQ(Attr(note, "quantity"), c.stored);
        EXPECT_EQ(platform::ToUtf8(TSchemaDocument::GetNoteText(note)), c.label);
    }
}

TEST_F(DialogsTest, QuantityTooLargeIsToldInTheDialogAndWritesNothing)
{
    TGNoteForm form;
    // Each editable field is changed below, so a dialog that wrote the others before it refused
    // the quantity would show up against this snapshot.
    const std::string before = SaveXMLToString(note);
    Play<TGNoteForm>(modal, [&](TGNoteForm& d) {
        d.NoteCaptionEdit->setText("9");
        d.PosEdit->setText(Q("Кронштейн"));
        d.DescrMemo->setPlainText("a\nb");
        d.QuantityEdit->setText("99999999999");
        d.ShowQuantityCheckBox->setChecked(false);
        Click(d.OKBtn);
        // The user is told in Russian, the dialog stays open with the focus in the field.
        ASSERT_EQ(modal.Log().size(), 2u);
        EXPECT_EQ(modal.Log()[1].kind, ScriptedModal::Asked::Message);
        EXPECT_EQ(modal.Log()[1].type, platform::MsgDlgType::Error);
        EXPECT_EQ(modal.Log()[1].text, W("Количество должно быть целым числом от 0 до 2147483647."));
        EXPECT_TRUE(d.isVisible());
        EXPECT_FALSE(d.Accepted);
        EXPECT_EQ(d.focusWidget(), d.QuantityEdit);
        // After the refusal the user must still be able to leave by Cancel.
        Click(d.CancelBtn);
    });
    form.OpenWithXMLElement(note, false);
    EXPECT_FALSE(form.Accepted);
    EXPECT_EQ(SaveXMLToString(note), before);
}

TEST_F(DialogsTest, FieldsOpenShowingTheStartOfTheirText)
{
    TGNoteForm form;
    // Three hundred characters are meant to be wider than the fields. A QLineEdit scrolls to its
    // cursor and setText leaves that at the end, so without a move to 0 the user would see the
    // tail of the text.
    note->Attributes().SetFAttr("inst_point", std::string(300, 'x'));
    note->Parent()->Attributes().SetFAttr("name", std::string(300, 'y'));
    note->Attributes().SetFAttr("caption", std::string(300, 'z'));
    Play<TGNoteForm>(modal, [](TGNoteForm& d) {
        for (QLineEdit* edit : {d.NameEdit, d.CodeEdit, d.PosEdit, d.NoteCaptionEdit}) EXPECT_EQ(edit->cursorPosition(), 0) << edit->objectName().toStdString();
        Click(d.CancelBtn);
    });
    form.OpenWithXMLElement(note, false);
}

// ---------------------------------------------------------------- sheet dialog

TEST_F(DialogsTest, SheetDialogRenamesTheSheetAndItsPage)
{
    // Set once, outside the loop: the dialog only shows the two file names, so they must hold
    // through the rows.
    sheet->Attributes().SetFAttr("pic_file", "sheet0.emf");
    sheet->Attributes().SetFAttr("src_file", "sheet0.dwg");
    // withPage tells whether the sheet has a tab page attached, name is what the user types, and
    // apply chooses between the two buttons.
    struct Case {
        const char* what;
        bool withPage;
        const char* name;
        bool apply;
    };
    const Case cases[] = {
        {"page renamed", true, "Вид сбоку", true},
        {"empty name accepted", true, "", true},
        {"new sheet without a page", false, "Вид сверху", true},
        {"cancelled", true, "Вид снизу", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share the fixture's sheet, so the values an earlier row applied are put back
        // first.
        sheet->Attributes().SetFAttr("caption", W("Лист схемы"));
        sheet->Attributes().SetFAttr("description", "");
        QTabWidget tabs;
        auto* page = new QWidget;
        // The sheet's page is the second tab, so a rename that went by the sheet's index 0 would
        // hit "other" and be noticed.
        tabs.addTab(new QWidget, "other");
        tabs.addTab(page, Q("Лист схемы"));
        // The sheet's data pointer is how the dialog finds the tab to rename. With null it must
        // still write the caption.
        sheet->SetData(c.withPage ? page : nullptr);
        TGSheetPropertyForm form;
        Play<TGSheetPropertyForm>(modal, [&](TGSheetPropertyForm& d) {
            EXPECT_EQ(d.focusWidget(), d.SheetNameEdit);
            EXPECT_EQ(d.SheetNameEdit->text(), Q("Лист схемы"));
            EXPECT_EQ(d.PicFileEdit->text(), "sheet0.emf");
            EXPECT_EQ(d.SrcFileEdit->text(), "sheet0.dwg");
            d.SheetNameEdit->clear();
            testutil::TypeText(d.SheetNameEdit, Q(c.name));
            testutil::TypeText(d.DescMemo, Q("масштаб 1:2"));
            if (c.apply)
                Click(d.SheetPropOkOkButton);
            else
                Click(d.SheetPropCancel);
        });
        form.OpenWithXMLElement(sheet, false);
        // The page belongs to tabs and dies with it at the end of this turn, while the sheet lives
        // on in the fixture. Clearing the pointer keeps it from dangling.
        sheet->SetData(nullptr);
        EXPECT_EQ(form.Accepted, c.apply);
        EXPECT_EQ(Attr(sheet, "caption"), c.apply ? c.name : "Лист схемы");
        // The tab follows the caption only when the change was applied and the sheet has a page.
        EXPECT_EQ(tabs.tabText(1), c.apply && c.withPage ? Q(c.name) : Q("Лист схемы"));
        EXPECT_EQ(tabs.tabText(0), "other");
        EXPECT_EQ(Attr(sheet, "pic_file"), "sheet0.emf");
    }
}

TEST_F(DialogsTest, SheetDialogWritesTheNote)
{
    TGSheetPropertyForm form;
    Play<TGSheetPropertyForm>(modal, [](TGSheetPropertyForm& d) {
        // The line feed is stored as CR LF. The name field is not touched, so the caption must
        // stay the one an empty schema starts with.
        d.DescMemo->setPlainText(Q("строка 1\nстрока 2"));
        Click(d.SheetPropOkOkButton);
    });
    form.OpenWithXMLElement(sheet, false);
    EXPECT_EQ(Attr(sheet, "description"), "строка 1\r\nстрока 2");
    EXPECT_EQ(Attr(sheet, "caption"), "Лист схемы");
}

// ---------------------------------------------------------------- moving dialog

TEST_F(DialogsTest, MovingPutsThePageBeforeTheChosenOne)
{
    // Both numbers are tab positions counted from 0, and order spells the tab texts after the
    // dialog closed.
    struct Case {
        int moved;
        int chosen;  // -1: nothing selected
        const char* order;
        bool moves;
    };
    // Moving 2 before 0 puts C before A: CABD. Moving 0 before 3 puts A before D: once A is taken
    // out, D stands at 2, so A goes in there and gives BCAD. Choosing the page itself, the page
    // right after it (2 before 3, 0 before 1) or nothing leaves ABCD.
    const Case cases[] = {
        {2, 0, "CABD", true},   {2, 1, "ACBD", true},   {2, 2, "ABCD", false}, {2, 3, "ABCD", false},
        {2, -1, "ABCD", false}, {0, 3, "BCAD", true},   {3, 0, "DABC", true},  {0, 1, "ABCD", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "move " << c.moved << " before " << c.chosen);
        QTabWidget tabs;
        for (const char* name : {"A", "B", "C", "D"}) tabs.addTab(new QWidget, name);
        // The widget is kept rather than its position, because the position is what changes.
        QWidget* page = tabs.widget(c.moved);
        TGSheetMovingForm form;
        Play<TGSheetMovingForm>(modal, [&](TGSheetMovingForm& d) {
            EXPECT_EQ(d.focusWidget(), d.SheetsList);
            ASSERT_EQ(d.SheetsList->count(), 4);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(d.SheetsList->item(i)->text(), tabs.tabText(i));
            if (c.chosen >= 0) {
                const QRect r = d.SheetsList->visualItemRect(d.SheetsList->item(c.chosen));
                // visualItemRect gives viewport coordinates, so the click must go to the viewport
                // and not to the list.
                QTest::mouseClick(d.SheetsList->viewport(), Qt::LeftButton, {}, r.center());
            }
            Click(d.OKBtn);
        });
        form.MoveSheet(page);
        QString order;
        for (int i = 0; i < tabs.count(); ++i) order += tabs.tabText(i);
        EXPECT_EQ(order, c.order);
        // A moved value of 2 gives the letter C. This catches an order of texts that is right
        // while the pages under them were mixed up.
        EXPECT_EQ(tabs.tabText(tabs.indexOf(page)), QString(QChar('A' + c.moved)));  // the page went with its tab
        // OK on a choice that moves nothing leaves Accepted false.
        EXPECT_EQ(form.Accepted, c.moves);
    }
}

TEST_F(DialogsTest, MovingCancelledChangesNothing)
{
    QTabWidget tabs;
    for (const char* name : {"A", "B", "C"}) tabs.addTab(new QWidget, name);
    TGSheetMovingForm form;
    Play<TGSheetMovingForm>(modal, [](TGSheetMovingForm& d) {
        // Row 0 would be a real move, C before A, so the order stays ABC only because Escape
        // discards the choice.
        d.SheetsList->setCurrentRow(0);
        QTest::keyClick(d.SheetsList, Qt::Key_Escape);
    });
    form.MoveSheet(tabs.widget(2));
    EXPECT_FALSE(form.Accepted);
    EXPECT_EQ(tabs.tabText(0) + tabs.tabText(1) + tabs.tabText(2), "ABC");
}

}  // namespace
