// TCallmarksForm: the callout editor for products shown as a 3D model. The
// product structure comes once from the model's file; every group and object
// becomes a product with one callout. Picking an object in the viewer selects
// its product and callout; selecting a product or callout highlights its
// object. The window edits the schema root it is given in place and never
// frees it.
#pragma once

#include "callmarks/model3d/idasfparser.h"
#include "callmarks/schema/gcallmarksunit.h"
#include "outside/widgetry/zuzcontrol.h"

#include <QWidget>
#include <memory>
#include <string>

class QLabel;
class QMenu;
class QAction;
class QFrame;
class QSplitter;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TCallmarksForm;
class TIDASFWarningForm;
class TItemPropertyForm;
class TNoteForm;
class TPublishSettingsForm;
class TXMLElement;

// The viewer as the window places it: a double click goes to the window,
// and errors of the viewer's own handling are swallowed.
class TORBIPAControl : public TZuzControl {
public:
    explicit TORBIPAControl(TCallmarksForm* form, QWidget* owner);
    TCallmarksForm* Form() const { return form_; }

protected:
    bool WndProc(QEvent* event) override;

private:
    TCallmarksForm* form_;
};

// A new, empty document: a "schema" root with one "sheet"; the caller owns it.
std::unique_ptr<TXMLElement> CreateEmptyCallmarks();

// The model's groups and objects as the viewer shows them, their geometry
// files resolved in the model file's folder (name parts only).
std::vector<TZuzNodeInfo> ReadZuzModel(const std::string& fileName);

class TCallmarksForm : public QWidget {
public:
    explicit TCallmarksForm(QWidget* owner = nullptr);
    ~TCallmarksForm() override;  // writes the model back (FormDestroy)

    void OpenCallmarksForm(TXMLElement* root, const std::string& docFolder, bool readOnly,
                           const std::string& unused = {});
    void ImportVEVAZ(const std::string& fileName);
    void LoadVEVAZ(const std::string& fileName);
    std::unique_ptr<std::vector<std::string>> GetAttachedFileList() const;
    void BuildProductTree();
    void SelectVEVAZObject(QObject* sender, int id);
    std::string NodePrefix(const QTreeWidgetItem* node) const;
    void UpdateListView(const std::string& id);
    void ItemPropertyBtnClick();
    void NotePropertyBtnClick();

    void ImportMenuClick();
    void ExportMenuClick();
    void SetUpPublishMenuClick();
    void SchemaBtnClick();
    void TreeViewClick();
    void ListViewClick();
    void TreeViewDblClick();
    void ListViewDblClick();
    // The viewer's double click: the selected product's link opens.
    void ViewerDblClick();

    // The host's callbacks, copied into the product dialog.
    TGetLinkTextEvent OnGetLinkText;
    TOpenLinkEvent OnOpenLink;
    TSelectLinkEvent OnSelectLink;

    bool Opened() const { return FOpened; }
    bool ReadOnly = false;
    TORBIPAControl* Viewer() const { return FViewer; }
    TIDASFParser* Model() const { return FModel.get(); }
    const std::string& VEVAZFile() const { return FVEVAZFile; }

    QFrame* TopPanel;
    QToolButton* SchemaBtn;
    QMenu* SchemaPopup;
    QAction* ImportMenu;
    QAction* ExportMenu;
    QAction* SetUpPublishMenu;
    QLabel* TreeLabel;
    QTreeWidget* TreeView;
    QTreeWidget* ListView;
    QSplitter* LeftSplitter;
    QFrame* ZUZControlPanel;
    QLabel* ZUZControlCaption;
    QFrame* ZUZToolBarPanel;
    QToolButton *PlayBtn, *HideBtn, *ShowBtn, *ShowOnlyBtn, *ShowAllBtn, *AutoHideBtn, *ZoomAllBtn,
        *ZoomAreaBtn, *ZoomObjectBtn, *LockBtn, *WhiteBgBtn, *GrayBgBtn, *BlackBgBtn;

    TIDASFWarningForm* WarningForm;
    TItemPropertyForm* ItemPropertyForm;
    TNoteForm* NoteForm;
    TPublishSettingsForm* PublishSettingsForm;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void BuildToolBar();
    void CreateProducts(TXMLElement* parent, TIDASFElement* element);
    void AddProductNode(QTreeWidgetItem* parent, TXMLElement* product);
    void SelectInViewer(const std::string& id);
    TXMLElement* SelectedProduct() const;
    TXMLElement* SelectedNote() const;
    std::string DocPath(const std::string& name) const;
    // Runs a handler as the application does: an error is shown, not passed on.
    void Guarded(const std::function<void()>& handler);

    bool FOpened = false;
    int FSelectedID = -1;
    bool FReactions = true;
    std::string FDocFolder;
    std::string FVEVAZFile;
    TXMLElement* FRoot = nullptr;
    QTreeWidgetItem* FNodeUnderMouse = nullptr;
    QTreeWidgetItem* FItemUnderMouse = nullptr;
    TORBIPAControl* FViewer = nullptr;
    std::unique_ptr<TIDASFParser> FModel;
};
