/*
 * Shows a catalogue as a tree with columns, while the owner supplies texts, child counts, painting
 * and sort order through callbacks. AddTopNode opens a build, InitializeAll asks the owner about
 * each node, adds the children and closes the build, and only then does the view see rows. The
 * model owns the nodes below a hidden root, and its indexes carry node pointers. Each node stores
 * its row, which must match its place among its siblings. Walks over the whole tree use explicit
 * stacks, so depth does not strain the call stack.
 */
#include "shelfview/zep_catalogue_tree.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <unordered_map>

// ---------------------------------------------------------------------------
// Model

TCatalogueTreeModel::TCatalogueTreeModel(QObject* parent) : QAbstractItemModel(parent) {}
TCatalogueTreeModel::~TCatalogueTreeModel() = default;

// The pointer was put there by createIndex. An invalid index, Qt's sign for the hidden root, gives
// null rather than the root node.
TCatalogueNode* TCatalogueTreeModel::NodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<TCatalogueNode*>(index.internalPointer()) : nullptr;
}

QModelIndex TCatalogueTreeModel::IndexOf(const TCatalogueNode* node, int column) const
{
    if (!node || node == &root_ || column < 0 || column >= int(columns_.size())) return {};
    // The row comes from the node itself, so a stale node->index would point the view at the wrong
    // row; AddChild and SortLevel keep it right.
    return createIndex(node->index, column, const_cast<TCatalogueNode*>(node));
}

QModelIndex TCatalogueTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // Between the start and end of a reset the tree is half built, so no index is handed out.
    if (building_) return {};
    const TCatalogueNode* owner = parent.isValid() ? NodeOf(parent) : &root_;
    if (row < 0 || row >= int(owner->children.size()) || column < 0 || column >= int(columns_.size())) return {};
    return createIndex(row, column, owner->children[size_t(row)].get());
}

QModelIndex TCatalogueTreeModel::parent(const QModelIndex& child) const
{
    const TCatalogueNode* node = NodeOf(child);
    if (!node || !node->parent || node->parent == &root_) return {};
    // By Qt's convention parents are indexed in column 0, the only column for which rowCount
    // reports children.
    return createIndex(node->parent->index, 0, node->parent);
}

int TCatalogueTreeModel::rowCount(const QModelIndex& parent) const
{
    if (building_ || (parent.isValid() && parent.column() != 0)) return 0;
    const TCatalogueNode* owner = parent.isValid() ? NodeOf(parent) : &root_;
    return int(owner->children.size());
}

int TCatalogueTreeModel::columnCount(const QModelIndex&) const { return int(columns_.size()); }

QVariant TCatalogueTreeModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !CellText) return {};
    const TCatalogueNode* node = NodeOf(index);
    return node ? QVariant(CellText(node, index.column())) : QVariant();
}

QVariant TCatalogueTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= int(columns_.size()))
        return {};
    return columns_[size_t(section)].caption;
}

Qt::ItemFlags TCatalogueTreeModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TCatalogueTreeModel::SetColumns(std::vector<TColumn> columns)
{
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
}

void TCatalogueTreeModel::Clear()
{
    // Inside a build the reset is already open; a second begin and end would break the pairing
    // that Qt expects.
    if (!building_) beginResetModel();
    root_.children.clear();
    if (!building_) endResetModel();
}

// Repeated calls join the build in progress, and one EndBuild closes it.
void TCatalogueTreeModel::BeginBuild()
{
    if (building_) return;
    beginResetModel();
    building_ = true;
}

// Sends no row signals, so it belongs between BeginBuild and EndBuild. The returned pointer stays
// valid while siblings are added, because the vector moves only the owning pointers and not the
// nodes. A null parent means the top level.
TCatalogueNode* TCatalogueTreeModel::AddChild(TCatalogueNode* parent, TXMLElement* structure, TXMLElement* item)
{
    if (!parent) parent = &root_;
    auto node = std::make_unique<TCatalogueNode>();
    node->structure = structure;
    node->item = item;
    node->parent = parent;
    node->index = int(parent->children.size());
    parent->children.push_back(std::move(node));
    return parent->children.back().get();
}

void TCatalogueTreeModel::EndBuild()
{
    if (!building_) return;
    // Cleared before the reset ends, since views ask for rows at once and would be told there are
    // none.
    building_ = false;
    endResetModel();
}

