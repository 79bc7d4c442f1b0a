/*
 * Lets the user choose, name and size the columns of a table, keeping six rows of controls and a
 * live preview in step. SetUpForm loads an element's column descriptions and builds the preview;
 * after that EnableField, UpdateField and UpdateFieldWidth carry changes from the controls to the
 * table, and UpdateWidths carries resizing back. The table is addressed by heading text, so Title
 * remembers the heading a column was added under. Reacting mutes EnableField while code sets the
 * check boxes. OKBtnClick reads rows and table before hiding frees the table.
 */
#include "callmarks/schema/gpublishsettingsformunit.h"

#include "callmarks/schema/gdialogformunit.h"
#include "callmarks/schema/schemadocument.h"
#include "groundkit/xmlunit.h"
#include "outside/widgetry/ctresizetable.h"
#include "platform/modal.h"
#include "platform/numbers.h"
#include "platform/text.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// The object names join two steps: BuildControls gives them to the controls and FormCreate finds
// the controls by them. Each must therefore be unique within the dialog.
struct ColumnRow {
    const char* srcAttrName;
    const char* defaultCaption;  // UTF-8
    const char* checkBoxCaption;  // UTF-8
    const char* checkBoxName;
    const char* editName;
    const char* widthName;
};

// The order is part of the interface: PositionNumberCBClick passes index 0, CommentCBClick index
// 5, and so on. Moving a row here would make those handlers act on another column.
const ColumnRow kColumns[TPublishSettingsFormBase::kColumnCount] = {
    {kPositionAttr, "№ поз.", "Номер позиции", "PositionNumberCB", "PositionNumberEd", "PositionNumberWidthSpin"},
    {kNameAttr, "Наименование", "Наименование", "NameCB", "NameEd", "NameWidthSpin"},
    {kCodeAttr, "Обозначение", "Обозначение", "CodeCB", "CodeEd", "CodeWidthSpin"},
    {kQuantityAttr, "Кол-во", "Количество", "QuantityCB", "QuantityEd", "QuantityWidthSpin"},
    {kInstPointAttr, "Место установки", "Место установки", "PlacementCB", "PlacementEd", "PlacementWidthSpin"},
    {kDescriptionAttr, "Примечание", "Примечание", "CommentCB", "CommentEd", "CommentWidthSpin"},
};

constexpr int kMaxWidth = 99999;

// Sets the flag when the scope ends, also when an error leaves it early.
class FlagOnExit {
public:
    explicit FlagOnExit(bool& flag) : flag_(flag) {}
    // Writes true whatever the flag held on entry, so it is the first SetUpForm that turns
    // Reacting on.
    ~FlagOnExit() { flag_ = true; }
    FlagOnExit(const FlagOnExit&) = delete;
    FlagOnExit& operator=(const FlagOnExit&) = delete;

private:
    bool& flag_;
};

}  // namespace

// makeFields lets a derived dialog supply its own record type. BuildControls has to run before
// FormCreate, which looks up the controls it made.
TPublishSettingsFormBase::TPublishSettingsFormBase(QWidget* owner, const char* objectName, FieldsFactory makeFields)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                         Qt::WindowCloseButtonHint),
      FMakeFields(std::move(makeFields))
{
    setObjectName(QString::fromLatin1(objectName));
    setWindowTitle(QString::fromUtf8("Настройка публикации"));
    BuildControls();
    resize(720, 401);
    FormCreate();
}

