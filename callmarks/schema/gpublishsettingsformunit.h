// The print settings dialog "Настройка публикации": which columns the parts
// table printed beside a schema shows, their headings, order and widths,
// with a live preview of the table's header. The schema editor opens
// TGPublishSettingsForm, the 3D-model window its twin TPublishSettingsForm
// (callmarks/model3d/publishsettingsformunit.h); both are this one dialog.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TCtResizeTable;
class TXMLElement;

// The controls and state of one column of the printed table.
struct TColumnFields {
    QLineEdit* Edit = nullptr;        // heading field
    std::string Title;                // heading under which the table knows the column
    QSpinBox* WidthSpin = nullptr;    // width field
    QCheckBox* CheckBox = nullptr;    // ticked: the column is shown
    std::string SrcAttrName;          // attribute that fills the column
    std::string DefaultCaption;       // heading proposed when the column is first shown
    int32_t Position = 0;             // place read from the document, -1 for a hidden column
};

class TPublishSettingsFormBase : public QDialog {
public:
    static constexpr int kColumnCount = 6;

    // Loads the column descriptions of the element into the controls and
    // the table; call before every showing. Raises platform::EConvertError
    // when a shown column's "position" is not an integer (the dialog must
    // then not be shown).
    void SetUpForm(TXMLElement* element);
    // Shows the dialog modally through the modal seam; the table is gone
    // afterwards.
    int ShowModal();

    // The heading is not empty and no other shown column has it.
    bool FieldIsUnique(int index) const;
    // Copies the table's column widths into the width fields of the shown
    // columns; the table calls it after the user resized a column.
    void UpdateWidths();
    void EnableField(int index);
    // Enter (key '\r') in the heading field of a shown column renames the
    // column in the table and is set to 0 (swallowed); other keys stay.
    void UpdateField(int index, char& key);
    void UpdateFieldWidth(int index);

    // Frees the table; every hiding of the dialog runs it.
    void FormHide();
    // Replaces the element's column descriptions with six new ones.
    void OKBtnClick();
    void CancelBtnClick();

    void PositionNumberCBClick() { EnableField(0); }
    void NameCBClick() { EnableField(1); }
    void CodeCBClick() { EnableField(2); }
    void QuantityCBClick() { EnableField(3); }
    void PlacementCBClick() { EnableField(4); }
    void CommentCBClick() { EnableField(5); }
    void PositionNumberEdKeyPress(char& key) { UpdateField(0, key); }
    void NameEdKeyPress(char& key) { UpdateField(1, key); }
    void CodeEdKeyPress(char& key) { UpdateField(2, key); }
    void QuantityEdKeyPress(char& key) { UpdateField(3, key); }
    void PlacementEdKeyPress(char& key) { UpdateField(4, key); }
    void CommentEdKeyPress(char& key) { UpdateField(5, key); }
    void PositionNumberWidthEdChange() { UpdateFieldWidth(0); }
    void NameWidthEdChange() { UpdateFieldWidth(1); }
    void CodeWidthEdChange() { UpdateFieldWidth(2); }
    void QuantityWidthEdChange() { UpdateFieldWidth(3); }
    void PlacementWidthEdChange() { UpdateFieldWidth(4); }
    void CommentWidthEdChange() { UpdateFieldWidth(5); }

    // The six columns in their fixed order: position, name, code,
    // quantity, installation place, description.
    std::array<std::unique_ptr<TColumnFields>, kColumnCount> Fields;
    TXMLElement* Element = nullptr;  // not owned
    TCtResizeTable* Table = nullptr;  // from SetUpForm to the next hiding
    // False while the dialog itself ticks or clears check boxes.
    bool Reacting = false;

    QTabWidget* PageControl;
    QFrame* ControlPanel;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QPushButton* HelpBtn;

protected:
    using FieldsFactory = std::function<std::unique_ptr<TColumnFields>()>;
    TPublishSettingsFormBase(QWidget* owner, const char* objectName, FieldsFactory makeFields);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    // Makes the six column records with their controls; run once.
    void FormCreate();

private:
    void BuildControls();
    std::string Heading(int index) const;
    int WidthValue(int index) const;
    void SetWidthText(int index, const std::string& text);

    FieldsFactory FMakeFields;
};

// The schema editor's column record and dialog.
struct TGFields : TColumnFields {};

class TGPublishSettingsForm : public TPublishSettingsFormBase {
public:
    explicit TGPublishSettingsForm(QWidget* owner = nullptr);
    TGFields& Field(int index) { return static_cast<TGFields&>(*Fields.at(index)); }
};