void TCatalogueTreeModel::SortLevel(TCatalogueNode* node,
                                    const std::function<bool(const TCatalogueNode*, const TCatalogueNode*)>& less)
{
    // Levels one by one from an explicit list, so that deep trees sort too.
    std::vector<TCatalogueNode*> pending{node};
    while (!pending.empty()) {
        TCatalogueNode* owner = pending.back();
        pending.pop_back();
        // Equal nodes keep their earlier order, so sorting by one column and then another leaves
        // ties in the first order.
        std::stable_sort(owner->children.begin(), owner->children.end(),
                         [&](const auto& a, const auto& b) { return less(a.get(), b.get()); });
        for (size_t i = 0; i < owner->children.size(); ++i) {
            // The stored rows follow the new order: a child moved from place 2 to place 0 gets
            // index 0.
            owner->children[i]->index = int(i);
            if (!owner->children[i]->children.empty()) pending.push_back(owner->children[i].get());
        }
    }
}

// Announces a layout change, not a reset, so selection, current cell and open branches survive. Qt
// holds these as persistent indexes with row numbers, which must be translated after the sort.
void TCatalogueTreeModel::SortAll(const std::function<bool(const TCatalogueNode*, const TCatalogueNode*)>& less)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<std::pair<TCatalogueNode*, int>> kept;
    kept.reserve(size_t(before.size()));
    // Nodes keep their addresses while sorting, so node and column are enough to find each cell
    // again.
    for (const QModelIndex& index : before) kept.emplace_back(NodeOf(index), index.column());
    SortLevel(&root_, less);
    QModelIndexList after;
    after.reserve(before.size());
    for (const auto& [node, column] : kept) after.push_back(IndexOf(node, column));
    // The lists are matched by position, so after must have the same order and length as before.
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---------------------------------------------------------------------------
// Cells: the owner paints them all.

namespace {

// Draws a cell in layers, from the plain base through the owner's background, highlight and grid
// lines to the owner's content. A later layer covers an earlier one, so the highlight hides the
// background but not the text.
class TCellPainter : public QStyledItemDelegate {
public:
    TCellPainter(TCatalogueTree* tree) : QStyledItemDelegate(tree), tree_(tree) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        TCatalogueNode* node = tree_->Model()->NodeOf(index);
        const QRect cell = option.rect;
        // Saved and restored so that pens, fonts or clips set by the callbacks do not carry over
        // to the next cell.
        painter->save();
        painter->fillRect(cell, option.palette.base());
        if (tree_->OnBeforeCellPaint) tree_->OnBeforeCellPaint(painter, node, index.column(), cell);
        // Whole rows are selected, yet only the cell in the focused column is highlighted.
        if (tree_->IsSelected(node) && index.column() == tree_->FocusedColumn())
            painter->fillRect(cell, option.palette.highlight());
        painter->setPen(QColor(208, 208, 208));
        painter->drawLine(cell.topRight(), cell.bottomRight());
        painter->drawLine(cell.bottomLeft(), cell.bottomRight());
        painter->setFont(option.font);
        // One pixel less at the right and bottom keeps the content off the grid lines: a 150 by 23
        // cell leaves 149 by 22.
        if (tree_->OnDrawNode) tree_->OnDrawNode(painter, node, index.column(), cell.adjusted(0, 0, -1, -1));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {150, 23}; }

private:
    TCatalogueTree* tree_;
};

// The hidden root is not counted: top nodes have depth 0, their children 1.
int Depth(const TCatalogueNode* node)
{
    int depth = 0;
    for (; node && node->parent && node->parent->parent; node = node->parent) ++depth;
    return depth;
}

bool HasNextSibling(const TCatalogueNode* node)
{
    return node->parent && node->index + 1 < int(node->parent->children.size());
}

}  // namespace

// ---------------------------------------------------------------------------
// Tree

TCatalogueTree::TCatalogueTree(QWidget* parent) : QTreeView(parent), model_(new TCatalogueTreeModel(this))
{
    setModel(model_);
    setItemDelegate(new TCellPainter(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A double click is left to OnDblClick and does not also open or close the branch.
    setExpandsOnDoubleClick(false);
    // Lets the view measure one row for all, which holds because sizeHint is the same for each
    // cell.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(false);
    setIndentation(18);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    header()->setSectionsMovable(true);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    // Column -1 shows no arrow until a sort column is set.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
        if (OnHeaderClick) OnHeaderClick(column);
        // The header's own flip on a click is not ours: show what we sort by.
        header()->setSortIndicator(sortColumn_, sortDirection_);
    });
}

