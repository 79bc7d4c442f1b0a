// The callout schema editor window: the product tree, the callouts of the
// selected product, and one tab page per sheet with the sheet's picture and
// callouts on a diagram. The window edits the host's schema tree in place.
#pragma once

#include "callmarks/illustration/convparamsunit.h"
#include "callmarks/schema/gcallmarksmodel.h"
#include "callmarks/schema/gitempropertyformunit.h"
#include "callmarks/schema/gschemaundo.h"
#include "callmarks/schema/schemadocument.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QFrame;
class QLabel;
class QMenu;
class QAction;
class QSplitter;
class QTabBar;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QStatusBar;
class QUndoStack;
class QVBoxLayout;
class TGItemPropertyForm;
class TGNoteForm;
class TGPublishSettingsForm;
class TGSheetMovingForm;
class TGSheetPicture;
class TGSheetPropertyForm;
class TGTabSheet;
class TOrbScaleComboBox;
class TTkBase;
class TTkDiagram;
class TXMLElement;

using TOpenLinkEvent = std::function<void(const std::string& ref)>;

class TGCallmarksForm : public QWidget, public ISchemaHost {
    Q_OBJECT
public:
    explicit TGCallmarksForm(QWidget* owner = nullptr);
    ~TGCallmarksForm() override;

    // Controls.
    QToolButton* SchemaBtn;
    QLabel* ScaleLabel;
    TOrbScaleComboBox* OrbScaleComboBox;
    QFrame* Separators[3];
    QToolButton* SquareNoteBtn;
    QToolButton* RoundNoteBtn;
    QToolButton* SquareNoteWithArrowBtn;
    QToolButton* RoundNoteWithArrowBtn;
    QToolButton* StraightNoteWithArrow;
    QToolButton* ShelfNoteWithArrowBtn;
    QToolButton* SquareNoteArrowBtn;
    QToolButton* StraightNoteArrowBtn;
    QToolButton* NoteArrowBtn;
    QToolButton* AddTabBtn;
    QToolButton* RemoveTabBtn;
    QToolButton* ChangeTabBtn;
    QSplitter* LeftSplitter;
    QSplitter* TreeListSplitter;
    QTreeWidget* TreeView;
    QFrame* TreeViewPanel;
    QToolButton* AddItemBtn;
    QToolButton* ChangeItemBtn;
    QToolButton* RemoveItemBtn;
    QTreeWidget* ListView;
    QFrame* ListViewPanel;
    QToolButton* ChangeNoteBtn;
    QToolButton* RemoveNoteBtn;
    QTabWidget* SchemaPgCtrl;
    QMenu* SchemaPopup;
    QAction* LoadPictureMI;    // "Загрузить изображение"
    QAction* SourceFileMI;     // "Исходный файл"
    QAction* PrintSettingsMI;  // "Настройка печати"
    QMenu* PageCtrlPopUp;
    QAction* AddSheetMI;
    QAction* RemoveSheetMI;
    QAction* SheetPropertiesMI;
    QAction* MoveSheetMI;
    // The schema menu's "Отменить …", "Повторить …" (naming the action) and
    // "Сохранить", with their shortcuts in the whole window.
    QAction* UndoMI;
    QAction* RedoMI;
    QAction* SaveMI;
    QAction* HelpMI;  // "Справка" (F1): the user guide
    // The sheet shown and its scale, the numbers of products and callouts,
    // and the schema's state.
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusSheet = nullptr;
    QLabel* StatusCounts = nullptr;
    QLabel* StatusState = nullptr;

    // The dialogs, created with the window and released with it.
    TGSheetPropertyForm* SheetPropertyForm;
    TGSheetMovingForm* SheetMovingForm;
    TGNoteForm* NoteForm;
    TGItemPropertyForm* ItemPropertyForm;
    TGPublishSettingsForm* PublishSettingsForm;
    // The picture loading commands and their wizards.
    std::unique_ptr<TGSheetPicture> SheetPicture;
    // The conversion options of the open-illustration wizard; the callouts
    // are coloured by its colour choice.
    TConversionSettings ImageSettings;

    // The host's link callbacks; each may be empty.
    TGetLinkTextEvent OnGetLinkText;
    TOpenLinkEvent OnOpenLink;
    TSelectLinkEvent OnSelectLink;
    // Asked before the window closes; false keeps it open.
    std::function<bool()> OnCloseQuery;
    // Called after a change of the document that does not set Modified:
    // a product moved in the tree, a sheet moved, a callout moved on a
    // diagram, new print settings.
    std::function<void()> OnDocumentChanged;
    // "Сохранить" (Ctrl+S): the host writes the schema and calls
    // SetModified(false) on success; the command is off while this is empty.
    std::function<void()> OnSave;

