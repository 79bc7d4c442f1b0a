// The catalogue viewer: a control that shows one catalogue section of the
// document store as a multi-column tree, one row per item and one column per
// used attribute of its definition, nested by the section's structure or
// flat. It reads the store and the items' folders, never changes them, and
// reports what the user does through its events.
//
// Keys: Enter opens the focused cell's file or link, F5 sorts again, typing
// searches the focused column. Ctrl+Alt+Shift+V followed by V shows the
// component's version.
#pragma once

#include "outside/storelink/storelink.h"
#include "shelfview/zep_catalogue_index.h"

#include <QFont>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class TCatalogueTree;
struct TCatalogueNode;
class TXMLElement;
class TZEPCatalogueViewer;

using TZEPOpenFileEvent = std::function<void(TZEPCatalogueViewer* sender, const std::string& fileName)>;
using TZEPRequestLinkNameEvent =
    std::function<void(TZEPCatalogueViewer* sender, const std::string& link, std::string& text)>;
using TZEPGoToLinkEvent = std::function<void(TZEPCatalogueViewer* sender, const std::string& link)>;
using TZEPItemChangeEvent = std::function<void(TZEPCatalogueViewer* sender, TXMLElement* item)>;

class TZEPCatalogueViewer : public QWidget {
public:
    // The version the hidden key sequence shows.
    static constexpr const char* Version = "0.98 beta";

    explicit TZEPCatalogueViewer(QWidget* owner = nullptr);
    ~TZEPCatalogueViewer() override;
    TZEPCatalogueViewer(const TZEPCatalogueViewer&) = delete;
    TZEPCatalogueViewer& operator=(const TZEPCatalogueViewer&) = delete;

    // Loads the section's items from their folders (folder: the catalogue's
    // own, with "catalog.xml") and shows them. False, the control closed,
    // when something is missing; a definition that does not do shows a
    // message first. The document is taken but not read.
    bool Open(const IPDatabaseRef& database, const std::shared_ptr<IPSection>& section, const std::string& folder,
              TXMLElement* codification, const IPNodeRef& document, bool showProgress);
    void Close();
    // Selects and focuses the row of the document's item; nil clears both.
    void SelectItem(const IPNodeRef& document);

    bool GetShowStructure() const { return FShowStructure; }
    void SetShowStructure(bool value);
    QFont GetFont() const;
    void SetFont(const QFont& font);

    void FillVirtualTree();
    void SetHeader();
    // True when the item holds a value of the definition's attribute and type.
    static bool ValueAssigned(TXMLElement* definition, TXMLElement* item);
    // The first child from startIndex on that supports the interface and has
    // the name (any name when empty); nil when none.
    static IPNodeRef GetIPNodeChildByName(const IPNodeRef& node, const std::string& name, const TGUID& iid);
    static IPNodeRef GetIPNodeChildByName(const IPNodeRef& node, const std::string& name, const TGUID& iid,
                                          int& foundIndex, int startIndex);
    void DoGetLinkText(const std::string& link, std::string& text);
    // A hook for a context menu; nothing here.
    virtual void UpdatePopup() {}

    // The tree's event handlers.
    void TreeBeforeCellPaint(QPainter* canvas, TCatalogueNode* node, int column, const QRect& cell);
    int TreeCompareNodes(TCatalogueNode* node1, TCatalogueNode* node2, int column);
    void TreeDrawNode(QPainter* canvas, TCatalogueNode* node, int column, const QRect& content);
    bool TreeEditing() const { return false; }
    void TreeFocusChanged(TCatalogueNode* node, int column);
    void TreeHeaderClick(int column);
    int TreeIncrementalSearch(TCatalogueNode* node, const QString& searchText);
    void TreeInitChildren(TCatalogueNode* node, int& childCount);
    void TreeInitNode(TCatalogueNode* parent, TCatalogueNode* node, unsigned& initialStates);
    void TreeKeyDown(int& key, Qt::KeyboardModifiers shift);
    void TreeMouseDown() { UpdatePopup(); }
    void TreeDblClick();

    // What the control holds.
    TCatalogueTree* MainTree() const { return FTree; }
    bool Opened() const { return FOpened; }
    TXMLElement* Root() const { return FRoot.get(); }
    TXMLElement* Definition() const { return FDefinition.get(); }
    const std::vector<IPNodeRef>& Illustrations() const { return FIllustrations; }

    TZEPOpenFileEvent OnOpenFile;
    TZEPRequestLinkNameEvent OnRequestLinkName;
    TZEPGoToLinkEvent OnGoToLink;
    TZEPItemChangeEvent OnItemChange;

protected:
    void focusInEvent(QFocusEvent* event) override;   // DoEnter
    void focusOutEvent(QFocusEvent* event) override;  // DoExit
    void resizeEvent(QResizeEvent* event) override;   // Resize

private:
    TXMLElement* ColumnDefinition(int column) const;
    // The 8-bit text of a cell as sorting compares it.
    std::string CompareText(TCatalogueNode* node, int column) const;
    TXMLElement* StructureOfRoot() const;
    void ClearTree();
    void Load(const std::shared_ptr<IPSection>& section, bool showProgress);

    TCatalogueTree* FTree;
    std::unique_ptr<TXMLElement> FRoot;
    bool FOpened = false;
    bool FShowStructure = true;
    bool FVersionArmed = false;
    QFont FFont;
    std::shared_ptr<IPSection> FSection;
    std::unique_ptr<TXMLElement> FDefinition;
    TXMLElement* FCodification = nullptr;
    std::vector<IPNodeRef> FIllustrations;
    TCatalogueNode* FLastNode = nullptr;
    int FCurrentColumn = -1;
    IPNodeRef FDocument;  // taken with Open, not read
    TCatalogueIndex FIndex;
};