void TPublishSettingsFormBase::BuildControls()
{
    QWidget* page = nullptr;
    PageControl = MakeSinglePageControl(this, QString::fromUtf8(" Настройка колонок публикации "), page);
    PageControl->setMinimumSize(500, 320);
    auto* grid = new QGridLayout(page);
    grid->setVerticalSpacing(3);
    grid->addWidget(new QLabel(QString::fromUtf8("Колонка:"), page), 0, 0);
    grid->addWidget(new QLabel(QString::fromUtf8("Заголовок столбца:"), page), 0, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("Ширина"), page), 0, 2);
    // Grid row 0 holds the titles, so column i sits in row i + 1 and the preview panel follows in
    // row 7.
    for (int i = 0; i < kColumnCount; ++i) {
        const ColumnRow& row = kColumns[i];
        auto* box = new QCheckBox(QString::fromUtf8(row.checkBoxCaption), page);
        box->setObjectName(QString::fromLatin1(row.checkBoxName));
        auto* edit = new QLineEdit(page);
        edit->setObjectName(QString::fromLatin1(row.editName));
        edit->setFixedWidth(300);
        auto* spin = new QSpinBox(page);
        spin->setObjectName(QString::fromLatin1(row.widthName));
        spin->setRange(0, kMaxWidth);
        grid->addWidget(box, i + 1, 0);
        grid->addWidget(edit, i + 1, 1);
        grid->addWidget(spin, i + 1, 2);
    }
    ControlPanel = new QFrame(page);
    ControlPanel->setObjectName(QStringLiteral("ControlPanel"));
    auto* panelLayout = new QVBoxLayout(ControlPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(ControlPanel, kColumnCount + 1, 0, 1, 4);
    grid->setRowStretch(kColumnCount + 1, 1);
    // The empty fourth grid column takes the spare width, so the fields stay at the left while the
    // panel spans the whole page.
    grid->setColumnStretch(3, 1);

    OKBtn = MakeButton(this, "OKBtn", QString::fromUtf8("Хорошо"));
    CancelBtn = MakeButton(this, "CancelBtn", QString::fromUtf8("Отмена"));
    HelpBtn = MakeButton(this, "HelpBtn", QString::fromUtf8("Справка"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    buttons->addWidget(HelpBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl, 1);
    layout->addLayout(buttons);

    connect(OKBtn, &QPushButton::clicked, this, [this] { TGDialogForm::Guarded([this] { OKBtnClick(); }); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
}

void TPublishSettingsFormBase::FormCreate()
{
    for (int i = 0; i < kColumnCount; ++i) {
        const ColumnRow& row = kColumns[i];
        std::unique_ptr<TColumnFields> f = FMakeFields();
        f->Edit = findChild<QLineEdit*>(QString::fromLatin1(row.editName));
        f->WidthSpin = findChild<QSpinBox*>(QString::fromLatin1(row.widthName));
        f->CheckBox = findChild<QCheckBox*>(QString::fromLatin1(row.checkBoxName));
        f->SrcAttrName = row.srcAttrName;
        f->DefaultCaption = platform::FromUtf8(row.defaultCaption);
        // The handlers capture the index and look the record up in Fields, which is filled at the
        // end of this pass, before anything can toggle the box.
        connect(f->CheckBox, &QCheckBox::toggled, this, [this, i] { EnableField(i); });
        connect(f->WidthSpin, &QSpinBox::valueChanged, this, [this, i] { UpdateFieldWidth(i); });
        f->Edit->installEventFilter(this);
        Fields[i] = std::move(f);
    }
}

// Fields.at throws std::out_of_range for an index outside 0 to 5.
std::string TPublishSettingsFormBase::Heading(int index) const
{
    return platform::FromQString(Fields.at(index)->Edit->text());
}

int TPublishSettingsFormBase::WidthValue(int index) const { return Fields.at(index)->WidthSpin->value(); }

void TPublishSettingsFormBase::SetWidthText(int index, const std::string& text)
{
    // Widths of other writers may be fractional or out of range: cut and clamp.
    int32_t width = 0;
    double real = 0;
    // A width of 84.7 is cut to 84, -5 is clamped to 0 and 250000 to 99999. The 1e9 limit keeps
    // the cast inside int32_t, since converting a larger double would be undefined behaviour.
    if (!platform::TryStrToInt(text, width) && platform::TryStrToFloat(text, real) && std::fabs(real) < 1e9)
        width = int32_t(real);
    Fields.at(index)->WidthSpin->setValue(std::clamp(width, 0, kMaxWidth));
}

// Works in two passes: first the matching descriptions are copied into the rows, then the shown
// columns are added to the table in the order of their places. A row without a description keeps
// the values it had, and a null element only prepares the table.
void TPublishSettingsFormBase::SetUpForm(TXMLElement* element)
{
    Element = element;
    if (!Table) {
        Table = new TCtResizeTable(ControlPanel);
        Table->setObjectName(QStringLiteral("Table"));
        ControlPanel->layout()->addWidget(Table);
        Table->SetNotify([this] { UpdateWidths(); });
        Table->SetOnChange(nullptr);
    } else {
        Table->setColumnCount(0);  // a second set-up without hiding starts afresh too
    }
    FlagOnExit reactAgain(Reacting);
    for (int c = 0; element && c < element->Count(); ++c) {
        const TXMLElement* child = element->Items(c);
        if (child->ElementNameView() != kColDescriptionElem) continue;
        const TXMLAttributes& attrs = child->Attributes();
        for (int i = 0; i < kColumnCount; ++i) {
            TColumnFields& f = *Fields[i];
            if (f.SrcAttrName != attrs.GetFAttr(kSrcAttrNameAttr)) continue;
            f.Edit->setText(platform::ToQString(attrs.GetFAttr(kCaptionAttr)));
            // Title has to equal the heading passed to AddColumn below, or a later rename or
            // removal would not find the column.
            f.Title = Heading(i);
            SetWidthText(i, attrs.GetFAttr(kWidthAttr));
            // Muted so that ticking the box does not add the column at once, in document order;
            // the second pass adds it by place.
            Reacting = false;
            if (attrs.GetFAttr(kVisibleAttr) == kVisibleYes) {
                // Only a shown column's place is parsed, because OKBtnClick writes none for a
                // hidden one.
                f.Position = platform::StrToInt(attrs.GetFAttr(kPositionAttr));
                f.CheckBox->setChecked(true);
            } else {
                f.Position = -1;
                f.CheckBox->setChecked(false);
            }
        }
    }
    // Walks the places 0 to 5 and picks the rows that claim each: quantity at 0 and name at 2 give
    // quantity, then name. Rows sharing a place are both added, in row order; a place outside that
    // range adds no column.
    for (int p = 0; p < kColumnCount; ++p)
        for (int i = 0; i < kColumnCount; ++i) {
            const TColumnFields& f = *Fields[i];
            if (FieldIsUnique(i) && f.CheckBox->isChecked() && f.Position == p) {
                // The width goes to the column just added, also when the stored
                // places have gaps (a heading renamed without Enter leaves one).
                const int column = Table->AddColumn(Heading(i), -1);
                Table->SetHRSizes(column, WidthValue(i));
            }
        }
}

int TPublishSettingsFormBase::ShowModal()
{
    const int result = platform::Modal().ShowModal(*this);
    // Covers a modal seam that returns without a hide event having freed the table.
    FormHide();
    return result;
}

// Compares only with other ticked rows, so a hidden row may share the heading. The row's own box
// is not looked at, which lets EnableField ask about a row that has just been ticked.
bool TPublishSettingsFormBase::FieldIsUnique(int index) const
{
    const QString heading = Fields.at(index)->Edit->text();
    if (heading.isEmpty()) return false;
    for (int i = 0; i < kColumnCount; ++i)
        if (i != index && Fields[i]->CheckBox->isChecked() && Fields[i]->Edit->text() == heading) return false;
    return true;
}

void TPublishSettingsFormBase::UpdateWidths()
{
    if (!Table) return;
    for (int i = 0; i < kColumnCount; ++i) {
        if (!Fields[i]->CheckBox->isChecked()) continue;
        const int width = Table->GetHRSizes2(Heading(i));
        // A negative answer leaves the width field as it was.
        if (width >= 0) Fields[i]->WidthSpin->setValue(width);
    }
}

void TPublishSettingsFormBase::EnableField(int index)
{
    if (!Reacting) return;
    FlagOnExit reactAgain(Reacting);
    TColumnFields& f = *Fields.at(index);
    if (!f.CheckBox->isChecked()) {
        // Removed by Title and not by the field's text, which may have been edited since without
        // Enter.
        if (Table) Table->RemoveColumn(f.Title);
        return;
    }
    if (f.Edit->text().isEmpty()) f.Edit->setText(platform::ToQString(f.DefaultCaption));
    if (!FieldIsUnique(index)) {
        // Clearing the box calls this method again; unmuted, that inner call would remove the
        // column named by an old Title, which another row may be using by now.
        Reacting = false;
        f.CheckBox->setChecked(false);
        return;
    }
    const std::string heading = Heading(index);
    const int column = Table ? Table->AddColumn(heading, -1) : -1;
    f.Title = heading;
    if (!Table) return;
    // Zero means that no width has been chosen: the table's own width for the new column is then
    // read back into the field. Any other value is applied to the table.
    if (f.WidthSpin->cleanText() != QLatin1String("0"))
        Table->SetHRSizes(column, WidthValue(index));
    else
        f.WidthSpin->setValue(Table->GetHRSizes(column));
}

// Anything but Enter, and any key in a hidden column's field, is left alone. With an empty heading
// the column keeps its old name, yet Enter is still swallowed.
void TPublishSettingsFormBase::UpdateField(int index, char& key)
{
    TColumnFields& f = *Fields.at(index);
    if (!f.CheckBox->isChecked() || key != '\r') return;
    const std::string heading = Heading(index);
    if (!heading.empty()) {
        if (Table) {
            // The rename comes first, because the width is then set under the new heading. Title
            // follows last, as it is the key to the old one.
            Table->SetColumns2(f.Title, heading);
            Table->SetHRSizes2(heading, WidthValue(index));
        }
        f.Title = heading;
    }
    key = 0;
}

void TPublishSettingsFormBase::UpdateFieldWidth(int index)
{
    const TColumnFields& f = *Fields.at(index);
    if (!Table || !f.CheckBox->isChecked()) return;
    const std::string heading = Heading(index);
    // The comparison stops an echo: UpdateWidths sets the spin box, which calls this method, and
    // the table already has that width.
    if (Table->GetHRSizes2(heading) != WidthValue(index)) Table->SetHRSizes2(heading, WidthValue(index));
}

// May run twice for one showing, from hideEvent and from ShowModal. Clearing Table makes the
// second delete a no-op and tells the other methods that there is no preview.
void TPublishSettingsFormBase::FormHide()
{
    delete Table;
    Table = nullptr;
}

void TPublishSettingsFormBase::OKBtnClick()
{
    if (Element) {
        // Every ID is drawn before anything is removed, so a broken counter
        // leaves the old descriptions in place.
        std::array<std::string, kColumnCount> ids;
        for (std::string& id : ids) id = GetNewXMLID(Element);
        // Counts down so that a removal does not shift the items still to be visited.
        for (int c = Element->Count() - 1; c >= 0; --c)
            if (Element->Items(c)->ElementNameView() == kColDescriptionElem) delete Element->Items(c);
        // Hidden columns are written too, without a place, so their headings and widths are there
        // again at the next opening.
        for (int i = 0; i < kColumnCount; ++i) {
            const TColumnFields& f = *Fields[i];
            TXMLElement* d = Element->AddItem();
            d->SetFElementName(kColDescriptionElem);
            TXMLAttributes& attrs = d->Attributes();
            attrs.Add(kIdAttr, ids[i]);
            attrs.Add(kSrcAttrNameAttr, f.SrcAttrName);
            attrs.Add(kCaptionAttr, Heading(i));
            attrs.Add(kWidthAttr, platform::IntToStr(WidthValue(i)));
            if (f.CheckBox->isChecked()) {
                attrs.Add(kVisibleAttr, kVisibleYes);
                // The place is the column's present index in the preview, not the Position that
                // was loaded.
                attrs.Add(kPositionAttr, platform::IntToStr(Table ? Table->IndexOf(Heading(i)) : -1));
            } else {
                attrs.Add(kVisibleAttr, kVisibleNo);
            }
        }
    }
    // Must come last: accepting hides the dialog, which frees the table that the places are read
    // from.
    accept();
}

void TPublishSettingsFormBase::CancelBtnClick() { reject(); }

bool TPublishSettingsFormBase::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            for (int i = 0; i < kColumnCount; ++i)
                if (Fields[i] && watched == Fields[i]->Edit) {
                    char typed = '\r';
                    UpdateField(i, typed);
                    return typed == 0;
                }
    }
    return QDialog::eventFilter(watched, event);
}

void TPublishSettingsFormBase::showEvent(QShowEvent* event)
{
    CenterOnDesktop(this);
    QDialog::showEvent(event);
}

void TPublishSettingsFormBase::hideEvent(QHideEvent* event)
{
    FormHide();
    QDialog::hideEvent(event);
}

// The factory must make TGFields, since Field() casts the base records to that type without a
// check.
TGPublishSettingsForm::TGPublishSettingsForm(QWidget* owner)
    : TPublishSettingsFormBase(owner, "GPublishSettingsForm", [] { return std::make_unique<TGFields>(); })
{
}