    // Prepares the window for one schema; does not show it.
    void OpenCallmarksForm(TXMLElement* root, const std::string& srcDir, bool readOnly, const std::string& selectId);
    // Takes the schema over: true on success or for nil, false when any error
    // occurred (what was built so far stays). The window never frees a root:
    // the host owns each one it hands over.
    bool ImportSchema(TXMLElement* root);

    TXMLElement* RootElement() const { return FRootElement; }
    void SetRootElement(TXMLElement* root);
    bool Modified() const { return FModified; }
    // False also marks the schema as saved as it stands now.
    void SetModified(bool modified);
    // Any change since the schema was opened or last saved, of any kind
    // (moves and print settings too), not undone since.
    bool HasUnsavedChanges() const;
    // Every change the window makes to the schema; an undo restores the
    // document as it was, the tree, the list and the diagrams with it.
    QUndoStack* UndoStack() const { return FUndo; }
    // The file shown in the title (Windows-1251); empty leaves the plain title.
    void SetFileName(const std::string& fileName);
    // Size, position and splitters read from the INI file (Windows-1251) now
    // and written to it when the window closes; empty remembers nothing.
    void RememberPlacement(const std::string& iniFileName);
    static constexpr char kPlacementSection[] = "GCallmarksForm";
    // The user guide beside the program (docs/guide.md), empty when not found.
    static std::string GuideFileName();
    bool ReadOnly() const { return FReadOnly; }
    bool SchemaLoaded() const { return FSchemaLoaded; }
    // Sheet pictures that the last ImportSchema could not load (their sheets
    // open without a background).
    const std::vector<std::string>& PictureErrors() const { return FPictureErrors; }
    // Why the last ImportSchema returned false (Windows-1251); empty after a
    // success.
    const std::string& LoadError() const { return FLoadError; }
    std::string GetWorkDir() const { return FWorkDir; }
    void SetWorkDir(const std::string& dir);
    std::string GetSrcDir() const;
    void SetSrcDir(const std::string& dir);
    TSchemaDocument& Document() { return FDocument; }

    // Tree and list.
    void SetTreeViewIsNotValid(bool value);
    void ReadProduct(QTreeWidgetItem* node);
    void ReadNote(QTreeWidgetItem* node);
    // Creates the diagram objects of every callout under the element.
    void ReadNote(TXMLElement* element);
    QTreeWidgetItem* FindNodeByProduct(const TXMLElement* product) const;
    // Expands the nodes above the product's node, filling them, and returns
    // that node (nil when the tree has none).
    QTreeWidgetItem* RevealProduct(const TXMLElement* product);
    QTreeWidgetItem* FindLIByNote(const TXMLElement* note) const;
    static bool IsChildOf(const QTreeWidgetItem* node, const QTreeWidgetItem* ancestor);
    static TXMLElement* NodeElement(const QTreeWidgetItem* node);
    void UpdateBtns();
    std::string GetFolder();
    TXMLElement* AddNote(QTreeWidgetItem* node, bool isArea);
    QTreeWidgetItem* SelectedNode() const;
    QTreeWidgetItem* SelectedRow() const;
    QTreeWidgetItem* PressedNode() const { return FPressedNode; }
    bool Dragging() const { return FDragging; }

    // Sheets.
    void ReadSheet(TXMLElement* root);
    TGTabSheet* AddSheet(TXMLElement* sheet);
    TXMLElement* AddSheetElem(TXMLElement* root) { return FDocument.AddSheetElem(root); }
    TXMLElement* GetElemBySheet(TGTabSheet* page) const;
    TGTabSheet* GetSheetByID(const std::string& id) const;
    TGTabSheet* ActivePage() const;
    TTkDiagram* GetTkDiagram() const;
    void RemoveAllSheet();

    // Commands and events.
    void SchemaBtnClick();
    void AddItemBtnClick();
    void ChangeItemBtnClick();
    void RemoveItemBtnClick();
    void ChangeNoteBtnClick();
    void RemoveNoteBtnClick();
    void TreeViewChange(QTreeWidgetItem* node);
    void TreeViewMouseDown(Qt::MouseButton button, int x, int y);
    void TreeViewMouseMove(Qt::MouseButtons buttons, int x, int y);
    void TreeViewDragOver(QObject* sender, QObject* source, int x, int y, bool& accept);
    void TreeViewEndDrag(QObject* target, int x, int y);
    void TreeViewExpanding(QTreeWidgetItem* node);
    void TreeViewKeyPress(char& key);
    void TreeViewDblClick();
    void ListViewSelectItem(QTreeWidgetItem* row, bool selected);
    void ListViewColumnClick(int column);
    int ListViewCompare(const QTreeWidgetItem* a, const QTreeWidgetItem* b) const;
    void ListViewDblClick();
    void SquareNoteBtnMouseDown();
    void SquareNoteWithArrowBtnMouseDown();
    void OrbScaleComboBoxChanged();
    void SchemaPgCtrlChange();
    void N1Click();
    void N2Click();
    void N7Click();
    void AddTabBtnClick();
    void RemoveTabBtnClick();
    void ChangeTabBtnClick();
    void MoveSheetMIClick();
    void OnTkDiagramDragOver(QObject* sender, QObject* source, int x, int y, bool& accept);
    void OnTkDiagramDragDrop(QObject* sender, QObject* source, int x, int y);
    void OnTkSelect(QObject* sender, TTkBase* object);
    void OnTkActivate(QObject* sender, TTkBase* object);
    void OnTkChange(QObject* sender);