// The first call opens the build and later ones join it; InitializeAll must follow, or the view
// stays empty. Nodes from an earlier build are kept unless ClearNodes is called first.
TCatalogueNode* TCatalogueTree::AddTopNode(TXMLElement* structure, TXMLElement* item)
{
    if (!model_->Building()) {
        expand_.clear();
        model_->BeginBuild();
    }
    return model_->AddChild(nullptr, structure, item);
}

// The owner fills the node and sets its state flags, and is asked for a child count only if it
// reports children. The children start without elements and get theirs when their own turn comes.
// With a count of 3 they are pushed as 2, 1, 0, so child 0 is next.
void TCatalogueTree::InitNode(TCatalogueNode* parent, TCatalogueNode* node, std::vector<TCatalogueNode*>& pending)
{
    unsigned states = 0;
    if (OnInitNode) OnInitNode(parent == model_->Root() ? nullptr : parent, node, states);
    if (states & nsExpanded) expand_.push_back(node);
    if (!(states & nsHasChildren)) return;
    int count = 0;
    if (OnInitChildren) OnInitChildren(node, count);
    for (int i = 0; i < count; ++i) model_->AddChild(node, nullptr, nullptr);
    // Children after their parent, in order.
    for (int i = count - 1; i >= 0; --i) pending.push_back(node->children[size_t(i)].get());
}

// Visits parents before their children, so the owner can rely on a filled parent when it fills a
// child. The list grows while it is worked off, as each node may add more.
void TCatalogueTree::InitializeAll()
{
    model_->BeginBuild();
    expand_.clear();
    std::vector<TCatalogueNode*> pending;
    TCatalogueNode* root = model_->Root();
    for (auto it = root->children.rbegin(); it != root->children.rend(); ++it) pending.push_back(it->get());
    size_t total = 0;
    while (!pending.empty()) {
        TCatalogueNode* node = pending.back();
        pending.pop_back();
        ++total;
        InitNode(node->parent, node, pending);
    }
    // Must come before the expanding below, because the model shows no rows during a build.
    model_->EndBuild();
    // When each node asked to be open, one call replaces a separate setExpanded for each of them.
    if (!expand_.empty() && expand_.size() == total) {
        expandAll();
    } else {
        for (TCatalogueNode* node : expand_) setExpanded(model_->IndexOf(node, 0), true);
    }
    expand_.clear();
}

void TCatalogueTree::ClearNodes()
{
    // These are plain pointers to nodes that the next call deletes.
    expand_.clear();
    model_->Clear();
}

// The sort direction is kept for the next set of columns; only the sort column is forgotten.
void TCatalogueTree::ClearColumns()
{
    model_->SetColumns({});
    focusedColumn_ = -1;
    sortColumn_ = -1;
    header()->setSortIndicator(-1, sortDirection_);
}

void TCatalogueTree::ForEachNode(const std::function<void(TCatalogueNode*)>& visit)
{
    // Walks a list made beforehand, so visit must not delete nodes that are still to come.
    for (TCatalogueNode* node : NodesFrom(nullptr)) visit(node);
}

// Lists the nodes in display order, those in closed branches included. With a start node the list
// is turned to begin there and wrap round: A, B, C, D from C gives C, D, A, B. A null or unknown
// start leaves the order alone.
std::vector<TCatalogueNode*> TCatalogueTree::NodesFrom(TCatalogueNode* from) const
{
    std::vector<TCatalogueNode*> all;
    std::vector<TCatalogueNode*> pending;
    const TCatalogueNode* root = model_->Root();
    for (auto it = root->children.rbegin(); it != root->children.rend(); ++it) pending.push_back(it->get());
    while (!pending.empty()) {
        TCatalogueNode* node = pending.back();
        pending.pop_back();
        all.push_back(node);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) pending.push_back(it->get());
    }
    const auto start = std::find(all.begin(), all.end(), from);
    if (start != all.end()) std::rotate(all.begin(), start, all.end());
    return all;
}

TCatalogueNode* TCatalogueTree::FocusedNode() const { return model_->NodeOf(currentIndex()); }

void TCatalogueTree::SetFocusedColumn(int column)
{
    if (column < 0 || column >= model_->columnCount()) return;
    focusedColumn_ = column;
    // NoUpdate moves the current cell along the row without touching the selection.
    if (TCatalogueNode* node = FocusedNode()) selectionModel()->setCurrentIndex(model_->IndexOf(node, column), QItemSelectionModel::NoUpdate);
    viewport()->update();
}

