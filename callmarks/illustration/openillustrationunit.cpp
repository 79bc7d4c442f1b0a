/*
 * Runs a three-page wizard that picks an illustration, converts a source document if asked and
 * attaches a typed legend to the callout candidates. The free functions do the work on text and on
 * the notes element, and the form gathers their input. FStep decides which page shows: Next and
 * Prev change it and UpdateData then checks and applies it. OK copies the controls into Settings,
 * empties NotesSchema of children, converts the source, and only then applies the legend, because
 * the legend is matched against notes the conversion leaves there. NotesSchema outlives a single
 * run, and its directory attribute tells the paste button where to save.
 */
#include "callmarks/illustration/openillustrationunit.h"

#include "callmarks/illustration/acadconvunit.h"
#include "callmarks/illustration/filenameedit.h"
#include "callmarks/illustration/metafileconvunit.h"
#include "groundkit/commonutils.h"
#include "platform/atomicfile.h"
#include "platform/gdi/metafile.h"
#include "platform/modal.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cctype>

using namespace platform;

namespace {

const char* const kSourceFilter = "Иллюстрации (*.dxf,*.dwg,*.emf,*.wmf)|*.dxf;*.dwg;*.emf;*.wmf";
const char* const kPictureFilter =
    "Файлы изображений (*.bmp,*.jpg,*.gif,*.tif,*.wmf,*.emf,*.jpeg,*.tiff,*.psd)|"
    "*.bmp;*.jpg;*.gif;*.tif;*.wmf;*.emf;*.jpeg;*.tiff;*.psd";
// Metafiles as other programs put them on the clipboard.
const char* const kMetafileTypes[] = {"image/x-wmf", "image/wmf", "image/x-emf", "image/emf"};

// Literals here are UTF-8. Text for Qt widgets goes through Q, while dialog messages and file
// filters go through FromUtf8, since those take std::string.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

void Warn(const char* utf8)
{
    MessageDlg(FromUtf8(utf8), MsgDlgType::Warning, mbOK, FromUtf8("Ошибка"));
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* caption, bool checked)
{
    auto* box = new QCheckBox(Q(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setChecked(checked);
    return box;
}

// Each button's id is its index in items, counted from 0, and OKButtonClick uses checkedId()
// directly as the chosen setting, so reordering the captions changes what a choice means. The
// group owns both the button group and the layout handed back; callers use the layout to put more
// controls between or below the radio buttons.
QGroupBox* RadioGroup(QWidget* parent, const char* name, const char* caption, std::initializer_list<const char*> items,
                      QButtonGroup*& buttons, QVBoxLayout*& column)
{
    auto* group = new QGroupBox(Q(caption), parent);
    group->setObjectName(QString::fromLatin1(name));
    buttons = new QButtonGroup(group);
    column = new QVBoxLayout(group);
    int i = 0;
    for (const char* item : items) {
        auto* radio = new QRadioButton(Q(item), group);
        buttons->addButton(radio, i++);
        column->addWidget(radio);
    }
    // Something is selected from the start, so checkedId() does not return -1. This needs at least
    // one item: with an empty list button(0) would be null.
    buttons->button(0)->setChecked(true);
    return group;
}

QSpinBox* SpinEdit(QWidget* parent, const char* name, int value, int low, int high)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    // The range must come before the value: a new QSpinBox allows 0 to 99, so the initial width of
    // 100 would otherwise be cut to 99.
    spin->setRange(low, high);
    spin->setValue(value);
    return spin;
}

// A page: the decorative strip on the left, the page's title and controls.
QWidget* Page(QStackedWidget* pages, const char* name, const char* title, QVBoxLayout*& column)
{
    auto* page = new QWidget(pages);
    page->setObjectName(QString::fromLatin1(name));
    auto* row = new QHBoxLayout(page);
    auto* strip = new QLabel(page);
    strip->setFixedWidth(110);
    strip->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    strip->setStyleSheet(QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2f5f8f, stop:1 #c8d8e8);"));
    row->addWidget(strip);
    // The caller fills this column. It is nested in the row with stretch 1, so it takes the width
    // left by the fixed strip.
    column = new QVBoxLayout;
    auto* heading = new QLabel(Q(title), page);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    row->addLayout(column, 1);
    // A page's index in the stack follows from the order of the Page calls, and UpdateData selects
    // pages by the numbers 0, 1 and 2.
    pages->addWidget(page);
    return page;
}

bool Blank(const std::string& s) { return Trim(s).empty(); }

}  // namespace

// Takes at most one trailing mark off a word, "5." or "5," both giving "5". Only the first dot and
// the first comma are looked at, so "1.2" stays whole and "1.2," becomes "1.2". The size checks
// matter for an empty word, where size() - 1 wraps round to the same value as npos.
std::string RemoveDelimeters(const std::string& word)
{
    std::string result = word;
    const size_t dot = word.find('.');
    if (word.empty() || dot == word.size() - 1) result = word.substr(0, word.empty() ? 0 : word.size() - 1);
    const size_t comma = word.find(',');
    if (!word.empty() && comma == word.size() - 1) result = Trim(word.substr(0, word.size() - 1));
    return result;
}

// Tests only that the characters are upper-case Roman digits, not that their order forms a number.
// Empty text gives true, as no character fails.
bool IsRomanNumerals(const std::string& text)
{
    for (char c : text)
        if (std::string_view("CDILMVX").find(c) == std::string_view::npos) return false;
    return true;
}

// A caption is an integer, a single Latin letter of either case, or a run of Roman digits, each
// with an optional trailing dot or comma: "12.", "b" and "XIV" all count. Letters outside the
// Latin alphabet do not, so a one-letter Cyrillic word is read as part of a name.
bool IsCaption(const std::string& word)
{
    const std::string t = RemoveDelimeters(word);
    int32_t number = 0;
    if (TryStrToInt(t, number)) return true;
    const unsigned char c = t.size() == 1 ? static_cast<unsigned char>(t[0]) : 0;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return IsRomanNumerals(t);
}

// Splits the legend into runs of captions followed by runs of name words, and gives the name to
// every caption before it. "1, 2 - Steel bolt; 3 Nut" yields positions 1, 2, 3 with the names
// "Steel bolt", "Steel bolt", "Nut". The two lists are appended to in step, so equal indices
// belong together.
void ParseCallmarks(const std::string& text, std::vector<std::string>& positions, std::vector<std::string>& names)
{
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word, which would otherwise never be pushed. The hyphen is a
    // separator too, so a hyphenated name comes out with a space in its place.
    for (char c : text + ' ') {
        if (std::string_view("\t\n\r -;").find(c) != std::string_view::npos) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    size_t i = 0;
    // Every round takes at least one word, since a word is either a caption or not, so the loop
    // ends. Name words ahead of the first caption have no caption to go to and are dropped;
    // captions at the very end get an empty name.
    while (i < words.size()) {
        std::vector<std::string> captions;
        for (; i < words.size() && IsCaption(words[i]); ++i) captions.push_back(RemoveDelimeters(words[i]));
        std::string name;
        for (; i < words.size() && !IsCaption(words[i]); ++i) name += (name.empty() ? "" : " ") + words[i];
        for (const std::string& caption : captions) {
            positions.push_back(caption);
            names.push_back(Trim(name));
        }
    }
}

// For a drawing, removes the candidates made from the text records of its metafile and leaves the
// other children alone. Other kinds of source keep theirs.
void KeepDrawingCandidates(TXMLElement* element)
{
    // The kind is read from the element, so this has to run after the conversion has finished with
    // that attribute.
    if (element->Attributes().GetFAttr(conv::kConversion) != conv::kConvAcad) return;
    // Counts down because each delete takes the child out of the list and shifts those after it.
    for (int i = element->Count() - 1; i >= 0; --i)
        if (element->Items(i)->ElementNameView() == conv::kMfNote) delete element->Items(i);  // leaves its parent
}

// Returns false only when the drawing converter does; the element has then already lost its old
// conversion kind and carries the new source name.
bool ConvertSourceToPicture(TXMLElement* element, const TConversionSettings& settings, const std::string& sourceFile)
{
    TXMLAttributes& attrs = element->Attributes();
    // Clears the kind left by an earlier conversion on the same element; a stale drawing value
    // would make KeepDrawingCandidates delete the candidates of a plain metafile.
    attrs.SetFAttr(conv::kConversion, "");
    attrs.SetFAttr(conv::kSrcFile, sourceFile);
    const std::string ext = LowerCase(ExtractFileExt(sourceFile));
    if (ext == ".dwg" || ext == ".dxf") {
        if (!ConvertAcadToWMF(element, settings)) return false;
    } else {
        // Any other kind (dropped on the field) is tried as a metafile, so
        // that it fails with its own message, never with an earlier picture.
        attrs.SetFAttr(conv::kPicFile, sourceFile);
    }
    ConvertMetaFile(element, settings);
    KeepDrawingCandidates(element);
    return true;
}

// Without a source there are no candidates to match, so each legend position becomes a new child.
// With one, no child is added: names go to existing notes whose text equals a position exactly, so
// "5 Bolt" names the note reading "5". Blank legends change nothing.
void ApplyLegend(TXMLElement* element, const std::string& legend, bool useSource)
{
    if (Blank(legend)) return;
    std::vector<std::string> positions, names;
    ParseCallmarks(legend, positions, names);
    if (!useSource) {
        for (size_t i = 0; i < positions.size(); ++i) {
            TXMLElement* entry = element->AddItem();
            entry->Attributes().SetFAttr(conv::kLegendName, names[i]);
            entry->Attributes().SetFAttr(conv::kLegendPosition, positions[i]);
        }
        return;
    }
    for (int i = 0; i < element->Count(); ++i) {
        TXMLElement* note = element->Items(i);
        if (note->ElementNameView() != conv::kAcadNote && note->ElementNameView() != conv::kMfNote) continue;
        const std::string text = note->Attributes().GetFAttr(conv::kText);
        for (size_t p = 0; p < positions.size(); ++p) {
            // Skipping empty names lets a later entry for the same position supply one; the first
            // non-empty name wins.
            if (positions[p] != text || names[p].empty()) continue;
            note->Attributes().SetFAttr(conv::kLegendName, names[p]);
            break;
        }
    }
}

TGOpenImageForm::TGOpenImageForm(QWidget* owner)
    : TGDialogForm(owner, "GOpenImageForm", Q("Мастер загрузки изображения"), 513, 377)
{
    NotesSchema.SetFElementName(conv::kNotesSchema);
    // Same argument order as in OKButtonClick: colour choice, width, automatic notes, label rule,
    // symbol set. The rule -1 stands for all labels.
    Settings.SetUp(0, 100, true, -1, "");

    Pages = new QStackedWidget(this);
    QVBoxLayout* c = nullptr;

    Page(Pages, "OpenImageTabSheet", "Открыть изображение", c);
    // Controls created with the form as parent move to the page once they are added to its layout.
    UseSourceCheckBox = CheckBox(this, "UseSourceCheckBox", "Использовать исходный документ", true);
    SourceFilenameEdit = new TFilenameEdit(this, "SourceFilenameEdit", FromUtf8(kSourceFilter));
    SaveSrcDocCheckBox = CheckBox(this, "SaveSrcDocCheckBox", "Сохранить исходный документ", true);
    ImageFilenameEdit = new TFilenameEdit(this, "ImageFilenameEdit", FromUtf8(kPictureFilter));
    SpeedButton1 = MakeButton(this, "SpeedButton1", QStringLiteral("+"));
    SpeedButton1->setFixedWidth(28);
    c->addWidget(UseSourceCheckBox);
    c->addWidget(SourceFilenameEdit);
    c->addWidget(SaveSrcDocCheckBox);
    c->addSpacing(12);
    c->addWidget(new QLabel(Q("Имя файла:"), this));
    c->addWidget(ImageFilenameEdit);
    auto* paste = new QHBoxLayout;
    paste->addWidget(SpeedButton1);
    paste->addWidget(new QLabel(Q("Вставить рисунок из буфера обмена"), this), 1);
    c->addLayout(paste);
    c->addStretch(1);

    QWidget* conv = Page(Pages, "ConvOptTabSheet", "Параметры преобразования", c);
    QVBoxLayout* inner = nullptr;
    ColorRadioGroup = RadioGroup(conv, "ColorRadioGroup", "Фон и цвет",
                                 {"Без изменений", "Оттенки серого", "Инвертировать цвет",
                                  "Инвертировать цвет + Оттенки серого"},
                                 ColorButtons, inner);
    SrcResizeCheckBox = CheckBox(conv, "SrcResizeCheckBox", "Пропорционально изменить размер", false);
    WidthRxSpinEdit = SpinEdit(conv, "WidthRxSpinEdit", 100, 50, 10000);
    AutoCreateNotesCheckBox = CheckBox(conv, "AutoCreateNotesCheckBox", "Автоматически создать выноски", true);
    NotesRadioGroup = RadioGroup(conv, "NotesRadioGroup", "",
                                 {"Для всех текстовых надписей", "Для текстовых надписей длиной менее",
                                  "Для текстовых надписей из символов"},
                                 NotesButtons, inner);
    SymCountRxSpinEdit = SpinEdit(conv, "SymCountRxSpinEdit", 1, 1, 1024);
    SymCountRxSpinEdit->setMinimumWidth(80);
    SymSetEdit = new QLineEdit(Q("0123456789./()"), conv);
    SymSetEdit->setObjectName(QStringLiteral("SymSetEdit"));
    auto* count = new QHBoxLayout;
    count->addSpacing(20);
    count->addWidget(SymCountRxSpinEdit);
    count->addWidget(new QLabel(Q("симв."), conv), 1);
    // Index 2 puts the count right below the second radio button, the one about length; the symbol
    // field added next lands below the third.
    inner->insertLayout(2, count);
    inner->addWidget(SymSetEdit);
    c->addWidget(ColorRadioGroup);
    c->addWidget(SrcResizeCheckBox);
    auto* width = new QHBoxLayout;
    width->addWidget(new QLabel(Q("Новая ширина изображения:"), conv));
    width->addWidget(WidthRxSpinEdit);
    width->addStretch(1);
    c->addLayout(width);
    c->addWidget(AutoCreateNotesCheckBox);
    c->addWidget(NotesRadioGroup);
    c->addStretch(1);

    Page(Pages, "NotesTabSheet", "Пояснения к выноскам", c);
    FNRichEdit = new QTextEdit(this);
    FNRichEdit->setObjectName(QStringLiteral("FNRichEdit"));
    FNRichEdit->setAcceptRichText(false);
    c->addWidget(FNRichEdit, 1);

    PrevButton = MakeButton(this, "PrevButton", Q("<< Назад"));
    NextButton = MakeButton(this, "NextButton", Q("Далее >>"));
    OkSpeedBtn = MakeButton(this, "OkSpeedBtn", Q("Готово"));
    CancelSpeedBtn = MakeButton(this, "CancelSpeedBtn", Q("Отмена"));
    HelpBtn = MakeButton(this, "HelpBtn", Q("Справка"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(HelpBtn);
    buttons->addStretch(1);
    for (QPushButton* b : {PrevButton, NextButton, OkSpeedBtn, CancelSpeedBtn}) buttons->addWidget(b);
    auto* column = new QVBoxLayout(this);
    column->addWidget(Pages, 1);
    column->addLayout(buttons);

    connect(PrevButton, &QPushButton::clicked, this, [this] { PrevButtonClick(); });
    connect(NextButton, &QPushButton::clicked, this, [this] { NextButtonClick(); });
    connect(OkSpeedBtn, &QPushButton::clicked, this, [this] { Guarded([this] { OKButtonClick(); }); });
    connect(CancelSpeedBtn, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { Guarded([this] { SpeedButton1Click(); }); });
    // clicked fires for the user's clicks and not for setChecked, so code that changes a box
    // itself must also call its handler, as SpeedButton1Click does.
    connect(UseSourceCheckBox, &QCheckBox::clicked, this, [this] { UseSourceCheckBoxClick(); });
    connect(SrcResizeCheckBox, &QCheckBox::clicked, this, [this] { SrcResizeCheckBoxClick(); });
    connect(AutoCreateNotesCheckBox, &QCheckBox::clicked, this, [this] { AutoCreateNotesCheckBoxClick(); });
    PreviewKeys();
}

bool TGOpenImageForm::Execute()
{
    FormShow();
    return ShowModal() == mrOk;
}

std::string TGOpenImageForm::GetPicFileName() const { return ImageFilenameEdit->FileName(); }
std::string TGOpenImageForm::GetSrcFileName() const { return SourceFilenameEdit->FileName(); }
bool TGOpenImageForm::GetUseSrcFile() const { return UseSourceCheckBox->isChecked(); }

// Takes the wizard back to its first page for each run while the entries of the previous run stay
// in the controls. FStep must be set before UpdateData, which reads it.
void TGOpenImageForm::FormShow()
{
    Accepted = false;
    const bool use = UseSourceCheckBox->isChecked();
    SourceFilenameEdit->setEnabled(use);
    SaveSrcDocCheckBox->setEnabled(use);
    ImageFilenameEdit->setEnabled(!use);
    FStep = 1;
    UpdateData();
}

// Exactly one of the two file name fields is enabled at a time. UpdateData follows because the OK
// button on the first page depends on this choice.
void TGOpenImageForm::UseSourceCheckBoxClick()
{
    const bool use = UseSourceCheckBox->isChecked();
    SourceFilenameEdit->setEnabled(use);
    SaveSrcDocCheckBox->setEnabled(use);
    ImageFilenameEdit->setEnabled(!use);
    UpdateData();
}

void TGOpenImageForm::SrcResizeCheckBoxClick() { WidthRxSpinEdit->setEnabled(SrcResizeCheckBox->isChecked()); }

void TGOpenImageForm::AutoCreateNotesCheckBoxClick()
{
    const bool on = AutoCreateNotesCheckBox->isChecked();
    NotesRadioGroup->setEnabled(on);
    SymCountRxSpinEdit->setEnabled(on);
    SymSetEdit->setEnabled(on);
}

// Brings the dependent controls in line with their boxes whenever the page appears; the width
// field, for one, is created enabled although its box starts unchecked.
void TGOpenImageForm::ConvOptTabSheetShow()
{
    AutoCreateNotesCheckBoxClick();
    SrcResizeCheckBoxClick();
}

// Shows the page for FStep, or refuses the move. On refusal FStep goes back to 1 and neither page
// nor buttons are touched, which fits because the first page is still the one on screen. The
// button states also keep FStep within 1 to 3: Prev is off on the first page and Next on the last.
void TGOpenImageForm::UpdateData()
{
    const bool use = GetUseSrcFile();
    switch (FStep) {
    case 1:
        Pages->setCurrentIndex(0);
        PrevButton->setEnabled(false);
        NextButton->setEnabled(true);
        // With a source document, OK waits until the conversion options have been reached; a ready
        // picture can be accepted at once.
        OkSpeedBtn->setEnabled(!use);
        break;
    case 2:
        if (use && Blank(GetSrcFileName())) {
            Warn("Не указан исходный документ.");
            FStep = 1;
            break;
        }
        Pages->setCurrentIndex(1);
        ConvOptTabSheetShow();
        PrevButton->setEnabled(true);
        NextButton->setEnabled(true);
        OkSpeedBtn->setEnabled(true);
        break;
    case 3:
        // Without a source, step 3 comes straight after step 1, so the picture name is checked
        // here.
        if (!use && Blank(GetPicFileName())) {
            Warn("Не указано имя файла.");
            FStep = 1;
            break;
        }
        Pages->setCurrentIndex(2);
        PrevButton->setEnabled(true);
        NextButton->setEnabled(false);
        OkSpeedBtn->setEnabled(true);
        break;
    default:
        break;
    }
}

void TGOpenImageForm::NextButtonClick()
{
    ++FStep;
    // The options page applies only to a source document; without one, Next goes from 1 to 3 and
    // Prev from 3 to 1.
    if (!GetUseSrcFile() && FStep == 2) ++FStep;
    UpdateData();
}

void TGOpenImageForm::PrevButtonClick()
{
    --FStep;
    if (!GetUseSrcFile() && FStep == 2) --FStep;
    UpdateData();
}

void TGOpenImageForm::CancelButtonClick() { CancelAction(); }

// Closes the wizard as rejected, without a message, so Execute returns false.
void TGOpenImageForm::Abandon()
{
    Accepted = false;
    done(QDialog::Rejected);
}

void TGOpenImageForm::OKButtonClick()
{
    // Packs the label choice into one number: -1 for all labels, 0 for the symbol set, a positive
    // value for the length limit. The spin box starts at 1, so a limit cannot be mistaken for 0.
    const int rule = NotesButtons->checkedId() == 1 ? SymCountRxSpinEdit->value()
                     : NotesButtons->checkedId() == 2 ? 0
                                                      : -1;
    Settings.SetUp(ColorButtons->checkedId(), WidthRxSpinEdit->value(), AutoCreateNotesCheckBox->isChecked(), rule,
                   FromQString(SymSetEdit->text()));
    // Drops the notes of an earlier run before the conversion and the legend add theirs; otherwise
    // they would pile up.
    NotesSchema.ClearChildren();
    const bool use = GetUseSrcFile();
    if (use) {
        NotesSchema.Attributes().SetFAttr(conv::kSaveSrcFile, SaveSrcDocCheckBox->isChecked() ? "1" : "");
        if (!FileExists(GetSrcFileName())) return Abandon();
        ConvertSrcFileToEMF(GetSrcFileName());
        if (!converted_) return Abandon();
    } else if (!FileExists(GetPicFileName())) {
        return Abandon();
    }
    ApplyLegend(&NotesSchema, FromQString(FNRichEdit->toPlainText()), use);
    Accepted = true;
    done(QDialog::Accepted);
}

void TGOpenImageForm::ConvertSrcFileToEMF(const std::string& sourceFile)
{
    // Cleared first and set last, so it stays false if the conversion fails or throws.
    converted_ = false;
    if (!ConvertSourceToPicture(&NotesSchema, Settings, sourceFile)) return;
    // The image field now names the conversion's picture, so GetPicFileName gives the result for
    // both kinds of input.
    ImageFilenameEdit->SetFileName(NotesSchema.Attributes().GetFAttr(conv::kPicFile));
    converted_ = true;
}

// Saves the clipboard picture as a new file in the schema's directory and moves on as if the user
// had chosen that file. Pasting implies working without a source, hence the box is cleared first;
// NextButtonClick then leads directly to the legend page.
void TGOpenImageForm::SpeedButton1Click()
{
    UseSourceCheckBox->setChecked(false);
    UseSourceCheckBoxClick();
    const std::string folder = NotesSchema.Attributes().GetFAttr(conv::kDirectory);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    std::string name;
    const char* metafileType = nullptr;
    // The first type in the list that the clipboard offers is taken, and a metafile is preferred
    // to a bitmap of the same picture.
    for (const char* type : kMetafileTypes)
        if (!metafileType && data && data->hasFormat(QString::fromLatin1(type))) metafileType = type;
    if (metafileType) {
        TMetafile picture;
        picture.LoadFromBytes(data->data(QString::fromLatin1(metafileType)).toStdString());
        name = UniqueFilename(folder, "image", ".wmf", -1);
        picture.SaveToFile(name);
    } else if (data && data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // Encoded in memory first, so an image that is null or cannot be encoded leaves no file
        // behind and ends in the warning below.
        if (!image.isNull() && image.save(&buffer, "BMP")) {
            name = UniqueFilename(folder, "image", ".bmp", -1);
            WriteFileAtomically(name, std::string_view(bytes.constData(), size_t(bytes.size())));
        }
    }
    if (!name.empty() && FileExists(name)) {
        ImageFilenameEdit->SetFileName(name);
        NextButtonClick();
    } else {
        Warn("В буфере обмена нет рисунка.");
        FStep = 1;
    }
}