    // The callout style and arrow end chosen on the toolbar.
    TNoteStyleBtn NoteStyle() const;
    TNoteArrowBtn NoteArrow() const;

    // ISchemaHost
    TXMLElement* ActiveSheet() const override;
    bool UseSourceFile() const override { return false; }
    void RemoveNoteObject(TXMLElement* note) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void BuildTopBar(QWidget* bar);
    void BuildLeftPanel();
    void BuildMenus();
    void ApplyReadOnly();
    void ShowSheetOfProduct(const TXMLElement* product);
    void FillAll(QTreeWidgetItem* node);
    void ClearPages(bool removeNotes);
    void FillList(const std::vector<TXMLElement*>& notes);
    void SetArrowBtnsEnabled(bool enabled);
    void ArrowBtnToggled(QToolButton* button, bool checked);
    void UpdateSheetCommands();
    void Changed();
    void StartTreeDrag();
    void FillTreeExpanded();
    void HighlightNote(const TXMLElement* note);
    void ShowScale();
    void TabMenuAt(QTabBar* tabs, const QPoint& p);
    void FitScale();
    void SelectNewNote(TXMLElement* note);
    friend class TGProductTree;
    friend class TGSheetPicture;  // records "Загрузить изображение" as one step

    // Undo: each change records what it touched (gschemaundo.h); undo and
    // redo rebuild only the tree nodes, rows, pages and diagram objects of that.
    void BuildEditCommands();
    bool Recording() const;
    void PushStructure(const char* label, TStructureChange change);
    void ApplyStructure(const std::vector<TSubtree>& remove, const std::vector<TSubtree>& insert,
                        const TAttributeList& rootAttributes, const std::vector<std::string>& sheetOrder);
    void TakeOut(const std::vector<TXMLElement*>& elements);
    void PutIn(const std::vector<TXMLElement*>& elements);
    void ApplyProductMove(const TElementPath& parent, int index, const TElementPath& newParent, int newIndex);
    void EditAttributes(const char* label, TXMLElement* element, const std::function<void()>& change);
    void ApplyAttributes(const std::vector<int>& path, const TAttributeList& attributes);
    std::vector<std::string> PageOrder() const;
    std::vector<TTkDiagram*> Diagrams() const;
    void OrderPages(const std::vector<std::string>& sheetIds);
    void RemoveProductAt(TXMLElement* product);
    // The product's node put in where the product stands (it is not shown
    // when its parent's node is not read yet).
    void InsertProductNode(TXMLElement* product);
    // The product's node, taken from where it was, put in under its parent now.
    void MoveProductNode(TXMLElement* product, QTreeWidgetItem* node);
    void CreateNoteObject(TXMLElement* note);
    void ApplyPlacement(const std::vector<int>& notePath, const std::optional<std::string>& placement);
    void UpdateTitle();
    void BuildStatusBar(QVBoxLayout* layout);
    void UpdateStatus();
    void ShowHelp();
    void SavePlacement() const;

    bool FTreeViewIsNotValid = false;
    bool FSelectingFromDiagram = false;
    int FMouseDownX = 0;
    int FMouseDownY = 0;
    bool FDragging = false;
    bool FExpandingAll = false;
    QTreeWidgetItem* FPressedNode = nullptr;
    TXMLElement* FRootElement = nullptr;
    bool FModified = false;
    bool FReadOnly = false;
    std::string FWorkDir;
    std::string FSrcDir;
    bool FSchemaLoaded = false;
    std::vector<std::string> FPictureErrors;
    std::string FLoadError;
    bool FFirstColumnAscending = false;  // the first column's sort flag
    QObject* FDropTarget = nullptr;  // set by a drop on the tree during a drag
    int FDropX = 0;
    int FDropY = 0;
    QButtonGroup* FStyleGroup;
    TSchemaDocument FDocument;
    QUndoStack* FUndo;
    int FEditDepth = 0;
    std::string FFileName;
    std::string FPlacementIni;
};

// For the host's use.
extern TGCallmarksForm* GCallmarksForm;