void TCatalogueTree::FocusNode(TCatalogueNode* node)
{
    // Null removes both the selection and the current cell; clearing only the selection would
    // leave FocusedNode reporting the old node.
    if (!node) {
        selectionModel()->clearSelection();
        selectionModel()->setCurrentIndex({}, QItemSelectionModel::Clear);
        return;
    }
    // Stays in the column last used, or takes column 0 when none has been focused yet.
    const int column = focusedColumn_ >= 0 ? focusedColumn_ : 0;
    const QModelIndex index = model_->IndexOf(node, column);
    if (!index.isValid()) return;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

bool TCatalogueTree::IsSelected(const TCatalogueNode* node) const
{
    const QModelIndex index = model_->IndexOf(node, 0);
    return index.isValid() && selectionModel()->isRowSelected(index.row(), index.parent());
}

int TCatalogueTree::MainColumn() const
{
    const int position = treePosition();
    // A negative position is Qt's default, where the branches are drawn in whichever column is
    // leftmost at the time.
    return position >= 0 ? position : header()->logicalIndex(0);
}

// Changes only the header arrow; the rows move when SortTree is called.
void TCatalogueTree::SetSortColumn(int column)
{
    sortColumn_ = column;
    header()->setSortIndicator(sortColumn_, sortDirection_);
}

void TCatalogueTree::SetSortDirection(Qt::SortOrder direction)
{
    sortDirection_ = direction;
    header()->setSortIndicator(sortColumn_, sortDirection_);
}

// Does nothing without a valid sort column and a callback to compare by. OnSortKey has priority
// over OnCompareNodes when both are set.
void TCatalogueTree::SortTree()
{
    if (sortColumn_ < 0 || sortColumn_ >= model_->columnCount() || (!OnCompareNodes && !OnSortKey)) return;
    const int column = sortColumn_;
    const bool descending = sortDirection_ == Qt::DescendingOrder;
    if (OnSortKey) {
        std::unordered_map<const TCatalogueNode*, std::string> keys;
        // One key per node, made before sorting, saves asking the owner again in each comparison.
        for (TCatalogueNode* node : NodesFrom(nullptr)) keys.emplace(node, OnSortKey(node, column));
        model_->SortAll([&](const TCatalogueNode* a, const TCatalogueNode* b) {
            const int result = keys.at(a).compare(keys.at(b));
            // Reverses the comparison and not the finished list, so equal nodes keep their order
            // in both directions.
            return descending ? result > 0 : result < 0;
        });
        return;
    }
    model_->SortAll([&](const TCatalogueNode* a, const TCatalogueNode* b) {
        const int result = OnCompareNodes(const_cast<TCatalogueNode*>(a), const_cast<TCatalogueNode*>(b), column);
        return descending ? result > 0 : result < 0;
    });
}

void TCatalogueTree::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    // When the focus is lost the column is remembered, so FocusNode can return to it.
    if (current.isValid()) focusedColumn_ = current.column();
    // The highlighted cell follows the focused column over the whole row.
    viewport()->update();
    if (OnFocusChanged) OnFocusChanged(model_->NodeOf(current), current.isValid() ? current.column() : -1);
}

QModelIndex TCatalogueTree::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    if ((action != MoveLeft && action != MoveRight) || !current.isValid()) return QTreeView::moveCursor(action, modifiers);
    // Left and right go from cell to cell, as in a grid.
    const int step = action == MoveLeft ? -1 : 1;
    // Steps through the columns as displayed, passing hidden ones. If they are shown in the order
    // 2, 0, 1, Right from column 0 goes to 1 and Left goes to 2.
    for (int visual = header()->visualIndex(current.column()) + step; visual >= 0 && visual < header()->count(); visual += step) {
        const int logical = header()->logicalIndex(visual);
        if (!header()->isSectionHidden(logical)) return current.sibling(current.row(), logical);
    }
    // At the edge the cell stays current; there is no wrap to another row.
    return current;
}

