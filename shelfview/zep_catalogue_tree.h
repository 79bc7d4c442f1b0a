// The tree-grid inside the catalogue viewer: a QTreeView over nodes that
// each keep two element references (a structure entry and an item), with
// columns that each carry an element, nodes initialised through callbacks,
// header sorting by a comparison callback at every level, focus cell by cell
// in a row-selecting tree, cells painted by callbacks, and incremental
// search by callback with a pause that starts a new search text.
#pragma once

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QString>
#include <QTreeView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TXMLElement;

struct TCatalogueNode {
    TXMLElement* structure = nullptr;  // not owned
    TXMLElement* item = nullptr;       // not owned
    TCatalogueNode* parent = nullptr;
    int index = 0;  // among its siblings, as now ordered
    std::vector<std::unique_ptr<TCatalogueNode>> children;
};

// Initial states a node's initialisation may set.
enum TCatalogueNodeState : unsigned { nsExpanded = 1u << 0, nsHasChildren = 1u << 1 };

class TCatalogueTreeModel : public QAbstractItemModel {
public:
    explicit TCatalogueTreeModel(QObject* parent = nullptr);
    ~TCatalogueTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    TCatalogueNode* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const TCatalogueNode* node, int column) const;
    TCatalogueNode* Root() { return &root_; }

    // The column's element (its tag) and caption.
    struct TColumn {
        TXMLElement* tag = nullptr;
        QString caption;
    };
    const std::vector<TColumn>& Columns() const { return columns_; }
    void SetColumns(std::vector<TColumn> columns);

    // Every node taken away.
    void Clear();
    // Nodes are added between BeginBuild and EndBuild.
    void BeginBuild();
    bool Building() const { return building_; }
    TCatalogueNode* AddChild(TCatalogueNode* parent, TXMLElement* structure, TXMLElement* item);
    void EndBuild();
    // Orders the children of every node; less(a, b) puts a before b; equal
    // nodes keep their order.
    void SortAll(const std::function<bool(const TCatalogueNode*, const TCatalogueNode*)>& less);

    // The text a user reads in the cell (for views that ask for it).
    std::function<QString(const TCatalogueNode*, int column)> CellText;

private:
    void SortLevel(TCatalogueNode* node, const std::function<bool(const TCatalogueNode*, const TCatalogueNode*)>& less);

    TCatalogueNode root_;
    std::vector<TColumn> columns_;
    bool building_ = false;
};

class TCatalogueTree : public QTreeView {
public:
    explicit TCatalogueTree(QWidget* parent = nullptr);

    TCatalogueTreeModel* Model() const { return model_; }

    // Nodes ---------------------------------------------------------------
    // A top-level node with the references (the first one after ClearNodes
    // starts a new filling); its initialisation runs with InitializeAll,
    // which ends the filling and shows the nodes.
    TCatalogueNode* AddTopNode(TXMLElement* structure, TXMLElement* item);
    // Initialises every node from the top (children made on the way).
    void InitializeAll();
    void ClearNodes();
    void ClearColumns();
    void ForEachNode(const std::function<void(TCatalogueNode*)>& visit);
    // Pre-order, wrapping: the nodes after `from` (from itself first when
    // inclusive), then those before it.
    std::vector<TCatalogueNode*> NodesFrom(TCatalogueNode* from) const;

    // Focus and selection ---------------------------------------------------
    TCatalogueNode* FocusedNode() const;
    // The column of the focused cell; kept when the focus leaves the rows.
    int FocusedColumn() const { return focusedColumn_; }
    void SetFocusedColumn(int column);
    // Selects the node's row and focuses its cell in the focused column;
    // nil clears both.
    void FocusNode(TCatalogueNode* node);
    bool IsSelected(const TCatalogueNode* node) const;
    // The logical column in which the tree is drawn.
    int MainColumn() const;

    // Sorting ------------------------------------------------------------------
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortDirection() const { return sortDirection_; }
    void SetSortColumn(int column);
    void SetSortDirection(Qt::SortOrder direction);
    // By the sort column and direction; nothing without a sort column.
    void SortTree();

    // Incremental search: typed text within the pause (milliseconds) adds to
    // the search text; after it a new search text starts.
    int IncrementalSearchTimeout() const { return searchTimeout_; }
    void SetIncrementalSearchTimeout(int milliseconds) { searchTimeout_ = milliseconds; }
    QString SearchText() const { return searchText_; }

    // Callbacks of the owner ------------------------------------------------
    std::function<void(TCatalogueNode* parent, TCatalogueNode* node, unsigned& states)> OnInitNode;
    std::function<void(TCatalogueNode* node, int& childCount)> OnInitChildren;
    std::function<void(QPainter* painter, TCatalogueNode* node, int column, const QRect& cell)> OnBeforeCellPaint;
    std::function<void(QPainter* painter, TCatalogueNode* node, int column, const QRect& content)> OnDrawNode;
    std::function<int(TCatalogueNode* a, TCatalogueNode* b, int column)> OnCompareNodes;
    // When set, sorting compares these texts byte by byte instead of calling
    // OnCompareNodes, computing each node's text once per sort; the owner
    // sets it only where the comparison is exactly that.
    std::function<std::string(TCatalogueNode* node, int column)> OnSortKey;
    std::function<int(TCatalogueNode* node, const QString& text)> OnIncrementalSearch;  // 0: a match
    std::function<void(TCatalogueNode* node, int column)> OnFocusChanged;
    std::function<void(int column)> OnHeaderClick;
    std::function<void(int& key, Qt::KeyboardModifiers modifiers)> OnKeyDown;  // key 0: consumed
    std::function<void()> OnMouseDown;
    std::function<void()> OnDblClick;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
    void InitNode(TCatalogueNode* parent, TCatalogueNode* node, std::vector<TCatalogueNode*>& pending);
    void IncrementalSearch(const QString& typed);

    TCatalogueTreeModel* model_;
    int focusedColumn_ = -1;
    int sortColumn_ = -1;
    Qt::SortOrder sortDirection_ = Qt::AscendingOrder;
    int searchTimeout_ = 1000;
    QString searchText_;
    QElapsedTimer lastSearchKey_;
    std::vector<TCatalogueNode*> expand_;  // nodes to show expanded after InitializeAll
};