void TCatalogueTree::keyPressEvent(QKeyEvent* event)
{
    int key = event->key();
    // The owner sees the key first and sets it to 0 when it has dealt with it, which skips both
    // search and navigation.
    if (OnKeyDown) OnKeyDown(key, event->modifiers());
    if (key == 0) {
        event->accept();
        return;
    }
    const QString text = event->text();
    // Shift is allowed, since it is part of typing capitals. Plus, minus and asterisk are
    // printable too, so they go to the search and not to the tree view's own opening and closing
    // of branches.
    const bool typed = !text.isEmpty() && text.at(0).isPrint() &&
                       !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (typed) {
        IncrementalSearch(text);
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void TCatalogueTree::IncrementalSearch(const QString& typed)
{
    // Keys typed close together build one text: "a" and then "b" search for "ab", but after a
    // longer pause only for "b". The pause is measured from the last key, not the first.
    if (!lastSearchKey_.isValid() || lastSearchKey_.elapsed() > searchTimeout_) searchText_.clear();
    lastSearchKey_.start();
    searchText_ += typed;
    if (!OnIncrementalSearch) return;
    // Forward over all nodes from the focused one, which may still match.
    for (TCatalogueNode* node : NodesFrom(FocusedNode())) {
        // Zero means a match, as in a comparison. If no node matches, the focus stays and the text
        // is kept for the next key.
        if (OnIncrementalSearch(node, searchText_) == 0) {
            FocusNode(node);
            return;
        }
    }
}

void TCatalogueTree::focusInEvent(QFocusEvent* event)
{
    // Taking the focus focuses no row by itself (the item view would focus
    // the first one, reporting an item the user did not choose).
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TCatalogueTree::mousePressEvent(QMouseEvent* event)
{
    // Runs before the view handles the press, so the owner still finds the old focus.
    if (OnMouseDown) OnMouseDown();
    QTreeView::mousePressEvent(event);
}

void TCatalogueTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The view handles the event first, so the owner acts on the focus it leaves.
    QTreeView::mouseDoubleClickEvent(event);
    if (OnDblClick) OnDblClick();
}

// Draws the lines and the button left of a row, in slots one indentation wide. The node's own slot
// is the rightmost and each ancestor's lies one step further left. With a step of 18 and an area
// from 0 to 53, the own slot starts at 36.
void TCatalogueTree::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    painter->fillRect(rect, palette().base());
    const TCatalogueNode* node = model_->NodeOf(index);
    if (!node) return;
    const int step = indentation();
    const int depth = Depth(node);
    const bool decorated = rootIsDecorated();
    const int midY = rect.top() + rect.height() / 2;
    painter->save();
    painter->setPen(QPen(QColor(160, 160, 160), 1, Qt::SolidLine));
    // The node's own slot, at the right end of the branch area.
    const int ownLeft = rect.right() + 1 - step;
    // Without root decoration a top node has no slot, so nothing is drawn for it.
    if (depth > 0 || decorated) {
        const int midX = ownLeft + step / 2;
        // The very first row has nothing above it, so its line starts at the middle.
        const bool first = !node->parent->parent && node->index == 0;
        // The line runs to the bottom only if a sibling follows; for the last one it stops at the
        // middle and forms a corner.
        painter->drawLine(midX, first ? midY : rect.top(), midX, HasNextSibling(node) ? rect.bottom() : midY);
        painter->drawLine(midX, midY, ownLeft + step - 2, midY);
        if (!node->children.empty()) {
            // A rectangular button with a shaded fill: minus when open, plus when closed.
            const QRect box(midX - 4, midY - 4, 9, 9);
            QLinearGradient shade(box.topLeft(), box.bottomRight());
            shade.setColorAt(0, Qt::white);
            shade.setColorAt(1, QColor(200, 200, 200));
            painter->fillRect(box, shade);
            painter->setPen(QColor(120, 120, 120));
            // A one-pixel pen draws the right and bottom edges just outside the given size, hence
            // the smaller rectangle.
            painter->drawRect(box.adjusted(0, 0, -1, -1));
            painter->setPen(Qt::black);
            painter->drawLine(box.left() + 2, midY, box.right() - 2, midY);
            if (!isExpanded(index)) painter->drawLine(midX, box.top() + 2, midX, box.bottom() - 2);
        }
    }
    // The ancestors' lines that go on below this row.
    painter->setPen(QPen(QColor(160, 160, 160), 1, Qt::SolidLine));
    // Moves one slot left per ancestor up to the hidden root. An ancestor that is the last of its
    // siblings leaves its slot blank.
    int left = ownLeft;
    for (const TCatalogueNode* up = node->parent; up && up->parent; up = up->parent) {
        left -= step;
        // Top-level ancestors have no slot either when the root is undecorated, so the walk ends
        // before it leaves the area.
        if (!up->parent->parent && !decorated) break;
        if (HasNextSibling(up)) painter->drawLine(left + step / 2, rect.top(), left + step / 2, rect.bottom());
    }
    painter->restore();
}
